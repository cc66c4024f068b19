// printf-style formatting into a std::string, for the lines the program
// builds before it prints them. Internal to hnddc.
#pragma once

#include <cstdio>
#include <string>

template <class... Values>
std::string format_line(const char* format, Values... values) {
  const int length = std::snprintf(nullptr, 0, format, values...);
  std::string line(static_cast<std::size_t>(length), '\0');
  std::snprintf(line.data(), line.size() + 1, format, values...);
  return line;
}

// The text with its line ends written as \n and \r, so that a line about a
// name that holds one stays one line.
inline std::string shown_on_one_line(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    if (c == '\n') shown += "\\n";
    else if (c == '\r') shown += "\\r";
    else shown += c;
  }
  return shown;
}
