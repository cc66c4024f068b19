// The hnddc program end to end: each row lays down a series in a fresh folder,
// runs the real program there and checks its standard output byte for byte, its
// standard error, its status and every file the folder holds afterwards.
//
// The fault rows break one file of a series, or the run around it: cut streams,
// invalid codes, candidates that are no regular file or cannot be opened, a
// file removed after the scan, reads the device refuses, a filesystem out of
// room, a file size limit, a signal. Each must end with its one line, keep
// every output finished before it exactly as a clean run writes it, and leave
// no partial or temporary file behind.
#include "arrays.h"
#include "fault_rows.h"
#include "hnd.h"
#include "hnd_layout.h"
#include "phantom.h"
#include "sanitizer.h"
#include "series_files.h"
#include "shared_copy.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What a file of the series holds, or what stands at its name.
enum class content {
  good,          // 1024-byte header, then the stream of the file's own image
  cut,           // the first `at` bytes of the good file
  invalid_code,  // the good file with the code of pixel `at` made 3
  exact_size,    // exactly ndets * nslices + 1024 bytes: a zero header, then ones
  padded,        // the good file and `at` zero bytes after it, a hole where the filesystem has them
  vanishing,     // the good file, removed while the first output is being written
  unreadable,    // the good file with no permission at all
  fifo,          // a named pipe
  folder,
  socket,
  device,           // a symbolic link to /dev/null
  link_loop,        // a symbolic link to itself
  dangling,         // a symbolic link to a name that is not there
  zeroed,           // the good file with every byte from `at` on made zero, as one never written there
  detector,         // a header, then the stream of an image of its own within 16 bits, as a detector's are
  flat,             // a header, then the stream of an image whose pixels are all 1000
  collimated,       // a detector's image whose top and bottom twelfths are 0, as under collimator blades
  saturated,        // a detector's image at 65535 but for an ellipse in the middle, as in air
  detector_padded,  // the detector file and `at` zero bytes after it, a hole where the filesystem has them
  detector_cut,     // the first `at` bytes of the detector file
  detector_zeroed,  // the detector file with every byte from `at` on made zero
  detector_twice,   // the detector file of an image twice as wide and twice as high
  detector_junk,    // the detector file and `at` bytes of 0x55 after it
  random_head,      // 16 MiB of bytes drawn at random after a zero header, then a hole to `at` bytes in all
  sinogram,  // a detector file whose last eighth of columns is 0, as the last bins of a sinogram's rows are
  phantom,   // a header, then the stream of view `index` of 20 of the demo's phantom
  beam_off,  // a header, then the stream of an image whose pixels are all 0, the beam off
  phantom_zeroed,  // the phantom file with every byte from `at` on made zero
  phantom_copy,    // the phantom file of view `at`, as a detector that missed a trigger repeats it
  // A header, then the stream of an offset or dark frame, whose differences
  // all fit one byte: its code table is zero bytes.
  dark,
  dark_zeroed,     // the dark file with every byte from `at` on made zero, as one never written there
  dark_unstored,   // the dark file's first `at` bytes, then a hole to its length
  dark_cut,        // the dark file's first `at` bytes
  saturated_tail,  // the dark file with its last `at` rows at 65535
  blanked_tail,    // with its last `at` rows 0
  dead_tail,       // with its last `at` rows at 1234
  repeated_tail,   // with its last `at` rows copies of the row before them, as a detector repeats them
  flat_top,        // with its first `at` rows 0
  zero_end,        // the detector file with its last `at` rows 0
  copy,            // the good file of index `at`, as a copy gone wrong leaves it
};

// Whether the file is a header and the stream of a detector's kind of image.
bool detector_kind(content kind) {
  return kind == content::detector || kind == content::flat || kind == content::collimated ||
         kind == content::saturated || kind == content::detector_padded || kind == content::detector_cut ||
         kind == content::detector_zeroed || kind == content::detector_twice ||
         kind == content::detector_junk || kind == content::sinogram || kind == content::phantom ||
         kind == content::beam_off || kind == content::phantom_zeroed || kind == content::phantom_copy ||
         kind == content::zero_end;
}

struct series_file {
  std::int64_t index;
  content kind = content::good;
  std::int64_t at = 0;
};

// What a run's -png picture must show, read back by tests/check_picture.py:
// the views converted, by index, of `found`, those marked with the letters
// of their kinds and those dark, the caption's lines where given (all of
// them) and the text chunk's after the window's; "{dir}" as in argv.
struct picture_check {
  std::string file;  // relative to the case folder
  std::int32_t ndets;
  std::int32_t nslices;
  std::int32_t found;
  std::vector<std::int64_t> indices;
  std::vector<std::pair<std::int64_t, std::string>> marked{};
  std::vector<std::int64_t> dark{};
  std::vector<std::string> caption{};
  std::vector<std::string> comment{"series {dir}/proj"};
};

// What is done to the run from outside.
enum class staging {
  none,
  file_size_limit,  // no file the program writes may grow beyond half an output
  last_inode,       // the folder is a filesystem of its own with room for one more file
  little_space,     // the folder is a filesystem of its own with room for one and a half outputs
  little_memory,    // the system gives the program the compressed data of a 16 MiB file, not a 64 MiB image
};

// What every read of the second file of the series meets, through the interposed library.
enum class read_fault { none, io_error, end };

struct run_case {
  std::string name;
  std::vector<std::string> argv;  // argv[0] first; "{dir}" stands for the case folder
  std::vector<series_file> files;
  std::string out;                        // standard output, "{dir}" as in argv
  std::vector<std::int64_t> converted{};  // indices whose output must hold their image
  std::string prefix = "proj";            // of the files, relative to the case folder
  std::int32_t ndets = 4;                 // dimensions the files are encoded with
  std::int32_t nslices = 3;
  std::string stale_output{};  // a file already there, replaced only by a converted output
  std::string blocking_dir{};  // a folder where an output should go
  staging stage = staging::none;
  int signal = 0;               // sent while a temporary output is there; the run must end by it
  std::string err{};            // standard error, "{dir}" as in argv
  bool signal_ignored = false;  // the signal is ignored from the start, as nohup does: the run goes on
  int signal_at = 1;            // the temporary, in the order made, whose making sends it
  // Sent with it, and taken first (a lower number): a user's ending signal
  // that only asks the run to end, which `signal` then ends at once.
  int first_signal = 0;
  // Sent twice at once, as timeout sends it to the process and then to its
  // group: one request to end at the view's boundary.
  bool signal_repeated = false;
  std::string out_dir{};  // made in the case folder; the outputs are expected there
  std::string header{};   // the series header expected, relative to the case folder
  std::string header_text{};
  std::int32_t read_nslices = 0;       // the height the run reads with, when not nslices
  std::int32_t read_ndets = 0;         // the width the run reads with, when not ndets
  bool unprivileged = false;           // run as a user without privileges, the case folder open to it
  bool read_only = false;              // the case folder can be read but not written, by that user
  std::optional<std::string> calls{};  // the flushes and renames as calls_as_stated gives them
  read_fault fault = read_fault::none;
  bool no_descriptors = false;  // the program starts with no descriptor left to open
  bool flush_hangs = false;     // no flush returns, through the interposed library
  bool no_threads = false;      // no thread can be started, through the interposed library
  bool leased = false;          // another process holds a write lease on the second file
  bool default_acl = false;     // the case folder gives new files in it rw- for the group, whatever the umask
  bool just_written =
      false;            // the files keep the time they are laid at; otherwise they were changed an hour ago
  bool sticky = false;  // the case folder is shared, mode 1777: only a file's owner may replace it
  long most_kib = 0;    // where not 0, the most memory the program may hold resident at once
  std::optional<picture_check> picture{};  // the -png picture the run writes
  int status = 1;                          // the exit status of a run not ended by a signal
};

void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

std::string substitute(std::string text, const std::string& dir) {
  for (auto at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at + dir.size()))
    text.replace(at, 5, dir);
  return text;
}

using series_files::before;
using series_files::ends_at;
using series_files::fault_ndets;
using series_files::fault_nslices;
using series_files::fault_pixels;
using series_files::fault_rows;
using series_files::file_name;
using series_files::go_on;
using series_files::help_text;
using series_files::image_of;
using series_files::inside;
using series_files::little_endian;
using series_files::options_text;
using series_files::pixel_starts;
using series_files::stream_of;
using series_files::summary;
using series_files::too_small;

// The image of a detector or flat file, whose dimensions -fit can find and a
// wrong pair wraps.
std::vector<std::uint32_t> image_within_16_bits(const series_file& f, std::int32_t ndets,
                                                std::int32_t nslices) {
  std::vector<std::uint32_t> pixels = image_of(f.index, ndets, nslices);
  if (f.kind == content::beam_off) return std::vector<std::uint32_t>(pixels.size(), 0);
  if (f.kind == content::phantom || f.kind == content::phantom_zeroed || f.kind == content::phantom_copy) {
    const std::int64_t view = f.kind == content::phantom_copy ? f.at : f.index;
    phantom_projection(pixels.data(), ndets, nslices, static_cast<std::int32_t>(view), 20, 1);
    return pixels;
  }
  for (std::uint32_t& v : pixels) v = f.kind == content::flat ? 1000 : 20000 + (v & 0x3FF);
  const std::int64_t blade = nslices / 12;
  for (std::int64_t r = 0; r < nslices; ++r)
    for (std::int64_t c = 0; c < ndets; ++c) {
      std::uint32_t& v = pixels[static_cast<std::size_t>(r * ndets + c)];
      if (f.kind == content::collimated && (r < blade || r >= nslices - blade)) v = 0;
      const double x = (2.0 * c - ndets) / ndets, y = (2.0 * r - nslices) / nslices;
      if (f.kind == content::saturated && x * x + y * y > 0.36) v = 65535;
    }
  // The last eighth of every row.
  if (f.kind == content::sinogram)
    for (std::size_t p = 0; p < pixels.size(); ++p)
      if (static_cast<std::int32_t>(p % static_cast<std::size_t>(ndets)) >= ndets - ndets / 8) pixels[p] = 0;
  if (f.kind == content::zero_end)
    std::fill(pixels.end() - static_cast<std::ptrdiff_t>(f.at * ndets), pixels.end(), 0);
  return pixels;
}

// The dark kinds: a dark frame's noise of a few counts, and the flat rows some
// of them end or begin with.
bool is_dark(content kind) { return kind >= content::dark && kind <= content::flat_top; }

std::vector<std::uint32_t> dark_image(const series_file& f, std::int32_t ndets, std::int32_t nslices) {
  std::vector<std::uint32_t> pixels = image_of(f.index, ndets, nslices);
  for (std::uint32_t& v : pixels) v = 3000 + (v & 7);
  const auto rows = static_cast<std::ptrdiff_t>(f.at * ndets);
  if (f.kind == content::saturated_tail) std::fill(pixels.end() - rows, pixels.end(), 65535);
  if (f.kind == content::blanked_tail) std::fill(pixels.end() - rows, pixels.end(), 0);
  if (f.kind == content::dead_tail) std::fill(pixels.end() - rows, pixels.end(), 1234);
  if (f.kind == content::flat_top) std::fill(pixels.begin(), pixels.begin() + rows, 0);
  if (f.kind == content::repeated_tail)
    for (std::ptrdiff_t k = 1; k <= f.at; ++k)
      std::copy(pixels.end() - rows - ndets, pixels.end() - rows, pixels.end() - rows + (k - 1) * ndets);
  return pixels;
}

// The bytes of a file that holds data: the kinds the tables of every platform
// share as they lay them, and every other as the good file it starts from.
std::vector<std::uint8_t> file_bytes(const series_file& f, std::int32_t ndets, std::int32_t nslices) {
  if (detector_kind(f.kind) || is_dark(f.kind)) {
    const std::int32_t scale = f.kind == content::detector_twice ? 2 : 1;
    std::vector<std::uint8_t> bytes(1024, 0);
    const std::vector<std::uint8_t> stream =
        compress_hnd(is_dark(f.kind) ? dark_image(f, ndets, nslices).data()
                                     : image_within_16_bits(f, scale * ndets, scale * nslices).data(),
                     scale * ndets, scale * nslices);
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    if (f.kind == content::detector_cut) bytes.resize(static_cast<std::size_t>(f.at));
    if (f.kind == content::detector_zeroed || f.kind == content::phantom_zeroed)
      std::fill(bytes.begin() + f.at, bytes.end(), 0);
    if (f.kind == content::detector_junk) bytes.insert(bytes.end(), static_cast<std::size_t>(f.at), 0x55);
    return bytes;
  }
  if (f.kind == content::copy) return series_files::file_bytes({f.at}, ndets, nslices);
  series_files::content kind = series_files::content::good;
  if (f.kind == content::cut) kind = series_files::content::cut;
  if (f.kind == content::invalid_code) kind = series_files::content::invalid_code;
  if (f.kind == content::exact_size) kind = series_files::content::exact_size;
  return series_files::file_bytes({f.index, kind, f.at}, ndets, nslices);
}

std::int64_t good_file_size(std::int64_t index, std::int32_t ndets, std::int32_t nslices) {
  return pixel_starts(index, ndets, nslices).back();
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A socket bound at `path`, left there once its descriptor is closed.
bool make_socket(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool bound = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return bound;
}

// The bytes of a random_head file after its header, as far as they are drawn.
std::vector<std::uint8_t> random_bytes(std::int64_t index) {
  std::mt19937 draw(static_cast<std::uint32_t>(index) + 1);
  std::vector<std::uint8_t> bytes(std::size_t{16} << 20);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(draw());
  return bytes;
}

// Makes what a file of the series is at `path`.
void lay_down(const fs::path& path, const series_file& f, std::int32_t ndets, std::int32_t nslices) {
  switch (f.kind) {
    case content::fifo:
      EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
      return;
    case content::folder:
      fs::create_directory(path);
      return;
    case content::socket:
      EXPECT_TRUE(make_socket(path));
      return;
    case content::device:
      fs::create_symlink("/dev/null", path);
      return;
    case content::link_loop:
      fs::create_symlink(path.filename(), path);
      return;
    case content::dangling:
      fs::create_symlink("gone.hnd", path);
      return;
    default:
      break;
  }
  if (f.kind == content::random_head) {
    std::vector<std::uint8_t> bytes(1024, 0);
    const std::vector<std::uint8_t> drawn = random_bytes(f.index);
    bytes.insert(bytes.end(), drawn.begin(), drawn.end());
    write_file(path, bytes);
    fs::resize_file(path, static_cast<std::uintmax_t>(f.at));
    return;
  }
  std::vector<std::uint8_t> bytes = file_bytes(f, ndets, nslices);
  if (f.kind == content::zeroed || f.kind == content::dark_zeroed)
    std::fill(bytes.begin() + f.at, bytes.end(), 0);
  const std::uintmax_t length = bytes.size();
  if (f.kind == content::dark_unstored || f.kind == content::dark_cut)
    bytes.resize(static_cast<std::size_t>(f.at));
  write_file(path, bytes);
  if (f.kind == content::dark_unstored) fs::resize_file(path, length);
  if (f.kind == content::padded || f.kind == content::detector_padded)
    fs::resize_file(path, fs::file_size(path) + static_cast<std::uintmax_t>(f.at));
  if (f.kind == content::unreadable) fs::permissions(path, fs::perms::none);
}

// What the output of a converted file must hold: its image, or, read at
// another height or with bytes never written, what its stream decodes to.
std::vector<std::uint8_t> expected_output(const run_case& c, std::int64_t index) {
  const auto found =
      std::find_if(c.files.begin(), c.files.end(), [&](const series_file& f) { return f.index == index; });
  const series_file f = found == c.files.end() ? series_file{index} : *found;
  const bool unwritten = f.kind == content::zeroed || f.kind == content::detector_zeroed ||
                         f.kind == content::dark_zeroed || f.kind == content::dark_unstored ||
                         f.kind == content::phantom_zeroed;
  if (c.read_nslices == 0 && c.read_ndets == 0 && !unwritten) {
    if (is_dark(f.kind)) return little_endian(dark_image(f, c.ndets, c.nslices));
    return little_endian(
        f.kind == content::detector_twice ? image_within_16_bits(f, 2 * c.ndets, 2 * c.nslices)
        : detector_kind(f.kind)           ? image_within_16_bits(f, c.ndets, c.nslices)
                                : image_of(f.kind == content::copy ? f.at : index, c.ndets, c.nslices));
  }
  const std::int32_t height = c.read_nslices == 0 ? c.nslices : c.read_nslices;
  const std::int32_t width = c.read_ndets == 0 ? c.ndets : c.read_ndets;
  std::vector<std::uint8_t> stream = file_bytes(f, c.ndets, c.nslices);
  if (unwritten) std::fill(stream.begin() + f.at, stream.end(), 0);
  stream.erase(stream.begin(), stream.begin() + 1024);
  const hnd_decoded decoded = decompress_hnd(stream.data(), stream.size(), width, height);
  if (decoded.status != hnd_status::ok) return {};
  std::vector<std::uint8_t> bytes = little_endian(std::vector<std::uint32_t>(
      decoded.image[0], decoded.image[0] + static_cast<std::size_t>(width) * height));
  free_usimatrix(decoded.image, 0, height - 1, 0, width - 1);
  return bytes;
}

// The name of the output of a file, relative to the case folder.
std::string output_of(const run_case& c, std::int64_t index) {
  const std::string input = file_name(c.prefix, index);
  if (c.out_dir.empty()) return input + "dc";
  return c.out_dir + "/" + fs::path(input).filename().string() + "dc";
}

struct run_result {
  int status;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
  int signal = 0;     // the signal that ended the program, if one did
  long peak_kib = 0;  // the most memory it held resident at once
};

// Reads to the end: of a pipe, or of a terminal once every other end is closed.
std::string drain(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

struct user_ids {
  uid_t uid;
  gid_t gid;
};

// The user without privileges the rows that need one run as, when this process
// is root; looked up before any fork.
const std::optional<user_ids>& nobody() {
  static const std::optional<user_ids> ids = []() -> std::optional<user_ids> {
    const passwd* user = getpwnam("nobody");
    if (user == nullptr) return std::nullopt;
    return user_ids{user->pw_uid, user->pw_gid};
  }();
  return ids;
}

// In a child: gives up root for `nobody`, every group with it.
bool drop_privileges() {
  const std::optional<user_ids>& ids = nobody();
  return ids && setgroups(0, nullptr) == 0 && setgid(ids->gid) == 0 && setuid(ids->uid) == 0;
}

// Whether a run can be without privileges: this process has none, or a child
// can give them up (not where a user namespace maps no other user).
bool unprivileged_run_possible() {
  static const bool possible = [] {
    if (geteuid() != 0) return true;
    if (!nobody()) return false;
    const pid_t child = fork();
    if (child == 0) _exit(drop_privileges() ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  return possible;
}

// How the program is started, beyond its argument vector.
struct launch {
  rlim_t file_size_limit = RLIM_INFINITY;
  rlim_t address_space_limit = RLIM_INFINITY;
  bool unprivileged = false;                                       // as `nobody` when this process is root
  int ignored_signal = 0;                                          // ignored from the start
  std::vector<std::pair<std::string, std::string>> environment{};  // added for the program alone
  std::string sanitizer_options{};         // added to the address sanitizer's, in a sanitizer build
  int error_fd = -1;                       // its standard error, when not a pipe read back
  bool one_stream = false;                 // standard error into standard output's pipe, as 2>&1 does
  std::function<void(pid_t)> meanwhile{};  // acts on the program from outside while it runs
};

// Whether this is a cross build whose tests, and so the program, run under an
// emulator (qemu-user).
#ifdef HNDDC_EMULATOR
constexpr bool emulated = true;
#else
constexpr bool emulated = false;
#endif

// What starts the program: the program itself with the argument vector, or in
// a cross build the emulator, given the name the program is invoked by, the
// program and the rest of the vector.
struct command {
  std::string path;
  std::vector<std::string> words;
};

const std::string& program_for_unprivileged() {
  static const shared_copy program(HNDDC_PATH);
  return program.path();
}

// The interposer as LD_PRELOAD can name it, and a run that gives up root can
// load it.
const std::string& interposer_path() { return interposer_copy(HNDDC_INTERPOSE_PATH); }

// The program a run starts: for a run that gives up root, the copy it can reach.
std::string program_path(bool unprivileged) {
  if (unprivileged && geteuid() == 0 && !program_for_unprivileged().empty())
    return program_for_unprivileged();
  return HNDDC_PATH;
}

command command_for(const std::vector<std::string>& args, bool unprivileged) {
#ifdef HNDDC_EMULATOR
  std::vector<std::string> words{HNDDC_EMULATOR, "-0", args[0], program_path(unprivileged)};
  words.insert(words.end(), args.begin() + 1, args.end());
  return {words[0], words};
#else
  return {program_path(unprivileged), args};
#endif
}

// Runs the program in `dir` with the given argument vector, argv[0] included.
run_result run_program(const fs::path& dir, const std::vector<std::string>& args, const launch& how = {}) {
  const command start = command_for(args, how.unprivileged);
  std::vector<char*> argv;
  argv.reserve(start.words.size() + 1);
  for (const std::string& a : start.words) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (how.unprivileged) nobody();
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {-1, "", "pipe failed"};
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(how.one_stream ? out[1] : how.error_fd >= 0 ? how.error_fd : err[1], STDERR_FILENO);
    for (const int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    // Under the address sanitizer too, a block the system cannot give is a
    // refusal the program sees, not a report of the sanitizer's own; and a
    // library put in before its runtime is what the case asks for.
    const char* given = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS",
           (given == nullptr ? std::string() : std::string(given) + ":")
               .append("allocator_may_return_null=1:verify_asan_link_order=0")
               .append(how.sanitizer_options.empty() ? "" : ":" + how.sanitizer_options)
               .c_str(),
           1);
    for (const auto& [name, value] : how.environment) setenv(name.c_str(), value.c_str(), 1);
    // Every signal at its default action but the one ignored, whatever this
    // process was given, and none blocked.
    for (int sig = 1; sig < NSIG; ++sig) std::signal(sig, SIG_DFL);
    if (how.ignored_signal != 0) std::signal(how.ignored_signal, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    // New files get 0644 but where a folder's default ACL says otherwise.
    umask(022);
    // No core file of a signal's end in the folder.
    const rlimit no_core{0, 0};
    const rlimit file_size{how.file_size_limit, how.file_size_limit};
    const rlimit address_space{how.address_space_limit, how.address_space_limit};
    if (setrlimit(RLIMIT_CORE, &no_core) == 0 &&
        (how.file_size_limit == RLIM_INFINITY || setrlimit(RLIMIT_FSIZE, &file_size) == 0) &&
        (how.address_space_limit == RLIM_INFINITY || setrlimit(RLIMIT_AS, &address_space) == 0) &&
        sigprocmask(SIG_SETMASK, &none, nullptr) == 0 &&
        (!how.unprivileged || geteuid() != 0 || drop_privileges()) && chdir(dir.c_str()) == 0)
      execv(start.path.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (how.meanwhile) how.meanwhile(child);
  // Error text stays far below a pipe's capacity, so reading one after the other cannot block.
  run_result result{-1, drain(out[0]), drain(err[0])};
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) == child) {
    result.peak_kib = usage.ru_maxrss;
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  return result;
}

// Acts on the program while a temporary output is there: the program stops
// itself once its `nth` temporary is made (HNDDC_TEST_STOP_AT), `act` runs,
// and the program goes on. Waits for the stop or the end of the program,
// whichever comes: an event, however loaded the machine.
bool act_while_pending(pid_t child, const std::function<void()>& act) {
  // Left waitable, so that the end of the program is still reported to run_program.
  siginfo_t state{};
  if (waitid(P_PID, static_cast<id_t>(child), &state, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
      state.si_code != CLD_STOPPED)
    return false;
  act();
  kill(child, SIGCONT);
  return true;
}

// A process that holds a write lease on `path` and gives it up as soon as
// the system asks it to (its lease-break signal), as a program done with the
// file does. Its id once the lease is held; -1 where the filesystem or the
// user cannot take one.
pid_t hold_lease(const fs::path& path) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    sigset_t asked;
    sigemptyset(&asked);
    sigaddset(&asked, SIGIO);
    sigprocmask(SIG_BLOCK, &asked, nullptr);
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    const char held = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 1 : 0;
    if (write(ready[1], &held, 1) != 1 || held == 0) _exit(1);
    int sig = 0;
    sigwait(&asked, &sig);
    _exit(fcntl(fd, F_SETLEASE, F_UNLCK) == 0 ? 0 : 1);
  }
  close(ready[1]);
  char held = 0;
  if (child < 0 || read(ready[0], &held, 1) != 1 || held == 0) {
    if (child > 0) waitpid(child, nullptr, 0);
    held = 0;
  }
  close(ready[0]);
  return held != 0 ? child : -1;
}

// Gives the folder a default ACL that lets the owner and the group read and
// write a new file in it, and others read it, whatever the umask of the
// program that makes it. False where the filesystem keeps no ACL.
bool give_default_acl(const fs::path& dir) {
  // The system's form of an ACL: a version, then a tag, the permissions and
  // an id (none for these three) for each entry.
  struct entry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
  };
  struct {
    std::uint32_t version = 2;
    entry entries[3] = {{0x01, 7, ~0u}, {0x04, 7, ~0u}, {0x20, 5, ~0u}};  // user::rwx group::rwx other::r-x
  } acl;
  return setxattr(dir.c_str(), "system.posix_acl_default", &acl, sizeof acl, 0) == 0;
}

bool write_text(const char* path, const std::string& text) {
  std::ofstream out(path);
  return static_cast<bool>(out << text << std::flush);
}

// A mount namespace of this process and its children alone; without the right
// to make one, inside a user namespace of its own where this user is root.
bool own_mount_namespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    const std::string uid = std::to_string(geteuid());
    const std::string gid = std::to_string(getegid());
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", "0 " + uid + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + gid + " 1"))
      return false;
  }
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Makes the folder a filesystem of its own, seen by this process and its
// children alone; false where the machine does not allow it.
bool mount_own_filesystem(const fs::path& dir) {
  static const bool own_namespace = own_mount_namespace();
  return own_namespace && mount("hnddc_test", dir.c_str(), "tmpfs", 0, "mode=0700") == 0;
}

// Leaves room on the folder's own filesystem for `bytes` more bytes and
// `files` more files than it holds now.
bool limit_room(const fs::path& dir, std::uint64_t bytes, std::uint64_t files) {
  struct statvfs now {};
  if (statvfs(dir.c_str(), &now) != 0) return false;
  const std::string options = "size=" + std::to_string((now.f_blocks - now.f_bfree) * now.f_frsize + bytes) +
                              ",nr_inodes=" + std::to_string(now.f_files - now.f_ffree + files);
  return mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT, options.c_str()) == 0;
}

// Every entry below dir, as paths relative to it; symbolic links are not followed.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    names.insert(entry.path().lexically_relative(dir).string());
  return names;
}

void add_with_parents(std::set<std::string>& names, const fs::path& path) {
  for (fs::path p = path; !p.empty(); p = p.parent_path()) names.insert(p.string());
}

// Opens what lies below dir to a user without privileges: every folder may be
// written, every file read, but those left unreadable on purpose; the case
// folder itself only read and searched when read_only.
void open_to_unprivileged(const fs::path& dir, bool read_only) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_symlink()) continue;
    if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::all);
    else if (entry.is_regular_file() && fs::status(entry.path()).permissions() != fs::perms::none)
      fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::others_read);
  }
  fs::permissions(dir, read_only ? fs::perms::all & ~(fs::perms::owner_write | fs::perms::group_write |
                                                      fs::perms::others_write)
                                 : fs::perms::all);
}

// A new empty folder for a case; its path is in its canonical form, the form
// the system gives back for an open descriptor.
fs::path make_case_folder() {
  std::string pattern = (fs::temp_directory_path() / "hnddc_test.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return fs::canonical(pattern);
}

// The calls file with each temporary replaced by {tmp1}, {tmp2}, ... in the
// order they first appear, so that a temporary flushed and then renamed is
// seen to be the same: a named one by its random name, ".hnddc-" and 13
// characters, an unnamed one by the name the system shows for it, "#" and
// its inode's number, then " (deleted)".
std::string with_temporaries_numbered(const std::string& calls) {
  const std::regex temporary(R"(\.hnddc-[A-Za-z0-9]{6}-[A-Za-z0-9]{6}|#[0-9]+ \(deleted\))");
  std::vector<std::string> seen;
  std::string numbered;
  auto from = calls.cbegin();
  for (std::sregex_iterator at(calls.begin(), calls.end(), temporary), end; at != end; ++at) {
    const std::string name = at->str();
    auto found = std::find(seen.begin(), seen.end(), name);
    if (found == seen.end()) found = seen.insert(seen.end(), name);
    numbered.append(from, (*at)[0].first).append("{tmp" + std::to_string(found - seen.begin() + 1) + "}");
    from = (*at)[0].second;
  }
  return numbered.append(from, calls.cend());
}

// Whether a folder takes unnamed temporaries, which are given their names by
// a link rather than a rename.
bool takes_unnamed_files(const fs::path& dir) {
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

// The calls as a row states them. The flush of a temporary may come at any
// point before its rename, so with -sync each fdatasync is taken out and its
// place checked: every temporary renamed must have been flushed first, and
// nothing else. Without -sync nothing may be flushed, and a flush stays in the
// text. A rename or link without its flush is marked where the comparison
// shows it.
std::string calls_as_stated(const std::string& calls, bool durable) {
  std::istringstream lines(calls);
  std::set<std::string> flushed;
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (durable && line.starts_with("fdatasync ")) {
      flushed.insert(line.substr(std::string_view("fdatasync ").size()));
      continue;
    }
    if (durable && (line.starts_with("rename ") || line.starts_with("link "))) {
      const std::size_t from = line.find(' ') + 1;
      if (flushed.erase(line.substr(from, line.find(' ', from) - from)) == 0) kept += "(not flushed) ";
    }
    kept += line + "\n";
  }
  for (const std::string& name : flushed) kept += "(flushed, never renamed) " + name + "\n";
  return kept;
}

// The note of a run that stopped at its -s while the series goes on.
std::string beyond_limit(int views, const std::string& next) {
  return "hnddc: the series goes on past the " + std::to_string(views) + (views == 1 ? " file" : " files") +
         " of -s: " + next + " is there too\n";
}

// The note of a scan ended by 101 missing indices while the series goes on.
std::string beyond_gap(const std::string& next) {
  return "hnddc: the series goes on past 101 missing indices in a row: " + next + " is there too\n";
}

// What a note of a view that looks unwritten says of its output: wrong from
// the pixel or the byte the sign names on.
const std::string wrong_from_there = "; its output was written all the same and is wrong from there on";
const std::string wrong_from_pixel = "; its output was written all the same and is wrong from that pixel on";

// The two lines of a run whose first file that looks unwritten is `first`.
std::string unwritten(const std::string& first, const std::string& sign, int with_sign, int converted) {
  return "hnddc: " + first + " looks unwritten from " + sign +
         (sign.starts_with("pixel ") ? wrong_from_pixel : wrong_from_there) +
         "\nhnddc: " + std::to_string(with_sign) + " of " + std::to_string(converted) +
         " files converted looked unwritten in part\n";
}

// The good files of indices 0, 2, 4 ..., `count` of them, and the notes of
// the gaps before the first `named` after the first.
std::vector<series_file> every_second(std::int64_t count) {
  std::vector<series_file> files;
  for (std::int64_t i = 0; i < count; ++i) files.push_back({2 * i});
  return files;
}

std::string gaps_of_every_second(std::int64_t named) {
  std::string notes;
  for (std::int64_t i = 1; i <= named; ++i)
    notes += "hnddc: {dir}/" + file_name("proj", 2 * i) + " follows 1 missing index, " +
             std::to_string(2 * i - 1) + "; no output stands for it\n";
  return notes;
}

// `count` flat views, every one of the first's stream, and the notes of the
// first `named` after it.
std::vector<series_file> flat_series(std::int64_t count) {
  std::vector<series_file> files;
  for (std::int64_t i = 0; i < count; ++i) files.push_back({i, content::flat});
  return files;
}

// What the note of a repeated view says of its output.
const std::string same_image = "; its output is the same image as that one's\n";

// The count at the end of the views whose stream repeats an earlier one's.
std::string repeats_counted(std::int64_t repeats, std::int64_t converted) {
  return "hnddc: " + std::to_string(repeats) + " of " + std::to_string(converted) +
         " files converted had the stream of an earlier one\n";
}

std::string repeats_of_the_first(std::int64_t named) {
  std::string notes;
  for (std::int64_t i = 1; i <= named; ++i)
    notes +=
        "hnddc: {dir}/" + file_name("proj", i) + " has the same stream as {dir}/proj00000.hnd" + same_image;
  return notes;
}

// The note of a run that found nothing, from the first name tried to the last.
std::string nothing_found(const std::string& first, const std::string& last) {
  return "hnddc: no file of the series was found: none of " + first + " to " + last +
         " is there; Last file shows the last name tried\n";
}

// What a note of bytes after a stream says of its output.
const std::string left_out = "; its output leaves them out";

// The two lines of a run whose converted files had bytes after their streams:
// the first such file, and how many of the converted ones.
std::string bytes_after(const std::string& first, std::int64_t bytes, std::int32_t ndets,
                        std::int32_t nslices, int with_bytes, int converted) {
  return "hnddc: " + first + " has " + std::to_string(bytes) + " bytes after its stream; -d " +
         std::to_string(ndets) + " and -z " + std::to_string(nslices) + " may not match the images" +
         left_out + "\nhnddc: " + std::to_string(with_bytes) + " of " + std::to_string(converted) +
         " files converted had bytes after their stream\n";
}

// The outputs of files 0 .. count - 1 of the prefix "proj".
std::vector<std::string> output_names(std::int64_t count) {
  std::vector<std::string> names;
  for (std::int64_t i = 0; i < count; ++i) names.push_back(file_name("proj", i) + "dc");
  return names;
}

// The outputs put in place in `folder` where none was there, each from a
// temporary of its own there ({place}: a link of an unnamed one, or a
// rename of a named one), and then, with -sync, the flush of the folder.
std::string renames(const std::string& folder, const std::vector<std::string>& names, bool folder_flushed) {
  std::string calls;
  for (std::size_t i = 0; i < names.size(); ++i) {
    calls.append("{place} ").append(folder).append("/{tmp").append(std::to_string(i + 1)).append("} ");
    calls.append(folder).append("/").append(names[i]).append("\n");
  }
  if (folder_flushed) calls.append("fsync ").append(folder).append("\n");
  return calls;
}

// The series header of 4 x 3 images with these outputs, named relative to it.
std::string series_header(const std::vector<std::string>& outputs) {
  std::string text = "ObjectType = Image\nNDims = 3\nDimSize = 4 3 " + std::to_string(outputs.size()) +
                     "\nElementType = MET_UINT\nElementByteOrderMSB = False\nElementDataFile = LIST 2D\n";
  for (const std::string& name : outputs) text += name + "\n";
  return text;
}

const std::string proj_header = series_header(output_names(3));

const std::string long_prefix = std::string(100, 'd') + "/" + std::string(100, 'e') + "/proj";
// A file name part longer than a name in a folder may be.
const std::string too_long_stem = std::string(256, 'n');

// Good files at indices 0 .. count - 1, and those indices.
std::vector<series_file> good_series(std::int64_t count) {
  std::vector<series_file> files;
  for (std::int64_t i = 0; i < count; ++i) files.push_back({i});
  return files;
}
std::vector<std::int64_t> first_indices(std::int64_t count) {
  std::vector<std::int64_t> indices;
  for (std::int64_t i = 0; i < count; ++i) indices.push_back(i);
  return indices;
}

// The rows that break the second of three files of the fault layout.
using fault_row = fault_rows<run_case>;

// The first pixel from `pixel` on whose difference takes more than a byte in
// the fault layout's second file: made zero, it is stored wider than it needs.
std::int64_t first_wide_from(std::int64_t pixel) {
  while (before(pixel + 1) - before(pixel) == 1) ++pixel;
  return pixel;
}

// The fault layout's second file with the bytes from `at` on made zero.
run_case unwritten_second(const char* name, std::int64_t at, const std::string& sign) {
  run_case c = fault_row::second_fails(name, {1, content::zeroed, at}, "");
  c.files.push_back({2});
  c.files.erase(c.files.begin() + 2);
  c.out = summary(3, "{dir}/proj00002.hnddc");
  c.converted = {0, 1, 2};
  c.err = unwritten("{dir}/proj00001.hnd", sign, 1, 3);
  return c;
}

// Offset and dark frames of 1024 x 768, the default dimensions: zero bytes
// are a valid stream of them.
constexpr std::int32_t dark_ndets = 1024;
constexpr std::int32_t dark_nslices = 768;
const std::int64_t dark_length =
    static_cast<std::int64_t>(file_bytes({0, content::dark}, dark_ndets, dark_nslices).size());

// Where the zero bytes that end the dark file of `f` begin, made zero from
// `f.at` on: the run reaches back over the zero bytes before it, and the
// stream begins after the header.
std::int64_t zero_run_from(const series_file& f, std::int32_t ndets, std::int32_t nslices) {
  std::vector<std::uint8_t> bytes = file_bytes({f.index, content::dark}, ndets, nslices);
  std::fill(bytes.begin() + f.at, bytes.end(), 0);
  std::int64_t start = f.at;
  while (start > hnd_header_bytes && bytes[static_cast<std::size_t>(start) - 1] == 0) --start;
  return std::max<std::int64_t>(start, hnd_header_bytes);
}

// A series of one file of the default dimensions, or of those given,
// converted, its unwritten sign told when there is one.
run_case one_view(const char* name, series_file f, const std::string& sign, bool just_written = false,
                  std::int32_t nslices = dark_nslices, std::int32_t ndets = dark_ndets) {
  run_case c{.name = name,
             .argv = {"hnddc", "{dir}/proj", "-z", std::to_string(nslices)},
             .files = {f},
             .out = summary(1, "{dir}/proj00000.hnddc"),
             .converted = {0},
             .ndets = ndets,
             .nslices = nslices,
             .just_written = just_written};
  if (ndets != dark_ndets) c.argv.insert(c.argv.begin() + 2, {"-d", std::to_string(ndets)});
  if (!sign.empty()) c.err = unwritten("{dir}/proj00000.hnd", sign, 1, 1);
  return c;
}

run_case dark_zeroed_at(const char* name, std::int64_t at, const char* why) {
  const series_file f{0, content::dark_zeroed, at};
  return one_view(name, f,
                  "byte " + std::to_string(zero_run_from(f, dark_ndets, dark_nslices)) +
                      " on: the rest of it is zero bytes" + why);
}

// The second file's reads meet the fault.
run_case second_read_fails(const char* name, read_fault fault, const std::string& problem) {
  run_case c = fault_row::second_fails(name, {1}, problem);
  c.fault = fault;
  return c;
}

// Run by a user without privileges.
run_case unprivileged(run_case c) {
  c.unprivileged = true;
  return c;
}

// Images of 2048 x 2048: the signal rows end the program with an output of
// 16 MiB to write.
const std::vector<std::string> large_argv = {"hnddc", "{dir}/proj", "-d", "2048", "-z", "2048"};

// Ended by a signal while an output is pending. Where it falls is known only
// afterwards: the files before it must be converted, the rest not.
run_case interrupted(const char* name, int signal) {
  return {.name = name,
          .argv = large_argv,
          .files = {{0}, {1}, {2}},
          .out = "",
          .ndets = 2048,
          .nslices = 2048,
          .signal = signal};
}

// A -sync run of 70 small files stopped once 64 temporaries are there: a
// group of 32 being placed, whose first flush never returns, and the next 32.
// A flush that never returns keeps the run from its next view's boundary:
// the first signal asks it to end, the second ends it at once.
run_case interrupted_with_two_groups(const char* name, int signal, int first_signal) {
  return {.name = name,
          .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-sync"},
          .files = good_series(70),
          .out = "",
          .signal = signal,
          .signal_at = 64,
          .first_signal = first_signal,
          .flush_hangs = true};
}

// Two bytes past the end of the second file's stream.
const std::int64_t padding = 2;
// A file of 2^41 bytes, its stream and then a hole: far more than memory holds.
const std::int64_t huge_padding = (std::int64_t{1} << 41) - good_file_size(1, 4, 3);

// Files of 16 x 4 read as 16 x 3: the stream of the smaller image ends early in
// the larger one, and is valid.
const std::vector<std::uint8_t> mismatched_stream = stream_of(0, fault_ndets, fault_nslices);
const std::int64_t mismatch_left = static_cast<std::int64_t>(mismatched_stream.size()) -
                                   hnd_pixel_starts(mismatched_stream, fault_ndets, fault_nslices - 1).back();

// What a sinogram file of 256 x 8 leaves after its stream read as 255 x 8.
const std::int64_t narrow_bytes_left = [] {
  const std::vector<std::uint8_t> bytes = file_bytes({0, content::sinogram}, 256, 8);
  const std::span<const std::uint8_t> stream(bytes.begin() + 1024, bytes.end());
  return static_cast<std::int64_t>(stream.size()) - hnd_pixel_starts(stream, 255, 8).back();
}();

// What a detector file of 96 x 40 leaves after its stream read as ndets x nslices.
std::int64_t detector_bytes_left(std::int32_t ndets, std::int32_t nslices) {
  const std::vector<std::uint8_t> bytes = file_bytes({0, content::detector}, 96, 40);
  const std::span<const std::uint8_t> stream(bytes.begin() + 1024, bytes.end());
  return static_cast<std::int64_t>(stream.size()) - hnd_pixel_starts(stream, ndets, nslices).back();
}

const std::int64_t fit_bytes_left = detector_bytes_left(96, 30);

// A 4 x 3 stream padded sparsely to 3 GiB, and a file of 2 GiB whose first
// 16 MiB are random bytes: longer than any stream of the heights and widths
// -fit tries.
const std::int64_t padded_to_3_gib = (std::int64_t{3} << 30) - good_file_size(0, 4, 3);
const std::int64_t random_2_gib = std::int64_t{2} << 30;

// The problem of the random file read at the defaults, as far as the first
// bytes they read.
const std::string random_problem = [] {
  const std::vector<std::uint8_t> bytes = random_bytes(0);
  const hnd_decoded d = decompress_hnd(bytes.data(), hnd_longest_stream(1024, 768), 1024, 768);
  if (d.image != nullptr) free_usimatrix(d.image, 0, 767, 0, 1023);
  return std::string(hnd_status_text(d.status)) + " at pixel " + std::to_string(d.pixel);
}();

// A detector file of 96 x 40 cut 100 bytes before its end, and where its
// stream ends for the decoder.
const std::int64_t detector_cut_at =
    static_cast<std::int64_t>(file_bytes({0, content::detector}, 96, 40).size()) - 100;
const std::int64_t detector_cut_pixel = [] {
  std::vector<std::uint8_t> bytes = file_bytes({0, content::detector_cut, detector_cut_at}, 96, 40);
  const hnd_decoded d = decompress_hnd(bytes.data() + 1024, bytes.size() - 1024, 96, 40);
  if (d.image != nullptr) free_usimatrix(d.image, 0, 39, 0, 95);
  return d.pixel;
}();

// A series of detector files, `odd` put in its place.
std::vector<series_file> detector_series(std::int64_t count, series_file odd) {
  std::vector<series_file> files;
  for (std::int64_t i = 0; i < count; ++i)
    files.push_back(i == odd.index ? odd : series_file{i, content::detector});
  return files;
}

// The -png rows: series of 64 x 48 views of the demo's phantom, their
// picture beside them.
constexpr std::int32_t picture_ndets = 64;
constexpr std::int32_t picture_nslices = 48;
const std::vector<std::string> picture_argv = {"hnddc", "{dir}/proj", "-d",   "64",
                                               "-z",    "48",         "-png", "{dir}/series.png"};

// Phantom views at `indices`, but where `other` says otherwise.
std::vector<series_file> phantom_series(const std::vector<std::int64_t>& indices,
                                        const std::vector<series_file>& other = {}) {
  std::vector<series_file> files;
  for (const std::int64_t i : indices) {
    const auto found =
        std::find_if(other.begin(), other.end(), [i](const series_file& f) { return f.index == i; });
    files.push_back(found == other.end() ? series_file{i, content::phantom} : *found);
  }
  return files;
}

std::vector<std::int64_t> indices_from(std::int64_t first, std::int64_t count) {
  std::vector<std::int64_t> indices;
  for (std::int64_t i = first; i < first + count; ++i) indices.push_back(i);
  return indices;
}

std::vector<std::int64_t> joined(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A row whose run converts `converted` of the files and draws them.
run_case picture_row(const char* name, std::vector<series_file> files,
                     const std::vector<std::int64_t>& converted, std::string out) {
  run_case c{.name = name,
             .argv = picture_argv,
             .files = std::move(files),
             .out = std::move(out),
             .converted = converted,
             .ndets = picture_ndets,
             .nslices = picture_nslices};
  c.picture = picture_check{.file = "series.png",
                            .ndets = picture_ndets,
                            .nslices = picture_nslices,
                            .found = static_cast<std::int32_t>(c.files.size()),
                            .indices = converted};
  return c;
}

// What the phantom's view of an index leaves after its stream read 60 wide.
std::int64_t phantom_narrow_left(std::int64_t index) {
  const std::vector<std::uint8_t> bytes =
      file_bytes({index, content::phantom}, picture_ndets, picture_nslices);
  const std::span<const std::uint8_t> stream(bytes.begin() + 1024, bytes.end());
  return static_cast<std::int64_t>(stream.size()) - hnd_pixel_starts(stream, 60, picture_nslices).back();
}

// The note of the phantom's view of an index read 60 wide.
std::string phantom_narrow_note(std::int64_t index) {
  return "hnddc: {dir}/" + file_name("proj", index) + " has " + std::to_string(phantom_narrow_left(index)) +
         " bytes after its stream; -d 60 and -z 48 may not match the images" + left_out + "\n";
}

std::vector<run_case> picture_rows() {
  const std::vector<std::int64_t> twenty = indices_from(0, 20);
  std::vector<run_case> rows;
  run_case sound = picture_row("picture_of_a_sound_series", phantom_series(twenty), twenty,
                               summary(20, "{dir}/proj00019.hnddc"));
  sound.picture->caption = {
      "SERIES {dir}/proj",         "VIEWS OF 64 X 48 PIXELS", "CONVERTED 20 VIEWS OF 1000 ASKED FOR",
      "NO GAP, NO REPEATED VIEW",  "THE RUN WENT TO ITS END", "TILES: 16 OF 20 VIEWS, SPREAD EVENLY",
      "SINOGRAM: ROW 24, 20 VIEWS"};
  rows.push_back(sound);
  // Read 60 wide, every view is a striped mess with bytes after its stream,
  // and every one is marked.
  run_case narrow = picture_row("picture_of_a_wrong_width", phantom_series(twenty), twenty,
                                summary(20, "{dir}/proj00019.hnddc"));
  narrow.argv[3] = "60";
  narrow.read_ndets = 60;
  narrow.picture->ndets = 60;
  for (const std::int64_t i : twenty) narrow.picture->marked.emplace_back(i, "B");
  // The first ten are named, the other ten counted.
  narrow.err = phantom_narrow_note(0) +
               "hnddc: {dir}/proj00000.hnd fits -d 64 -z 48 exactly; give them, or -fit without -d and -z\n";
  for (std::int64_t i = 1; i < 10; ++i) narrow.err += phantom_narrow_note(i);
  narrow.err +=
      "hnddc: and 10 more, the last {dir}/proj00019.hnd\n"
      "hnddc: 20 of 20 files converted had bytes after their stream\n";
  rows.push_back(narrow);
  // The tiles' indices jump where the series does; the sinogram has no line
  // for the views that are not there.
  const std::vector<std::int64_t> gapped = joined(indices_from(0, 10), indices_from(15, 10));
  run_case gap = picture_row("picture_of_a_series_with_a_gap", phantom_series(gapped), gapped,
                             summary(20, "{dir}/proj00024.hnddc"));
  gap.err =
      "hnddc: {dir}/proj00015.hnd follows 5 missing indices, 10 to 14; no output stands for them\n"
      "hnddc: the scan bridged 1 gap, 5 missing indices\n";
  gap.picture->marked = {{15, "G"}};
  rows.push_back(gap);
  run_case dark = picture_row("picture_with_a_dark_frame", phantom_series(twenty, {{8, content::beam_off}}),
                              twenty, summary(20, "{dir}/proj00019.hnddc"));
  // A frame of the beam off is all zero bytes after its header, as a file
  // never written is: it is told, and marked, as one.
  dark.err = unwritten("{dir}/proj00008.hnd", "byte 1024 on: the rest of it is zero bytes", 1, 20);
  dark.picture->dark = {8};
  dark.picture->marked = {{8, "U"}};
  rows.push_back(dark);
  run_case zeroed =
      picture_row("picture_with_a_zeroed_view", phantom_series(twenty, {{5, content::phantom_zeroed, 1024}}),
                  twenty, summary(20, "{dir}/proj00019.hnddc"));
  zeroed.err = unwritten("{dir}/proj00005.hnd", "byte 1024 on: the rest of it is zero bytes", 1, 20);
  zeroed.picture->marked = {{5, "U"}};
  zeroed.picture->dark = {5};
  rows.push_back(zeroed);
  // A zeroed view, a gap and a repeat, each marked by its own kind; the
  // repeat has no tile, and the caption names it.
  const std::vector<std::int64_t> damaged_indices = joined(indices_from(0, 10), indices_from(15, 15));
  run_case damaged = picture_row(
      "picture_of_a_damaged_run",
      phantom_series(damaged_indices, {{5, content::phantom_zeroed, 1024}, {20, content::phantom_copy, 19}}),
      damaged_indices, summary(25, "{dir}/proj00029.hnddc"));
  damaged.err =
      "hnddc: {dir}/proj00005.hnd looks unwritten from byte 1024 on: the rest of it is zero bytes" +
      wrong_from_there +
      "\nhnddc: {dir}/proj00015.hnd follows 5 missing indices, 10 to 14; no output stands for them\n" +
      "hnddc: {dir}/proj00020.hnd has the same stream as {dir}/proj00019.hnd" + same_image +
      "hnddc: 1 of 25 files converted looked unwritten in part\n"
      "hnddc: the scan bridged 1 gap, 5 missing indices\n" +
      repeats_counted(1, 25);
  damaged.picture->marked = {{5, "U"}, {15, "G"}, {20, "R"}};
  damaged.picture->dark = {5};
  damaged.picture->caption = {"SERIES {dir}/proj",
                              "VIEWS OF 64 X 48 PIXELS",
                              "CONVERTED 25 VIEWS OF 1000 ASKED FOR",
                              "1 GAP, 5 INDICES MISSING, 1 REPEATED VIEW",
                              "THE RUN WENT TO ITS END",
                              "TILES: 16 OF 25 VIEWS, EVERY SECOND",
                              "SINOGRAM: ROW 24, 25 VIEWS",
                              "MARKED, NO TILE: 20 R",
                              "MARKS: U LOOKS UNWRITTEN, G GAP BEFORE, R REPEATED"};
  rows.push_back(damaged);
  // A run that stops still draws what it converted, with the tiles of the
  // views it reached.
  run_case stopped = picture_row("picture_of_a_run_stopped",
                                 phantom_series(twenty, {{10, content::cut, 1030}}), indices_from(0, 10),
                                 "File: {dir}/proj00010.hnd has filesize 1030 too small for 64 ndets and 48 "
                                 "nslices\n");
  stopped.picture->caption = {"SERIES {dir}/proj",
                              "VIEWS OF 64 X 48 PIXELS",
                              "CONVERTED 10 VIEWS OF 1000 ASKED FOR",
                              "NO GAP, NO REPEATED VIEW",
                              "STOPPED AT proj00010.hnd: TOO SMALL FOR THE DIMENSIONS",
                              "TILES: 8 OF 20 VIEWS, SPREAD EVENLY",
                              "SINOGRAM: ROW 24, 10 VIEWS"};
  stopped.picture->comment.emplace_back("stopped at {dir}/proj00010.hnd: too small for the dimensions");
  stopped.err = go_on("{dir}/proj00009.hnd", 10);
  rows.push_back(stopped);
  // Under -strict a gap stops the run at the view after it, which the
  // caption names; the picture holds the views before it.
  run_case strict_gap =
      picture_row("picture_of_a_strict_run_stopped_at_a_gap", phantom_series(gapped), indices_from(0, 10),
                  "File: {dir}/proj00015.hnd follows 5 missing indices, 10 to 14\n");
  strict_gap.argv.push_back("-strict");
  strict_gap.picture->caption = {"SERIES {dir}/proj",
                                 "VIEWS OF 64 X 48 PIXELS",
                                 "CONVERTED 10 VIEWS OF 1000 ASKED FOR",
                                 "NO GAP, NO REPEATED VIEW",
                                 "STOPPED AT proj00015.hnd: MISSING INDICES BEFORE IT",
                                 "TILES: 8 OF 20 VIEWS, SPREAD EVENLY",
                                 "SINOGRAM: ROW 24, 10 VIEWS"};
  strict_gap.picture->comment.emplace_back("stopped at {dir}/proj00015.hnd: missing indices before it");
  strict_gap.err = go_on("{dir}/proj00009.hnd", 15);
  rows.push_back(strict_gap);
  run_case none = picture_row("picture_of_nothing_found", {}, {}, summary(0, "{dir}/proj00100.hnd"));
  none.err = nothing_found("{dir}/proj00000.hnd", "{dir}/proj00100.hnd");
  none.picture->caption = {
      "SERIES {dir}/proj",        "VIEWS OF 64 X 48 PIXELS", "CONVERTED 0 VIEWS OF 1000 ASKED FOR",
      "NO GAP, NO REPEATED VIEW", "THE RUN WENT TO ITS END", "NO VIEWS"};
  rows.push_back(none);
  // A picture that cannot be written is the run's problem, as an output's
  // would be; after a problem, standard error tells it.
  run_case blocked =
      picture_row("picture_cannot_be_written", phantom_series(indices_from(0, 3)), indices_from(0, 3),
                  "File: {dir}/series.png cannot be written: Is a directory\n");
  blocked.blocking_dir = "series.png";
  blocked.picture.reset();
  rows.push_back(blocked);
  run_case blocked_late =
      picture_row("picture_cannot_be_written_after_a_problem",
                  phantom_series(indices_from(0, 3), {{1, content::cut, 1030}}), {0},
                  "File: {dir}/proj00001.hnd has filesize 1030 too small for 64 ndets and 48 nslices\n");
  blocked_late.blocking_dir = "series.png";
  blocked_late.err = "hnddc: the picture {dir}/series.png cannot be written: Is a directory\n" +
                     go_on("{dir}/proj00000.hnd", 1);
  blocked_late.picture.reset();
  rows.push_back(blocked_late);
  // A picture whose folder is not there, or is a file, is refused before
  // anything is converted, in the words its write would have failed with.
  run_case nowhere =
      picture_row("picture_folder_missing_refused_first", phantom_series(indices_from(0, 3)), {},
                  "File: {dir}/nowhere/series.png cannot be created: No such file or directory\n");
  nowhere.argv.back() = "{dir}/nowhere/series.png";
  nowhere.picture.reset();
  rows.push_back(nowhere);
  run_case in_a_file =
      picture_row("picture_folder_a_file_refused_first", phantom_series(indices_from(0, 3)), {},
                  "File: {dir}/proj00000.hnd/series.png cannot be created: Not a directory\n");
  in_a_file.argv.back() = "{dir}/proj00000.hnd/series.png";
  in_a_file.picture.reset();
  rows.push_back(in_a_file);
  // A picture's file that is a view or an output of the series converts
  // nothing and leaves every file as it was: by the same file, or by the
  // same name in the outputs' folder where the output is not there yet.
  run_case over_view = picture_row("picture_over_a_view_refused", phantom_series(indices_from(0, 3)), {},
                                   "File: {dir}/./proj00001.hnd is the view {dir}/proj00001.hnd of the "
                                   "series; -png will not write the picture over it\n");
  over_view.argv.back() = "{dir}/./proj00001.hnd";
  over_view.picture.reset();
  rows.push_back(over_view);
  run_case over_output = picture_row("picture_over_an_output_refused", phantom_series(indices_from(0, 3)), {},
                                     "File: {dir}/proj00000.hnddc is an output of the series; -png will "
                                     "not write the picture over it\n");
  over_output.argv.back() = "{dir}/proj00000.hnddc";
  over_output.stale_output = "proj00000.hnddc";
  over_output.picture.reset();
  rows.push_back(over_output);
  run_case over_moved =
      picture_row("picture_over_an_output_elsewhere_refused", phantom_series(indices_from(0, 3)), {},
                  "File: {dir}/out/../out/proj00002.hnddc is the output "
                  "{dir}/out/proj00002.hnddc of the series; -png will not write the "
                  "picture over it\n");
  over_moved.argv.back() = "{dir}/out/../out/proj00002.hnddc";
  over_moved.argv.insert(over_moved.argv.end(), {"-o", "{dir}/out"});
  over_moved.out_dir = "out";
  over_moved.picture.reset();
  rows.push_back(over_moved);
  run_case over_header =
      picture_row("picture_over_the_series_header_refused", phantom_series(indices_from(0, 3)), {},
                  "File: {dir}/proj.mhd is an output of the series; -png will not "
                  "write the picture over it\n");
  over_header.argv.back() = "{dir}/proj.mhd";
  over_header.argv.push_back("-mhd");
  over_header.picture.reset();
  rows.push_back(over_header);
  return rows;
}

const std::vector<run_case> cases = {
    {"help_question_mark", {"hnddc", "?"}, {}, help_text},
    {"help_as_invoked",
     {"./bin/hnddc", "?"},
     {},
     "\nCone Beam CT Decompress the HND format file\n"
     "Usage: ./bin/hnddc proj -p pxls[256] -d dets[1024] -st IMGOFF[0] -s steps[1000] -z slice[768] "
     "-fov [400.0mm]\nexample: ./bin/hnddc proj -s 450.\n\n"},
    {"help_short", {"hnddc", "-h"}, {}, options_text},
    {"help_long", {"hnddc", "--help", "-s", "1"}, {}, options_text},
    {"help_ignores_what_follows", {"hnddc", "?", "-s", "1"}, {}, help_text},

    {.name = "no_argument_nothing_found",
     .argv = {"hnddc"},
     .files = {},
     .out = summary(0, "G:\\Kestrovandel\\Proj_00100.hnd"),
     .err = nothing_found("G:\\Kestrovandel\\Proj_00000.hnd", "G:\\Kestrovandel\\Proj_00100.hnd")},
    {"no_argument_converts_built_in_series",
     {"hnddc"},
     {{0}},
     summary(1, "G:\\Kestrovandel\\Proj_00000.hnddc"),
     {0},
     "G:\\Kestrovandel\\Proj_",
     1024,
     768},
    {.name = "prefix_alone_nothing_found",
     .argv = {"hnddc", "{dir}/proj"},
     .files = {},
     .out = summary(0, "{dir}/proj00100.hnd"),
     .err = nothing_found("{dir}/proj00000.hnd", "{dir}/proj00100.hnd")},
    // Nothing found, with a lead: the folder missing, the stem in another
    // case (three names at most), the series before the first index tried.
    {.name = "nothing_found_folder_missing",
     .argv = {"hnddc", "{dir}/gone/proj"},
     .files = {},
     .out = summary(0, "{dir}/gone/proj00100.hnd"),
     .err = nothing_found("{dir}/gone/proj00000.hnd", "{dir}/gone/proj00100.hnd") +
            "hnddc: the folder {dir}/gone/ is not there\n"},
    {.name = "nothing_found_stem_in_another_case",
     .argv = {"hnddc", "{dir}/proj"},
     .files = {{3}, {0}, {1}, {2}},
     .out = summary(0, "{dir}/proj00100.hnd"),
     .prefix = "Proj",
     .err = nothing_found("{dir}/proj00000.hnd", "{dir}/proj00100.hnd") +
            "hnddc: its folder holds the stem in another case: {dir}/Proj00000.hnd, {dir}/Proj00001.hnd, "
            "{dir}/Proj00002.hnd\n"},
    {.name = "nothing_found_name_of_a_view_given",
     .argv = {"hnddc", "{dir}/proj00001.hnd"},
     .files = {{0}, {1}},
     .out = summary(0, "{dir}/proj00001.hnd00100.hnd"),
     .err = nothing_found("{dir}/proj00001.hnd00000.hnd", "{dir}/proj00001.hnd00100.hnd") +
            "hnddc: its folder holds a series of the prefix {dir}/proj, from proj00000.hnd; the prefix is a "
            "view's name up to its index\n"},
    {.name = "nothing_found_series_before_first_index",
     .argv = {"hnddc", "{dir}/proj", "-st", "300"},
     .files = {{7}, {8}},
     .out = summary(0, "{dir}/proj00400.hnd"),
     .err = nothing_found("{dir}/proj00300.hnd", "{dir}/proj00400.hnd") +
            "hnddc: its folder holds {dir}/proj00007.hnd, before the first index tried; -st 7 takes it\n"},
    {.name = "start_index_moves_last_candidate",
     .argv = {"hnddc", "{dir}/proj", "-st", "5"},
     .files = {},
     .out = summary(0, "{dir}/proj00105.hnd"),
     .err = nothing_found("{dir}/proj00005.hnd", "{dir}/proj00105.hnd")},
    // At the last index there is, the one name tried is the last too.
    {.name = "nothing_found_at_the_last_index",
     .argv = {"hnddc", "{dir}/proj", "-st", "2147483647"},
     .files = {},
     .out = summary(0, "{dir}/proj2147483647.hnd"),
     .err = "hnddc: no file of the series was found: {dir}/proj2147483647.hnd is not there\n"},

    {"series_converted",
     {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     {{0}, {1}, {2}},
     summary(3, "{dir}/proj00002.hnddc"),
     {0, 1, 2}},
    {"relative_prefix",
     {"hnddc", "proj", "-d", "4", "-z", "3"},
     {{0}, {1}},
     summary(2, "proj00001.hnddc"),
     {0, 1}},
    {.name = "views_limit",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-s", "2"},
     .files = {{0}, {1}, {2}},
     .out = summary(2, "{dir}/proj00001.hnddc"),
     .converted = {0, 1},
     .err = beyond_limit(2, "{dir}/proj00002.hnd")},
    // The names table grows with what the scan finds, not with what -s allows.
    {"views_limit_largest",
     {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-s", "2147483647"},
     {{0}, {1}, {2}},
     summary(3, "{dir}/proj00002.hnddc"),
     {0, 1, 2}},
    {"names_table_grows",
     {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     good_series(300),
     summary(300, "{dir}/proj00299.hnddc"),
     first_indices(300)},
    // On as many threads as the process may use, and on more threads than
    // there are views.
    {"jobs_every_processor",
     {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-j", "0"},
     good_series(40),
     summary(40, "{dir}/proj00039.hnddc"),
     first_indices(40)},
    {"jobs_beyond_views",
     {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-j", "256"},
     good_series(3),
     summary(3, "{dir}/proj00002.hnddc"),
     first_indices(3)},
    {"start_index",
     {"hnddc", "{dir}/proj", "-st", "1", "-d", "4", "-z", "3"},
     {{0}, {1}, {2}},
     summary(2, "{dir}/proj00002.hnddc"),
     {1, 2}},
    {"dims_in_any_order",
     {"hnddc", "{dir}/proj", "-z", "2", "-d", "5"},
     {{0}, {1}},
     summary(2, "{dir}/proj00001.hnddc"),
     {0, 1},
     "proj",
     5,
     2},
    {"one_column",
     {"hnddc", "{dir}/proj", "-d", "1", "-z", "6"},
     {{0}},
     summary(1, "{dir}/proj00000.hnddc"),
     {0},
     "proj",
     1,
     6},
    {.name = "ext_takes_option_name_then_option_read",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-ext", "-s", "12"},
     .files = {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}, {12}},
     .out = summary(12, "{dir}/proj00011.hnddc"),
     .converted = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
     .err = beyond_limit(12, "{dir}/proj00012.hnd")},
    {"unknown_words_ignored",
     {"hnddc", "{dir}/proj", "stray", "-d", "4", "-S", "1", "--s", "1", "-z", "3", "-hscan", "-p", "9",
      "-fov", "1.5", "-pz", "2"},
     {{0}, {1}},
     summary(2, "{dir}/proj00001.hnddc"),
     {0, 1},
     "proj",
     4,
     3,
     "",
     "",
     staging::none,
     0,
     "hnddc: stray is no option and was ignored\nhnddc: -S is no option and was ignored\n"
     "hnddc: 1 is no option and was ignored\nhnddc: --s is no option and was ignored\n"
     "hnddc: 1 is no option and was ignored\n"},
    {.name = "unreadable_value_keeps_setting",
     .argv = {"hnddc", "{dir}/proj", "-s", "1", "-d", "4", "-z", "3", "-s", "x"},
     .files = {{0}, {1}},
     .out = summary(1, "{dir}/proj00000.hnddc"),
     .converted = {0},
     .err = "hnddc: -s x was ignored: x is no number\n" + beyond_limit(1, "{dir}/proj00001.hnd")},
    {.name = "last_option_without_value_keeps_setting",
     .argv = {"hnddc", "{dir}/proj", "-s", "1", "-d", "4", "-z", "3", "-s"},
     .files = {{0}, {1}},
     .out = summary(1, "{dir}/proj00000.hnddc"),
     .converted = {0},
     .err = "hnddc: -s has no value after it and was ignored\n" + beyond_limit(1, "{dir}/proj00001.hnd")},
    // The rule stays, and standard output with it; standard error tells each
    // word it left aside and each number it did not read whole. A value that
    // looks like an option is the value of the one before it.
    {.name = "words_left_aside_are_told",
     .argv = {"hnddc", "{dir}/proj", "-O", "{dir}/out", "--sync", "-MHD", "-d", "4", "-z", "3.5", "-s",
              "99999999999", "-ext", "-x", "-st", "-0"},
     .files = {{0}, {1}},
     .out = summary(2, "{dir}/proj00001.hnddc"),
     .converted = {0, 1},
     .err = "hnddc: -O is no option and was ignored\nhnddc: {dir}/out is no option and was ignored\n"
            "hnddc: --sync is no option and was ignored\nhnddc: -MHD is no option and was ignored\nhnddc: -z "
            "3.5 was read as -z 3\n"
            "hnddc: -s 99999999999 was read as -s 2147483647\n"},
    // A number option run together with its number is no option, and told
    // how to give it; an empty value or one of blanks is shown quoted; a
    // word after the prefix is told as any other, unless it is a value.
    {.name = "options_run_together_are_told",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-j4", "-s1", "-st-1", "-fov2.5", "-s1.", "-j4x"},
     .files = {{0}, {1}},
     .out = summary(2, "{dir}/proj00001.hnddc"),
     .converted = {0, 1},
     .err = "hnddc: -j4 is no option and was ignored; -j 4 sets it\n"
            "hnddc: -s1 is no option and was ignored; -s 1 sets it\n"
            "hnddc: -st-1 is no option and was ignored; -st -1 sets it\n"
            "hnddc: -fov2.5 is no option and was ignored; -fov 2.5 sets it\n"
            "hnddc: -s1. is no option and was ignored\nhnddc: -j4x is no option and was ignored\n"},
    {.name = "empty_values_are_told",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-j", "", "-s", " "},
     .files = {{0}, {1}},
     .out = summary(2, "{dir}/proj00001.hnddc"),
     .converted = {0, 1},
     .err = "hnddc: -j '' was ignored: it is no number\nhnddc: -s ' ' was ignored: it is no number\n"},
    {.name = "words_after_the_prefix_are_told",
     .argv = {"hnddc", "{dir}/proj", "{dir}/other", "-d", "4", "-ext", "word", "-z", "3", "-hscan", "7"},
     .files = {{0}, {1}},
     .out = summary(2, "{dir}/proj00001.hnddc"),
     .converted = {0, 1},
     .err = "hnddc: {dir}/other is no option and was ignored\nhnddc: 7 is no option and was ignored\n"},
    {.name = "number_not_read_whole",
     .argv = {"hnddc", "{dir}/proj", "-d", "1e3", "-z", "3", "-fov", "2x"},
     .files = {{0, content::cut, 1026}},
     .out = "File: {dir}/proj00000.hnd has filesize 1026 too small for 1 ndets and 3 nslices\n",
     .err = "hnddc: -d 1e3 was read as -d 1\nhnddc: -fov 2x was read as -fov 2\n"},

    {.name = "gap_of_100_bridged",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     .files = {{0}, {1}, {2}, {103}},
     .out = summary(4, "{dir}/proj00103.hnddc"),
     .converted = {0, 1, 2, 103},
     .err = "hnddc: {dir}/proj00103.hnd follows 100 missing indices, 3 to 102; no output stands for them\n"
            "hnddc: the scan bridged 1 gap, 100 missing indices\n"},
    // Each gap is told at the view after it, one missing index in its own
    // words, and counted at the end.
    {.name = "gaps_told_at_the_views_after_them",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     .files = {{0}, {2}, {3}, {7}},
     .out = summary(4, "{dir}/proj00007.hnddc"),
     .converted = {0, 2, 3, 7},
     .err = "hnddc: {dir}/proj00002.hnd follows 1 missing index, 1; no output stands for it\n"
            "hnddc: {dir}/proj00007.hnd follows 3 missing indices, 4 to 6; no output stands for them\n"
            "hnddc: the scan bridged 2 gaps, 4 missing indices\n"},
    // Ten views of a kind are named; the rest are counted, with the last.
    {.name = "gaps_beyond_ten_counted",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     .files = every_second(13),
     .out = summary(13, "{dir}/proj00024.hnddc"),
     .converted = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24},
     .err = gaps_of_every_second(10) + "hnddc: and 2 more, the last {dir}/proj00024.hnd\n"
                                       "hnddc: the scan bridged 12 gaps, 12 missing indices\n"},
    // A view whose stream is an earlier one's is told, naming the first of
    // them; a stream of zero bytes is told as unwritten alone.
    {.name = "repeated_stream_told",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     .files = {{0, content::flat},
               {1},
               {2, content::flat},
               {3, content::detector_zeroed, 1024},
               {4, content::detector_zeroed, 1024},
               {5, content::flat}},
     .out = summary(6, "{dir}/proj00005.hnddc"),
     .converted = {0, 1, 2, 3, 4, 5},
     .err = "hnddc: {dir}/proj00002.hnd has the same stream as {dir}/proj00000.hnd" + same_image +
            "hnddc: {dir}/proj00003.hnd looks unwritten from byte 1024 on: the rest of it is zero bytes" +
            wrong_from_there +
            "\n"
            "hnddc: {dir}/proj00004.hnd looks unwritten from byte 1024 on: the rest of it is zero bytes" +
            wrong_from_there +
            "\n"
            "hnddc: {dir}/proj00005.hnd has the same stream as {dir}/proj00000.hnd" +
            same_image + "hnddc: 2 of 6 files converted looked unwritten in part\n" + repeats_counted(2, 6)},
    // Among views of their own, on any number of threads: each thread reads
    // its next view before the one it holds is taken in.
    {.name = "repeated_among_others_told",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     .files = {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9, content::copy, 3}, {10}, {11}},
     .out = summary(12, "{dir}/proj00011.hnddc"),
     .converted = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
     .err = "hnddc: {dir}/proj00009.hnd has the same stream as {dir}/proj00003.hnd" + same_image +
            repeats_counted(1, 12)},
    {.name = "repeats_beyond_ten_counted",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     .files = flat_series(13),
     .out = summary(13, "{dir}/proj00012.hnddc"),
     .converted = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
     .err = repeats_of_the_first(10) + "hnddc: and 2 more, the last {dir}/proj00012.hnd\n" +
            repeats_counted(12, 13)},
    // -strict: a note of a view is its problem, before its output is placed:
    // that view gets none (an earlier run's output of it stays as it was),
    // no later view is converted, the outputs before it stay.
    {.name = "strict_zero_padding",
     .argv = {"hnddc", "{dir}/proj", "-d", "96", "-z", "40", "-strict"},
     .files = detector_series(4, {2, content::detector_padded, 4096}),
     .out = "File: {dir}/proj00002.hnd has 4096 zero bytes after its stream\n",
     .converted = {0, 1},
     .ndets = 96,
     .nslices = 40,
     .stale_output = "proj00002.hnddc",
     .err = go_on("{dir}/proj00001.hnd", 2)},
    {.name = "strict_bytes_after_stream",
     .argv = {"hnddc", "{dir}/proj", "-d", "96", "-z", "40", "-strict"},
     .files = detector_series(4, {1, content::detector_junk, 5}),
     .out =
         "File: {dir}/proj00001.hnd has 5 bytes after its stream; -d 96 and -z 40 may not match the images\n",
     .converted = {0},
     .ndets = 96,
     .nslices = 40,
     .stale_output = "proj00001.hnddc",
     .err = go_on("{dir}/proj00000.hnd", 1)},
    {.name = "strict_unwritten",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-strict"},
     .files = {{0}, {1, content::zeroed, 1024}, {2}},
     .out = "File: {dir}/proj00001.hnd looks unwritten from byte 1024 on: the rest of it is zero bytes\n",
     .converted = {0},
     .stale_output = "proj00001.hnddc",
     .err = go_on("{dir}/proj00000.hnd", 1)},
    {.name = "strict_gap",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-strict"},
     .files = {{0}, {1}, {5}, {6}},
     .out = "File: {dir}/proj00005.hnd follows 3 missing indices, 2 to 4\n",
     .converted = {0, 1},
     .stale_output = "proj00005.hnddc",
     .err = go_on("{dir}/proj00001.hnd", 5)},
    {.name = "strict_gap_of_one",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-strict"},
     .files = {{0}, {2}},
     .out = "File: {dir}/proj00002.hnd follows 1 missing index, 1\n",
     .converted = {0},
     .err = go_on("{dir}/proj00000.hnd", 2)},
    {.name = "strict_repeated",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-strict"},
     .files = {{0}, {1}, {2, content::copy, 0}, {3}},
     .out = "File: {dir}/proj00002.hnd has the same stream as {dir}/proj00000.hnd\n",
     .converted = {0, 1},
     .stale_output = "proj00002.hnddc",
     .err = go_on("{dir}/proj00001.hnd", 2)},
    // Under -sync the outputs before it wait in their batch, and are placed.
    {.name = "strict_sync",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-sync", "-strict"},
     .files = {{0}, {1}, {2}, {3}, {4, content::zeroed, 1024}, {5}},
     .out = "File: {dir}/proj00004.hnd looks unwritten from byte 1024 on: the rest of it is zero bytes\n",
     .converted = {0, 1, 2, 3},
     .stale_output = "proj00004.hnddc",
     .err = go_on("{dir}/proj00003.hnd", 4)},
    // Views after it that other threads converted ahead are not placed.
    {.name = "strict_views_ahead_discarded",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-j", "4", "-strict"},
     .files = {{0}, {1}, {2}, {3}, {4}, {5}, {6, content::copy, 1}, {7}, {8}, {9}, {10}, {11}},
     .out = "File: {dir}/proj00006.hnd has the same stream as {dir}/proj00001.hnd\n",
     .converted = {0, 1, 2, 3, 4, 5},
     .stale_output = "proj00007.hnddc",
     .err = go_on("{dir}/proj00005.hnd", 6)},
    // Status 0 exactly for a run that converts every view -s asks for with
    // nothing told of a view; -fit's line is no such note.
    {.name = "strict_clean_run",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-s", "3", "-strict"},
     .files = {{0}, {1}, {2}},
     .out = summary(3, "{dir}/proj00002.hnddc"),
     .converted = {0, 1, 2},
     .status = 0},
    {.name = "strict_clean_run_with_fit",
     .argv = {"hnddc", "{dir}/proj", "-fit", "-s", "3", "-strict"},
     .files = {{0, content::detector}, {1, content::detector}, {2, content::detector}},
     .out = summary(3, "{dir}/proj00002.hnddc"),
     .converted = {0, 1, 2},
     .ndets = 96,
     .nslices = 40,
     .err = "hnddc: the views fit -d 96 -z 40\n",
     .status = 0},
    {.name = "strict_scan_ended_by_missing_indices",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-strict"},
     .files = {{0}, {1}, {2}},
     .out = summary(3, "{dir}/proj00002.hnddc"),
     .converted = {0, 1, 2}},
    {.name = "strict_note_of_a_view",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-s", "2", "-strict"},
     .files = {{0}, {1}, {2}},
     .out = summary(2, "{dir}/proj00001.hnddc"),
     .converted = {0, 1},
     .err = "hnddc: the series goes on past the 2 files of -s: {dir}/proj00002.hnd is there too\n"},
    {.name = "strict_nothing_found",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-s", "1", "-strict"},
     .files = {{150}},
     .out = summary(0, "{dir}/proj00100.hnd"),
     .err = nothing_found("{dir}/proj00000.hnd", "{dir}/proj00100.hnd") + beyond_gap("{dir}/proj00150.hnd")},
    {.name = "gap_of_101_ends_scan",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     .files = {{0}, {1}, {2}, {104}, {106}},
     .out = summary(3, "{dir}/proj00002.hnddc"),
     .converted = {0, 1, 2},
     .err = beyond_gap("{dir}/proj00104.hnd")},
    // Only names the index's own formatting makes, of the same stem, are the series'.
    {.name = "gap_of_101_ends_scan_other_names_ignored",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     .files = {{0}, {1}, {2}},
     .out = summary(3, "{dir}/proj00002.hnddc"),
     .converted = {0, 1, 2},
     .stale_output = "proj0200.hnd"},
    {.name = "gap_before_first_file",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     .files = {{150}},
     .out = summary(0, "{dir}/proj00100.hnd"),
     .err = nothing_found("{dir}/proj00000.hnd", "{dir}/proj00100.hnd") + beyond_gap("{dir}/proj00150.hnd")},
    {"gap_of_100_before_first",
     {"hnddc", "{dir}/proj", "-st", "3", "-d", "4", "-z", "3"},
     {{103}},
     summary(1, "{dir}/proj00103.hnddc"),
     {103}},
    {"six_digit_index",
     {"hnddc", "{dir}/proj", "-st", "99999", "-d", "4", "-z", "3"},
     {{99999}, {100000}},
     summary(2, "{dir}/proj100000.hnddc"),
     {99999, 100000}},
    {.name = "negative_index",
     .argv = {"hnddc", "{dir}/proj", "-st", "-3", "-d", "4", "-z", "3"},
     .files = {{-3}, {-2}, {0}},
     .out = summary(3, "{dir}/proj00000.hnddc"),
     .converted = {-3, -2, 0},
     .err = "hnddc: {dir}/proj00000.hnd follows 1 missing index, -1; no output stands for it\n"
            "hnddc: the scan bridged 1 gap, 1 missing index\n"},
    // With -mhd the gap has no slice in the series header either.
    {.name = "gap_told_with_the_series_header",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-mhd"},
     .files = {{0}, {2}},
     .out = summary(2, "{dir}/proj00002.hnddc"),
     .converted = {0, 2},
     .err = "hnddc: {dir}/proj00002.hnd follows 1 missing index, 1; no output stands for it, nor a slice of "
            "the -mhd header\n"
            "hnddc: the scan bridged 1 gap, 1 missing index\n",
     .header = "proj.mhd",
     .header_text = series_header({"proj00000.hnddc", "proj00002.hnddc"})},
    {"long_names",
     {"hnddc", "{dir}/" + long_prefix, "-d", "4", "-z", "3"},
     {{0}, {1}},
     summary(2, "{dir}/" + long_prefix + "00001.hnddc"),
     {0, 1},
     long_prefix},

    // -fit finds what -d and -z leave open from the first views, or converts
    // nothing; without it, a first file that does not match says what it fits.
    {.name = "fit_finds_dimensions",
     .argv = {"hnddc", "{dir}/proj", "-fit"},
     .files = {{0, content::detector}, {1, content::detector}, {2, content::detector}},
     .out = summary(3, "{dir}/proj00002.hnddc"),
     .converted = {0, 1, 2},
     .ndets = 96,
     .nslices = 40,
     .err = "hnddc: the views fit -d 96 -z 40\n"},
    {.name = "fit_finds_height_of_width_given",
     .argv = {"hnddc", "{dir}/proj", "-d", "96", "-fit"},
     .files = {{0, content::detector}},
     .out = summary(1, "{dir}/proj00000.hnddc"),
     .converted = {0},
     .ndets = 96,
     .nslices = 40,
     .err = "hnddc: the view fits -d 96 -z 40\n"},
    {.name = "fit_refused_when_nothing_fits",
     .argv = {"hnddc", "{dir}/proj", "-fit", "-d", "95"},
     .files = {{0, content::detector}, {1, content::detector}},
     .out = "File: {dir}/proj00000.hnd fits no -z from 2 to 16384 with -d 95 exactly; give -d and -z\n",
     .ndets = 96,
     .nslices = 40},
    {.name = "fit_refused_for_flat_images",
     .argv = {"hnddc", "{dir}/proj", "-fit", "-d", "96"},
     .files = {{0, content::flat}, {1, content::flat}},
     .out = "File: {dir}/proj00001.hnd fits only -d 96 -z 40 exactly, and not clearly: the image is flat; "
            "give -d and -z\n",
     .ndets = 96,
     .nslices = 40},
    {.name = "fit_hint_for_too_small",
     .argv = {"hnddc", "{dir}/proj"},
     .files = {{0, content::detector}},
     .out = "File: {dir}/proj00000.hnd has filesize " +
            std::to_string(file_bytes({0, content::detector}, 96, 40).size()) +
            " too small for 1024 ndets and 768 nslices\n",
     .ndets = 96,
     .nslices = 40,
     .err = "hnddc: {dir}/proj00000.hnd fits -d 96 -z 40 exactly; -fit takes them\n"},
    // The hint explains a file just written that is too small: its recent
    // change is no lead, unless the file ends in zero bytes.
    {.name = "fit_hint_for_too_small_just_written",
     .argv = {"hnddc", "{dir}/proj"},
     .files = {{0, content::detector}},
     .out = "File: {dir}/proj00000.hnd has filesize " +
            std::to_string(file_bytes({0, content::detector}, 96, 40).size()) +
            " too small for 1024 ndets and 768 nslices\n",
     .ndets = 96,
     .nslices = 40,
     .err = "hnddc: {dir}/proj00000.hnd fits -d 96 -z 40 exactly; -fit takes them\n",
     .just_written = true},
    {.name = "fit_hint_for_too_small_ending_in_zero_bytes",
     .argv = {"hnddc", "{dir}/proj"},
     .files = {{0, content::zero_end, 2}},
     .out = "File: {dir}/proj00000.hnd has filesize " +
            std::to_string(file_bytes({0, content::zero_end, 2}, 96, 40).size()) +
            " too small for 1024 ndets and 768 nslices\n",
     .ndets = 96,
     .nslices = 40,
     .err = "hnddc: {dir}/proj00000.hnd fits -d 96 -z 40 exactly; -fit takes them\n"
            "hnddc: {dir}/proj00000.hnd was changed in the last 10 seconds and may still be being written\n",
     .just_written = true},
    // Dimensions far smaller than the stream's, either of them: the first
    // file still says the pair it fits.
    {.name = "fit_hint_for_a_width_read_as_1",
     .argv = {"hnddc", "{dir}/proj", "-d", "1e3", "-z", "40"},
     .files = {{0, content::detector}},
     .out = summary(1, "{dir}/proj00000.hnddc"),
     .converted = {0},
     .ndets = 96,
     .nslices = 40,
     .err = "hnddc: -d 1e3 was read as -d 1\nhnddc: {dir}/proj00000.hnd has " +
            std::to_string(detector_bytes_left(1, 40)) +
            " bytes after its stream; -d 1 and -z 40 may not match the images" + left_out +
            "\n"
            "hnddc: {dir}/proj00000.hnd fits -d 96 -z 40 exactly; give them, or -fit without -d and -z\n"
            "hnddc: 1 of 1 files converted had bytes after their stream\n",
     .read_ndets = 1},
    {.name = "fit_hint_for_a_height_of_2",
     .argv = {"hnddc", "{dir}/proj", "-d", "96", "-z", "2"},
     .files = {{0, content::detector}},
     .out = summary(1, "{dir}/proj00000.hnddc"),
     .converted = {0},
     .ndets = 96,
     .nslices = 40,
     .err = "hnddc: {dir}/proj00000.hnd has " + std::to_string(detector_bytes_left(96, 2)) +
            " bytes after its stream; -d 96 and -z 2 may not match the images" + left_out +
            "\n"
            "hnddc: {dir}/proj00000.hnd fits -d 96 -z 40 exactly; give them, or -fit without -d and -z\n"
            "hnddc: 1 of 1 files converted had bytes after their stream\n",
     .read_nslices = 2},
    {.name = "fit_hint_for_bytes_left",
     .argv = {"hnddc", "{dir}/proj", "-d", "96", "-z", "30"},
     .files = {{0, content::detector}},
     .out = summary(1, "{dir}/proj00000.hnddc"),
     .converted = {0},
     .ndets = 96,
     .nslices = 40,
     .err = "hnddc: {dir}/proj00000.hnd has " + std::to_string(fit_bytes_left) +
            " bytes after its stream; -d 96 and -z 30 may not match the images" + left_out +
            "\n"
            "hnddc: {dir}/proj00000.hnd fits -d 96 -z 40 exactly; give them, or -fit without -d and -z\n"
            "hnddc: 1 of 1 files converted had bytes after their stream\n",
     .read_nslices = 30},
    // -d and -z the other way round: the hint says they are swapped.
    {.name = "fit_hint_for_a_swapped_pair",
     .argv = {"hnddc", "{dir}/proj", "-d", "40", "-z", "96"},
     .files = {{0, content::detector}, {1, content::detector}},
     .out = "File: {dir}/proj00000.hnd has an invalid code at pixel 3785\n",
     .ndets = 96,
     .nslices = 40,
     .err = "hnddc: {dir}/proj00000.hnd fits -d 96 -z 40 (-d and -z swapped) exactly; give them, or -fit "
            "without -d and -z\n"},
    // A width one pixel too narrow leaves the zero bytes of the rows' last
    // bins after the stream it misreads: told as that, with the pair that
    // fits, never as a view that looks unwritten.
    {.name = "width_one_pixel_narrow",
     .argv = {"hnddc", "{dir}/proj", "-d", "255", "-z", "8"},
     .files = {{0, content::sinogram}, {1, content::sinogram}},
     .out = summary(2, "{dir}/proj00001.hnddc"),
     .converted = {0, 1},
     .ndets = 256,
     .nslices = 8,
     .err = "hnddc: {dir}/proj00000.hnd has " + std::to_string(narrow_bytes_left) +
            " bytes after its stream; -d 255 and -z 8 may not match the images" + left_out +
            "\n"
            "hnddc: {dir}/proj00000.hnd fits -d 256 -z 8 exactly; give them, or -fit without -d and -z\n"
            "hnddc: {dir}/proj00001.hnd has " +
            std::to_string(narrow_bytes_left) +
            " bytes after its stream; -d 255 and -z 8 may not match the images" + left_out +
            "\n"
            "hnddc: 2 of 2 files converted had bytes after their stream\n",
     .read_ndets = 255},
    {.name = "width_one_pixel_narrow_fit",
     .argv = {"hnddc", "{dir}/proj", "-d", "255", "-fit"},
     .files = {{0, content::sinogram}, {1, content::sinogram}},
     .out = "File: {dir}/proj00000.hnd fits no -z from 2 to 16384 with -d 255 exactly; give -d and -z\n",
     .ndets = 96,
     .nslices = 40},

    // Projections whose first rows are flat under any pair (collimator
    // blades, saturated air) are judged on their whole image.
    {.name = "fit_finds_collimated_views",
     .argv = {"hnddc", "{dir}/proj", "-fit"},
     .files = {{0, content::collimated}, {1, content::collimated}, {2, content::collimated}},
     .out = summary(3, "{dir}/proj00002.hnddc"),
     .converted = {0, 1, 2},
     .ndets = 1024,
     .nslices = 768,
     .err = "hnddc: the views fit -d 1024 -z 768\n"},
    {.name = "fit_finds_saturated_views",
     .argv = {"hnddc", "{dir}/proj", "-fit"},
     .files = {{0, content::saturated}, {1, content::saturated}},
     .out = summary(2, "{dir}/proj00001.hnddc"),
     .converted = {0, 1},
     .ndets = 1024,
     .nslices = 768,
     .err = "hnddc: the views fit -d 1024 -z 768\n"},
    // One odd view among views that agree: the pair is taken, and the odd
    // view told as what it is when it is converted.
    {.name = "fit_outvotes_a_view_of_zero_bytes",
     .argv = {"hnddc", "{dir}/proj", "-fit"},
     .files = detector_series(6, {0, content::detector_zeroed, 0}),
     .out = summary(6, "{dir}/proj00005.hnddc"),
     .converted = {0, 1, 2, 3, 4, 5},
     .ndets = 96,
     .nslices = 40,
     .err = "hnddc: the views fit -d 96 -z 40, all but {dir}/proj00000.hnd\n" +
            unwritten("{dir}/proj00000.hnd", "byte 1024 on: the rest of it is zero bytes", 1, 6)},
    {.name = "fit_outvotes_a_padded_view",
     .argv = {"hnddc", "{dir}/proj", "-fit"},
     .files = detector_series(4, {0, content::detector_padded, 4096}),
     .out = summary(4, "{dir}/proj00003.hnddc"),
     .converted = {0, 1, 2, 3},
     .ndets = 96,
     .nslices = 40,
     .err = "hnddc: the views fit -d 96 -z 40, all but {dir}/proj00000.hnd\n"
            "hnddc: {dir}/proj00000.hnd has 4096 zero bytes after its stream" +
            left_out +
            "\n"
            "hnddc: 1 of 4 files converted had bytes after their stream\n"},
    {.name = "fit_outvotes_a_view_cut_short",
     .argv = {"hnddc", "{dir}/proj", "-fit"},
     .files = detector_series(4, {0, content::detector_cut, detector_cut_at}),
     .out = "File: {dir}/proj00000.hnd has data ending at pixel " + std::to_string(detector_cut_pixel) + "\n",
     .ndets = 96,
     .nslices = 40,
     .err = "hnddc: the views fit -d 96 -z 40, all but {dir}/proj00000.hnd\n"},
    // The first two views cut short: more views are read, and the pair most
    // of them tell is taken; the conversion stops at the first cut view.
    {.name = "fit_reads_on_past_two_views_cut_short",
     .argv = {"hnddc", "{dir}/proj", "-fit"},
     .files =
         [] {
           std::vector<series_file> files = detector_series(8, {0, content::detector_cut, detector_cut_at});
           files[1] = {1, content::detector_cut, detector_cut_at - 1000};
           return files;
         }(),
     .out = "File: {dir}/proj00000.hnd has data ending at pixel " + std::to_string(detector_cut_pixel) + "\n",
     .ndets = 96,
     .nslices = 40,
     .err = "hnddc: the views fit -d 96 -z 40, all but {dir}/proj00000.hnd and {dir}/proj00001.hnd\n"},
    // Views that agree and then one that does not: the refusal names it.
    {.name = "fit_refusal_names_the_view_that_breaks_agreement",
     .argv = {"hnddc", "{dir}/proj", "-fit"},
     .files = {{0, content::flat}, {1, content::flat}, {2, content::detector_twice}},
     .out = "File: {dir}/proj00002.hnd fits none of -d 779 -z 3, -d 494 -z 6, -d 211 -z 17, -d 96 -z 40 "
            "exactly, "
            "which the views before it fit; give -d and -z\n",
     .ndets = 96,
     .nslices = 40},
    // A later view of other dimensions than those found stops the run.
    {.name = "fit_later_view_larger",
     .argv = {"hnddc", "{dir}/proj", "-fit"},
     .files = {{0, content::detector},
               {1, content::detector},
               {2, content::detector_twice},
               {3, content::detector_twice}},
     .out = "File: {dir}/proj00002.hnd does not fit -d 96 -z 40, which -fit found; it fits -d 192 -z 80 "
            "exactly\n",
     .converted = {0, 1},
     .ndets = 96,
     .nslices = 40,
     .err = "hnddc: the views fit -d 96 -z 40\n" + go_on("{dir}/proj00001.hnd", 2)},
    {.name = "fit_later_view_smaller",
     .argv = {"hnddc", "{dir}/proj", "-fit"},
     .files = {{0, content::detector_twice}, {1, content::detector_twice}, {2, content::detector}},
     .out = "File: {dir}/proj00002.hnd does not fit -d 192 -z 80, which -fit found; it fits -d 96 -z 40 "
            "exactly\n",
     .converted = {0, 1},
     .ndets = 96,
     .nslices = 40,
     .err = "hnddc: the views fit -d 192 -z 80\n" + go_on("{dir}/proj00001.hnd", 2)},
    {.name = "fit_later_view_with_bytes_after_it",
     .argv = {"hnddc", "{dir}/proj", "-fit"},
     .files = {{0, content::detector}, {1, content::detector}, {2, content::detector_junk, 9}},
     .out = "File: {dir}/proj00002.hnd does not fit -d 96 -z 40, which -fit found: it has 9 bytes after its "
            "stream\n",
     .converted = {0, 1},
     .ndets = 96,
     .nslices = 40,
     .err = "hnddc: the views fit -d 96 -z 40\n" + go_on("{dir}/proj00001.hnd", 2)},
    // Zero bytes after a stream of the dimensions given are padding.
    {.name = "zero_padding_told_as_padding",
     .argv = {"hnddc", "{dir}/proj", "-d", "96", "-z", "40"},
     .files = {{0, content::detector_padded, 4096}, {1, content::detector}},
     .out = summary(2, "{dir}/proj00001.hnddc"),
     .converted = {0, 1},
     .ndets = 96,
     .nslices = 40,
     .err = "hnddc: {dir}/proj00000.hnd has 4096 zero bytes after its stream" + left_out +
            "\n"
            "hnddc: 1 of 2 files converted had bytes after their stream\n"},
    // A file longer than any stream of the widths and heights tried is not
    // read for a fit, and the hint reads no more than the conversion.
    {.name = "fit_reads_nothing_of_a_file_longer_than_any_stream",
     .argv = {"hnddc", "{dir}/proj", "-fit"},
     .files = {{0, content::padded, padded_to_3_gib}},
     .out = "File: {dir}/proj00000.hnd fits no -d from 32 to 4096 and -z from 2 to 16384 exactly; give -d "
            "and -z\n",
     .most_kib = 64 << 10},
    {.name = "hint_reads_no_more_than_the_conversion",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     .files = {{0, content::padded, padded_to_3_gib}},
     .out = summary(1, "{dir}/proj00000.hnddc"),
     .converted = {0},
     .err = bytes_after("{dir}/proj00000.hnd", padded_to_3_gib, 4, 3, 1, 1),
     .most_kib = 64 << 10},
    {.name = "fit_reads_nothing_of_a_random_file",
     .argv = {"hnddc", "{dir}/proj", "-fit"},
     .files = {{0, content::random_head, random_2_gib}},
     .out = "File: {dir}/proj00000.hnd fits no -d from 32 to 4096 and -z from 2 to 16384 exactly; give -d "
            "and -z\n",
     .most_kib = 64 << 10},
    {.name = "hint_on_a_random_file_reads_no_more_than_the_conversion",
     .argv = {"hnddc", "{dir}/proj"},
     .files = {{0, content::random_head, random_2_gib}},
     .out = "File: {dir}/proj00000.hnd has " + random_problem + "\n",
     .most_kib = 64 << 10},

    // Bytes never written read as zero, and zero is a valid difference: the
    // view converts, and is told. From a difference on, from the stream's
    // first byte, the whole file, and only under the last difference, where
    // the zero bytes are too few to tell but the wide difference is not.
    unwritten_second(
        "unwritten_from_a_difference", before(30),
        "pixel " + std::to_string(first_wide_from(30)) + " on: its difference is stored wider than it needs"),
    unwritten_second("unwritten_from_the_stream", 1024, "byte 1024 on: the rest of it is zero bytes"),
    unwritten_second("unwritten_whole_file", 0, "byte 1024 on: the rest of it is zero bytes"),
    unwritten_second(
        "unwritten_last_difference", before(fault_pixels - 1),
        "pixel " + std::to_string(fault_pixels - 1) + " on: its difference is stored wider than it needs"),

    // A dark frame's differences all fit one byte, so that zero bytes are a
    // valid stream of it: zeroed from inside its code table, or the whole
    // file, it decodes to an image of zeros; zeroed from a difference on,
    // every row after repeats the row above. Both are told.
    dark_zeroed_at("dark_zeroed_from_5_percent", dark_length * 5 / 100, ""),
    dark_zeroed_at("dark_zeroed_from_byte_101024", 101024, ""),
    dark_zeroed_at("dark_zeroed_whole", 0, ""),
    dark_zeroed_at("dark_zeroed_from_30_percent", dark_length * 30 / 100, ", which repeat the row above"),
    dark_zeroed_at("dark_zeroed_from_50_percent", dark_length * 50 / 100, ", which repeat the row above"),
    dark_zeroed_at("dark_zeroed_from_70_percent", dark_length * 70 / 100, ", which repeat the row above"),
    dark_zeroed_at("dark_zeroed_from_90_percent", dark_length * 90 / 100, ", which repeat the row above"),
    {.name = "dark_cut_in_half",
     .argv = {"hnddc", "{dir}/proj"},
     .files = {{0, content::dark_cut, dark_length / 2}},
     .out = "File: {dir}/proj00000.hnd has filesize " + std::to_string(dark_length / 2) +
            " too small for 1024 ndets and 768 nslices\n",
     .ndets = dark_ndets,
     .nslices = dark_nslices},
    // Zero bytes that begin well inside a row, which a detector's repeated
    // rows never do: told however old the file.
    one_view("dark_zeroed_inside_the_last_row", {0, content::dark_zeroed, dark_length - 100},
             "byte " +
                 std::to_string(
                     zero_run_from({0, content::dark_zeroed, dark_length - 100}, dark_ndets, dark_nslices)) +
                 " on: the rest of it is zero bytes, which repeat the row above from inside a row"),
    one_view("dark_zeroed_inside_a_row", {0, content::dark_zeroed, 985600},
             "byte " +
                 std::to_string(zero_run_from({0, content::dark_zeroed, 985600}, dark_ndets, dark_nslices)) +
                 " on: the rest of it is zero bytes, which repeat the row above from inside a row"),
    one_view("dark_zeroed_inside_a_row_just_written", {0, content::dark_zeroed, 985600},
             "byte " +
                 std::to_string(zero_run_from({0, content::dark_zeroed, 985600}, dark_ndets, dark_nslices)) +
                 " on: the rest of it is zero bytes, which repeat the row above from inside a row",
             true),
    // Two rows or fewer from a row's first or second pixel look as a
    // detector's repeated rows do: told where the file system holds no data
    // for them, or in a file changed in the last seconds from the start of a
    // block, as a writer leaves it, where the rows are no copies.
    one_view("dark_hole_at_the_end", {0, content::dark_unstored, 983040},
             "byte 983040 on: the file system holds no data for the rest of it", false, 766),
    one_view("dark_zeroed_block_just_written", {0, content::dark_zeroed, 984576},
             "byte " + std::to_string(zero_run_from({0, content::dark_zeroed, 984576}, dark_ndets, 767)) +
                 " on: the rest of it is zero bytes, and it was changed in the last 10 seconds",
             true, 767),
    one_view("dark_repeated_rows", {0, content::repeated_tail, 2}, ""),
    one_view("dark_repeated_row_just_written", {0, content::repeated_tail, 1}, "", true),
    // 905 x 767: the copies' zero differences begin at a block.
    one_view("dark_repeated_rows_from_a_block_just_written", {0, content::repeated_tail, 2}, "", true, 767,
             905),
    // Flat rows at the end or the start of a dark frame are no sign, however new the file.
    one_view("dark_frame", {0, content::dark}, "", true),
    one_view("dark_saturated_tail", {0, content::saturated_tail, 100}, ""),
    one_view("dark_saturated_tail_just_written", {0, content::saturated_tail, 100}, "", true),
    one_view("dark_blanked_tail", {0, content::blanked_tail, 100}, ""),
    one_view("dark_blanked_tail_just_written", {0, content::blanked_tail, 2}, "", true),
    one_view("dark_dead_rows", {0, content::dead_tail, 3}, ""),
    one_view("dark_dead_rows_just_written", {0, content::dead_tail, 1}, "", true),
    one_view("dark_flat_top", {0, content::flat_top, 40}, "", true),

    // A candidate that is there but is no regular file, or cannot be opened,
    // stops the scan: the files found before it are converted, and no later one
    // is looked at.
    fault_row::second_fails("fifo_stops_scan", {1, content::fifo}, "is not a regular file"),
    fault_row::second_fails("folder_stops_scan", {1, content::folder}, "is not a regular file"),
    fault_row::second_fails("socket_stops_scan", {1, content::socket}, "is not a regular file"),
    fault_row::second_fails("device_stops_scan", {1, content::device}, "is not a regular file"),
    fault_row::second_fails("dangling_link_stops_scan", {1, content::dangling},
                            "cannot be opened: No such file or directory"),
    fault_row::second_fails("link_loop_stops_scan", {1, content::link_loop},
                            "cannot be opened: Too many levels of symbolic links"),
    unprivileged(fault_row::second_fails("permission_denied_stops_scan", {1, content::unreadable},
                                         "cannot be opened: Permission denied")),
    // A file under another program's lease is waited for until the holder
    // gives it up, as any reader would; a pipe or a device is still refused
    // at once (the rows above).
    {.name = "leased_file_waited_for",
     .argv = fault_row::argv(),
     .files = good_series(3),
     .out = summary(3, "{dir}/proj00002.hnddc"),
     .converted = {0, 1, 2},
     .ndets = fault_ndets,
     .nslices = fault_nslices,
     .leased = true},
    {.name = "file_name_too_long",
     .argv = {"hnddc", "{dir}/" + too_long_stem, "-d", "4", "-z", "3"},
     .files = {},
     .out = "File: {dir}/" + file_name(too_long_stem, 0) + " cannot be opened: File name too long\n"},
    {.name = "no_descriptor_left",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     .files = {{0}, {1}},
     .out = "File: {dir}/proj00000.hnd cannot be opened: Too many open files\n",
     .no_descriptors = true},

    {.name = "too_small_stops_run",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     .files = fault_row::bad_second({1, content::cut, 1035}),
     .out = "File: {dir}/proj00001.hnd has filesize 1035 too small for 4 ndets and 3 nslices\n",
     .converted = {0},
     .err = go_on("{dir}/proj00000.hnd", 1)},
    {"too_small_for_default_dims",
     {"hnddc", "{dir}/proj"},
     {{0, content::cut, 1035}},
     "File: {dir}/proj00000.hnd has filesize 1035 too small for 1024 ndets and 768 nslices\n"},
    // The image, 4 TB at these dimensions, is taken only for a file that
    // passes the size rules: the run tells the file, not an allocation failure.
    {"too_small_for_dims_beyond_memory",
     {"hnddc", "{dir}/proj", "-d", "1000000", "-z", "1000000"},
     {{0, content::cut, 1035}},
     "File: {dir}/proj00000.hnd has filesize 1035 too small for 1000000 ndets and 1000000 nslices\n"},
    // The same size reads the file from its first byte, the zero header: all
    // codes 0, and ndets * nslices bytes are always too few for a whole stream.
    {.name = "same_size_short_of_stored_pixels",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     .files = fault_row::bad_second({1, content::exact_size}),
     .out = "File: {dir}/proj00001.hnd has same size as specified by 4 ndets and 3 nslices\n"
            "File: {dir}/proj00001.hnd has data ending at pixel 2\n",
     .converted = {0},
     .err = go_on("{dir}/proj00000.hnd", 1)},
    {.name = "same_size_short_of_differences",
     .argv = {"hnddc", "{dir}/proj", "-d", "8", "-z", "8"},
     .files = fault_row::bad_second({1, content::exact_size}),
     .out = "File: {dir}/proj00001.hnd has same size as specified by 8 ndets and 8 nslices\n"
            "File: {dir}/proj00001.hnd has data ending at pixel 23\n",
     .converted = {0},
     .ndets = 8,
     .nslices = 8,
     .err = go_on("{dir}/proj00000.hnd", 1)},
    // A file too small, or cut short, that was changed in the last seconds
    // may be one still being written: standard error says so.
    {.name = "too_small_while_being_written",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     .files = fault_row::bad_second({1, content::cut, 1035}),
     .out = "File: {dir}/proj00001.hnd has filesize 1035 too small for 4 ndets and 3 nslices\n",
     .converted = {0},
     .err = "hnddc: {dir}/proj00001.hnd was changed in the last 10 seconds and may still be being written\n" +
            go_on("{dir}/proj00000.hnd", 1),
     .just_written = true},
    {.name = "cut_short_while_being_written",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     .files = fault_row::bad_second({1, content::cut, pixel_starts(1, 4, 3).back() - 1}),
     .out = "File: {dir}/proj00001.hnd has data ending at pixel 11\n",
     .converted = {0},
     .err = "hnddc: {dir}/proj00001.hnd was changed in the last 10 seconds and may still be being written\n" +
            go_on("{dir}/proj00000.hnd", 1),
     .just_written = true},
    // A complete file is complete, however new.
    {.name = "invalid_code_of_a_new_file",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     .files = fault_row::bad_second({1, content::invalid_code, 6}),
     .out = "File: {dir}/proj00001.hnd has an invalid code at pixel 6\n",
     .converted = {0},
     .err = go_on("{dir}/proj00000.hnd", 1),
     .just_written = true},
    {.name = "invalid_code_stops_run",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     .files = fault_row::bad_second({1, content::invalid_code, 6}),
     .out = "File: {dir}/proj00001.hnd has an invalid code at pixel 6\n",
     .converted = {0},
     .err = go_on("{dir}/proj00000.hnd", 1)},
    // A problem in the middle of a series: the views after it are neither
    // converted nor replace the outputs an earlier run left of them, however
    // far other threads have gone with them.
    {.name = "problem_mid_series_keeps_later_outputs",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     .files = {{0}, {1}, {2}, {3}, {4, content::invalid_code, 6}, {5}, {6}, {7}, {8}, {9}},
     .out = "File: {dir}/proj00004.hnd has an invalid code at pixel 6\n",
     .converted = {0, 1, 2, 3},
     .stale_output = "proj00006.hnddc",
     .err = go_on("{dir}/proj00003.hnd", 4)},
    // Where -s was given, what is left of it goes on too; a candidate that
    // stops the scan is where a rerun goes on, past the gap before it.
    {.name = "stopped_run_tells_the_s_left",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-s", "6"},
     .files = {{0}, {1}, {2, content::invalid_code, 6}, {3}},
     .out = "File: {dir}/proj00002.hnd has an invalid code at pixel 6\n",
     .converted = {0, 1},
     .err = go_on("{dir}/proj00001.hnd", 2, "4")},
    {.name = "stopped_scan_goes_on_at_the_candidate",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-s", "10"},
     .files = {{0}, {5, content::fifo}, {6}},
     .out = "File: {dir}/proj00005.hnd is not a regular file\n",
     .converted = {0},
     .err = go_on("{dir}/proj00000.hnd", 5, "9")},
    {.name = "truncated_stream_stops_run",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     .files = fault_row::bad_second({1, content::cut, pixel_starts(1, 4, 3).back() - 1}),
     .out = "File: {dir}/proj00001.hnd has data ending at pixel 11\n",
     .converted = {0},
     .err = go_on("{dir}/proj00000.hnd", 1)},

    // The stream cut in each section and at the boundaries between them. A file
    // below ndets * nslices + 1024 bytes is too small before its stream is
    // looked at, which takes in every cut inside the code table; the first row
    // is cut in its last pixel to stay above.
    fault_row::cut_second("empty_file", 0, too_small(0)),
    fault_row::cut_second("header_only", 1024, too_small(1024)),
    fault_row::cut_second("cut_inside_code_table", (1024 + before(0)) / 2, too_small((1024 + before(0)) / 2)),
    fault_row::cut_second("cut_inside_first_row", inside(fault_ndets - 1), ends_at(fault_ndets - 1)),
    fault_row::cut_second("cut_after_first_row", before(fault_ndets), ends_at(fault_ndets)),
    fault_row::cut_second("cut_inside_pixel_w", inside(fault_ndets), ends_at(fault_ndets)),
    fault_row::cut_second("cut_after_pixel_w", before(fault_ndets + 1), ends_at(fault_ndets + 1)),
    fault_row::cut_second("cut_inside_differences", inside(fault_pixels / 2), ends_at(fault_pixels / 2)),
    fault_row::cut_second("cut_one_byte_short", before(fault_pixels) - 1, ends_at(fault_pixels - 1)),
    fault_row::invalid_code_at("invalid_code_first", fault_ndets + 1),
    fault_row::invalid_code_at("invalid_code_middle", fault_pixels / 2),
    fault_row::invalid_code_at("invalid_code_last", fault_pixels - 1),

    // Bytes after a stream leave the image and standard output as they were;
    // standard error names the first such file and counts them all.
    {.name = "bytes_after_one_stream",
     .argv = fault_row::argv(),
     .files = fault_row::bad_second({1, content::padded, padding}),
     .out = summary(3, "{dir}/proj00002.hnddc"),
     .converted = {0, 1, 2},
     .ndets = fault_ndets,
     .nslices = fault_nslices,
     .err = bytes_after("{dir}/proj00001.hnd", padding, fault_ndets, fault_nslices, 1, 3)},
    {.name = "bytes_after_every_stream",
     .argv = fault_row::argv(),
     .files = {{0, content::padded, 7}, {1, content::padded, 1}, {2, content::padded, 300}},
     .out = summary(3, "{dir}/proj00002.hnddc"),
     .converted = {0, 1, 2},
     .ndets = fault_ndets,
     .nslices = fault_nslices,
     .err = "hnddc: {dir}/proj00000.hnd has 7 bytes after its stream; -d " + std::to_string(fault_ndets) +
            " and -z " + std::to_string(fault_nslices) + " may not match the images" + left_out +
            "\n"
            "hnddc: {dir}/proj00001.hnd has 1 bytes after its stream; -d " +
            std::to_string(fault_ndets) + " and -z " + std::to_string(fault_nslices) +
            " may not match the images" + left_out +
            "\n"
            "hnddc: {dir}/proj00002.hnd has 300 bytes after its stream; -d " +
            std::to_string(fault_ndets) + " and -z " + std::to_string(fault_nslices) +
            " may not match the images" + left_out +
            "\n"
            "hnddc: 3 of 3 files converted had bytes after their stream\n"},
    // Counted among the files converted before a problem too.
    {.name = "bytes_after_stream_then_problem",
     .argv = fault_row::argv(),
     .files = {{0, content::padded, padding}, {1, content::invalid_code, fault_pixels / 2}, {2}},
     .out =
         "File: {dir}/proj00001.hnd has an invalid code at pixel " + std::to_string(fault_pixels / 2) + "\n",
     .converted = {0},
     .ndets = fault_ndets,
     .nslices = fault_nslices,
     .err = bytes_after("{dir}/proj00000.hnd", padding, fault_ndets, fault_nslices, 1, 1) +
            go_on("{dir}/proj00000.hnd", 1)},
    // Read with a height the files do not have, each converts to what its
    // stream decodes to at that height, and only standard error tells.
    {.name = "height_that_does_not_match",
     .argv = {"hnddc", "{dir}/proj", "-d", "16", "-z", "3"},
     .files = {{0}},
     .out = summary(1, "{dir}/proj00000.hnddc"),
     .converted = {0},
     .ndets = fault_ndets,
     .nslices = fault_nslices,
     .err = bytes_after("{dir}/proj00000.hnd", mismatch_left, fault_ndets, fault_nslices - 1, 1, 1),
     .read_nslices = fault_nslices - 1},
    // No more is read than the longest stream of an image, however long the file.
    {.name = "file_longer_than_memory",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     .files = fault_row::bad_second({1, content::padded, huge_padding}),
     .out = summary(3, "{dir}/proj00002.hnddc"),
     .converted = {0, 1, 2},
     .err = bytes_after("{dir}/proj00001.hnd", huge_padding, 4, 3, 1, 3)},

    // The third file is removed while the first is converted.
    {.name = "removed_after_scan",
     .argv = large_argv,
     .files = {{0}, {1}, {2, content::vanishing}},
     .out = " Error in openning file : {dir}/proj00002.hnd\n",
     .converted = {0, 1},
     .ndets = 2048,
     .nslices = 2048,
     .err = go_on("{dir}/proj00001.hnd", 2)},
    second_read_fails("read_fails", read_fault::io_error, "cannot be read: Input/output error"),
    second_read_fails("read_meets_end", read_fault::end,
                      "ended after 0 of " + std::to_string(before(fault_pixels) - 1024) + " bytes"),
    {.name = "output_cannot_be_created",
     .argv = fault_row::argv(),
     .files = fault_row::bad_second({1}),
     .out = "File: {dir}/proj00001.hnddc cannot be created: No space left on device\n",
     .converted = {0},
     .ndets = fault_ndets,
     .nslices = fault_nslices,
     .stage = staging::last_inode,
     .err = go_on("{dir}/proj00000.hnd", 1)},
    // Outputs of several pages, so that the second one stops part of the way in.
    {.name = "write_fails_midway_on_full_filesystem",
     .argv = {"hnddc", "{dir}/proj", "-d", "64", "-z", "64"},
     .files = fault_row::bad_second({1}),
     .out = "File: {dir}/proj00001.hnddc cannot be written: No space left on device\n",
     .converted = {0},
     .ndets = 64,
     .nslices = 64,
     .stage = staging::little_space,
     .err = go_on("{dir}/proj00000.hnd", 1)},
    // Under -sync the first output still waits in its batch when the second
    // fails; it must be placed, and nothing else left.
    {.name = "sync_write_fails_midway_on_full_filesystem",
     .argv = {"hnddc", "{dir}/proj", "-d", "64", "-z", "64", "-sync"},
     .files = fault_row::bad_second({1}),
     .out = "File: {dir}/proj00001.hnddc cannot be written: No space left on device\n",
     .converted = {0},
     .ndets = 64,
     .nslices = 64,
     .stage = staging::little_space,
     .err = go_on("{dir}/proj00000.hnd", 1)},
    // Every output has the same size, so the limit stops the first one; the
    // older output already there must stay as it was.
    {.name = "write_fails_midway_at_file_size_limit",
     .argv = fault_row::argv(),
     .files = {{0}, {1}},
     .out = "File: {dir}/proj00000.hnddc cannot be written: File too large\n",
     .ndets = fault_ndets,
     .nslices = fault_nslices,
     .stale_output = "proj00000.hnddc",
     .stage = staging::file_size_limit},
    interrupted("interrupted_by_sigint", SIGINT),
    interrupted("interrupted_by_sigterm", SIGTERM),
    interrupted("interrupted_by_sighup", SIGHUP),
    [] {
      run_case twice = interrupted("interrupted_by_sigint_sent_twice_at_once", SIGINT);
      twice.signal_repeated = true;
      return twice;
    }(),
    interrupted("interrupted_by_sigquit", SIGQUIT),
    interrupted("interrupted_by_sigusr1", SIGUSR1),
    interrupted("interrupted_by_sigusr2", SIGUSR2),
    interrupted("interrupted_by_sigalrm", SIGALRM),
    interrupted("interrupted_by_sigpipe", SIGPIPE),
    interrupted("interrupted_by_sigvtalrm", SIGVTALRM),
    interrupted("interrupted_by_sigprof", SIGPROF),
    interrupted("interrupted_by_sigxcpu", SIGXCPU),
    interrupted("interrupted_by_sigpoll", SIGPOLL),
    interrupted("interrupted_by_sigpwr", SIGPWR),
    interrupted("interrupted_by_sigstkflt", SIGSTKFLT),
    interrupted("interrupted_by_sigrtmin", SIGRTMIN),
    interrupted("interrupted_by_sigrtmax", SIGRTMAX),
    // Every temporary waiting in a -sync batch is removed, not only the one being written.
    {.name = "interrupted_with_outputs_waiting",
     .argv = {"hnddc", "{dir}/proj", "-d", "2048", "-z", "2048", "-sync"},
     .files = {{0}, {1}, {2}, {3}},
     .out = "",
     .ndets = 2048,
     .nslices = 2048,
     .signal = SIGTERM,
     .signal_at = 3},
    // With no flush ever returning, a group waits to be placed while the next
    // one is written: the signal falls when the most temporaries exist at
    // once, and every one of them is removed.
    interrupted_with_two_groups("interrupted_with_two_groups_waiting_by_sigterm", SIGTERM, SIGINT),
    interrupted_with_two_groups("interrupted_with_two_groups_waiting_by_sigint", SIGINT, SIGHUP),
    // A signal the program was started with ignored, as under nohup, stays ignored.
    {.name = "ignored_hangup_stays_ignored",
     .argv = large_argv,
     .files = {{0}, {1}, {2}},
     .out = summary(3, "{dir}/proj00002.hnddc"),
     .converted = {0, 1, 2},
     .ndets = 2048,
     .nslices = 2048,
     .signal = SIGHUP,
     .signal_ignored = true},

    {"existing_output_replaced",
     {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     {{0}},
     summary(1, "{dir}/proj00000.hnddc"),
     {0},
     "proj",
     4,
     3,
     "proj00000.hnddc"},
    // In a shared folder an earlier output of another user, however
    // writable, cannot be replaced: standard error says why.
    {.name = "output_of_another_user_in_shared_folder",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     .files = {{0}},
     .out = "File: {dir}/proj00000.hnddc cannot be written: Operation not permitted\n",
     .stale_output = "proj00000.hnddc",
     .err = "hnddc: {dir}/proj00000.hnddc belongs to another user, and its folder lets only a file's "
            "owner replace it\n",
     .unprivileged = true,
     .sticky = true},
    {.name = "output_blocked_by_folder",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     .files = {{0}, {1}, {2}},
     .out = "File: {dir}/proj00001.hnddc cannot be written: Is a directory\n",
     .converted = {0},
     .blocking_dir = "proj00001.hnddc",
     .err = go_on("{dir}/proj00000.hnd", 1)},

    // The series header beside the outputs, named after the prefix's stem.
    {.name = "series_header",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-mhd"},
     .files = {{0}, {1}, {2}},
     .out = summary(3, "{dir}/proj00002.hnddc"),
     .converted = {0, 1, 2},
     .header = "proj.mhd",
     .header_text = proj_header},
    {.name = "series_header_of_prefix_without_stem",
     .argv = {"hnddc", "{dir}/sub/", "-d", "4", "-z", "3", "-mhd"},
     .files = {{0}, {1}, {2}},
     .out = summary(3, "{dir}/sub/00002.hnddc"),
     .converted = {0, 1, 2},
     .prefix = "sub/",
     .header = "sub/series.mhd",
     .header_text = series_header({"00000.hnddc", "00001.hnddc", "00002.hnddc"})},
    {.name = "series_header_cannot_be_written",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-mhd"},
     .files = {{0}, {1}, {2}},
     .out = "File: {dir}/proj.mhd cannot be written: Is a directory\n",
     .converted = {0, 1, 2},
     .blocking_dir = "proj.mhd"},
    {.name = "series_header_of_nothing_found",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-mhd"},
     .files = {},
     .out = summary(0, "{dir}/proj00100.hnd"),
     .err = nothing_found("{dir}/proj00000.hnd", "{dir}/proj00100.hnd")},
    // The refusal names the header on one line.
    {.name = "series_header_cannot_list_line_end",
     .argv = {"hnddc", "{dir}/pr\noj", "-d", "4", "-z", "3", "-mhd"},
     .files = {{0}, {1}},
     .out = "File: {dir}/pr\\noj.mhd cannot list output names that hold a line end\n",
     .prefix = "pr\noj"},
    {.name = "series_header_cannot_list_carriage_return",
     .argv = {"hnddc", "{dir}/pr\roj", "-d", "4", "-z", "3", "-mhd"},
     .files = {{0}, {1}},
     .out = "File: {dir}/pr\\roj.mhd cannot list output names that hold a line end\n",
     .prefix = "pr\roj"},
    // The names it lists are relative to its folder, where a line end does no harm.
    {.name = "series_header_in_folder_with_line_end",
     .argv = {"hnddc", "{dir}/a\nb/proj", "-d", "4", "-z", "3", "-mhd"},
     .files = {{0}, {1}, {2}},
     .out = summary(3, "{dir}/a\\nb/proj00002.hnddc"),
     .converted = {0, 1, 2},
     .prefix = "a\nb/proj",
     .header = "a\nb/proj.mhd",
     .header_text = proj_header},

    // The lines scripts read stay one line each, whatever the names hold.
    {.name = "summary_of_folder_with_carriage_return",
     .argv = {"hnddc", "{dir}/a\rb/proj", "-d", "4", "-z", "3"},
     .files = {{0}},
     .out = summary(1, "{dir}/a\\rb/proj00000.hnddc"),
     .converted = {0},
     .prefix = "a\rb/proj"},
    {.name = "problem_in_folder_with_line_end",
     .argv = {"hnddc", "{dir}/a\nb/proj", "-d", "4", "-z", "3"},
     .files = fault_row::bad_second({1, content::exact_size}),
     .out = "File: {dir}/a\\nb/proj00001.hnd has same size as specified by 4 ndets and 3 nslices\n"
            "File: {dir}/a\\nb/proj00001.hnd has data ending at pixel 2\n",
     .converted = {0},
     .prefix = "a\nb/proj",
     .err = go_on("{dir}/a\\nb/proj00000.hnd", 1)},
    {.name = "output_folder_with_line_end_missing",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-o", "{dir}/no\r\nwhere"},
     .files = {{0}},
     .out = "Folder: {dir}/no\\r\\nwhere cannot take the outputs: No such file or directory\n"},

    // Flushes: none by default; with -sync each output before its rename, and
    // the folder after the last one.
    {.name = "default_run_flushes_nothing",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     .files = {{0}, {1}},
     .out = summary(2, "{dir}/proj00001.hnddc"),
     .converted = {0, 1},
     .calls = renames("{dir}", output_names(2), false)},
    {.name = "sync_flushes_outputs_then_folder",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-sync"},
     .files = {{0}, {1}},
     .out = summary(2, "{dir}/proj00001.hnddc"),
     .converted = {0, 1},
     .calls = renames("{dir}", output_names(2), true)},
    // More outputs than the program keeps pending at once.
    {.name = "sync_flushes_many_outputs",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-sync"},
     .files = good_series(70),
     .out = summary(70, "{dir}/proj00069.hnddc"),
     .converted = first_indices(70),
     .calls = renames("{dir}", output_names(70), true)},
    // Where the system gives no second thread, each group is placed on the
    // main one, in the same order.
    {.name = "sync_without_a_second_thread",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-sync"},
     .files = good_series(70),
     .out = summary(70, "{dir}/proj00069.hnddc"),
     .converted = first_indices(70),
     .calls = renames("{dir}", output_names(70), true),
     .no_threads = true},
    {.name = "sync_flushes_series_header",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-sync", "-mhd"},
     .files = {{0}, {1}, {2}},
     .out = summary(3, "{dir}/proj00002.hnddc"),
     .converted = {0, 1, 2},
     .header = "proj.mhd",
     .header_text = proj_header,
     .calls = renames("{dir}", {"proj00000.hnddc", "proj00001.hnddc", "proj00002.hnddc", "proj.mhd"}, true)},
    {.name = "sync_flushes_output_folder",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-sync", "-o", "{dir}/out"},
     .files = {{0}},
     .out = summary(1, "{dir}/out/proj00000.hnddc"),
     .converted = {0},
     .out_dir = "out",
     .calls = renames("{dir}/out", output_names(1), true)},

    // With -sync outputs wait to be placed; a problem places those written
    // before it, and a failure to place one stops the run at it.
    {.name = "sync_run_stopped_keeps_outputs",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-sync"},
     .files = {{0, content::padded, padding}, {1}, {2, content::invalid_code, 6}, {3}},
     .out = "File: {dir}/proj00002.hnd has an invalid code at pixel 6\n",
     .converted = {0, 1},
     .err = bytes_after("{dir}/proj00000.hnd", padding, 4, 3, 1, 2) + go_on("{dir}/proj00001.hnd", 2)},
    {.name = "sync_output_blocked_by_folder",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-sync"},
     .files = {{0}, {1}, {2}},
     .out = "File: {dir}/proj00001.hnddc cannot be written: Is a directory\n",
     .converted = {0},
     .blocking_dir = "proj00001.hnddc",
     .err = go_on("{dir}/proj00000.hnd", 1)},

    // Outputs into a folder of their own, with or without its separator.
    // A folder's default ACL decides a new file's permissions there, not the
    // umask: the outputs are writable by the group as any new file there is.
    {.name = "outputs_take_the_folders_default_acl",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-mhd"},
     .files = {{0}, {1}},
     .out = summary(2, "{dir}/proj00001.hnddc"),
     .converted = {0, 1},
     .header = "proj.mhd",
     .header_text = series_header(output_names(2)),
     .default_acl = true},
    {.name = "sync_outputs_take_the_folders_default_acl",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-sync"},
     .files = {{0}, {1}},
     .out = summary(2, "{dir}/proj00001.hnddc"),
     .converted = {0, 1},
     .default_acl = true},
    {.name = "read_only_inputs_into_output_folder",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-o", "{dir}/out"},
     .files = {{0}, {1}},
     .out = summary(2, "{dir}/out/proj00001.hnddc"),
     .converted = {0, 1},
     .out_dir = "out",
     .unprivileged = true,
     .read_only = true},
    {.name = "read_only_inputs_beside_them",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     .files = {{0}, {1}},
     .out = "File: {dir}/proj00000.hnddc cannot be created: Permission denied\n",
     .unprivileged = true,
     .read_only = true},
    {.name = "output_folder_with_separator",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-o", "{dir}/out/"},
     .files = {{0}, {1}},
     .out = summary(2, "{dir}/out/proj00001.hnddc"),
     .converted = {0, 1},
     .out_dir = "out"},
    {.name = "output_folder_takes_series_header",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-mhd", "-o", "{dir}/out"},
     .files = {{0}, {1}, {2}},
     .out = summary(3, "{dir}/out/proj00002.hnddc"),
     .converted = {0, 1, 2},
     .out_dir = "out",
     .header = "out/proj.mhd",
     .header_text = proj_header},
    {.name = "output_folder_missing",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-o", "{dir}/out"},
     .files = {{0}},
     .out = "Folder: {dir}/out cannot take the outputs: No such file or directory\n"},
    {.name = "output_folder_is_a_file",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-o", "{dir}/out"},
     .files = {{0}},
     .out = "Folder: {dir}/out cannot take the outputs: Not a directory\n",
     .stale_output = "out"},

    {"no_views",
     {"hnddc", "{dir}/proj", "-s", "0", "-d", "4", "-z", "3"},
     {{0}},
     "Setting nviews (-s) is 0; it must be 1 or more\n"},
    {"negative_views",
     {"hnddc", "{dir}/proj", "-s", "-5", "-d", "4", "-z", "3"},
     {{0}},
     "Setting nviews (-s) is -5; it must be 1 or more\n"},
    {"no_columns",
     {"hnddc", "{dir}/proj", "-d", "0", "-z", "3"},
     {{0}},
     "Setting ndets (-d) is 0; it must be 1 or more\n"},
    {"one_row",
     {"hnddc", "{dir}/proj", "-d", "4", "-z", "1"},
     {{0}},
     "Setting nslices (-z) is 1; it must be 2 or more\n"},
    {"image_too_large",
     {"hnddc", "{dir}/proj", "-d", "2147483647", "-z", "2147483647"},
     {{0}},
     "Settings ndets 2147483647 and nslices 2147483647 make an image too large to address\n"},
    {"negative_jobs",
     {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-j", "-1"},
     {{0}},
     "Setting jobs (-j) is -1; it must be from 0 to 256\n"},
    {"too_many_jobs",
     {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-j", "257"},
     {{0}},
     "Setting jobs (-j) is 257; it must be from 0 to 256\n"},
    // An image the system does not give: the fatal error report once a file
    // has passed the size rules (here one byte over them, so that no note of
    // the same size comes first), and no output.
    {.name = "image_refused_by_memory",
     .argv = {"hnddc", "{dir}/proj", "-d", "4096", "-z", "4096"},
     .files = {{0, content::cut, 4096 * 4096 + 1025}},
     .out = "",
     .stage = staging::little_memory,
     .err = "Calcora run-time error...\nallocation failure 2 in usimatrix()\n...now exiting to system...\n"},
};

// The address sanitizer announces each block it could not give before the
// program sees the refusal; that line is the sanitizer's, not the program's.
// So is qemu-user's announcement of an end by a signal that dumps core, which
// it makes even when no core may be written.
std::string without_sanitizer_warnings(const std::string& err) {
  std::string kept;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("WARNING: AddressSanitizer failed to allocate") != std::string::npos) continue;
    if (emulated && line.starts_with("qemu: uncaught target signal ")) continue;
    kept += line;
    if (!lines.eof()) kept += '\n';
  }
  return kept;
}

#ifdef HNDDC_PNG
constexpr bool png_build = true;
#else
constexpr bool png_build = false;
#endif

#ifdef HNDDC_PICTURE_CHECKER
// The indices as the checker takes them: "0,5,19".
std::string joined_indices(const std::vector<std::int64_t>& indices) {
  std::string text;
  for (const std::int64_t i : indices) text += (text.empty() ? "" : ",") + std::to_string(i);
  return text;
}

// The marks as the checker takes them: "5:U,15:G".
std::string joined_marks(const std::vector<std::pair<std::int64_t, std::string>>& marks) {
  std::string text;
  for (const auto& [i, kinds] : marks) text += (text.empty() ? "" : ",") + std::to_string(i) + ":" + kinds;
  return text;
}

// A word for the shell, in single quotes.
std::string quoted(const std::string& word) {
  std::string text = "'";
  for (const char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}
#endif

// What tests/check_picture.py finds wrong with the picture, read back with
// Pillow; "" when it holds. Where no interpreter with Pillow was found, the
// file must at least be a PNG file.
std::string picture_faults(const fs::path& png, const picture_check& p, const std::string& dir) {
  const std::vector<std::uint8_t> bytes = read_file(png);
  const std::vector<std::uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() < signature.size() || !std::equal(signature.begin(), signature.end(), bytes.begin()))
    return "no PNG file";
#ifdef HNDDC_PICTURE_CHECKER
  std::string command = std::string(HNDDC_PICTURE_CHECKER) + " '" + png.string() + "' " +
                        std::to_string(p.ndets) + " " + std::to_string(p.nslices) + " " +
                        std::to_string(p.found) + " '" + joined_indices(p.indices) + "' --marked '" +
                        joined_marks(p.marked) + "' --dark '" + joined_indices(p.dark) + "'";
  for (const std::string& line : p.caption) command += " --caption " + quoted(substitute(line, dir));
  for (const std::string& line : p.comment) command += " --comment " + quoted(substitute(line, dir));
  command += " 2>&1";
  FILE* checker = popen(command.c_str(), "r");
  if (checker == nullptr) return "the checker cannot be started";
  std::string faults;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, checker)) > 0;) faults.append(chunk, n);
  const int status = pclose(checker);
  if (status != 0 && faults.empty()) faults = "the checker ended with status " + std::to_string(status);
  return faults;
#else
  (void)p;
  (void)dir;
  return "";
#endif
}

// Whether a row's outcome hangs on the order in which its views are
// converted, so that converting them on several threads could change it: a
// run ended by a problem or a signal, -sync, -fit, -o or -mhd, a gap in the
// series, or a view with bytes after its stream or that looks unwritten.
bool order_matters(const run_case& c) {
  if (c.argv.size() < 2 || c.files.empty() || c.argv[1] == "?" || c.argv[1].starts_with('-')) return false;
  const bool stopped = !c.out.ends_with("\tEnd of Program\n");
  const auto given = [&](const char* option) {
    return std::find(c.argv.begin(), c.argv.end(), option) != c.argv.end();
  };
  const bool gap =
      std::adjacent_find(c.files.begin(), c.files.end(), [](const series_file& a, const series_file& b) {
        return b.index != a.index + 1;
      }) != c.files.end();
  const bool told = std::any_of(c.files.begin(), c.files.end(), [](const series_file& f) {
    return f.kind == content::zeroed || f.kind == content::padded || f.kind == content::copy;
  });
  return stopped || c.signal != 0 || given("-sync") || given("-fit") || given("-o") || given("-mhd") || gap ||
         told;
}

// Those rows again, their views converted on 4 threads: every line and file
// must be as on one. The signal rows are stopped at their second temporary,
// which a thread of its own makes, rather than at the first, which the run
// makes before it starts its threads.
std::vector<run_case> on_four_threads(const std::vector<run_case>& rows) {
  std::vector<run_case> threaded;
  for (const run_case& c : rows) {
    if (!order_matters(c)) continue;
    run_case t = c;
    t.name += "_on_4_threads";
    t.argv.insert(t.argv.begin() + 2, {"-j", "4"});
    if (t.signal != 0 && t.signal_at == 1 && t.files.size() > 1) t.signal_at = 2;
    threaded.push_back(t);
  }
  return threaded;
}

class hnddc_run : public testing::TestWithParam<run_case> {};

TEST_P(hnddc_run, output_status_and_files) {
  run_case c = GetParam();
  // A build without PNG support refuses -png before it looks at a file.
  if (!png_build && std::find(c.argv.begin(), c.argv.end(), "-png") != c.argv.end()) {
    c.out = "Option -png cannot be used: this build has no PNG support\n";
    c.err.clear();
    c.converted.clear();
    c.picture.reset();
  }
  if (c.unprivileged && !unprivileged_run_possible()) GTEST_SKIP() << "no user without privileges to run as";
  if (emulated && c.signal == SIGRTMAX)
    GTEST_SKIP() << "qemu-user does not pass the last real-time signal on";
  if (emulated && c.stage == staging::little_memory)
    GTEST_SKIP() << "qemu-user accepts an address-space limit and does not keep it";
  const fs::path dir = make_case_folder();
  ASSERT_FALSE(dir.empty());
  const bool own_filesystem = c.stage == staging::last_inode || c.stage == staging::little_space;
  if (own_filesystem && !mount_own_filesystem(dir)) {
    fs::remove(dir);
    GTEST_SKIP() << "no filesystem of its own can be mounted here";
  }

  std::set<std::string> expected_names;
  std::vector<fs::path> vanishing;
  for (const series_file& f : c.files) {
    const std::string name = file_name(c.prefix, f.index);
    lay_down(dir / name, f, c.ndets, c.nslices);
    if (f.kind == content::vanishing) vanishing.push_back(dir / name);
    add_with_parents(expected_names, name);
  }
  for (const fs::path& v : vanishing) expected_names.erase(v.lexically_relative(dir).string());
  // A file changed in the last seconds may still be being written, which the
  // program tells; the rows' files are older but where a row asks otherwise.
  if (!c.just_written) {
    const timespec hour_ago{time(nullptr) - 3600, 0};
    const timespec times[2] = {hour_ago, hour_ago};
    for (const series_file& f : c.files)
      utimensat(AT_FDCWD, (dir / file_name(c.prefix, f.index)).c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  const std::vector<std::uint8_t> stale(100, 'x');
  if (!c.stale_output.empty()) {
    write_file(dir / c.stale_output, stale);
    expected_names.insert(c.stale_output);
  }
  if (!c.blocking_dir.empty()) {
    fs::create_directory(dir / c.blocking_dir);
    expected_names.insert(c.blocking_dir);
  }
  if (!c.out_dir.empty()) {
    fs::create_directories(dir / c.out_dir);
    add_with_parents(expected_names, c.out_dir);
  }
  if (c.unprivileged) open_to_unprivileged(dir, c.read_only);
  if (c.sticky) {
    if (geteuid() != 0 || !unprivileged_run_possible()) {
      fs::remove_all(dir);
      GTEST_SKIP() << "the earlier output must belong to another user than the run's";
    }
    fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit);
    if (!c.stale_output.empty())
      fs::permissions(dir / c.stale_output, fs::perms::owner_read | fs::perms::owner_write |
                                                fs::perms::group_read | fs::perms::group_write |
                                                fs::perms::others_read | fs::perms::others_write);
  }
  if (c.default_acl && !give_default_acl(dir)) {
    fs::remove_all(dir);
    GTEST_SKIP() << "no ACL can be kept here";
  }

  const auto output_bytes = static_cast<std::uint64_t>(c.ndets) * static_cast<std::uint64_t>(c.nslices) * 4;
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const std::uint64_t output_pages = (output_bytes + page - 1) / page;
  // Room for one more file, or for one and a half outputs.
  if (own_filesystem) {
    const bool limited = c.stage == staging::last_inode
                             ? limit_room(dir, 16 * output_pages * page, 1)
                             : limit_room(dir, (output_pages + output_pages / 2) * page, 16);
    EXPECT_TRUE(limited);
  }

  launch how;
  how.file_size_limit = c.stage == staging::file_size_limit ? output_bytes / 2 : RLIM_INFINITY;
  // 40 MiB: the program with 16 MiB of compressed data fits, a 64 MiB image
  // does not. The address sanitizer's runtime needs far more address space;
  // there its own limit on a block refuses the image instead.
  if (c.stage == staging::little_memory) {
    if (address_sanitizer) how.sanitizer_options = "max_allocation_size_mb=32";
    else how.address_space_limit = rlim_t{40} << 20;
  }
  how.unprivileged = c.unprivileged;
  if (c.signal_ignored) how.ignored_signal = c.signal;
  const bool acts = c.signal != 0 || !vanishing.empty();
  if (acts) {
    // The signal, or the removal, while the temporary asked for is there.
    how.environment.emplace_back("HNDDC_TEST_STOP_AT", std::to_string(c.signal_at));
    how.meanwhile = [&](pid_t child) {
      const auto act = [&] {
        if (c.first_signal != 0) kill(child, c.first_signal);
        if (c.signal != 0) kill(child, c.signal);
        if (c.signal_repeated) kill(child, c.signal);
        for (const fs::path& v : vanishing) fs::remove(v);
      };
      if (!act_while_pending(child, act)) ADD_FAILURE() << "no pending output was met";
    };
  }
  const fs::path calls = dir.string() + ".calls";
  const bool interposed =
      acts || c.calls || c.fault != read_fault::none || c.no_descriptors || c.flush_hangs || c.no_threads;
  if (interposed) how.environment.emplace_back("LD_PRELOAD", interposer_path());
  if (c.calls) {
    write_file(calls, {});
    how.environment.emplace_back("HNDDC_TEST_CALLS", calls.string());
  }
  if (c.fault != read_fault::none)
    how.environment.emplace_back("HNDDC_TEST_READ_FAULT",
                                 (c.fault == read_fault::end ? "end:/" : "io_error:/") +
                                     fs::path(file_name(c.prefix, 1)).filename().string());
  if (c.flush_hangs) how.environment.emplace_back("HNDDC_TEST_FLUSH_HANGS", "1");
  if (c.no_threads) how.environment.emplace_back("HNDDC_TEST_NO_THREADS", "1");
  if (c.no_descriptors) {
    how.environment.emplace_back("HNDDC_TEST_NO_DESCRIPTORS", "1");
    // The leak check at exit needs descriptors of its own, and runs before
    // anything could give them back.
    how.sanitizer_options = "detect_leaks=0";
  }

  const pid_t holder = c.leased ? hold_lease(dir / file_name(c.prefix, 1)) : -1;
  if (c.leased && holder < 0) {
    fs::remove_all(dir);
    GTEST_SKIP() << "no lease can be taken here";
  }

  std::vector<std::string> args;
  for (const std::string& a : c.argv) args.push_back(substitute(a, dir.string()));
  const run_result result = run_program(dir, args, how);
  if (holder > 0) {
    int ended = 0;
    EXPECT_EQ(waitpid(holder, &ended, 0), holder);
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << "the lease was not given up when asked";
  }

  EXPECT_EQ(result.out, substitute(c.out, dir.string()));
  // SIGINT, SIGTERM and SIGHUP alone end the run at the boundary of the view
  // in hand, which threads may have taken past the view the signal fell in:
  // the line says which, and is checked against the outputs below.
  const bool asks = c.first_signal == 0 && !c.signal_ignored &&
                    (c.signal == SIGINT || c.signal == SIGTERM || c.signal == SIGHUP);
  if (!asks) {
    EXPECT_EQ(without_sanitizer_warnings(result.err), substitute(c.err, dir.string()));
  }
  // The sanitizer's shadow memory and an emulator's own are not the
  // program's. The peak counts the pages of this process the program shared
  // until it started, a few MiB.
  if (c.most_kib != 0 && !address_sanitizer && !emulated) {
    EXPECT_LE(result.peak_kib, c.most_kib) << "KiB resident at the peak";
  }
  const bool ends_by_signal = c.signal != 0 && !c.signal_ignored;
  if (ends_by_signal && c.first_signal != 0) {
    // Two signals taken at once: the first taken asks, the other ends it.
    EXPECT_TRUE(result.signal == c.signal || result.signal == c.first_signal) << result.signal;
  } else if (ends_by_signal) {
    EXPECT_EQ(result.signal, c.signal);
  } else {
    // Every end of the program, a complete run included; 0 only for a clean
    // run under -strict.
    EXPECT_EQ(result.status, c.status);
  }
  // A signal falls in the first file whose output is not there.
  std::vector<std::int64_t> converted = c.converted;
  if (ends_by_signal) {
    for (const series_file& f : c.files) {
      if (!fs::exists(dir / output_of(c, f.index))) break;
      converted.push_back(f.index);
    }
  }
  if (asks) {
    const std::string go_on =
        converted.empty()
            ? "hnddc: no view is in place; -st " + std::to_string(c.files.front().index) + " goes on\n"
            : "hnddc: views to {dir}/" + file_name(c.prefix, converted.back()) + " are in place; -st " +
                  std::to_string(converted.back() + 1) + " goes on\n";
    EXPECT_EQ(without_sanitizer_warnings(result.err), substitute(go_on, dir.string()));
  }
  std::set<std::string> outputs;
  for (const std::int64_t index : converted) {
    const std::string name = output_of(c, index);
    EXPECT_EQ(read_file(dir / name), expected_output(c, index)) << name;
    // The permissions any new file gets in its folder.
    struct stat info {};
    EXPECT_EQ(stat((dir / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.default_acl ? 0664u : 0644u) << name;
    expected_names.insert(name);
    outputs.insert(name);
  }
  // An older output is replaced only by a complete one.
  if (!c.stale_output.empty() && !outputs.contains(c.stale_output)) {
    EXPECT_EQ(read_file(dir / c.stale_output), stale);
  }
  if (!c.header.empty()) {
    const std::vector<std::uint8_t> header = read_file(dir / c.header);
    EXPECT_EQ(std::string(header.begin(), header.end()), c.header_text);
    expected_names.insert(c.header);
  }
  if (c.picture) {
    EXPECT_EQ(picture_faults(dir / c.picture->file, *c.picture, dir.string()), "") << c.picture->file;
    expected_names.insert(c.picture->file);
  }
  if (c.calls) {
    const std::vector<std::uint8_t> seen = read_file(calls);
    const bool durable = std::find(c.argv.begin(), c.argv.end(), "-sync") != c.argv.end();
    std::string stated = substitute(*c.calls, dir.string());
    const std::string place = takes_unnamed_files(dir) ? "link" : "rename";
    for (auto at = stated.find("{place}"); at != std::string::npos; at = stated.find("{place}", at))
      stated.replace(at, 7, place);
    EXPECT_EQ(calls_as_stated(with_temporaries_numbered(std::string(seen.begin(), seen.end())), durable),
              stated);
    fs::remove(calls);
  }
  // Nothing else: no output for a file not converted, no header of a run that
  // did not complete and no temporary left.
  EXPECT_EQ(listing(dir), expected_names);
  if (own_filesystem) umount2(dir.c_str(), MNT_DETACH);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(table, hnddc_run, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<run_case>& row) { return row.param.name; });
INSTANTIATE_TEST_SUITE_P(threaded, hnddc_run, testing::ValuesIn(on_four_threads(cases)),
                         [](const testing::TestParamInfo<run_case>& row) { return row.param.name; });
INSTANTIATE_TEST_SUITE_P(picture, hnddc_run, testing::ValuesIn(picture_rows()),
                         [](const testing::TestParamInfo<run_case>& row) { return row.param.name; });
// The pictures of views converted on 4 threads are those of one.
INSTANTIATE_TEST_SUITE_P(picture_threaded, hnddc_run, testing::ValuesIn(on_four_threads(picture_rows())),
                         [](const testing::TestParamInfo<run_case>& row) { return row.param.name; });

// A pseudo-terminal: the end a terminal program reads and the one the
// program writes to, `columns` wide where not 0.
struct pseudo_terminal {
  int screen_side = -1;
  int program_side = -1;
  std::string name;
};

pseudo_terminal open_pseudo_terminal(unsigned short columns) {
  pseudo_terminal t;
  t.screen_side = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (t.screen_side < 0 || grantpt(t.screen_side) != 0 || unlockpt(t.screen_side) != 0) return t;
  t.name = ptsname(t.screen_side);
  t.program_side = open(t.name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (columns != 0) {
    const winsize size{24, columns, 0, 0};
    ioctl(t.program_side, TIOCSWINSZ, &size);
  }
  return t;
}

// Each drawing of the progress line: what lies between one carriage return
// and the next, the erasing sequence taken off.
std::vector<std::string> drawings(const std::string& shown) {
  std::vector<std::string> lines;
  std::istringstream parts(shown);
  for (std::string part; std::getline(parts, part, '\r');) {
    if (part.ends_with("\x1b[K")) part.resize(part.size() - 3);
    if (!part.empty()) lines.push_back(part);
  }
  return lines;
}

// The progress line is for a person at a terminal: drawn after the first file,
// redrawn at most ten times a second, and erased at the end. The table's rows,
// with standard error a pipe, see none of it.
TEST(hnddc_progress, drawn_on_a_terminal_and_erased) {
  const fs::path dir = make_case_folder();
  ASSERT_FALSE(dir.empty());
  for (const std::int64_t index : {0, 1, 2})
    write_file(dir / file_name("proj", index), file_bytes({index}, 4, 3));
  const pseudo_terminal opened = open_pseudo_terminal(0);
  ASSERT_GE(opened.screen_side, 0);
  ASSERT_GE(opened.program_side, 0);
  const int terminal = opened.screen_side;
  const int screen = opened.program_side;

  launch how;
  how.error_fd = screen;
  const run_result result = run_program(dir, {"hnddc", dir.string() + "/proj", "-d", "4", "-z", "3"}, how);
  close(screen);
  // Everything the program wrote to the terminal, read once no end is open on it.
  const std::string shown = drain(terminal);

  EXPECT_EQ(result.out, summary(3, dir.string() + "/proj00002.hnddc"));
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(std::regex_match(
      shown, std::regex("\rhnddc: 1 of 3 files, [0-9]+\\.[0-9] MB/s, [0-9]+:[0-9]{2} left\x1b\\[K"
                        "(\rhnddc: [23] of 3 files, [0-9]+\\.[0-9] MB/s, [0-9]+:[0-9]{2} left\x1b\\[K)*"
                        "\r\x1b\\[K")))
      << testing::PrintToString(shown);
  fs::remove_all(dir);
}

// Following, the line is the wait for the next view, redrawn as each view is
// taken: a followed series has no count to go to nor time left to show.
TEST(hnddc_progress, following_draws_the_wait_alone) {
  const fs::path dir = make_case_folder();
  ASSERT_FALSE(dir.empty());
  for (const std::int64_t index : {0, 1, 2}) {
    const fs::path view = dir / file_name("proj", index);
    write_file(view, file_bytes({index}, 4, 3));
    // Written long before the run: their writer is done.
    fs::last_write_time(view, fs::last_write_time(view) - std::chrono::minutes(1));
  }
  const pseudo_terminal opened = open_pseudo_terminal(0);
  ASSERT_GE(opened.screen_side, 0);
  ASSERT_GE(opened.program_side, 0);
  const int terminal = opened.screen_side;
  const int screen = opened.program_side;

  launch how;
  how.error_fd = screen;
  const run_result result =
      run_program(dir, {"hnddc", dir.string() + "/proj", "-d", "4", "-z", "3", "-follow", "1"}, how);
  close(screen);
  const std::string shown = drain(terminal);

  EXPECT_EQ(result.out, summary(3, dir.string() + "/proj00002.hnddc"));
  // The line erased, the quiet time's note ends what the terminal shows (its
  // newline the terminal's, a carriage return before it).
  const std::string ending =
      "\r\x1b[Khnddc: no view came for 1 s after " + dir.string() + "/proj00002.hnd\r\n";
  ASSERT_TRUE(shown.ends_with(ending)) << testing::PrintToString(shown);
  const std::vector<std::string> lines = drawings(shown.substr(0, shown.size() - ending.size()));
  EXPECT_FALSE(lines.empty());
  const std::regex waiting("hnddc: [0-3] files?, waiting [01] s for ");
  for (const std::string& line : lines) {
    const std::size_t name = line.find(dir.string() + "/proj0000");
    EXPECT_TRUE(name != std::string::npos && std::regex_match(line.substr(0, name), waiting) &&
                std::regex_match(line.substr(name + dir.string().size()), std::regex("/proj0000[0-3]\\.hnd")))
        << testing::PrintToString(line);
  }
  fs::remove_all(dir);
}

// A view whose length was set before its bytes, written by another program
// while the series is converted: every run either converts it whole or tells
// that it looks unwritten. First in lock step, the writer adding one block at
// a time between runs; then with the writer at work while the runs read.
class live_writer {
 public:
  // Starts a writer of `bytes` at `path`, which sets the file's length first,
  // by ftruncate or posix_fallocate, and writes it `block` bytes at a time.
  live_writer(const fs::path& path, std::vector<std::uint8_t> bytes, bool lock_step, bool allocate = false,
              std::size_t block = default_block)
      : block_(block) {
    if (pipe(go_) != 0 || pipe(done_) != 0) return;
    child_ = fork();
    if (child_ != 0) {
      close(go_[0]);
      close(done_[1]);
      return;
    }
    close(go_[1]);
    close(done_[0]);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    char token = 0;
    const auto length = static_cast<off_t>(bytes.size());
    if (fd < 0 || (allocate ? posix_fallocate(fd, 0, length) : ftruncate(fd, length)) != 0 ||
        write(done_[1], &token, 1) != 1)
      _exit(1);
    for (std::size_t at = 0; at < bytes.size(); at += block) {
      if (lock_step && read(go_[0], &token, 1) != 1) _exit(1);
      const std::size_t n = std::min(block, bytes.size() - at);
      if (pwrite(fd, bytes.data() + at, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) _exit(1);
      if (lock_step && write(done_[1], &token, 1) != 1) _exit(1);
      if (!lock_step) sched_yield();
    }
    _exit(close(fd) == 0 ? 0 : 1);
  }
  live_writer(const live_writer&) = delete;
  live_writer& operator=(const live_writer&) = delete;
  ~live_writer() {
    close(go_[1]);
    close(done_[0]);
    if (child_ > 0) waitpid(child_, nullptr, 0);
  }

  // Waits for the writer's next step: the length set, or a block written.
  bool stepped() {
    char token = 0;
    return read(done_[0], &token, 1) == 1;
  }
  bool step() {
    const char token = 0;
    return write(go_[1], &token, 1) == 1 && stepped();
  }
  // Whether the writer has ended, without waiting for it.
  bool finished() {
    int status = 0;
    if (waitpid(child_, &status, WNOHANG) != child_) return false;
    child_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  static constexpr std::size_t default_block = 4096;
  std::size_t block() const { return block_; }

 private:
  std::size_t block_;
  int go_[2]{-1, -1};
  int done_[2]{-1, -1};
  pid_t child_ = -1;
};

// `check` of the view at `input` as a live writer lays `bytes` down: before
// its first block, after each block (whole after the last), then again and
// again while a writer that does not wait writes it, and once it is whole.
// `check` takes whether the view must be whole by then, or nothing where it
// cannot be known.
void check_while_written(const fs::path& input, const std::vector<std::uint8_t>& bytes,
                         const std::function<void(std::optional<bool>)>& check) {
  {
    live_writer writer(input, bytes, true);
    ASSERT_TRUE(writer.stepped());
    check(false);
    for (std::size_t at = 0; at < bytes.size(); at += writer.block()) {
      ASSERT_TRUE(writer.step());
      SCOPED_TRACE(at);
      check(at + writer.block() >= bytes.size());
    }
  }
  fs::remove(input);
  {
    live_writer writer(input, bytes, false);
    ASSERT_TRUE(writer.stepped());
    while (!writer.finished()) check(std::nullopt);
  }
  check(true);
}

TEST(hnddc_live_writer, view_converted_whole_or_told) {
  const fs::path dir = make_case_folder();
  ASSERT_FALSE(dir.empty());
  constexpr std::int32_t ndets = 128;
  constexpr std::int32_t nslices = 96;
  const std::vector<std::uint8_t> bytes = file_bytes({0}, ndets, nslices);
  const std::vector<std::uint8_t> image = little_endian(image_of(0, ndets, nslices));
  const std::vector<std::string> args = {"hnddc", dir.string() + "/proj",  "-d", std::to_string(ndets),
                                         "-z",    std::to_string(nslices), "-s", "1"};
  const fs::path input = dir / file_name("proj", 0);
  const fs::path output = dir / (file_name("proj", 0) + "dc");
  // Whole, or told; `whole` says which it must be where that is known. At
  // work, a view whose last block came while it was read may be whole and
  // told that it changed; one whole is never told it looks unwritten.
  const auto check = [&](std::optional<bool> whole) {
    const run_result r = run_program(dir, args);
    EXPECT_EQ(r.out, summary(1, output.string()));
    const bool unwritten = r.err.find(" looks unwritten from ") != std::string::npos;
    const bool changed = r.err.find(" changed while it was read") != std::string::npos;
    const bool right = read_file(output) == image;
    if (whole) {
      EXPECT_NE(right, unwritten || changed) << r.err << " in lock step";
      EXPECT_EQ(right, *whole) << r.err;
    } else {
      EXPECT_TRUE(right ? !unwritten : unwritten || changed) << r.err << " at work";
    }
    return right;
  };

  check_while_written(input, bytes, check);
  fs::remove_all(dir);
}

// Under -strict a view told of gets no output: an earlier run's output of it
// stays as it was, the line of its problem is all of standard output and
// the status is 1; one converted whole has status 0.
TEST(hnddc_live_writer, strict_view_whole_or_left_as_it_was) {
  const fs::path dir = make_case_folder();
  ASSERT_FALSE(dir.empty());
  constexpr std::int32_t ndets = 128;
  constexpr std::int32_t nslices = 96;
  const std::vector<std::uint8_t> bytes = file_bytes({0}, ndets, nslices);
  const std::vector<std::uint8_t> image = little_endian(image_of(0, ndets, nslices));
  const std::vector<std::string> args = {"hnddc",  dir.string() + "/proj",  "-d", std::to_string(ndets),
                                         "-z",     std::to_string(nslices), "-s", "1",
                                         "-strict"};
  const fs::path input = dir / file_name("proj", 0);
  const fs::path output = dir / (file_name("proj", 0) + "dc");
  const std::vector<std::uint8_t> stale(100, 'x');
  const auto check = [&](std::optional<bool> whole) {
    write_file(output, stale);
    const run_result r = run_program(dir, args);
    const bool right = r.out == summary(1, output.string());
    if (right) {
      EXPECT_EQ(read_file(output), image);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
    } else {
      const std::string line = r.out.substr(0, r.out.find('\n') + 1);
      EXPECT_EQ(r.out, line);
      EXPECT_TRUE(line.starts_with("File: " + input.string() + " looks unwritten from ") ||
                  line == "File: " + input.string() +
                              " changed while it was read: it may still be being written\n")
          << r.out;
      EXPECT_EQ(read_file(output), stale);
      EXPECT_EQ(r.status, 1);
    }
    if (whole) {
      EXPECT_EQ(right, *whole) << r.out;
    }
    EXPECT_EQ(listing(dir), (std::set<std::string>{input.filename().string(), output.filename().string()}));
  };
  check_while_written(input, bytes, check);
  fs::remove_all(dir);
}

// The same with dark frames of 1024 x 768, whose code table is zero bytes and
// whose differences all fit one byte, so that their unwritten bytes make a
// valid stream: filled in 16 KiB pieces after the length is set by
// ftruncate or posix_fallocate.
TEST(hnddc_live_writer, dark_frame_converted_whole_or_told) {
  const fs::path dir = make_case_folder();
  ASSERT_FALSE(dir.empty());
  const std::vector<std::uint8_t> bytes = file_bytes({0, content::dark}, dark_ndets, dark_nslices);
  const std::vector<std::uint8_t> image =
      little_endian(dark_image({0, content::dark}, dark_ndets, dark_nslices));
  const std::vector<std::string> args = {"hnddc", dir.string() + "/proj", "-s", "1"};
  const fs::path input = dir / file_name("proj", 0);
  const fs::path output = dir / (file_name("proj", 0) + "dc");
  // A view whose last piece came while it was read may be whole and told
  // that it changed; one whole is never told it looks unwritten.
  const auto check = [&](std::optional<bool> whole, const char* how) {
    const run_result r = run_program(dir, args);
    EXPECT_EQ(r.out, summary(1, output.string()));
    const bool unwritten = r.err.find(" looks unwritten from ") != std::string::npos;
    const bool changed = r.err.find(" changed while it was read") != std::string::npos;
    const bool right = read_file(output) == image;
    EXPECT_TRUE(right ? !unwritten : unwritten || changed) << r.err << how;
    if (whole) {
      EXPECT_EQ(right, *whole) << r.err << how;
    }
  };
  constexpr std::size_t piece = 16384;
  for (const bool allocate : {false, true}) {
    const char* how = allocate ? " after posix_fallocate" : " after ftruncate";
    {
      live_writer writer(input, bytes, true, allocate, piece);
      ASSERT_TRUE(writer.stepped());
      check(false, how);
      for (std::size_t at = 0; at < bytes.size(); at += piece) {
        ASSERT_TRUE(writer.step());
        SCOPED_TRACE(at);
        check(at + piece >= bytes.size(), how);
      }
    }
    fs::remove(input);
    {
      live_writer writer(input, bytes, false, allocate, piece);
      ASSERT_TRUE(writer.stepped());
      while (!writer.finished()) check(std::nullopt, how);
    }
    check(true, how);
    fs::remove(input);
  }
  fs::remove_all(dir);
}

}  // namespace

namespace {

// On a terminal narrower than the line, the line is cut one column short of
// its width, so that no redraw wraps and leaves a row behind.
TEST(hnddc_progress, cut_to_the_terminal_width) {
  const fs::path dir = make_case_folder();
  ASSERT_FALSE(dir.empty());
  for (const std::int64_t index : {0, 1, 2})
    write_file(dir / file_name("proj", index), file_bytes({index}, 4, 3));
  const pseudo_terminal terminal = open_pseudo_terminal(30);
  ASSERT_GE(terminal.program_side, 0);
  launch how;
  how.error_fd = terminal.program_side;
  const run_result result = run_program(dir, {"hnddc", dir.string() + "/proj", "-d", "4", "-z", "3"}, how);
  close(terminal.program_side);
  const std::string shown = drain(terminal.screen_side);

  EXPECT_EQ(result.out, summary(3, dir.string() + "/proj00002.hnddc"));
  const std::vector<std::string> lines = drawings(shown);
  ASSERT_FALSE(lines.empty()) << testing::PrintToString(shown);
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 29u) << line;
    EXPECT_TRUE(line.starts_with("hnddc: ")) << line;
  }
  EXPECT_TRUE(shown.ends_with("\r\x1b[K")) << testing::PrintToString(shown);
  fs::remove_all(dir);
}

// A job in the background of its terminal draws nothing there: the program
// runs in a process group of its own in a session whose foreground is
// another group, as a shell's `hnddc ... &` does.
TEST(hnddc_progress, not_drawn_from_the_background) {
  const fs::path dir = make_case_folder();
  ASSERT_FALSE(dir.empty());
  for (const std::int64_t index : {0, 1, 2})
    write_file(dir / file_name("proj", index), file_bytes({index}, 4, 3));
  const pseudo_terminal terminal = open_pseudo_terminal(0);
  ASSERT_GE(terminal.program_side, 0);
  const command start = command_for({"hnddc", dir.string() + "/proj", "-d", "4", "-z", "3"}, false);
  std::vector<char*> argv;
  for (const std::string& a : start.words) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t session = fork();
  if (session == 0) {
    // The session's leader takes the terminal as its controlling one, and so
    // its own group is the foreground; the program's group is another.
    close(out[0]);
    if (setsid() < 0) _exit(126);
    const int controlling = open(terminal.name.c_str(), O_RDWR);
    if (controlling < 0) _exit(126);
    const pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      for (int sig = 1; sig < NSIG; ++sig) std::signal(sig, SIG_DFL);
      dup2(out[1], STDOUT_FILENO);
      dup2(controlling, STDERR_FILENO);
      execv(start.path.c_str(), argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(job, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
  }
  close(out[1]);
  close(terminal.program_side);
  const std::string printed = drain(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(session, &status, 0), session);
  const std::string shown = drain(terminal.screen_side);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(printed, summary(3, dir.string() + "/proj00002.hnddc"));
  EXPECT_EQ(shown, "") << testing::PrintToString(shown);
  fs::remove_all(dir);
}

}  // namespace

// Runs ended outright, by SIGKILL, as the out-of-memory killer or a
// scheduler past its grace time ends a job: no handler runs, and whatever
// the system does not remove itself stays.

// The names in the case folder that are temporaries of hnddc.
std::set<std::string> temporaries_in(const fs::path& dir) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(".hnddc-"))
      found.insert(entry.path().filename().string());
  return found;
}

// Lays down `count` views of the prefix in dir, their outputs' images in
// `images`.
run_case views_laid(const fs::path& dir, const std::string& prefix, std::int64_t count) {
  run_case c{.name = prefix, .argv = {}, .files = good_series(count), .out = "", .prefix = prefix};
  for (const series_file& f : c.files) lay_down(dir / file_name(prefix, f.index), f, c.ndets, c.nslices);
  return c;
}

// Every output of c there is exact; the inputs and outputs are all the folder holds but for `others`.
void expect_outputs_exact(const fs::path& dir, const run_case& c, const std::set<std::string>& others = {}) {
  std::set<std::string> expected = others;
  for (const series_file& f : c.files) {
    expected.insert(file_name(c.prefix, f.index));
    const std::string output = output_of(c, f.index);
    if (!fs::exists(dir / output)) continue;
    EXPECT_EQ(read_file(dir / output), expected_output(c, f.index)) << output;
    expected.insert(output);
  }
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, expected);
}

// Runs the program on c in dir with `options`, stopped at its `step`th step
// of the outputs (HNDDC_TEST_STOP_AT_STEP) and killed there; a run that ends
// before it ends as it does.
void run_killed_at(const fs::path& dir, const run_case& c, const std::vector<std::string>& options, long step,
                   bool named) {
  launch how;
  how.environment = {{"LD_PRELOAD", interposer_path()}, {"HNDDC_TEST_STOP_AT_STEP", std::to_string(step)}};
  if (named) how.environment.emplace_back("HNDDC_TEST_NO_UNNAMED", "1");
  how.meanwhile = [](pid_t child) { act_while_pending(child, [child] { kill(child, SIGKILL); }); };
  std::vector<std::string> args = {"hnddc", (dir / c.prefix).string(),     "-d", "4", "-z", "3",
                                   "-s",    std::to_string(c.files.size())};
  args.insert(args.end(), options.begin(), options.end());
  const run_result result = run_program(dir, args, how);
  EXPECT_TRUE(result.signal == SIGKILL || result.status == 1)
      << "signal " << result.signal << ", status " << result.status << "\n"
      << result.out << result.err;
}

// The moments a run is killed at, drawn from a seed that is printed, so that
// a failing one can be run again: HNDDC_TEST_KILL_SEED gives it, and
// HNDDC_TEST_KILL_MOMENTS how many a mode (4 unless told).
std::vector<long> kill_moments(long most) {
  const char* seed_given = std::getenv("HNDDC_TEST_KILL_SEED");
  const char* moments_given = std::getenv("HNDDC_TEST_KILL_MOMENTS");
  const unsigned seed = seed_given != nullptr ? static_cast<unsigned>(std::strtoul(seed_given, nullptr, 10))
                                              : std::random_device{}();
  const long count = moments_given != nullptr ? std::strtol(moments_given, nullptr, 10) : 4;
  std::printf("kill moments from seed %u\n", seed);
  std::mt19937 draw(seed);
  std::uniform_int_distribution<long> moment(1, most);
  std::vector<long> moments;
  for (long i = 0; i < count; ++i) moments.push_back(moment(draw));
  return moments;
}

struct kill_mode {
  const char* name;
  std::vector<std::string> options;
  bool own_filesystem;  // a memory file system of its own, rather than the case folder's
};

void PrintTo(const kill_mode& m, std::ostream* os) { *os << m.name; }

class hnddc_killed : public testing::TestWithParam<kill_mode> {};

// Killed at any step of 300 views, into a folder with no output yet, a run
// leaves no temporary: each is unnamed until it is in place. Every output
// there is exact, and a second run completes the rest without a word.
TEST_P(hnddc_killed, leaves_no_temporary) {
  const kill_mode& mode = GetParam();
  constexpr std::int64_t views = 300;
  for (const long step : kill_moments(2 * views)) {
    const fs::path dir = make_case_folder();
    ASSERT_FALSE(dir.empty());
    if (mode.own_filesystem && !mount_own_filesystem(dir)) {
      fs::remove(dir);
      GTEST_SKIP() << "no filesystem of its own can be mounted here";
    }
    std::printf("%s: killed at step %ld\n", mode.name, step);
    SCOPED_TRACE("killed at step " + std::to_string(step));
    const run_case c = views_laid(dir, "proj", views);
    run_killed_at(dir, c, mode.options, step, false);
    EXPECT_EQ(temporaries_in(dir), std::set<std::string>{});
    expect_outputs_exact(dir, c);
    const run_result again = run_program(
        dir, {"hnddc", (dir / "proj").string(), "-d", "4", "-z", "3", "-s", std::to_string(views)});
    EXPECT_EQ(again.err, "");
    expect_outputs_exact(dir, c);
    EXPECT_TRUE(fs::exists(dir / output_of(c, views - 1))) << again.out;
    if (mode.own_filesystem) umount2(dir.c_str(), MNT_DETACH);
    fs::remove_all(dir);
  }
}

// Over earlier outputs, each is linked under a temporary name and renamed
// over the earlier one; a run killed between the two leaves that one
// temporary, which the next run into the folder removes and tells.
TEST_P(hnddc_killed, over_earlier_outputs_leaves_what_the_next_run_removes) {
  const kill_mode& mode = GetParam();
  constexpr std::int64_t views = 300;
  for (const long step : kill_moments(3 * views)) {
    const fs::path dir = make_case_folder();
    ASSERT_FALSE(dir.empty());
    if (mode.own_filesystem && !mount_own_filesystem(dir)) {
      fs::remove(dir);
      GTEST_SKIP() << "no filesystem of its own can be mounted here";
    }
    std::printf("%s over earlier outputs: killed at step %ld\n", mode.name, step);
    SCOPED_TRACE("killed at step " + std::to_string(step));
    const run_case c = views_laid(dir, "proj", views);
    for (const series_file& f : c.files) write_file(dir / output_of(c, f.index), {'x'});
    run_killed_at(dir, c, mode.options, step, false);
    const std::set<std::string> left = temporaries_in(dir);
    EXPECT_LE(left.size(), 1u);
    const run_result again = run_program(
        dir, {"hnddc", (dir / "proj").string(), "-d", "4", "-z", "3", "-s", std::to_string(views)});
    EXPECT_EQ(again.err, left.empty()
                             ? ""
                             : "hnddc: removed a temporary that ended runs left in " + dir.string() + "/\n");
    expect_outputs_exact(dir, c);
    for (const series_file& f : c.files)
      EXPECT_EQ(read_file(dir / output_of(c, f.index)), expected_output(c, f.index));
    if (mode.own_filesystem) umount2(dir.c_str(), MNT_DETACH);
    fs::remove_all(dir);
  }
}

INSTANTIATE_TEST_SUITE_P(modes, hnddc_killed,
                         testing::Values(kill_mode{"one_thread", {"-j", "1"}, false},
                                         kill_mode{"four_threads", {"-j", "4"}, false},
                                         kill_mode{"sync", {"-sync"}, false},
                                         kill_mode{"one_thread_in_memory", {"-j", "1"}, true},
                                         kill_mode{"four_threads_in_memory", {"-j", "4"}, true},
                                         kill_mode{"sync_in_memory", {"-sync"}, true}),
                         [](const testing::TestParamInfo<kill_mode>& row) {
                           return std::string(row.param.name);
                         });

// What an ended run left in the current folder is told as being there, not
// in a folder named ".".
TEST(hnddc_leftovers, in_the_current_folder_named_so) {
  const fs::path dir = make_case_folder();
  ASSERT_FALSE(dir.empty());
  const run_case c = views_laid(dir, "proj", 2);
  write_file(dir / ".hnddc-abcdef-ghijkl", std::vector<std::uint8_t>(64, 0));
  const run_result run = run_program(dir, {"hnddc", "proj", "-d", "4", "-z", "3"});
  EXPECT_EQ(run.out, summary(2, "proj00001.hnddc"));
  EXPECT_EQ(run.err, "hnddc: removed a temporary that ended runs left in the current folder\n");
  expect_outputs_exact(dir, c);
  fs::remove_all(dir);
}

// A log that takes both streams, as `> log 2>&1` makes it, reads in order:
// the problem line, then where the run goes on, last.
TEST(hnddc_one_stream, problem_then_where_it_goes_on) {
  const fs::path dir = make_case_folder();
  ASSERT_FALSE(dir.empty());
  const run_case c{.name = "repeat", .argv = {}, .files = {{0}, {1}, {2, content::copy, 1}, {3}}, .out = ""};
  for (const series_file& f : c.files) lay_down(dir / file_name(c.prefix, f.index), f, c.ndets, c.nslices);
  const run_result run =
      run_program(dir, {"hnddc", "proj", "-s", "4", "-d", "4", "-z", "3", "-strict"}, {.one_stream = true});
  EXPECT_EQ(run.out,
            "File: proj00002.hnd has the same stream as proj00001.hnd\n"
            "hnddc: views to proj00001.hnd are in place; -st 2 -s 2 goes on\n");
  EXPECT_EQ(run.status, 1);
  fs::remove_all(dir);
}

// Where temporaries are named (a file system without unnamed files), two
// runs write into one folder at once and one of them is killed: a third run
// removes what the killed one left, says how many, and leaves the other's,
// which is locked while it lives; that one then completes, its outputs exact.
TEST(hnddc_killed_named, only_the_ended_runs_temporaries_removed) {
  const fs::path dir = make_case_folder();
  ASSERT_FALSE(dir.empty());
  const run_case kept = views_laid(dir, "kept", 40);
  const run_case killed = views_laid(dir, "killed", 40);
  const run_case third = views_laid(dir, "third", 2);
  const auto args = [&](const run_case& c) {
    return std::vector<std::string>{"hnddc", (dir / c.prefix).string(), "-d", "4", "-z", "3", "-s", "40",
                                    "-sync"};
  };
  const auto named_stop_at = [](long nth) {
    launch how;
    how.environment = {{"LD_PRELOAD", interposer_path()},
                       {"HNDDC_TEST_NO_UNNAMED", "1"},
                       {"HNDDC_TEST_STOP_AT", std::to_string(nth)}};
    return how;
  };
  std::set<std::string> kept_temporaries;
  std::set<std::string> killed_temporaries;
  std::string third_err;
  launch first = named_stop_at(3);
  first.meanwhile = [&](pid_t kept_run) {
    const bool stopped = act_while_pending(kept_run, [&] {
      kept_temporaries = temporaries_in(dir);
      launch second = named_stop_at(5);
      second.meanwhile = [&](pid_t killed_run) {
        act_while_pending(killed_run, [&] {
          for (const std::string& name : temporaries_in(dir))
            if (!kept_temporaries.contains(name)) killed_temporaries.insert(name);
          kill(killed_run, SIGKILL);
        });
      };
      EXPECT_EQ(run_program(dir, args(killed), second).signal, SIGKILL);
      third_err = run_program(dir, args(third)).err;
      EXPECT_EQ(temporaries_in(dir), kept_temporaries);
    });
    EXPECT_TRUE(stopped);
  };
  const run_result kept_run = run_program(dir, args(kept), first);
  EXPECT_EQ(kept_run.status, 1);
  EXPECT_EQ(kept_run.err, "");
  EXPECT_EQ(kept_temporaries.size(), 3u);
  EXPECT_EQ(killed_temporaries.size(), 5u);
  EXPECT_EQ(third_err, "hnddc: removed 5 temporaries that ended runs left in " + dir.string() + "/\n");
  for (const run_case* c : {&kept, &third})
    for (const series_file& f : c->files)
      EXPECT_EQ(read_file(dir / output_of(*c, f.index)), expected_output(*c, f.index));
  std::set<std::string> others;
  for (const run_case* c : {&kept, &third})
    for (const series_file& f : c->files) others.insert(output_of(*c, f.index));
  expect_outputs_exact(dir, killed, [&] {
    std::set<std::string> all = others;
    for (const run_case* c : {&kept, &third})
      for (const series_file& f : c->files) all.insert(file_name(c->prefix, f.index));
    return all;
  }());
  fs::remove_all(dir);
}
