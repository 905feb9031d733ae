#pragma once
// The widths of the report table's columns, shared by the header and the rows.

#include <array>

namespace report_table {

enum Column { carNumber, driverName, duration, start, end, print, gap, printed };
inline constexpr int kColumnCount = printed + 1;

// Row widths; the first holds a lead gap of 25 before the car number.
inline constexpr std::array<int, kColumnCount> kRowWidths{25 + 125, 130, 120, 120, 120, 60, 10, 80};
inline constexpr int kCarNumberLead = 25;
inline constexpr int kWidth = 900;
inline constexpr int kRowHeight = 44;

}  // namespace report_table
