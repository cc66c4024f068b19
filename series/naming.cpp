/*
 * Builds and takes apart the names of a series by plain string work on paths. Formatting an index
 * and parsing one back go through the same formatter, so a parsed name counts only when its index
 * formats to that very name again. The names of outputs and of the series header share one folder
 * rule: the -o folder where one is given, else the folder of the inputs.
 */
#include "naming.h"

#include "files.h"
#include "text.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace {

// "%5.5d" of any 32-bit index is at most 11 characters (-2147483648).
constexpr std::size_t widest_index = 11;
// Both suffixes view whole literals, so data() ends in a null and can go where a C string is
// wanted; a view cut from a longer string could not.
constexpr std::string_view input_suffix = ".hnd";
constexpr std::string_view output_suffix = "dc";

}  // namespace

std::string candidate_name(const std::string& prefix, std::int64_t index) {
  return format_line("%s%5.5d%s", prefix.c_str(), static_cast<int>(index), input_suffix.data());
}

std::optional<std::string> series_stem_of(const std::string& file_name) {
  constexpr std::size_t digits = 5;
  if (file_name.size() < digits + input_suffix.size() || !file_name.ends_with(input_suffix))
    return std::nullopt;
  // The size check above keeps this from wrapping below zero. Proj_00012.hnd has 14 characters, so
  // at = 14 - 4 - 5 = 5 and the stem is "Proj_".
  const std::size_t at = file_name.size() - input_suffix.size() - digits;
  for (std::size_t k = at; k < at + digits; ++k)
    if (file_name[k] < '0' || file_name[k] > '9') return std::nullopt;
  return file_name.substr(0, at);
}

std::optional<std::int64_t> candidate_index(const std::string& prefix, const std::string& file_name) {
  const std::string stem = prefix.substr(file_name_start(prefix));
  if (file_name.size() < stem.size() + input_suffix.size() + 5 || !file_name.starts_with(stem) ||
      !file_name.ends_with(input_suffix))
    return std::nullopt;
  const std::string digits =
      file_name.substr(stem.size(), file_name.size() - stem.size() - input_suffix.size());
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an older error would otherwise reject a
  // good index.
  errno = 0;
  const long long index = std::strtoll(digits.c_str(), &end, 10);
  if (errno != 0 || end != digits.c_str() + digits.size() ||
      index < std::numeric_limits<std::int32_t>::min() || index > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  // Only the index's own formatting names its file: Proj_7.hnd and
  // Proj_+0007.hnd are no candidates.
  if (candidate_name(stem, index) != file_name) return std::nullopt;
  return index;
}

std::size_t longest_series_name(const std::string& prefix) {
  return prefix.size() + widest_index + input_suffix.size() + output_suffix.size();
}

std::size_t file_name_start(const std::string& path) {
  const std::size_t separator = path.find_last_of(path_separators);
  return separator == std::string::npos ? 0 : separator + 1;
}

std::string input_folder(const std::string& prefix) { return prefix.substr(0, file_name_start(prefix)); }

std::string output_folder(const run_settings& s) {
  if (s.out_dir.empty()) return input_folder(s.fn_proj);
  const bool ends_in_separator =
      std::string_view(path_separators).find(s.out_dir.back()) != std::string::npos;
  return ends_in_separator ? s.out_dir : s.out_dir + path_separators[0];
}

std::string output_name(const run_settings& s, const std::string& input) {
  if (s.out_dir.empty()) return input + output_suffix.data();
  return output_folder(s) + input.substr(file_name_start(input)) + output_suffix.data();
}

std::string series_header_name(const run_settings& s) {
  const std::string stem = s.fn_proj.substr(file_name_start(s.fn_proj));
  return output_folder(s) + (stem.empty() ? "series" : stem) + ".mhd";
}
