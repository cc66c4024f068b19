// Whether this build runs under AddressSanitizer, whose runtime reserves far
// more address space than any limit a test would set, and takes its own
// options for what it refuses.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif
