// Medians and the cells of the benchmark's tables, which it prints in
// Markdown.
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

// `value` with `decimals` decimals, or "-" for NONE, as a cell of a Markdown
// row: " 1.23 |".
std::string cell(double value, int decimals);

}  // namespace bench
