#include "command_line.h"

#include "text.h"
#include "words.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace {

// Sets an integer from "%d"-style text: leading blanks, a sign, digits. Text
// with no number leaves it unchanged; a number beyond 32 bits saturates.
// Whether a number was read.
bool read_int(const char* text, std::int32_t& value) {
  char* end = nullptr;
  const long long parsed = std::strtoll(text, &end, 10);
  if (end == text) return false;
  value = static_cast<std::int32_t>(std::clamp<long long>(parsed, std::numeric_limits<std::int32_t>::min(),
                                                          std::numeric_limits<std::int32_t>::max()));
  return true;
}

// Sets a float from "%f"-style text; text with no number leaves it unchanged.
void read_float(const char* text, float& value) {
  char* end = nullptr;
  const float parsed = std::strtof(text, &end);
  if (end != text) value = parsed;
}

// What an option takes after it.
enum class value_kind { none, integer, real, text };

// The options, each with what it takes and what it sets: the one grammar of
// the command line, which both the reading and its notes follow.
struct option {
  std::string_view name;
  value_kind value;
  void (*set)(run_settings& s, const char* value);
};

constexpr option options[] = {
    {.name = "-hscan",
     .value = value_kind::none,
     .set = [](run_settings& s, const char*) { s.hscan = true; }},
    {.name = "-mhd", .value = value_kind::none, .set = [](run_settings& s, const char*) { s.mhd = true; }},
    {.name = "-sync", .value = value_kind::none, .set = [](run_settings& s, const char*) { s.sync = true; }},
    {.name = "-fit", .value = value_kind::none, .set = [](run_settings& s, const char*) { s.fit = true; }},
    {.name = "-s",
     .value = value_kind::integer,
     .set = [](run_settings& s, const char* v) { s.nviews_given = read_int(v, s.nviews) || s.nviews_given; }},
    {.name = "-d",
     .value = value_kind::integer,
     .set = [](run_settings& s, const char* v) { s.ndets_given = read_int(v, s.ndets) || s.ndets_given; }},
    {.name = "-p",
     .value = value_kind::integer,
     .set = [](run_settings& s, const char* v) { read_int(v, s.npxls); }},
    {.name = "-z",
     .value = value_kind::integer,
     .set = [](run_settings& s,
               const char* v) { s.nslices_given = read_int(v, s.nslices) || s.nslices_given; }},
    {.name = "-fov",
     .value = value_kind::real,
     .set = [](run_settings& s, const char* v) { read_float(v, s.fov); }},
    {.name = "-pz",
     .value = value_kind::real,
     .set = [](run_settings& s, const char* v) { read_float(v, s.pxlz); }},
    {.name = "-st",
     .value = value_kind::integer,
     .set = [](run_settings& s, const char* v) { read_int(v, s.ist); }},
    {.name = "-ext", .value = value_kind::text, .set = [](run_settings& s, const char* v) { s.ext = v; }},
    {.name = "-o", .value = value_kind::text, .set = [](run_settings& s, const char* v) { s.out_dir = v; }},
    {.name = "-j",
     .value = value_kind::integer,
     .set = [](run_settings& s, const char* v) { read_int(v, s.jobs); }},
    {.name = "-png", .value = value_kind::text, .set = [](run_settings& s, const char* v) { s.png = v; }},
    {.name = "-follow",
     .value = value_kind::integer,
     .set =
         [](run_settings& s, const char* v) {
           std::int32_t seconds = s.follow.value_or(0);
           if (read_int(v, seconds)) s.follow = seconds;
         }},
};

const option* find_option(std::string_view word) {
  const auto found = std::find_if(std::begin(options), std::end(options),
                                  [word](const option& o) { return o.name == word; });
  return found == std::end(options) ? nullptr : found;
}

bool takes_value(std::string_view word) {
  const option* o = find_option(word);
  return o != nullptr && o->value != value_kind::none;
}

// The note on a number option's value that was not read whole, or "".
std::string value_note(const option& o, const char* value) {
  char* end = nullptr;
  std::string read;
  if (o.value == value_kind::integer) {
    std::int32_t parsed = 0;
    const long long whole = std::strtoll(value, &end, 10);
    read_int(value, parsed);
    if (end != value && *end == '\0' && whole == parsed) return {};
    read = std::to_string(parsed);
  } else {
    const float parsed = std::strtof(value, &end);
    if (end != value && *end == '\0') return {};
    read = format_line("%g", static_cast<double>(parsed));
  }
  const std::string name(o.name);
  return end == value ? value_ignored_note(name, value) : value_read_as_note(name, value, read);
}

// A number option run together with its number ("-j4", "-st3", "-fov2.5"):
// the option, and the number as given; nothing for any other word.
std::optional<std::pair<std::string, std::string>> run_together(std::string_view word) {
  const option* longest = nullptr;
  for (const option& o : options)
    if ((o.value == value_kind::integer || o.value == value_kind::real) && word.size() > o.name.size() &&
        word.starts_with(o.name) && (longest == nullptr || o.name.size() > longest->name.size()))
      longest = &o;
  if (longest == nullptr) return std::nullopt;
  const std::string number(word.substr(longest->name.size()));
  // A number read whole, with no blank before it.
  char* end = nullptr;
  if (longest->value == value_kind::integer) std::strtoll(number.c_str(), &end, 10);
  else std::strtof(number.c_str(), &end);
  if (number.front() == ' ' || end == number.c_str() || *end != '\0') return std::nullopt;
  return std::pair{std::string(longest->name), number};
}

}  // namespace

command_line read_command_line(int argc, const char* const* argv) {
  if (argc < 2)
    return {.kind = command_kind::convert,
            .settings = default_settings(std::string(built_in_dir) + built_in_stem, built_in_defaults)};
  run_settings s = default_settings(argv[1], prefix_defaults);
  const std::string_view first = argv[1];
  if (first == "?") return {.kind = command_kind::help, .settings = s};
  if (first == "-h" || first == "--help") return {.kind = command_kind::options, .settings = s};
  if (first == "-V" || first == "--version") return {.kind = command_kind::version, .settings = s};

  for (int i = 2; i < argc; ++i) {
    const option* o = find_option(argv[i]);
    // A value is compared with the option names in its turn too, as it may
    // itself be one; an option in the last place has no value.
    if (o == nullptr || (o->value != value_kind::none && i + 1 == argc)) continue;
    o->set(s, o->value == value_kind::none ? nullptr : argv[i + 1]);
  }
  return {.kind = command_kind::convert, .settings = s};
}

std::vector<std::string> command_line_notes(int argc, const char* const* argv) {
  std::vector<std::string> notes;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A value may look like an option; it was given to the one before it.
    if (i > 2 && takes_value(argv[i - 1])) continue;
    if (const option* o = find_option(arg)) {
      if (o->value == value_kind::none) continue;
      if (i + 1 == argc) notes.push_back(no_value_note(argv[i]));
      else if (o->value != value_kind::text)
        if (std::string note = value_note(*o, argv[i + 1]); !note.empty()) notes.push_back(note);
      continue;
    }
    const auto together = run_together(arg);
    notes.push_back(together ? run_together_note(argv[i], together->first, together->second)
                             : no_option_note(argv[i]));
  }
  return notes;
}
