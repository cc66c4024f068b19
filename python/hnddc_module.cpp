// The Python module hnddc: bindings over the HND stream (hnd.h), the series
// layer the program runs on (series.h, command_line.h) and the count-rate
// corrections (corrections.h).
//
// Every rule lives in those libraries: the scan, the size rules, the checks,
// the conversion and the messages. This file only turns Python objects into
// their arguments and their outcomes into arrays, warnings and exceptions, and
// lets go of the interpreter lock while they work. Paths go to the system as
// os.fsencode makes them and come back as os.fsdecode would, so names that are
// not UTF-8 survive the round trip.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "command_line.h"
#include "corrections.h"
#include "files.h"
#include "format_line.h"
#include "hnd.h"
#include "series.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// The module's own exception classes, made once at import and kept for the
// life of the interpreter.
PyObject* stream_error = nullptr;
PyObject* conversion_error = nullptr;

// Text from the system or from the libraries, file names inside, as a str:
// bytes that are not in the file system's encoding come back as os.fsdecode
// gives them.
py::str text_of(const std::string& bytes) {
  PyObject* text = PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

// A line of the libraries without its line end.
py::str line_text(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return text_of(line);
}

// A path argument (str, bytes or os.PathLike) as the bytes the system takes.
std::string path_bytes(const py::handle& path, const char* argument) {
  const py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
  std::string bytes = encoded;
  if (bytes.find('\0') != std::string::npos)
    throw py::value_error(std::string(argument) + ": embedded null byte");
  return bytes;
}

// Raises the exception instance as its own type, which may be a subclass of
// the one it was made from: OSError(EACCES, ...) is a PermissionError.
[[noreturn]] void raise_instance(const py::object& error) {
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

[[noreturn]] void raise_message(PyObject* type, const py::str& message) {
  raise_instance(py::reinterpret_borrow<py::object>(type)(message));
}

void warn(const py::str& message) {
  // Level 1 is the caller's own line: no Python frame stands for this module.
  py::module_::import("warnings").attr("warn")(message, py::handle(PyExc_UserWarning), 1);
}

std::int32_t int32_argument(std::int64_t value, const char* name) {
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    raise_message(PyExc_ValueError,
                  format_line("%s is %lld, beyond 32 bits", name, static_cast<long long>(value)));
  return static_cast<std::int32_t>(value);
}

struct dimensions {
  std::int32_t ndets;
  std::int32_t nslices;
  std::size_t pixels;
};

// The dimensions of a stream, which the format bounds (hnd_longest_stream).
dimensions stream_dimensions(std::int64_t ndets, std::int64_t nslices) {
  constexpr std::int64_t widest = std::numeric_limits<std::int32_t>::max();
  if (ndets >= 1 && nslices >= 2 && ndets <= widest && nslices <= widest &&
      hnd_longest_stream(static_cast<std::int32_t>(ndets), static_cast<std::int32_t>(nslices)) == 0)
    raise_message(PyExc_ValueError,
                  format_line("ndets %lld and nslices %lld make an image too large to address",
                              static_cast<long long>(ndets), static_cast<long long>(nslices)));
  if (ndets < 1 || nslices < 2 || ndets > widest || nslices > widest)
    raise_message(
        PyExc_ValueError,
        format_line("ndets %lld and nslices %lld are %s: ndets must be 1 or more, nslices 2 or more",
                    static_cast<long long>(ndets), static_cast<long long>(nslices),
                    hnd_status_text(hnd_status::bad_dimensions)));
  return {static_cast<std::int32_t>(ndets), static_cast<std::int32_t>(nslices),
          static_cast<std::size_t>(ndets) * static_cast<std::size_t>(nslices)};
}

// The settings of a run over the prefix, as the program makes them from its
// command line, refused with the program's line when a run cannot start.
run_settings series_settings(const std::string& prefix, std::int64_t nviews, std::int64_t ndets,
                             std::int64_t nslices, std::int64_t first) {
  run_settings s = default_settings(prefix, prefix_defaults);
  s.nviews = int32_argument(nviews, "nviews");
  s.ndets = int32_argument(ndets, "ndets");
  s.nslices = int32_argument(nslices, "nslices");
  s.ist = int32_argument(first, "first");
  return s;
}

void check_settings(const run_settings& s) {
  if (const std::string line = settings_problem(s); !line.empty())
    raise_message(PyExc_ValueError, line_text(line));
}

std::size_t image_pixels(const run_settings& s) {
  return static_cast<std::size_t>(s.ndets) * static_cast<std::size_t>(s.nslices);
}

const char* status_name(hnd_status status) {
  switch (status) {
    case hnd_status::ok:
      return "ok";
    case hnd_status::invalid_code:
      return "invalid_code";
    case hnd_status::truncated:
      return "truncated";
    case hnd_status::bad_dimensions:
      return "bad_dimensions";
    case hnd_status::buffer_too_small:
      return "buffer_too_small";
  }
  return "";
}

const char* kind_name(problem_kind kind) {
  switch (kind) {
    case problem_kind::vanished:
      return "vanished";
    case problem_kind::cannot_open:
      return "cannot_open";
    case problem_kind::not_regular:
      return "not_regular";
    case problem_kind::too_small:
      return "too_small";
    case problem_kind::read_failed:
      return "read_failed";
    case problem_kind::short_read:
      return "short_read";
    case problem_kind::stream_failed:
      return "stream_failed";
    case problem_kind::create_failed:
      return "create_failed";
    case problem_kind::write_failed:
      return "write_failed";
    case problem_kind::sync_failed:
      return "sync_failed";
    case problem_kind::not_fitted:
      return "not_fitted";
  }
  return "";
}

[[noreturn]] void raise_stream_error(const py::str& message, hnd_status status, std::int64_t pixel,
                                     const py::object& file) {
  py::object error = py::reinterpret_borrow<py::object>(stream_error)(message);
  error.attr("status") = status_name(status);
  error.attr("pixel") = pixel;
  error.attr("file") = file;
  raise_instance(error);
}

// A problem met while reading projections, as read() and read_series() raise it.
[[noreturn]] void raise_read_problem(const problem& p, const run_settings& s) {
  const py::str line = line_text(problem_line(p, s));
  const py::str file = text_of(p.file);
  switch (p.kind) {
    case problem_kind::vanished:
      raise_instance(py::handle(PyExc_FileNotFoundError)(ENOENT, text_of(system_message(ENOENT)), file));
    case problem_kind::cannot_open:
    case problem_kind::read_failed:
      // OSError picks the subclass of the number, PermissionError for EACCES.
      raise_instance(py::handle(PyExc_OSError)(p.error, text_of(system_message(p.error)), file));
    case problem_kind::not_regular:
      raise_message(PyExc_OSError, line);
    case problem_kind::stream_failed:
      raise_stream_error(line, p.status, p.count, file);
    default:
      raise_message(PyExc_ValueError, line);
  }
}

std::string left_after_stream(const std::string& name, std::int64_t bytes, const run_settings& s) {
  return format_line("%s has %lld bytes after its stream; ndets %d and nslices %d may not match the images",
                     name.c_str(), static_cast<long long>(bytes), s.ndets, s.nslices);
}

// One warning for the files of a call that had bytes after their stream: the
// first of them, and how many there were.
void warn_left_after_stream(const std::string& first, std::int64_t bytes, std::int32_t files, std::int32_t of,
                            const run_settings& s) {
  if (files == 0) return;
  std::string text = left_after_stream(first, bytes, s);
  if (of > 1) text += format_line(" (%d of %d files had bytes after their stream)", files, of);
  warn(text_of(text));
}

void warn_same_size(const std::string& name, const run_settings& s) {
  warn(text_of(
      format_line("%s is exactly %d x %d + %d bytes long, so it is read from its first byte, header included",
                  name.c_str(), s.ndets, s.nslices, hnd_header_bytes)));
}

void warn_nothing_found(const std::string& first_candidate) {
  warn(text_of("no file of the series was found; the first name tried was " + first_candidate));
}

// The program's note of a scan stopped by its limit while the series goes on.
void warn_beyond_limit(const std::string& next, std::int32_t nviews) {
  if (next.empty()) return;
  warn(text_of(
      format_line("the series goes on past the %d files of nviews: %s is there too", nviews, next.c_str())));
}

// Lets Ctrl-C through a long call that runs without the interpreter lock:
// between two files, at most every 50 ms, it takes the lock and runs Python's
// signal handlers. Only the main thread runs them, so on any other thread (a
// Dask worker's, say) it never takes the lock.
class signal_check {
 public:
  signal_check()
      : on_main_thread_(
            py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>() ==
            PyThread_get_thread_ident()) {}

  // Whether a handler raised, its exception then pending for
  // py::error_already_set. Called without the lock.
  bool interrupted() {
    if (!on_main_thread_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(50)) return false;
    last_ = now;
    const py::gil_scoped_acquire locked;
    return PyErr_CheckSignals() != 0;
  }

 private:
  bool on_main_thread_;
  std::chrono::steady_clock::time_point last_{};
};

// Thrown through run_series once a signal handler has raised.
struct interruption {};

// Holds a bytes-like object's memory, as it is, for as long as it lives.
class byte_view {
 public:
  explicit byte_view(const py::handle& object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  ~byte_view() { PyBuffer_Release(&view_); }
  byte_view(const byte_view&) = delete;
  byte_view& operator=(const byte_view&) = delete;
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(view_.buf); }
  std::size_t size() const { return static_cast<std::size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

class owned_names {
 public:
  explicit owned_names(const std::string& prefix) : table(make_names_table(prefix)) {}
  ~owned_names() { free_names_table(table); }
  owned_names(const owned_names&) = delete;
  owned_names& operator=(const owned_names&) = delete;
  names_table table;
};

py::array_t<std::uint32_t> new_image_array(std::vector<py::ssize_t> shape) {
  // numpy.empty: every pixel is written by the decoder before it is seen.
  return py::array_t<std::uint32_t>(std::move(shape));
}

py::object decode(const py::buffer& data, std::int64_t ndets, std::int64_t nslices, bool return_consumed) {
  const dimensions d = stream_dimensions(ndets, nslices);
  const byte_view bytes(data);
  py::array_t<std::uint32_t> image = new_image_array({d.nslices, d.ndets});
  std::uint32_t* pixels = image.mutable_data();
  hnd_result result{};
  {
    const py::gil_scoped_release unlocked;
    result = decompress_hnd_into(bytes.data(), bytes.size(), d.ndets, d.nslices, pixels, d.pixels);
  }
  if (result.status != hnd_status::ok)
    raise_stream_error(text_of(format_line("the stream has %s at pixel %lld", hnd_status_text(result.status),
                                           static_cast<long long>(result.pixel))),
                       result.status, result.pixel, py::none());
  if (return_consumed) return py::make_tuple(image, result.consumed);
  return image;
}

py::bytes encode(const py::array& image) {
  if (image.ndim() != 2)
    raise_message(PyExc_ValueError, format_line("image must have 2 dimensions, (nslices, ndets), not %d",
                                                static_cast<int>(image.ndim())));
  if (image.dtype().kind() != 'u' || image.itemsize() != 4)
    raise_message(PyExc_TypeError, py::str("image must hold uint32 pixels, not {}").format(image.dtype()));
  const dimensions d = stream_dimensions(image.shape(1), image.shape(0));
  // A copy only where the pixels are not one row-major run in this machine's order.
  const auto pixels = py::array_t<std::uint32_t, py::array::c_style | py::array::forcecast>::ensure(image);
  // ensure() clears the error of a copy it could not make.
  if (!pixels) raise_message(PyExc_MemoryError, "image: no memory for a row-major copy of its pixels");
  std::vector<std::uint8_t> stream;
  {
    const py::gil_scoped_release unlocked;
    stream = compress_hnd(pixels.data(), d.ndets, d.nslices);
  }
  return {reinterpret_cast<const char*>(stream.data()), stream.size()};
}

py::array_t<std::uint32_t> read_one(const py::object& path, std::int64_t ndets, std::int64_t nslices) {
  const std::string name = path_bytes(path, "path");
  run_settings s = default_settings(name, prefix_defaults);
  s.ndets = int32_argument(ndets, "ndets");
  s.nslices = int32_argument(nslices, "nslices");
  check_settings(s);
  std::vector<std::uint8_t> buffer;
  stream_read stream;
  {
    const py::gil_scoped_release unlocked;
    stream = read_stream(name, s.ndets, s.nslices, buffer);
  }
  if (stream.same_size) warn_same_size(name, s);
  if (stream.failure) raise_read_problem(*stream.failure, s);
  // The array is made only for a file that passed the size rules, so that
  // dimensions far beyond the file are told as a file too small.
  py::array_t<std::uint32_t> image = new_image_array({s.nslices, s.ndets});
  std::uint32_t* pixels = image.mutable_data();
  projection_read outcome;
  {
    const py::gil_scoped_release unlocked;
    outcome = decode_projection(name, stream, s.ndets, s.nslices, pixels, buffer);
  }
  if (outcome.failure) raise_read_problem(*outcome.failure, s);
  if (outcome.bytes_left > 0) warn_left_after_stream(name, outcome.bytes_left, 1, 1, s);
  return image;
}

// The projections of a series read on several threads, each file straight
// into its slot of one array. Files are handed out in index order; a failure
// at index i stops the handing out there, and since every lower index was
// handed out before it, the failure reported is always the first by index.
class series_reader {
 public:
  series_reader(const names_table& names, const run_settings& s, std::uint32_t* images)
      : names_(names),
        s_(s),
        images_(images),
        reads_(static_cast<std::size_t>(names.count)),
        end_(names.count) {}

  // Reads files until none is left; keep_going, asked between files, may
  // stop every thread.
  void work(const auto& keep_going) {
    std::vector<std::uint8_t> buffer;
    try {
      for (;;) {
        const std::int64_t i = next_.fetch_add(1);
        if (i >= end_.load()) return;
        projection_read& read = reads_[static_cast<std::size_t>(i)];
        read = read_projection(names_.rows[i], s_.ndets, s_.nslices, images_ + i * image_pixels(s_), buffer);
        if (read.failure) stop_at(i);
        if (!keep_going()) stop_at(0);
      }
    } catch (...) {
      const std::scoped_lock lock(thrown_mutex_);
      if (!thrown_) thrown_ = std::current_exception();
      stop_at(0);
    }
  }

  // After every thread has finished: an exception one of them met, the
  // first failure by index, or nothing.
  void rethrow() const {
    if (thrown_) std::rethrow_exception(thrown_);
  }
  const std::vector<projection_read>& reads() const { return reads_; }

 private:
  void stop_at(std::int64_t i) {
    std::int64_t end = end_.load();
    while (i < end && !end_.compare_exchange_weak(end, i)) {
    }
  }

  const names_table& names_;
  const run_settings& s_;
  std::uint32_t* images_;
  std::vector<projection_read> reads_;
  std::atomic<std::int64_t> next_{0};
  std::atomic<std::int64_t> end_;
  std::mutex thrown_mutex_;
  std::exception_ptr thrown_;
};

py::array_t<std::uint32_t> read_series(const py::object& prefix, std::int64_t nviews, std::int64_t ndets,
                                       std::int64_t nslices, std::int64_t first) {
  const run_settings s = series_settings(path_bytes(prefix, "prefix"), nviews, ndets, nslices, first);
  check_settings(s);
  owned_names names(s.fn_proj);
  scan_result scan;
  {
    const py::gil_scoped_release unlocked;
    scan = scan_series(s, names.table);
  }
  // A candidate that stopped the scan leaves the series incomplete.
  if (scan.stop) raise_read_problem(*scan.stop, s);
  const std::int32_t found = names.table.count;
  if (found == 0) warn_nothing_found(scan.first_candidate);
  warn_beyond_limit(scan.beyond_limit, s.nviews);
  py::array_t<std::uint32_t> images = new_image_array({found, s.nslices, s.ndets});
  series_reader reader(names.table, s, images.mutable_data());
  signal_check signals;
  bool interrupted = false;
  {
    const py::gil_scoped_release unlocked;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto helpers = std::min<std::int64_t>(cores, found) - 1;
    std::vector<std::jthread> threads;
    try {
      for (std::int64_t t = 0; t < helpers; ++t)
        threads.emplace_back([&reader] { reader.work([] { return true; }); });
    } catch (const std::system_error&) {
      // Fewer threads than cores: the files are shared among those there are.
    }
    // This thread reads too, and between files lets Ctrl-C through.
    reader.work([&] {
      interrupted = signals.interrupted();
      return !interrupted;
    });
  }
  if (interrupted) throw py::error_already_set();
  reader.rethrow();

  const std::vector<projection_read>& reads = reader.reads();
  std::int32_t with_left = 0;
  std::int32_t read_count = 0;
  std::size_t first_left = 0;
  for (const projection_read& read : reads) {
    if (read.failure) break;
    if (read.bytes_left > 0 && with_left++ == 0) first_left = static_cast<std::size_t>(read_count);
    ++read_count;
  }
  if (with_left > 0)
    warn_left_after_stream(names.table.rows[first_left], reads[first_left].bytes_left, with_left, read_count,
                           s);
  if (read_count < found) {
    const projection_read& failed = reads[static_cast<std::size_t>(read_count)];
    if (failed.same_size) warn_same_size(names.table.rows[read_count], s);
    raise_read_problem(*failed.failure, s);
  }
  return images;
}

[[noreturn]] void raise_conversion_problem(const problem& p, const run_settings& s) {
  const py::str line = line_text(problem_line(p, s));
  py::object error = py::reinterpret_borrow<py::object>(conversion_error)(line);
  error.attr("file") = text_of(p.file);
  error.attr("line") = line;
  error.attr("kind") = kind_name(p.kind);
  error.attr("errno") = p.error != 0 ? py::object(py::int_(p.error)) : py::object(py::none());
  raise_instance(error);
}

py::tuple convert_series(const py::object& prefix, std::int64_t nviews, std::int64_t ndets,
                         std::int64_t nslices, std::int64_t first, const py::object& out, bool mhd,
                         bool sync) {
  run_settings s = series_settings(path_bytes(prefix, "prefix"), nviews, ndets, nslices, first);
  if (!out.is_none()) s.out_dir = path_bytes(out, "out");
  s.mhd = mhd;
  s.sync = sync;
  check_settings(s);

  signal_check signals;
  bool interrupted = false;
  std::vector<std::uint32_t> image;
  std::vector<std::string> notes;
  std::string first_left;
  std::int64_t bytes_left = 0;
  const run_listener listener{
      [&](std::int32_t, std::int32_t) {
        image.resize(image_pixels(s));
        return image.data();
      },
      [&](const std::string& line) { notes.push_back(line); },
      [&](const run_note& note) {
        if (note.kind != note_kind::bytes_left) return;
        first_left = note.file;
        bytes_left = note.count;
      },
      // Ctrl-C ends the run once the output just written is in place: the
      // run places what is pending and gives back what it holds as the
      // exception passes, and is told nothing more from here.
      [&](std::int32_t, std::int32_t) {
        if (!interrupted && signals.interrupted()) {
          interrupted = true;
          throw interruption{};
        }
      },
  };
  run_outcome outcome;
  try {
    const py::gil_scoped_release unlocked;
    outcome = run_series(s, listener);
  } catch (const interruption&) {
    throw py::error_already_set();
  }
  for (const std::string& note : notes) warn(line_text(note));
  warn_left_after_stream(first_left, bytes_left, outcome.with_bytes_left, outcome.converted, s);
  if (outcome.stop) raise_conversion_problem(*outcome.stop, s);
  if (outcome.found == 0) warn_nothing_found(outcome.first_candidate);
  warn_beyond_limit(outcome.beyond_limit, s.nviews);
  return py::make_tuple(outcome.converted, outcome.converted > 0 ? py::object(text_of(outcome.last_name))
                                                                 : py::object(py::none()));
}

double time_text_seconds(const py::str& text) {
  const std::string bytes = text;
  const char* wrong = "string format for time is not right";
  if (bytes.find('\0') != std::string::npos)
    raise_message(PyExc_ValueError, py::str("{}: {!r} holds a null character").format(wrong, text));
  double seconds = 0;
  switch (parse_time_text(bytes.c_str(), &seconds)) {
    case time_text_status::ok:
      return seconds;
    case time_text_status::no_colon:
      raise_message(PyExc_ValueError, py::str("{}: {!r} has no ':'").format(wrong, text));
    case time_text_status::hours_cut_short:
      raise_message(PyExc_ValueError,
                    py::str("{}: {!r} has fewer than two characters of hours before its first ':'")
                        .format(wrong, text));
  }
  return seconds;
}

py::object deadtime(const py::object& m) {
  if (py::isinstance<py::float_>(m) || py::isinstance<py::int_>(m)) {
    const double rate = PyFloat_AsDouble(m.ptr());
    if (rate == -1.0 && PyErr_Occurred() != nullptr) throw py::error_already_set();
    return py::float_(deadtime_factor(rate));
  }
  const auto rates = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(m);
  if (!rates)
    raise_message(PyExc_TypeError,
                  py::str("m must be a number or an array of numbers, not {}").format(py::type::of(m)));
  py::array_t<double> factors(std::vector<py::ssize_t>(rates.shape(), rates.shape() + rates.ndim()));
  const double* in = rates.data();
  double* result = factors.mutable_data();
  const auto count = static_cast<std::size_t>(rates.size());
  {
    // Near the top of the domain one factor takes up to a millisecond.
    const py::gil_scoped_release unlocked;
    for (std::size_t i = 0; i < count; ++i) result[i] = deadtime_factor(in[i]);
  }
  if (factors.ndim() == 0) return py::float_(result[0]);
  return factors;
}

py::array_t<float> decay(const py::object& times, double duration) {
  const auto frames = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(times);
  if (!frames)
    raise_message(PyExc_TypeError,
                  py::str("times must be an array of numbers, not {}").format(py::type::of(times)));
  py::array_t<float> factors(std::vector<py::ssize_t>(frames.shape(), frames.shape() + frames.ndim()));
  float* result = factors.mutable_data();
  auto count = static_cast<std::size_t>(frames.size());
  std::copy_n(frames.data(), count, result);
  {
    const py::gil_scoped_release unlocked;
    // The routine counts in 32 bits; each factor depends on its own time alone.
    for (float* part = result; count > 0;) {
      const auto n = std::min<std::size_t>(count, std::numeric_limits<std::int32_t>::max());
      decay_factors(part, static_cast<std::int32_t>(n), duration);
      part += n;
      count -= n;
    }
  }
  return factors;
}

// pybind11 makes each function a built-in whose __self__ is a capsule holding
// its implementation, and pickle cannot take a capsule: such a function could
// not be handed to another process (multiprocessing, Dask). So each public
// function is a built-in bound to the module itself, which pickle sends by its
// name, and which forwards its arguments to the pybind11 implementation.
constexpr std::size_t function_count = 8;
std::array<PyObject*, function_count> implementations{};
std::array<PyMethodDef, function_count> definitions{};

template <std::size_t I>
PyObject* forward(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* names) {
  return PyObject_Vectorcall(implementations[I], args, static_cast<std::size_t>(nargs), names);
}

// `doc` begins with the signature in the form Python reads into
// __text_signature__, so that help() and inspect.signature show it.
template <std::size_t I>
void define(py::module_& m, const char* name, const char* doc, auto function, const auto&... arguments) {
  static_assert(I < function_count);
  implementations[I] = py::cpp_function(function, py::name(name), arguments...).release().ptr();
  definitions[I] = {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&forward<I>)),
                    METH_FASTCALL | METH_KEYWORDS, doc};
  PyObject* defined = PyCFunction_NewEx(&definitions[I], m.ptr(), m.attr("__name__").ptr());
  if (defined == nullptr) throw py::error_already_set();
  m.add_object(name, py::reinterpret_steal<py::object>(defined));
}

PyObject* new_exception(py::module_& m, const char* name, const char* doc, PyObject* base,
                        const py::dict& defaults) {
  const std::string qualified = std::string("hnddc.") + name;
  PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, defaults.ptr());
  if (type == nullptr) throw py::error_already_set();
  m.add_object(name, py::handle(type));
  return type;
}

}  // namespace

PYBIND11_MODULE(hnddc, m) {
  m.doc() = R"(HND projections: the stream, the series, the count-rate corrections.

An HND file is a 1024-byte header and a lossless stream of one detector image
of ndets columns by nslices rows of 32-bit pixels. The functions here are the
ones the hnddc program runs on, with its rules: the same scan of a numbered
series PREFIX00000.hnd, PREFIX00001.hnd, ..., the same size rules and checks,
and the same outputs.

  decode, encode          one stream, from and to bytes
  read, read_series       one file, or a whole series as one array
  convert_series          the program's conversion of a series to raw files
  time_to_seconds, deadtime_factor, decay_factors
                          the count-rate corrections

Images are numpy uint32 arrays of shape (nslices, ndets), row 0 first.
Decoding and conversion let go of the interpreter lock, so other Python
threads run meanwhile.)";

  m.attr("__version__") = HNDDC_VERSION;
  m.attr("HEADER_BYTES") = hnd_header_bytes;

  {
    py::dict defaults;
    defaults["status"] = py::none();
    defaults["pixel"] = py::none();
    defaults["file"] = py::none();
    stream_error = new_exception(m, "StreamError", R"(An HND stream that cannot be decoded; a ValueError.

Attributes:
  status  "invalid_code" (a code 3 at `pixel`) or "truncated" (the data ends
          before the stored value or difference of `pixel`)
  pixel   where decoding stopped, p = row * ndets + column
  file    the file that holds the stream, or None for decode())",
                                 PyExc_ValueError, defaults);
  }
  {
    py::dict defaults;
    defaults["file"] = py::none();
    defaults["line"] = py::none();
    defaults["kind"] = py::none();
    defaults["errno"] = py::none();
    conversion_error =
        new_exception(m, "ConversionError", R"(A problem that ended convert_series(); a RuntimeError.

str(error) is the line the hnddc program prints for it. The outputs finished
before it stay.

Attributes:
  file   the file or folder the problem is about
  line   the program's line, the same as str(error)
  kind   what happened: "vanished", "cannot_open", "not_regular",
         "too_small", "read_failed", "short_read", "stream_failed",
         "create_failed", "write_failed" or "sync_failed"
  errno  the system's error number, or None where the system gave none)",
                      PyExc_RuntimeError, defaults);
  }

  define<0>(m, "decode", R"(decode(data, ndets, nslices, *, return_consumed=False)
--

Decodes one HND stream (the bytes after a file's 1024-byte header) into a new
uint32 array of shape (nslices, ndets).

data is any bytes-like object whose memory is one contiguous run: bytes,
bytearray, memoryview, mmap, a contiguous numpy array. It is read where it
lies, never copied, and never outside its length whatever it holds. Bytes after
the stream are allowed and ignored; with return_consumed=True the result is
(image, consumed), consumed the bytes the stream took, so data[consumed:] is
what follows it.

Raises:
  StreamError  (a ValueError) for an invalid code or a stream that ends early,
               with .status and .pixel
  ValueError   for dimensions outside the format: ndets < 1, nslices < 2, or
               an image too large to address
  BufferError  (from a memoryview; ValueError from a numpy array) for memory
               that is not one contiguous run)",
            &decode, py::arg("data"), py::arg("ndets"), py::arg("nslices"), py::kw_only(),
            py::arg("return_consumed") = false);

  define<1>(m, "encode", R"(encode(image)
--

Encodes a 2-D uint32 array of shape (nslices, ndets) as an HND stream, each
difference in the narrowest width that holds it; decode(encode(a), ndets,
nslices) gives a back. The array may be a view of any strides or byte order:
it is copied first only where its pixels are not one row-major run in this
machine's order. A file the program reads is 1024 header bytes followed by
this stream.

Raises:
  TypeError   for pixels other than uint32
  ValueError  for an array that is not 2-D or whose shape is outside the
              format (fewer than 2 rows or no column))",
            &encode, py::arg("image"));

  define<2>(m, "read", R"(read(path, ndets=1024, nslices=768)
--

Reads and decodes one HND file as the hnddc program does, with its size rules,
into a new uint32 array of shape (nslices, ndets).

A file smaller than ndets * nslices + 1024 bytes is refused. A file of exactly
that size is read from its first byte, header included, with a warning; such
bytes can never hold a whole stream, so a StreamError follows. Only a named
regular file is opened, without waiting on it.

Warns (UserWarning, naming the file) when bytes are left after the stream,
the mark of ndets or nslices not matching the image.

Raises:
  FileNotFoundError  the file does not exist
  OSError            the system refuses to open or read it (.errno and the
                     system's reason; PermissionError for EACCES), or it is
                     not a regular file (a folder, a pipe, a device: the
                     program's line, no errno)
  ValueError         the file is too small, or ended before its measured size
                     while it was read; the program's line, naming the file
  StreamError        the stream is invalid or ends early: the program's line,
                     naming the file and the pixel; .status, .pixel, .file
  ValueError         ndets < 1 or nslices < 2, or an image of ndets * nslices
                     too large to address (the program's line))",
            &read_one, py::arg("path"), py::arg("ndets") = 1024, py::arg("nslices") = 768);

  define<3>(m, "read_series", R"(read_series(prefix, nviews=1000, ndets=1024, nslices=768, first=0)
--

Finds the files of a series with the program's scan and decodes them all into
one new uint32 array of shape (found, nslices, ndets): images[k] is the k-th
file found.

The scan tries PREFIX + index + ".hnd" from index `first` up, the index with at
least five digits ("%5.5d"), until it has nviews files or 101 indices in a row
are missing. The files are read on as many threads as the machine has cores,
each straight into its slot of the array, with the interpreter lock released;
the memory taken is the array plus one file's compressed data a thread. Ctrl-C
stops it between two files.

Warns (UserWarning) when no file is found, and once, naming the first, for
files with bytes after their stream.

Raises:
  ValueError, OSError, StreamError as read() does, for the first file by index
  that fails; also OSError when a candidate of the scan exists but cannot be
  opened or is not a regular file, since the series would be incomplete
  without it. ValueError with the program's line for nviews < 1, ndets < 1 or
  nslices < 2.)",
            &read_series, py::arg("prefix"), py::arg("nviews") = 1000, py::arg("ndets") = 1024,
            py::arg("nslices") = 768, py::arg("first") = 0);

  define<4>(
      m, "convert_series",
      R"(convert_series(prefix, nviews=1000, ndets=1024, nslices=768, first=0, out=None, mhd=False, sync=False)
--

Converts a series as the hnddc program does, with the same scan, checks and
outputs: for each NAME.hnd found, NAME.hnddc, nslices rows of ndets unsigned
32-bit little-endian pixels and no header, written under a temporary name and
renamed into place only when complete. The keywords are the program's options:

  out   -o, the folder the outputs go to, instead of beside their inputs
  mhd   -mhd, also write the series' MetaImage header
  sync  -sync, every output on stable storage before it returns

Returns (count, last_output): the outputs written and the name of the last of
them, None when there was none.

The interpreter lock is released for the whole conversion. Ctrl-C (any
exception a Python signal handler raises) stops it once the output being
written is in place; the outputs written stay and no temporary is left. The
module installs no signal handler of its own, so a process ended by a signal
while an output is written (SIGTERM, SIGKILL) may leave that output's
temporary, a file named .hnddc-XXXXXX in the outputs' folder.

Warns (UserWarning) with the program's line for a file of exactly the
threshold size, once for files with bytes after their stream, and when no file
is found.

Raises:
  ConversionError  (a RuntimeError) for the problem that ended the run, with
                   the program's line as its message and .file, .line, .kind,
                   .errno; the outputs written before it stay
  ValueError       with the program's line for settings a run cannot start
                   with: nviews < 1, ndets < 1, nslices < 2, an `out` that is
                   not a folder)",
      &convert_series, py::arg("prefix"), py::arg("nviews") = 1000, py::arg("ndets") = 1024,
      py::arg("nslices") = 768, py::arg("first") = 0, py::arg("out") = py::none(), py::arg("mhd") = false,
      py::arg("sync") = false);

  define<5>(m, "time_to_seconds", R"(time_to_seconds(text)
--

Reads a time text "HH:MM:SS" as (hours * 60 + minutes) * 60 + seconds. The
fields are taken by position: the two characters before the first ':', up to
two after it and up to two after the last ':', each read as far as it forms a
decimal number, 0 where it forms none. "start 06:30:15" is 23415.0, "12:34" is
45274.0 (one colon gives minutes and seconds alike), "99:99:99" is taken as it
stands.

Raises:
  ValueError  "string format for time is not right: ..." for a text with no
              ':', or whose first ':' is its first or second character)",
            &time_text_seconds, py::arg("text"));

  define<6>(m, "deadtime_factor", R"(deadtime_factor(m)
--

The factor n/m that turns a measured count rate m (events per second) into the
true rate n for a paralysable dead time of 2.8 us, m = n * exp(-tau * n). For a
number, a float; for an array (or a list), a new float64 array of its shape,
computed without the interpreter lock.

Domain 0 < m <= 1/(e * tau), about 131385.5, where the factor runs from 1 to
about e. Outside it still returns: 1 for m = 0, NaN for NaN and for rates above
the limit, exp(tau * m) for negative rates, 0 for -inf.)",
            &deadtime, py::arg("m"));

  define<7>(m, "decay_factors", R"(decay_factors(times, duration)
--

For each frame time in `times` (seconds from the reference moment to the
middle of a frame of `duration` seconds), the factor that refers the frame's
counts back to the reference moment for a half-life of 6 h:
k * D / (exp(-k * (x - D/2)) - exp(-k * (x + D/2))), k = ln 2 / 21600 s.

Returns a new float32 array of the shape of `times`, which is left as it is.
A time of 0 gives exactly 1, NaN stays NaN, and duration 0 gives NaN for every
other time.)",
            &decay, py::arg("times"), py::arg("duration"));
}
