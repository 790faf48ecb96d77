// The size of a PNG image from its header (the signature, then the IHDR chunk), without
// decoding it: the readers need it to turn texture coordinates into sprite pixels.
#pragma once

#include <cstdint>
#include <string>

namespace bbw::tool {

// `bytes` is the file's content (at least its first 24 bytes); `name` names it in the message.
bool PngSize(const std::string& bytes, const std::string& name, int32_t& width, int32_t& height,
             std::string& error);

}  // namespace bbw::tool
