// The HND compressed image stream.
//
// An HND projection file holds one detector image of W columns by H rows of
// 32-bit values: a 1024-byte header, then the stream described here. Neither
// dimension is stored; the caller supplies both. The coding is lossless and
// predictive: the first row and the first pixel of the second row are stored
// as they are, and every later pixel as the difference between its value and a
// prediction from three neighbours, in one of three widths, with a table of
// 2-bit codes that says which.
//
// Pixels are taken in row-major order, p = r * W + c. "Previous" and "above"
// always mean p - 1 and p - W, so for a pixel in column 0 the previous one is
// the last pixel of the row before. The stream's sections, in order:
//
//   code table     L bytes      a 2-bit code for each pixel p >= W + 1, four a byte
//   first row      4 * W bytes  pixels 0 .. W - 1, 32-bit little-endian
//   pixel W        4 bytes      32-bit little-endian
//   differences    variable     pixels W + 1 .. W * H - 1 in order, each 1, 2 or 4
//                               bytes as its code says; nothing between them
//
// L = ((H - 1) * W + 2) / 4, the bytes that (H - 1) * W - 1 codes need. Pixel p
// has code number k = p - W - 1, found in byte k / 4 at bit 2 * (k % 4): the
// first code of a byte sits in its two lowest bits. Code 0 is a signed 8-bit
// difference, 1 a signed 16-bit little-endian one, 2 a signed 32-bit one; 3 is
// not valid and stops decoding.
//
// A pixel is rebuilt as d + previous + above - above-left, all in 32-bit
// arithmetic that wraps, the difference sign-extended first.
//
// Worked example, W = 4, H = 3, rows 100 110 120 130 / 105 116 127 1000 /
// 110 100 40000 70000. L = 2. The 35 bytes are:
//   50 18                                     codes 0 0 1 1 / 0 2 1
//   64 00 00 00 6E 00 00 00 78 00 00 00 82 00 00 00   first row
//   69 00 00 00                               pixel 4 = 105
//   01 01 5F 03 9F FC EB D1 9B 00 00 C7 71    differences of pixels 5 .. 11:
//                                             1, 1, 863, -865, -21, 39889, 29127
// Pixel 8 (row 2, column 0) is predicted from the last pixel of row 1 (1000),
// the first of row 1 (105) and the last of row 0 (130): 110 = -865 + 1000 + 105 - 130.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes of the header that precedes the stream in an HND file.
inline constexpr std::int32_t hnd_header_bytes = 1024;

// The dimensions the format allows: W >= 1, H >= 2, and a longest stream whose
// bytes a std::size_t counts (so the pixels and every offset into the stream
// fit in a size as well). Any other pair is outside the format: the routines
// below answer it with 0, an empty stream or bad_dimensions, and touch nothing.

// The longest stream a W x H image can take: the code table, the stored pixels
// 0 .. W at 4 bytes, and 4 bytes for every difference. 0 when the dimensions
// are outside the format, and only then, so it is also the check.
std::uint64_t hnd_longest_stream(std::int32_t ndets, std::int32_t nslices);

// Length in bytes of the code table of a W x H image, L above; 0 when the
// dimensions are outside the format.
std::int64_t hnd_code_table_length(std::int32_t ndets, std::int32_t nslices);

// How decoding ended. Every value but ok means no image was made; the last two
// are found before a byte of the data is read or of the image written.
enum class hnd_status {
  ok,
  invalid_code,      // a code 3 at `pixel`
  truncated,         // the data ends before the stored value or difference of `pixel`
  bad_dimensions,    // ndets < 1 or nslices < 2, or W * H beyond what a size can count
  buffer_too_small,  // the caller's image holds fewer than W * H pixels
};

// The words a message about the status uses, as in "File: X has %s at pixel
// %lld": "a complete image", "an invalid code", "data ending", "dimensions
// outside the format", "too small an image buffer". A static string.
const char* hnd_status_text(hnd_status status);

// Where decoding ended. `pixel` is where it stopped on a failure, 0 on ok.
// `consumed` is, on ok, the bytes the stream took from the start of the code
// table to the end of the last difference, so data + consumed is the first byte
// after it; on invalid_code and truncated, the offset where the stored value or
// difference of `pixel` begins. When the data ends inside the code table that
// is pixel 0 at offset L, more than the data holds, since the first row is
// stored after the table. bad_dimensions and buffer_too_small give 0 and 0.
// `wide_pixel` is the first pixel whose difference is stored in 2 or 4 bytes
// and is 0; -1 when there is none. A 0 fits one byte and the encoder always
// takes the narrowest width, so a conforming stream (any that compress_hnd
// makes) never has one, while zero bytes under a code 1 or 2, as in a file
// whose bytes were never written, do. The image is decoded as the codes say
// all the same. On invalid_code and truncated it is the first such pixel
// before `pixel`, -1 when there is none there; bad_dimensions and
// buffer_too_small give -1.
struct hnd_result {
  hnd_status status;
  std::int64_t pixel;
  std::uint64_t consumed;
  std::int64_t wide_pixel = -1;
  friend bool operator==(const hnd_result&, const hnd_result&) = default;
};

// Decodes the W x H image (ndets = W, nslices = H) from the stream in
// [data, data + size) into image[0 .. W * H), row 0 first; capacity is how many
// pixels `image` holds. Never reads outside [data, data + size) nor writes
// outside [image, image + capacity), whatever the bytes hold; bytes after the
// last difference are ignored. Allocates nothing and never ends the process.
// On a failure the image's content is unspecified.
// @return ok: the image is whole; `consumed` is where the stream ended.
// @return invalid_code: a code 3 at `pixel`, where decoding stopped.
// @return truncated: the data ends before `pixel`'s value or difference.
// @return bad_dimensions: nothing was read or written.
// @return buffer_too_small: nothing was read or written.
hnd_result decompress_hnd_into(const std::uint8_t* data, std::size_t size, std::int32_t ndets,
                               std::int32_t nslices, std::uint32_t* image, std::size_t capacity);

// The first `rows` rows of the W x H image alone, 1 <= rows <= H, into
// image[0 .. W * rows): their codes open the code table and their stored
// pixels and differences open what follows it, so they decode without the
// rest of the stream being read, or even being there. What it decodes is
// checked as decompress_hnd_into checks it; `consumed` is the offset just
// past the last difference taken, and `wide_pixel` counts those pixels alone.
// rows = H is decompress_hnd_into; any other count outside [1, H] gives
// bad_dimensions. The same bounds on reads and writes; allocates nothing.
hnd_result decompress_hnd_rows_into(const std::uint8_t* data, std::size_t size, std::int32_t ndets,
                                    std::int32_t nslices, std::int32_t rows, std::uint32_t* image,
                                    std::size_t capacity);

// The same decoding into an image of its own. On ok, `image` is a usimatrix
// with rows 0 .. H - 1 and columns 0 .. W - 1 that the caller owns and gives
// back with free_usimatrix(image, 0, H - 1, 0, W - 1); otherwise `image` is
// null and everything taken has been given back. `pixel`, `consumed` and
// `wide_pixel` are those of hnd_result. Dimensions outside the format give
// bad_dimensions before anything is allocated; a refused allocation ends the
// process through fatal_error.
struct hnd_decoded {
  hnd_status status;
  std::uint32_t** image;
  std::int64_t pixel;
  std::uint64_t consumed;
  std::int64_t wide_pixel = -1;
};

hnd_decoded decompress_hnd(const std::uint8_t* data, std::size_t size, std::int32_t ndets,
                           std::int32_t nslices);

// Signs that a stream's bytes were never written. A file whose length was set
// before its bytes were (a preallocating copy or acquisition program, a file
// zeroed by a crash) reads as zero bytes where nothing was written yet, and
// zero is a valid difference: such a stream still decodes, to a wrong image.
// The encoder always takes the narrowest width, so a conforming stream never
// stores a zero difference in 2 or 4 bytes, while zero bytes under a code 1 or
// 2 make one (wide_pixel above). Where the code table itself was never
// written, its codes read as 0, the stream ends early and the zero bytes run
// from inside it to the end of the data, which zero padding after a whole
// stream does not do. An image whose differences all fit one byte (an offset
// or dark frame) has a code table of zero bytes, so that its zeroed stream
// shows neither sign and ends where the data does. What tells it is where
// its zero bytes begin and what they decode to. A run of zero bytes to the
// end that begins inside the code table or the first row left the first row
// unwritten (the first row of a real image is stored there, and pixel W after
// it); the image decodes to zeros, or to copies of a first row cut short,
// each less than the one above by its first pixel.
// Zero differences from a pixel on make every row after it repeat the row
// above it, shifted by one constant: a row of a real image repeated exactly,
// which a detector's noise never does, unless the rows are flat. Constant
// rows at the end of an image (saturated, dead or blanked) are zero bytes
// under one-byte codes too, and decode to one value: a flat tail is no sign.
// Nor, alone, is a row or two that repeat the rows above exactly, as a
// detector that repeats its last rows or a dead row mended with a copy of its
// neighbour leaves them; their zero differences begin at the second pixel of
// the first copy, give or take chance zeros before it. Bytes never written
// begin wherever the writer stopped, most often well inside a row, and their
// rows are the rows above plus a constant that is rarely zero.

// How far before the end of the stream a run of zero bytes must begin.
inline constexpr std::uint64_t hnd_zero_run_sign = 16;

// Where the run of zero bytes that ends the data [data, data + size) begins,
// when it begins at least hnd_zero_run_sign bytes before the end of a stream
// that ended `consumed` bytes in (its ok result), with bytes left after it,
// or when it begins inside the code table (at most L bytes in), or inside the
// first row (at most L + 4 * W bytes in) after a first pixel that is not 0,
// bytes left or not; `size` when not, or when the dimensions are outside the
// format. Reads backwards from the end through the
// run alone; never reads outside the data. Allocates nothing.
std::uint64_t hnd_unwritten_tail(const std::uint8_t* data, std::size_t size, std::int32_t ndets,
                                 std::int32_t nslices, std::uint64_t consumed);

// The tail of zero differences of a W x H stream that decoded (ok) to `image`
// and ended where its data [data, data + size) does, `consumed` == size:
// `pixels`, how many of the last pixels have a difference of zero bytes,
// counted up to `most`; `flat`, whether those pixels of the image are all one
// value (true for none); and `start`, where the run of zero bytes that ends
// the data begins when they are not flat, or else where the first difference
// counted begins (`size` for none), at or after the run's start.
// Rows that a detector repeated, or a dead row mended with a copy of the one
// above, make zero differences from the second pixel of the first copy on,
// and chance zeros or flat pixels reach a little before it; bytes never
// written begin wherever the writer stopped. Of the pixels counted, `rows`
// is how many whole rows run from the first in a row's second column (0 for
// none; for W = 1, one more than the pixels counted), and `changes` how many of
// those before it differ from the pixel before them: flat pixels none, chance
// zeros a few, a tail that begins well inside a row about as many as it has
// there. `copies` is whether the pixels counted equal those a row above them:
// zero differences make each the one above plus a constant, the same over the
// whole tail, zero where rows were copied and rarely zero where bytes were
// never written. A tail whose count reached `most` may begin before the
// first pixel counted, so that `rows` is at least the rows it has.
// A stream with bytes left after it has no tail: {.start = size}, the rest 0
// or false, flat true. Reads the codes and differences of the pixels counted,
// and those pixels of the image, the one before the first and the one a row
// above the last, and only for a tail that is not flat the whole run: at most
// `most` pixels' worth however long a flat tail is. Never reads outside the data or image[0 .. W * H);
// allocates nothing.
struct hnd_tail {
  std::uint64_t start;
  std::int64_t pixels = 0;
  bool flat = true;
  std::int64_t rows = 0;
  std::int64_t changes = 0;
  bool copies = false;
  friend bool operator==(const hnd_tail&, const hnd_tail&) = default;
};

hnd_tail hnd_zero_tail(const std::uint8_t* data, std::size_t size, std::int32_t ndets, std::int32_t nslices,
                       std::uint64_t consumed, const std::uint32_t* image, std::int64_t most);

// The decoder has several paths that give the same image bit for bit and the
// same status, pixel, consumed bytes and wide pixel on every stream: a portable scalar one,
// the reference, and vector ones for x86-64 CPUs with AVX2, or with AVX-512 and
// its byte permutes and counts (AVX-512 F, BW, VBMI and VPOPCNTDQ). The routines above take
// the fastest the CPU has; one build runs on any x86-64 CPU. A vector path
// decodes images narrower than its group of pixels (8 for AVX2, 16 for AVX-512)
// with the scalar one, and finishes every image with it, so the last bytes of
// the stream and every failure are handled by the reference code.
enum class hnd_path { scalar, avx2, avx512 };

// The path's name: "scalar", "avx2" or "avx512". A static string.
const char* hnd_path_name(hnd_path path);

// Whether this CPU (and this build) has what the path needs.
bool hnd_path_supported(hnd_path path);

// The path decompress_hnd_into and decompress_hnd take on this CPU.
hnd_path hnd_fastest_path();

// decompress_hnd_into, decompress_hnd_rows_into and decompress_hnd through the
// given path, with the same contracts. A path that is not supported decodes with the scalar one, so any
// path is safe to ask for.
hnd_result decompress_hnd_into_path(hnd_path path, const std::uint8_t* data, std::size_t size,
                                    std::int32_t ndets, std::int32_t nslices, std::uint32_t* image,
                                    std::size_t capacity);
hnd_result decompress_hnd_rows_into_path(hnd_path path, const std::uint8_t* data, std::size_t size,
                                         std::int32_t ndets, std::int32_t nslices, std::int32_t rows,
                                         std::uint32_t* image, std::size_t capacity);
hnd_decoded decompress_hnd_path(hnd_path path, const std::uint8_t* data, std::size_t size, std::int32_t ndets,
                                std::int32_t nslices);

// Dimensions found from the stream.
//
// Neither dimension is stored, but the stream says much about them. The code
// table starts at offset 0 whatever W and H are, so the width of difference k
// is fixed by byte k / 4 of the data alone. A W x H stream has n = (H - 1) * W - 1
// codes, so it is f(n) = (n + 3) / 4 + P(n) + 4 * W + 4 bytes long, P(n) the
// summed widths of its first n codes; for one W, f grows with n and so with H.
// An exact fit is a W x H whose stream ends where the data ends, with no code 3
// among its codes. The worked example above is 35 bytes: 4 x 3 fits it
// exactly, and no other pair does.
//
// An exact fit is only a candidate: an image whose differences all take one
// width (flat, a pure ramp, random 32-bit values) fits many pairs by
// construction, and any stream may fit a pair or two by coincidence. Decoding
// the first rows of each candidate tells them apart in practice: under a wrong
// width the first row is read from bytes that hold codes or differences and
// every difference is summed along the wrong neighbours, so the values wrap,
// while a detector's true image stays within 16 bits. Only differences of 0
// decode smoothly under every pair, and a stream made mostly of them cannot
// tell its dimensions.

struct hnd_fit {
  std::int32_t ndets;
  std::int32_t nslices;
  friend bool operator==(const hnd_fit&, const hnd_fit&) = default;
};

// Where the fits are sought: widths in [least_ndets, most_ndets] and heights
// in [least_nslices, most_nslices], both ends included. A least below 1 (for
// widths) or 2 (for heights) counts as that; an empty range has no fits.
// Bounding the heights bounds the reads: no pair of the ranges has a stream
// longer than that of most_ndets x most_nslices, nor a code table longer than
// its own, so a longer stream fits nothing and is not read at all.
struct hnd_fit_range {
  std::int32_t least_ndets = 1;
  std::int32_t most_ndets = 1;
  std::int32_t least_nslices = 2;
  std::int32_t most_nslices = 2147483647;
};

// The first bytes of a stream of `length` bytes that hnd_exact_fits reads
// for `range`, at most: the code table of the longest fit it could find,
// which is no more than about a fifth of the stream (each code takes a quarter
// of a table byte and at least one byte of differences) nor more than the
// code table of most_ndets x most_nslices; 0 for a stream longer than the
// longest of the ranges.
std::size_t hnd_fit_reads(std::size_t length, const hnd_fit_range& range);

// The exact fits of a stream `length` bytes long whose first
// hnd_fit_reads(length, range) bytes (or more, or all) are at `data`: every
// W x H of the ranges that is inside the format. Writes the first `capacity`
// fits to fits[0 ..], widest first, and returns how many there are in all,
// which may be more. One pass over the codes, 64 bytes of them at a time away
// from the lengths sought, and a few codes a width. Never reads outside
// [data, data + hnd_fit_reads(length, range)) nor writes outside
// [fits, fits + capacity), whatever the bytes hold; allocates nothing.
std::size_t hnd_exact_fits(const std::uint8_t* data, std::size_t length, const hnd_fit_range& range,
                           hnd_fit* fits, std::size_t capacity);

// What tells a decoded image's dimensions, counted over its first `count`
// pixels v[0 .. count), count <= W * H: the pixels above 16 bits, the differences
// d = v[p] - v[p - 1] - v[p - W] + v[p - W - 1] of pixel W + 1 on that are 0,
// and the first pixel whose difference is not 0 (`count` when none is).
// Flat parts of an image (a border, blades, saturated air) are differences of
// 0 under any pair; only the pixels from first_change on can tell a wrong pair.
struct hnd_counts {
  std::int64_t wide;
  std::int64_t zeros;
  std::int64_t first_change;
  friend bool operator==(const hnd_counts&, const hnd_counts&) = default;
};

hnd_counts hnd_count_pixels(const std::uint32_t* v, std::size_t count, std::int32_t ndets);

// The first rows of a W x H stream are a W x R stream of their own: the
// first (R - 1) * W - 1 codes, then the first row and pixel W, then the first
// differences. hnd_sample_rows decodes them, R the rows that reach
// hnd_sample_pixels pixels, at least 2 and at most H, and counts the pixels
// above 16 bits and the differences that are 0: differences of 0 decode to a
// smooth image under any pair, so a sample made mostly of them says nothing
// about its dimensions.
inline constexpr std::int64_t hnd_sample_pixels = 32768;

// The rows of the sample of a W x H image: 0 when the pair is outside the format.
std::int32_t hnd_sample_row_count(std::int32_t ndets, std::int32_t nslices);

// The room hnd_sample_rows needs for any image W wide, in 32-bit words: the
// sample's pixels and its stream. 0 when W < 1.
std::size_t hnd_sample_room(std::int32_t ndets);

// How decoding the sample ended: its status, pixel and, on ok, the pixels
// decoded, how many of them exceed 65535, and how many of its pixels - W - 1
// differences are 0. pixel is that of the W x H image.
struct hnd_sample {
  hnd_status status;
  std::int64_t pixel;
  std::int64_t pixels;
  std::int64_t wide;
  std::int64_t zeros;
  friend bool operator==(const hnd_sample&, const hnd_sample&) = default;
};

// Decodes the sample of the W x H stream in [data, data + size) through
// room[0 .. capacity), which needs hnd_sample_room(W) words. Reads at most the
// code table of the sample and the first L + 4 * W + 4 + 4 * ((R - 1) * W - 1)
// bytes of the stream, L its code table; a stream cut or damaged inside them
// gives the status and pixel that decoding the whole image does. Never reads
// outside [data, data + size) nor writes outside [room, room + capacity),
// whatever the bytes hold; allocates nothing. bad_dimensions and
// buffer_too_small come before anything is read, with 0 for the rest.
hnd_sample hnd_sample_rows(const std::uint8_t* data, std::size_t size, std::int32_t ndets,
                           std::int32_t nslices, std::uint32_t* room, std::size_t capacity);

// The inverse: the stream of a W x H image given as W * H consecutive pixels,
// row 0 first, each difference in the narrowest width that holds it. Empty,
// with nothing read, when the dimensions are outside the format.
std::vector<std::uint8_t> compress_hnd(const std::uint32_t* pixels, std::int32_t ndets, std::int32_t nslices);
