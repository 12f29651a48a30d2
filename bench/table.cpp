/*
 * Takes medians by sorting and formats figures as table cells, with NaN standing for a figure not
 * measured.
 */
#include "bench/table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {

// Needs at least one value. An even count gives the upper middle one: 3 for {4, 1, 3, 2}. The copy
// leaves the caller's order alone.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double median_or_none(const std::vector<double>& values) { return values.empty() ? NONE : median(values); }

std::string cell(double value, int decimals) {
  // NaN compares unequal even to itself, so == NONE would never match.
  if (std::isnan(value)) return " - |";
  char text[64];
  std::snprintf(text, sizeof text, " %.*f |", decimals, value);
  return text;
}

}  // namespace bench
