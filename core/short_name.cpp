#include "core/short_name.h"

#include <cstring>

namespace {

constexpr std::size_t BASE_LENGTH = 8;
constexpr char EXTENSION[] = ".GIF";
constexpr char EMPTY_BASE[] = "PICTURE";
// The punctuation MS-DOS takes in a name besides letters and digits.
constexpr char DOS_PUNCTUATION[] = "!#$%&'()-@^_`{}~";
// ~1 to ~9999999: the most a base of one character leaves room for.
constexpr int LAST_NUMBER = 9999999;

std::string dos_base(const std::string& original) {
  const std::size_t dot = original.rfind('.');
  // A name that starts with its only dot (".profile") has no extension.
  const std::string stem = dot == std::string::npos || dot == 0 ? original : original.substr(0, dot);
  std::string base;
  for (char c : stem) {
    if (base.size() == BASE_LENGTH) break;
    if (c >= 'a' && c <= 'z') base += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c != '\0' && std::strchr(DOS_PUNCTUATION, c)))
      base += c;
  }
  return base.empty() ? EMPTY_BASE : base;
}

}  // namespace

std::string short_picture_name(const std::string& original, const std::function<bool(const std::string&)>& taken) {
  const std::string base = dos_base(original);
  if (!taken(base + EXTENSION)) return base + EXTENSION;
  for (int number = 1; number <= LAST_NUMBER; ++number) {
    const std::string tail = "~" + std::to_string(number);
    const std::string name = base.substr(0, BASE_LENGTH - tail.size()) + tail + EXTENSION;
    if (!taken(name)) return name;
  }
  return "";
}
