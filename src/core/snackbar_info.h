#pragma once
// The description of one alert-bar message.

#include <QString>
#include <optional>

enum class SnackbarType { danger, warning, info };

struct SnackbarInfo {
    QString message;  // already translated
    SnackbarType type = SnackbarType::danger;
    std::optional<QString> details;
};
