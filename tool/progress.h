// The progress line hnddc keeps on standard error while it is a terminal:
// files done of those found, the rate and the time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct progress {
  bool on_terminal = false;
  bool visible = false;
  std::int64_t image_bytes = 0;
  std::chrono::steady_clock::time_point start{};
  std::chrono::steady_clock::time_point shown{};
};

// Erased only from the foreground: a job put in the background leaves its
// last line rather than write over the prompt.
void erase_progress(progress& p);

// Redraws the line after a file, at most ten times a second, while the
// process is in the terminal's foreground.
void show_progress(progress& p, std::int32_t done, std::int32_t found);

// Under -follow, while the next view is waited for: which, and for how long.
void show_waiting(progress& p, std::int32_t done, const std::string& awaited, long long seconds);
