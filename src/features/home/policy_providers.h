#pragma once
// The administrator's policy in force, as the settings, the form, the desktop switches and the
// status row read it: read from the system's policy at first use, and set anew by AdminPolicy
// whenever the policy changes or its printer turns out to be missing.

#include "platform/app_services.h"
#include "platform/policy.h"
#include "state/scope.h"

inline const state::StateProvider<Policy> policyProvider{
    "policyProvider", [](state::Ref& ref) {
        PolicySource* source = ref.services().policy;
        return source ? source->read() : Policy{};
    }};

// Whether the reports missed while the agent was closed are printed without asking. The user
// has no switch of their own for it, so a default and a lock say the same.
inline bool printsMissedReports(const Policy& policy) {
    return policy.effective(PolicyKey::missedReports, std::nullopt) == QStringLiteral("print");
}
