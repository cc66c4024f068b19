// The encoder of the picture's PNG file, one implementation a platform.
#pragma once

#include "picture.h"

#include <cstdint>
#include <vector>

// The PNG file of the picture's pixels alone, into `png`: its header, its
// image data and its end, no text. Done, memory or encode; `png` is
// whatever the encoder left on failure.
picture_status encode_pixels(const grey_picture& picture, std::vector<std::uint8_t>& png);
