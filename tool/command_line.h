// The hnddc command line: the run settings it sets and the notes on it.
//
// With no argument the program converts the built-in series with its own
// defaults. "?" first asks for the four lines of the help text, -h (or
// --help) for every option with its meaning and default, -V (or --version)
// for the version. Otherwise the first argument is the prefix,
// everything before the five-digit index, and every later argument is
// compared with the option names in turn, the values too: "-ext -s 12" sets
// the text to "-s" and then the number of views to 12.
#pragma once

#include <string>
#include <vector>

#include "settings.h"

enum class command_kind { convert, help, options, version };

struct command_line {
  command_kind kind;
  run_settings settings;
};

// Turns the argument vector into the settings. A value that cannot be read, or
// an option with nothing after it, leaves the setting as it was; an integer
// beyond 32 bits saturates. Reads nothing outside argv[0 .. argc - 1] and
// touches no file.
command_line read_command_line(int argc, const char* const* argv);

// The lines for standard error on what read_command_line left aside: each
// later word that is no option and is not the value of the option before it
// (with how to give a number option run together with its number, "-j4");
// each option in the last place, which has no value; and each number that
// was not read whole ("-d 1e3" is read as 1, "-s x" not at all). Empty when
// every word was taken as it was given.
std::vector<std::string> command_line_notes(int argc, const char* const* argv);
