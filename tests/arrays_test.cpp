// The array library: layouts, release, and the fatal error report.
//
// The test program is linked with malloc and free wrapped (see tests/CMakeLists.txt),
// so a test can watch every block the library takes and gives back, with its
// size, and can have the system refuse a chosen block.
#include "arrays.h"
#include "child_process.h"
#include "sanitizer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

// The linker's names for the wrapped and the real allocation functions.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
// With the linker's wrap option, calls to malloc in the linked objects arrive at __wrap_malloc,
// and this name reaches the function that would otherwise have been called. The wrappers must go
// through it: a plain malloc in there would come back to the wrapper without end.
void* __real_malloc(std::size_t bytes);
void __real_free(void* block);
// C linkage keeps the names unmangled, as the linker looks for them letter by letter. The
// definitions below inherit that linkage from these declarations, so the declarations have to come
// first.
void* __wrap_malloc(std::size_t bytes);
void __wrap_free(void* block);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

// One entry of the recorder. A release carries 0 bytes, because free is not told a size; only the
// sizes of taken blocks mean anything.
struct block_event {
  bool taken;
  void* address;
  std::size_t bytes;
};

// Fixed storage: the recorder must not take memory while it records.
constexpr std::size_t max_events = 4096;
// Takes and releases share one list in the order they happened. seen() splits them afterwards, so
// the order between a take and a release is lost there, while the order within each kind is kept.
block_event events[max_events];
std::size_t event_count = 0;
// Only the recording depends on this flag. The refusal countdown below runs whether or not a test
// is watching.
bool watching = false;
// When above 0, the block asked for when it counts down to 0 is refused.
long refuse_countdown = 0;

// When the storage is full, further events are dropped rather than written past the end.
// event_count then stays at 4096, which seen() reports as a failure.
void record(const block_event& e) {
  if (watching && event_count < max_events) events[event_count++] = e;
}

}  // namespace

// The countdown comes before the real call and the recording, so a refused block is neither taken
// from the system nor listed. After refuse_block(2) the first request turns 2 into 1 and succeeds,
// the second turns 1 into 0 and gets null, and the third finds 0 and succeeds again.
void* __wrap_malloc(std::size_t bytes) {
  if (refuse_countdown > 0 && --refuse_countdown == 0) return nullptr;
  void* block = __real_malloc(bytes);
  record({true, block, bytes});
  return block;
}

// A release of null is passed on but not listed, since it gives no block back. The address is
// noted before the real free, while it still names a live block.
void __wrap_free(void* block) {
  if (block != nullptr) record({false, block, 0});
  __real_free(block);
}

namespace {

// What happened to memory between watch() and seen().
struct memory_seen {
  // Index k here and in bytes describes the same block, as both are filled in the same step of
  // seen().
  std::vector<void*> taken;        // in the order taken
  std::vector<std::size_t> bytes;  // of each taken block
  std::vector<void*> given_back;   // in the order given back
};

// Setting the count to 0 discards what an earlier watch recorded, so each watch() and seen() pair
// stands alone. The call under test should be the only thing between the two, because a wrapped
// malloc or free made by the test itself would be listed as well.
void watch() {
  event_count = 0;
  watching = true;
}

// Turns the recorder off before doing anything else: the vectors built here take memory
// themselves, and their blocks would otherwise be appended to the list being read.
memory_seen seen() {
  watching = false;
  // Strictly less, because a count of exactly 4096 could mean that the storage was just filled or
  // that events were dropped. The two cannot be told apart, so both fail.
  EXPECT_LT(event_count, max_events) << "more blocks than the recorder holds";
  memory_seen s;
  for (std::size_t k = 0; k < event_count; ++k) {
    if (events[k].taken) {
      s.taken.push_back(events[k].address);
      s.bytes.push_back(events[k].bytes);
    } else {
      s.given_back.push_back(events[k].address);
    }
  }
  return s;
}

// The n-th block asked for from now on (counting from 1) is refused.
void refuse_block(long n) { refuse_countdown = n; }

// The whole text expected on standard error for one message. The tests compare it for equality, so
// extra output before or after it fails them too.
std::string report(const std::string& text) {
  return "Calcora run-time error...\n" + text + "\n...now exiting to system...\n";
}

// The count is 64 bits wide and is converted before the multiplication, so the product is formed
// in size_t. Callers pass counts of 0 or more; a negative one would turn into a huge size.
std::size_t bytes_of(std::int64_t count, std::size_t size) { return static_cast<std::size_t>(count) * size; }

// ---- contiguous matrices ----------------------------------------------------

struct element_probe {
  // The subscripts may lie outside the bounds, because only the address is formed and the element
  // is not read.
  std::int32_t r, c;
  std::int64_t element;  // place of handle[r][c] in the data block; 0 is the slack
};

// Bounds are inclusive at both ends, so a range holds hi - lo + 1 places and hi = lo - 1 means
// none.
struct matrix_case {
  std::int32_t rlo, rhi, clo, chi;
  std::vector<element_probe> probes;
};

// A probe's element is 1 + (r - rlo) * cols + (c - clo). In the first case, with 1024 columns,
// handle[1][-1] gives 1 + 1024 - 1 = 1024, the same place as handle[0][1023]. In the case with
// rows -2..0 and columns -5..-1, handle[0][-1] gives 1 + 2 * 5 + 4 = 15, the last element.
const std::vector<matrix_case> matrix_cases = {
    // The decoder's image at the default size.
    {0, 767, 0, 1023, {{0, 0, 1}, {767, 1023, std::int64_t{768} * 1024}, {1, -1, 1024}, {0, 1023, 1024}}},
    // The driver's names table: row i begins 80 * i places after row 0.
    {0, 999, 0, 79, {{0, 0, 1}, {1, 0, 81}, {999, 0, 1 + 80 * 999}}},
    {1, 3, 1, 4, {{1, 1, 1}, {3, 4, 12}, {2, 0, 4}, {1, 4, 4}, {1, 0, 0}}},
    {-2, 0, -5, -1, {{-2, -5, 1}, {0, -1, 15}}},
    {5, 5, 7, 7, {{5, 7, 1}, {5, 6, 0}}},
    // No columns: every row starts past the slack, which is all the data block holds.
    {0, 3, 0, -1, {{0, -1, 0}, {3, -1, 0}, {3, 0, 1}}},
};

// Allocates each shape, compares the blocks taken with the expected sizes, checks the address
// behind the subscripts, then releases and compares the order of the blocks given back. Release is
// a type of its own, so that a plain function and a lambda both fit.
template <class T, class Release>
void check_contiguous_matrix(const char* name,
                             T** (*allocate)(std::int32_t, std::int32_t, std::int32_t, std::int32_t),
                             Release release) {
  for (const matrix_case& mc : matrix_cases) {
    SCOPED_TRACE(testing::Message() << name << "(" << mc.rlo << ", " << mc.rhi << ", " << mc.clo << ", "
                                    << mc.chi << ")");
    // Widened to 64 bits before subtracting, so the arithmetic cannot overflow for any pair of
    // 32-bit bounds.
    const std::int64_t rows = std::int64_t{mc.rhi} - mc.rlo + 1;
    const std::int64_t cols = std::int64_t{mc.chi} - mc.clo + 1;

    watch();
    T** m = allocate(mc.rlo, mc.rhi, mc.clo, mc.chi);
    const memory_seen made = seen();
    // The row table is taken first and the data second, each with one extra place in front. Bounds
    // (1, 3, 1, 4) ask for 4 row addresses and 13 elements. This has to be an ASSERT: the next
    // lines index the two taken blocks, and returning here avoids reading entries that do not
    // exist.
    ASSERT_EQ(made.bytes, (std::vector<std::size_t>{bytes_of(rows + 1, sizeof(T*)),
                                                    bytes_of(rows * cols + 1, sizeof(T))}));
    auto* table = static_cast<T**>(made.taken[0]);
    auto* data = static_cast<T*>(made.taken[1]);

    // Every row entry after the table's slack, and every row one after another,
    // including the neighbour places clo - 1 and chi + 1.
    EXPECT_EQ(&m[mc.rlo - 1], table);
    // Wrong addresses are counted and checked once at the end. The default image alone has 768 *
    // 1026 of them, and an expectation for each would flood the output when a layout is broken.
    std::int64_t misplaced = 0;
    for (std::int64_t r = mc.rlo; r <= mc.rhi; ++r) {
      if (&m[r] != table + 1 + (r - mc.rlo)) ++misplaced;
      // Column chi + 1 of a row is the first place of the next row, and clo - 1 of the first row
      // is the slack. For the last row chi + 1 is one past the end of the data block, which is
      // fine as an address but must not be read or written.
      for (std::int64_t c = std::int64_t{mc.clo} - 1; c <= std::int64_t{mc.chi} + 1; ++c)
        if (&m[r][c] != data + 1 + (r - mc.rlo) * cols + (c - mc.clo)) ++misplaced;
    }
    EXPECT_EQ(misplaced, 0);
    // The loop above follows a formula; the probes are places written out by hand, so a mistake in
    // the formula itself would show up here.
    for (const element_probe& p : mc.probes)
      EXPECT_EQ(&m[p.r][p.c] - data, p.element) << "handle[" << p.r << "][" << p.c << "]";

    watch();
    release(m, mc.rlo, mc.rhi, mc.clo, mc.chi);
    // The data block goes back first and the table second, the reverse of the order in which they
    // were taken. Both addresses must be the ones malloc returned, which means the release has to
    // undo the offsets and the slack.
    EXPECT_EQ(seen().given_back, (std::vector<void*>{data, table}));
  }
}

// free_matrix serves both the int and the float handles, so its name alone does not settle which
// function is meant. The lambdas let the type of the handle choose it and pass the four bounds
// through.
TEST(ContiguousMatrix, RowsLieOneAfterAnotherAndReleaseGivesBothBlocksBack) {
  check_contiguous_matrix("usimatrix", usimatrix, free_usimatrix);
  check_contiguous_matrix("usimatrix16", usimatrix16, free_usimatrix16);
  check_contiguous_matrix("imatrix", imatrix, [](std::int32_t** m, auto... b) { free_matrix(m, b...); });
  check_contiguous_matrix("matrix", matrix, [](float** m, auto... b) { free_matrix(m, b...); });
  check_contiguous_matrix("cmatrix", cmatrix, free_cmatrix);
  check_contiguous_matrix("checked_cmatrix", checked_cmatrix, free_cmatrix);
  check_contiguous_matrix("dmatrix", dmatrix, free_dmatrix);
}

// Writes through the two subscripts and reads through one pointer. Each element holds its own
// place, r * 1024 + c, so a gap, an overlap or a swapped row shows as run[k] != k.
TEST(ContiguousMatrix, WholeImageIsOneRunFromTheFirstPixel) {
  std::uint32_t** image = usimatrix(0, 767, 0, 1023);
  for (std::uint32_t r = 0; r < 768; ++r)
    for (std::uint32_t c = 0; c < 1024; ++c) image[r][c] = r * 1024 + c;
  const std::uint32_t* run = &image[0][0];
  std::int64_t wrong = 0;
  for (std::uint32_t k = 0; k < 768 * 1024; ++k)
    if (run[k] != k) ++wrong;
  EXPECT_EQ(wrong, 0);
  free_usimatrix(image, 0, 767, 0, 1023);
}

// ---- contiguous 3-D arrays --------------------------------------------------

struct tensor_probe {
  // The element is the place of handle[i][j][k] in the data block, counted as for the matrices
  // with the slack at 0.
  std::int32_t i, j, k;
  std::int64_t element;
};

struct tensor_case {
  std::int32_t rlo, rhi, clo, chi, dlo, dhi;
  std::vector<tensor_probe> probes;
};

// A probe's element is 1 + ((i - rlo) * rows + (j - clo)) * depth + (k - dlo). In the first case,
// with 3 rows of depth 4, handle[2][3][4] gives 1 + (3 + 2) * 4 + 3 = 24, the last one.
// handle[1][3][5] runs over the end of plane 1 and gives 1 + 2 * 4 + 4 = 13, which is also
// handle[2][1][1].
const std::vector<tensor_case> tensor_cases = {
    {1,
     2,
     1,
     3,
     1,
     4,
     {{1, 1, 1, 1},
      {2, 3, 4, 24},
      {1, 1, 0, 0},
      // One run across a row and across a plane.
      {1, 2, 1, 5},
      {1, 1, 5, 5},
      {2, 1, 1, 13},
      {1, 3, 5, 13}}},
    {0, 0, 0, 0, 0, 0, {{0, 0, 0, 1}, {0, 0, -1, 0}}},
    {-1, 0, -3, -2, -2, 0, {{-1, -3, -2, 1}, {0, -2, 0, 12}, {0, -3, -2, 7}}},
    // Rows without depth: the data block holds its slack only.
    {0, 1, 0, 2, 0, -1, {{0, 0, -1, 0}, {1, 2, 0, 1}}},
};

// The three-level form of check_contiguous_matrix: a plane table points into a row table, which
// points into the data. Each of the three is one block with a slack place in front.
template <class T, class Release>
void check_contiguous_3d(const char* name,
                         T*** (*allocate)(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                          std::int32_t, std::int32_t),
                         Release release) {
  for (const tensor_case& tc : tensor_cases) {
    SCOPED_TRACE(testing::Message() << name << "(" << tc.rlo << ", " << tc.rhi << ", " << tc.clo << ", "
                                    << tc.chi << ", " << tc.dlo << ", " << tc.dhi << ")");
    const std::int64_t planes = std::int64_t{tc.rhi} - tc.rlo + 1;
    const std::int64_t rows = std::int64_t{tc.chi} - tc.clo + 1;
    const std::int64_t depth = std::int64_t{tc.dhi} - tc.dlo + 1;

    watch();
    T*** t = allocate(tc.rlo, tc.rhi, tc.clo, tc.chi, tc.dlo, tc.dhi);
    const memory_seen made = seen();
    // The blocks come in the order plane table, row table, data. Bounds (1, 2, 1, 3, 1, 4) ask for
    // 3 plane entries, 2 * 3 + 1 = 7 row entries and 2 * 3 * 4 + 1 = 25 elements. The lines below
    // index all three, so a mismatch has to end the check here.
    ASSERT_EQ(made.bytes, (std::vector<std::size_t>{bytes_of(planes + 1, sizeof(T**)),
                                                    bytes_of(planes * rows + 1, sizeof(T*)),
                                                    bytes_of(planes * rows * depth + 1, sizeof(T))}));
    auto* plane_table = static_cast<T***>(made.taken[0]);
    auto* row_table = static_cast<T**>(made.taken[1]);
    auto* data = static_cast<T*>(made.taken[2]);

    // Plane entries from the slack on; row entries and elements one run each,
    // neighbours across rows and planes included.
    std::int64_t misplaced = 0;
    // Starts at rlo - 1, the slack entry at the very front of the plane table. Only its address is
    // taken, because no plane stands behind it.
    for (std::int64_t i = std::int64_t{tc.rlo} - 1; i <= tc.rhi; ++i)
      if (&t[i] != plane_table + 1 + (i - tc.rlo)) ++misplaced;
    for (std::int64_t i = tc.rlo; i <= tc.rhi; ++i) {
      // The row entries are checked one place beyond both ends of the plane, so t[i][chi + 1] must
      // be the address of t[i + 1][clo].
      for (std::int64_t j = std::int64_t{tc.clo} - 1; j <= std::int64_t{tc.chi} + 1; ++j)
        if (&t[i][j] != row_table + 1 + (i - tc.rlo) * rows + (j - tc.clo)) ++misplaced;
      // Here j stays within the bounds, because t[i][j] is really read to reach the elements; the
      // slack row entry and the one past the end hold no usable row. Only k goes one place beyond,
      // for its address alone.
      for (std::int64_t j = tc.clo; j <= tc.chi; ++j)
        for (std::int64_t k = std::int64_t{tc.dlo} - 1; k <= std::int64_t{tc.dhi} + 1; ++k)
          if (&t[i][j][k] != data + 1 + ((i - tc.rlo) * rows + (j - tc.clo)) * depth + (k - tc.dlo))
            ++misplaced;
    }
    EXPECT_EQ(misplaced, 0);
    for (const tensor_probe& p : tc.probes)
      EXPECT_EQ(&t[p.i][p.j][p.k] - data, p.element) << "handle[" << p.i << "][" << p.j << "][" << p.k << "]";

    watch();
    release(t, tc.rlo, tc.rhi, tc.clo, tc.chi, tc.dlo, tc.dhi);
    // Data, row table, plane table: again the reverse of the order taken.
    EXPECT_EQ(seen().given_back, (std::vector<void*>{data, row_table, plane_table}));
  }
}

TEST(Contiguous3d, PlanesRowsAndElementsEachFormOneRun) {
  check_contiguous_3d("f3tensor", f3tensor, free_f3tensor);
  check_contiguous_3d("simatrix3d", simatrix3d, free_simatrix3d);
  check_contiguous_3d("usimatrix3d", usimatrix3d, free_usimatrix3d);
  check_contiguous_3d("cmatrix3d", cmatrix3d, free_cmatrix3d);
}

// Unlike simatrix3d's, the elements of usimatrix3d are unsigned.
static_assert(std::is_same_v<decltype(usimatrix3d(0, 0, 0, 0, 0, 0)), std::uint16_t***>);

// ---- offset vectors ---------------------------------------------------------

struct vector_case {
  // Both ends are inclusive; hi = lo - 1 is an empty vector.
  std::int32_t lo, hi;
};

// The last case is empty. A vector without slack then asks for 0 bytes, and still one block is
// expected to be taken and the same one given back.
const std::vector<vector_case> vector_cases = {{1, 10}, {-3, 2}, {0, 0}, {5, 4}};

// slack is the number of unused places in front of the first element: 1 for dvector and 0 for the
// others tested here.
template <class T, class Release>
void check_offset_vector(const char* name, T* (*allocate)(std::int32_t, std::int32_t), Release release,
                         std::int64_t slack) {
  for (const vector_case& vc : vector_cases) {
    SCOPED_TRACE(testing::Message() << name << "(" << vc.lo << ", " << vc.hi << ")");
    const std::int64_t n = std::int64_t{vc.hi} - vc.lo + 1;
    watch();
    T* v = allocate(vc.lo, vc.hi);
    const memory_seen made = seen();
    // For bounds (1, 10) this is 10 elements without slack and 11 with it. Only one block may be
    // taken, and the next line relies on it being there.
    ASSERT_EQ(made.bytes, std::vector<std::size_t>{bytes_of(n + slack, sizeof(T))});
    auto* block = static_cast<T*>(made.taken[0]);
    // Begins at the slack place when there is one, so for dvector(1, 10) v[0] must be the start of
    // the block and v[1] the place after it. For the empty (5, 4) without slack the loop does not
    // run at all.
    for (std::int64_t i = vc.lo - slack; i <= vc.hi; ++i)
      EXPECT_EQ(&v[i], block + slack + (i - vc.lo)) << "v[" << i << "]";
    watch();
    release(v, vc.lo, vc.hi);
    EXPECT_EQ(seen().given_back, std::vector<void*>{block});
  }
}

TEST(OffsetVector, FirstIndexReachesTheFirstElementAfterAnySlack) {
  check_offset_vector("vector", vector, free_vector, 0);
  check_offset_vector("ivector", ivector, free_ivector, 0);
  check_offset_vector("usivector", usivector, free_usivector, 0);
  check_offset_vector("dvector", dvector, free_dvector, 1);
}

// ---- ragged arrays ----------------------------------------------------------

struct ragged_case {
  // Counts rather than bounds, since these arrays begin at a fixed subscript. The two-dimensional
  // cases leave np at 0 and do not use it.
  std::int32_t np, nr, nc;
};

// With no rows, (2, 0, 3) still takes a table for each plane, 3 blocks in all. With no columns,
// (2, 2, 0) still takes a block of 0 bytes for each row. With no planes, (0, 5, 5) takes the top
// table alone.
const std::vector<ragged_case> ragged_3d_cases = {{2, 3, 4}, {1, 1, 1}, {2, 0, 3}, {2, 2, 0}, {0, 5, 5}};

// The top table, then per plane its table followed at once by its rows, each a
// block of its own of exactly its length; released plane by plane, rows before
// their table, top table last.
template <class T, class Release>
void check_ragged_3d(const char* name, T*** (*allocate)(std::int32_t, std::int32_t, std::int32_t),
                     Release release, std::int64_t base) {
  for (const ragged_case& rc : ragged_3d_cases) {
    SCOPED_TRACE(testing::Message() << name << "(" << rc.np << ", " << rc.nr << ", " << rc.nc << ")");
    watch();
    T*** m = allocate(rc.np, rc.nr, rc.nc);
    const memory_seen made = seen();

    // The expected list is built in the order the allocator should ask. (2, 3, 4) gives the top
    // table and then, twice, a plane table and 3 rows: 1 + 2 * (1 + 3) = 9 blocks.
    std::vector<std::size_t> bytes{bytes_of(rc.np, sizeof(T**))};
    std::vector<void*> given_back;
    for (std::int64_t i = 0; i < rc.np; ++i) {
      bytes.push_back(bytes_of(rc.nr, sizeof(T*)));
      for (std::int64_t j = 0; j < rc.nr; ++j) bytes.push_back(bytes_of(rc.nc, sizeof(T)));
    }
    ASSERT_EQ(made.bytes, bytes);

    // Walks the taken blocks in step with the loops, which works only because the sizes above have
    // already fixed their number and order.
    std::size_t block = 0;
    EXPECT_EQ(static_cast<void*>(&m[base]), made.taken[block++]);
    for (std::int64_t i = base; i < base + rc.np; ++i) {
      // Kept aside because block moves on over the rows, while the plane's table is expected back
      // only after them.
      const std::size_t plane_block = block++;
      EXPECT_EQ(static_cast<void*>(&m[i][base]), made.taken[plane_block]);
      for (std::int64_t j = base; j < base + rc.nr; ++j) {
        EXPECT_EQ(static_cast<void*>(&m[i][j][base]), made.taken[block]);
        given_back.push_back(made.taken[block++]);
      }
      given_back.push_back(made.taken[plane_block]);
    }
    given_back.push_back(made.taken[0]);

    watch();
    release(m, rc.np, rc.nr, rc.nc);
    EXPECT_EQ(seen().given_back, given_back);
  }
}

// The last argument is the subscript of the first plane, row and column: 1 for matrix_3d and 0 for
// usi_matrix_3d.
TEST(Ragged3d, EveryRowAndPlaneIsABlockOfItsOwn) {
  check_ragged_3d("matrix_3d", matrix_3d, free_matrix_3d, 1);
  check_ragged_3d("usi_matrix_3d", usi_matrix_3d, free_usi_matrix_3d, 0);
}

// The digits of each value are its subscripts, so two places sharing memory would leave a wrong
// number behind. The last element, m[2][3][4], must read 234. These values are small whole
// numbers, which a float holds exactly.
TEST(Ragged3d, MatrixThreeDimensionalHoldsItsValuesOneBased) {
  float*** m = matrix_3d(2, 3, 4);
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 3; ++j)
      for (int k = 1; k <= 4; ++k) m[i][j][k] = static_cast<float>(100 * i + 10 * j + k);
  EXPECT_EQ(m[1][1][1], 111.0f);
  EXPECT_EQ(m[2][3][4], 234.0f);
  EXPECT_EQ(m[2][1][4], 214.0f);
  free_matrix_3d(m, 2, 3, 4);
}

// Only nr and nc count here. (0, 4) takes nothing but a table of 0 bytes, and (2, 0) takes a table
// and two rows of 0 bytes.
const std::vector<ragged_case> ragged_2d_cases = {{0, 3, 5}, {0, 1, 1}, {0, 0, 4}, {0, 2, 0}};

// The table, then the rows from row 0; released last row first, table last.
template <class T, class Release>
void check_ragged_2d(const char* name, T** (*allocate)(std::int32_t, std::int32_t), Release release) {
  // Each shape is allocated, matched against the sizes asked for, and released. There is no slack
  // here: the handle is the start of the table itself.
  for (const ragged_case& rc : ragged_2d_cases) {
    SCOPED_TRACE(testing::Message() << name << "(" << rc.nr << ", " << rc.nc << ")");
    watch();
    T** m = allocate(rc.nr, rc.nc);
    const memory_seen made = seen();
    std::vector<std::size_t> bytes{bytes_of(rc.nr, sizeof(T*))};
    for (std::int64_t i = 0; i < rc.nr; ++i) bytes.push_back(bytes_of(rc.nc, sizeof(T)));
    ASSERT_EQ(made.bytes, bytes);

    EXPECT_EQ(static_cast<void*>(m), made.taken[0]);
    std::vector<void*> given_back;
    // Counts down so that the same pass checks the row addresses and writes the expected release
    // order. Row i is block 1 + i, because block 0 is the table.
    for (std::int32_t i = rc.nr - 1; i >= 0; --i) {
      EXPECT_EQ(static_cast<void*>(m[i]), made.taken[1 + static_cast<std::size_t>(i)]);
      given_back.push_back(made.taken[1 + static_cast<std::size_t>(i)]);
    }
    given_back.push_back(made.taken[0]);

    watch();
    // The release takes inclusive bounds where the allocator took counts, hence the - 1. With no
    // rows the upper bound is -1 and only the table goes back.
    release(m, 0, rc.nr - 1, 0, rc.nc - 1);
    EXPECT_EQ(seen().given_back, given_back);
  }
}

TEST(Ragged2d, ZeroBasedRowsAreBlocksOfTheirOwn) {
  check_ragged_2d("usi_matrix_2d", usi_matrix_2d, free_usi_matrix_2d);
  check_ragged_2d("i_matrix_2d", i_matrix_2d, free_i_matrix_2d);
}

// Moves a pointer by n elements through an integer, because pointer arithmetic that leaves its
// block is undefined in C++. A negative n wraps as an unsigned number and the sum wraps back: -2
// doubles come out as the address minus 16 bytes.
template <class T>
T* shifted(T* p, std::int64_t n) {
  return reinterpret_cast<T*>(  // NOLINT(performance-no-int-to-ptr): as the library displaces handles
      reinterpret_cast<std::uintptr_t>(p) + static_cast<std::uintptr_t>(n) * sizeof(T));
}

TEST(Ragged2d, MatrixWithOffsetsIsGivenBackLastRowFirst) {
  // Rows -1..1 of columns 2..4, made as a caller of free_d_matrix_2d makes one.
  auto* table = static_cast<double**>(std::malloc(3 * sizeof(double*)));
  // Keeps the addresses malloc returned, since the table holds only the displaced ones. The blocks
  // are taken before watch(), so the recording holds the releases alone.
  std::vector<void*> rows;
  for (int k = 0; k < 3; ++k) {
    rows.push_back(std::malloc(3 * sizeof(double)));
    table[k] = shifted(static_cast<double*>(rows.back()), -2);
  }
  double** m = shifted(table, 1);
  // m was moved on by 1, so m[1] is table[2], and that row was moved back by 2, so column 4 is its
  // element 2. The write lands on the last double of the last row.
  m[1][4] = 1.5;

  watch();
  free_d_matrix_2d(m, -1, 1, 2, 4);
  // Rows from the highest subscript down, then the table. rows holds the undisplaced addresses, so
  // the release must have undone both the column and the row offset.
  EXPECT_EQ(seen().given_back, (std::vector<void*>{rows[2], rows[1], rows[0], table}));
}

TEST(Ragged2d, OneBasedMatrixIsGivenBackFirstRowFirst) {
  // Each plane of a matrix_3d is a one-based ragged matrix of its own.
  watch();
  float*** m = matrix_3d(2, 3, 4);
  const memory_seen made = seen();
  // Top table, then a table and 3 rows for each of the 2 planes. The comparison below indexes up
  // to block 8, so a different number has to stop the test.
  ASSERT_EQ(made.taken.size(), 9u);

  watch();
  // Plane 2 goes first, to show that each call touches its own plane only. Both calls must come
  // before the top table is freed, because m[2] and m[1] are read from it.
  free_matrix_2d(m[2], 3);
  free_matrix_2d(m[1], 3);
  const std::vector<void*>& b = made.taken;
  // The handle is one-based, so m itself is not the block's address; &m[1] is. Taking that address
  // reads nothing from the planes already released.
  EXPECT_EQ(static_cast<void*>(&m[1]), b[0]);
  std::free(b[0]);  // the top table
  // Blocks 1 and 5 are the plane tables, 2 to 4 and 6 to 8 their rows. Within a plane the rows go
  // back first to last and the table after them, unlike free_d_matrix_2d, which starts at the last
  // row.
  EXPECT_EQ(seen().given_back, (std::vector<void*>{b[6], b[7], b[8], b[5], b[2], b[3], b[4], b[1], b[0]}));
}

// ---- row view ---------------------------------------------------------------

struct view_case {
  // Rows rlo to rhi of the source appear in the view under the numbers from newrlo on.
  std::int32_t rlo, rhi, newrlo;
};

// The cases are a block of inner rows, rows renumbered from a negative start, the last row alone,
// and an empty view (3, 2) whose count is 3 - 4 + 1 = 0.
TEST(RowView, RenumbersRowsSharesElementsAndLeavesTheMatrixOnRelease) {
  const std::vector<view_case> cases = {{4, 6, 1}, {0, 2, -5}, {7, 7, 0}, {3, 2, 9}};
  for (const view_case& vc : cases) {
    SCOPED_TRACE(testing::Message() << "submatrix(a, " << vc.rlo << ", " << vc.rhi << ", 0, 9, " << vc.newrlo
                                    << ")");
    // Made afresh for each case, because the view writes into it and the check at the end expects
    // the other elements untouched.
    float** a = matrix(0, 7, 0, 9);
    for (int r = 0; r <= 7; ++r)
      for (int c = 0; c <= 9; ++c) a[r][c] = static_cast<float>(100 * r + c);

    watch();
    float** view = submatrix(a, vc.rlo, vc.rhi, 0, 9, vc.newrlo);
    const memory_seen made = seen();
    const std::int32_t n = vc.rhi - vc.rlo + 1;
    // The view owns one block, a table of exactly n row addresses without a slack entry. Nothing
    // is taken for elements.
    ASSERT_EQ(made.bytes, std::vector<std::size_t>{bytes_of(n, sizeof(float*))});
    if (n > 0) {
      EXPECT_EQ(static_cast<void*>(&view[vc.newrlo]), made.taken[0]);
    }
    for (std::int32_t k = 0; k < n; ++k) {
      // The row addresses themselves must match, not just the values, and the write through the
      // view on the next line is looked for in the source later.
      EXPECT_EQ(view[vc.newrlo + k], a[vc.rlo + k]) << "view row " << vc.newrlo + k;
      view[vc.newrlo + k][7] = -1.0f;
    }

    // The release takes the view's own row numbers, not those of the source. Rows 4..6 renumbered
    // from 1 are 1..3; the empty view at 9 ends at 8.
    const std::int32_t newrhi = vc.newrlo + n - 1;
    watch();
    free_submatrix(view, vc.newrlo, newrhi, 0, 9);
    // Only the table may go back. The rows belong to the source matrix, which is read and then
    // released below.
    EXPECT_EQ(seen().given_back, std::vector<void*>{made.taken[0]});

    for (int r = 0; r <= 7; ++r)
      for (int c = 0; c <= 9; ++c) {
        // Column 7 in rows rlo to rhi was written through the view and must read -1; the rest must
        // keep 100 * r + c. The empty view leaves the whole matrix unchanged.
        const bool through_view = c == 7 && r >= vc.rlo && r <= vc.rhi;
        EXPECT_EQ(a[r][c], through_view ? -1.0f : static_cast<float>(100 * r + c)) << r << "," << c;
      }
    free_matrix(a, 0, 7, 0, 9);
  }
}

// ---- refused blocks ---------------------------------------------------------

constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
// With lowest, the bounds give up to 2^32 places, more than 32 bits can count. For cmatrix(0,
// highest, lowest, highest - 9) there are 2^31 rows of 2^32 - 9 characters; with a table of 2^31 +
// 1 addresses of 8 bytes and the slack character that makes 2^63 - 2^31 + 9 bytes. One more column
// adds 2^31 and passes the limit.
constexpr std::int32_t highest = std::numeric_limits<std::int32_t>::max();

// The message is the text between the two fixed lines of the report; report() adds those.
struct failure_case {
  const char* label;
  std::function<void()> call;
  long refused_block;  // counting from 1, in the order the allocator takes them
  const char* message;
};

// Messages do not always carry the called function's name: usimatrix16 reports usimatrix, cmatrix
// reports matrix, usimatrix3d and cmatrix3d report f3tensor, and i_matrix_2d reports imatrix. The
// number in a message is the level and not the block: in matrix_3d(2, 3, 4) block 6 is the second
// plane's table, so its message says 2. Labels become test names and must be unique, made of
// letters, digits and underscores.
std::vector<failure_case> failure_cases() {
  return {
      {"vector", [] { vector(1, 10); }, 1, "allocation failure in vector()"},
      {"vector_empty", [] { vector(5, 4); }, 1, "allocation failure in vector()"},
      {"ivector", [] { ivector(1, 10); }, 1, "allocation failure in ivector()"},
      {"usivector", [] { usivector(1, 10); }, 1, "allocation failure in usivector()"},
      {"dvector", [] { dvector(1, 10); }, 1, "allocation failure in dvector()"},
      {"usimatrix_rows", [] { usimatrix(0, 767, 0, 1023); }, 1, "allocation failure 1 in usimatrix()"},
      {"usimatrix_data", [] { usimatrix(0, 767, 0, 1023); }, 2, "allocation failure 2 in usimatrix()"},
      {"usimatrix16_rows", [] { usimatrix16(1, 3, 1, 4); }, 1, "allocation failure 1 in usimatrix()"},
      {"usimatrix16_data", [] { usimatrix16(1, 3, 1, 4); }, 2, "allocation failure 2 in usimatrix()"},
      {"imatrix_rows", [] { imatrix(1, 3, 1, 4); }, 1, "allocation failure 1 in imatrix()"},
      {"imatrix_data", [] { imatrix(1, 3, 1, 4); }, 2, "allocation failure 2 in imatrix()"},
      {"matrix_rows", [] { matrix(1, 3, 1, 4); }, 1, "allocation failure 1 in matrix()"},
      {"matrix_data", [] { matrix(1, 3, 1, 4); }, 2, "allocation failure 2 in matrix()"},
      {"cmatrix_rows", [] { cmatrix(0, 999, 0, 79); }, 1, "allocation failure 1 in matrix()"},
      {"cmatrix_data", [] { cmatrix(0, 999, 0, 79); }, 2, "allocation failure 2 in matrix()"},
      {"cmatrix_no_columns", [] { cmatrix(0, 3, 0, -1); }, 2, "allocation failure 2 in matrix()"},
      {"dmatrix_rows", [] { dmatrix(1, 3, 1, 4); }, 1, "allocation failure 1 in dmatrix()"},
      {"dmatrix_data", [] { dmatrix(1, 3, 1, 4); }, 2, "allocation failure 2 in dmatrix()"},
      {"f3tensor_planes", [] { f3tensor(1, 2, 1, 3, 1, 4); }, 1, "allocation failure 1 in f3tensor()"},
      {"f3tensor_rows", [] { f3tensor(1, 2, 1, 3, 1, 4); }, 2, "allocation failure 2 in f3tensor()"},
      {"f3tensor_data", [] { f3tensor(1, 2, 1, 3, 1, 4); }, 3, "allocation failure 3 in f3tensor()"},
      {"simatrix3d_planes", [] { simatrix3d(1, 2, 1, 3, 1, 4); }, 1, "allocation failure 1 in simatrix3d()"},
      {"simatrix3d_rows", [] { simatrix3d(1, 2, 1, 3, 1, 4); }, 2, "allocation failure 2 in simatrix3d()"},
      {"simatrix3d_data", [] { simatrix3d(1, 2, 1, 3, 1, 4); }, 3, "allocation failure 3 in simatrix3d()"},
      {"usimatrix3d_planes", [] { usimatrix3d(1, 2, 1, 3, 1, 4); }, 1, "allocation failure 1 in f3tensor()"},
      {"usimatrix3d_rows", [] { usimatrix3d(1, 2, 1, 3, 1, 4); }, 2, "allocation failure 2 in f3tensor()"},
      {"usimatrix3d_data", [] { usimatrix3d(1, 2, 1, 3, 1, 4); }, 3, "allocation failure 3 in f3tensor()"},
      {"cmatrix3d_planes", [] { cmatrix3d(1, 2, 1, 3, 1, 4); }, 1, "allocation failure 1 in f3tensor()"},
      {"cmatrix3d_rows", [] { cmatrix3d(1, 2, 1, 3, 1, 4); }, 2, "allocation failure 2 in f3tensor()"},
      {"cmatrix3d_data", [] { cmatrix3d(1, 2, 1, 3, 1, 4); }, 3, "allocation failure 3 in f3tensor()"},
      // matrix_3d(2, 3, 4) takes: top table, plane 1, its rows 1..3, plane 2, its rows 1..3.
      {"matrix_3d_top", [] { matrix_3d(2, 3, 4); }, 1, "allocation failure 1 in matrix_3d()"},
      {"matrix_3d_first_plane", [] { matrix_3d(2, 3, 4); }, 2, "allocation failure 2 in matrix_3d()"},
      {"matrix_3d_first_row", [] { matrix_3d(2, 3, 4); }, 3, "allocation failure 3 in matrix_3d()"},
      {"matrix_3d_second_plane", [] { matrix_3d(2, 3, 4); }, 6, "allocation failure 2 in matrix_3d()"},
      {"matrix_3d_last_row", [] { matrix_3d(2, 3, 4); }, 9, "allocation failure 3 in matrix_3d()"},
      {"usi_matrix_3d_top", [] { usi_matrix_3d(2, 3, 4); }, 1, "allocation failure 1 in usi_matrix_3d()"},
      {"usi_matrix_3d_first_plane", [] { usi_matrix_3d(2, 3, 4); }, 2,
       "allocation failure 2 in usi_matrix_3d()"},
      {"usi_matrix_3d_first_row", [] { usi_matrix_3d(2, 3, 4); }, 3,
       "allocation failure 3 in usi_matrix_3d()"},
      {"usi_matrix_3d_second_plane", [] { usi_matrix_3d(2, 3, 4); }, 6,
       "allocation failure 2 in usi_matrix_3d()"},
      {"usi_matrix_3d_last_row", [] { usi_matrix_3d(2, 3, 4); }, 9,
       "allocation failure 3 in usi_matrix_3d()"},
      {"usi_matrix_2d_table", [] { usi_matrix_2d(3, 5); }, 1, "allocation failure 1 in usi_matrix_2d()"},
      {"usi_matrix_2d_first_row", [] { usi_matrix_2d(3, 5); }, 2, "allocation failure 2 in usi_matrix_2d()"},
      {"usi_matrix_2d_last_row", [] { usi_matrix_2d(3, 5); }, 4, "allocation failure 2 in usi_matrix_2d()"},
      {"usi_matrix_2d_empty_row", [] { usi_matrix_2d(2, 0); }, 3, "allocation failure 2 in usi_matrix_2d()"},
      {"i_matrix_2d_table", [] { i_matrix_2d(3, 5); }, 1, "allocation failure 1 in imatrix()"},
      {"i_matrix_2d_first_row", [] { i_matrix_2d(3, 5); }, 2, "allocation failure 2 in imatrix()"},
      {"i_matrix_2d_last_row", [] { i_matrix_2d(3, 5); }, 4, "allocation failure 2 in imatrix()"},
      // Shapes whose blocks together come just under what a ptrdiff_t holds pass
      // the bounds and ask for their first block; each with its last count one
      // larger is among the refused bounds below.
      {"cmatrix_largest", [] { cmatrix(0, highest, lowest, highest - 9); }, 1,
       "allocation failure 1 in matrix()"},
      {"usi_matrix_2d_largest", [] { usi_matrix_2d(highest, highest - 2); }, 1,
       "allocation failure 1 in usi_matrix_2d()"},
      {"usi_matrix_3d_largest", [] { usi_matrix_3d(highest, 1, highest - 6); }, 1,
       "allocation failure 1 in usi_matrix_3d()"},
      {"matrix_3d_largest", [] { matrix_3d(highest, 1, (1 << 30) - 4); }, 1,
       "allocation failure 1 in matrix_3d()"},
      // 2^63 - 1 bytes exactly: 2^31 - 3 planes of 2 rows of 2^31 - 9 characters,
      // with the tables and the three slack places.
      {"cmatrix3d_at_the_limit", [] { cmatrix3d(0, highest - 3, 0, 1, 0, highest - 9); }, 1,
       "allocation failure 1 in f3tensor()"},
      // The source matrix takes blocks 1 and 2; the view's table is block 3.
      {"submatrix", [] { submatrix(matrix(0, 7, 0, 9), 4, 6, 0, 9, 1); }, 3,
       "allocation failure in submatrix()"},
  };
}

// GoogleTest finds this overload by the argument's type and prints the label; without it a failing
// case would be shown as raw bytes.
void PrintTo(const failure_case& fc, std::ostream* os) { *os << fc.label; }

class RefusedBlock : public testing::TestWithParam<failure_case> {};

// The statement runs in a child process, so ending that process and using up the countdown leave
// this one as it was. The countdown is set right before the call, so that earlier requests by the
// test framework do not use it up. A call that returned instead of exiting would fail the test.
TEST_P(RefusedBlock, EndsWithTheMessageOfItsLevel) {
  const failure_case& fc = GetParam();
  EXPECT_EXIT(
      {
        refuse_block(fc.refused_block);
        fc.call();
      },
      testing::ExitedWithCode(1), testing::Eq(report(fc.message)));
}

// Names each test after its label instead of its index, so a case keeps its name when rows are
// added above it.
INSTANTIATE_TEST_SUITE_P(EveryAllocator, RefusedBlock, testing::ValuesIn(failure_cases()),
                         [](const testing::TestParamInfo<failure_case>& row) {
                           return std::string(row.param.label);
                         });

// ---- refused bounds ---------------------------------------------------------

struct bounds_case {
  // No block number is needed here, as these calls must stop before asking for one.
  const char* label;
  std::function<void()> call;
  const char* message;
};

// What counts as bad differs by kind. The contiguous arrays need at least one row, and one plane
// in 3-D, but accept 0 columns or depth; vectors, ragged arrays and the view accept 0 and refuse
// only less. So vector(5, 4) is allowed and vector(1, -1), with a count of -1, is not. The large
// shapes check that the size test itself does not wrap: a product that came out as 0 or 256 would
// look harmless.
std::vector<bounds_case> bounds_cases() {
  return {
      {"vector_count_below_zero", [] { vector(1, -1); }, "bad bounds in vector()"},
      {"ivector_count_below_zero", [] { ivector(0, -2); }, "bad bounds in ivector()"},
      {"usivector_count_below_zero", [] { usivector(3, 1); }, "bad bounds in usivector()"},
      {"dvector_count_below_zero", [] { dvector(1, -1); }, "bad bounds in dvector()"},
      {"usimatrix_no_row", [] { usimatrix(1, 0, 0, 3); }, "bad bounds in usimatrix()"},
      {"usimatrix_columns_below_zero", [] { usimatrix(0, 3, 0, -2); }, "bad bounds in usimatrix()"},
      // 2^32 rows of 2^32 columns: the element count wraps 64 bits to 0.
      {"usimatrix_count_wraps", [] { usimatrix(lowest, highest, lowest, highest); },
       "bad bounds in usimatrix()"},
      // 2^31 rows of 2^31 columns: the element count fits, the byte count does not.
      {"usimatrix_bytes_overflow", [] { usimatrix(0, highest - 1, 0, highest - 1); },
       "bad bounds in usimatrix()"},
      {"usimatrix16_no_row", [] { usimatrix16(0, -1, 0, 0); }, "bad bounds in usimatrix()"},
      {"imatrix_columns_below_zero", [] { imatrix(0, 0, 5, 3); }, "bad bounds in imatrix()"},
      {"matrix_no_row", [] { matrix(2, 1, 0, 0); }, "bad bounds in matrix()"},
      {"cmatrix_count_wraps", [] { cmatrix(lowest, highest, lowest, highest); }, "bad bounds in matrix()"},
      {"dmatrix_bytes_overflow", [] { dmatrix(0, highest - 1, 0, highest - 1); }, "bad bounds in dmatrix()"},
      {"f3tensor_no_plane", [] { f3tensor(1, 0, 0, 0, 0, 0); }, "bad bounds in f3tensor()"},
      {"f3tensor_no_row", [] { f3tensor(0, 0, 1, 0, 0, 0); }, "bad bounds in f3tensor()"},
      {"f3tensor_depth_below_zero", [] { f3tensor(0, 0, 0, 0, 0, -2); }, "bad bounds in f3tensor()"},
      {"f3tensor_rows_wrap", [] { f3tensor(0, 0, lowest, highest, lowest, highest); },
       "bad bounds in f3tensor()"},
      // 2^40 rows fit; 2^72 elements wrap 64 bits to 256.
      {"f3tensor_elements_wrap", [] { f3tensor(0, (1 << 20) - 1, 0, (1 << 20) - 1, lowest, highest); },
       "bad bounds in f3tensor()"},
      {"simatrix3d_no_row", [] { simatrix3d(0, 1, 0, -1, 0, 1); }, "bad bounds in simatrix3d()"},
      {"usimatrix3d_no_plane", [] { usimatrix3d(0, -1, 0, 1, 0, 1); }, "bad bounds in f3tensor()"},
      {"cmatrix3d_elements_wrap", [] { cmatrix3d(0, (1 << 20) - 1, 0, (1 << 20) - 1, lowest, highest); },
       "bad bounds in f3tensor()"},
      {"matrix_3d_planes_below_zero", [] { matrix_3d(-1, 2, 2); }, "bad bounds in matrix_3d()"},
      {"matrix_3d_rows_below_zero", [] { matrix_3d(2, -1, 2); }, "bad bounds in matrix_3d()"},
      {"matrix_3d_columns_below_zero", [] { matrix_3d(2, 2, -1); }, "bad bounds in matrix_3d()"},
      {"usi_matrix_3d_columns_below_zero", [] { usi_matrix_3d(1, 1, lowest); },
       "bad bounds in usi_matrix_3d()"},
      {"usi_matrix_2d_rows_below_zero", [] { usi_matrix_2d(-1, 3); }, "bad bounds in usi_matrix_2d()"},
      {"usi_matrix_2d_columns_below_zero", [] { usi_matrix_2d(3, -1); }, "bad bounds in usi_matrix_2d()"},
      {"i_matrix_2d_rows_below_zero", [] { i_matrix_2d(-1, 0); }, "bad bounds in imatrix()"},
      {"submatrix_rows_below_zero", [] { submatrix(nullptr, 4, 2, 0, 9, 1); }, "bad bounds in submatrix()"},
      // Blocks that each fit on their own but not all together, tables and slack
      // counted: the largest shapes of the refused blocks above with their last
      // count one larger, then shapes far past the limit.
      {"cmatrix_blocks_together_too_large", [] { cmatrix(0, highest, lowest, highest - 8); },
       "bad bounds in matrix()"},
      // The rows alone fit; the table takes the bytes past the limit.
      {"usi_matrix_2d_blocks_together_too_large", [] { usi_matrix_2d(highest, highest - 1); },
       "bad bounds in usi_matrix_2d()"},
      {"usi_matrix_3d_blocks_together_too_large", [] { usi_matrix_3d(highest, 1, highest - 5); },
       "bad bounds in usi_matrix_3d()"},
      {"matrix_3d_blocks_together_too_large", [] { matrix_3d(highest, 1, (1 << 30) - 3); },
       "bad bounds in matrix_3d()"},
      // 2^63 bytes, one past the limit; without its slack places it would fit.
      {"cmatrix3d_one_byte_past_the_limit", [] { cmatrix3d(0, 14374258, 0, 379086, 0, 1692634); },
       "bad bounds in f3tensor()"},
      {"i_matrix_2d_rows_together_too_large", [] { i_matrix_2d(highest, highest); },
       "bad bounds in imatrix()"},
      // About 2^62 rows of one element; each row and each table fits on its own.
      {"usi_matrix_3d_rows_together_too_large", [] { usi_matrix_3d(highest, highest, 1); },
       "bad bounds in usi_matrix_3d()"},
      {"matrix_3d_rows_together_too_large", [] { matrix_3d(highest, highest, 1); },
       "bad bounds in matrix_3d()"},
      // The element count passes 64 bits.
      {"matrix_3d_bytes_wrap", [] { matrix_3d(highest, highest, highest); }, "bad bounds in matrix_3d()"},
  };
}

void PrintTo(const bounds_case& bc, std::ostream* os) { *os << bc.label; }

class RefusedBounds : public testing::TestWithParam<bounds_case> {};

// The first block asked for would be refused too: the bounds message shows that
// the bounds were refused before any block was taken.
TEST_P(RefusedBounds, EndBeforeAnyBlockIsTaken) {
  // The child must print the bounds message alone. Had the allocator asked for memory first, the
  // refusal would have produced an allocation failure text and the comparison would fail.
  const bounds_case& bc = GetParam();
  EXPECT_EXIT(
      {
        refuse_block(1);
        bc.call();
      },
      testing::ExitedWithCode(1), testing::Eq(report(bc.message)));
}

INSTANTIATE_TEST_SUITE_P(EveryAllocator, RefusedBounds, testing::ValuesIn(bounds_cases()),
                         [](const testing::TestParamInfo<bounds_case>& row) {
                           return std::string(row.param.label);
                         });

// ---- refusals by the system itself ------------------------------------------

TEST(RefusedBySystem, BlocksBeyondTheAddressSpaceLimitEndTheProcess) {
  // The sanitizer's runtime reserves far more address space than the limit.
  if (address_sanitizer) GTEST_SKIP() << "address space limits do not apply under AddressSanitizer";
  // Where the limit has no effect the system could grant these blocks, and the child would return
  // instead of exiting. The shapes are picked to fail at one chosen level: the 768-row image needs
  // a table of only 769 addresses, so it is the data block that is refused.
  if (!address_space_limit_holds())
    GTEST_SKIP() << "no memory limit is kept here (as under qemu-user or Wine)";
  // Row table of 2^30 + 1 addresses (8 GiB).
  EXPECT_EXIT(
      {
        limit_address_space();
        usimatrix(0, 1 << 30, 0, -1);
      },
      testing::ExitedWithCode(1), testing::Eq(report("allocation failure 1 in usimatrix()")));
  // A 768-row image of 2^22 columns (12 GiB).
  EXPECT_EXIT(
      {
        limit_address_space();
        usimatrix(0, 767, 0, (1 << 22) - 1);
      },
      testing::ExitedWithCode(1), testing::Eq(report("allocation failure 2 in usimatrix()")));
  // Data block of 2^30 + 1 floats (4 GiB).
  EXPECT_EXIT(
      {
        limit_address_space();
        f3tensor(0, 0, 0, 0, 0, (1 << 30) - 1);
      },
      testing::ExitedWithCode(1), testing::Eq(report("allocation failure 3 in f3tensor()")));
}

// The checked form returns null where cmatrix ends the process, and gives
// back the row table when the data block is refused.
TEST(CheckedCmatrix, RefusalsReturnNullWithNothingKept) {
  // Rows 1..0 are none, which cmatrix would answer with the bounds report. The checked form must
  // return null and, as the empty list shows, must not have taken a block on the way.
  watch();
  EXPECT_EQ(checked_cmatrix(1, 0, 0, 79), nullptr);
  EXPECT_TRUE(seen().taken.empty());
  for (const long refused : {1, 2}) {
    SCOPED_TRACE("block " + std::to_string(refused) + " refused");
    watch();
    // Set after the trace text has been built, since a request made for that string could
    // otherwise use up the countdown.
    refuse_block(refused);
    EXPECT_EQ(checked_cmatrix(0, 9, 0, 79), nullptr);
    const memory_seen s = seen();
    // A refused block is not recorded. With block 1 refused nothing was taken; with block 2
    // refused only the row table was.
    EXPECT_EQ(s.taken.size(), static_cast<std::size_t>(refused - 1));
    // What was taken must have been given back: nothing in the first round, the row table in the
    // second.
    EXPECT_EQ(s.given_back, s.taken);
  }
}

// ---- the fatal error report -------------------------------------------------

TEST(FatalError, WritesThreeLinesToAFileAndLeavesStandardOutputUnflushed) {
  // Standard output goes to a file here, so the C library holds the printed text in its buffer
  // rather than writing it at once. Whether it reaches the file depends on how the process ends.
  const child_run run = run_with_output_to_files([] {
    std::printf("written but still buffered");
    fatal_error("allocation failure 2 in usimatrix()");
  });
  EXPECT_EQ(run.status, 1);
  // Written out in full instead of through report(), so that a mistake in that helper cannot hide
  // a change in the text.
  EXPECT_EQ(run.err,
            "Calcora run-time error...\nallocation failure 2 in usimatrix()\n"
            "...now exiting to system...\n");
  // An ordinary exit() would flush the buffer and the text would be in the file. Empty output
  // shows that fatal_error ends the process without that flush.
  EXPECT_EQ(run.out, "");
}

// The message contains printf conversions. Used as a format string it would look for arguments
// that were not passed, which is undefined, and %n would even write to memory; the text has to
// come out unchanged.
TEST(FatalError, WritesTheTextLiterally) {
  const child_run run = run_with_output_to_files([] { fatal_error("100%s of %d blocks %n"); });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, report("100%s of %d blocks %n"));
}

// The death test collects the child's standard error through a pipe, whereas the two tests above
// send it to a file. The three lines must arrive complete either way.
TEST(FatalError, ReportsThroughAPipeToo) {
  EXPECT_EXIT(fatal_error("allocation failure 1 in usimatrix()"), testing::ExitedWithCode(1),
              testing::Eq("Calcora run-time error...\nallocation failure 1 in usimatrix()\n"
                          "...now exiting to system...\n"));
}

}  // namespace
