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
};

struct SnackbarInfo {
    QString message;  // already translated
    SnackbarType type = SnackbarType::danger;
    std::optional<QString> details;
    std::optional<SnackbarAction> action = std::nullopt;
};
