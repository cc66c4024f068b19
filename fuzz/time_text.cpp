// The time-text parser over arbitrary texts.
//
// The input up to its first zero byte is the text. parse_time_text must never
// end the process or read outside the text, must tell the two format errors
// apart exactly, and on success must give what the fields give when each is
// read by the C library's own decimal conversion: hours the two characters
// before the first ':', minutes up to two after it, seconds up to two after
// the last ':'. A text it accepts is accepted by time_to_seconds too, with the
// same value.
#include "check.h"
#include "corrections.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// A field as strtod reads it in the "C" locale, the one a program starts in:
// white space, then the longest decimal number, or 0 when none begins there.
double field(const std::string& text, std::size_t start, std::size_t length) {
  const std::string f = text.substr(start, length);
  return std::strtod(f.c_str(), nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));
  // The text in a block of its own size, so that a read past its zero byte is
  // an address sanitizer report.
  const auto block = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(block.get(), text.c_str(), text.size() + 1);

  const double untouched = -1e300;
  double seconds = untouched;
  const time_text_status status = parse_time_text(block.get(), &seconds);

  const std::size_t first = text.find(':');
  if (first == std::string::npos) {
    require(status == time_text_status::no_colon && seconds == untouched, "no colon");
    return 0;
  }
  if (first < 2) {
    require(status == time_text_status::hours_cut_short && seconds == untouched, "hours cut short");
    return 0;
  }
  require(status == time_text_status::ok, "accepted");
  const std::size_t last = text.rfind(':');
  const double expected =
      (field(text, first - 2, 2) * 60 + field(text, first + 1, 2)) * 60 + field(text, last + 1, 2);
  require(seconds == expected, "the value the C library gives the fields");
  require(time_to_seconds(block.get()) == expected, "time_to_seconds agrees");
  return 0;
}
