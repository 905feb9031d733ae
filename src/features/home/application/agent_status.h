#pragma once
// How the agent is doing, in the one line the tray shows: signed out, waiting with the time of
// the last check, printing, or the problem that needs the user.

#include <QString>

namespace state {
class Scope;
}

enum class AgentState { signedOut, idle, printing, problem, paused };

struct AgentStatus {
    AgentState state = AgentState::signedOut;
    QString text;
};

// Printing outranks a problem: the problem is still there once the job ends, and a job under
// way shows the agent is alive. A problem outranks the pause the user chose.
AgentStatus agentStatusIn(state::Scope& scope, bool signedIn);

// The reports that wait to be printed, by why; all zero while signed out.
struct WaitingCounts {
    int paused = 0;
    int printer = 0;
    int missed = 0;
    int total() const { return paused + printer + missed; }
    bool operator==(const WaitingCounts&) const = default;
};
WaitingCounts waitingCountsIn(state::Scope& scope, bool signedIn);
