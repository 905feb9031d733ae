#pragma once
// The description of one alert-bar message.

#include <QString>
#include <optional>

// danger: something failed; warning: the agent is held back by a setting the user can correct.
enum class SnackbarType { danger, warning };

struct SnackbarInfo {
    QString message;  // already translated
    SnackbarType type = SnackbarType::danger;
    std::optional<QString> details;
};
