// Medians and the cells of the benchmark's tables.
#pragma once

#include <limits>
#include <string>
#include <vector>

namespace bench {

// A figure not measured: prints as "-".
inline const double NONE = std::numeric_limits<double>::quiet_NaN();

double median(std::vector<double> values);
// NONE for no values.
double median_or_none(const std::vector<double>& values);

// `text` right-aligned in a column `width` wide, its leading space included.
std::string heading(const char* text, int width);
// `value` with `decimals` decimals in such a column, or "-" for NONE.
std::string cell(double value, int width, int decimals);
// `text` centred in dashes over columns `width` wide in all.
std::string over(const std::string& text, int width);

}  // namespace bench
