#pragma once
// How a report's duration and times read in the table.

#include <QString>
#include <optional>

// Hours then minutes, each followed by its translated unit: 135 reads "2" hour "15" minute.
QString durationText(qint64 minutes);

// "2024-03-15 08:30:00" reads "03/15 08:30": year and seconds dropped. Shorter texts give what
// is there; an absent one gives a dash so the row still lines up.
QString startEndText(const std::optional<QString>& received);

// A text field of the row; absent reads as a dash.
QString fieldText(const std::optional<QString>& value);
