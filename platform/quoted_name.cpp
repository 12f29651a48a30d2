// Names on standard error as coreutils quotes them (quotearg's shell-escape
// style), so that a name holding a terminal's control sequence shows as text
// instead of acting on the terminal: `ls --quoting-style=shell-escape`.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files.h"

namespace z100 {

namespace {

// The length of the character that starts at `text` when it is one a
// terminal shows (printable ASCII, or UTF-8 from U+00A0 on), else 0.
std::size_t shown_character(const unsigned char* text, std::size_t left) {
  if (text[0] >= 0x20 && text[0] < 0x7F) return 1;
  std::size_t length = text[0] >= 0xF0 && text[0] < 0xF5 ? 4 : text[0] >= 0xE0 ? 3 : text[0] >= 0xC2 ? 2 : 0;
  if (text[0] >= 0xF5) length = 0;
  if (length == 0 || length > left) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((text[i] & 0xC0) != 0x80) return 0;
  unsigned code = text[0] & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) code = code << 6 | (text[i] & 0x3F);
  bool shortest = code >= (length == 2 ? 0x80u : length == 3 ? 0x800u : 0x10000u);
  bool usable = code >= 0xA0 && !(code >= 0xD800 && code <= 0xDFFF) && code <= 0x10FFFF;
  return shortest && usable ? length : 0;
}

// Characters a shell takes as its own anywhere in a word, and those it takes
// so at a word's start.
constexpr char SHELL_SPECIAL[] = " !\"$&'()*;<=>?[\\]^`|\t\n";
constexpr char SHELL_SPECIAL_FIRST[] = "#~";

std::string escaped_byte(unsigned char byte) {
  static constexpr char LETTERS[] = "abtnvfr";  // \a (7) to \r (13)
  if (byte >= 7 && byte <= 13) return std::string("\\") + LETTERS[byte - 7];
  char octal[5];
  std::snprintf(octal, sizeof octal, "\\%03o", byte);
  return octal;
}

}  // namespace

std::string quoted_name(const std::string& name) {
  const auto* text = reinterpret_cast<const unsigned char*>(name.data());
  const std::size_t size = name.size();
  bool plain = size > 0, single_quote = false, only_quote_special = true;
  for (std::size_t i = 0; i < size;) {
    std::size_t length = shown_character(text + i, size - i);
    if (length == 0) {
      plain = only_quote_special = false;
      ++i;
      continue;
    }
    if (length == 1) {
      char c = static_cast<char>(text[i]);
      bool special = std::strchr(SHELL_SPECIAL, c) || (i == 0 && std::strchr(SHELL_SPECIAL_FIRST, c)) ||
                     (size == 1 && (c == '{' || c == '}'));
      if (special) plain = false;
      if (c == '\'') single_quote = true;
      // Within double quotes these keep a meaning of their own.
      if (std::strchr("\"$`\\!", c)) only_quote_special = false;
    }
    i += length;
  }
  if (plain) return name;
  // A single quote and nothing a double quote would change: "it's".
  if (single_quote && only_quote_special) return "\"" + name + "\"";
  std::string quoted = "'";
  bool reopened = false;  // the last thing written is a quote opened again
  for (std::size_t i = 0; i < size;) {
    std::size_t length = shown_character(text + i, size - i);
    if (length == 0 || text[i] == '\t' || text[i] == '\n') {
      quoted += "'$'" + escaped_byte(text[i]) + "''";
      reopened = true;
      ++i;
      continue;
    }
    if (text[i] == '\'') quoted += "'\\''";
    else quoted.append(name, i, length);
    reopened = false;
    i += length;
  }
  if (reopened) quoted.pop_back();
  else quoted += "'";
  return quoted;
}

}  // namespace z100
