/*
 * Sorts figures to find medians and formats table cells as text, with NaN for a missing figure.
 */
#include "bench/table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // Needs at least one value. An even count gives the upper middle one: 3 for 1, 2, 3, 4.
  return values[values.size() / 2];
}

double median_or_none(const std::vector<double>& values) { return values.empty() ? NONE : median(values); }

std::string heading(const char* text, int width) {
  char cell_text[64];
  std::snprintf(cell_text, sizeof cell_text, " %*s", width - 1, text);
  return cell_text;
}

std::string cell(double value, int width, int decimals) {
  if (std::isnan(value)) return heading("-", width);
  char text[64];
  std::snprintf(text, sizeof text, " %*.*f", width - 1, decimals, value);
  return text;
}

std::string over(const std::string& text, int width) {
  // "ab" in width 10 leaves 5 dashes, 3 before and 2 after; text too long gets none and overruns
  // the width.
  const int dashes = std::max(0, width - 1 - static_cast<int>(text.size()) - 2);
  return " " + std::string(static_cast<std::size_t>(dashes - dashes / 2), '-') + " " + text + " " +
         std::string(static_cast<std::size_t>(dashes / 2), '-');
}

}  // namespace bench
