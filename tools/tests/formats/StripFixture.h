// A small skinned sprite for the format tests: a strip of `columns` by 3 grid vertices, 12
// pixels apart, with three bones in a chain along its middle line and weights that blend
// linearly from one bone's middle to the next one's (every weight 0 or at least 0.1, so no
// pruning rule touches them). The sprite is a PNG whose left third is red, middle third green
// and right third blue, so a picture shows where each part went.
#pragma once

#include <filesystem>
#include <string>

#include "tools/SkinnedSprite.h"

namespace bbw::tool::test {

constexpr float stripSpacing = 12.0f;

// The sprite, with `mesh.imagePath` "strip.png" (a file of the folder it is written to). Vertex
// order: the outline clockwise on screen from the top-left corner, then the interior vertices.
SkinnedSprite StripSprite(int columns = 9);

// The sprite's PNG file, `width` by `height` pixels.
std::string StripPng(int width, int height);

// Writes the sprite's PNG and its skin result file (`name`.json) into `folder`; returns the
// result file's path.
std::filesystem::path WriteStripFiles(const SkinnedSprite& sprite,
                                      const std::filesystem::path& folder,
                                      const std::string& name = "strip");

// The skin result file's JSON text for `sprite`.
std::string SkinResultText(const SkinnedSprite& sprite);

std::string ReadWholeFile(const std::filesystem::path& path);
void WriteWholeFile(const std::filesystem::path& path, const std::string& text);

}  // namespace bbw::tool::test
