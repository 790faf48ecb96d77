/*
 * Builds a small skinned grid mesh in memory and turns it into test files. StripSprite computes
 * vertices, triangles, bones and weights from the column count alone. WriteStripFiles takes such a
 * sprite, has StripPng draw a picture of its size and SkinResultText serialise its data, and puts
 * both in one folder. The functions share no state: the sprite carries everything between them.
 */
#include "tools/tests/formats/StripFixture.h"

#include <cairo.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>
#include <vector>

namespace bbw::tool::test {

namespace {

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  // Cairo may hand over the PNG in several pieces, so each is appended; the explicit length
  // matters because PNG data contains zero bytes.
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

SkinnedSprite StripSprite(int columns) {
  SkinnedSprite sprite;
  SpriteMesh& mesh = sprite.mesh;
  // With 9 columns the strip is 96 by 24 pixels. At least 2 columns are needed: one would give
  // zero width, and the weights would divide 0 by 0.
  const float width = stripSpacing * static_cast<float>(columns - 1);
  const float height = 2 * stripSpacing;
  mesh.imagePath = "strip.png";
  mesh.imageWidth = static_cast<int32_t>(width);
  mesh.imageHeight = static_cast<int32_t>(height);

  // Outline: top row left to right, bottom row right to left, the middle row's ends between.
  std::map<std::pair<int, int>, int32_t> index;
  // Vertices are numbered in the order they are added, not by grid position, so the map keeps each
  // grid point's number for the triangles.
  auto add = [&](int column, int row) {
    index[{column, row}] = static_cast<int32_t>(mesh.vertices.size());
    mesh.vertices.push_back({stripSpacing * column, stripSpacing * row});
  };
  for (int c = 0; c < columns; ++c) add(c, 0);
  add(columns - 1, 1);
  for (int c = columns - 1; c >= 0; --c) add(c, 2);
  add(0, 1);
  // Taken before the interior vertices are added, so it counts the outline alone: 20 of the 27
  // vertices for 9 columns.
  const int32_t outline = static_cast<int32_t>(mesh.vertices.size());
  for (int c = 1; c < columns - 1; ++c) add(c, 1);
  mesh.loops.push_back({0, outline, 0, false});
  mesh.outerOutlineVertexCount = outline;
  mesh.outlineVertexCount = outline;
  for (int row = 0; row < 2; ++row)
    for (int c = 0; c + 1 < columns; ++c) {
      const int32_t a = index[{c, row}], b = index[{c + 1, row}];
      const int32_t d = index[{c, row + 1}], e = index[{c + 1, row + 1}];
      mesh.triangles.insert(mesh.triangles.end(), {a, b, e, a, e, d});
    }

  const float third = width / 3;
  const float middle = stripSpacing;
  sprite.bones = {{"upper", -1, {0, middle}, {third, middle}},
                  {"lower", 0, {third, middle}, {2 * third, middle}},
                  {"hand", 1, {2 * third, middle}, {width, middle}}};
  // Each bone's weight is 1 at its middle and falls linearly to 0 at the next bone's middle.
  const float centres[3] = {third / 2, 1.5f * third, 2.5f * third};
  for (const Point2& vertex : mesh.vertices) {
    BoneWeightRecord record{};
    // Clamping gives each end of the strip wholly to one bone. For width 96 the centres are 16, 48
    // and 80: x = 24 gives t = 0.25 and weights 0.75 and 0.25, while x = 96 becomes 80 and gives
    // bones 1 and 2 the weights 0 and 1.
    const float x = std::clamp(vertex.x, centres[0], centres[2]);
    const int32_t low = x < centres[1] ? 0 : 1;
    const float t = (x - centres[low]) / (centres[low + 1] - centres[low]);
    record.boneIndex[0] = low;
    record.weight[0] = 1.0f - t;
    record.boneIndex[1] = low + 1;
    record.weight[1] = t;
    sprite.weights.push_back(record);
  }
  return sprite;
}

std::string StripPng(int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  const double colours[3][3] = {{0.9, 0.1, 0.1}, {0.1, 0.8, 0.1}, {0.1, 0.1, 0.9}};
  for (int part = 0; part < 3; ++part) {
    cairo_set_source_rgb(cr, colours[part][0], colours[part][1], colours[part][2]);
    // Each band is one pixel wider than its third and the next is painted over the overlap, so
    // rounding leaves no gap between colours.
    cairo_rectangle(cr, width * part / 3.0, 0, width / 3.0 + 1, height);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  std::string bytes;
  cairo_surface_write_to_png_stream(surface, AppendBytes, &bytes);
  cairo_surface_destroy(surface);
  return bytes;
}

std::string SkinResultText(const SkinnedSprite& sprite) {
  using nlohmann::json;
  const SpriteMesh& mesh = sprite.mesh;
  json root;
  root["sprite"] = {{"path", mesh.imagePath}, {"width", mesh.imageWidth}, {"height", mesh.imageHeight}};
  root["vertices"] = json::array();
  for (const Point2& v : mesh.vertices) root["vertices"].push_back({v.x, v.y});
  root["indices"] = mesh.triangles;
  root["outlines"] = json::array();
  for (const OutlineLoop& loop : mesh.loops)
    root["outlines"].push_back(
        {{"first", loop.first}, {"count", loop.count}, {"part", loop.part}, {"hole", loop.hole}});
  root["bones"] = json::array();
  // Parents are written by name, null for a root, so a non-negative parent must be a valid index
  // into sprite.bones.
  for (const SkinBone& bone : sprite.bones)
    root["bones"].push_back({{"name", bone.name},
                             {"parent", bone.parent < 0 ? json(nullptr) : json(sprite.bones[bone.parent].name)},
                             {"start", {bone.start.x, bone.start.y}},
                             {"end", {bone.end.x, bone.end.y}}});
  root["weights"] = json::array();
  for (const BoneWeightRecord& record : sprite.weights)
    root["weights"].push_back({{"bones", record.boneIndex}, {"weights", record.weight}});
  return root.dump();
}

std::filesystem::path WriteStripFiles(const SkinnedSprite& sprite,
                                      const std::filesystem::path& folder,
                                      const std::string& name) {
  // The image path has to be relative here, since joining an absolute path would discard the
  // folder.
  WriteWholeFile(folder / sprite.mesh.imagePath,
                 StripPng(sprite.mesh.imageWidth, sprite.mesh.imageHeight));
  const std::filesystem::path result = folder / (name + ".json");
  WriteWholeFile(result, SkinResultText(sprite));
  return result;
}

std::string ReadWholeFile(const std::filesystem::path& path) {
  // Binary mode keeps line endings unchanged, which byte-for-byte comparisons rely on. A file that
  // cannot be opened yields an empty string.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteWholeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

}  // namespace bbw::tool::test
