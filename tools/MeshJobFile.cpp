/*
 * Turns a meshed job into JSON text and writes it through WriteStreamFile to whatever path it is
 * handed. All arrays are converted to SingleJson values before the file is opened, so the fill
 * callback only streams them out. Texture coordinates are the one part computed here; the rest
 * comes from the job as it stands.
 */
#include "tools/MeshJobFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "tools/OutputFiles.h"
#include "tools/SingleJson.h"

namespace bbw::tool {

namespace {

std::vector<SingleJson> Pairs(const std::vector<Point2>& points) {
  std::vector<SingleJson> items;
  items.reserve(points.size());
  for (const Point2& p : points) items.push_back(PointJson(p));
  return items;
}

}  // namespace

bool WriteMeshJobFile(const std::string& path, const host::JobInput& job, const SpriteMesh& mesh,
                      std::string& error) {
  std::vector<SingleJson> indices(job.indices.begin(), job.indices.end());
  std::vector<SingleJson> bones;
  for (const BoneEdge& bone : job.bones) bones.push_back(SingleJson::array({bone.start, bone.end}));
  std::vector<Point2> uvs;
  // One pair per mesh vertex in the same order, since readers match UVs to vertices by position.
  uvs.reserve(mesh.vertices.size());
  // Dividing in double rounds to float only once: x = 64 in an image 256 wide gives u = 0.25.
  for (const Point2& p : mesh.vertices)
    uvs.push_back({static_cast<float>(static_cast<double>(p.x) / mesh.imageWidth),
                   static_cast<float>(static_cast<double>(p.y) / mesh.imageHeight)});

  return WriteStreamFile(path, [&](std::ostream& file) {
    file << "{\n  \"vertices\": " << WrappedArray(Pairs(job.vertices), 6)
         << ",\n  \"indices\": " << WrappedArray(indices, 24)
         << ",\n  \"controlPoints\": " << WrappedArray(Pairs(job.controlPoints), 4)
         << ",\n  \"bones\": " << WrappedArray(bones, 8)
         << ",\n  \"samplesPerBone\": " << job.samplesPerBone
         << ",\n  \"uvs\": " << WrappedArray(Pairs(uvs), 4) << "\n}\n";
    // Stream errors need no check here, because WriteStreamFile tests the stream after closing it.
    return true;
  }, error);
}

}  // namespace bbw::tool
