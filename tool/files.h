// The program's file work: whole reads, and outputs that appear only complete.
//
// An output is written under a short temporary name in its own folder, flushed
// to the device and renamed into place, so that a run stopped at any moment
// (a signal, power, a full disk) never leaves a truncated file under an
// output's name. guard_interruptions makes the usual stop signals remove the
// temporary in progress before the process ends by them. Internal to hnddc and
// its benchmark floor, which must do the same file work.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Has SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the pending temporary output,
// then end the process by the same signal, and ignores SIGXFSZ, so that past a
// file size limit a write fails with EFBIG like any other failed write.
void guard_interruptions();

// The permission bits new files get: 0666 less the process's umask.
mode_t creation_mode();

// Reads count bytes at offset into buffer. False with errno set on an error,
// or with errno 0 and the bytes read in `got` when the file ends first.
bool read_fully(int fd, std::uint8_t* buffer, std::int64_t count, std::int64_t offset, std::int64_t& got);

enum class write_stage { done, create, write };

// How writing an output ended: done, or the stage that failed with its errno.
struct write_result {
  write_stage stage;
  int error;
};

// Writes count bytes as the file `name`, with the given permission bits, through
// a temporary beside it that is renamed into place only when complete. On
// failure the temporary is removed and whatever was at `name` stays.
write_result write_output(const std::string& name, const void* data, std::size_t count, mode_t mode);
