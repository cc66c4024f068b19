#include "arrays.h"

#include "end_process.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>

namespace {

// Moves an address by n elements, possibly outside its block. A displaced handle
// is such an address by design; the arithmetic is done on the integer value so
// that it stays defined whatever the bounds.
template <class T>
T* displace(T* p, std::int64_t n) {
  return reinterpret_cast<T*>(  // NOLINT(performance-no-int-to-ptr): a displaced handle is made so
      reinterpret_cast<std::uintptr_t>(p) + static_cast<std::uintptr_t>(n) * sizeof(T));
}

// The name a group of allocators reports under: one message per level of block,
// and one for bounds that are refused before any block is taken.
struct messages {
  const char* level1;
  const char* level2;
  const char* level3;
  const char* bounds;
};

constexpr messages vector_text{"allocation failure in vector()", nullptr, nullptr, "bad bounds in vector()"};
constexpr messages ivector_text{"allocation failure in ivector()", nullptr, nullptr,
                                "bad bounds in ivector()"};
constexpr messages usivector_text{"allocation failure in usivector()", nullptr, nullptr,
                                  "bad bounds in usivector()"};
constexpr messages dvector_text{"allocation failure in dvector()", nullptr, nullptr,
                                "bad bounds in dvector()"};
constexpr messages usimatrix_text{"allocation failure 1 in usimatrix()",
                                  "allocation failure 2 in usimatrix()", nullptr,
                                  "bad bounds in usimatrix()"};
constexpr messages imatrix_text{"allocation failure 1 in imatrix()", "allocation failure 2 in imatrix()",
                                nullptr, "bad bounds in imatrix()"};
constexpr messages matrix_text{"allocation failure 1 in matrix()", "allocation failure 2 in matrix()",
                               nullptr, "bad bounds in matrix()"};
constexpr messages dmatrix_text{"allocation failure 1 in dmatrix()", "allocation failure 2 in dmatrix()",
                                nullptr, "bad bounds in dmatrix()"};
constexpr messages f3tensor_text{"allocation failure 1 in f3tensor()", "allocation failure 2 in f3tensor()",
                                 "allocation failure 3 in f3tensor()", "bad bounds in f3tensor()"};
constexpr messages simatrix3d_text{"allocation failure 1 in simatrix3d()",
                                   "allocation failure 2 in simatrix3d()",
                                   "allocation failure 3 in simatrix3d()", "bad bounds in simatrix3d()"};
constexpr messages matrix_3d_text{"allocation failure 1 in matrix_3d()",
                                  "allocation failure 2 in matrix_3d()",
                                  "allocation failure 3 in matrix_3d()", "bad bounds in matrix_3d()"};
constexpr messages usi_matrix_3d_text{
    "allocation failure 1 in usi_matrix_3d()", "allocation failure 2 in usi_matrix_3d()",
    "allocation failure 3 in usi_matrix_3d()", "bad bounds in usi_matrix_3d()"};
constexpr messages usi_matrix_2d_text{"allocation failure 1 in usi_matrix_2d()",
                                      "allocation failure 2 in usi_matrix_2d()", nullptr,
                                      "bad bounds in usi_matrix_2d()"};
constexpr messages submatrix_text{"allocation failure in submatrix()", nullptr, nullptr,
                                  "bad bounds in submatrix()"};

// Number of indices of a range lo..hi: at most 2^32, and below 1 for an empty
// or reversed range.
std::int64_t extent(std::int32_t lo, std::int32_t hi) { return static_cast<std::int64_t>(hi) - lo + 1; }

// One level of an array, outermost first: extent places of entry_size bytes each
// (addresses of the level below, or the elements) for each place of the level above.
struct level {
  std::int64_t extent;
  std::size_t entry_size;
};

// True when all the blocks of an array can be asked for together. Level by
// level the array holds e0, e0 * e1, e0 * e1 * e2 ... places, in one block a
// level or in one block a row, plus slack places a level (the one slack place of
// each block of a contiguous shape). The bytes of every block together must fit
// a ptrdiff_t, the most one address space holds and the reach of a subscript
// into one block: a ragged shape passes it by far with each of its blocks small.
// Counted in unsigned 64 bits, held at the largest value once a step would pass
// it, so that no shape wraps round to a small count. Extents are 0 or more. When
// it holds, every count of places or bytes worked out from the extents fits an
// int64_t and a size_t.
bool fits(std::initializer_list<level> levels, std::int64_t slack) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  const auto times = [](std::uint64_t a, std::uint64_t b) { return b != 0 && a > most / b ? most : a * b; };
  const auto plus = [](std::uint64_t a, std::uint64_t b) { return a > most - b ? most : a + b; };
  std::uint64_t places = 1;
  std::uint64_t bytes = 0;
  for (const level& l : levels) {
    places = times(places, static_cast<std::uint64_t>(l.extent));
    bytes = plus(bytes, times(plus(places, static_cast<std::uint64_t>(slack)), l.entry_size));
  }
  return bytes <= static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
}

// The messages of a checked allocator, which returns null where the others end
// the process.
constexpr messages checked_text{nullptr, nullptr, nullptr, nullptr};

// Takes a block of count places of T; a refusal ends the process with message,
// or gives null where there is no message.
template <class T>
T* take(std::int64_t count, const char* message) {
  auto* block = static_cast<T*>(std::malloc(static_cast<std::size_t>(count) * sizeof(T)));
  if (block == nullptr && message != nullptr) fatal_error(message);
  return block;
}

// Points slots[k], k = 0 .. count - 1, at place 1 + k * width of block moved back
// by lo: rows of width places lying one after another past the block's slack.
template <class T>
void lay_rows(T** slots, std::int64_t count, T* block, std::int64_t width, std::int32_t lo) {
  for (std::int64_t k = 0; k < count; ++k) slots[k] = displace(block, 1 + k * width - lo);
}

// Offset vectors, with slack 0 or 1 places before element lo.
template <class T>
T* offset_vector(std::int32_t lo, std::int32_t hi, std::int64_t slack, const messages& text) {
  const std::int64_t n = extent(lo, hi);
  if (n < 0 || !fits({{n, sizeof(T)}}, slack)) fatal_error(text.bounds);
  return displace(take<T>(n + slack, text.level1), slack - lo);
}

template <class T>
void free_offset_vector(T* v, std::int32_t lo, std::int64_t slack) {
  std::free(displace(v, lo - slack));
}

template <class T>
T** contiguous_matrix(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi,
                      const messages& text) {
  const std::int64_t rows = extent(rlo, rhi);
  const std::int64_t cols = extent(clo, chi);
  if (rows < 1 || cols < 0 || !fits({{rows, sizeof(T*)}, {cols, sizeof(T)}}, 1)) {
    if (text.bounds == nullptr) return nullptr;
    fatal_error(text.bounds);
  }

  T** table = take<T*>(rows + 1, text.level1);
  if (table == nullptr) return nullptr;
  T* data = take<T>(rows * cols + 1, text.level2);
  if (data == nullptr) {
    std::free(table);
    return nullptr;
  }
  lay_rows(table + 1, rows, data, cols, clo);
  return displace(table, 1 - static_cast<std::int64_t>(rlo));
}

template <class T>
void free_contiguous_matrix(T** m, std::int32_t rlo, std::int32_t clo) {
  std::free(displace(m[rlo], static_cast<std::int64_t>(clo) - 1));
  std::free(displace(m, static_cast<std::int64_t>(rlo) - 1));
}

// The plane table and the row table together are a contiguous matrix of row
// addresses, planes by rows, whose elements are then laid over the data block.
template <class T>
T*** contiguous_3d(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi, std::int32_t dlo,
                   std::int32_t dhi, const messages& text) {
  const std::int64_t planes = extent(rlo, rhi);
  const std::int64_t rows = extent(clo, chi);
  const std::int64_t depth = extent(dlo, dhi);
  // A plane without rows is refused because release finds the data block
  // through the first row.
  if (planes < 1 || rows < 1 || depth < 0 ||
      !fits({{planes, sizeof(T**)}, {rows, sizeof(T*)}, {depth, sizeof(T)}}, 1))
    fatal_error(text.bounds);
  const std::int64_t all_rows = planes * rows;

  T*** plane_table = take<T**>(planes + 1, text.level1);
  T** row_table = take<T*>(all_rows + 1, text.level2);
  T* data = take<T>(all_rows * depth + 1, text.level3);
  lay_rows(plane_table + 1, planes, row_table, rows, clo);
  lay_rows(row_table + 1, all_rows, data, depth, dlo);
  // The data block lives on behind the row table's displaced addresses.
  return displace(plane_table, 1 - static_cast<std::int64_t>(rlo));  // NOLINT(clang-analyzer-unix.Malloc)
}

template <class T>
void free_contiguous_3d(T*** t, std::int32_t rlo, std::int32_t clo, std::int32_t dlo) {
  std::free(displace(t[rlo][clo], static_cast<std::int64_t>(dlo) - 1));
  std::free(displace(t[rlo], static_cast<std::int64_t>(clo) - 1));
  std::free(displace(t, static_cast<std::int64_t>(rlo) - 1));
}

// A table of nrows row addresses moved back by rlo, each row a block of its own
// of ncols elements moved back by clo, taken in row order after the table.
template <class T>
T** ragged_matrix(std::int64_t rlo, std::int64_t nrows, std::int64_t clo, std::int64_t ncols,
                  const char* table_text, const char* row_text) {
  T** table = take<T*>(nrows, table_text);
  for (std::int64_t k = 0; k < nrows; ++k) table[k] = displace(take<T>(ncols, row_text), -clo);
  return displace(table, -rlo);
}

template <class T>
T** ragged_2d(std::int32_t nr, std::int32_t nc, const messages& text) {
  if (nr < 0 || nc < 0 || !fits({{nr, sizeof(T*)}, {nc, sizeof(T)}}, 0)) fatal_error(text.bounds);
  return ragged_matrix<T>(0, nr, 0, nc, text.level1, text.level2);
}

// Every subscript, the top table's included, starts at base.
template <class T>
T*** ragged_3d(std::int32_t np, std::int32_t nr, std::int32_t nc, std::int64_t base, const messages& text) {
  if (np < 0 || nr < 0 || nc < 0 || !fits({{np, sizeof(T**)}, {nr, sizeof(T*)}, {nc, sizeof(T)}}, 0))
    fatal_error(text.bounds);
  T*** top = take<T**>(np, text.level1);
  for (std::int64_t i = 0; i < np; ++i)
    top[i] = ragged_matrix<T>(base, nr, base, nc, text.level2, text.level3);
  return displace(top, -base);
}

enum class row_order { first_to_last, last_to_first };

template <class T>
void free_ragged_matrix(T** m, std::int64_t rlo, std::int64_t rhi, std::int64_t clo, row_order order) {
  for (std::int64_t k = 0; k <= rhi - rlo; ++k)
    std::free(displace(m[order == row_order::first_to_last ? rlo + k : rhi - k], clo));
  std::free(displace(m, rlo));
}

template <class T>
void free_ragged_3d(T*** m, std::int32_t np, std::int32_t nr, std::int64_t base) {
  for (std::int64_t i = base; i < base + np; ++i)
    free_ragged_matrix(m[i], base, base + nr - 1, base, row_order::first_to_last);
  std::free(displace(m, base));
}

}  // namespace

// The report's wording is kept as it stands: scripts and logs of long standing
// look for these exact lines.
void fatal_error(const char* text) {
  std::fprintf(stderr, "Calcora run-time error...\n");
  std::fprintf(stderr, "%s\n", text);
  std::fprintf(stderr, "...now exiting to system...\n");
  std::fflush(stderr);
  end_process_now(1);
}

float* vector(std::int32_t lo, std::int32_t hi) { return offset_vector<float>(lo, hi, 0, vector_text); }

std::int32_t* ivector(std::int32_t lo, std::int32_t hi) {
  return offset_vector<std::int32_t>(lo, hi, 0, ivector_text);
}

std::uint16_t* usivector(std::int32_t lo, std::int32_t hi) {
  return offset_vector<std::uint16_t>(lo, hi, 0, usivector_text);
}

double* dvector(std::int32_t lo, std::int32_t hi) { return offset_vector<double>(lo, hi, 1, dvector_text); }

void free_vector(float* v, std::int32_t lo, std::int32_t) { free_offset_vector(v, lo, 0); }

void free_ivector(std::int32_t* v, std::int32_t lo, std::int32_t) { free_offset_vector(v, lo, 0); }

void free_usivector(std::uint16_t* v, std::int32_t lo, std::int32_t) { free_offset_vector(v, lo, 0); }

void free_dvector(double* v, std::int32_t lo, std::int32_t) { free_offset_vector(v, lo, 1); }

std::uint32_t** usimatrix(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi) {
  return contiguous_matrix<std::uint32_t>(rlo, rhi, clo, chi, usimatrix_text);
}

std::uint16_t** usimatrix16(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi) {
  return contiguous_matrix<std::uint16_t>(rlo, rhi, clo, chi, usimatrix_text);
}

std::int32_t** imatrix(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi) {
  return contiguous_matrix<std::int32_t>(rlo, rhi, clo, chi, imatrix_text);
}

float** matrix(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi) {
  return contiguous_matrix<float>(rlo, rhi, clo, chi, matrix_text);
}

char** cmatrix(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi) {
  return contiguous_matrix<char>(rlo, rhi, clo, chi, matrix_text);
}

char** checked_cmatrix(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi) {
  return contiguous_matrix<char>(rlo, rhi, clo, chi, checked_text);
}

double** dmatrix(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi) {
  return contiguous_matrix<double>(rlo, rhi, clo, chi, dmatrix_text);
}

void free_usimatrix(std::uint32_t** m, std::int32_t rlo, std::int32_t, std::int32_t clo, std::int32_t) {
  free_contiguous_matrix(m, rlo, clo);
}

void free_usimatrix16(std::uint16_t** m, std::int32_t rlo, std::int32_t, std::int32_t clo, std::int32_t) {
  free_contiguous_matrix(m, rlo, clo);
}

void free_matrix(float** m, std::int32_t rlo, std::int32_t, std::int32_t clo, std::int32_t) {
  free_contiguous_matrix(m, rlo, clo);
}

void free_matrix(std::int32_t** m, std::int32_t rlo, std::int32_t, std::int32_t clo, std::int32_t) {
  free_contiguous_matrix(m, rlo, clo);
}

void free_cmatrix(char** m, std::int32_t rlo, std::int32_t, std::int32_t clo, std::int32_t) {
  free_contiguous_matrix(m, rlo, clo);
}

void free_dmatrix(double** m, std::int32_t rlo, std::int32_t, std::int32_t clo, std::int32_t) {
  free_contiguous_matrix(m, rlo, clo);
}

float*** f3tensor(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi, std::int32_t dlo,
                  std::int32_t dhi) {
  return contiguous_3d<float>(rlo, rhi, clo, chi, dlo, dhi, f3tensor_text);
}

std::int16_t*** simatrix3d(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi,
                           std::int32_t dlo, std::int32_t dhi) {
  return contiguous_3d<std::int16_t>(rlo, rhi, clo, chi, dlo, dhi, simatrix3d_text);
}

std::uint16_t*** usimatrix3d(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi,
                             std::int32_t dlo, std::int32_t dhi) {
  return contiguous_3d<std::uint16_t>(rlo, rhi, clo, chi, dlo, dhi, f3tensor_text);
}

char*** cmatrix3d(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi, std::int32_t dlo,
                  std::int32_t dhi) {
  return contiguous_3d<char>(rlo, rhi, clo, chi, dlo, dhi, f3tensor_text);
}

void free_f3tensor(float*** t, std::int32_t rlo, std::int32_t, std::int32_t clo, std::int32_t,
                   std::int32_t dlo, std::int32_t) {
  free_contiguous_3d(t, rlo, clo, dlo);
}

void free_simatrix3d(std::int16_t*** t, std::int32_t rlo, std::int32_t, std::int32_t clo, std::int32_t,
                     std::int32_t dlo, std::int32_t) {
  free_contiguous_3d(t, rlo, clo, dlo);
}

void free_usimatrix3d(std::uint16_t*** t, std::int32_t rlo, std::int32_t, std::int32_t clo, std::int32_t,
                      std::int32_t dlo, std::int32_t) {
  free_contiguous_3d(t, rlo, clo, dlo);
}

void free_cmatrix3d(char*** t, std::int32_t rlo, std::int32_t, std::int32_t clo, std::int32_t,
                    std::int32_t dlo, std::int32_t) {
  free_contiguous_3d(t, rlo, clo, dlo);
}

float*** matrix_3d(std::int32_t np, std::int32_t nr, std::int32_t nc) {
  return ragged_3d<float>(np, nr, nc, 1, matrix_3d_text);
}

std::uint16_t*** usi_matrix_3d(std::int32_t np, std::int32_t nr, std::int32_t nc) {
  return ragged_3d<std::uint16_t>(np, nr, nc, 0, usi_matrix_3d_text);
}

void free_matrix_3d(float*** m, std::int32_t np, std::int32_t nr, std::int32_t) {
  free_ragged_3d(m, np, nr, 1);
}

void free_usi_matrix_3d(std::uint16_t*** m, std::int32_t np, std::int32_t nr, std::int32_t) {
  free_ragged_3d(m, np, nr, 0);
}

std::uint16_t** usi_matrix_2d(std::int32_t nr, std::int32_t nc) {
  return ragged_2d<std::uint16_t>(nr, nc, usi_matrix_2d_text);
}

std::int32_t** i_matrix_2d(std::int32_t nr, std::int32_t nc) {
  return ragged_2d<std::int32_t>(nr, nc, imatrix_text);
}

void free_d_matrix_2d(double** m, std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t) {
  free_ragged_matrix(m, rlo, rhi, clo, row_order::last_to_first);
}

void free_i_matrix_2d(std::int32_t** m, std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t) {
  free_ragged_matrix(m, rlo, rhi, clo, row_order::last_to_first);
}

void free_usi_matrix_2d(std::uint16_t** m, std::int32_t rlo, std::int32_t rhi, std::int32_t clo,
                        std::int32_t) {
  free_ragged_matrix(m, rlo, rhi, clo, row_order::last_to_first);
}

void free_matrix_2d(float** m, std::int32_t nr) { free_ragged_matrix(m, 1, nr, 1, row_order::first_to_last); }

float** submatrix(float** a, std::int32_t rlo, std::int32_t rhi, std::int32_t, std::int32_t,
                  std::int32_t newrlo) {
  const std::int64_t n = extent(rlo, rhi);
  if (n < 0 || !fits({{n, sizeof(float*)}}, 0)) fatal_error(submatrix_text.bounds);
  float** table = take<float*>(n, submatrix_text.level1);
  for (std::int64_t k = 0; k < n; ++k) table[k] = a[rlo + k];
  return displace(table, -static_cast<std::int64_t>(newrlo));
}

void free_submatrix(float** view, std::int32_t rlo, std::int32_t, std::int32_t, std::int32_t) {
  std::free(displace(view, rlo));
}
