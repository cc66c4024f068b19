// A build without a PNG encoder: the picture is drawn, never encoded, and the
// program refuses -png before a run.
#include "picture_encoder.h"

bool png_supported() { return false; }

picture_status encode_pixels(const grey_picture&, std::vector<std::uint8_t>&) {
  return {.stage = picture_stage::encode};
}
