// The four steps of an output's temporary, one implementation a platform,
// out of which files_batch.cpp builds write_output and the durable batch.
// Internal to the file layer.
//
// From the moment it is made until it is put in place or removed, a
// temporary is on the signal handler's list, which has room for
// most_temporaries of them.
#pragma once

#include "files.h"

#include <cstddef>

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
