// The program's file work: inputs opened so that nothing can make them wait,
// whole reads, and outputs that appear only complete.
//
// An input is opened without waiting (a named pipe, a socket or a device at
// an input's name would otherwise hold the run for ever) and accepted only if
// it is a regular file. An output is written to a temporary in its own folder
// and put in place under its name only when complete, so that a run stopped
// at any moment by a signal, a full disk or a failed write never leaves a
// truncated file under an output's name. Where the system offers it, the
// temporary cannot outlive its run: on Linux it is a file with no name until
// it is put in place, on Windows a file marked for deletion until then,
// which the system removes however the process ends. Elsewhere it is a
// named temporary, locked while its run holds it; remove_leftovers takes
// away those of runs that ended without removing them. Only a durable write
// also flushes the data to the device before it is put in place, which is
// what protects an output against power loss or a system crash; sync_folder
// then makes the renames themselves durable. guard_interruptions has every
// signal that would end the process remove the named temporaries first.
//
// One interface with one implementation a platform, chosen by the build.
// Internal to hnddc, its Python module and its benchmark floor, which must all
// do the same file work. Every failure is a file_status: what it came to,
// and the system's number for it, told in words by system_message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The characters that end a folder in a path, the one to add first.
extern const char* const path_separators;

// The program's arguments as UTF-8 words, argv[0] first. On POSIX argv as it
// is; on Windows, where argv holds the words in the console's code page, the
// command line the system keeps in UTF-16, converted. There the console is
// also set to show UTF-8 output (its code page given back at exit) and the
// terminal sequences of a progress line.
std::vector<std::string> program_arguments(int argc, char** argv);

// Standard error as a progress line on it sees it: whether it is a terminal,
// its width in columns (0 when the terminal does not say), and whether this
// process may draw on it: not while it is a job in the terminal's background,
// where a line would land on the shell's prompt and what the user types.
struct error_terminal {
  bool is_terminal;
  int columns;
  bool foreground;
};
error_terminal error_terminal_state();

// Has every catchable signal whose default action ends the process remove the
// pending temporary output and then end the process by the same signal, and
// ignores the file size limit's signal, so that past that limit a write fails
// like any other. Faults of the program itself (bad memory access, bad
// instruction, abort) are left to their default. On Windows the same is done
// for the console's events that end a process (Ctrl-C, Ctrl-Break, the
// console closed, log-off, shut-down), which then ends with the status the
// system gives them. Idempotent.
//
// SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and the console
// closed) are the ways a user ends a run, so the first of them only asks the
// run to end: ending_asked says which, and a folder watch's wait returns at
// once. The run stops at its next view's boundary and then calls
// end_as_asked. A second one ends the process at once, as every other
// ending signal does.
void guard_interruptions();

// The signal that asked the run to end (on Windows the console's event plus
// one), 0 for none. Safe to call on any thread at any time.
int ending_asked();

// Removes the pending temporaries and ends the process by the signal that
// asked it to end, as that signal's default action would have.
[[noreturn]] void end_as_asked();

// The system's words for an error number.
std::string system_message(int error);

// What a file operation came to: ok, or the failure a caller tells apart.
enum class file_kind {
  ok,
  missing,        // nothing of that name: it, or a folder on its way, does not exist
  not_regular,    // a folder, a named pipe, a socket or a device, where a file is wanted
  not_folder,     // a file where a folder is wanted
  bad_name,       // a name the system cannot hold at all (on Windows, one with a character no name may have)
  ended,          // the file ended before the bytes asked for
  cannot_create,  // an output's temporary cannot be made
  cannot_write,   // an output cannot be written, flushed or put in place
  held_open,      // an output cannot be put in place: another program has the file of its name open
  failed,         // any other refusal of the system
};

// One failure, or none: its kind and the system's number for it (errno on
// POSIX, GetLastError's code on Windows; 0 where the system gave none, as
// for missing, not_regular or ended).
struct file_status {
  file_kind kind = file_kind::ok;
  int error = 0;
};

inline bool succeeded(const file_status& status) { return status.kind == file_kind::ok; }

// An input file open for reading. `size` is its length and `modified` the
// time of its last change (nanoseconds since 1970-01-01 UTC) when it was
// opened.
struct input_file {
  std::intptr_t handle;
  std::int64_t size;
  std::int64_t modified;
};

struct open_result {
  file_status status;  // ok, missing, not_regular or failed
  input_file file;     // for ok; give it back with close_input
};

// Opens `name` for reading without waiting on it, whatever it is, and takes
// its size. Anything but a regular file is closed again and refused.
open_result open_input(const std::string& name);

void close_input(const input_file& file);

// Whether the open file's size or time of last change now differs from those
// taken when it was opened, as another program writing it would make them;
// false when the system cannot tell.
bool input_changed(const input_file& file);

// How a whole read ended: ok, failed, or ended when the file ended after
// `got` bytes.
struct read_result {
  file_status status;
  std::int64_t got;
};

// Reads count bytes at offset into buffer.
read_result read_fully(const input_file& file, std::uint8_t* buffer, std::int64_t count, std::int64_t offset);

// Where the bytes the file system holds no data for begin, when they run to
// the end of the open file: a hole of a sparse file, or space set aside for
// it and never written (a preallocated extent, or pages of a memory file
// system that were never filled), both of which read as zero bytes. The
// file's size when its last byte is data, or when the system cannot tell
// (a file system without the query, a file that is not sparse on Windows).
// Data written and not yet flushed to the device counts as data. Asks the
// file system a bounded number of times, whatever the file's holes.
std::int64_t trailing_hole(const input_file& file);

// An output written to its temporary and not yet in place. The temporary is
// made in the output's folder, with the permissions a new file gets there
// (0666 less the umask, or the folder's default ACL); the output's name
// appears only when it is put in place, complete, by place_output or by a
// batch. A named temporary has a short name of its own, and from the moment
// it has it until it is put in place or removed, it is on the list of those
// the interruption guard removes, whichever thread wrote it.
//
// `temporary` is set from the moment there is a temporary: its name, or ""
// for an unnamed one, which vanishes with the process.
struct pending_output {
  std::unique_ptr<char[]> temporary;  // its address is what the signal handler removes
  std::string name;
  std::intptr_t handle = -1;  // the temporary while open; -1 once closed
  bool vanishes = false;  // the system removes it however the process ends: unnamed, or marked for deletion
};

// Writes count bytes as the temporary of the output `name` into p: ok, or
// cannot_create or cannot_write. With `durable`, it is to wait in a batch:
// its write-back is started and, where the platform can flush a closed named
// file, it is closed. On failure nothing is left. Safe to call on several
// threads at once.
file_status write_unplaced(pending_output& p, const std::string& name, const void* data, std::size_t count,
                           bool durable);

// Puts the output in place, its data flushed to the device first with
// `durable`: ok, or cannot_write or held_open. On failure its temporary is
// removed and whatever was at its name stays.
file_status place_output(pending_output& p, bool durable);

// Removes the temporary of an output not put in place.
void discard_output(pending_output& p);

// Writes count bytes as the file `name` through a temporary that is put in
// place only when complete: write_unplaced, then place_output.
file_status write_output(const std::string& name, const void* data, std::size_t count, bool durable);

// Durable outputs, made durable a group at a time. Each output is written to
// its temporary at once and its write-back started; its name appears only
// when the group is placed: every temporary of the group flushed to the
// device in order, then each renamed into place in order. One flush after
// another of data already on its way costs the device about what one flush
// costs, where writing and flushing each output in turn would wait for the
// device once an output.
//
// How placing a batch ended: `placed` outputs are in place; on failure,
// `failed` is the output that could not be, and it and those after it are
// removed.
struct place_result {
  file_status status;
  std::size_t placed;
  std::string failed;
};

// A batch: the group being filled, and the one before it, placed on a second
// thread while the next is written, or on the calling thread when the system
// gives no thread.
struct durable_batch {
  std::vector<pending_output> pending;
  std::vector<pending_output> placing;
  std::thread placer;
  std::optional<place_result> placed;  // what placing `placing` did, read once the placer has ended
};

// Outputs a batch holds before add_pending places them.
inline constexpr std::size_t durable_group = 32;

// The most threads that write temporaries at once, each one at a time.
inline constexpr std::size_t most_writers = 256;

// The most temporaries that exist at once, each of which the signal handler
// removes when it is named, and each of which holds a descriptor: a batch's
// group being placed, the next group, and the one output each writer may
// hold beside them. Outputs written one at a time (write_output) come only
// before a batch or after it is placed.
inline constexpr std::size_t most_temporaries = 2 * durable_group + most_writers;

// Hands an output written with write_unplaced(durable) to the batch, where it
// waits; when the batch is full, places it first. Outputs must be handed in
// the order they are to appear.
place_result add_pending(durable_batch& batch, pending_output&& p);

// The outcome of an output whose write_unplaced failed with `written`, in
// the batch's order: the group being placed is waited for, so that what is
// in place is known and its own failure, the earlier one, comes first;
// outputs already pending stay pending.
place_result pending_failed(durable_batch& batch, const file_status& written, const std::string& name);

// Flushes and renames every pending output, in order, and waits for a group
// still being placed. Call it before a batch goes, even an empty one.
place_result place_pending(durable_batch& batch);

// Removes from `folder` (a prefix ending in its separator, "" for the
// current folder) what runs that ended without removing it left there: the
// regular files of the running user named as named temporaries are, whose
// lock is free, since the run that held it ended; on a network file system
// only those of this host, as a lock there may be seen by the machine that
// took it alone. Never waits for a lock. Tells how many it removed; a folder
// that cannot be listed has none.
std::size_t remove_leftovers(const std::string& folder);

// The processors this process may run on: those of its affinity mask, at
// least 1.
int usable_processors();

// Whether `name` belongs to another user and stands in a folder that lets
// only a file's owner (or the folder's) replace or remove it, as a shared
// folder with the sticky bit (mode 1777) does: why replacing it is refused,
// however writable the file itself. Always false on Windows, which has no
// such folder.
bool only_owner_replaces(const std::string& name);

// Makes the renames done in `folder` ("" for the current one) durable: ok,
// or failed.
file_status sync_folder(const std::string& folder);

// Whether nothing of the name `name` is there: it, or a folder on its way,
// does not exist. False when it is there, or when the system cannot tell.
bool is_missing(const std::string& name);

// What tells one file from every other while it exists: its device (or
// volume) and its number there. Two names with the same identity are one file.
struct file_identity {
  std::uint64_t device;
  std::uint64_t file;
  bool operator==(const file_identity&) const = default;
};

// The identity of the file at `name`, symbolic links followed; none when it
// is not there or the system cannot tell.
std::optional<file_identity> identity_of(const std::string& name);

// Whether `name` is an existing folder: ok, or missing, not_folder,
// bad_name or failed.
file_status folder_status(const std::string& name);

// The entries of a folder, and whether it could be listed.
struct folder_listing {
  std::vector<std::string> names;
  file_status status;  // ok, or failed
};

// The names of the entries of `folder` (a prefix ending in its separator, ""
// for the current folder), "." and ".." left out, in no particular order; a
// folder that is not there has none. The listing stops after `most` entries.
folder_listing list_folder(const std::string& folder, std::size_t most = SIZE_MAX);

// A folder watched for the files written in it: where the system reports
// events (inotify on Linux), those of files closed after writing, renamed
// into it, created or written to; elsewhere none, and its caller polls.
// `handle` is -1 where the system gives no events for the folder.
struct folder_watch {
  std::intptr_t handle = -1;
  std::intptr_t mark = -1;
};

// Watches `folder` (a prefix ending in its separator, "" for the current
// folder). Give it back with end_watch.
folder_watch watch_folder(const std::string& folder);
void end_watch(folder_watch& watch);

// What a wait on a watch saw: the names (no folder) of files closed after
// writing or renamed in (`done`), and of those created or written to
// (`written`); `lost` when the system dropped events, so that every file is
// to be looked at again.
struct folder_events {
  std::vector<std::string> done;
  std::vector<std::string> written;
  bool lost = false;
};

// Waits up to `milliseconds` for the watch's events, returning at the first
// of them or at once when a run is asked to end (ending_asked); without
// events, only sleeps that long (still woken by an ending).
folder_events wait_folder(folder_watch& watch, std::int64_t milliseconds);
