// The file layer on Windows.
//
// Names are UTF-8 inside the program and UTF-16 at the system's calls. A name
// too long for the plain form is given to the system as an absolute name with
// the \\?\ prefix, which lifts the limit of MAX_PATH characters. Errors are
// the system's GetLastError values.
//
// What the POSIX layer does with signals is done here for the console's
// events: Ctrl-C, Ctrl-Break, the console closed, the user logged off, the
// system shut down. The system calls the handler on a thread of its own,
// while the program goes on, so the pending temporaries are tracked under a
// lock that the program also holds while it makes a temporary or renames one
// into place: the handler sees each temporary either pending, and removes it,
// or already in place. Temporaries are open with FILE_SHARE_DELETE, so that
// the handler can remove one the program is still writing: the system removes
// it when the process ends and its handles are closed.
#include "files.h"
#include "files_temporary.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <shellapi.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <thread>
#include <vector>

namespace {

SRWLOCK pending_lock = SRWLOCK_INIT;
// As many as can exist at once, so that none is ever left off.
const char* pending_names[most_temporaries] = {};

// Holds the lock for the life of the object.
class pending_guard {
 public:
  pending_guard() { AcquireSRWLockExclusive(&pending_lock); }
  pending_guard(const pending_guard&) = delete;
  pending_guard& operator=(const pending_guard&) = delete;
  ~pending_guard() { ReleaseSRWLockExclusive(&pending_lock); }
};

// Both with the lock held.
void track(const char* temporary) {
  for (const char*& slot : pending_names) {
    if (slot == nullptr) {
      slot = temporary;
      return;
    }
  }
}

void untrack(const char* temporary) {
  for (const char*& slot : pending_names) {
    if (slot == temporary) {
      slot = nullptr;
      return;
    }
  }
}

// files.h keeps a handle as an integer.
HANDLE handle_of(std::intptr_t handle) { return std::bit_cast<HANDLE>(handle); }

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
  return result;
}

std::string narrow(const wchar_t* text, int length) {
  if (length == 0) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), bytes, nullptr, nullptr);
  return result;
}

// Past this length a plain name is refused by some calls (a folder's name
// must leave room for an 8.3 file name in it).
constexpr std::size_t longest_plain_name = MAX_PATH - 12;

// The name as the system's calls take it.
std::wstring system_name(const std::string& name) {
  std::wstring plain = wide(name);
  if (plain.size() < longest_plain_name || plain.starts_with(L"\\\\?\\") || plain.starts_with(L"\\\\.\\"))
    return plain;
  const DWORD room = GetFullPathNameW(plain.c_str(), 0, nullptr, nullptr);
  if (room == 0) return plain;
  std::wstring full(room, L'\0');
  full.resize(GetFullPathNameW(plain.c_str(), room, full.data(), nullptr));
  // \\server\share\... becomes \\?\UNC\server\share\...
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Removes the pending temporaries and ends the process.
[[noreturn]] void remove_pending_and_end() {
  // Held until the end: the program cannot make or place another temporary.
  AcquireSRWLockExclusive(&pending_lock);
  for (const char* name : pending_names)
    if (name != nullptr) DeleteFileW(system_name(name).c_str());
  // The status the system's own handling of these events ends a process with;
  // like the end by a signal on POSIX, nothing buffered is written out.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

// The console event that asked the run to end, plus one, and the event a
// folder watch's wait is woken by.
std::atomic<int> asked{0};
HANDLE wake = nullptr;

// How long the console's close, a log-off or a shut-down gives the run to
// reach its next view's boundary: the system ends the process itself a few
// seconds after this handler was called.
constexpr DWORD close_grace_ms = 3000;

// The console events whose default handling ends the process. The first
// Ctrl-C, Ctrl-Break or close asks the run to end at its next view's
// boundary; the handler of a close waits for that while the system lets it.
// Any other, and a second one, ends the process at once.
BOOL WINAPI ask_or_stop(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
      int none = 0;
      if (!asked.compare_exchange_strong(none, static_cast<int>(event) + 1)) remove_pending_and_end();
      if (wake != nullptr) SetEvent(wake);
      if (event != CTRL_CLOSE_EVENT) return TRUE;
      Sleep(close_grace_ms);
      remove_pending_and_end();
    }
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      remove_pending_and_end();
    default:
      return FALSE;
  }
}

// Has a drive without its medium answer as an error rather than with a
// dialog box that waits for the user, on this thread while the object lives.
class no_error_box {
 public:
  no_error_box() { SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_); }
  no_error_box(const no_error_box&) = delete;
  no_error_box& operator=(const no_error_box&) = delete;
  ~no_error_box() { SetThreadErrorMode(previous_, nullptr); }

 private:
  DWORD previous_ = 0;
};

bool write_fully(HANDLE file, const std::uint8_t* data, std::size_t count) {
  while (count > 0) {
    // WriteFile counts in 32 bits.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, std::size_t{1} << 30));
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += written;
    count -= written;
  }
  return true;
}

std::string folder_of(const std::string& name) {
  const std::size_t separator = name.find_last_of(path_separators);
  return separator == std::string::npos ? std::string() : name.substr(0, separator + 1);
}

std::int64_t size_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return static_cast<std::int64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
}

// The system counts a file's times in 100-nanosecond steps from 1601-01-01.
std::int64_t modified_time(const BY_HANDLE_FILE_INFORMATION& info) {
  constexpr std::int64_t steps_before_1970 = 116'444'736'000'000'000;
  const std::int64_t steps = static_cast<std::int64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 |
                             info.ftLastWriteTime.dwLowDateTime;
  return (steps - steps_before_1970) * 100;
}

// Whether the open file's owner is the one this user's new files get.
bool owned_by_this_user(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return false;
  bool same = false;
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD bytes = 0;
    GetTokenInformation(token, TokenOwner, nullptr, 0, &bytes);
    std::vector<std::byte> room(bytes);
    if (bytes != 0 && GetTokenInformation(token, TokenOwner, room.data(), bytes, &bytes))
      same = EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(room.data())->Owner) != 0;
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return same;
}

// How long an input that another program holds is waited for.
constexpr DWORD sharing_wait_ms = 2000;

// The console's output code page as the program found it, given back at exit.
UINT original_output_page = 0;

void restore_output_page() { SetConsoleOutputCP(original_output_page); }

}  // namespace

const char* const path_separators = "\\/";

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  int count = 0;
  if (LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) arguments.push_back(narrow(words[i], static_cast<int>(wcslen(words[i]))));
    LocalFree(words);
  } else {
    arguments.assign(argv, argv + argc);
  }
  // Names print as they are, whatever code page the console had; the progress
  // line's terminal sequences are understood where the console can.
  if (const UINT page = GetConsoleOutputCP(); page != 0 && page != CP_UTF8) {
    original_output_page = page;
    SetConsoleOutputCP(CP_UTF8);
    std::atexit(restore_output_page);
  }
  // Each note is on its way when it is told, as on POSIX: the C library here
  // may hold standard error back in a buffer until the process ends, where
  // an interrupted run would lose it and a shared stream would have it after
  // the summary. Each message is one call, which writes it in one piece.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  HANDLE error_stream = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(error_stream, &mode))
    SetConsoleMode(error_stream, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  return arguments;
}

void guard_interruptions() {
  if (wake == nullptr) wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  static const bool installed = SetConsoleCtrlHandler(ask_or_stop, TRUE) != 0;
  static_cast<void>(installed);
}

int ending_asked() { return asked.load(); }

void end_as_asked() { remove_pending_and_end(); }

// Polling alone: the folder's change notifications would not say which
// file changed, nor whether its writer is done.
folder_watch watch_folder(const std::string& /*folder*/) { return {}; }

void end_watch(folder_watch& watch) { watch = {}; }

folder_events wait_folder(folder_watch& /*watch*/, std::int64_t milliseconds) {
  if (asked.load() == 0) {
    if (wake != nullptr)
      WaitForSingleObject(wake, static_cast<DWORD>(std::min<std::int64_t>(milliseconds, 60'000)));
    else Sleep(static_cast<DWORD>(std::min<std::int64_t>(milliseconds, 60'000)));
  }
  return {};
}

// A console has no background jobs.
error_terminal error_terminal_state() {
  HANDLE error_stream = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(error_stream, &mode)) return {false, 0, false};
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const int columns =
      GetConsoleScreenBufferInfo(error_stream, &info) ? info.srWindow.Right - info.srWindow.Left + 1 : 0;
  return {true, columns, true};
}

// The processors of the process's affinity mask, which covers one group of
// at most 64.
int usable_processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return std::popcount(static_cast<std::uint64_t>(process));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::string system_message(int error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(error), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string message = length == 0 ? "Error " + std::to_string(static_cast<DWORD>(error))
                                    : narrow(text, static_cast<int>(length));
  if (text != nullptr) LocalFree(text);
  // The system's texts end in a line end, which a message inside a line must not have.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message;
}

open_result open_input(const std::string& name) {
  const no_error_box quiet;
  // Backup semantics open a folder too, so that it is told apart as not
  // regular rather than refused. A named pipe with no free instance fails at
  // once rather than waiting for one.
  const std::wstring system = system_name(name);
  const auto open = [&] {
    return CreateFileW(system.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  };
  HANDLE file = open();
  // A file another program has open for writing, sharing nothing, is
  // usually one it is finishing: it is waited for a moment, tried again at
  // growing steps, before it is told as refused.
  DWORD waited = 0;
  for (DWORD step = 1;
       file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION && waited < sharing_wait_ms;
       step = std::min<DWORD>(step * 2, 100)) {
    Sleep(step);
    waited += step;
    file = open();
  }
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Missing is a name that is not there at all; a link whose target is gone
    // is there (its own attributes are read, not its target's), and is told
    // as a name that cannot be opened.
    if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) &&
        GetFileAttributesW(system_name(name).c_str()) == INVALID_FILE_ATTRIBUTES)
      return {.status = {.kind = file_kind::missing, .error = static_cast<int>(error)}, .file = {}};
    // A named pipe whose every instance is taken is told as what it is.
    if (error == ERROR_PIPE_BUSY) return {.status = {.kind = file_kind::not_regular, .error = 0}, .file = {}};
    return {.status = {.kind = file_kind::failed, .error = static_cast<int>(error)}, .file = {}};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // Anything but a file on a disk (a console, a device, a pipe) is not regular.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return {.status = {.kind = file_kind::not_regular, .error = 0}, .file = {}};
  }
  if (!GetFileInformationByHandle(file, &info)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    return {.status = {.kind = file_kind::failed, .error = static_cast<int>(error)}, .file = {}};
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(file);
    return {.status = {.kind = file_kind::not_regular, .error = 0}, .file = {}};
  }
  return {.status = {},
          .file = {.handle = std::bit_cast<std::intptr_t>(file),
                   .size = size_of(info),
                   .modified = modified_time(info)}};
}

void close_input(const input_file& file) { CloseHandle(handle_of(file.handle)); }

bool input_changed(const input_file& file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle_of(file.handle), &info)) return false;
  return size_of(info) != file.size || modified_time(info) != file.modified;
}

read_result read_fully(const input_file& file, std::uint8_t* buffer, std::int64_t count,
                       std::int64_t offset) {
  HANDLE handle = handle_of(file.handle);
  std::int64_t got = 0;
  while (got < count) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::int64_t>(count - got, std::int64_t{1} << 30));
    const auto at = static_cast<std::uint64_t>(offset + got);
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD n = 0;
    if (!ReadFile(handle, buffer + got, chunk, &n, &where)) {
      // Reading from the end on is the end of the file, not a failure.
      const DWORD e = GetLastError();
      if (e == ERROR_HANDLE_EOF) return {.status = {.kind = file_kind::ended, .error = 0}, .got = got};
      return {.status = {.kind = file_kind::failed, .error = static_cast<int>(e)}, .got = got};
    }
    if (n == 0) return {.status = {.kind = file_kind::ended, .error = 0}, .got = got};
    got += n;
  }
  return {.status = {}, .got = got};
}

std::int64_t trailing_hole(const input_file& file) {
  // Only a sparse file has ranges without data; the ranges are asked for a
  // few at a time, from the end of the last one told, a bounded number of
  // times.
  HANDLE handle = handle_of(file.handle);
  FILE_BASIC_INFO basic{};
  if (file.size == 0 || !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      (basic.FileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) == 0)
    return file.size;
  constexpr int most_queries = 16;
  std::int64_t data_end = 0;
  std::int64_t from = 0;
  for (int i = 0; i < most_queries; ++i) {
    FILE_ALLOCATED_RANGE_BUFFER asked{};
    asked.FileOffset.QuadPart = from;
    asked.Length.QuadPart = file.size - from;
    FILE_ALLOCATED_RANGE_BUFFER ranges[64]{};
    DWORD bytes = 0;
    const BOOL done = DeviceIoControl(handle, FSCTL_QUERY_ALLOCATED_RANGES, &asked, sizeof asked, ranges,
                                      sizeof ranges, &bytes, nullptr);
    if (!done && GetLastError() != ERROR_MORE_DATA) return file.size;
    const DWORD count = bytes / sizeof ranges[0];
    if (count > 0) data_end = ranges[count - 1].FileOffset.QuadPart + ranges[count - 1].Length.QuadPart;
    if (done) return std::min(data_end, file.size);
    if (count == 0) return file.size;
    from = data_end;
  }
  return file.size;
}

namespace {

// The name as the system's rename by handle takes it: in the system's own
// form, \??\ and the full name.
std::wstring native_name(const std::string& name) {
  const std::wstring given = wide(name);
  const DWORD room = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  std::wstring full(room, L'\0');
  full.resize(room == 0 ? 0 : GetFullPathNameW(given.c_str(), room, full.data(), nullptr));
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return L"\\??\\" + full.substr(4);
  if (full.starts_with(L"\\\\")) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

bool mark_for_deletion(HANDLE file, bool marked) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = marked ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Renames the open file to `name`, replacing what is there.
bool rename_open_file(HANDLE file, const std::string& name) {
  const std::wstring target = native_name(name);
  const std::size_t bytes = target.size() * sizeof(wchar_t);
  std::vector<std::byte> room(sizeof(FILE_RENAME_INFO) + bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(room.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, target.data(), bytes);
  return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(room.size())) != 0;
}

// What a refused rename over `name` came to: held_open where another
// program has the file of that name open without sharing its removal, which
// the system tells as a sharing violation, or as access denied, as it does
// for a file it cannot replace for its permissions; cannot_write otherwise.
file_status rename_failure(DWORD error, const std::string& name) {
  bool held =
      error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_USER_MAPPED_FILE;
  if (error == ERROR_ACCESS_DENIED) {
    HANDLE there = CreateFileW(system_name(name).c_str(), DELETE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (there != INVALID_HANDLE_VALUE) CloseHandle(there);
    else held = GetLastError() == ERROR_SHARING_VIOLATION;
  }
  return {.kind = held ? file_kind::held_open : file_kind::cannot_write, .error = static_cast<int>(error)};
}

// The process's number and the time it started, which each temporary's name
// is made from.
std::uint64_t process_seed() {
  static const std::uint64_t seed =
      static_cast<std::uint64_t>(GetCurrentProcessId()) << 32 ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return seed;
}

}  // namespace

// A new file gets the permissions its folder passes on to files made in it;
// the temporary is made with no security of its own, so that it does too.
// It is open with a handle that shares only its removal, which is its lock,
// and marked for deletion, so that the system removes it however the
// process ends, until it is put in place; where the file system cannot mark
// it, it stays a named temporary for the console handler and
// remove_leftovers.
file_status write_temporary(pending_output& p, const void* data, std::size_t count, bool /*waits*/) {
  const std::string folder = folder_of(p.name);
  DWORD error = ERROR_FILE_EXISTS;
  HANDLE file = INVALID_HANDLE_VALUE;
  {
    const pending_guard guard;
    std::string candidate = folder + std::string(temporary_name_length, ' ');
    for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
      fill_temporary_name(candidate.data() + folder.size(), process_seed());
      file = CreateFileW(system_name(candidate).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        p.temporary = std::make_unique<char[]>(candidate.size() + 1);
        std::memcpy(p.temporary.get(), candidate.c_str(), candidate.size() + 1);
        p.handle = std::bit_cast<std::intptr_t>(file);
        track(p.temporary.get());
        p.vanishes = mark_for_deletion(file, true);
        break;
      }
      error = GetLastError();
    }
  }
  if (file == INVALID_HANDLE_VALUE)
    return {.kind = file_kind::cannot_create, .error = static_cast<int>(error)};
  // The temporary stays open while it waits: the system flushes a file
  // through a handle that may write it.
  if (!write_fully(file, static_cast<const std::uint8_t*>(data), count)) {
    error = GetLastError();
    remove_temporary(p);
    return {.kind = file_kind::cannot_write, .error = static_cast<int>(error)};
  }
  return {};
}

file_status flush_temporary(const pending_output& p) {
  if (FlushFileBuffers(handle_of(p.handle))) return {};
  return {.kind = file_kind::cannot_write, .error = static_cast<int>(GetLastError())};
}

// A marked temporary is renamed through its handle, its mark cleared first
// and set again where the rename fails; a durable one is flushed once more,
// which writes the rename through to the device. One that is not marked is
// closed and renamed by name, the rename written through when durable.
// Under the lock, so that the handler sees the temporary either pending or
// in place.
file_status put_in_place(pending_output& p, bool durable) {
  const pending_guard guard;
  HANDLE file = handle_of(p.handle);
  if (p.vanishes) {
    if (!mark_for_deletion(file, false))
      return {.kind = file_kind::cannot_write, .error = static_cast<int>(GetLastError())};
    if (!rename_open_file(file, p.name)) {
      const DWORD error = GetLastError();
      mark_for_deletion(file, true);
      return rename_failure(error, p.name);
    }
    untrack(p.temporary.get());
    p.handle = -1;
    p.vanishes = false;
    const bool flushed = !durable || FlushFileBuffers(file);
    const DWORD error = flushed ? 0 : GetLastError();
    CloseHandle(file);
    return flushed ? file_status{}
                   : file_status{.kind = file_kind::cannot_write, .error = static_cast<int>(error)};
  }
  p.handle = -1;
  if (!CloseHandle(file)) return {.kind = file_kind::cannot_write, .error = static_cast<int>(GetLastError())};
  const DWORD how = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
  if (!MoveFileExW(system_name(p.temporary.get()).c_str(), system_name(p.name).c_str(), how))
    return rename_failure(GetLastError(), p.name);
  untrack(p.temporary.get());
  return {};
}

void remove_temporary(pending_output& p) {
  const pending_guard guard;
  if (p.handle != -1) CloseHandle(handle_of(p.handle));
  p.handle = -1;
  DeleteFileW(system_name(p.temporary.get()).c_str());
  untrack(p.temporary.get());
}

std::string host_name() {
  wchar_t name[256];
  DWORD length = 256;
  return GetComputerNameExW(ComputerNameDnsHostname, name, &length) ? narrow(name, static_cast<int>(length))
                                                                    : std::string();
}

bool locks_seen_by_all(const std::string& folder) {
  const std::wstring name = system_name(folder.empty() ? "." : folder);
  wchar_t root[MAX_PATH + 1];
  return GetVolumePathNameW(name.c_str(), root, MAX_PATH + 1) &&
         !std::wstring_view(root).starts_with(L"\\\\") && GetDriveTypeW(root) != DRIVE_REMOTE;
}

// Opened sharing nothing, which a run's own handle on its temporary refuses
// while it lives; marked for deletion only once it is known to be a file
// (no folder, no link) whose owner is the one this user's new files get.
bool remove_if_abandoned(const std::string& name) {
  const no_error_box quiet;
  HANDLE file = CreateFileW(system_name(name).c_str(), GENERIC_READ | DELETE | READ_CONTROL, 0, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  bool removed = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                 (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                 owned_by_this_user(file) && mark_for_deletion(file, true);
  CloseHandle(file);
  return removed;
}

// Windows has no call that flushes a folder's entries for a program without
// the right to open the whole volume; each durable rename was written through
// to the device as it was made (MOVEFILE_WRITE_THROUGH). What is left is to
// tell a folder that is no longer there.
file_status sync_folder(const std::string& folder) {
  const std::wstring name = system_name(folder.empty() ? "." : folder);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return {.kind = file_kind::failed, .error = static_cast<int>(GetLastError())};
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return {.kind = file_kind::failed, .error = ERROR_DIRECTORY};
  return {};
}

bool only_owner_replaces(const std::string& /*name*/) { return false; }

bool is_missing(const std::string& name) {
  const no_error_box quiet;
  if (GetFileAttributesW(system_name(name).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::optional<file_identity> identity_of(const std::string& name) {
  const no_error_box quiet;
  // Opened for no access at all, folders too, so that no other opener is kept out.
  HANDLE file =
      CreateFileW(system_name(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!known) return std::nullopt;
  return file_identity{.device = info.dwVolumeSerialNumber,
                       .file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

file_status folder_status(const std::string& name) {
  const no_error_box quiet;
  const DWORD attributes = GetFileAttributesW(system_name(name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    const file_kind kind = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? file_kind::missing
                           : error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME ? file_kind::bad_name
                                                                                        : file_kind::failed;
    return {.kind = kind, .error = static_cast<int>(error)};
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return {.kind = file_kind::not_folder, .error = ERROR_DIRECTORY};
  return {};
}

folder_listing list_folder(const std::string& folder, std::size_t most) {
  const no_error_box quiet;
  folder_listing listed{.names = {}, .status = {}};
  const std::wstring pattern = system_name(folder.empty() ? ".\\" : folder) + L"*";
  WIN32_FIND_DATAW entry{};
  HANDLE listing = FindFirstFileW(pattern.c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) {
    // No entry, or no folder at all: nothing of the series is there.
    const DWORD failure = GetLastError();
    if (failure != ERROR_FILE_NOT_FOUND && failure != ERROR_PATH_NOT_FOUND)
      listed.status = {.kind = file_kind::failed, .error = static_cast<int>(failure)};
    return listed;
  }
  std::size_t seen = 0;
  bool more = true;
  do {
    const std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..")
      listed.names.push_back(narrow(entry.cFileName, static_cast<int>(name.size())));
    more = ++seen < most;
  } while (more && FindNextFileW(listing, &entry));
  const DWORD last = more ? GetLastError() : ERROR_NO_MORE_FILES;
  if (last != ERROR_NO_MORE_FILES)
    listed.status = {.kind = file_kind::failed, .error = static_cast<int>(last)};
  FindClose(listing);
  return listed;
}
