// A build without libspng: the picture is drawn, never encoded.
#include "picture.h"

#include <cerrno>

bool png_supported() { return false; }

int encode_png(const grey_picture&, std::vector<std::uint8_t>&) { return ENOTSUP; }
