// The MetaImage header of a converted series, read back by an independent
// MetaImage reader and compared with the images the series was made from.
#include "command_line.h"
#include "hnd.h"
#include "series.h"
#include "words.h"

#include <gtest/gtest.h>
#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageRegionConstIterator.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Writes three small views through the encoder, converts them with the command line's own
// settings, then compares size and every pixel as ITK reads them. Width, height and view count all
// differ, so swapped axes would fail the size checks.
TEST(SeriesHeader, ReadsBackAsOneVolume) {
  const std::int32_t w = 7, h = 5, views = 3;
  // mkdtemp fills in the X's in place, so this must be a writable array, and the path is taken
  // from it only after the call.
  char folder_template[] = "/tmp/hnddc-mhd-XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  const std::filesystem::path folder = folder_template;

  // Views with distinct values, so that a misplaced slice or row shows.
  std::vector<std::vector<std::uint32_t>> images;
  for (std::int32_t v = 0; v < views; ++v) {
    std::vector<std::uint32_t> image;
    // Values run from 4000000000 to 4000201258 (v = 2, p = 34): past the signed 32-bit range, so a
    // reader taking them as signed would fail, yet below 2^32.
    for (std::int32_t p = 0; p < w * h; ++p)
      image.push_back(static_cast<std::uint32_t>(v * 100000 + p * 37 + 4000000000u));
    const std::vector<std::uint8_t> stream = compress_hnd(image.data(), w, h);
    std::ofstream file(folder / ("Proj_0000" + std::to_string(v) + ".hnd"), std::ios::binary);
    file << std::string(1024, 'H');
    file.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    images.push_back(image);
  }

  const std::string prefix = (folder / "Proj_").string();
  // Named strings, because argv holds pointers into them.
  const std::string w_text = std::to_string(w), h_text = std::to_string(h);
  const char* argv[] = {"hnddc",        prefix.c_str(), "-d", w_text.c_str(), "-z",
                        h_text.c_str(), "-s",           "10", "-mhd"};
  const command_line command = read_command_line(9, argv);
  std::vector<std::uint32_t> decoded(static_cast<std::size_t>(w) * h);
  // Every view is given the same buffer, so the comparison below relies on the files on disk, not
  // on decoded.
  const run_outcome outcome =
      run_series(command.settings, {.image = [&](std::int32_t, std::int32_t) { return decoded.data(); }});
  ASSERT_FALSE(outcome.stop) << problem_line(*outcome.stop, command.settings);
  // Three views, although -s was given 10.
  ASSERT_EQ(outcome.converted, views);

  using volume = itk::Image<std::uint32_t, 3>;
  const auto reader = itk::ImageFileReader<volume>::New();
  reader->SetFileName(prefix + ".mhd");
  reader->Update();
  const volume::Pointer image = reader->GetOutput();
  const auto size = image->GetLargestPossibleRegion().GetSize();
  EXPECT_EQ(size[0], static_cast<unsigned>(w));
  EXPECT_EQ(size[1], static_cast<unsigned>(h));
  EXPECT_EQ(size[2], static_cast<unsigned>(views));
  // ITK's index is column, row, view: {3, 2, 1} is compared with images[1][2 * 7 + 3], element 17.
  for (std::int32_t v = 0; v < views; ++v)
    for (std::int32_t r = 0; r < h; ++r)
      for (std::int32_t c = 0; c < w; ++c)
        EXPECT_EQ(image->GetPixel({{c, r, v}}), images[v][r * w + c]) << v << " " << r << " " << c;

  std::filesystem::remove_all(folder);
}

}  // namespace
