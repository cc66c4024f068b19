/*
 * Builds the sentences for failures, notes and fitted dimensions, in the words of whoever speaks:
 * the program with its options, or the module with its parameter names or a shape. The program's
 * line functions give whole lines that end in a newline, and the text functions either hand those
 * on or cut them down to a bare message for the module. A problem of a strict run is first turned
 * into the note it stands for, so both come from the same wording. Nothing is printed and no state
 * is kept here: a caller gets a string, and an empty one means there is nothing to say.
 */
#include "words.h"

#include "files.h"
#include "series.h"
#include "text.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace {

// The pairs joined by ", " with `last` before the last one; with the pair
// `in_force`, the one that is it swapped marked so.
std::string pairs_text(const std::vector<hnd_fit>& fits, const char* last, speaker who = speaker::program,
                       const std::optional<hnd_fit>& in_force = std::nullopt) {
  std::string text;
  for (std::size_t i = 0; i < fits.size(); ++i) {
    // The separator goes in front of a pair, so one pair gets none. Three pairs with " or " as
    // `last` read "A, B or C"; two read "A or B", as the second is already the last.
    if (i > 0) text += i + 1 == fits.size() ? last : ", ";
    text += pair_words(fits[i], who);
    // A square pair equals its own swap, so the first test keeps the pair in force, say 512 by
    // 512, from being marked as swapped with itself.
    if (in_force && fits[i] != *in_force &&
        fits[i] == hnd_fit{.ndets = in_force->nslices, .nslices = in_force->ndets})
      text += " (-d and -z swapped)";
  }
  return text;
}

// The module's words after a problem of dimensions that do not fit: the
// pairs that do, and when they are the two in force swapped, the order.
std::string fits_clause(const std::vector<hnd_fit>& fits, const run_settings& s, speaker who) {
  // No pairs give an empty clause, so callers can append the result without a test of their own.
  if (fits.empty()) return {};
  // The clause opens with its own "; " since it is joined straight onto a finished sentence. A
  // shape is one thing and "fits"; ndets and nslices are two and "fit".
  std::string text =
      "; " + pairs_text(fits, " or ", who) + (who == speaker::module_shape ? " fits it" : " fit it");
  // With ndets 1024 and nslices 768 in force and the pair of ndets 768 and nslices 1024 among the
  // fits, the likely slip is the order of the arguments, so the order is spelled out. For a shape
  // that is nslices first, which gives "shape=(1024, 768) fits it (the order is nslices, ndets)".
  if (std::find(fits.begin(), fits.end(), hnd_fit{.ndets = s.nslices, .nslices = s.ndets}) != fits.end())
    text +=
        who == speaker::module_shape ? " (the order is nslices, ndets)" : " (the order is ndets, nslices)";
  return text;
}

// Where a problem of the module is: a file, or data in memory.
std::string subject(const problem& p, const char* data) {
  return p.file.empty() ? std::string(data) : "File: " + p.file;
}

// The words of a view that looks unwritten, after its file: "looks
// unwritten from byte N on: ...".
std::string unwritten_words(const unwritten_view& view) {
  // What `view.at` counts depends on the sign: pixels for a wide difference, bytes for the signs
  // that name a byte, and nothing for a view that changed while it was read. A new sign needs its
  // unit chosen here and its consequence in output_words.
  switch (view.sign) {
    case unwritten_sign::wide_difference:
      return format_line("looks unwritten from pixel %lld on: its difference is stored wider than it needs",
                         static_cast<long long>(view.at));
    case unwritten_sign::zero_tail:
      return format_line("looks unwritten from byte %lld on: the rest of it is zero bytes",
                         static_cast<long long>(view.at));
    case unwritten_sign::changed_while_read:
      return "changed while it was read: it may still be being written";
    case unwritten_sign::never_stored:
      return format_line(
          "looks unwritten from byte %lld on: the file system holds no data for the rest of it",
          static_cast<long long>(view.at));
    case unwritten_sign::repeated_rows:
      return format_line(
          "looks unwritten from byte %lld on: the rest of it is zero bytes, which repeat the row above",
          static_cast<long long>(view.at));
    case unwritten_sign::inside_row:
      return format_line(
          "looks unwritten from byte %lld on: the rest of it is zero bytes, which repeat the row above from "
          "inside a row",
          static_cast<long long>(view.at));
    case unwritten_sign::zero_tail_lately:
      return format_line(
          "looks unwritten from byte %lld on: the rest of it is zero bytes, and it was changed in the last "
          "%d "
          "seconds",
          static_cast<long long>(view.at), lately_seconds);
    case unwritten_sign::none:
      // A view with no sign gets an empty text. note_line returns before it comes here for such a
      // note, so that no half sentence is printed.
      break;
  }
  return {};
}

// The note a strict run takes as the problem of its view.
run_note view_note(const problem& p) {
  // Moves the fields of a problem to the places where view_words looks for them. Kinds without a
  // case of their own are taken as unwritten, so call this for the view problems that problem_line
  // groups at its end and for no others.
  switch (p.kind) {
    case problem_kind::bytes_after_stream:
      return {.kind = p.zeros_left ? note_kind::zeros_left : note_kind::bytes_left,
              .file = p.file,
              .count = p.count};
    case problem_kind::gap:
      // For a gap, `count` is the first missing index and `expected` the last; they become the
      // note's count and total.
      return {.kind = note_kind::gap, .file = p.file, .count = p.count, .total = p.expected};
    case problem_kind::repeated:
      // The earlier view's name has to go into `names`, as view_words reads its first element
      // without a test for an empty list.
      return {.kind = note_kind::repeated, .file = p.file, .names = {p.same_as}};
    default:
      return {.kind = note_kind::unwritten, .file = p.file, .unwritten = p.unwritten};
  }
}

// What a note of a view says of the view: its name and what it was found
// to be, with no "hnddc: " and no line end.
std::string view_words(const run_note& n, const run_settings& s) {
  // Names are escaped before they go into the text, so a line end inside a name cannot split the
  // line that the caller builds.
  const std::string file = shown_on_one_line(n.file);
  const auto count = static_cast<long long>(n.count);
  const auto total = static_cast<long long>(n.total);
  switch (n.kind) {
    case note_kind::bytes_left:
      return format_line("%s has %lld bytes after its stream; -d %d and -z %d may not match the images",
                         file.c_str(), count, s.ndets, s.nslices);
    case note_kind::zeros_left:
      return format_line("%s has %lld zero bytes after its stream", file.c_str(), count);
    case note_kind::gap:
      // Both ends of the gap are missing indices, hence the + 1 below: first 12 and last 15 make
      // 15 - 12 + 1 = 4, "follows 4 missing indices, 12 to 15". Equal ends are a single index and
      // get the singular wording.
      if (count == total) return format_line("%s follows 1 missing index, %lld", file.c_str(), count);
      return format_line("%s follows %lld missing indices, %lld to %lld", file.c_str(), total - count + 1,
                         count, total);
    case note_kind::repeated:
      return format_line("%s has the same stream as %s", file.c_str(),
                         shown_on_one_line(n.names.front()).c_str());
    default:
      return file + " " + unwritten_words(n.unwritten);
  }
}

// What a note of a view means for the view's output, which is written all
// the same.
std::string output_words(const run_note& n, const run_settings& s) {
  // Gives the second half of a note, which note_line joins to view_words with "; ". A strict run's
  // problem leaves this half out.
  switch (n.kind) {
    case note_kind::bytes_left:
    case note_kind::zeros_left:
      return "its output leaves them out";
    case note_kind::gap: {
      // The outputs go on from the view before the gap to the view after
      // it, and so do the slices of the series header.
      const char* them = n.count == n.total ? "it" : "them";
      // A gap also shortens the series header, but that is said just when the run writes one.
      return s.mhd ? format_line("no output stands for %s, nor a slice of the -mhd header", them)
                   : format_line("no output stands for %s", them);
    }
    case note_kind::repeated:
      return "its output is the same image as that one's";
    default:
      break;
  }
  // Reached by notes of an unwritten view, where the sign decides how far the output can be relied
  // on. "From that pixel" answers the pixel named in unwritten_words; "from there" answers its
  // byte.
  switch (n.unwritten.sign) {
    case unwritten_sign::wide_difference:
      return "its output was written all the same and is wrong from that pixel on";
    case unwritten_sign::changed_while_read:
      return "its output was written from the bytes read and may be wrong";
    default:
      return "its output was written all the same and is wrong from there on";
  }
}

}  // namespace

// Turns a line of the program into a bare message for the module. "hnddc: x is there\n" becomes "x
// is there", while a line that starts with "File: " keeps that start. At most one line end is
// taken off, and one in the middle stays.
std::string message_of(const std::string& line) {
  // The view trims without copying and points into `line`, so the text is copied into a new string
  // before it is returned.
  std::string_view text = line;
  if (text.starts_with("hnddc: ")) text.remove_prefix(std::string_view("hnddc: ").size());
  if (text.ends_with('\n')) text.remove_suffix(1);
  return std::string(text);
}

// The one place that words a pair, so the order is settled here. For ndets 1024 and nslices 768
// the program says "-d 1024 -z 768" and the module "ndets 1024 and nslices 768", but a shape turns
// them round: "shape=(768, 1024)".
std::string pair_words(const hnd_fit& pair, speaker who) {
  switch (who) {
    case speaker::program:
      return "-d " + std::to_string(pair.ndets) + " -z " + std::to_string(pair.nslices);
    case speaker::module:
      return "ndets " + std::to_string(pair.ndets) + " and nslices " + std::to_string(pair.nslices);
    case speaker::module_shape:
      return "shape=(" + std::to_string(pair.nslices) + ", " + std::to_string(pair.ndets) + ")";
  }
  return {};
}

std::string fit_pairs_text(const std::vector<hnd_fit>& fits) { return pairs_text(fits, ", "); }

// Words the hint that other dimensions would fit, without the file's name, which note_line puts in
// front. No plausible pair gives an empty text.
std::string fit_hint_text(const std::vector<hnd_fit>& plausible, const hnd_fit& in_force,
                          bool dimensions_given) {
  if (plausible.empty()) return "";
  // The pair in force goes along so that pairs_text can mark its swap, as in "fits -d 768 -z 1024
  // (-d and -z swapped) exactly". With more than one pair the text ends after the list, and no
  // advice is given on which to take.
  std::string text = "fits " + pairs_text(plausible, " or ", speaker::program, in_force) + " exactly";
  if (plausible.size() > 1) return text;
  // -fit keeps what -d or -z give, so with either it would not find the pair.
  return text + (dimensions_given ? "; give them, or -fit without -d and -z" : "; -fit takes them");
}

std::string fit_found_text(const hnd_fit& found, std::int32_t views, const std::vector<std::string>& left_out,
                           speaker who) {
  // Dimensions found are never given as a shape.
  if (who == speaker::module_shape) who = speaker::module;
  // "The view fits" is for exactly one view; other counts take the plural.
  std::string text = std::string(views == 1 ? "the view fits " : "the views fit ") + pair_words(found, who);
  // The lead-in is chosen by position, with the first name tested before the last, so a single
  // name gets ", all but a" and not " and a". Three names read ", all but a, b and c".
  for (std::size_t i = 0; i < left_out.size(); ++i)
    text += (i == 0                     ? ", all but "
             : i + 1 == left_out.size() ? " and "
                                        : ", ") +
            shown_on_one_line(left_out[i]);
  return text;
}

// Says why no dimensions were settled on, as a predicate with no subject, so that callers can put
// "File: name" in front. The first half handles views that nothing fits; the second, after
// `unclear`, pairs that do fit but stay in doubt.
std::string fit_refusal_text(const problem& p, speaker who) {
  if (who == speaker::module_shape) who = speaker::module;
  const fit_refusal& r = p.refusal;
  const bool program = who == speaker::program;
  const char* width = program ? "-d" : "ndets";
  const char* height = program ? "-z" : "nslices";
  // At most this many pairs are named; a flat image can fit dozens.
  constexpr std::size_t named = 6;
  // A copy, since the list may be cut short below while the problem keeps its full list.
  std::vector<hnd_fit> pairs = p.fits;
  std::string more;
  // The surplus is counted before the list is cut, or it would come out as none. Nine pairs list
  // six and add " and 3 more".
  if (pairs.size() > named) {
    more = " and " + std::to_string(pairs.size() - named) + " more";
    pairs.resize(named);
  }
  const std::string listed = pairs_text(pairs, ", ", who);
  if (!r.unclear) {
    // Once more than one view has been looked at, the pairs listed are those the earlier views
    // left, and this view fits none of them. With one view the words depend on what was given and
    // what was sought.
    if (r.views > 1) return "fits none of " + listed + more + " exactly, which the views before it fit";
    // A dimension of 0 was not given. With both given there was one pair to test and no range to
    // speak of, so this comes before the ranges are worded.
    if (r.given.ndets != 0 && r.given.nslices != 0)
      return "does not fit " + pair_words(r.given, who) + " exactly";
    const std::string heights =
        format_line("%s from %d to %d", height, r.sought.least_nslices, r.sought.most_nslices);
    // One dimension was given, so the range named is that of the other one: with ndets given, the
    // heights tried.
    if (r.given.ndets != 0)
      return format_line("fits no %s with %s %d exactly", heights.c_str(), width, r.given.ndets);
    const std::string widths =
        format_line("%s from %d to %d", width, r.sought.least_ndets, r.sought.most_ndets);
    if (r.given.nslices != 0)
      return format_line("fits no %s with %s %d exactly", widths.c_str(), height, r.given.nslices);
    return format_line("fits no %s and %s exactly", widths.c_str(), heights.c_str());
  }
  // Why the pairs kept stay doubtful, where it is flatness: the whole image,
  // or the first rows, which were all that was decoded.
  std::string why;
  // A flat image outweighs flat first rows, as it says more. The reason stays empty when flatness
  // was not the cause, and the sentence then ends at "clearly".
  if (r.flat_image) why = pairs.size() == 1 ? ": the image is flat" : ": the image is flat under each";
  else if (r.flat_rows > 0)
    why = pairs.size() == 1 ? ": the first " + std::to_string(r.flat_rows) + " rows are flat"
                            : ": under each the first rows are flat";
  // A single pair means the list was not cut, so `more` is empty and is left out here. `any_kept`
  // tells a pair that stayed in doubt from one ruled out as an image; the reason is added to the
  // first alone.
  if (pairs.size() == 1)
    return "fits only " + listed + " exactly, and " +
           (r.any_kept ? "not clearly" + why : "not as an image of 16-bit pixels");
  // Three doubtful pairs on a flat image read "fits A, B, C exactly and not one of them clearly:
  // the image is flat under each".
  return "fits " + listed + more + " exactly and " +
         (r.any_kept ? "not one of them clearly" + why : "none of them as an image of 16-bit pixels");
}

// A fit that was not found is made into a problem by fit_problem, so a refusal reads the same here
// as in problem_line and problem_text.
std::string fit_outcome_text(const series_fit& outcome, const fit_request& request, speaker who) {
  switch (outcome.verdict) {
    case fit_verdict::found:
      return fit_found_text(outcome.found, outcome.views, outcome.left_out, who);
    case fit_verdict::unreadable:
      return "cannot be read";
    case fit_verdict::no_fit:
    case fit_verdict::unclear:
      break;
  }
  return fit_refusal_text(fit_problem(outcome, request), who);
}

// An empty result means the settings can be used. The check itself is settings_fault_of's; this
// function only words the fault, and its lines end in a newline.
std::string settings_problem(const run_settings& s) {
  const std::optional<settings_fault> fault = settings_fault_of(s);
  if (!fault) return {};
  switch (fault->kind) {
    case settings_fault_kind::too_few_views:
      return format_line("Setting nviews (-s) is %d; it must be 1 or more\n", s.nviews);
    case settings_fault_kind::too_narrow:
      return format_line("Setting ndets (-d) is %d; it must be 1 or more\n", s.ndets);
    case settings_fault_kind::too_low:
      return format_line("Setting nslices (-z) is %d; it must be 2 or more\n", s.nslices);
    case settings_fault_kind::too_large:
      return format_line("Settings ndets %d and nslices %d make an image too large to address\n", s.ndets,
                         s.nslices);
    case settings_fault_kind::jobs_out_of_range:
      return format_line("Setting jobs (-j) is %d; it must be from 0 to %d\n", s.jobs, most_jobs);
    case settings_fault_kind::follow_out_of_range:
      // `follow` is read without a test, which holds as long as settings_fault_of reports this
      // fault just for runs that have it set.
      return format_line("Setting follow (-follow) is %d; it must be from %d to %d\n", *s.follow,
                         follow_least_seconds, follow_most_seconds);
    case settings_fault_kind::no_output_folder:
      // A quote mark in the folder's name has its own line, which shows how to write the option.
      // Otherwise the system's reason for refusing the folder is given.
      if (fault->quote_in_name) return quote_in_name_line(fault->file);
      return format_line("Folder: %s cannot take the outputs: %s\n", shown_on_one_line(fault->file).c_str(),
                         system_message(fault->error).c_str());
    case settings_fault_kind::header_line_end:
      return format_line("File: %s cannot list output names that hold a line end\n",
                         shown_on_one_line(fault->file).c_str());
  }
  return {};
}

std::string no_value_note(const std::string& option) {
  return format_line("hnddc: %s has no value after it and was ignored\n", option.c_str());
}

std::string no_option_note(const std::string& word) {
  return format_line("hnddc: %s is no option and was ignored\n", shown_on_one_line(word).c_str());
}

// For a word such as -d1024, with option -d and number 1024, the line reads "-d1024 is no option
// and was ignored; -d 1024 sets it". The caller does the splitting.
std::string run_together_note(const std::string& word, const std::string& option, const std::string& number) {
  return format_line("hnddc: %s is no option and was ignored; %s %s sets it\n",
                     shown_on_one_line(word).c_str(), option.c_str(), number.c_str());
}

// The value stands twice in the line: "-d abc was ignored: abc is no number". One that is empty or
// made of spaces and tabs would vanish there, hence the quoted form for it.
std::string value_ignored_note(const std::string& option, const std::string& value) {
  const std::string word = shown_on_one_line(option);
  // A value of no visible character is shown quoted, as a shell takes it.
  if (value.find_first_not_of(" \t") == std::string::npos)
    return format_line("hnddc: %s '%s' was ignored: it is no number\n", word.c_str(), value.c_str());
  const std::string given = shown_on_one_line(value);
  return format_line("hnddc: %s %s was ignored: %s is no number\n", word.c_str(), given.c_str(),
                     given.c_str());
}

// The option is repeated so that the end of the line can be typed as it stands: "-d 12abc was read
// as -d 12".
std::string value_read_as_note(const std::string& option, const std::string& value, const std::string& read) {
  const std::string word = shown_on_one_line(option);
  return format_line("hnddc: %s %s was read as %s %s\n", word.c_str(), shown_on_one_line(value).c_str(),
                     word.c_str(), read.c_str());
}

// The program's full line for a problem, newline included. problem_text also cuts the module's
// messages out of these lines, so a change of wording here shows in both.
std::string problem_line(const problem& p, const run_settings& s) {
  const std::string shown = shown_on_one_line(p.file);
  // Points into `shown`, which therefore has to stay alive and unchanged until the line is built.
  const char* file = shown.c_str();
  // What the count means depends on the kind: the file's size when it is too small, the bytes read
  // before it ended, the pixel at which a stream failed, the bytes of memory refused, or the bytes
  // left after the stream.
  const auto n = static_cast<long long>(p.count);
  // An error of 0 means the system reported none, so no message is asked for that would speak of
  // success.
  const std::string reason = p.error == 0 ? std::string() : system_message(p.error);
  switch (p.kind) {
    case problem_kind::vanished:
      // The wording of the first users' scripts, which look for it.
      return format_line(" Error in openning file : %s\n", file);
    case problem_kind::cannot_open:
      return format_line("File: %s cannot be opened: %s\n", file, reason.c_str());
    case problem_kind::not_regular:
      return format_line("File: %s is not a regular file\n", file);
    // The - flags in this format have no width to pad to, so the numbers print as plain %lld and
    // %d would.
    case problem_kind::too_small:
      return format_line("File: %s has filesize %-lld too small for %-d ndets and %-d nslices\n", file, n,
                         s.ndets, s.nslices);
    case problem_kind::read_failed:
      return format_line("File: %s cannot be read: %s\n", file, reason.c_str());
    case problem_kind::short_read:
      return format_line("File: %s ended after %lld of %lld bytes\n", file, n,
                         static_cast<long long>(p.expected));
    case problem_kind::stream_failed:
      return format_line("File: %s has %s at pixel %lld\n", file, hnd_status_text(p.status), n);
    case problem_kind::create_failed:
      return format_line("File: %s cannot be created: %s\n", file, reason.c_str());
    // When another program holds the file open, that reason takes the place of the system's
    // message, as it tells the user what to do.
    case problem_kind::write_failed:
      return format_line("File: %s cannot be written: %s\n", file,
                         p.held_open ? held_open_reason().c_str() : reason.c_str());
    case problem_kind::sync_failed:
      return format_line("Folder: %s cannot be flushed: %s\n", file, reason.c_str());
    case problem_kind::out_of_memory:
      return format_line("File: %s cannot be recorded: the names table cannot grow\n", file);
    case problem_kind::memory_refused:
      // A count of 0 means the size of the refused memory is not known or not of the stream, so no
      // number is given.
      if (n == 0) return format_line("File: %s cannot be converted: memory for it was refused\n", file);
      return format_line("File: %s cannot be converted: %lld bytes of memory for its stream were refused\n",
                         file, n);
    case problem_kind::not_fitted:
      return format_line("File: %s %s; give -d and -z\n", file,
                         fit_refusal_text(p, speaker::program).c_str());
    case problem_kind::not_fitting:
      // With pairs that do fit, the line names them; without, the bytes left after the stream are
      // the only evidence to show.
      if (p.fits.empty())
        return format_line(
            "File: %s does not fit -d %d -z %d, which -fit found: it has %lld bytes after its stream\n", file,
            s.ndets, s.nslices, n);
      return format_line("File: %s does not fit -d %d -z %d, which -fit found; it fits %s exactly\n", file,
                         s.ndets, s.nslices, pairs_text(p.fits, " or ").c_str());
    case problem_kind::picture_over_view:
    case problem_kind::picture_over_output: {
      const char* what = p.kind == problem_kind::picture_over_view ? "view" : "output";
      // If the picture's name is the very name of the view or output, naming it again would say
      // nothing, so the line reads "is a view of the series". If the names differ, the other one
      // is given: "is the view b of the series".
      const std::string where =
          p.same_as == p.file
              ? format_line("%s %s", p.kind == problem_kind::picture_over_view ? "a" : "an", what)
              : format_line("the %s %s", what, shown_on_one_line(p.same_as).c_str());
      return format_line("File: %s is %s of the series; -png will not write the picture over it\n", file,
                         where.c_str());
    }
    case problem_kind::bytes_after_stream:
    case problem_kind::unwritten:
    case problem_kind::gap:
    case problem_kind::repeated:
      // A strict run's problem of a view is the note it would have been,
      // with no word of an output, as the view gets none.
      return "File: " + view_words(view_note(p), s) + "\n";
  }
  return {};
}

std::string problem_text(const problem& p, const run_settings& s, speaker who) {
  // The program gets its line with the newline on it. What the other speakers get has none, since
  // it becomes a message and not a printed line.
  if (who == speaker::program) return problem_line(p, s);
  const std::string in_force = pair_words({.ndets = s.ndets, .nslices = s.nslices}, who);
  switch (p.kind) {
    case problem_kind::stream_failed:
      // An empty name means the stream came from memory, so the line that starts with "File:"
      // cannot be used. The pairs that fit are added in both cases.
      if (p.file.empty())
        return format_line("the stream has %s at pixel %lld", hnd_status_text(p.status),
                           static_cast<long long>(p.count)) +
               fits_clause(p.fits, s, who);
      return message_of(problem_line(p, s)) + fits_clause(p.fits, s, who);
    case problem_kind::too_small:
      return message_of(problem_line(p, s)) + fits_clause(p.fits, s, who);
    case problem_kind::bytes_after_stream:
      // Zero bytes after the stream do not put the dimensions in doubt, so neither the ones in
      // force nor other pairs are mentioned. Other bytes do, and bring both.
      if (p.zeros_left)
        return subject(p, "the data") +
               format_line(" has %lld zero bytes after its stream", static_cast<long long>(p.count));
      // The verb follows the speaker: "shape=(768, 1024) does not fit it", but "ndets 1024 and
      // nslices 768 do not fit it". This is worded here because the program's line speaks of -d
      // and -z.
      return subject(p, "the data") +
             format_line(" has %lld bytes after its stream: %s do%s not fit it",
                         static_cast<long long>(p.count), in_force.c_str(),
                         who == speaker::module_shape ? "es" : "") +
             fits_clause(p.fits, s, who);
    case problem_kind::unwritten:
      return subject(p, "the data") + " " + unwritten_words(p.unwritten);
    case problem_kind::not_fitted:
      return "File: " + shown_on_one_line(p.file) + " " + fit_refusal_text(p, who) +
             "; give ndets and nslices";
    default:
      return message_of(problem_line(p, s));
  }
}

// Words a view's problem for a run that goes on in spite of it. The program gets the note that
// note_line makes, with its word on the output; the module gets the finding alone.
std::string going_on_text(const problem& p, const run_settings& s, const views_counted& counted,
                          speaker who) {
  // Anything other than bytes after the stream is worded as an unwritten view, so `unwritten` must
  // be filled in for it.
  const bool left = p.kind == problem_kind::bytes_after_stream;
  if (who == speaker::program) {
    run_note n{.kind = !left          ? note_kind::unwritten
                       : p.zeros_left ? note_kind::zeros_left
                                      : note_kind::bytes_left,
               .file = p.file,
               .count = p.count};
    n.unwritten = p.unwritten;
    return note_line(n, s);
  }
  const std::string file = p.file.empty() ? std::string("the data") : shown_on_one_line(p.file);
  // Zero bytes are tested first and say nothing of the dimensions. For other bytes the doubt is
  // over "the image" when the data has no name, and over "the images" of the series when it is a
  // file.
  std::string text = left && p.zeros_left ? format_line("%s has %lld zero bytes after its stream",
                                                        file.c_str(), static_cast<long long>(p.count))
                     : left ? format_line("%s has %lld bytes after its stream; %s may not match the %s",
                                          file.c_str(), static_cast<long long>(p.count),
                                          pair_words({.ndets = s.ndets, .nslices = s.nslices}, who).c_str(),
                                          p.file.empty() ? "image" : "images")
                            : file + " " + unwritten_words(p.unwritten);
  // The count of views is added just where there was more than one to count.
  if (counted.of > 1) text += " " + views_count_text(left, counted);
  return text;
}

// The module's text spells out the sum that the file's size equals, because such a file holds the
// bare image or the header and part of it, and the size cannot tell which.
std::string same_size_text(const std::string& file, const run_settings& s, speaker who) {
  if (who == speaker::program) return same_size_line(file, s);
  return format_line(
      "%s is exactly %d x %d + %d bytes long, so it is read from its first byte, header included",
      shown_on_one_line(file).c_str(), s.ndets, s.nslices, hnd_header_bytes);
}

std::string nothing_found_reason() { return "no file of the series was found; the first name tried was"; }

// The number of gaps and of missing indices cover the whole scan; the range, file and slot
// describe the first gap. The endings are chosen one by one: 1 gap with 5 missing reads "1 gap, 5
// missing indices", and a single one "ind" + "ex".
std::string bridged_gaps_text(const bridged_gaps& g) {
  return format_line(
      "the scan bridged %lld gap%s, %lld missing ind%s: the first, indices %lld to %lld, puts %s in slot "
      "%lld; return_indices=True gives each slot's index",
      static_cast<long long>(g.gaps), g.gaps == 1 ? "" : "s", static_cast<long long>(g.missing),
      g.missing == 1 ? "ex" : "ices", static_cast<long long>(g.from), static_cast<long long>(g.to),
      shown_on_one_line(g.file).c_str(), static_cast<long long>(g.slot));
}

// Takes dimensions that were already refused and says why. They come in 64 bits so that a number
// too big for the 32-bit settings is still quoted as it was given.
std::string dimensions_text(std::int64_t ndets, std::int64_t nslices) {
  constexpr std::int64_t widest = std::numeric_limits<std::int32_t>::max();
  const auto w = static_cast<long long>(ndets);
  const auto h = static_cast<long long>(nslices);
  // The product is not worked out here. If both numbers are within their own limits, as with
  // 100000 and 100000, their size together is what is left to blame; 0 and 512 get the sentence
  // with the limits.
  if (ndets >= 1 && nslices >= 2 && ndets <= widest && nslices <= widest)
    return format_line("ndets %lld and nslices %lld make an image too large to address", w, h);
  return format_line("ndets %lld and nslices %lld are %s: ndets must be 1 or more, nslices 2 or more", w, h,
                     hnd_status_text(hnd_status::bad_dimensions));
}

std::string note_text(const run_note& n, const run_settings& s, speaker who) {
  if (who == speaker::program) return note_line(n, s);
  // These two notes are turned back into problems so that going_on_text can word them with ndets
  // and nslices or a shape; view_words would name -d and -z for the leftover bytes.
  if (n.kind == note_kind::bytes_left || n.kind == note_kind::unwritten)
    return going_on_text(
        {.kind = n.kind == note_kind::bytes_left ? problem_kind::bytes_after_stream : problem_kind::unwritten,
         .file = n.file,
         .count = n.count,
         .unwritten = n.unwritten},
        s, {}, who);
  // The module's readers have no outputs, and its conversion speaks of
  // views: a view's note in its words alone.
  if (n.kind == note_kind::zeros_left || n.kind == note_kind::gap || n.kind == note_kind::repeated)
    return view_words(n, s);
  // The remaining notes are the program's lines without their prefix and line end.
  return message_of(note_line(n, s));
}

// Gives no line, one or two: the flags are tested independently, and neither looks at the kind of
// problem. The lines are complete, prefix and newline included.
std::vector<std::string> problem_notes(const problem& p) {
  const std::string file = shown_on_one_line(p.file);
  std::vector<std::string> notes;
  if (p.changed_lately)
    notes.push_back(
        format_line("hnddc: %s was changed in the last %d seconds and may still be being written\n",
                    file.c_str(), lately_seconds));
  if (p.only_owner_replaces)
    notes.push_back(
        format_line("hnddc: %s belongs to another user, and its folder lets only a file's owner replace it\n",
                    file.c_str()));
  return notes;
}

std::string same_size_line(const std::string& file, const run_settings& s) {
  return format_line("File: %s has same size as specified by %-d ndets and %-d nslices\n",
                     shown_on_one_line(file).c_str(), s.ndets, s.nslices);
}

// The program's full line for a note. An empty result stands for a note with nothing to say, so
// callers should be ready for it.
std::string note_line(const run_note& n, const run_settings& s) {
  const std::string shown = shown_on_one_line(n.file);
  const char* file = shown.c_str();
  // The two numbers change meaning with the kind: first and last missing index for a gap, gaps and
  // missing indices for their total, an index for an earlier start, seconds for a wait, and the
  // system's error number for a folder that cannot be listed.
  const auto count = static_cast<long long>(n.count);
  const auto total = static_cast<long long>(n.total);
  switch (n.kind) {
    case note_kind::unwritten:
      // Without a sign view_words would give just the name, and the line would go on to call the
      // output wrong, so the note is dropped. Unwritten views with a sign share the line of the
      // other view notes.
      if (n.unwritten.sign == unwritten_sign::none) return {};
      [[fallthrough]];
    case note_kind::bytes_left:
    case note_kind::zeros_left:
    case note_kind::gap:
    case note_kind::repeated:
      return "hnddc: " + view_words(n, s) + "; " + output_words(n, s) + "\n";
    case note_kind::more_named:
      return format_line("hnddc: and %lld more, the last %s\n", count, file);
    case note_kind::bytes_left_total:
      return format_line("hnddc: %lld of %lld files converted had bytes after their stream\n", count, total);
    case note_kind::gaps_total:
      return format_line("hnddc: the scan bridged %lld gap%s, %lld missing ind%s\n", count,
                         count == 1 ? "" : "s", total, total == 1 ? "ex" : "ices");
    case note_kind::repeated_total:
      return format_line("hnddc: %lld of %lld files converted had the stream of an earlier one\n", count,
                         total);
    case note_kind::unwritten_total:
      return format_line("hnddc: %lld of %lld files converted looked unwritten in part\n", count, total);
    case note_kind::nothing_found: {
      // The summary's last file is the last name tried, which is not there
      // either: said here, as that line is what scripts read.
      const std::string last = shown_on_one_line(n.names.front());
      // Equal names mean the scan tried a single one, and a range from it to itself would read
      // oddly.
      if (last == shown)
        return format_line("hnddc: no file of the series was found: %s is not there\n", file);
      return format_line(
          "hnddc: no file of the series was found: none of %s to %s is there; Last file shows the last name "
          "tried\n",
          file, last.c_str());
    }
    case note_kind::beyond_limit:
      return format_line("hnddc: the series goes on past the %d %s of -s: %s is there too\n", s.nviews,
                         s.nviews == 1 ? "file" : "files", file);
    case note_kind::folder_missing:
      return format_line("hnddc: the folder %s is not there\n", file);
    case note_kind::other_case: {
      std::string names;
      for (const std::string& name : n.names) names += (names.empty() ? "" : ", ") + shown_on_one_line(name);
      return format_line("hnddc: its folder holds the stem in another case: %s\n", names.c_str());
    }
    case note_kind::earlier_start:
      return format_line("hnddc: its folder holds %s, before the first index tried; -st %lld takes it\n",
                         file, count);
    case note_kind::other_prefix:
      return format_line(
          "hnddc: its folder holds a series of the prefix %s, from %s; the prefix is a view's name up to "
          "its index\n",
          file, shown_on_one_line(n.names.front()).c_str());
    case note_kind::fitted:
      // The note's fields are reused: `count` is the number of views, the first of `fits` the pair
      // found, and `names` the views left out. `fits` must not be empty.
      return format_line("hnddc: %s\n", fit_found_text(n.fits.front(), static_cast<std::int32_t>(n.count),
                                                       n.names, speaker::program)
                                            .c_str());
    case note_kind::unlisted:
      return format_line(
          "hnddc: %d missing indices in a row ended the scan, and %s cannot be listed for later "
          "views: %s\n",
          scan_gap_limit, file, system_message(static_cast<int>(n.count)).c_str());
    // The hint can be empty, which would leave a bare file name, so a note of this kind needs at
    // least one pair. Either dimension given by the user changes the advice on -fit.
    case note_kind::fits_other:
      return format_line(
          "hnddc: %s %s\n", file,
          fit_hint_text(n.fits, {.ndets = s.ndets, .nslices = s.nslices}, s.ndets_given || s.nslices_given)
              .c_str());
    case note_kind::beyond_gap:
      return format_line("hnddc: the series goes on past %d missing indices in a row: %s is there too\n",
                         scan_gap_limit, file);
    case note_kind::leftovers_removed:
      return leftovers_removed_line(n.file, n.count);
    case note_kind::no_view_came:
      // With no file, no view has come yet and the line names the one awaited; otherwise it names
      // the last that did come.
      if (n.file.empty())
        return format_line("hnddc: no view came for %lld s, waiting for %s\n", count,
                           shown_on_one_line(n.names.front()).c_str());
      return format_line("hnddc: no view came for %lld s after %s\n", count, file);
  }
  return {};
}

std::string rows_problem_text(long long rows, std::int32_t nslices) {
  return format_line("rows is %lld; it must be from 1 to %d, the image's nslices", rows, nslices);
}

std::string not_bytes_like_text(const std::string& argument, const std::string& type) {
  return argument + " must be a bytes-like object (bytes, bytearray, memoryview, mmap, a numpy array), not " +
         type +
         "; for a binary file object, hnddc.read(file) reads an HND file and decode(file.read()) a "
         "bare stream";
}

std::string no_png_support_line() { return "Option -png cannot be used: this build has no PNG support\n"; }

namespace {

// Why the picture's file was not written, in the words of whoever refused it:
// the system, or the encoder with its own code.
std::string picture_reason(const picture_status& s) {
  // Which fields hold the reason depends on the stage: the encoder's own code and message when
  // encoding failed, the system's error when the file could not be created or written, and none
  // when memory was refused.
  switch (s.stage) {
    case picture_stage::memory:
      return "the memory for it was refused";
    case picture_stage::encode:
      return format_line("its encoder failed with code %d: %s", s.code, s.message.c_str());
    case picture_stage::create:
    case picture_stage::write:
      return s.held_open ? held_open_reason() : system_message(s.error);
    case picture_stage::done:
      break;
  }
  return {};
}

}  // namespace

std::string picture_problem_line(const std::string& file, const picture_status& s) {
  // Failures of memory or of the encoder are told as "cannot be written", since just the create
  // stage is about making the file.
  return format_line(s.stage == picture_stage::create ? "File: %s cannot be created: %s\n"
                                                      : "File: %s cannot be written: %s\n",
                     shown_on_one_line(file).c_str(), picture_reason(s).c_str());
}

// The problem is built to reach problem_notes, which looks at the name and the flags; the kind
// given here does not change the result.
std::vector<std::string> picture_problem_notes(const std::string& file, const picture_status& s) {
  return problem_notes(
      {.kind = problem_kind::write_failed, .file = file, .only_owner_replaces = s.only_owner_replaces});
}

// A short reason with no name or number in it, for the picture's facts, where the file stands in a
// field of its own. Add a phrase here with a new kind, or its reason will be empty.
std::string problem_brief(problem_kind kind) {
  switch (kind) {
    case problem_kind::vanished:
      return "gone before it was read";
    case problem_kind::cannot_open:
      return "it cannot be opened";
    case problem_kind::not_regular:
      return "no regular file";
    case problem_kind::too_small:
      return "too small for the dimensions";
    case problem_kind::read_failed:
      return "a read of it failed";
    case problem_kind::short_read:
      return "it ended before its size";
    case problem_kind::stream_failed:
      return "its stream is invalid or ends early";
    case problem_kind::create_failed:
      return "its output cannot be created";
    case problem_kind::write_failed:
      return "its output cannot be written";
    case problem_kind::sync_failed:
      return "the outputs cannot be flushed";
    case problem_kind::not_fitted:
      return "-fit found no dimensions";
    case problem_kind::not_fitting:
      return "it does not fit the dimensions found";
    case problem_kind::out_of_memory:
    case problem_kind::memory_refused:
      return "memory was refused";
    case problem_kind::picture_over_view:
    case problem_kind::picture_over_output:
      return "the picture would replace it";
    case problem_kind::bytes_after_stream:
      return "bytes after its stream";
    case problem_kind::unwritten:
      return "it looks unwritten";
    case problem_kind::gap:
      return "missing indices before it";
    case problem_kind::repeated:
      return "its stream repeats an earlier view's";
  }
  return {};
}

picture_facts picture_facts_of(const run_settings& s, const run_outcome& outcome) {
  // Dimensions count as fitted if -fit was asked for and the run did not stop for want of them. A
  // run that stopped later for another reason still has them.
  const bool fitted = s.fit && !(outcome.stop && outcome.stop->kind == problem_kind::not_fitted);
  // When -fit found nothing, both dimensions are given as 0, so that the picture does not show
  // numbers nobody settled on. Without -fit they are the outcome's own.
  picture_facts facts{.prefix = s.fn_proj,
                      .ndets = s.fit && !fitted ? 0 : outcome.ndets,
                      .nslices = s.fit && !fitted ? 0 : outcome.nslices,
                      .fitted = fitted,
                      .asked = s.nviews,
                      .converted = outcome.converted,
                      .gaps = outcome.gaps,
                      .missing = outcome.missing,
                      .repeated = outcome.repeated};
  // A stop with a problem names the file and the reason. A run that was merely ended has no file
  // to blame, so just the reason is set.
  if (outcome.stop) {
    facts.stopped_at = outcome.stop->file;
    facts.stop_reason = problem_brief(outcome.stop->kind);
  } else if (outcome.stopped) {
    facts.stop_reason = "ended before its end";
  }
  return facts;
}

// The same reasons as picture_problem_line, but as a note with the program's prefix and one
// wording for all stages.
std::string picture_not_written_note(const std::string& file, const picture_status& s) {
  return format_line("hnddc: the picture %s cannot be written: %s\n", shown_on_one_line(file).c_str(),
                     picture_reason(s).c_str());
}

std::string leftovers_removed_line(const std::string& folder, std::int64_t count) {
  // A count of 1 reads "a temporary"; 3 reads "3 temporaries". An empty folder name further down
  // stands for the current folder.
  const std::string removed =
      count == 1 ? std::string("a temporary") : std::to_string(count) + " temporaries";
  return format_line("hnddc: removed %s that ended runs left in %s\n", removed.c_str(),
                     folder.empty() ? "the current folder" : shown_on_one_line(folder).c_str());
}

std::string held_open_reason() {
  return "another program has it open; closing it there lets a rerun replace it";
}

std::string quote_in_name_line(const std::string& folder) {
  // What comes before the first quote mark is taken as the folder that was meant: from out" -d 5
  // it is out. The line then offers it quoted in two ways, bare or with a doubled backslash before
  // the closing quote.
  const std::string meant = shown_on_one_line(folder.substr(0, folder.find('"')));
  return format_line(
      "Folder: %s cannot take the outputs: a \\\" is read as a quote mark in the name, not as the end of the "
      "quote; write -o \"%s\" or -o \"%s\\\\\"\n",
      shown_on_one_line(folder).c_str(), meant.c_str(), meant.c_str());
}
