#pragma once
// The cells of sign-in: the signed-in user id, the version the start read, and the three login
// fields, which are dropped
// when the login screen goes away so that a new visit starts empty.

#include <optional>

#include "state/scope.h"

inline const state::StateProvider<std::optional<QString>> usernameProvider{
    "usernameProvider", [](state::Ref&) { return std::optional<QString>(); }};
// The package's version and build, as the session check at start reads them.
inline const state::StateProvider<QString> appVersionProvider{
    "appVersionProvider", [](state::Ref&) { return QString(); }};

namespace auth_cells {
inline state::StateProvider<state::EditableTextPtr> field(const char* name) {
    return {name, [](state::Ref&) { return std::make_shared<state::EditableText>(); }, true};
}
}  // namespace auth_cells

inline const auto companyControllerProvider = auth_cells::field("companyControllerProvider");
inline const auto usernameControllerProvider = auth_cells::field("usernameControllerProvider");
inline const auto passwordControllerProvider = auth_cells::field("passwordControllerProvider");
