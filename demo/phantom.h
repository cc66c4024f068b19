// Synthetic projections and HND files for trying the converter without a scanner.
//
// The phantom is a handful of ellipsoids of different densities that turns
// about the detector's vertical axis, one step of 2 pi / nviews per view. Each
// pixel sees the object along one ray (parallel beam: every ray perpendicular
// to the detector); the ray's path through each ellipsoid is a chord whose
// length has a closed form, so the line integral mu * L is exact. The pixel
// holds I = I0 * exp(-mu * L) with I0 near 50000, a slight fall-off of the beam
// towards the edges and Gaussian noise from a seeded generator, rounded and
// clipped to the 16-bit range. A few dead (0) and saturated (65535) pixels sit
// at places fixed by the seed alone, as on a real panel, so that the stream
// sees differences of every width: mostly one byte, some two, a few four.
//
// The noise is a quarter of the photon-count noise sqrt(I): the panel's
// scintillator spreads each photon's light over neighbouring pixels, which
// smooths what a single pixel sees. At full sqrt(I) most differences would need
// two bytes, which is not what detector images look like to the coder.
//
// An HND file written here is the 1024-byte header, filled with the text
// "HND synthetic projection " repeated (the last copy cut short), followed by
// the stream of compress_hnd.
#pragma once

#include "hnd.h"

#include <cstdint>
#include <string>
#include <vector>

// Fills pixels[0 .. width * height), row-major with row 0 first, with view
// `view` of `nviews` of the phantom. Needs width >= 1, height >= 1, nviews >= 1.
// Depends on nothing but its arguments: the same arguments give the same image.
void phantom_projection(std::uint32_t* pixels, std::int32_t width, std::int32_t height, std::int32_t view,
                        std::int32_t nviews, std::uint64_t seed);

// The bytes of a whole HND file holding the W x H image in `pixels` (W * H
// consecutive values): the header, then compress_hnd's stream. Needs W >= 1, H >= 2.
std::vector<std::uint8_t> hnd_file_bytes(const std::uint32_t* pixels, std::int32_t ndets,
                                         std::int32_t nslices);

// Writes hnd_file_bytes to `path`, created or truncated. Returns false, with
// errno telling why, when the file cannot be created or written completely.
bool write_hnd_file(const std::string& path, const std::uint32_t* pixels, std::int32_t ndets,
                    std::int32_t nslices);
