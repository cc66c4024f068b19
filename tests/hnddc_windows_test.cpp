// The hnddc program end to end on Windows: each row lays down a series in a
// fresh folder, runs the real hnddc.exe there as a process of its own and
// checks its standard output byte for byte, its exit status and every file the
// folder holds afterwards.
//
// The rows are those that mean something on this platform: the conversion
// with every way of writing a prefix (backslashes, slashes, mixed, relative,
// a drive letter, a name longer than MAX_PATH, characters outside ASCII), the
// size rules, the stream faults, inputs the system refuses and outputs that
// cannot be written. A row whose system message is part of the output gets
// it from the system, as the program does. The drive rows need a drive G:
// that the test may write to, which its root's file hnddc-test-drive marks;
// under Wine the build maps one (tests/CMakeLists.txt).
#include "fault_rows.h"
#include "series_files.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace series_files;

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), n);
  return result;
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string result(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), n, nullptr,
                      nullptr);
  return result;
}

// The system's words for an error, as the program tells them.
std::string message_of(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string message = utf8(std::wstring(text, n));
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message;
}

// The absolute \\?\ form of a path, which every call below takes whatever its
// length, so that the test reaches the long names the program must handle.
std::wstring long_form(const std::wstring& path) {
  const DWORD room = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full(room, L'\0');
  full.resize(GetFullPathNameW(path.c_str(), room, full.data(), nullptr));
  return L"\\\\?\\" + full;
}

std::wstring join(const std::wstring& folder, const std::string& name) {
  std::wstring path = folder + L"\\" + wide(name);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

// Makes every folder on the way to `path`, which ends in a file name.
void make_parents(const std::wstring& path) {
  const std::wstring full = long_form(path);
  // Past \\?\ and the drive, every separator ends a folder.
  for (std::size_t at = full.find(L'\\', 7); at != std::wstring::npos; at = full.find(L'\\', at + 1))
    CreateDirectoryW(full.substr(0, at).c_str(), nullptr);
}

bool write_file(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
  make_parents(path);
  HANDLE file = CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(file);
  return ok;
}

// A file changed in the last seconds may still be being written, which the
// program tells; the rows' files are older.
bool changed_an_hour_ago(const std::wstring& path) {
  HANDLE file = CreateFileW(long_form(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER time{};
  time.LowPart = now.dwLowDateTime;
  time.HighPart = now.dwHighDateTime;
  time.QuadPart -= 3600ULL * 10'000'000;  // in steps of 100 ns
  const FILETIME hour_ago{time.LowPart, time.HighPart};
  const bool set = SetFileTime(file, nullptr, nullptr, &hour_ago) != 0;
  CloseHandle(file);
  return set;
}

std::optional<std::vector<std::uint8_t>> read_file(const std::wstring& path) {
  HANDLE file = CreateFileW(long_form(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (DWORD n = 0; ReadFile(file, chunk, sizeof chunk, &n, nullptr) && n > 0;)
    bytes.insert(bytes.end(), chunk, chunk + n);
  CloseHandle(file);
  return bytes;
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(long_form(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Calls `each` with every entry below `folder`, folders after what they hold,
// as paths relative to it.
void walk(const std::wstring& folder, const std::wstring& relative,
          const std::function<void(const std::wstring&, bool)>& each) {
  WIN32_FIND_DATAW found;
  const std::wstring here = relative.empty() ? folder : folder + L"\\" + relative;
  HANDLE search = FindFirstFileW((long_form(here) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = relative.empty() ? name : relative + L"\\" + name;
    const bool is_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (is_folder) walk(folder, path, each);
    each(path, is_folder);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

std::set<std::wstring> listing(const std::wstring& folder) {
  std::set<std::wstring> names;
  walk(folder, L"", [&](const std::wstring& path, bool) { names.insert(path); });
  return names;
}

void remove_tree(const std::wstring& folder) {
  walk(folder, L"", [&](const std::wstring& path, bool is_folder) {
    const std::wstring full = long_form(folder + L"\\" + path);
    SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (is_folder) RemoveDirectoryW(full.c_str());
    else DeleteFileW(full.c_str());
  });
  RemoveDirectoryW(long_form(folder).c_str());
}

void add_with_parents(std::set<std::wstring>& names, const std::string& relative) {
  std::wstring path = wide(relative);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  for (std::size_t end = path.size(); end != std::wstring::npos && end > 0; end = path.rfind(L'\\', end - 1))
    names.insert(path.substr(0, end));
}

// One argument as the C runtime and CommandLineToArgvW read it back: quoted
// when it holds a blank or a quote or is empty, backslashes doubled before a
// quote.
std::wstring quoted(const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos) return word;
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    text += c;
  }
  text.append(2 * backslashes, L'\\');
  return text + L"\"";
}

struct run_result {
  DWORD status;
  std::string out;
  std::string err;
};

std::string drain(HANDLE pipe) {
  std::string text;
  char chunk[4096];
  for (DWORD n = 0; ReadFile(pipe, chunk, sizeof chunk, &n, nullptr) && n > 0;) text.append(chunk, n);
  CloseHandle(pipe);
  return text;
}

// The program, as an absolute name taken while the working folder is still
// the one the test was started in.
const std::wstring program = long_form(wide(HNDDC_PATH)).substr(4);

// Runs the program in `folder` with the given words, argv[0] first, while
// `meanwhile` acts on it from outside.
run_result run_program(const std::wstring& folder, const std::vector<std::string>& words,
                       const std::function<void(const PROCESS_INFORMATION&)>& meanwhile = {},
                       bool one_stream = false) {
  std::wstring line;
  for (const std::string& word : words) line += (line.empty() ? L"" : L" ") + quoted(wide(word));
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &inherited, 0) || !CreatePipe(&err_read, &err_write, &inherited, 0))
    return {~0u, "", "no pipe"};
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE no_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = no_input;
  startup.hStdOutput = out_write;
  startup.hStdError = one_stream ? out_write : err_write;
  PROCESS_INFORMATION child{};
  // Wine on a busy machine now and then fails to start a process with an
  // internal error; the start is tried again then, the program's run once.
  bool started = false;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) {
      if (GetLastError() != ERROR_INTERNAL_ERROR) break;
      Sleep(200);
    }
    started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                             nullptr, folder.c_str(), &startup, &child);
  }
  CloseHandle(out_write);
  CloseHandle(err_write);
  CloseHandle(no_input);
  if (!started) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    return {~0u, "", "cannot start the program: " + message_of(GetLastError())};
  }
  std::string err;
  std::thread err_reader([&] { err = drain(err_read); });
  if (meanwhile) meanwhile(child);
  run_result result{~0u, drain(out_read), ""};
  err_reader.join();
  result.err = err;
  WaitForSingleObject(child.hProcess, INFINITE);
  GetExitCodeProcess(child.hProcess, &result.status);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  return result;
}

// Where a row's folder is.
enum class place {
  temporary,  // a fresh folder among the user's temporary files
  drive_g,    // a fresh folder at the root of the test drive G:
  built_in,   // G:\Kestrovandel itself, the built-in series' folder
};

// What is done around the run.
enum class staging {
  none,
  held_input,    // the second input is held open by another handle that shares nothing
  held_output,   // the earlier output is held open by another handle that shares all but its removal, as a
                 // viewer
  folder_input,  // a folder stands at the second input's name
  interrupted,   // Ctrl-Break while a temporary output is there
  terminated,    // TerminateProcess while a temporary output is there, as Task Manager's "End task" does
  pipe_waiting,  // a named pipe with an instance waiting for a client at the first input's name
  pipe_busy,     // the same pipe with its one instance taken by another client
};

struct run_case {
  const char* name;
  std::vector<std::string> argv;  // argv[0] first; "{dir}" stands for the row's folder
  std::vector<series_file> files;
  std::string out;                        // standard output, "{dir}" as in argv
  std::vector<std::int64_t> converted{};  // indices whose output must hold their image
  std::string prefix = "proj";            // of the files, relative to the row's folder
  std::int32_t ndets = 4;                 // dimensions the files are encoded with
  std::int32_t nslices = 3;
  std::string stale_output{};  // a file already there, replaced only by a converted output
  std::string blocking_dir{};  // a folder where an output should go
  place where = place::temporary;
  staging stage = staging::none;
  std::string output_folder{};      // where the outputs go, relative to the row's folder, for -o
  std::vector<std::string> also{};  // other files the run must write, relative to the row's folder
  std::string err{};                // standard error
  bool one_stream = false;          // standard error goes where standard output does; `out` has both in order
  std::string picture{};            // the -png picture the run writes, relative to the row's folder
};

void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

// "{dir}" stands for the row's folder and "{pipes}" for its place among the
// named pipes.
std::string substitute(std::string text, const std::string& dir, const std::string& pipes) {
  for (const auto& [token, value] :
       {std::pair{std::string("{dir}"), dir}, std::pair{std::string("{pipes}"), pipes}})
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
      text.replace(at, token.size(), value);
  return text;
}

// Three folders of 100 characters: past MAX_PATH before the file name.
const std::string long_prefix =
    std::string(100, 'd') + "\\" + std::string(100, 'e') + "\\" + std::string(100, 'f') + "\\proj";
// A prefix in Latin, Greek and Japanese letters, in a folder of its own.
const std::string unicode_prefix =
    "donn\xC3\xA9"
    "es\\\xCE\xB5\xCE\xB9\xCE\xBA\xCF\x8C\xCE\xBD\xCE\xB1_"
    "\xE6\x8A\x95\xE5\xBD\xB1_";

// The rows that break the second of three files of the fault layout.
using fault_row = fault_rows<run_case>;

// A picture in that series' folder, its name in Japanese and Greek letters.
const std::string unicode_picture =
    "donn\xC3\xA9"
    "es\\\xE6\x8A\x95\xE5\xBD\xB1 \xCE\xB5.png";

const std::vector<run_case> cases = {
    {"help_question_mark", {"hnddc", "?"}, {}, help_text},
    {"help_as_invoked",
     {"bin\\hnddc.exe", "?"},
     {},
     "\nCone Beam CT Decompress the HND format file\n"
     "Usage: bin\\hnddc.exe proj -p pxls[256] -d dets[1024] -st IMGOFF[0] -s steps[1000] -z slice[768] "
     "-fov [400.0mm]\nexample: bin\\hnddc.exe proj -s 450.\n\n"},
    {"help_long", {"hnddc", "--help"}, {}, options_text},

    // The built-in series is looked for where it says, on drive G:.
    {.name = "no_argument_nothing_found",
     .argv = {"hnddc"},
     .files = {},
     .out = summary(0, "G:\\Kestrovandel\\Proj_00100.hnd"),
     .where = place::built_in,
     .err = "hnddc: no file of the series was found; the first name tried was "
            "G:\\Kestrovandel\\Proj_00000.hnd\n"
            "hnddc: the folder G:\\Kestrovandel\\ is not there\n"},
    // Each note is on its way when told: on one stream with standard output,
    // it comes before the summary, not when the process ends.
    {.name = "notes_before_the_summary_on_one_stream",
     .argv = {"hnddc", "{dir}\\proj", "-d", "4", "-z", "3", "-s", "1"},
     .files = {{0}, {1}},
     .out = "hnddc: the series goes on past the 1 file of -s: {dir}\\proj00001.hnd is there too\n" +
            summary(1, "{dir}\\proj00000.hnddc"),
     .converted = {0},
     .one_stream = true},
    {.name = "no_argument_converts_built_in_series",
     .argv = {"hnddc"},
     .files = {{0}, {1}},
     .out = summary(2, "G:\\Kestrovandel\\Proj_00001.hnddc"),
     .converted = {0, 1},
     .prefix = "Proj_",
     .ndets = 1024,
     .nslices = 768,
     .where = place::built_in},

    {"backslash_prefix",
     {"hnddc", "{dir}\\proj", "-d", "4", "-z", "3"},
     {{0}, {1}, {2}},
     summary(3, "{dir}\\proj00002.hnddc"),
     {0, 1, 2}},
    {"slash_prefix",
     {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     {{0}, {1}},
     summary(2, "{dir}/proj00001.hnddc"),
     {0, 1}},
    {"mixed_separators",
     {"hnddc", "{dir}\\sub/deeper\\proj", "-d", "4", "-z", "3"},
     {{0}, {1}},
     summary(2, "{dir}\\sub/deeper\\proj00001.hnddc"),
     {0, 1},
     "sub\\deeper\\proj"},
    {"relative_prefix",
     {"hnddc", "sub\\proj", "-d", "4", "-z", "3"},
     {{0}, {1}},
     summary(2, "sub\\proj00001.hnddc"),
     {0, 1},
     "sub\\proj"},
    {.name = "drive_letter_prefix",
     .argv = {"hnddc", "{dir}\\Proj_", "-s", "3", "-d", "4", "-z", "3"},
     .files = {{0}, {1}, {2}},
     .out = summary(3, "{dir}\\Proj_00002.hnddc"),
     .converted = {0, 1, 2},
     .prefix = "Proj_",
     .where = place::drive_g},
    {"long_names",
     {"hnddc", "{dir}\\" + long_prefix, "-d", "4", "-z", "3"},
     {{0}, {1}},
     summary(2, "{dir}\\" + long_prefix + "00001.hnddc"),
     {0, 1},
     long_prefix},
    {"names_outside_ascii",
     {"hnddc", "{dir}\\" + unicode_prefix, "-d", "4", "-z", "3"},
     {{0}, {1}},
     summary(2, "{dir}\\" + unicode_prefix + "00001.hnddc"),
     {0, 1},
     unicode_prefix},
    {.name = "output_folder_with_backslash",
     .argv = {"hnddc", "{dir}\\proj", "-d", "4", "-z", "3", "-o", "{dir}\\out"},
     .files = {{0}, {1}},
     .out = summary(2, "{dir}\\out\\proj00001.hnddc"),
     .converted = {0, 1},
     .output_folder = "out"},
    {.name = "series_header",
     .argv = {"hnddc", "{dir}\\proj", "-d", "4", "-z", "3", "-mhd"},
     .files = {{0}, {1}},
     .out = summary(2, "{dir}\\proj00001.hnddc"),
     .converted = {0, 1},
     .also = {"proj.mhd"}},
    {.name = "durable_outputs",
     .argv = {"hnddc", "{dir}\\proj", "-d", "4", "-z", "3", "-sync"},
     .files = {{0}, {1}, {2}},
     .out = summary(3, "{dir}\\proj00002.hnddc"),
     .converted = {0, 1, 2}},
    // Words the command line's rule leaves aside are told on standard error.
    {.name = "words_left_aside_are_told",
     .argv = {"hnddc", "{dir}\\proj", "-O", "{dir}\\out", "/sync", "-d", "4", "-z", "3.5"},
     .files = {{0}, {1}},
     .out = summary(2, "{dir}\\proj00001.hnddc"),
     .converted = {0, 1},
     .err = "hnddc: -O is no option and was ignored\nhnddc: {dir}\\out is no option and was ignored\n"
            "hnddc: /sync is no option and was ignored\nhnddc: -z 3.5 was read as -z 3\n"},
    {.name = "gap_of_100_bridged",
     .argv = {"hnddc", "{dir}\\proj", "-d", "4", "-z", "3"},
     .files = {{0}, {101}},
     .out = summary(2, "{dir}\\proj00101.hnddc"),
     .converted = {0, 101},
     .err = "hnddc: {dir}\\proj00101.hnd follows 100 missing indices, 1 to 100\n"
            "hnddc: the scan bridged 1 gap, 100 missing indices\n"},
    // Past a gap that ends the scan, the folder's listing names the next view.
    {.name = "gap_of_101_ends_scan",
     .argv = {"hnddc", "{dir}\\proj", "-d", "4", "-z", "3"},
     .files = {{0}, {102}},
     .out = summary(1, "{dir}\\proj00000.hnddc"),
     .converted = {0},
     .err =
         "hnddc: the series goes on past 101 missing indices in a row: {dir}\\proj00102.hnd is there too\n"},
    {.name = "negative_index",
     .argv = {"hnddc", "{dir}\\proj", "-st", "-2", "-d", "4", "-z", "3"},
     .files = {{-2}, {0}},
     .out = summary(2, "{dir}\\proj00000.hnddc"),
     .converted = {-2, 0},
     .err = "hnddc: {dir}\\proj00000.hnd follows 1 missing index, -1\n"
            "hnddc: the scan bridged 1 gap, 1 missing index\n"},

    {"too_small_stops_run",
     {"hnddc", "{dir}\\proj", "-d", "4", "-z", "3"},
     fault_row::bad_second({1, content::cut, 1035}),
     "File: {dir}\\proj00001.hnd has filesize 1035 too small for 4 ndets and 3 nslices\n",
     {0}},
    {"same_size_short_of_stored_pixels",
     {"hnddc", "{dir}\\proj", "-d", "4", "-z", "3"},
     fault_row::bad_second({1, content::exact_size}),
     "File: {dir}\\proj00001.hnd has same size as specified by 4 ndets and 3 nslices\n"
     "File: {dir}\\proj00001.hnd has data ending at pixel 2\n",
     {0}},
    {"same_size_short_of_differences",
     {"hnddc", "{dir}\\proj", "-d", "8", "-z", "8"},
     fault_row::bad_second({1, content::exact_size}),
     "File: {dir}\\proj00001.hnd has same size as specified by 8 ndets and 8 nslices\n"
     "File: {dir}\\proj00001.hnd has data ending at pixel 23\n",
     {0},
     "proj",
     8,
     8},
    fault_row::cut_second("empty_file", 0, too_small(0)),
    fault_row::cut_second("header_only", 1024, too_small(1024)),
    fault_row::cut_second("cut_inside_first_row", inside(fault_ndets - 1), ends_at(fault_ndets - 1)),
    fault_row::cut_second("cut_inside_pixel_w", inside(fault_ndets), ends_at(fault_ndets)),
    fault_row::cut_second("cut_inside_differences", inside(fault_pixels / 2), ends_at(fault_pixels / 2)),
    fault_row::cut_second("cut_one_byte_short", before(fault_pixels) - 1, ends_at(fault_pixels - 1)),
    fault_row::invalid_code_at("invalid_code_first", fault_ndets + 1),
    fault_row::invalid_code_at("invalid_code_middle", fault_pixels / 2),
    fault_row::invalid_code_at("invalid_code_last", fault_pixels - 1),

    // The scan stops at a candidate it cannot take; the files before it are
    // converted. One that another program holds is waited for a moment
    // first; this one is held for the whole run.
    {.name = "input_held_by_another_program",
     .argv = fault_row::argv(),
     .files = fault_row::bad_second({1}),
     .out = "File: {dir}\\proj00001.hnd cannot be opened: " + message_of(ERROR_SHARING_VIOLATION) + "\n",
     .converted = {0},
     .ndets = fault_ndets,
     .nslices = fault_nslices,
     .stage = staging::held_input},
    {.name = "folder_at_input_name",
     .argv = fault_row::argv(),
     .files = {{0}, {2}},
     .out = "File: {dir}\\proj00001.hnd is not a regular file\n",
     .converted = {0},
     .ndets = fault_ndets,
     .nslices = fault_nslices,
     .stage = staging::folder_input},
    {"existing_output_replaced",
     {"hnddc", "{dir}\\proj", "-d", "4", "-z", "3"},
     {{0}},
     summary(1, "{dir}\\proj00000.hnddc"),
     {0},
     "proj",
     4,
     3,
     "proj00000.hnddc"},
    {"output_blocked_by_folder",
     {"hnddc", "{dir}\\proj", "-d", "4", "-z", "3"},
     {{0}, {1}, {2}},
     "File: {dir}\\proj00001.hnddc cannot be written: " + message_of(ERROR_ACCESS_DENIED) + "\n",
     {0},
     "proj",
     4,
     3,
     "",
     "proj00001.hnddc"},
    // The picture is encoded by the system's imaging component, its comment
    // added as on Linux; tests/CMakeLists.txt reads one back with Pillow.
    {.name = "picture_of_a_series",
     .argv = {"hnddc", "{dir}\\proj", "-d", "4", "-z", "3", "-png", "{dir}\\series.png"},
     .files = {{0}, {1}, {2}},
     .out = summary(3, "{dir}\\proj00002.hnddc"),
     .converted = {0, 1, 2},
     .picture = "series.png"},
    {.name = "picture_named_in_three_alphabets",
     .argv = {"hnddc", "{dir}\\" + unicode_prefix, "-d", "4", "-z", "3", "-png", "{dir}\\" + unicode_picture},
     .files = {{0}, {1}},
     .out = summary(2, "{dir}\\" + unicode_prefix + "00001.hnddc"),
     .converted = {0, 1},
     .prefix = unicode_prefix,
     .picture = unicode_picture},
    {.name = "picture_blocked_by_folder",
     .argv = {"hnddc", "{dir}\\proj", "-d", "4", "-z", "3", "-png", "{dir}\\series.png"},
     .files = {{0}, {1}},
     .out = "File: {dir}\\series.png cannot be written: " + message_of(ERROR_ACCESS_DENIED) + "\n",
     .converted = {0, 1},
     .blocking_dir = "series.png"},
    {.name = "output_folder_missing",
     .argv = {"hnddc", "{dir}\\proj", "-d", "4", "-z", "3", "-o", "{dir}\\nowhere"},
     .files = {{0}},
     .out = "Folder: {dir}\\nowhere cannot take the outputs: " + message_of(ERROR_FILE_NOT_FOUND) + "\n"},
    // A viewer holds the earlier output open: the words say so, and that a
    // rerun replaces it once it is closed.
    {.name = "output_held_by_another_program",
     .argv = {"hnddc", "{dir}\\proj", "-d", "4", "-z", "3"},
     .files = {{0}},
     .out = "File: {dir}\\proj00000.hnddc cannot be written: another program has it open; closing it there "
            "lets a rerun replace it\n",
     .stale_output = "proj00000.hnddc",
     .stage = staging::held_output},
    // A batch file's -o "G:\out dir\" reaches the program as G:\out dir": the
    // words say why and how to write it.
    {.name = "output_folder_quote_kept_by_backslash",
     .argv = {"hnddc", "{dir}\\proj", "-d", "4", "-z", "3", "-o", "{dir}\\out dir\""},
     .files = {{0}},
     .out =
         "Folder: {dir}\\out dir\" cannot take the outputs: a \\\" is read as a quote mark in the name, not "
         "as the end of the quote; write -o \"{dir}\\out dir\" or -o \"{dir}\\out dir\\\\\"\n"},
    {.name = "output_folder_is_a_file",
     .argv = {"hnddc", "{dir}\\proj", "-d", "4", "-z", "3", "-o", "{dir}\\proj00000.hnd"},
     .files = {{0}},
     .out = "Folder: {dir}\\proj00000.hnd cannot take the outputs: " + message_of(ERROR_DIRECTORY) + "\n"},
    // A pipe is opened without waiting for it, whether an instance of it is
    // free, or taken and opening it would have to wait.
    {.name = "named_pipe_at_input_name",
     .argv = {"hnddc", "{pipes}\\proj", "-d", "4", "-z", "3"},
     .files = {},
     .out = "File: {pipes}\\proj00000.hnd is not a regular file\n",
     .stage = staging::pipe_waiting},
    {.name = "busy_named_pipe_at_input_name",
     .argv = {"hnddc", "{pipes}\\proj", "-d", "4", "-z", "3"},
     .files = {},
     .out = "File: {pipes}\\proj00000.hnd is not a regular file\n",
     .stage = staging::pipe_busy},
    // On four threads: the outputs put in place in the order of the views; at
    // a problem, no later view's output written, nor an earlier run's output
    // of one replaced.
    {.name = "threads_convert_series",
     .argv = {"hnddc", "{dir}\\proj", "-d", "4", "-z", "3", "-j", "4"},
     .files = {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}},
     .out = summary(10, "{dir}\\proj00009.hnddc"),
     .converted = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {.name = "threads_problem_mid_series",
     .argv = {"hnddc", "{dir}\\proj", "-d", "4", "-z", "3", "-j", "4"},
     .files = {{0}, {1}, {2, content::invalid_code, 6}, {3}, {4}, {5}},
     .out = "File: {dir}\\proj00002.hnd has an invalid code at pixel 6\n",
     .converted = {0, 1},
     .stale_output = "proj00004.hnddc"},
    {.name = "threads_durable_outputs",
     .argv = {"hnddc", "{dir}\\proj", "-d", "4", "-z", "3", "-sync", "-j", "4"},
     .files = {{0}, {1}, {2}, {3}, {4}, {5}},
     .out = summary(6, "{dir}\\proj00005.hnddc"),
     .converted = {0, 1, 2, 3, 4, 5}},
    {.name = "threads_interrupted_by_ctrl_break",
     .argv = {"hnddc", "{dir}\\proj", "-d", "2048", "-z", "2048", "-j", "4"},
     .files = {{0}, {1}, {2}, {3}},
     .out = "",
     .ndets = 2048,
     .nslices = 2048,
     .stage = staging::interrupted},
    // Ended from the console while an output is pending: Windows ends a process
    // on Ctrl-C and Ctrl-Break with this status.
    {.name = "interrupted_by_ctrl_break",
     .argv = {"hnddc", "{dir}\\proj", "-d", "2048", "-z", "2048"},
     .files = {{0}, {1}, {2}},
     .out = "",
     .ndets = 2048,
     .nslices = 2048,
     .stage = staging::interrupted},
    // Ended outright while outputs are pending: no handler runs, and the
    // system removes the temporaries, each marked for deletion until it is
    // in place.
    {.name = "terminated",
     .argv = {"hnddc", "{dir}\\proj", "-d", "2048", "-z", "2048"},
     .files = {{0}, {1}, {2}},
     .out = "",
     .ndets = 2048,
     .nslices = 2048,
     .stage = staging::terminated},
    {.name = "threads_terminated",
     .argv = {"hnddc", "{dir}\\proj", "-d", "2048", "-z", "2048", "-j", "4"},
     .files = {{0}, {1}, {2}, {3}},
     .out = "",
     .ndets = 2048,
     .nslices = 2048,
     .stage = staging::terminated},
    {.name = "sync_terminated",
     .argv = {"hnddc", "{dir}\\proj", "-d", "2048", "-z", "2048", "-sync"},
     .files = {{0}, {1}, {2}},
     .out = "",
     .ndets = 2048,
     .nslices = 2048,
     .stage = staging::terminated},
};

// The program writes its two streams in text mode, as Windows programs do:
// every line ends in CR LF.
std::string text_mode(const std::string& text) {
  std::string lines;
  for (const char ch : text) lines += ch == '\n' ? "\r\n" : std::string(1, ch);
  return lines;
}

bool has_test_drive() { return GetFileAttributesW(L"G:\\hnddc-test-drive") != INVALID_FILE_ATTRIBUTES; }

// A folder of its own, made anew.
std::wstring fresh_folder(const std::wstring& under, const char* row) {
  for (unsigned n = GetCurrentProcessId();; ++n) {
    std::wstring folder = under + L"hnddc-" + wide(row) + L"-" + std::to_wstring(n);
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
}

// Ctrl-Break once a temporary output is there. False when none appeared in
// ten seconds, or when there is no console to send the event through.
bool interrupt_while_pending(const std::wstring& folder, const PROCESS_INFORMATION& child, bool& no_console) {
  for (int waited = 0; waited < 10000; ++waited) {
    bool pending = false;
    walk(folder, L"",
         [&](const std::wstring& path, bool) { pending = pending || path.starts_with(L".hnddc-"); });
    if (pending) {
      if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.dwProcessId)) return true;
      no_console = true;
      TerminateProcess(child.hProcess, 99);
      return false;
    }
    if (WaitForSingleObject(child.hProcess, 1) == WAIT_OBJECT_0) return false;
  }
  return false;
}

// TerminateProcess once a temporary output is there. False when none
// appeared in ten seconds.
bool terminate_while_pending(const std::wstring& folder, const PROCESS_INFORMATION& child) {
  for (int waited = 0; waited < 10000; ++waited) {
    bool pending = false;
    walk(folder, L"",
         [&](const std::wstring& path, bool) { pending = pending || path.starts_with(L".hnddc-"); });
    if (pending) return TerminateProcess(child.hProcess, 9) != 0;
    if (WaitForSingleObject(child.hProcess, 1) == WAIT_OBJECT_0) return false;
  }
  return false;
}

class hnddc_windows_run : public testing::TestWithParam<run_case> {};

TEST_P(hnddc_windows_run, output_status_and_files) {
  const run_case& c = GetParam();
  wchar_t temporary[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temporary);
  // The rows on drive G: hold its built-in folder one at a time.
  HANDLE drive_lock = nullptr;
  std::wstring folder;
  if (c.where == place::temporary) {
    folder = fresh_folder(temporary, c.name);
  } else {
    if (c.where == place::drive_g && !has_test_drive())
      GTEST_SKIP() << "no test drive G: (marked by G:\\hnddc-test-drive) here";
    if (c.where == place::built_in) {
      drive_lock = CreateMutexW(nullptr, FALSE, L"hnddc_windows_test_built_in_series");
      WaitForSingleObject(drive_lock, INFINITE);
      const bool present = exists(L"G:\\Kestrovandel");
      if (!has_test_drive() && (!c.files.empty() || present)) {
        ReleaseMutex(drive_lock);
        CloseHandle(drive_lock);
        GTEST_SKIP() << "no test drive G: here, and the built-in series' folder is not the test's";
      }
      ASSERT_FALSE(present) << "G:\\Kestrovandel was left by an earlier run";
      if (!c.files.empty()) CreateDirectoryW(L"G:\\Kestrovandel", nullptr);
      folder = c.files.empty() ? fresh_folder(temporary, c.name) : L"G:\\Kestrovandel";
    } else {
      folder = fresh_folder(L"G:\\", c.name);
    }
  }
  ASSERT_FALSE(folder.empty());
  // The series lies in the built-in folder; the program runs from elsewhere.
  const std::wstring run_folder = c.where == place::built_in ? fresh_folder(temporary, c.name) : folder;
  const std::string dir = utf8(folder);

  std::set<std::wstring> expected_names;
  for (const series_file& f : c.files) {
    const std::string name = file_name(c.prefix, f.index);
    EXPECT_TRUE(write_file(join(folder, name), file_bytes(f, c.ndets, c.nslices))) << name;
    EXPECT_TRUE(changed_an_hour_ago(join(folder, name))) << name;
    add_with_parents(expected_names, name);
  }
  const std::vector<std::uint8_t> stale(100, 'x');
  if (!c.stale_output.empty()) {
    EXPECT_TRUE(write_file(join(folder, c.stale_output), stale));
    expected_names.insert(wide(c.stale_output));
  }
  if (!c.blocking_dir.empty()) {
    CreateDirectoryW(long_form(join(folder, c.blocking_dir)).c_str(), nullptr);
    expected_names.insert(wide(c.blocking_dir));
  }
  if (!c.output_folder.empty()) {
    CreateDirectoryW(long_form(join(folder, c.output_folder)).c_str(), nullptr);
    expected_names.insert(wide(c.output_folder));
  }
  if (c.stage == staging::folder_input) {
    const std::string name = file_name(c.prefix, 1);
    CreateDirectoryW(long_form(join(folder, name)).c_str(), nullptr);
    expected_names.insert(wide(name));
  }
  const std::string pipes =
      "\\\\.\\pipe\\hnddc-" + std::string(c.name) + "-" + std::to_string(GetCurrentProcessId());
  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE pipe_client = INVALID_HANDLE_VALUE;
  if (c.stage == staging::pipe_waiting || c.stage == staging::pipe_busy) {
    const std::wstring name = wide(pipes + "\\" + file_name(c.prefix, 0));
    pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                            nullptr);
    EXPECT_NE(pipe, INVALID_HANDLE_VALUE);
    if (c.stage == staging::pipe_busy) {
      pipe_client =
          CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      EXPECT_NE(pipe_client, INVALID_HANDLE_VALUE);
    }
  }
  HANDLE held = INVALID_HANDLE_VALUE;
  if (c.stage == staging::held_input)
    held = CreateFileW(long_form(join(folder, file_name(c.prefix, 1))).c_str(), GENERIC_READ, 0, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  if (c.stage == staging::held_output)
    held = CreateFileW(long_form(join(folder, c.stale_output)).c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);

  std::function<void(const PROCESS_INFORMATION&)> meanwhile;
  bool no_console = false;
  if (c.stage == staging::terminated) {
    meanwhile = [&](const PROCESS_INFORMATION& child) {
      if (!terminate_while_pending(folder, child)) {
        ADD_FAILURE() << "no pending output was met";
        TerminateProcess(child.hProcess, 99);
      }
    };
  }
  if (c.stage == staging::interrupted) {
    meanwhile = [&](const PROCESS_INFORMATION& child) {
      if (!interrupt_while_pending(folder, child, no_console) && !no_console) {
        ADD_FAILURE() << "no pending output was met";
        TerminateProcess(child.hProcess, 99);
      }
    };
  }
  std::vector<std::string> args;
  for (const std::string& a : c.argv) args.push_back(substitute(a, dir, pipes));
  const run_result result = run_program(run_folder, args, meanwhile, c.one_stream);
  for (HANDLE h : {held, pipe_client, pipe})
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);

  const auto finish = [&] {
    remove_tree(folder);
    if (run_folder != folder) remove_tree(run_folder);
    if (drive_lock != nullptr) {
      ReleaseMutex(drive_lock);
      CloseHandle(drive_lock);
    }
  };
  if (no_console) {
    finish();
    GTEST_SKIP() << "no console to send Ctrl-Break through here (Wine without a display has none)";
  }

  EXPECT_EQ(result.out, text_mode(substitute(c.out, dir, pipes)));
  if (c.stage != staging::interrupted) EXPECT_EQ(result.err, text_mode(substitute(c.err, dir, pipes)));
  EXPECT_EQ(result.status, c.stage == staging::interrupted  ? static_cast<DWORD>(STATUS_CONTROL_C_EXIT)
                           : c.stage == staging::terminated ? 9u
                                                            : 1u);

  // Ctrl-Break or the end falls in the first file whose output is not there.
  std::vector<std::int64_t> converted = c.converted;
  if (c.stage == staging::interrupted || c.stage == staging::terminated) {
    for (const series_file& f : c.files) {
      if (!exists(join(folder, file_name(c.prefix, f.index) + "dc"))) break;
      converted.push_back(f.index);
    }
  }
  // Ctrl-Break ends the run at the boundary of the view in hand, which the
  // console's own thread reaches at any view: the line says which.
  if (c.stage == staging::interrupted) {
    const std::string go_on =
        converted.empty() ? "hnddc: no view is in place; -st 0 goes on\n"
                          : "hnddc: views to {dir}\\" + file_name(c.prefix, converted.back()) +
                                " are in place; -st " + std::to_string(converted.back() + 1) + " goes on\n";
    EXPECT_EQ(result.err, text_mode(substitute(go_on, dir, pipes)));
  }
  const std::string outputs_at = c.output_folder.empty() ? std::string() : c.output_folder + "\\";
  std::set<std::wstring> outputs;
  for (const std::int64_t index : converted) {
    const std::string input = file_name(c.prefix, index);
    const std::string name = c.output_folder.empty()
                                 ? input + "dc"
                                 : outputs_at + input.substr(input.find_last_of('\\') + 1) + "dc";
    EXPECT_EQ(read_file(join(folder, name)), little_endian(image_of(index, c.ndets, c.nslices))) << name;
    add_with_parents(expected_names, name);
    outputs.insert(wide(name));
  }
  for (const std::string& name : c.also) add_with_parents(expected_names, name);
  if (!c.picture.empty()) {
    add_with_parents(expected_names, c.picture);
    const std::vector<std::uint8_t> bytes =
        read_file(join(folder, c.picture)).value_or(std::vector<std::uint8_t>{});
    const std::string png(bytes.begin(), bytes.end());
    EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n")) << c.picture;
    const std::size_t text = png.find(std::string("iTXtComment\0\0\0\0\0grey window ", 28));
    EXPECT_NE(text, std::string::npos) << c.picture << ": no comment";
    EXPECT_LT(text, png.find("IDAT")) << c.picture << ": the comment after the image data";
  }
  // An older output is replaced only by a complete one.
  if (!c.stale_output.empty() && !outputs.contains(wide(c.stale_output))) {
    EXPECT_EQ(read_file(join(folder, c.stale_output)), stale);
  }
  // Nothing else: no output for a file not converted and no temporary left.
  EXPECT_EQ(listing(folder), expected_names);
  finish();
}

INSTANTIATE_TEST_SUITE_P(table, hnddc_windows_run, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<run_case>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
