#pragma once
// The description of one alert-bar message.

#include <QString>
#include <functional>
#include <optional>

// danger: something failed; warning: the agent is held back by something the user can put right
// or should know of.
enum class SnackbarType { danger, warning, info };

// A button on the bar that does something for the user; the bar waits for it and goes once it
// is pressed.
struct SnackbarAction {
    QString label;  // already translated
    std::function<void()> run;
    // The label again in the language in force; empty: it stays as it is.
    std::function<QString()> relabel = {};
};

struct SnackbarInfo {
    QString message;  // already translated
    SnackbarType type = SnackbarType::danger;
    std::optional<QString> details;
    std::optional<SnackbarAction> action = std::nullopt;
    // The message again in the language in force, for a bar that stays through a switch; empty:
    // it stays as it is.
    std::function<QString()> recompose = {};
    // Whether the bar still means anything: one raised for a session goes, shown or waiting, once
    // that session has ended. Empty: always.
    std::function<bool()> stillValid = {};
};
