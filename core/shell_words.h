// Commands printed for the user to type as they stand: words quoted for the
// shell, and the programs of this system named as they can be started.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

// A word the shell passes on as it is, quoted where it would not. A control
// character stands as $'\ooo' between the quotes, as coreutils writes it, so
// that a name holding a terminal's control sequence shows as text.
inline std::string shell_word(const std::string& word) {
  if (!word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._/+-,:=") ==
                           std::string::npos)
    return word;
  std::string quoted = "'";
  for (char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'') {
      quoted += "'\\''";
    } else if (byte < 0x20 || byte == 0x7F) {
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", byte);
      quoted += std::string("'$'") + octal + "''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The program `name` beside the one started as `started` (its argv[0]): in
// the same folder, or bare, found on PATH as that one was, when it was
// started without a folder.
inline std::string program_beside(const char* started, const char* name) {
  const char* slash = std::strrchr(started, '/');
  return shell_word(slash ? std::string(started, slash + 1) + name : std::string(name));
}
