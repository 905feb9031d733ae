#pragma once
// The checks the settings form runs on its texts when the user saves: each gives nothing for a
// valid text, or the translation key of the message shown under the field.

#include <QString>
#include <optional>

namespace field_checks {

// A margin is any finite number up to 20 mm; fractions and negative margins are fine.
std::optional<QString> marginCheck(const QString& text);
// A scale is a whole percent from 50 to 100.
std::optional<QString> scaleCheck(const QString& text);
// A delay is a whole number of minutes from 0 to 30.
std::optional<QString> delayCheck(const QString& text);

}  // namespace field_checks
