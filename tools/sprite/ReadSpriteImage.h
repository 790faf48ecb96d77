// ReadSpriteImage: reads a PNG file into a SpriteImage.
//
// Every PNG colour type and bit depth is read (grey, grey with alpha, RGB, RGBA, palette; 1 to
// 16 bits), with a tRNS chunk turned into alpha; an image without alpha is opaque everywhere.
// The decoder is libspng: a small, maintained reader that decodes every format straight to
// 16-bit RGBA in one call, checks every chunk's CRC (the file is read to its end for that) and
// bounds the size of what it allocates for chunks. The alternatives were cairo's reader, which
// keeps 8 bits only (a 16-bit alpha below 1/255 would become 0 and its pixel vanish), and
// libpng, whose error handling runs through setjmp.
//
// Inputs: the file's path. Output: the image. Failure modes (false, with one line in `error`
// that names the file): the file cannot be read; it is not a PNG (no PNG signature); its header
// gives a side of 0 or more than maxSpriteSide pixels, or more than maxSpritePixels pixels; the
// data is damaged or ends early (the decoder's reason is given).
#pragma once

#include <string>

#include "tools/sprite/SpriteImage.h"

namespace bbw::tool {

// The largest sprite read. A side of 16384 pixels is the largest texture of common GPUs; the
// pixel count keeps the decoded image (4 bytes a pixel; a 16-bit one 6, and 8 more while it is
// decoded) below about 400 MB.
constexpr int32_t maxSpriteSide = 16384;
constexpr int64_t maxSpritePixels = int64_t{1} << 26;

bool ReadSpriteImage(const std::string& path, SpriteImage& image, std::string& error);

// Its two halves, for callers that tell a file that cannot be read from one that is not a
// sprite: the file's bytes (failing only when it cannot be read), then the image they hold,
// `name` standing for the file in messages.
bool ReadSpriteFile(const std::string& path, std::string& data, std::string& error);
bool DecodeSpriteImage(const std::string& data, const std::string& name, SpriteImage& image,
                       std::string& error);

}  // namespace bbw::tool
