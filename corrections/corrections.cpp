#include "corrections.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr double deadtime = 2.8e-6;
constexpr double tolerance = 1e-9;

// The largest double not above 1/(e·deadtime) = 131385.51470408654937...,
// deadtime being the double nearest 2.8e-6, worked out to more digits than a
// double holds. The double nearest the bound lies above it, so a bound computed
// in plain double would let one rate through that no true rate gives.
constexpr double rate_limit = 0x1.009cc1e1d2d16p+17;

// Two characters a field leave room for two digits at most and none for an
// exponent, which field_value relies on.
constexpr int field_width = 2;
static_assert(field_width == 2);

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The value of the field of at most field_width characters at `field`, fewer
// if a zero byte comes first: white space skipped, then an optional sign,
// digits and at most one decimal point, with at least one digit, else 0. With
// two digits at most, digits / 10^places is the exactly rounded value a decimal
// conversion gives, and the current locale's decimal point plays no part.
double field_value(const char* field) {
  int i = 0;
  while (i < field_width && is_space(field[i])) {
    ++i;
  }
  bool negative = false;
  if (i < field_width && (field[i] == '+' || field[i] == '-')) {
    negative = field[i] == '-';
    ++i;
  }
  int digits = 0;
  int value = 0;
  int places = 0;
  bool point = false;
  for (; i < field_width; ++i) {
    const char c = field[i];
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      ++digits;
      places += point ? 1 : 0;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) {
    return 0.0;
  }
  const double magnitude = places == 0 ? value : value / 10.0;
  return negative ? -magnitude : magnitude;
}

// The caller guarantees at least field_width characters before the first ':'.
// The characters after a ':' may be fewer; field_value stops at the zero byte.
double hours_minutes_seconds(const char* first_colon, const char* last_colon) {
  const double hours = field_value(first_colon - field_width);
  const double minutes = field_value(first_colon + 1);
  const double seconds = field_value(last_colon + 1);
  return (hours * 60.0 + minutes) * 60.0 + seconds;
}

}  // namespace

time_text_status parse_time_text(const char* text, double* seconds) {
  const char* first_colon = std::strchr(text, ':');
  if (first_colon == nullptr) {
    return time_text_status::no_colon;
  }
  if (first_colon - text < field_width) {
    return time_text_status::hours_cut_short;
  }
  *seconds = hours_minutes_seconds(first_colon, std::strrchr(text, ':'));
  return time_text_status::ok;
}

double time_to_seconds(const char* text) {
  double seconds = 0.0;
  if (parse_time_text(text, &seconds) != time_text_status::ok) {
    std::printf("%s\n", time_text_error);
    std::exit(1);
  }
  return seconds;
}

double deadtime_factor(double m) {
  // The iteration itself would never end on these: 0 gives 0/0 at the first
  // test, -infinity gives infinity times 0, and above the limit the iterates
  // overflow to infinity and then to NaN, which never passes the test.
  if (m == 0.0) {
    return 1.0;
  }
  if (m == -std::numeric_limits<double>::infinity()) {
    return 0.0;
  }
  if (!(m <= rate_limit)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  double n = m;
  for (;;) {
    const double n_new = m * std::exp(deadtime * n);
    // Signed and strict: a negative rate stops here at once, and NaN never does.
    if ((n_new - n) / n < tolerance) {
      return n_new / m;
    }
    n = n_new;
  }
}

void decay_factors(float* frames, std::int32_t count, double duration) {
  const float half_life = static_cast<float>(time_to_seconds("06:00:00"));
  const float ln2 = static_cast<float>(-std::log(0.5));
  const float half = static_cast<float>(duration * 0.5);
  const double k = static_cast<double>(ln2) / half_life;
  if (count <= 0) {
    return;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    const double x = frames[i];
    // A frame at the reference moment itself is taken as needing no correction,
    // although the averaging would give slightly less than 1.
    if (x == 0.0) {
      frames[i] = 1.0f;
      continue;
    }
    const double late = std::exp(-k * (x + half));
    const double early = std::exp(-k * (x - half));
    const double mean = (early - late) / (k * duration);
    const double effective_time = -std::log(mean) / k;
    frames[i] = static_cast<float>(1.0 / std::exp(-k * effective_time));
  }
}
