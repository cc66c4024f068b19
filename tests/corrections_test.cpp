#include "corrections.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <string>

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// A copy of the text in a block of exactly its size, so that a sanitizer build
// catches any read before or after it.
std::unique_ptr<char[]> exact_copy(const std::string& text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

struct time_case {
  const char* text;
  double seconds;
};

TEST(TimeText, FieldsByPosition) {
  const time_case cases[] = {
      {"06:00:00", 21600},
      {"01:02:03", 3723},
      {"start 06:30:15", 23415},               // text ahead of the hours is ignored
      {"12:34", 45274},                        // one colon: minutes and seconds alike
      {"01:02:03:04", 3724},                   // seconds follow the last colon
      {"06:00:0012", 21600},                   // two characters a field
      {"1a:2b:3c", 3723},                      // each field read as far as it is a number
      {"99:99:99", 99 * 3600 + 99 * 60 + 99},  // no range check
      {"12:", 43200},                          // fields cut short by the end of the text
      {"12:5", 43505},
      {"ab:cd:ef", 0},      // fields without a number count as 0
      {" 1: 2: 3", 3723},   // leading white space in a field
      {"-1:30:00", -1800},  // signs
      {"+1:-5:+5", 3305},
      {".5:1.:.5", 1860.5},  // decimal points
      {"00:00:0.", 0},
  };
  for (const time_case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto text = exact_copy(c.text);
    double seconds = -1;
    EXPECT_EQ(parse_time_text(text.get(), &seconds), time_text_status::ok);
    EXPECT_EQ(seconds, c.seconds);
    EXPECT_EQ(time_to_seconds(text.get()), c.seconds);
  }
}

// Every two-byte hours field against the C library's decimal conversion of the
// same field, in the C locale that a test program starts in.
TEST(TimeText, FieldConversionMatchesDecimalConversion) {
  for (int a = 1; a < 256; ++a) {
    for (int b = 1; b < 256; ++b) {
      if (a == ':' || b == ':') {
        continue;
      }
      const char field[] = {static_cast<char>(a), static_cast<char>(b), '\0'};
      const char text[] = {field[0], field[1], ':', '\0'};
      double seconds = nan_value;
      ASSERT_EQ(parse_time_text(text, &seconds), time_text_status::ok);
      const double expected = std::strtod(field, nullptr) * 3600;
      ASSERT_EQ(seconds, expected) << a << ' ' << b;
    }
  }
}

struct malformed_case {
  const char* text;
  time_text_status status;
};

TEST(TimeText, MalformedTextsAreReported) {
  const malformed_case cases[] = {
      {"", time_text_status::no_colon},
      {"060000", time_text_status::no_colon},
      {"06.00.00", time_text_status::no_colon},
      {":00:00", time_text_status::hours_cut_short},
      {"6:00:00", time_text_status::hours_cut_short},
      {"::", time_text_status::hours_cut_short},
      {":", time_text_status::hours_cut_short},
  };
  for (const malformed_case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto text = exact_copy(c.text);
    double seconds = 42;
    EXPECT_EQ(parse_time_text(text.get(), &seconds), c.status);
    EXPECT_EQ(seconds, 42);
  }
}

// Sends standard output to where standard error went and discards standard
// error, so that what the death test sees is exactly what reached standard
// output. Standard output is then a pipe and fully buffered, so the message
// only arrives if the process ends through exit() and its flushing.
void time_to_seconds_watching_stdout(const char* text) {
  std::fflush(nullptr);
  const int original_stderr = dup(2);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  dup2(original_stderr, 1);
  time_to_seconds(text);
}

TEST(TimeTextDeathTest, FormatErrorEndsWithStatusOne) {
  for (const char* text : {"060000", "6:00:00", ":"}) {
    SCOPED_TRACE(text);
    EXPECT_EXIT(time_to_seconds_watching_stdout(text), ::testing::ExitedWithCode(1),
                ::testing::Eq(std::string("string format for time is not right\n")));
  }
}

constexpr long double tau = 2.8e-6;

// The smaller root n of n·exp(-tau·n) = m through the principal branch of the
// Lambert function: with u = tau·n, (-u)·exp(-u) = -tau·m, so -u = W0(-tau·m).
long double smaller_root(long double m) {
  const long double x = -tau * m;
  // Start from the series about the branch point -1/e, then Halley steps.
  const long double p = std::sqrt(2 * (std::numbers::e_v<long double> * x + 1));
  long double w = -1 + p - p * p / 3 + 11 * p * p * p / 72;
  for (int i = 0; i < 100; ++i) {
    const long double ew = std::exp(w);
    const long double f = w * ew - x;
    const long double next = w - f / (ew * (w + 1) - (w + 2) * f / (2 * w + 2));
    if (next == w) {
      break;
    }
    w = next;
  }
  return -w / tau;
}

// The largest double not above 1/(e·tau), worked out in long double.
double rate_limit() {
  const long double limit = 1 / (std::numbers::e_v<long double> * tau);
  double below = static_cast<double>(limit);
  if (below > limit) {
    below = std::nextafter(below, 0.0);
  }
  return below;
}

TEST(Deadtime, SmallerRootOfTheModel) {
  const double limit = rate_limit();
  const double rates[] = {1e-300,
                          1,
                          1000,
                          100000,
                          130000,
                          limit * (1 - 1e-3),
                          limit * (1 - 1e-6),
                          limit * (1 - 1e-10),
                          std::nextafter(limit, 0.0),
                          limit};
  for (const double m : rates) {
    SCOPED_TRACE(m);
    const long double n = smaller_root(m);
    const long double expected = n / m;
    // The iteration stops once a step is below 1e-9 of n; with slope s = tau·n
    // of the update at the root, what remains is about 1e-9·s/(1 - s) of n, and
    // at the tangent point itself about sqrt(2e-9).
    const long double s = tau * n;
    const long double slack = std::min(1e-9L * s / (1 - s), std::sqrt(2e-9L));
    const double factor = deadtime_factor(m);
    EXPECT_GE(factor, 1.0);
    EXPECT_LE(factor, expected * (1 + 1e-15L));  // the iterates rise towards the root
    EXPECT_NEAR(factor / expected, 1.0, 2 * slack + 1e-15);
  }
  EXPECT_NEAR(deadtime_factor(1000), 1.00281, 1e-5);
  EXPECT_NEAR(deadtime_factor(100000), 1.54, 0.01);
  EXPECT_NEAR(deadtime_factor(limit), std::numbers::e, 1e-3);
}

// The iteration as documented, step for step, to check the routine bit for bit
// inside the domain.
double described_iteration(double m) {
  double n = m;
  for (;;) {
    const double n_new = m * std::exp(2.8e-6 * n);
    if ((n_new - n) / n < 1e-9) {
      return n_new / m;
    }
    n = n_new;
  }
}

TEST(Deadtime, TheDescribedIterationInsideTheDomain) {
  const double limit = rate_limit();
  const double rates[] = {5e-324,
                          1e-300,
                          0.5,
                          1000,
                          100000,
                          limit * (1 - 1e-8),
                          limit,
                          -5e-324,
                          -1,
                          -5000,
                          -1e9,
                          -1e300,
                          -std::numeric_limits<double>::max()};
  for (const double m : rates) {
    SCOPED_TRACE(m);
    const double factor = deadtime_factor(m);
    const double expected = described_iteration(m);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(factor), std::bit_cast<std::uint64_t>(expected))
        << factor << " " << expected;
  }
  EXPECT_DOUBLE_EQ(deadtime_factor(-5000), std::exp(2.8e-6 * -5000));
}

struct outside_case {
  double m;
  double factor;  // NaN for "not a number"
};

TEST(Deadtime, OutsideTheDomain) {
  const double limit = rate_limit();
  const outside_case cases[] = {
      {0.0, 1.0},
      {-0.0, 1.0},
      {-infinity, 0.0},
      {std::nextafter(limit, infinity), nan_value},
      {limit * (1 + 1e-12), nan_value},  // close enough that the bare loop would stop
      {200000, nan_value},
      {std::numeric_limits<double>::max(), nan_value},
      {infinity, nan_value},
      {nan_value, nan_value},
      {-nan_value, nan_value},
  };
  for (const outside_case& c : cases) {
    SCOPED_TRACE(c.m);
    const double factor = deadtime_factor(c.m);
    if (std::isnan(c.factor)) {
      EXPECT_TRUE(std::isnan(factor)) << factor;
    } else {
      EXPECT_EQ(factor, c.factor);
    }
  }
}

// The factor in closed form, with T, ln 2 and D/2 in single precision as the
// routine holds them.
float closed_form(float x, double duration) {
  const double k = static_cast<double>(static_cast<float>(std::numbers::ln2)) / 21600.0f;
  const double h = static_cast<float>(duration / 2);
  return static_cast<float>(k * duration / (std::exp(-k * (x - h)) - std::exp(-k * (x + h))));
}

struct decay_case {
  float x;
  double duration;
};

TEST(Decay, MatchesTheClosedForm) {
  const decay_case cases[] = {
      {3600, 60}, {21600, 60}, {-3600, 60}, {1, 60},      {1e-30f, 60}, {86400, 60},
      {1e5f, 60}, {30, 60},    {21600, 1},  {21600, 600}, {7200, 3600}, {100, 0.001},
  };
  for (const decay_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " over " << c.duration);
    float frames[] = {c.x};
    decay_factors(frames, 1, c.duration);
    EXPECT_FLOAT_EQ(frames[0], closed_form(c.x, c.duration));
  }
}

TEST(Decay, ReferencePoints) {
  float frames[] = {21600,
                    3600,
                    0.0f,
                    -0.0f,
                    std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::denorm_min()};
  decay_factors(frames, 6, 60);
  // One half-life on, a minute's averaging leaves the factor just below 2.
  EXPECT_LT(frames[0], 2.0f);
  EXPECT_GT(frames[0], 2.0f - 1e-6f);
  EXPECT_NEAR(frames[1], std::pow(2.0, 1.0 / 6), 1e-6);
  // Zero gives exactly 1, where the formula would give slightly less: the
  // least time after it gets the formula's value at 0, (kD/2) / sinh(kD/2).
  EXPECT_EQ(frames[2], 1.0f);
  EXPECT_EQ(frames[3], 1.0f);
  const double half_kd = std::numbers::ln2 / 21600 * 30;
  EXPECT_LT(frames[5], 1.0f);
  EXPECT_FLOAT_EQ(frames[5], static_cast<float>(half_kd / std::sinh(half_kd)));
  EXPECT_TRUE(std::isnan(frames[4]));
}

TEST(Decay, ZeroDuration) {
  float frames[] = {3600, 0.0f, -1};
  decay_factors(frames, 3, 0);
  EXPECT_TRUE(std::isnan(frames[0]));
  EXPECT_EQ(frames[1], 1.0f);
  EXPECT_TRUE(std::isnan(frames[2]));
}

TEST(Decay, CountBoundsTheWork) {
  for (const std::int32_t count : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(count);
    float frames[] = {3600, 0.0f};
    decay_factors(frames, count, 60);
    EXPECT_EQ(frames[0], 3600.0f);
    EXPECT_EQ(frames[1], 0.0f);
    EXPECT_FALSE(std::signbit(frames[1]));
  }
  float frames[] = {0.0f, 0.0f, 3600};
  decay_factors(frames, 2, 60);
  EXPECT_EQ(frames[1], 1.0f);
  EXPECT_EQ(frames[2], 3600.0f);
}

}  // namespace
