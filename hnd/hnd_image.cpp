// The decoder that allocates its image: the one part of the format library
// that needs the array library, kept in a unit of its own so that the rest of
// the stream's code stands alone.
#include "arrays.h"
#include "hnd.h"

hnd_decoded decompress_hnd_path(hnd_path path, const std::uint8_t* data, std::size_t size, std::int32_t ndets,
                                std::int32_t nslices) {
  // usimatrix would end the process on bounds it refuses, so the dimensions
  // are checked before it is asked.
  if (hnd_longest_stream(ndets, nslices) == 0) return {hnd_status::bad_dimensions, nullptr, 0, 0};
  std::uint32_t** image = usimatrix(0, nslices - 1, 0, ndets - 1);
  const std::size_t pixels = static_cast<std::size_t>(ndets) * static_cast<std::size_t>(nslices);
  const hnd_result r = decompress_hnd_into_path(path, data, size, ndets, nslices, image[0], pixels);
  if (r.status != hnd_status::ok) {
    free_usimatrix(image, 0, nslices - 1, 0, ndets - 1);
    image = nullptr;
  }
  return {r.status, image, r.pixel, r.consumed, r.wide_pixel};
}

hnd_decoded decompress_hnd(const std::uint8_t* data, std::size_t size, std::int32_t ndets,
                           std::int32_t nslices) {
  return decompress_hnd_path(hnd_fastest_path(), data, size, ndets, nslices);
}
