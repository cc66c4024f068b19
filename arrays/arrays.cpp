#include "arrays.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// Moves an address by n elements, possibly outside its block. A displaced handle
// is such an address by design; the arithmetic is done on the integer value so
// that it stays defined whatever the bounds.
template <class T>
T* displace(T* p, std::int64_t n) {
  return reinterpret_cast<T*>(reinterpret_cast<std::uintptr_t>(p) +
                              static_cast<std::uintptr_t>(n) * sizeof(T));
}

// The names a family reports under, one message per level and one for bounds.
struct messages {
  const char* level1;
  const char* level2;
  const char* bounds;
};

// Number of elements of a range lo..hi: at most 2^32, and below 1 for an empty
// or reversed range.
std::int64_t extent(std::int32_t lo, std::int32_t hi) {
  return static_cast<std::int64_t>(hi) - lo + 1;
}

// True when count places of size bytes each can be asked for and addressed.
bool fits(std::uint64_t count, std::size_t size) {
  return count <= static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / size;
}

template <class T>
T* take(std::int64_t count, const char* message) {
  auto* block = static_cast<T*>(std::malloc(static_cast<std::size_t>(count) * sizeof(T)));
  if (block == nullptr) fatal_error(message);
  return block;
}

template <class T>
T** contiguous_matrix(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi,
                      const messages& text) {
  const std::int64_t rows = extent(rlo, rhi);
  const std::int64_t cols = extent(clo, chi);
  // Both extents are at most 2^32, so their product cannot wrap 64 bits.
  if (rows < 1 || cols < 0 || !fits(static_cast<std::uint64_t>(rows) + 1, sizeof(T*)) ||
      !fits(static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols) + 1, sizeof(T)))
    fatal_error(text.bounds);

  T** m = displace(take<T*>(rows + 1, text.level1), 1 - static_cast<std::int64_t>(rlo));
  m[rlo] = displace(take<T>(rows * cols + 1, text.level2), 1 - static_cast<std::int64_t>(clo));
  for (std::int64_t r = static_cast<std::int64_t>(rlo) + 1; r <= rhi; ++r)
    m[r] = displace(m[r - 1], cols);
  return m;
}

template <class T>
void free_contiguous_matrix(T** m, std::int32_t rlo, std::int32_t clo) {
  std::free(displace(m[rlo], static_cast<std::int64_t>(clo) - 1));
  std::free(displace(m, static_cast<std::int64_t>(rlo) - 1));
}

}  // namespace

void fatal_error(const char* text) {
  std::fprintf(stderr, "Calcora run-time error...\n");
  std::fprintf(stderr, "%s\n", text);
  std::fprintf(stderr, "...now exiting to system...\n");
  std::fflush(stderr);
  std::_Exit(1);
}

std::uint32_t** usimatrix(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi) {
  return contiguous_matrix<std::uint32_t>(
      rlo, rhi, clo, chi,
      {"allocation failure 1 in usimatrix()", "allocation failure 2 in usimatrix()",
       "bad bounds in usimatrix()"});
}

void free_usimatrix(std::uint32_t** m, std::int32_t rlo, std::int32_t, std::int32_t clo, std::int32_t) {
  free_contiguous_matrix(m, rlo, clo);
}

char** cmatrix(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi) {
  return contiguous_matrix<char>(
      rlo, rhi, clo, chi,
      {"allocation failure 1 in matrix()", "allocation failure 2 in matrix()", "bad bounds in matrix()"});
}
