// Uses each installed library once through its installed header: a round trip
// through the HND stream, an offset-indexed matrix and a time text. Exits 0
// when everything came back as it should, 1 with a line saying what did not.
#include <hnddc/arrays.h>
#include <hnddc/corrections.h>
#include <hnddc/hnd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

bool fail(const char* what) {
  std::printf("consumer: %s\n", what);
  return false;
}

// Differences of every width, so that all three codes are met.
bool stream_round_trip() {
  const std::int32_t ndets = 4;
  const std::int32_t nslices = 3;
  const std::vector<std::uint32_t> pixels{100, 110, 120, 130, 105, 116, 127, 1000, 110, 100, 40000, 70000};
  const std::vector<std::uint8_t> stream = compress_hnd(pixels.data(), ndets, nslices);
  const hnd_decoded decoded = decompress_hnd(stream.data(), stream.size(), ndets, nslices);
  if (decoded.status != hnd_status::ok) return fail("the encoded stream does not decode");
  bool same = true;
  for (std::int32_t r = 0; r < nslices; ++r)
    for (std::int32_t c = 0; c < ndets; ++c) same = same && decoded.image[r][c] == pixels[r * ndets + c];
  free_usimatrix(decoded.image, 0, nslices - 1, 0, ndets - 1);
  return same || fail("the decoded image differs from the encoded one");
}

// Rows 1..3 and columns -2..2, one run of elements from m[1][-2].
bool offset_matrix() {
  std::uint32_t** m = usimatrix(1, 3, -2, 2);
  for (std::int32_t r = 1; r <= 3; ++r)
    for (std::int32_t c = -2; c <= 2; ++c) m[r][c] = static_cast<std::uint32_t>(r * 10 + c + 2);
  const std::uint32_t* run = &m[1][-2];
  const bool contiguous = run[5] == 20 && run[14] == 34 && &m[2][-3] == &m[1][2];
  free_usimatrix(m, 1, 3, -2, 2);
  return contiguous || fail("the matrix rows are not where they should be");
}

bool time_text() { return time_to_seconds("start 06:30:15") == 23415.0 || fail("the time text is misread"); }

}  // namespace

int main() {
  const bool stream_ok = stream_round_trip();
  const bool matrix_ok = offset_matrix();
  const bool time_ok = time_text();
  return stream_ok && matrix_ok && time_ok ? 0 : 1;
}
