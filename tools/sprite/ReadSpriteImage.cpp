#include "tools/sprite/ReadSpriteImage.h"

#include <spng.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace bbw::tool {

namespace {

constexpr char pngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr size_t signatureSize = 8;

// Chunks other than the image data are kept in memory by the decoder; text and profile chunks
// of real sprites are a few kilobytes, so 16 MB refuses only files made to exhaust memory.
constexpr size_t chunkLimit = size_t{1} << 24;

uint32_t BigEndian(const std::string& data, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(data[at + i]);
  return value;
}

// The size check is made on the header itself, before the decoder sees the file, so that a size
// of 0 (which the decoder only calls an invalid width) gets the same message as one too large.
bool CheckHeader(const std::string& data, const std::string& path, std::string& error) {
  if (data.size() < signatureSize || data.compare(0, signatureSize, pngSignature) != 0) {
    error = path + ": not a PNG file (it does not start with the PNG signature)";
    return false;
  }
  // The signature is followed by the IHDR chunk: length, type, width, height.
  if (data.size() < signatureSize + 16 || data.compare(signatureSize + 4, 4, "IHDR") != 0) {
    error = path + ": damaged PNG: the header (IHDR) is missing or cut short";
    return false;
  }
  const uint32_t width = BigEndian(data, signatureSize + 8);
  const uint32_t height = BigEndian(data, signatureSize + 12);
  const uint64_t pixels = uint64_t{width} * height;
  if (width == 0 || height == 0 || width > uint32_t{maxSpriteSide} ||
      height > uint32_t{maxSpriteSide} || pixels > uint64_t(maxSpritePixels)) {
    error = path + ": the image is " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels; a sprite has 1 to " + std::to_string(maxSpriteSide) +
            " pixels a side and at most " + std::to_string(maxSpritePixels) + " pixels";
    return false;
  }
  return true;
}

struct ContextDeleter {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

}  // namespace

bool ReadSpriteFile(const std::string& path, std::string& data, std::string& error) {
  std::error_code code;
  if (std::filesystem::is_directory(path, code)) {
    error = path + ": cannot read: is a folder";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) {
    error = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  data = text.str();
  return true;
}

bool DecodeSpriteImage(const std::string& data, const std::string& path, SpriteImage& image,
                       std::string& error) {
  if (!CheckHeader(data, path, error)) return false;

  // The stream's own checksum (Adler-32, a few percent of the decoding time) is not computed:
  // the CRCs of the chunks, every one read to the end below, cover the same bytes.
  std::unique_ptr<spng_ctx, ContextDeleter> context(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32));
  if (!context) {
    error = path + ": cannot decode: out of memory";
    return false;
  }
  auto failed = [&](int code) {
    if (code == 0) return false;
    error = path + ": damaged PNG: " + spng_strerror(code);
    return true;
  };
  spng_ihdr header{};
  if (failed(spng_set_chunk_limits(context.get(), chunkLimit, chunkLimit)) ||
      failed(spng_set_image_limits(context.get(), maxSpriteSide, maxSpriteSide)) ||
      failed(spng_set_png_buffer(context.get(), data.data(), data.size())) ||
      failed(spng_get_ihdr(context.get(), &header)))
    return false;

  const size_t pixelCount = size_t{header.width} * header.height;
  SpriteImage read;
  read.width = static_cast<int32_t>(header.width);
  read.height = static_cast<int32_t>(header.height);
  read.bitDepth = header.bit_depth;
  read.rgba.resize(pixelCount * 4);
  // Images of up to 8 bits a sample are decoded to 8-bit RGBA (smaller samples scaled up, tRNS
  // turned into alpha), 16-bit ones to 16-bit RGBA, whose alpha is also kept at 16 bits.
  if (header.bit_depth <= 8) {
    if (failed(spng_decode_image(context.get(), read.rgba.data(), read.rgba.size(),
                                 SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)))
      return false;
  } else {
    read.alpha16.resize(pixelCount);
    // Not zero-filled: the decoder writes every sample.
    const std::unique_ptr<uint16_t[]> decoded(new uint16_t[pixelCount * 4]);
    if (failed(spng_decode_image(context.get(), decoded.get(), pixelCount * 4 * 2,
                                 SPNG_FMT_RGBA16, SPNG_DECODE_TRNS)))
      return false;
    for (size_t i = 0; i < pixelCount; ++i) {
      read.alpha16[i] = decoded[4 * i + 3];
      // Rounded from 16 to 8 bits: v * 255 / 65535 to the nearest integer.
      for (size_t c = 0; c < 4; ++c)
        read.rgba[4 * i + c] =
            static_cast<uint8_t>((uint32_t{decoded[4 * i + c]} * 255 + 32767) / 65535);
    }
  }
  // The decoder stops once it has every row, before the CRC of the last image data chunk: the
  // chunks left are read too, so that damage anywhere in the image data is caught.
  if (failed(spng_decode_chunks(context.get()))) return false;
  image = std::move(read);
  return true;
}

bool ReadSpriteImage(const std::string& path, SpriteImage& image, std::string& error) {
  std::string data;
  return ReadSpriteFile(path, data, error) && DecodeSpriteImage(data, path, image, error);
}

}  // namespace bbw::tool
