#include "progress.h"

#include "files.h"
#include "words.h"

#include <cmath>
#include <cstdio>
#include <string>

// Erased only from the foreground: a job put in the background leaves its
// last line rather than write over the prompt.
void erase_progress(progress& p) {
  if (!p.visible || !error_terminal_state().foreground) return;
  std::fputs("\r\033[K", stderr);
  p.visible = false;
}

namespace {

// Draws `line` in place of the last, cut to one column less than the
// terminal is wide, so that it never wraps onto a row of its own that the
// next redraw would leave behind.
void draw(progress& p, std::string line, const error_terminal& terminal,
          std::chrono::steady_clock::time_point now) {
  if (terminal.columns > 1 && line.size() >= static_cast<std::size_t>(terminal.columns))
    line.resize(static_cast<std::size_t>(terminal.columns) - 1);
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  p.visible = true;
  p.shown = now;
}

}  // namespace

// Redraws the line after a file, at most ten times a second, while the
// process is in the terminal's foreground.
void show_progress(progress& p, std::int32_t done, std::int32_t found) {
  if (!p.on_terminal) return;
  const auto now = std::chrono::steady_clock::now();
  if (p.visible && now - p.shown < std::chrono::milliseconds(100)) return;
  const error_terminal terminal = error_terminal_state();
  if (!terminal.foreground) return;
  const double seconds = std::chrono::duration<double>(now - p.start).count();
  const double rate = seconds > 0 ? static_cast<double>(p.image_bytes) * done / 1e6 / seconds : 0;
  const long long left = std::llround(seconds / done * (found - done));
  draw(p, progress_text(done, found, rate, left), terminal, now);
}

void show_waiting(progress& p, std::int32_t done, const std::string& awaited, long long seconds) {
  if (!p.on_terminal) return;
  const error_terminal terminal = error_terminal_state();
  if (terminal.foreground)
    draw(p, waiting_text(done, awaited, seconds), terminal, std::chrono::steady_clock::now());
}
