// The hnddc program: the command line, then the run of series.h, told on the
// two streams. Standard output carries what scripts read: the help text, the
// problem lines and the summary. Standard error carries what a person should
// know beside it: the progress line while it is a terminal, and the run's
// notes (files with bytes after their stream or that look unwritten, a run
// that found nothing, a series that goes on past where the scan stopped).
#include "arrays.h"
#include "command_line.h"
#include "files.h"
#include "picture.h"
#include "progress.h"
#include "series.h"
#include "text.h"
#include "words.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

// Writes the picture of the views drawn to `name`: nothing when it is in
// place, otherwise the problem an output's failure would be.
std::optional<problem> write_picture(const std::string& name, const series_picture& drawn, bool refused,
                                     bool durable) {
  int error = refused ? ENOMEM : 0;
  std::vector<std::uint8_t> png;
  if (error == 0) {
    try {
      error = encode_png(draw_picture(drawn), png);
    } catch (const std::bad_alloc&) {
      error = ENOMEM;
    }
  }
  if (error != 0) return problem{.kind = problem_kind::write_failed, .file = name, .error = error};
  const file_status written = write_output(name, png.data(), png.size(), durable);
  if (succeeded(written)) return std::nullopt;
  const bool created = written.kind == file_kind::cannot_create;
  return problem{.kind = created ? problem_kind::create_failed : problem_kind::write_failed,
                 .file = name,
                 .error = written.error,
                 .only_owner_replaces = !created && only_owner_replaces(name),
                 .held_open = written.kind == file_kind::held_open};
}

void convert(const run_settings& s) {
  guard_interruptions();
  progress shown{error_terminal_state().is_terminal, false, 0};
  shown.start = std::chrono::steady_clock::now();
  // An image for each thread of the run, all of the same dimensions.
  std::vector<std::uint32_t**> images;
  std::int32_t rows = 0;
  std::int32_t columns = 0;
  // The picture takes each view as its output is written; memory refused
  // for it fails the picture, not the run.
  series_picture drawn = start_picture(0);
  bool picture_refused = false;
  const run_listener listener{
      [&](std::int32_t ndets, std::int32_t nslices) {
        rows = nslices;
        columns = ndets;
        shown.image_bytes = std::int64_t{ndets} * nslices * 4;
        images.push_back(usimatrix(0, nslices - 1, 0, ndets - 1));
        return images.back()[0];
      },
      [&](const std::string& line) {
        erase_progress(shown);
        std::fputs(line.c_str(), stdout);
      },
      [&](const run_note& note) {
        erase_progress(shown);
        std::fputs(note.line.c_str(), stderr);
      },
      [&](std::int32_t done, std::int32_t found) { show_progress(shown, done, found); },
      [&](std::int32_t found, std::int32_t index, const std::uint32_t* view, std::int32_t ndets,
          std::int32_t nslices, bool marked) {
        if (s.png.empty() || picture_refused) return;
        if (drawn.seen == 0) drawn = start_picture(found);
        try {
          add_view(drawn, index, view, ndets, nslices, marked);
        } catch (const std::bad_alloc&) {
          picture_refused = true;
        }
      },
  };

  run_outcome outcome;
  try {
    outcome = run_series(s, listener);
  } catch (const std::bad_alloc&) {
    fatal_error("allocation failure of compressed data buffer");
  } catch (const std::exception& refused) {
    // Anything else the system refused the run; the outputs written are in
    // place by now, and the end is told rather than left to the runtime.
    fatal_error(refused.what());
  }
  for (std::uint32_t** image : images) free_usimatrix(image, 0, rows - 1, 0, columns - 1);
  erase_progress(shown);

  // The picture of what was converted comes before the summary, and a run
  // that stopped early still has one. What ended runs left in its folder
  // goes first, unless the run took it away with its outputs'.
  if (const std::string folder = s.png.substr(0, file_name_start(s.png));
      !s.png.empty() && (folder != output_folder(s) || outcome.converted == 0))
    if (const std::size_t left = remove_leftovers(folder); left > 0)
      std::fputs(leftovers_removed_line(folder, static_cast<std::int64_t>(left)).c_str(), stderr);
  const std::optional<problem> unpictured =
      s.png.empty() ? std::nullopt : write_picture(s.png, drawn, picture_refused, s.sync);
  run_settings in_force = s;
  in_force.ndets = outcome.ndets;
  in_force.nslices = outcome.nslices;
  if (outcome.stop) {
    std::fputs(problem_line(*outcome.stop, in_force).c_str(), stdout);
    for (const std::string& note : problem_notes(*outcome.stop)) std::fputs(note.c_str(), stderr);
    if (unpictured) std::fputs(picture_not_written_note(unpictured->file, unpictured->error).c_str(), stderr);
    return;
  }
  if (unpictured) {
    std::fputs(problem_line(*unpictured, in_force).c_str(), stdout);
    for (const std::string& note : problem_notes(*unpictured)) std::fputs(note.c_str(), stderr);
    return;
  }
  std::printf("\tTotal file %-d\n", outcome.converted);
  std::printf("\tLast file %s\n", shown_on_one_line(outcome.last_name).c_str());
  std::printf("\tEnd of Program\n");
}

}  // namespace

// Every end of the program has status 1, a complete run included: scripts that
// drive it rely on that.
int main(int argc, char** argv) {
  const std::vector<std::string> words = program_arguments(argc, argv);
  std::vector<const char*> arguments;
  arguments.reserve(words.size());
  for (const std::string& word : words) arguments.push_back(word.c_str());
  const command_line command = read_command_line(static_cast<int>(arguments.size()), arguments.data());
  if (command.kind == command_kind::help) {
    print_help(arguments[0]);
    return 1;
  }
  if (command.kind == command_kind::version) {
    std::printf("hnddc %s\n", HNDDC_VERSION);
    return 1;
  }
  for (const std::string& note : command_line_notes(static_cast<int>(arguments.size()), arguments.data()))
    std::fputs(note.c_str(), stderr);
  const run_settings& settings = command.settings;
  if (const std::string problem = settings_problem(settings); !problem.empty()) {
    std::fputs(problem.c_str(), stdout);
    return 1;
  }
  if (!settings.png.empty() && !png_supported()) {
    std::fputs(no_png_support_line().c_str(), stdout);
    return 1;
  }
  convert(settings);
  // The summary is what scripts read: a failure to deliver it is told. The
  // reason is the C library's errno, not a number of the file layer's system.
  if (std::fflush(stdout) != 0)
    std::fprintf(stderr, "hnddc: standard output cannot be written: %s\n", std::strerror(errno));
  return 1;
}
