#pragma once
// How the agent is doing, in the one line the tray shows: signed out, waiting with the time of
// the last check, printing, or the problem that needs the user.

#include <QString>

namespace state {
class Scope;
}

enum class AgentState { signedOut, idle, printing, problem };

struct AgentStatus {
    AgentState state = AgentState::signedOut;
    QString text;
};

// Printing outranks a problem: the problem is still there once the job ends, and a job under
// way shows the agent is alive.
AgentStatus agentStatusIn(state::Scope& scope, bool signedIn);
