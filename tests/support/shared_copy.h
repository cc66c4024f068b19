// Copies of files of the build for the programs the tests start.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

// A copy of a file of the build that every user can reach and that the
// loader can name: the build tree may lie under a folder only its owner may
// enter (a home of mode 0700, any mkdtemp folder), or have a space or a colon
// in its path, where LD_PRELOAD splits its list. Made once, in a folder of its
// own under the temporary folder, and removed when the tests end.
class shared_copy {
 public:
  explicit shared_copy(const std::filesystem::path& source) {
    std::string pattern = (std::filesystem::temp_directory_path() / "hnddc_test_copy.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    std::error_code error;
    const std::filesystem::path copy = folder_ / source.filename();
    constexpr std::filesystem::perms reachable =
        std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
        std::filesystem::perms::others_exec;
    std::filesystem::permissions(folder_, reachable, error);
    if (!error) std::filesystem::copy_file(source, copy, error);
    if (!error) std::filesystem::permissions(copy, reachable, error);
    if (!error) path_ = copy.string();
  }
  ~shared_copy() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  shared_copy(const shared_copy&) = delete;
  shared_copy& operator=(const shared_copy&) = delete;
  // Empty when no copy could be made.
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

// The interposer built at `built` as LD_PRELOAD can name it, and a run that
// gives up root can load it: its copy, or itself where none could be made.
inline const std::string& interposer_copy(const char* built) {
  static const shared_copy interposer(built);
  static const std::string path = interposer.path().empty() ? built : interposer.path();
  return path;
}
