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
#include "words.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

// The reason standard output first failed to take its lines, 0 while it has
// taken them all.
int output_error = 0;

// Standard output's lines so far go out before a note that follows them, so
// that the two streams read in order where they share a file (`2>&1`).
void flush_output() {
  if (std::fflush(stdout) != 0 && output_error == 0) output_error = errno;
}

// Converts the series and tells it; whether the run is clean (run_clean),
// with its summary printed.
bool convert(const run_settings& s) {
  guard_interruptions();
  progress shown{.on_terminal = error_terminal_state().is_terminal};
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
      .image =
          [&](std::int32_t ndets, std::int32_t nslices) {
            rows = nslices;
            columns = ndets;
            shown.image_bytes = std::int64_t{ndets} * nslices * 4;
            images.push_back(usimatrix(0, nslices - 1, 0, ndets - 1));
            return images.back()[0];
          },
      .same_size =
          [&](const std::string& file, const run_settings& in_force) {
            erase_progress(shown);
            std::fputs(same_size_line(file, in_force).c_str(), stdout);
          },
      .note =
          [&](const run_note& note, const run_settings& in_force) {
            erase_progress(shown);
            std::fputs(note_line(note, in_force).c_str(), stderr);
          },
      // A followed series has no count to go to nor time left: its line is
      // the wait for the next view, drawn as each view is taken.
      .converted =
          [&](std::int32_t done, std::int32_t found) {
            if (!s.follow) show_progress(shown, done, found);
          },
      .viewed =
          [&](std::int32_t found, std::int32_t index, const std::uint32_t* view, std::int32_t ndets,
              std::int32_t nslices, const view_marks& marks) {
            if (s.png.empty() || picture_refused) return;
            if (drawn.seen == 0) drawn = start_picture(found);
            const auto marked = static_cast<picture_marks>(
                (marks.bytes_left ? mark_bytes_after : 0) | (marks.unwritten ? mark_unwritten : 0) |
                (marks.gap_before ? mark_gap_before : 0) | (marks.repeated ? mark_repeated : 0));
            picture_refused =
                add_view(drawn, index, view, ndets, nslices, marked).stage != picture_stage::done;
          },
      // The first SIGINT, SIGTERM or SIGHUP ends the run at its next view's
      // boundary (guard_interruptions).
      .go_on = [] { return ending_asked() == 0; },
      .waiting = [&](std::int32_t done, const std::string& awaited,
                     std::int64_t seconds) { show_waiting(shown, done, awaited, seconds); },
  };

  const run_outcome outcome = run_series(s, listener);
  // A run ended by a signal ends by that signal, once what it tells is told.
  const auto end_if_asked = [&] {
    if (ending_asked() == 0) return;
    flush_output();
    end_as_asked();
  };
  for (std::uint32_t** image : images) free_usimatrix(image, 0, rows - 1, 0, columns - 1);
  erase_progress(shown);
  // Memory refused to the run ends it as the array library's refusals do;
  // the outputs written are in place by now.
  const auto tell_rest = [&] {
    if (const std::optional<go_on_point>& rest = outcome.rest) {
      flush_output();
      std::fputs(go_on_line(rest->last_in_place, rest->next_index, rest->left).c_str(), stderr);
    }
  };
  if (outcome.stop && outcome.stop->kind == problem_kind::memory_refused) {
    tell_rest();
    fatal_error(buffer_refused_text().c_str());
  }

  // A run that is not followed, ended by a signal, says only where it may go
  // on, and ends by that signal.
  if (outcome.stopped && !s.follow) {
    tell_rest();
    end_if_asked();
  }

  // The picture of what was converted comes before the summary, and a run
  // that stopped early still has one; a picture refused over the series
  // has none. What ended runs left in its folder goes first, unless the run
  // took it away with its outputs'.
  const bool over_series = outcome.stop && (outcome.stop->kind == problem_kind::picture_over_view ||
                                            outcome.stop->kind == problem_kind::picture_over_output);
  if (const std::string folder = s.png.substr(0, file_name_start(s.png));
      !s.png.empty() && !over_series && (folder != output_folder(s) || outcome.converted == 0))
    if (const std::size_t left = remove_leftovers(folder); left > 0)
      std::fputs(leftovers_removed_line(folder, static_cast<std::int64_t>(left)).c_str(), stderr);
  const picture_status pictured = s.png.empty() || over_series ? picture_status{}
                                  : picture_refused
                                      ? picture_status{.stage = picture_stage::memory}
                                      : write_picture(s.png, drawn, picture_facts_of(s, outcome), s.sync);
  const bool unpictured = pictured.stage != picture_stage::done;
  run_settings in_force = s;
  in_force.ndets = outcome.ndets;
  in_force.nslices = outcome.nslices;
  if (outcome.stop) {
    std::fputs(problem_line(*outcome.stop, in_force).c_str(), stdout);
    for (const std::string& note : problem_notes(*outcome.stop)) std::fputs(note.c_str(), stderr);
    if (unpictured) std::fputs(picture_not_written_note(s.png, pictured).c_str(), stderr);
    tell_rest();
    end_if_asked();
    return false;
  }

  if (unpictured) {
    std::fputs(picture_problem_line(s.png, pictured).c_str(), stdout);
    for (const std::string& note : picture_problem_notes(s.png, pictured)) std::fputs(note.c_str(), stderr);
    if (outcome.stopped) tell_rest();
    end_if_asked();
    return false;
  }
  std::fputs(summary_text(outcome.converted, outcome.last_name).c_str(), stdout);
  // A followed run ended by a signal has its summary, then where it goes on.
  if (outcome.stopped) tell_rest();
  end_if_asked();
  return run_clean(s, outcome);
}

}  // namespace

// Every end of the program has status 1, a complete run included: scripts that
// drive it rely on that. Under -strict, which no such script gives, a clean
// run whose summary reached standard output has status 0.
int main(int argc, char** argv) {
  const std::vector<std::string> words = program_arguments(argc, argv);
  std::vector<const char*> arguments;
  arguments.reserve(words.size());
  for (const std::string& word : words) arguments.push_back(word.c_str());
  const command_line command = read_command_line(static_cast<int>(arguments.size()), arguments.data());
  if (command.kind == command_kind::help) {
    std::fputs(help_text(arguments[0]).c_str(), stdout);
    return 1;
  }
  if (command.kind == command_kind::options) {
    std::fputs(options_text(arguments[0]).c_str(), stdout);
    return 1;
  }
  if (command.kind == command_kind::version) {
    std::fputs(version_line(HNDDC_VERSION).c_str(), stdout);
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
  // A picture that cannot be made is told before the run, not after it.
  if (const picture_status ready = picture_folder_ready(settings); ready.stage != picture_stage::done) {
    std::fputs(picture_problem_line(settings.png, ready).c_str(), stdout);
    return 1;
  }
  const bool clean = convert(settings);
  // The summary is what scripts read: a failure to deliver it is told. The
  // reason is the C library's errno, not a number of the file layer's system.
  flush_output();
  if (output_error != 0) {
    std::fputs(output_failed_note(output_error).c_str(), stderr);
    return 1;
  }
  return settings.strict == strictness::views && clean ? 0 : 1;
}
