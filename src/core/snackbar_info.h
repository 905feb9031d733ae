#pragma once
// The description of one alert-bar message.

#include <QString>
#include <optional>

// danger: something failed; warning: the agent is held back by something the user can put right
// or should know of.
enum class SnackbarType { danger, warning, info };

struct SnackbarInfo {
    QString message;  // already translated
    SnackbarType type = SnackbarType::danger;
    std::optional<QString> details;
};
