// The extension hnddc._hnddc: bindings over the HND stream (hnd.h), the series
// layer the program runs on (series.h, read_series.h, fit.h, settings.h,
// words.h) and the count-rate corrections (corrections.h). The package's
// Python part (hnddc/__init__.py) turns the caller's arguments into the plain
// ones taken here.
//
// Every rule lives in those libraries: the scan, the size rules, the checks,
// the outcome of each view, the threaded reading, the ranking of fits, the
// conversion and the messages, which words.h gives in the module's words.
// This file only turns Python objects into their arguments and their outcomes
// into arrays, warnings and exceptions, lets go of the interpreter lock while
// they work and looks for signals between views. Paths go to the system as
// os.fsencode makes them and come back as os.fsdecode would, so names that are
// not UTF-8 survive the round trip.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "corrections.h"
#include "files.h"
#include "fit.h"
#include "hnd.h"
#include "picture.h"
#include "read_series.h"
#include "read_view.h"
#include "series.h"
#include "settings.h"
#include "words.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// The module's own exception classes, made once at import and kept for the
// life of the interpreter.
PyObject* stream_error = nullptr;
PyObject* conversion_error = nullptr;
PyObject* fit_error = nullptr;

// Text from the system or from the libraries, file names inside, as a str:
// bytes that are not in the file system's encoding come back as os.fsdecode
// gives them.
py::str text_of(const std::string& bytes) {
  PyObject* text = PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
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

// str(object), as Python shows it in a message.
std::string shown(const py::handle& object) {
  PyObject* text = PyObject_Str(object.ptr());
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

// A path argument (str, bytes or os.PathLike) as the bytes the system takes.
std::string path_bytes(const py::handle& path, const char* argument) {
  const py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
  std::string bytes = encoded;
  if (bytes.find('\0') != std::string::npos)
    raise_message(PyExc_ValueError, text_of(embedded_null_text(argument)));
  return bytes;
}

// Where a call that was asked to keep its warnings puts them, as (class name,
// message) pairs, instead of warning: the Dask helper's tasks, which pass them
// on to the client. Set for the length of such a call on its thread.
thread_local py::list* kept_warnings = nullptr;

// A warning of the package's class `category` (hnddc.SameSizeWarning, ...),
// defined in its Python part. Level 2 is the caller's own line: level 1 is the
// package's function that called this one.
void warn(const char* category, const py::str& message) {
  if (kept_warnings != nullptr) {
    kept_warnings->append(py::make_tuple(category, message));
    return;
  }
  const py::object type = py::module_::import("hnddc").attr(category);
  py::module_::import("warnings").attr("warn")(message, type, 2);
}

// An integer argument, which the Python part has passed through
// operator.index, as 64 bits.
std::int64_t int64_argument(const py::int_& value, const char* name) {
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (number == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
  if (overflow != 0) raise_message(PyExc_ValueError, text_of(beyond_32_bits_text(name, py::repr(value))));
  return number;
}

std::int32_t int32_argument(const py::int_& value, const char* name) {
  const std::int64_t number = int64_argument(value, name);
  if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
    raise_message(PyExc_ValueError, text_of(beyond_32_bits_text(name, std::to_string(number))));
  return static_cast<std::int32_t>(number);
}

// The dimensions of a stream, which the format bounds.
struct dimensions {
  std::int32_t ndets;
  std::int32_t nslices;
};

dimensions stream_dimensions(const py::int_& ndets_argument, const py::int_& nslices_argument) {
  const std::int64_t ndets = int64_argument(ndets_argument, "ndets");
  const std::int64_t nslices = int64_argument(nslices_argument, "nslices");
  if (!stream_dimensions_usable(ndets, nslices))
    raise_message(PyExc_ValueError, text_of(dimensions_text(ndets, nslices)));
  return {static_cast<std::int32_t>(ndets), static_cast<std::int32_t>(nslices)};
}

void check_settings(const run_settings& s) {
  if (const std::string line = settings_problem(s); !line.empty())
    raise_message(PyExc_ValueError, text_of(message_of(line)));
}

// A dimension the caller may leave out (None): then it is found from the
// streams, and until then the program's default stands for it.
std::int32_t dimension_argument(const py::object& value, const char* name, std::int32_t fallback,
                                bool& given) {
  given = !value.is_none();
  return given ? int32_argument(py::reinterpret_borrow<py::int_>(value), name) : fallback;
}

// The settings of a read or a run as the program makes them from its command
// line: the prefix, the dimensions given (or left to be found), threads as
// its -j (0: one a processor).
run_settings settings_of(const std::string& prefix, const py::object& ndets, const py::object& nslices,
                         const py::int_& threads) {
  run_settings s = default_settings(prefix, prefix_defaults);
  s.ndets = dimension_argument(ndets, "ndets", s.ndets, s.ndets_given);
  s.nslices = dimension_argument(nslices, "nslices", s.nslices, s.nslices_given);
  s.jobs = int32_argument(threads, "threads");
  return s;
}

// Who the module speaks as: naming the dimensions by its arguments, or by the
// shape its caller gave.
speaker module_speaker(bool shape_given) { return shape_given ? speaker::module_shape : speaker::module; }

// The pairs as hnddc.Fit, named pairs that also give numpy's shape.
py::list pairs_list(const std::vector<hnd_fit>& pairs) {
  const py::object fit = py::module_::import("hnddc").attr("Fit");
  py::list list;
  for (const hnd_fit& pair : pairs) list.append(fit(pair.ndets, pair.nslices));
  return list;
}

// A problem of a view, or of a stream in memory (no file), as the exception
// the module raises for it: OSError and its subclasses for what the system
// refused, a StreamError for a stream that does not fit its dimensions, a
// FitError for dimensions left out that cannot be found, a ValueError with
// .file and .fits for a file too small, a ValueError for the rest.
[[noreturn]] void raise_read_problem(const problem& p, const run_settings& s, speaker who) {
  const py::str message = text_of(problem_text(p, s, who));
  const py::object file = p.file.empty() ? py::object(py::none()) : py::object(text_of(p.file));
  switch (p.kind) {
    case problem_kind::vanished:
      raise_instance(py::handle(PyExc_FileNotFoundError)(ENOENT, text_of(system_message(ENOENT)), file));
    case problem_kind::cannot_open:
    case problem_kind::read_failed:
      // OSError picks the subclass of the number, PermissionError for EACCES.
      raise_instance(py::handle(PyExc_OSError)(p.error, text_of(system_message(p.error)), file));
    case problem_kind::not_regular:
      raise_message(PyExc_OSError, message);
    case problem_kind::out_of_memory:
    case problem_kind::memory_refused:
      raise_message(PyExc_MemoryError, message);
    case problem_kind::stream_failed:
    case problem_kind::bytes_after_stream:
    case problem_kind::unwritten: {
      py::object error = py::reinterpret_borrow<py::object>(stream_error)(message);
      const bool stream = p.kind == problem_kind::stream_failed;
      const bool wide =
          p.kind == problem_kind::unwritten && p.unwritten.sign == unwritten_sign::wide_difference;
      error.attr("status") = stream ? hnd_status_name(p.status) : problem_kind_name(p.kind);
      error.attr("pixel") = stream ? py::object(py::int_(p.count))
                            : wide ? py::object(py::int_(p.unwritten.at))
                                   : py::object(py::none());
      error.attr("file") = file;
      error.attr("fits") = pairs_list(p.fits);
      error.attr("bytes_left") =
          p.kind == problem_kind::bytes_after_stream ? py::object(py::int_(p.count)) : py::object(py::none());
      raise_instance(error);
    }
    case problem_kind::not_fitted:
    case problem_kind::too_small: {
      PyObject* type = p.kind == problem_kind::not_fitted ? fit_error : PyExc_ValueError;
      py::object error = py::reinterpret_borrow<py::object>(type)(message);
      error.attr("file") = file;
      error.attr("fits") = pairs_list(p.fits);
      raise_instance(error);
    }
    default:
      raise_message(PyExc_ValueError, message);
  }
}

// A view with bytes after its stream or that looks unwritten, as a reader
// tells it: the problem raised when the caller is strict, otherwise a
// warning of its kind with the count of the views read that had the same.
void tell_going_on(const problem& p, const views_counted& counted, const run_settings& s, bool strict,
                   speaker who) {
  if (strict) raise_read_problem(p, s, who);
  warn(p.kind == problem_kind::unwritten ? "UnwrittenViewWarning" : "BytesAfterStreamWarning",
       text_of(going_on_text(p, s, counted, who)));
}

// A series of which no file was found is no series: the caller most likely
// mistyped its prefix.
[[noreturn]] void raise_nothing_found(const std::string& first_candidate) {
  raise_instance(
      py::handle(PyExc_FileNotFoundError)(ENOENT, text_of(nothing_found_reason()), text_of(first_candidate)));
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
  // py::error_already_set. Called without the lock; once it has said so, it
  // says so again.
  bool interrupted() {
    if (interrupted_) return true;
    if (!on_main_thread_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(50)) return false;
    last_ = now;
    const py::gil_scoped_acquire locked;
    interrupted_ = PyErr_CheckSignals() != 0;
    return interrupted_;
  }

  // Whether interrupted() said so, its exception pending.
  bool was_interrupted() const { return interrupted_; }

 private:
  bool on_main_thread_;
  bool interrupted_ = false;
  std::chrono::steady_clock::time_point last_{};
};

// Holds a bytes-like object's memory, as it is, for as long as it lives.
class byte_view {
 public:
  explicit byte_view(const py::handle& object, const char* argument = "data") {
    if (PyObject_CheckBuffer(object.ptr()) == 0)
      raise_message(
          PyExc_TypeError,
          text_of(not_bytes_like_text(argument, py::type::of(object).attr("__name__").cast<std::string>())));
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

// The dimensions left out found from the first of `names`, as -fit finds
// them, or refused as it refuses them.
void find_dimensions_of(const std::vector<std::string>& names, run_settings& s) {
  std::optional<problem> refused;
  {
    const py::gil_scoped_release unlocked;
    refused = find_dimensions(names, s);
  }
  if (refused) raise_read_problem(*refused, s, speaker::module);
}

// The array the images go to: a new one (numpy.empty: every pixel is written
// by the decoder before it is seen), or the caller's `out`, which must be
// exactly what a new one would be.
py::array_t<std::uint32_t> image_array(const py::object& out, const std::vector<py::ssize_t>& shape) {
  if (out.is_none()) return py::array_t<std::uint32_t>(shape);
  if (!py::isinstance<py::array>(out))
    raise_message(PyExc_TypeError, text_of(out_not_array_text(shown(py::type::of(out).attr("__name__")))));
  const auto array = py::reinterpret_borrow<py::array>(out);
  const py::dtype type = array.dtype();
  if (type.kind() != 'u' || type.itemsize() != 4 || !type.attr("isnative").cast<bool>())
    raise_message(PyExc_TypeError, text_of(out_pixels_text(shown(type))));
  py::tuple wanted(shape.size());
  for (std::size_t k = 0; k < shape.size(); ++k) wanted[k] = shape[k];
  const py::object given = array.attr("shape");
  if (!given.equal(wanted))
    raise_message(PyExc_ValueError, text_of(out_shape_text(shown(given), shown(wanted))));
  if ((array.flags() & py::array::c_style) == 0)
    raise_message(PyExc_ValueError, text_of(out_not_contiguous_text()));
  if (!array.writeable()) raise_message(PyExc_ValueError, text_of(out_read_only_text()));
  return py::reinterpret_borrow<py::array_t<std::uint32_t>>(out);
}

// rows=: None for every row, an int R for the first R, or a slice, as numpy
// resolves it against nslices.
row_choice chosen_rows(const py::object& rows, std::int32_t nslices) {
  if (rows.is_none()) return every_row(nslices);
  if (py::isinstance<py::slice>(rows)) {
    Py_ssize_t start = 0, stop = 0, step = 0, length = 0;
    if (PySlice_GetIndicesEx(rows.ptr(), nslices, &start, &stop, &step, &length) != 0)
      throw py::error_already_set();
    return slice_rows(start, step, length);
  }
  const std::int64_t count = int64_argument(py::reinterpret_borrow<py::int_>(rows), "rows");
  const std::optional<row_choice> first = first_rows(count, nslices);
  if (!first) raise_message(PyExc_ValueError, text_of(rows_problem_text(count, nslices)));
  return *first;
}

py::object decode(const py::object& data, const py::int_& ndets, const py::int_& nslices, bool strict,
                  bool return_consumed, bool shape_given, const py::object& rows) {
  const dimensions d = stream_dimensions(ndets, nslices);
  const byte_view bytes(data);
  const row_choice r = chosen_rows(rows, d.nslices);
  py::array_t<std::uint32_t> image = image_array(py::none(), {r.count, d.ndets});
  run_settings s = default_settings("", prefix_defaults);
  s.ndets = d.ndets;
  s.nslices = d.nslices;
  const speaker who = module_speaker(shape_given);
  decoded_view outcome;
  {
    const py::gil_scoped_release unlocked;
    // A caller who asks where the stream ends expects data after it.
    outcome =
        decode_data(bytes.data(), bytes.size(), d.ndets, d.nslices, r, image.mutable_data(), return_consumed);
  }
  if (outcome.failure) raise_read_problem(*outcome.failure, s, who);
  if (return_consumed)
    return py::make_tuple(image, bytes.size() - static_cast<std::size_t>(outcome.bytes_left));
  if (outcome.going_on) tell_going_on(*outcome.going_on, {}, s, strict, who);
  return image;
}

// Takes the array-like the caller gave: integers of any type, each checked
// to be a uint32 pixel before the image is copied to uint32 where it is not.
py::bytes encode(const py::object& given) {
  py::array image = py::module_::import("numpy").attr("asarray")(given);
  const char kind = image.dtype().kind();
  if (kind == 'i' || (kind == 'u' && image.itemsize() > 4)) {
    std::optional<std::size_t> outside;
    std::string value;
    if (kind == 'i') {
      const auto values = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(image);
      if (!values) throw py::error_already_set();
      outside = first_outside_uint32(values.data(), static_cast<std::size_t>(values.size()));
      if (outside) value = std::to_string(values.data()[*outside]);
    } else {
      const auto values =
          py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>::ensure(image);
      if (!values) throw py::error_already_set();
      outside = first_outside_uint32(values.data(), static_cast<std::size_t>(values.size()));
      if (outside) value = std::to_string(values.data()[*outside]);
    }
    if (outside) {
      const py::object at = py::module_::import("numpy").attr("unravel_index")(*outside, image.attr("shape"));
      py::tuple where(py::len(at));
      for (std::size_t k = 0; k < where.size(); ++k) where[k] = py::int_(at[py::int_(k)]);
      raise_message(PyExc_TypeError, text_of(outside_uint32_text(value, shown(where))));
    }
  } else if (kind != 'u') {
    raise_message(PyExc_TypeError, text_of(array_pixels_text("image", shown(image.dtype()), true)));
  }
  if (image.ndim() != 2)
    raise_message(PyExc_ValueError,
                  text_of(array_dimensions_text("image", "2 dimensions, (nslices, ndets)", image.ndim())));
  const dimensions d = stream_dimensions(py::int_(image.shape(1)), py::int_(image.shape(0)));
  // A copy only where the pixels are not uint32 in one row-major run in this
  // machine's order.
  const auto pixels = py::array_t<std::uint32_t, py::array::c_style | py::array::forcecast>::ensure(image);
  // ensure() clears the error of a copy it could not make.
  if (!pixels) raise_message(PyExc_MemoryError, text_of(array_memory_text("image")));
  std::vector<std::uint8_t> stream;
  {
    const py::gil_scoped_release unlocked;
    stream = compress_hnd(pixels.data(), d.ndets, d.nslices);
  }
  return {reinterpret_cast<const char*>(stream.data()), stream.size()};
}

// The marks a view carries, by the names of their kinds.
picture_marks marks_named(const py::handle& names) {
  picture_marks marks = 0;
  for (const py::handle& name : names) {
    const std::string kind = py::isinstance<py::str>(name) ? name.cast<std::string>() : std::string();
    std::int32_t k = 0;
    while (k < mark_kinds && picture_mark_name(static_cast<picture_marks>(1 << k)) != kind) ++k;
    if (k == mark_kinds) raise_message(PyExc_ValueError, text_of(picture_mark_text(shown(py::repr(name)))));
    marks |= static_cast<picture_marks>(1 << k);
  }
  return marks;
}

// The words of a problem of the kind ConversionError.kind names, "" for none.
std::string stop_words(const py::object& stop) {
  if (stop.is_none()) return {};
  const std::string kind = py::isinstance<py::str>(stop) ? stop.cast<std::string>() : std::string();
  // Every kind has a name, and a value past the last none.
  for (int k = 0; !problem_kind_name(static_cast<problem_kind>(k)).empty(); ++k)
    if (problem_kind_name(static_cast<problem_kind>(k)) == kind)
      return problem_brief(static_cast<problem_kind>(k));
  raise_message(PyExc_ValueError, text_of(picture_stop_text(shown(py::repr(stop)))));
}

// The picture the program's -png draws, of the views images[0 .. n) of a
// 3-D array of unsigned pixels, with their indices and marks (a list of the
// names of its marks a view), which the Python part has made lists of n,
// and the caption's facts of the run.
py::array_t<std::uint8_t> picture(const py::array& images, const py::sequence& indices,
                                  const py::sequence& marked, const py::dict& facts) {
  if (images.ndim() != 3)
    raise_message(PyExc_ValueError, text_of(array_dimensions_text(
                                        "images", "3 dimensions, (views, nslices, ndets)", images.ndim())));
  if (images.dtype().kind() != 'u' || images.itemsize() > 4)
    raise_message(PyExc_TypeError, text_of(array_pixels_text("images", shown(images.dtype()), false)));
  const std::int32_t views = int32_argument(py::int_(images.shape(0)), "the number of views");
  const std::int32_t nslices = int32_argument(py::int_(images.shape(1)), "nslices");
  const std::int32_t ndets = int32_argument(py::int_(images.shape(2)), "ndets");
  if (views > 0 && (nslices < 1 || ndets < 1)) raise_message(PyExc_ValueError, text_of(picture_empty_text()));
  if (py::len(indices) != static_cast<std::size_t>(views) ||
      py::len(marked) != static_cast<std::size_t>(views))
    raise_message(PyExc_ValueError, text_of(picture_marks_text(views, py::len(indices), py::len(marked))));
  std::vector<std::int32_t> index(static_cast<std::size_t>(views));
  std::vector<picture_marks> marks(static_cast<std::size_t>(views));
  for (std::int32_t i = 0; i < views; ++i) {
    index[static_cast<std::size_t>(i)] =
        int32_argument(py::int_(indices[static_cast<std::size_t>(i)]), "an index");
    marks[static_cast<std::size_t>(i)] = marks_named(marked[static_cast<std::size_t>(i)]);
  }
  const auto fact = [&](const char* name) { return py::object(facts[name]); };
  const auto text = [&](const char* name) {
    return fact(name).is_none() ? std::string() : py::str(fact(name)).cast<std::string>();
  };
  const picture_facts told{.prefix = text("prefix"),
                           .ndets = views > 0 ? ndets : 0,
                           .nslices = views > 0 ? nslices : 0,
                           .fitted = fact("fitted").cast<bool>(),
                           .asked = int32_argument(py::int_(fact("asked")), "asked"),
                           .converted = int32_argument(py::int_(fact("converted")), "converted"),
                           .gaps = int64_argument(py::int_(fact("gaps")), "gaps"),
                           .missing = int64_argument(py::int_(fact("missing")), "missing"),
                           .repeated = int64_argument(py::int_(fact("repeated")), "repeated"),
                           .stopped_at = text("stopped_at"),
                           .stop_reason = stop_words(fact("stop"))};
  const std::int32_t found = std::max(views, int32_argument(py::int_(fact("found")), "found"));
  const auto pixels = py::array_t<std::uint32_t, py::array::c_style | py::array::forcecast>::ensure(images);
  if (!pixels) raise_message(PyExc_MemoryError, text_of(array_memory_text("images")));
  grey_picture drawn;
  bool refused = false;
  {
    const py::gil_scoped_release unlocked;
    series_picture p = start_picture(found);
    const std::size_t view_pixels = static_cast<std::size_t>(ndets) * static_cast<std::size_t>(nslices);
    for (std::int32_t i = 0; i < views && !refused; ++i)
      refused = add_view(p, index[static_cast<std::size_t>(i)],
                         pixels.data() + static_cast<std::size_t>(i) * view_pixels, ndets, nslices,
                         marks[static_cast<std::size_t>(i)])
                    .stage != picture_stage::done;
    if (!refused) drawn = draw_picture(p, told);
  }
  if (refused) raise_message(PyExc_MemoryError, text_of(picture_memory_text()));
  py::array_t<std::uint8_t> result(
      {static_cast<py::ssize_t>(drawn.height), static_cast<py::ssize_t>(drawn.width)});
  std::copy(drawn.pixels.begin(), drawn.pixels.end(), result.mutable_data());
  return result;
}

// One file read and decoded: the file `path`, or the bytes `held` of one
// (from a file object, `path` then the name its messages give).
py::object read_one(const py::object& path, const py::object& ndets, const py::object& nslices, bool strict,
                    const py::object& out, bool shape_given, const py::object& held, const py::object& rows,
                    bool return_header) {
  const std::string name = held.is_none() ? path_bytes(path, "path") : py::str(path).cast<std::string>();
  const run_settings given = settings_of(name, ndets, nslices, py::int_(1));
  check_settings(given);
  const speaker who = module_speaker(shape_given);
  std::optional<byte_view> bytes;
  if (!held.is_none()) bytes.emplace(held, "file.read()");
  const view_source view{
      .name = name, .held = bytes ? bytes->data() : nullptr, .size = bytes ? bytes->size() : 0};
  opened_view opened;
  {
    const py::gil_scoped_release unlocked;
    opened = open_view(view, given, return_header);
  }
  const run_settings& s = opened.settings;
  if (opened.failure && opened.failure->kind == problem_kind::not_fitted)
    raise_read_problem(*opened.failure, s, speaker::module);
  if (opened.same_size) warn("SameSizeWarning", text_of(same_size_text(name, s, who)));
  if (opened.failure) raise_read_problem(*opened.failure, s, who);
  const row_choice r = chosen_rows(rows, s.nslices);
  // The array is made only for a file that passed the size rules, so that
  // dimensions far beyond the file are told as a file too small.
  py::array_t<std::uint32_t> image = image_array(out, {r.count, s.ndets});
  decoded_view decoded;
  {
    const py::gil_scoped_release unlocked;
    decoded = decode_view(view, opened, r, image.mutable_data());
  }
  if (decoded.failure) raise_read_problem(*decoded.failure, s, who);
  if (decoded.going_on) tell_going_on(*decoded.going_on, {}, s, strict, who);
  if (!return_header) return image;
  py::array_t<std::uint8_t> header(py::ssize_t{hnd_header_bytes});
  std::copy(opened.header.begin(), opened.header.end(), header.mutable_data());
  return py::make_tuple(image, header);
}

// Reads the files `names` into one array of shape (files, nslices, ndets), on
// the threads of the settings at most, this one among them, which lets
// Ctrl-C through between its files. `first`, where they are a part of a
// series, is the position of the first of them in it, which its notes count.
py::tuple read_all(const std::vector<std::string>& names, const run_settings& s, bool strict,
                   const py::object& out, speaker who, const py::object& rows, bool return_headers,
                   std::optional<std::int32_t> first = std::nullopt) {
  const auto found = static_cast<py::ssize_t>(names.size());
  const row_choice r = chosen_rows(rows, s.nslices);
  py::array_t<std::uint32_t> images = image_array(out, {found, r.count, s.ndets});
  py::object headers = py::none();
  if (return_headers) headers = py::array_t<std::uint8_t>({found, py::ssize_t{hnd_header_bytes}});
  std::uint8_t* header_bytes =
      return_headers ? py::cast<py::array_t<std::uint8_t>>(headers).mutable_data() : nullptr;
  signal_check signals;
  series_views read;
  {
    const py::gil_scoped_release unlocked;
    read =
        read_names(names, s, r, images.mutable_data(), header_bytes, [&] { return !signals.interrupted(); });
  }
  if (read.stopped) throw py::error_already_set();
  for (const run_note& note : read.repeated) warn("RepeatedViewWarning", text_of(note_text(note, s, who)));
  for (const problem& p : read.told) {
    if (p.kind == problem_kind::bytes_after_stream)
      tell_going_on(p, {.files = read.with_bytes_left, .of = read.read, .first = first}, s, strict, who);
    else if (p.kind == problem_kind::unwritten)
      tell_going_on(p, {.files = read.with_unwritten, .of = read.read, .first = first}, s, strict, who);
    else {
      if (read.same_size_failure) warn("SameSizeWarning", text_of(same_size_text(p.file, s, who)));
      raise_read_problem(p, s, who);
    }
  }
  return py::make_tuple(images, headers);
}

// The files the program's scan finds, each with its index; with tell_gaps, a
// warning for the gaps it bridged, as a view after one is not at the slot its
// index would give it.
listed_series scan_files(const run_settings& s, bool tell_gaps) {
  listed_series listed;
  {
    const py::gil_scoped_release unlocked;
    listed = list_series(s);
  }
  // A candidate that stopped the scan leaves the series incomplete.
  if (listed.stop) raise_read_problem(*listed.stop, s, speaker::module);
  if (listed.names.empty()) raise_nothing_found(listed.first_candidate);
  if (tell_gaps && listed.gaps.gaps > 0) warn("GapWarning", text_of(bridged_gaps_text(listed.gaps)));
  // Missing indices that ended the scan while the series goes on: the views
  // after them are left out.
  if (!listed.beyond_gap.empty())
    warn("GapWarning",
         text_of(note_text({.kind = note_kind::beyond_gap, .file = listed.beyond_gap}, s, speaker::module)));
  return listed;
}

py::list series_files(const py::object& prefix, const py::int_& nviews, const py::int_& first,
                      bool tell_gaps) {
  run_settings s = default_settings(path_bytes(prefix, "prefix"), prefix_defaults);
  s.nviews = int32_argument(nviews, "nviews");
  s.ist = int32_argument(first, "first");
  check_settings(s);
  const listed_series listed = scan_files(s, tell_gaps);
  py::list files;
  for (std::size_t k = 0; k < listed.names.size(); ++k)
    files.append(py::make_tuple(listed.indices[k], text_of(listed.names[k])));
  return files;
}

py::tuple read_series(const py::object& prefix, const py::int_& nviews, const py::object& ndets,
                      const py::object& nslices, const py::int_& first, bool strict, const py::object& out,
                      const py::int_& threads, bool tell_gaps, bool shape_given, const py::object& rows,
                      bool return_headers) {
  run_settings s = settings_of(path_bytes(prefix, "prefix"), ndets, nslices, threads);
  s.nviews = int32_argument(nviews, "nviews");
  s.ist = int32_argument(first, "first");
  check_settings(s);
  const listed_series listed = scan_files(s, tell_gaps);
  py::list indices;
  for (const std::int64_t index : listed.indices) indices.append(index);
  find_dimensions_of(listed.names, s);
  const py::tuple read =
      read_all(listed.names, s, strict, out, module_speaker(shape_given), rows, return_headers);
  return py::make_tuple(read[0], indices, read[1]);
}

// The settings and names of a list of files, the dimensions given checked
// and the rest found from the first of them.
struct listed_files {
  run_settings settings;
  std::vector<std::string> names;
};

listed_files list_files(const py::sequence& paths, const py::object& ndets, const py::object& nslices,
                        const py::int_& threads) {
  listed_files f{.settings = settings_of("", ndets, nslices, threads), .names = {}};
  check_settings(f.settings);
  for (const py::handle path : paths) f.names.push_back(path_bytes(path, "files"));
  // The notes of a read name its first file, and the dimensions are found from it.
  if (f.names.empty()) raise_message(PyExc_ValueError, text_of(no_files_text()));
  find_dimensions_of(f.names, f.settings);
  return f;
}

py::tuple read_files(const py::sequence& paths, const py::object& ndets, const py::object& nslices,
                     bool strict, const py::object& out, const py::int_& threads, bool shape_given,
                     const py::object& warnings, const py::object& rows, bool return_headers,
                     const py::object& first_view) {
  py::list kept;
  if (!warnings.is_none()) kept = py::reinterpret_borrow<py::list>(warnings);
  struct keeping {
    py::list* previous;
    ~keeping() { kept_warnings = previous; }
  } const restore{kept_warnings};
  if (!warnings.is_none()) kept_warnings = &kept;
  const listed_files f = list_files(paths, ndets, nslices, threads);
  const std::optional<std::int32_t> first =
      first_view.is_none() ? std::nullopt
                           : std::optional<std::int32_t>(
                                 int32_argument(py::reinterpret_borrow<py::int_>(first_view), "first_view"));
  return read_all(f.names, f.settings, strict, out, module_speaker(shape_given), rows, return_headers, first);
}

// The dimensions of the views `paths` (a series), given or found from its
// first views: for the Dask helper, which must know them before it reads a
// chunk.
py::tuple series_dimensions(const py::sequence& paths, const py::object& ndets, const py::object& nslices) {
  run_settings s = settings_of("", ndets, nslices, py::int_(1));
  check_settings(s);
  std::vector<std::string> names;
  for (const py::handle path : paths) names.push_back(path_bytes(path, "files"));
  find_dimensions_of(names, s);
  return py::make_tuple(s.ndets, s.nslices);
}

// The rows rows= keeps of an image of nslices rows: for the Dask helper,
// which must know its chunks' shape before it reads one.
std::int32_t row_count(const py::object& rows, const py::int_& nslices) {
  return chosen_rows(rows, int32_argument(nslices, "nslices")).count;
}

// Every exact fit of a stream or of a file, as hnddc.Fit, the likeliest first.
py::list fit_stream(const py::object& data) {
  const byte_view bytes(data);
  ranked_fits fits;
  {
    const py::gil_scoped_release unlocked;
    fits = stream_fits(bytes.data(), bytes.size());
  }
  return pairs_list(likeliest_first(fits.fits));
}

py::list fit_file(const py::object& path) {
  const std::string name = path_bytes(path, "path");
  ranked_fits fits;
  {
    const py::gil_scoped_release unlocked;
    fits = file_fits(name);
  }
  if (fits.failure)
    raise_read_problem(*fits.failure, default_settings(name, prefix_defaults), speaker::module);
  return pairs_list(likeliest_first(fits.fits));
}

// The problem that ended a run, with where a rerun goes on from (the run's
// rest), as the program's line after it says.
[[noreturn]] void raise_conversion_problem(const problem& p, const py::str& message, const run_outcome& run) {
  py::object error = py::reinterpret_borrow<py::object>(conversion_error)(message);
  error.attr("file") = text_of(p.file);
  error.attr("line") = message;
  error.attr("kind") = problem_kind_name(p.kind);
  error.attr("errno") = p.error != 0 ? py::object(py::int_(p.error)) : py::object(py::none());
  error.attr("fits") = pairs_list(p.fits);
  if (run.rest) {
    error.attr("last_in_place") = text_of(run.rest->last_in_place);
    error.attr("go_on_first") = run.rest->next_index;
    if (run.rest->left) error.attr("go_on_nviews") = *run.rest->left;
  }
  raise_instance(error);
}

py::tuple convert_series(const py::object& prefix, const py::int_& nviews, const py::object& ndets,
                         const py::object& nslices, const py::int_& first, const py::object& out, bool mhd,
                         bool sync, bool strict, bool shape_given, const py::int_& threads) {
  run_settings s = settings_of(path_bytes(prefix, "prefix"), ndets, nslices, threads);
  s.nviews = int32_argument(nviews, "nviews");
  // The Python layer passes the most views there can be for nviews=None.
  s.nviews_given = s.nviews != std::numeric_limits<std::int32_t>::max();
  s.ist = int32_argument(first, "first");
  // Dimensions left out are found from the first views, as -fit does.
  s.fit = !s.ndets_given || !s.nslices_given;
  if (!out.is_none()) s.out_dir = path_bytes(out, "out");
  s.mhd = mhd;
  s.sync = sync;
  check_settings(s);
  const speaker who = module_speaker(shape_given);
  signal_check signals;
  told_run told;
  {
    const py::gil_scoped_release unlocked;
    told = run_told(s, strict, [&] { return !signals.interrupted(); });
  }
  if (told.interrupted) throw py::error_already_set();
  const run_outcome& outcome = told.outcome;
  const run_settings& in_force = told.in_force;
  for (const std::string& file : told.same_size)
    warn("SameSizeWarning", text_of(message_of(same_size_line(file, in_force))));
  // The files with bytes after their stream or that looked unwritten: the
  // first of them, and how many of the outputs written.
  for (const problem& p : told.going_on)
    tell_going_on(p,
                  {.files = p.kind == problem_kind::bytes_after_stream ? outcome.with_bytes_left
                                                                       : outcome.with_unwritten,
                   .of = outcome.converted},
                  in_force, false, who);
  for (const run_note& note : told.repeated)
    warn("RepeatedViewWarning", text_of(note_text(note, in_force, who)));
  for (const run_note& note : told.removed)
    warn("TemporariesRemovedWarning", text_of(note_text(note, in_force, who)));
  for (const run_note& note : told.gaps) warn("GapWarning", text_of(note_text(note, in_force, who)));
  if (outcome.stop) {
    // A strict run's view with bytes after its stream or that looks
    // unwritten is told in the module's words, with the pairs it fits.
    const problem& p = *outcome.stop;
    const bool doubtful = p.kind == problem_kind::bytes_after_stream || p.kind == problem_kind::unwritten;
    const py::str line =
        text_of(doubtful ? problem_text(p, in_force, who) : message_of(problem_line(p, in_force)));
    if (outcome.stop->kind == problem_kind::memory_refused) raise_message(PyExc_MemoryError, line);
    raise_conversion_problem(*outcome.stop, line, outcome);
  }
  if (outcome.found == 0) raise_nothing_found(outcome.first_candidate);
  return py::make_tuple(outcome.converted, outcome.converted > 0 ? py::object(text_of(outcome.last_name))
                                                                 : py::object(py::none()));
}

// A series followed as it is written, for hnddc.follow's generator: next()
// waits for the next complete view without the interpreter lock, looking
// for signals at each poll, and gives it as (index, image) or (index, image,
// header), or None where the follow ended; close(), an ending, a problem
// raised and the watch's end give back the folder's watch.
class series_watch {
 public:
  series_watch(const run_settings& s, std::int64_t views, std::chrono::milliseconds quiet, bool strict,
               const py::object& rows, bool return_headers, speaker who)
      : f_(start_followed(s, views, quiet)),
        strict_(strict),
        rows_(rows),
        return_headers_(return_headers),
        who_(who) {}
  ~series_watch() { stop_follow(f_.follow); }
  series_watch(const series_watch&) = delete;
  series_watch& operator=(const series_watch&) = delete;

  py::object next() {
    if (closed_) return py::none();
    signal_check signals;
    followed_view view;
    {
      const py::gil_scoped_release unlocked;
      view = next_followed(f_, [&] { return !signals.interrupted(); });
    }
    if (view.kind != follow_kind::ready && view.kind != follow_kind::as_it_is) {
      close();
      if (signals.was_interrupted()) throw py::error_already_set();
      return py::none();
    }
    const run_settings& s = f_.settings;
    if (view.gap_from < view.index)
      warn("GapWarning",
           text_of(note_text(
               {.kind = note_kind::gap, .file = view.name, .count = view.gap_from, .total = view.index - 1},
               s, speaker::module)));
    if (view.failure) {
      close();
      if (view.failure->kind == problem_kind::not_fitted)
        raise_read_problem(*view.failure, s, speaker::module);
      if (view.same_size) warn("SameSizeWarning", text_of(same_size_text(view.name, s, who_)));
      raise_read_problem(*view.failure, s, who_);
    }
    if (view.same_size) warn("SameSizeWarning", text_of(same_size_text(view.name, s, who_)));
    if (view.going_on) {
      if (strict_) close();
      tell_going_on(*view.going_on, {}, s, strict_, who_);
    }
    const row_choice r = chosen_rows(rows_, s.nslices);
    py::array_t<std::uint32_t> image = image_array(py::none(), {r.count, s.ndets});
    keep_rows(view.image, image.mutable_data(), 1, r, s.ndets);
    if (!return_headers_) return py::make_tuple(view.index, image);
    py::array_t<std::uint8_t> header(py::ssize_t{hnd_header_bytes});
    std::copy_n(view.header, hnd_header_bytes, header.mutable_data());
    return py::make_tuple(view.index, image, header);
  }

  void close() {
    closed_ = true;
    stop_follow(f_.follow);
  }

 private:
  followed_series f_;
  bool strict_;
  py::object rows_;
  bool return_headers_;
  speaker who_;
  bool closed_ = false;
};

// The watch travels to the Python part as a capsule of this name, which
// gives it back when it goes.
constexpr const char* watch_capsule = "hnddc._hnddc.follow";

series_watch& watch_of(const py::object& watch) {
  void* held = PyCapsule_GetPointer(watch.ptr(), watch_capsule);
  if (held == nullptr) throw py::error_already_set();
  return *static_cast<series_watch*>(held);
}

py::object follow(const py::object& prefix, const py::object& nviews, const py::object& ndets,
                  const py::object& nslices, const py::int_& first, double timeout, bool strict,
                  const py::int_& threads, bool shape_given, const py::object& rows, bool return_headers) {
  run_settings s = settings_of(path_bytes(prefix, "prefix"), ndets, nslices, threads);
  if (!nviews.is_none()) s.nviews = int32_argument(py::reinterpret_borrow<py::int_>(nviews), "nviews");
  s.ist = int32_argument(first, "first");
  check_settings(s);
  // Whole milliseconds, as the follow counts them, up to -follow's longest.
  if (!(timeout >= 0.001 && timeout <= follow_most_seconds))
    raise_message(PyExc_ValueError, text_of(timeout_text(shown(py::float_(timeout)), follow_most_seconds)));
  // rows= is checked at once where nslices is given.
  if (s.nslices_given) chosen_rows(rows, s.nslices);
  auto watch = std::make_unique<series_watch>(s, nviews.is_none() ? -1 : s.nviews,
                                              std::chrono::milliseconds(std::llround(timeout * 1000)), strict,
                                              rows, return_headers, module_speaker(shape_given));
  PyObject* capsule = PyCapsule_New(watch.get(), watch_capsule, [](PyObject* held) {
    delete static_cast<series_watch*>(PyCapsule_GetPointer(held, watch_capsule));
  });
  if (capsule == nullptr) throw py::error_already_set();
  // The capsule holds it from here on.
  static_cast<void>(watch.release());
  return py::reinterpret_steal<py::object>(capsule);
}

py::object follow_next(const py::object& watch) { return watch_of(watch).next(); }

void follow_close(const py::object& watch) { watch_of(watch).close(); }

double time_text_seconds(const py::str& text) {
  const std::string bytes = text;
  const std::string shown = py::repr(text);
  if (bytes.find('\0') != std::string::npos)
    raise_message(PyExc_ValueError, text_of(time_text_null_text(shown)));
  double seconds = 0;
  const time_text_status status = parse_time_text(bytes.c_str(), &seconds);
  if (status != time_text_status::ok)
    raise_message(PyExc_ValueError, text_of(time_text_fault_text(shown, status)));
  return seconds;
}

py::object deadtime(const py::object& m) {
  if (py::isinstance<py::float_>(m) || py::isinstance<py::int_>(m)) {
    const double rate = PyFloat_AsDouble(m.ptr());
    if (rate == -1.0 && PyErr_Occurred() != nullptr) throw py::error_already_set();
    return py::float_(deadtime_factor(rate));
  }
  const auto rates = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(m);
  if (!rates) raise_message(PyExc_TypeError, text_of(not_numbers_text("m", shown(py::type::of(m)), true)));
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
    raise_message(PyExc_TypeError, text_of(not_numbers_text("times", shown(py::type::of(times)), false)));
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
constexpr std::size_t function_count = 31;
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
  // Named as the package gives them: hnddc.StreamError, which pickle finds.
  const std::string qualified = std::string("hnddc.") + name;
  PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, defaults.ptr());
  if (type == nullptr) throw py::error_already_set();
  m.add_object(name, py::handle(type));
  return type;
}

}  // namespace

PYBIND11_MODULE(_hnddc, m) {
  m.doc() = R"(The compiled part of the package hnddc: the HND stream, the series, the
count-rate corrections, over the C++ libraries the hnddc program runs on.
Import hnddc, whose functions take the caller's arguments as numpy users give
them and call these.)";

  m.attr("__version__") = HNDDC_VERSION;
  m.attr("HEADER_BYTES") = hnd_header_bytes;

  {
    py::dict defaults;
    defaults["status"] = py::none();
    defaults["pixel"] = py::none();
    defaults["file"] = py::none();
    defaults["fits"] = py::list();
    defaults["bytes_left"] = py::none();
    stream_error =
        new_exception(m, "StreamError", R"(An HND stream that does not fit its dimensions; a ValueError.

Attributes:
  status      "invalid_code" (a code 3 at `pixel`), "truncated" (the data
              ends before the stored value or difference of `pixel`),
              "bytes_after_stream" (the stream ends `bytes_left` bytes before
              the data does) or "unwritten" (zero bytes to the end that
              reach into the stream, a difference stored wider than it needs
              at `pixel`, or a file that changed while it was read)
  pixel       where decoding stopped, p = row * ndets + column; None for
              bytes after the stream
  file        the file that holds the stream, or None for decode()
  fits        the hnddc.Fit pairs (.ndets, .nslices, and .shape in
              numpy's order) found to fit the stream instead, named in the
              message too; empty when none is known
  bytes_left  for "bytes_after_stream", the bytes after the stream)",
                      PyExc_ValueError, defaults);
  }
  {
    py::dict defaults;
    defaults["file"] = py::none();
    defaults["line"] = py::none();
    defaults["kind"] = py::none();
    defaults["errno"] = py::none();
    defaults["fits"] = py::list();
    defaults["last_in_place"] = py::none();
    defaults["go_on_first"] = py::none();
    defaults["go_on_nviews"] = py::none();
    conversion_error =
        new_exception(m, "ConversionError", R"(A problem that ended convert_series(); a RuntimeError.

str(error) is the line the hnddc program prints for it. The outputs finished
before it stay.

Attributes:
  file   the file or folder the problem is about
  line   the program's line, the same as str(error)
  kind   what happened: "vanished", "cannot_open", "not_regular",
         "too_small", "read_failed", "short_read", "stream_failed",
         "bytes_after_stream" (zero padding too), "unwritten" (a file
         changed while it was read too; these two end a strict run
         before the view's output is placed), "create_failed",
         "write_failed", "sync_failed", "not_fitted" (the dimensions left
         out could not be found) or "not_fitting" (a view that does not fit
         the dimensions found)
  errno  the system's error number, or None where the system gave none
  fits   for a view whose stream does not fit the dimensions in force, the
         hnddc.Fit pairs it fits exactly instead, named in the
         message of "bytes_after_stream"
  last_in_place  where the run stopped at a view after others were put in
                 place, the last view (input file) whose output is in place;
                 otherwise None
  go_on_first    then the first= that goes on: the index of the view the
                 run stopped at; otherwise None
  go_on_nviews   then, where nviews was given, the nviews= left: the views
                 of it not converted; otherwise None)",
                      PyExc_RuntimeError, defaults);
  }

  {
    py::dict defaults;
    defaults["file"] = py::none();
    defaults["fits"] = py::list();
    fit_error = new_exception(m, "FitError",
                              R"(Dimensions left out that cannot be found from the streams; a ValueError.

As the program's -fit refuses: no pair fits every view examined exactly, or
pairs do but not exactly one of them is plausible and the rest clearly wrong
(images mostly flat, or of full 32-bit values, are refused, never guessed).

Attributes:
  file  the view that decided it
  fits  the hnddc.Fit pairs (.ndets, .nslices, .shape) that fit it
        exactly, widest first)",
                              PyExc_ValueError, defaults);
  }

  // The functions hnddc wraps, each with its arguments already plain: ints
  // from operator.index, dimensions given, the thread count chosen.
  define<0>(m, "decode",
            "decode(data, ndets, nslices, strict, return_consumed, shape_given=False, rows=None)\n--\n\nSee "
            "hnddc.decode.",
            &decode, py::arg("data"), py::arg("ndets"), py::arg("nslices"), py::arg("strict"),
            py::arg("return_consumed"), py::arg("shape_given") = false,
            py::arg("rows").none(true) = py::none());
  define<1>(m, "encode", "encode(image)\n--\n\nSee hnddc.encode.", &encode, py::arg("image"));
  define<2>(m, "read",
            "read(path, ndets, nslices, strict, out, shape_given=False, held=None, rows=None, "
            "return_header=False)\n--\n\nSee hnddc.read; `held`, the bytes of a file object named `path`.",
            &read_one, py::arg("path"), py::arg("ndets"), py::arg("nslices"), py::arg("strict"),
            py::arg("out"), py::arg("shape_given") = false, py::arg("held").none(true) = py::none(),
            py::arg("rows").none(true) = py::none(), py::arg("return_header") = false);
  define<3>(m, "read_series",
            "read_series(prefix, nviews, ndets, nslices, first, strict, out, threads, tell_gaps, "
            "shape_given=False, rows=None, return_headers=False)\n--\n\n"
            "See hnddc.read_series; returns (images, indices, headers).",
            &read_series, py::arg("prefix"), py::arg("nviews"), py::arg("ndets"), py::arg("nslices"),
            py::arg("first"), py::arg("strict"), py::arg("out"), py::arg("threads"), py::arg("tell_gaps"),
            py::arg("shape_given") = false, py::arg("rows").none(true) = py::none(),
            py::arg("return_headers") = false);
  define<4>(m, "read_files",
            "read_files(paths, ndets, nslices, strict, out, threads, shape_given=False, "
            "warnings=None, rows=None, return_headers=False, first_view=None)\n--\n\nSee "
            "hnddc.read_series, given a list of files; returns (images, headers).",
            &read_files, py::arg("paths"), py::arg("ndets"), py::arg("nslices"), py::arg("strict"),
            py::arg("out"), py::arg("threads"), py::arg("shape_given") = false,
            py::arg("warnings").none(true) = py::none(), py::arg("rows").none(true) = py::none(),
            py::arg("return_headers") = false, py::arg("first_view").none(true) = py::none());
  define<5>(m, "series_files",
            "series_files(prefix, nviews, first, tell_gaps=False)\n--\n\nSee hnddc.series_files.",
            &series_files, py::arg("prefix"), py::arg("nviews"), py::arg("first"),
            py::arg("tell_gaps") = false);
  define<10>(m, "series_dimensions",
             "series_dimensions(paths, ndets, nslices)\n--\n\nThe dimensions of a series' first views, given "
             "or found.",
             &series_dimensions, py::arg("paths"), py::arg("ndets"), py::arg("nslices"));
  define<11>(m, "fit_stream", "fit_stream(data)\n--\n\nSee hnddc.fit_dimensions.", &fit_stream,
             py::arg("data"));
  define<14>(m, "row_count", "row_count(rows, nslices)\n--\n\nThe rows that rows= keeps of an image.",
             &row_count, py::arg("rows"), py::arg("nslices"));
  define<12>(m, "fit_file", "fit_file(path)\n--\n\nSee hnddc.fit_dimensions.", &fit_file, py::arg("path"));
  define<13>(m, "picture", "picture(images, indices, marked, facts)\n--\n\nSee hnddc.picture.", &picture,
             py::arg("images"), py::arg("indices"), py::arg("marked"), py::arg("facts"));
  define<6>(m, "convert_series",
            "convert_series(prefix, nviews, ndets, nslices, first, out, mhd, sync, strict, "
            "shape_given=False, threads=1)\n--\n\n"
            "See hnddc.convert_series.",
            &convert_series, py::arg("prefix"), py::arg("nviews"), py::arg("ndets"), py::arg("nslices"),
            py::arg("first"), py::arg("out"), py::arg("mhd"), py::arg("sync"), py::arg("strict"),
            py::arg("shape_given") = false, py::arg("threads") = 1);

  define<27>(m, "follow",
             "follow(prefix, nviews, ndets, nslices, first, timeout, strict, threads, shape_given=False, "
             "rows=None, return_headers=False)\n--\n\nSee hnddc.follow; returns the watch its generator "
             "takes the views from with follow_next.",
             &follow, py::arg("prefix"), py::arg("nviews"), py::arg("ndets"), py::arg("nslices"),
             py::arg("first"), py::arg("timeout"), py::arg("strict"), py::arg("threads"),
             py::arg("shape_given") = false, py::arg("rows").none(true) = py::none(),
             py::arg("return_headers") = false);

  define<29>(
      m, "follow_next",
      "follow_next(watch)\n--\n\nThe next view of a watch hnddc.follow made, (index, image) or (index, "
      "image, header); None at the end.",
      &follow_next, py::arg("watch"));
  define<30>(m, "follow_close",
             "follow_close(watch)\n--\n\nGives back the folder's watch; follow_next then gives None.",
             &follow_close, py::arg("watch"));

  // The words of the checks the Python part makes of its own arguments, from
  // the one catalogue.
  define<15>(m, "not_integer_text", "not_integer_text(argument, type)\n--\n\nThe words of hnddc's own check.",
             &not_integer_text, py::arg("argument"), py::arg("type"));
  define<16>(m, "dimensions_twice_text", "dimensions_twice_text()\n--\n\nThe words of hnddc's own check.",
             &dimensions_twice_text);
  define<17>(m, "shape_not_pair_text", "shape_not_pair_text(shape)\n--\n\nThe words of hnddc's own check.",
             &shape_not_pair_text, py::arg("shape"));
  define<18>(m, "decode_needs_dimensions_text",
             "decode_needs_dimensions_text()\n--\n\nThe words of hnddc's own check.",
             &decode_needs_dimensions_text);
  define<19>(m, "text_mode_text", "text_mode_text()\n--\n\nThe words of hnddc's own check.", &text_mode_text);
  define<20>(m, "list_takes_no_nviews_text",
             "list_takes_no_nviews_text()\n--\n\nThe words of hnddc's own check.",
             &list_takes_no_nviews_text);
  define<21>(m, "needs_dask_text", "needs_dask_text()\n--\n\nThe words of hnddc's own check.",
             &needs_dask_text);
  define<22>(m, "chunk_and_chunks_text", "chunk_and_chunks_text()\n--\n\nThe words of hnddc's own check.",
             &chunk_and_chunks_text);
  define<23>(m, "chunk_renamed_text", "chunk_renamed_text()\n--\n\nThe words of hnddc's own check.",
             &chunk_renamed_text);
  define<24>(m, "chunk_count_text", "chunk_count_text(chunk)\n--\n\nThe words of hnddc's own check.",
             &chunk_count_text, py::arg("chunk"));
  define<25>(m, "chunks_count_text", "chunks_count_text(chunks)\n--\n\nThe words of hnddc's own check.",
             &chunks_count_text, py::arg("chunks"));
  define<26>(m, "chunks_split_text", "chunks_split_text(chunks)\n--\n\nThe words of hnddc's own check.",
             &chunks_split_text, py::arg("chunks"));
  define<28>(m, "not_seconds_text", "not_seconds_text(argument, type)\n--\n\nThe words of hnddc's own check.",
             &not_seconds_text, py::arg("argument"), py::arg("type"));

  define<7>(m, "time_to_seconds", R"(time_to_seconds(text)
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

  define<8>(m, "deadtime_factor", R"(deadtime_factor(m)
--

The factor n/m that turns a measured count rate m (events per second) into the
true rate n for a paralysable dead time of 2.8 us, m = n * exp(-tau * n). For a
number, a float; for an array (or a list), a new float64 array of its shape,
computed without the interpreter lock.

Domain 0 < m <= 1/(e * tau), about 131385.5, where the factor runs from 1 to
about e. Outside it still returns: 1 for m = 0, NaN for NaN and for rates above
the limit, exp(tau * m) for negative rates, 0 for -inf.)",
            &deadtime, py::arg("m"));

  define<9>(m, "decay_factors", R"(decay_factors(times, duration)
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
