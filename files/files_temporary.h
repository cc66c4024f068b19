// The four steps of an output's temporary, one implementation a platform,
// out of which files_batch.cpp builds write_output and the durable batch,
// and the names and locks of named temporaries, out of which it builds
// remove_leftovers. Internal to the file layer.
//
// From the moment a temporary has a name until it is put in place or
// removed, it is on the signal handler's list, which has room for
// most_temporaries of them.
#pragma once

#include "files.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A named temporary's name: ".hnddc-", six characters of the host's name,
// "-" and six characters of its own, each a letter or a digit.
inline constexpr std::size_t temporary_name_length = 20;

// Writes a new name of a temporary of this host into the
// temporary_name_length characters at `name`, different at each call, out
// of a count mixed with `process` (the process's number and the time it
// started), so that runs at once into one folder rarely meet and retry.
void fill_temporary_name(char* name, std::uint64_t process);

// The host's name as the system gives it, "" when it gives none.
std::string host_name();

// Whether a file name (no folder) is one fill_temporary_name makes, and
// whether it is one this host makes.
bool is_temporary_name(std::string_view name);
bool is_this_hosts(std::string_view name);

// Whether a lock taken in `folder` is seen by every machine that writes
// there; false on a network file system, where another machine may not see
// it, or when the system cannot tell.
bool locks_seen_by_all(const std::string& folder);

// Removes the file `name` when it is a regular file of the running user
// whose lock can be taken at once, never waiting for it, and tells whether
// it did.
bool remove_if_abandoned(const std::string& name);

// Makes a temporary for the output p.name in its folder, under a short name
// of its own (so that it can be made whatever the length of the output's
// name, and renamed within the folder) and with the permissions any new file
// gets there, and writes the data to it. With `waits`, it is to wait in a
// batch: where the platform can flush a closed file, its write-back is
// started and it is closed, so that a batch holds no descriptor. On failure
// nothing is left. Ok, cannot_create or cannot_write.
file_status write_temporary(pending_output& p, const void* data, std::size_t count, bool waits);

// Flushes the temporary's data to the device: ok or cannot_write.
file_status flush_temporary(const pending_output& p);

// Puts the temporary in place under p.name, durably where the platform's
// rename can be asked to be, and closes it: ok, cannot_write or held_open.
// On failure it is still there, for remove_temporary.
file_status put_in_place(pending_output& p, bool durable);

// Closes the temporary if it is open and removes it.
void remove_temporary(pending_output& p);
