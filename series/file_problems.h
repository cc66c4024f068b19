// The problems the file layer's results make, the same wherever a view is
// opened or read: by the conversion, the fit and the series reader.
#pragma once

#include "files.h"
#include "outcome.h"

#include <cstdint>
#include <string>

// A view that could not be opened: vanished when it is no longer there,
// not_regular, or cannot_open with the system's reason.
problem open_problem(const open_result& opened, const std::string& name);

// A read that failed: read_failed with the system's reason, or short_read when
// the file ended after `read.got` of `count` bytes.
problem read_problem(const std::string& name, const read_result& read, std::int64_t count);
