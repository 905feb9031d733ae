#pragma once
// The widths of the report table's columns, shared by the header and the rows.

#include <array>
#include <numeric>

namespace report_table {

enum Column { carNumber, driverName, duration, start, end, print, gap, printed };
inline constexpr int kColumnCount = printed + 1;

// Row widths; the first holds a lead gap of 25 before the car number.
inline constexpr std::array<int, kColumnCount> kRowWidths{25 + 125, 130, 120, 120, 120, 60, 10, 80};
inline constexpr int kCarNumberLead = 25;
// The smallest lead the car number keeps when the window is too narrow for the whole one.
inline constexpr int kMinCarNumberLead = 8;
inline constexpr int kCarNumberText = kRowWidths[carNumber] - kCarNumberLead;
inline constexpr int kRowsWidth = std::accumulate(kRowWidths.begin(), kRowWidths.end(), 0);
// The header's first column is this much narrower than the row's and starts this much further
// right, so that every later column begins where the row's does.
inline constexpr int kHeaderIndent = 10;
// Room kept beside the rows for their scroll bar, whether it shows or not, in the header too.
inline constexpr int kScrollBarWidth = 8;
inline constexpr int kWidth = 900;
inline constexpr int kRowHeight = 44;

}  // namespace report_table
