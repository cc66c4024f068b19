// Decoder speed, each path on each kind of image, beside a memcpy of the
// decoded image; and the cost of finding a view's dimensions beside its decode.
//
// Every decode benchmark copies the decoded image's 3 MiB with memcpy in the
// same iteration, timed apart, and reports the ratio of the two as vs_memcpy,
// so that the comparison holds while the machine's speed drifts. BM_spread
// decodes the three kinds in turn in each iteration and reports each one
// against the memcpy and the largest over the smallest as spread, with the
// path's goal as its label; BM_fit, BM_unwritten_tail, BM_repeat_check (the
// check for a view that repeats an earlier one) and BM_picture (the cost of
// -png a view) label theirs too. With no
// arguments the program runs 15 interleaved repetitions and prints medians;
// any Google Benchmark flag given on the command line overrides that.
// BM_decode_cpu takes the other view, which a loaded machine disturbs least:
// the CPU time of this thread for one decode into an image made beforehand,
// the least over the iterations, in ns a pixel for each kind.
#include "arrays.h"
#include "hnd.h"
#include "phantom.h"
#include "picture.h"
#include "series.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <time.h>
#endif

namespace {

constexpr std::int32_t ndets = 1024;
constexpr std::int32_t nslices = 768;
constexpr std::size_t pixel_count = std::size_t{ndets} * nslices;
constexpr std::size_t image_bytes = pixel_count * 4;

struct sample {
  const char* name;
  std::vector<std::uint32_t> image;
  std::vector<std::uint8_t> stream;
  std::string mix;  // the share of each difference width
};

// The image whose differences, pixel W + 1 on, are d in turn; the stored
// pixels are those of a flat grey level.
std::vector<std::uint32_t> image_from_differences(const std::vector<std::int32_t>& d) {
  std::vector<std::uint32_t> v(pixel_count, 30000);
  for (std::size_t p = ndets + 1; p < pixel_count; ++p)
    v[p] = static_cast<std::uint32_t>(d[p - ndets - 1]) + v[p - 1] + v[p - ndets] - v[p - ndets - 1];
  return v;
}

// A realistic projection: a view of the demo phantom.
std::vector<std::uint32_t> realistic_image() {
  std::vector<std::uint32_t> v(pixel_count);
  phantom_projection(v.data(), ndets, nslices, 37, 300, 1);
  return v;
}

// A noisy one: independent noise of about 400 counts on a flat level, so that
// most differences need two bytes.
std::vector<std::uint32_t> noisy_image() {
  std::mt19937 rng(2);
  std::normal_distribution<double> noise(30000.0, 400.0);
  std::vector<std::uint32_t> v(pixel_count);
  for (std::uint32_t& x : v) x = static_cast<std::uint32_t>(std::clamp(noise(rng), 0.0, 65535.0));
  return v;
}

// Codes 0, 1 and 2 in random order, each difference drawn from the values
// that need exactly its width.
std::vector<std::uint32_t> mixed_image() {
  std::mt19937 rng(3);
  std::vector<std::int32_t> d(pixel_count - ndets - 1);
  for (std::int32_t& x : d) {
    const auto r = static_cast<std::int32_t>(rng());
    switch (rng() % 3) {
      case 0:
        x = (r & 0xFF) - 128;
        break;
      case 1:
        x = (r & 0xFFFF) - 32768;
        if (x >= -128 && x <= 127) x += x < 0 ? -128 : 128;
        break;
      default:
        x = r;
        if (x >= -32768 && x <= 32767) x += x < 0 ? -32768 : 32768;
        break;
    }
  }
  return image_from_differences(d);
}

std::string code_mix(const std::vector<std::uint8_t>& stream) {
  std::int64_t count[4] = {};
  const std::int64_t codes = static_cast<std::int64_t>(pixel_count) - ndets - 1;
  for (std::int64_t k = 0; k < codes; ++k) ++count[(stream[k / 4] >> (2 * (k % 4))) & 3];
  char text[80];
  std::snprintf(text, sizeof text, "1B %2.0f%% 2B %2.0f%% 4B %2.0f%%, %.2f MiB", 100.0 * count[0] / codes,
                100.0 * count[1] / codes, 100.0 * count[2] / codes,
                static_cast<double>(stream.size()) / (1 << 20));
  return text;
}

std::vector<sample> make_samples() {
  std::vector<sample> samples;
  samples.push_back({"realistic", realistic_image(), {}, {}});
  samples.push_back({"noisy", noisy_image(), {}, {}});
  samples.push_back({"mixed", mixed_image(), {}, {}});
  for (sample& s : samples) {
    s.stream = compress_hnd(s.image.data(), ndets, nslices);
    s.mix = code_mix(s.stream);
  }
  return samples;
}

const std::vector<sample>& samples() {
  static const std::vector<sample> all = make_samples();
  return all;
}

// Source and destination of the memcpy, touched once so that no page is new.
struct copy_buffers {
  std::vector<std::uint32_t> from = std::vector<std::uint32_t>(pixel_count, 1);
  std::vector<std::uint32_t> to = std::vector<std::uint32_t>(pixel_count, 2);
};

copy_buffers& buffers() {
  static copy_buffers b;
  return b;
}

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Decodes one stream, checks the result once, and gives the image back;
// returns the seconds the decode took.
double timed_decode(hnd_path path, const sample& s) {
  const auto start = clock_type::now();
  const hnd_decoded d = decompress_hnd_path(path, s.stream.data(), s.stream.size(), ndets, nslices);
  benchmark::DoNotOptimize(d.image);
  const double seconds = seconds_since(start);
  if (d.status != hnd_status::ok || std::memcmp(d.image[0], s.image.data(), image_bytes) != 0) {
    std::fprintf(stderr, "hnd_bench: %s decoded wrongly\n", s.name);
    std::exit(1);
  }
  free_usimatrix(d.image, 0, nslices - 1, 0, ndets - 1);
  return seconds;
}

double timed_copy() {
  copy_buffers& b = buffers();
  const auto start = clock_type::now();
  std::memcpy(b.to.data(), b.from.data(), image_bytes);
  benchmark::ClobberMemory();
  return seconds_since(start);
}

void BM_memcpy(benchmark::State& state) {
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable is the framework's
  for (auto _ : state) state.SetIterationTime(timed_copy());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixel_count));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image_bytes));
}

void BM_decode(benchmark::State& state, hnd_path path, std::size_t kind) {
  const sample& s = samples()[kind];
  double decoding = 0, copying = 0;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable is the framework's
  for (auto _ : state) {
    const double seconds = timed_decode(path, s);
    decoding += seconds;
    copying += timed_copy();
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixel_count));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image_bytes));
  state.counters["vs_memcpy"] = decoding / copying;
  state.SetLabel(s.mix);
}

// The goal of each path, told beside its figures: the vector paths against the
// memcpy, the scalar path against itself in the build before.
const char* spread_goal(hnd_path path) {
  switch (path) {
    case hnd_path::avx512:
      return "goal: each kind at most 1.3 x the memcpy";
    case hnd_path::avx2:
      return "goal: each kind at most 1.8 x the memcpy";
    case hnd_path::scalar:
      return "goal: no slower than the build before";
  }
  return "";
}

void BM_spread(benchmark::State& state, hnd_path path) {
  const std::vector<sample>& all = samples();
  std::vector<double> decoding(all.size(), 0.0);
  double copying = 0;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable is the framework's
  for (auto _ : state) {
    double total = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const double seconds = timed_decode(path, all[i]);
      decoding[i] += seconds;
      total += seconds;
    }
    copying += timed_copy();
    state.SetIterationTime(total);
  }
  for (std::size_t i = 0; i < all.size(); ++i) state.counters[all[i].name] = decoding[i] / copying;
  state.counters["spread"] = *std::max_element(decoding.begin(), decoding.end()) /
                             *std::min_element(decoding.begin(), decoding.end());
  state.SetLabel(spread_goal(path));
}

// The CPU time this thread has taken, in seconds; the wall clock where there
// is no such clock.
double thread_seconds() {
#ifndef _WIN32
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
#else
  return std::chrono::duration<double>(clock_type::now().time_since_epoch()).count();
#endif
}

// Each kind decoded in turn into one image made beforehand, each decode timed
// in this thread's CPU time; the counters are the least of each kind in ns a
// pixel, and the least memcpy of the image's bytes beside them. Each decode
// must end ok with no 0 stored wide, as the encoder's streams have none.
void BM_decode_cpu(benchmark::State& state, hnd_path path) {
  const std::vector<sample>& all = samples();
  std::vector<double> least(all.size(), 1e30);
  double least_copy = 1e30;
  std::vector<std::uint32_t> image(pixel_count, 3);
  copy_buffers& b = buffers();
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable is the framework's
  for (auto _ : state) {
    double total = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const double start = thread_seconds();
      const hnd_result r = decompress_hnd_into_path(path, all[i].stream.data(), all[i].stream.size(), ndets,
                                                    nslices, image.data(), image.size());
      benchmark::DoNotOptimize(image.data());
      const double seconds = thread_seconds() - start;
      if (r.status != hnd_status::ok || r.wide_pixel != -1) {
        std::fprintf(stderr, "hnd_bench: %s decoded wrongly\n", all[i].name);
        std::exit(1);
      }
      least[i] = std::min(least[i], seconds);
      total += seconds;
    }
    const double start = thread_seconds();
    std::memcpy(b.to.data(), b.from.data(), image_bytes);
    benchmark::ClobberMemory();
    least_copy = std::min(least_copy, thread_seconds() - start);
    state.SetIterationTime(total);
  }
  const double per_pixel = 1e9 / static_cast<double>(pixel_count);
  for (std::size_t i = 0; i < all.size(); ++i) state.counters[all[i].name] = least[i] * per_pixel;
  state.counters["memcpy"] = least_copy * per_pixel;
}

// The widths and heights -fit tries.
constexpr hnd_fit_range fit_ranges{
    .least_ndets = 32, .most_ndets = 4096, .least_nslices = 2, .most_nslices = 16384};

// Finding the dimensions of a view, beside its decode by the fastest path in
// the same iterations: the exact fits of widths 32 to 4096 and heights 2 to
// 16384 alone, and the work the chooser does on each view, the fits and the
// sample of each of them. The counters give each against the decode; fits is
// how many the view has.
void BM_fit(benchmark::State& state, std::size_t kind) {
  const sample& s = samples()[kind];
  std::vector<hnd_fit> fits(64);
  std::size_t count = 0;
  std::vector<std::uint32_t> room;
  double fitting = 0, viewing = 0, decoding = 0;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable is the framework's
  for (auto _ : state) {
    const auto start = clock_type::now();
    count = hnd_exact_fits(s.stream.data(), s.stream.size(),
                           {.least_ndets = 32, .most_ndets = 4096, .most_nslices = 16384}, fits.data(),
                           fits.size());
    benchmark::DoNotOptimize(fits.data());
    const double fit_seconds = seconds_since(start);
    const auto sampling = clock_type::now();
    for (std::size_t i = 0; i < std::min(count, fits.size()); ++i) {
      room.resize(std::max(room.size(), hnd_sample_room(fits[i].ndets)));
      const hnd_sample r = hnd_sample_rows(s.stream.data(), s.stream.size(), fits[i].ndets, fits[i].nslices,
                                           room.data(), room.size());
      benchmark::DoNotOptimize(r);
    }
    const double view_seconds = fit_seconds + seconds_since(sampling);
    fitting += fit_seconds;
    viewing += view_seconds;
    decoding += timed_decode(hnd_fastest_path(), s);
    state.SetIterationTime(view_seconds);
  }
  state.counters["fits"] = static_cast<double>(count);
  state.counters["fit_vs_decode"] = fitting / decoding;
  state.counters["view_vs_decode"] = viewing / decoding;
  state.counters["fit_us"] = 1e6 * fitting / static_cast<double>(state.iterations());
  state.counters["decode_us"] = 1e6 * decoding / static_cast<double>(state.iterations());
  state.SetLabel(s.mix + "; goal: view_vs_decode at most 1");
}

// The chooser's work on a view whose first rows are flat under any pair, the
// realistic view with its top and bottom twelfths 0 as under collimator
// blades: the fits, the sample of each and, as its sample is flat, the whole
// decode and count of each, beside the view's own decode. view_vs_decode is
// the whole of it; fits is how many the view has, each decoded whole here as
// the chooser does for up to 16.
void BM_fit_collimated(benchmark::State& state) {
  std::vector<std::uint32_t> image = samples()[0].image;
  const auto blade = static_cast<std::ptrdiff_t>(ndets) * (nslices / 12);
  std::fill(image.begin(), image.begin() + blade, 0);
  std::fill(image.end() - blade, image.end(), 0);
  const std::vector<std::uint8_t> stream = compress_hnd(image.data(), ndets, nslices);
  const sample s{"collimated", image, stream, code_mix(stream)};
  std::vector<hnd_fit> fits(64);
  std::size_t count = 0;
  std::vector<std::uint32_t> room, whole;
  double viewing = 0, decoding = 0;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable is the framework's
  for (auto _ : state) {
    const auto start = clock_type::now();
    count = hnd_exact_fits(stream.data(), stream.size(), fit_ranges, fits.data(), fits.size());
    for (std::size_t i = 0; i < std::min(count, fits.size()); ++i) {
      const hnd_fit& f = fits[i];
      room.resize(std::max(room.size(), hnd_sample_room(f.ndets)));
      const hnd_sample r =
          hnd_sample_rows(stream.data(), stream.size(), f.ndets, f.nslices, room.data(), room.size());
      benchmark::DoNotOptimize(hnd_count_pixels(room.data(), static_cast<std::size_t>(r.pixels), f.ndets));
      const auto pixels = static_cast<std::size_t>(f.ndets) * static_cast<std::size_t>(f.nslices);
      whole.resize(std::max(whole.size(), pixels));
      benchmark::DoNotOptimize(
          decompress_hnd_into(stream.data(), stream.size(), f.ndets, f.nslices, whole.data(), pixels));
      benchmark::DoNotOptimize(hnd_count_pixels(whole.data(), pixels, f.ndets));
    }
    const double seconds = seconds_since(start);
    viewing += seconds;
    decoding += timed_decode(hnd_fastest_path(), s);
    state.SetIterationTime(seconds);
  }
  state.counters["fits"] = static_cast<double>(count);
  state.counters["view_vs_decode"] = viewing / decoding;
  state.SetLabel(s.mix + "; a view of the -fit a run makes once, at most 4 of them");
}

// The sign of zero bytes never written that a run looks for after each
// decode, beside the decode in the same iterations: a stream that ends where
// its data does is left at once, so it is timed on the stream followed by
// 4 KiB of zero padding, whose run it reads back to the stream's end. The
// iterations are timed by the decode, as the check alone takes next to
// nothing.
void BM_unwritten_tail(benchmark::State& state, std::size_t kind) {
  const sample& s = samples()[kind];
  std::vector<std::uint8_t> padded = s.stream;
  padded.resize(padded.size() + 4096, 0);
  double looking = 0, decoding = 0;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable is the framework's
  for (auto _ : state) {
    const auto start = clock_type::now();
    benchmark::DoNotOptimize(
        hnd_unwritten_tail(padded.data(), padded.size(), ndets, nslices, s.stream.size()));
    looking += seconds_since(start);
    const double seconds = timed_decode(hnd_fastest_path(), s);
    decoding += seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["tail_vs_decode"] = looking / decoding;
  state.SetLabel(s.mix + "; goal: tail_vs_decode a few per cent at most");
}

// The check a run makes of each view for an earlier one with the same
// stream: sample_hash of the stream just decoded, as a run takes it from its
// thread's buffer, and earlier_stream's lookup and insertion of its length
// and hash in the record of a run's 300 other views; beside it, in the same
// iterations, the decode of that stream. The view's entry is taken out
// again untimed, so that the record keeps 300 others and no view meets its
// own, which would read both files again.
void BM_repeat_check(benchmark::State& state, std::size_t kind) {
  const sample& s = samples()[kind];
  stream_record streams;
  std::mt19937_64 others(5);
  for (std::int32_t i = 0; i < 300; ++i)
    streams[{static_cast<std::int64_t>(s.stream.size()) + static_cast<std::int64_t>(others() % 4096) - 2048,
             others()}]
        .push_back(i);
  const auto length = static_cast<std::int64_t>(s.stream.size());
  double hashing = 0, looking = 0, decoding = 0;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable is the framework's
  for (auto _ : state) {
    const double seconds = timed_decode(hnd_fastest_path(), s);
    decoding += seconds;
    const auto start = clock_type::now();
    const std::uint64_t hash = sample_hash(s.stream.data(), length);
    const auto hashed = clock_type::now();
    const std::optional<std::int32_t> earlier = earlier_stream(
        streams, 300, length, hash, [](std::int32_t) { return std::string(); }, ndets, nslices);
    benchmark::DoNotOptimize(earlier);
    looking += seconds_since(hashed);
    hashing += std::chrono::duration<double>(hashed - start).count();
    streams.erase({length, hash});
    state.SetIterationTime(seconds);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["check_vs_decode"] = (hashing + looking) / decoding;
  state.counters["hash_ns"] = 1e9 * hashing / iterations;
  state.counters["map_ns"] = 1e9 * looking / iterations;
  state.SetLabel(s.mix + "; goal: hash_ns + map_ns within 1 % of a whole run's time a view");
}

// The picture of -png over a series of 300 realistic views, one iteration a
// whole picture: each view taken as a run takes it, then the drawing and the
// PNG encoding; beside it, in the same iterations, one decode of the view.
// picture_vs_decode is the picture's cost a view against a view's decode,
// which is only part of a run's time.
void BM_picture(benchmark::State& state) {
  constexpr std::int32_t views = 300;
  const sample& s = samples()[0];
  double drawing = 0, decoding = 0;
  std::size_t png_bytes = 0;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable is the framework's
  for (auto _ : state) {
    const auto start = clock_type::now();
    series_picture p = start_picture(views);
    for (std::int32_t i = 0; i < views; ++i) add_view(p, i, s.image.data(), ndets, nslices, 0);
    std::vector<std::uint8_t> png;
    if (encode_png(draw_picture(p, {}), png).stage != picture_stage::done) {
      std::fprintf(stderr, "hnd_bench: the picture could not be encoded\n");
      std::exit(1);
    }
    png_bytes = png.size();
    const double seconds = seconds_since(start);
    drawing += seconds;
    decoding += timed_decode(hnd_fastest_path(), s);
    state.SetIterationTime(seconds);
  }
  state.counters["picture_vs_decode"] = drawing / views / decoding;
  state.counters["png_bytes"] = static_cast<double>(png_bytes);
  state.SetLabel("300 views; goal: picture_vs_decode at most 0.03");
}

void register_benchmarks() {
  benchmark::RegisterBenchmark("BM_memcpy", BM_memcpy)->UseManualTime()->Unit(benchmark::kMicrosecond);
  if (png_supported())
    benchmark::RegisterBenchmark("BM_picture", BM_picture)->UseManualTime()->Unit(benchmark::kMillisecond);
  for (std::size_t kind = 0; kind < samples().size(); ++kind) {
    const std::string name = std::string("BM_fit/") + samples()[kind].name;
    benchmark::RegisterBenchmark(name.c_str(), BM_fit, kind)->UseManualTime()->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("BM_fit_collimated", BM_fit_collimated)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  for (std::size_t kind = 0; kind < samples().size(); ++kind) {
    const std::string name = std::string("BM_unwritten_tail/") + samples()[kind].name;
    benchmark::RegisterBenchmark(name.c_str(), BM_unwritten_tail, kind)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  for (std::size_t kind = 0; kind < samples().size(); ++kind) {
    const std::string name = std::string("BM_repeat_check/") + samples()[kind].name;
    benchmark::RegisterBenchmark(name.c_str(), BM_repeat_check, kind)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  for (const hnd_path path : {hnd_path::scalar, hnd_path::avx2, hnd_path::avx512}) {
    if (!hnd_path_supported(path)) {
      std::fprintf(stderr, "hnd_bench: this CPU lacks the %s path\n", hnd_path_name(path));
      continue;
    }
    for (std::size_t kind = 0; kind < samples().size(); ++kind) {
      const std::string name = std::string("BM_decode/") + hnd_path_name(path) + "/" + samples()[kind].name;
      benchmark::RegisterBenchmark(name.c_str(), BM_decode, path, kind)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
    const std::string name = std::string("BM_spread/") + hnd_path_name(path);
    benchmark::RegisterBenchmark(name.c_str(), BM_spread, path)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    const std::string cpu = std::string("BM_decode_cpu/") + hnd_path_name(path);
    benchmark::RegisterBenchmark(cpu.c_str(), BM_decode_cpu, path)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args{argv[0]};
  char repetitions[] = "--benchmark_repetitions=15";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  char min_time[] = "--benchmark_min_time=0.2";
  for (char* a : {repetitions, interleave, aggregates, min_time}) args.push_back(a);
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  register_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
