#include "words.h"

#include "files.h"
#include "series.h"
#include "text.h"

#include <algorithm>

namespace {

// A pair as the program's options give it.
std::string pair_text(const hnd_fit& f) {
  return "-d " + std::to_string(f.ndets) + " -z " + std::to_string(f.nslices);
}

// The pairs joined by ", " with `last` before the last one.
std::string pairs_text(const std::vector<hnd_fit>& fits, const char* last) {
  std::string text;
  for (std::size_t i = 0; i < fits.size(); ++i) {
    if (i > 0) text += i + 1 == fits.size() ? last : ", ";
    text += pair_text(fits[i]);
  }
  return text;
}

}  // namespace

std::string fit_pairs_text(const std::vector<hnd_fit>& fits) { return pairs_text(fits, ", "); }

std::string fit_alternatives_text(const std::vector<hnd_fit>& fits) { return pairs_text(fits, " or "); }

std::string fit_hint_text(const std::vector<hnd_fit>& plausible, bool dimensions_given) {
  if (plausible.empty()) return "";
  if (plausible.size() > 1) return "fits " + pairs_text(plausible, " or ") + " exactly";
  // -fit keeps what -d or -z give, so with either it would not find the pair.
  return "fits " + pair_text(plausible[0]) + " exactly; " +
         (dimensions_given ? "give them, or -fit without -d and -z" : "-fit takes them");
}

std::string fit_outcome_text(const series_fit& outcome, const fit_request& request) {
  // At most this many pairs are named; a flat image can fit dozens.
  constexpr std::size_t named = 6;
  std::vector<hnd_fit> pairs = fit_pairs(outcome.candidates);
  std::string more;
  if (pairs.size() > named) {
    more = " and " + std::to_string(pairs.size() - named) + " more";
    pairs.resize(named);
  }
  switch (outcome.verdict) {
    case fit_verdict::found:
      if (!outcome.odd.empty())
        return "the views fit " + pair_text(outcome.found) + ", all but " + shown_on_one_line(outcome.odd);
      return std::string(outcome.views == 1 ? "the view fits " : "the views fit ") + pair_text(outcome.found);
    case fit_verdict::unreadable:
      return "cannot be read";
    case fit_verdict::no_fit: {
      if (outcome.views > 1)
        return "fits none of " + fit_pairs_text(pairs) + more + " exactly, which the views before it fit";
      if (request.ndets != 0 && request.nslices != 0)
        return "does not fit " + pair_text({request.ndets, request.nslices}) + " exactly";
      const std::string heights =
          "-z from " + std::to_string(request.least_nslices) + " to " + std::to_string(request.most_nslices);
      if (request.ndets != 0)
        return "fits no " + heights + " with -d " + std::to_string(request.ndets) + " exactly";
      const std::string widths =
          "-d from " + std::to_string(request.least_ndets) + " to " + std::to_string(request.most_ndets);
      if (request.nslices != 0)
        return "fits no " + widths + " with -z " + std::to_string(request.nslices) + " exactly";
      return "fits no " + widths + " and " + heights + " exactly";
    }
    case fit_verdict::unclear:
      break;
  }
  const bool any_kept = std::any_of(outcome.candidates.begin(), outcome.candidates.end(),
                                    [](const fit_candidate& c) { return !c.wrong; });
  // Why the pairs kept stay doubtful, where it is flatness: the whole image,
  // or the first rows, which were all that was decoded.
  std::string why;
  const auto flat = std::find_if(outcome.candidates.begin(), outcome.candidates.end(),
                                 [](const fit_candidate& c) { return !c.wrong && c.flat_rows > 0; });
  const bool flat_image = std::any_of(outcome.candidates.begin(), outcome.candidates.end(),
                                      [](const fit_candidate& c) { return !c.wrong && c.flat_image; });
  if (flat_image) why = pairs.size() == 1 ? ": the image is flat" : ": the image is flat under each";
  else if (flat != outcome.candidates.end())
    why = pairs.size() == 1 ? ": the first " + std::to_string(flat->flat_rows) + " rows are flat"
                            : ": under each the first rows are flat";
  if (pairs.size() == 1)
    return "fits only " + fit_pairs_text(pairs) + " exactly, and " +
           (any_kept ? "not clearly" + why : "not as an image of 16-bit pixels");
  return "fits " + fit_pairs_text(pairs) + more + " exactly and " +
         (any_kept ? "not one of them clearly" + why : "none of them as an image of 16-bit pixels");
}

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
    case settings_fault_kind::no_output_folder:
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

std::string value_ignored_note(const std::string& option, const std::string& value) {
  const std::string word = shown_on_one_line(option);
  const std::string given = shown_on_one_line(value);
  return format_line("hnddc: %s %s was ignored: %s is no number\n", word.c_str(), given.c_str(),
                     given.c_str());
}

std::string value_read_as_note(const std::string& option, const std::string& value, const std::string& read) {
  const std::string word = shown_on_one_line(option);
  return format_line("hnddc: %s %s was read as %s %s\n", word.c_str(), shown_on_one_line(value).c_str(),
                     word.c_str(), read.c_str());
}

std::string problem_line(const problem& p, const run_settings& s) {
  const std::string shown = shown_on_one_line(p.file);
  const char* file = shown.c_str();
  const auto n = static_cast<long long>(p.count);
  const std::string reason = p.error == 0 ? std::string() : system_message(p.error);
  switch (p.kind) {
    case problem_kind::vanished:
      // The wording of the first users' scripts, which look for it.
      return format_line(" Error in openning file : %s\n", file);
    case problem_kind::cannot_open:
      return format_line("File: %s cannot be opened: %s\n", file, reason.c_str());
    case problem_kind::not_regular:
      return format_line("File: %s is not a regular file\n", file);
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
    case problem_kind::write_failed:
      return format_line("File: %s cannot be written: %s\n", file, reason.c_str());
    case problem_kind::sync_failed:
      return format_line("Folder: %s cannot be flushed: %s\n", file, reason.c_str());
    case problem_kind::out_of_memory:
      return format_line("File: %s cannot be recorded: the names table cannot grow\n", file);
    case problem_kind::not_fitted:
      return format_line("File: %s %s; give -d and -z\n", file, p.detail.c_str());
    case problem_kind::not_fitting:
      if (p.detail.empty())
        return format_line(
            "File: %s does not fit -d %d -z %d, which -fit found: it has %lld bytes after its stream\n", file,
            s.ndets, s.nslices, n);
      return format_line("File: %s does not fit -d %d -z %d, which -fit found; it fits %s exactly\n", file,
                         s.ndets, s.nslices, p.detail.c_str());
  }
  return {};
}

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

std::string note_line(const run_note& n, const run_settings& s) {
  const std::string shown = shown_on_one_line(n.file);
  const char* file = shown.c_str();
  const auto count = static_cast<long long>(n.count);
  const auto total = static_cast<long long>(n.total);
  switch (n.kind) {
    case note_kind::bytes_left:
      return format_line(
          "hnddc: %s has %lld bytes after its stream; -d %d and -z %d may not match the images\n", file,
          count, s.ndets, s.nslices);
    case note_kind::unwritten:
      switch (n.unwritten.sign) {
        case unwritten_sign::wide_difference:
          return format_line(
              "hnddc: %s looks unwritten from pixel %lld on: its difference is stored wider than it needs\n",
              file, static_cast<long long>(n.unwritten.at));
        case unwritten_sign::zero_tail:
          return format_line("hnddc: %s looks unwritten from byte %lld on: the rest of it is zero bytes\n",
                             file, static_cast<long long>(n.unwritten.at));
        case unwritten_sign::changed_while_read:
          return format_line("hnddc: %s changed while it was read: it may still be being written\n", file);
        case unwritten_sign::none:
          break;
      }
      return {};
    case note_kind::zeros_left:
      return format_line("hnddc: %s has %lld zero bytes after its stream\n", file, count);
    case note_kind::bytes_left_total:
      return format_line("hnddc: %lld of %lld files converted had bytes after their stream\n", count, total);
    case note_kind::unwritten_total:
      return format_line("hnddc: %lld of %lld files converted looked unwritten in part\n", count, total);
    case note_kind::nothing_found:
      return format_line("hnddc: no file of the series was found; the first name tried was %s\n", file);
    case note_kind::beyond_limit:
      return format_line("hnddc: the series goes on past the %d files of -s: %s is there too\n", s.nviews,
                         file);
    case note_kind::fitted:
      return format_line("hnddc: %s\n", n.detail.c_str());
    case note_kind::unlisted:
      return format_line(
          "hnddc: %d missing indices in a row ended the scan, and %s cannot be listed for later "
          "views: %s\n",
          scan_gap_limit, file, system_message(static_cast<int>(n.count)).c_str());
    case note_kind::fits_other:
      return format_line("hnddc: %s %s\n", file, n.detail.c_str());
    case note_kind::beyond_gap:
      return format_line("hnddc: the series goes on past %d missing indices in a row: %s is there too\n",
                         scan_gap_limit, file);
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
