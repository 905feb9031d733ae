#include "features/home/presentation/field_checks.h"

#include <cmath>
#include <limits>

#include "features/home/domain/print_settings.h"

namespace field_checks {

namespace {

// "nan" and "inf" parse as doubles but compare false with every bound: they are no numbers.
std::optional<double> finiteNumber(const QString& text) {
    bool ok = false;
    const double value = asciiDigits(text).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Printing and the delay timer read only plain whole numbers; a text they would refuse later
// is refused here, where the user can still correct it.
std::optional<double> wholeNumber(const QString& text) {
    const std::optional<qint64> value = parseWholeNumber(text);
    if (!value) return std::nullopt;
    return double(*value);
}

std::optional<QString> within(std::optional<double> value, double lowest, double highest,
                              const char* message) {
    if (value && *value >= lowest && *value <= highest) return std::nullopt;
    return QString::fromLatin1(message);
}

}  // namespace

std::optional<QString> marginCheck(const QString& text) {
    return within(finiteNumber(text), -std::numeric_limits<double>::infinity(), 20.0,
                  "general.invalid_message");
}

std::optional<QString> scaleCheck(const QString& text) {
    return within(wholeNumber(text), 50.0, 100.0, "general.invalid_scale");
}

std::optional<QString> delayCheck(const QString& text) {
    return within(wholeNumber(text), 0.0, 30.0, "general.invalid_message_delay");
}

}  // namespace field_checks
