// Reading sprites in every PNG colour type and bit depth: the alpha that the tracer sees, and the
// pixels that count as opaque at the default threshold and at a higher one. The files are
// written here with libspng's encoder, a row of four pixels each.
#include <gtest/gtest.h>
#include <spng.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/sprite/ReadSpriteImage.h"
#include "tools/sprite/TraceRegions.h"

namespace bbw::tool::test {
namespace {

struct PngCase {
  const char* name;
  uint8_t colourType;
  uint8_t bitDepth;
  std::vector<uint8_t> samples;         // the row as the PNG stores it, 16-bit samples big-endian
  std::vector<uint8_t> palette;         // RGB triples, for a palette image
  std::vector<uint8_t> paletteAlpha;    // tRNS of a palette image
  std::vector<uint16_t> expectedAlpha;  // on the 16-bit scale
  int64_t opaqueAtOne, opaqueAt128;
};

// Encodes the one-row image; the encoder takes 16-bit samples in the machine's byte order.
std::string EncodePng(const PngCase& c) {
  spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(context, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header{};
  header.width = 4;
  header.height = 1;
  header.bit_depth = c.bitDepth;
  header.color_type = c.colourType;
  spng_set_ihdr(context, &header);
  if (!c.palette.empty()) {
    spng_plte palette{};
    palette.n_entries = static_cast<uint32_t>(c.palette.size() / 3);
    for (size_t i = 0; i < palette.n_entries; ++i)
      palette.entries[i] = {c.palette[3 * i], c.palette[3 * i + 1], c.palette[3 * i + 2], 255};
    spng_set_plte(context, &palette);
    spng_trns transparency{};
    transparency.n_type3_entries = static_cast<uint32_t>(c.paletteAlpha.size());
    for (size_t i = 0; i < c.paletteAlpha.size(); ++i)
      transparency.type3_alpha[i] = c.paletteAlpha[i];
    spng_set_trns(context, &transparency);
  }
  std::vector<uint8_t> row = c.samples;
  if (c.bitDepth == 16)
    for (size_t i = 0; i + 1 < row.size(); i += 2) {
      const uint16_t value = static_cast<uint16_t>(row[i] << 8 | row[i + 1]);
      std::memcpy(&row[i], &value, 2);
    }
  EXPECT_EQ(spng_encode_image(context, row.data(), row.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
            0)
      << c.name;
  size_t size = 0;
  int error = 0;
  void* buffer = spng_get_png_buffer(context, &size, &error);
  std::string data(static_cast<const char*>(buffer), buffer ? size : 0);
  std::free(buffer);
  spng_ctx_free(context);
  return data;
}

TEST(ReadSpriteImage, ReadsAlphaFromEveryColourTypeAndDepth) {
  const PngCase cases[] = {
      {"RGBA, 8 bits", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8,
       {9, 9, 9, 0, 9, 9, 9, 1, 9, 9, 9, 128, 9, 9, 9, 255}, {}, {},
       {0, 257, 128 * 257, 65535}, 3, 2},
      // An alpha of 1 in 65535 is faint but not transparent: it counts at the default threshold.
      {"RGBA, 16 bits", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16,
       {0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 1,
        0, 0, 0, 0, 0, 0, 127, 0,  0, 0, 0, 0, 0, 0, 255, 255}, {}, {},
       {0, 1, 127 * 256, 65535}, 3, 1},
      {"grey with alpha, 8 bits", SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8,
       {50, 0, 50, 200, 50, 127, 50, 255}, {}, {}, {0, 200 * 257, 127 * 257, 65535}, 3, 2},
      {"grey without alpha, 8 bits", SPNG_COLOR_TYPE_GRAYSCALE, 8, {0, 60, 120, 255}, {}, {},
       {65535, 65535, 65535, 65535}, 4, 4},
      {"grey, 1 bit a pixel", SPNG_COLOR_TYPE_GRAYSCALE, 1, {0b10100000}, {}, {},
       {65535, 65535, 65535, 65535}, 4, 4},
      {"RGB without alpha, 16 bits", SPNG_COLOR_TYPE_TRUECOLOR, 16, std::vector<uint8_t>(24, 7), {},
       {}, {65535, 65535, 65535, 65535}, 4, 4},
      {"palette with transparency, 2 bits a pixel", SPNG_COLOR_TYPE_INDEXED, 2,
       {0b00011011}, {10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40}, {0, 100, 255},
       {0, 100 * 257, 65535, 65535}, 3, 2},
  };
  const std::string folder = ::testing::TempDir();
  for (const PngCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + "bbwjob-sprite-" + std::to_string(getpid()) + ".png";
    {
      std::ofstream file(path, std::ios::binary);
      file << EncodePng(c);
    }
    SpriteImage image;
    std::string error;
    ASSERT_TRUE(ReadSpriteImage(path, image, error)) << error;
    std::filesystem::remove(path);
    EXPECT_EQ(image.width, 4);
    EXPECT_EQ(image.height, 1);
    EXPECT_EQ(image.bitDepth, c.bitDepth);
    ASSERT_EQ(image.rgba.size(), 16u);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(Alpha16(image, i), c.expectedAlpha[i]) << i;
      // The drawing's alpha, rounded to 8 bits.
      EXPECT_EQ(image.rgba[4 * i + 3], (c.expectedAlpha[i] * 255 + 32767) / 65535) << i;
    }

    TraceSettings settings;
    settings.minRegionPixels = 1;
    EXPECT_EQ(TraceRegions(image, settings).opaquePixelCount, c.opaqueAtOne);
    settings.alphaThreshold = 128;
    EXPECT_EQ(TraceRegions(image, settings).opaquePixelCount, c.opaqueAt128);
  }
}

}  // namespace
}  // namespace bbw::tool::test
