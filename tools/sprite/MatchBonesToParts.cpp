/*
 * Finds which mesh parts no bone touches and which bones touch no part. PartOfTriangles first
 * labels every triangle with its part; MatchBonesToParts then tests each bone's segment against
 * the triangles, using exact sign cases for containment and crossing. Touching a border counts as
 * meeting throughout.
 */
#include "tools/sprite/MatchBonesToParts.h"

#include <algorithm>
#include <numeric>

namespace bbw::tool {

namespace {

// The part of each triangle, through the vertices that triangles share: a union-find over the
// vertices, each set named by the part of an outline vertex in it.
std::vector<int32_t> PartOfTriangles(const SpriteMesh& mesh) {
  std::vector<int32_t> root(mesh.vertices.size());
  std::iota(root.begin(), root.end(), 0);
  // Each step points the vertex at its grandparent, which shortens the chains as they are walked
  // and keeps later lookups quick.
  auto find = [&](int32_t v) {
    while (root[v] != v) v = root[v] = root[root[v]];
    return v;
  };
  const size_t triangleCount = mesh.triangles.size() / 3;
  // Joins the second and third corner to the first. Triangles 0, 1, 2 and 2, 3, 4 end in one set
  // through vertex 2.
  for (size_t t = 0; t < triangleCount; ++t)
    for (int c = 1; c < 3; ++c) root[find(mesh.triangles[3 * t + c])] = find(mesh.triangles[3 * t]);
  // A set without an outline vertex keeps -1, and the matching below passes over its triangles.
  std::vector<int32_t> partOfRoot(mesh.vertices.size(), -1);
  for (const OutlineLoop& loop : mesh.loops)
    for (int32_t v = loop.first; v < loop.first + loop.count; ++v) partOfRoot[find(v)] = loop.part;
  std::vector<int32_t> parts(triangleCount);
  for (size_t t = 0; t < triangleCount; ++t) parts[t] = partOfRoot[find(mesh.triangles[3 * t])];
  return parts;
}

// The sign of the cross product tells on which side of the line ab the point lies, with 0 for on
// it: a (0,0), b (1,0), p (0,1) gives 1. Coordinates are widened to double before subtracting, to
// avoid rounding the differences to float.
int Side(const Point2& a, const Point2& b, const Point2& p) {
  const double d =
      (double{b.x} - a.x) * (double{p.y} - a.y) - (double{b.y} - a.y) * (double{p.x} - a.x);
  return (d > 0) - (d < 0);
}

// Accepts three sides without opposite signs, so either winding works and points on an edge or
// corner count as inside.
bool InTriangle(const Point2& a, const Point2& b, const Point2& c, const Point2& p) {
  const int d0 = Side(a, b, p), d1 = Side(b, c, p), d2 = Side(c, a, p);
  return (d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0);
}

bool Between(float a, float b, float p) { return std::min(a, b) <= p && p <= std::max(a, b); }

// The closed segments pq and ab meet.
bool SegmentsMeet(const Point2& p, const Point2& q, const Point2& a, const Point2& b) {
  const int s1 = Side(p, q, a), s2 = Side(p, q, b), s3 = Side(a, b, p), s4 = Side(a, b, q);
  // Strictly opposite sides both ways is a plain crossing; any touch makes a product 0 and falls
  // through to the tests below.
  if (s1 * s2 < 0 && s3 * s4 < 0) return true;
  auto onSegment = [](const Point2& u, const Point2& v, const Point2& w) {
    return Between(u.x, v.x, w.x) && Between(u.y, v.y, w.y);
  };
  // A zero side only puts the point on the infinite line, so its range is checked too. For p
  // (0,0), q (4,0), a (2,0), b (2,3), s1 is 0 and a lies between p and q, so they meet.
  return (s1 == 0 && onSegment(p, q, a)) || (s2 == 0 && onSegment(p, q, b)) ||
         (s3 == 0 && onSegment(a, b, p)) || (s4 == 0 && onSegment(a, b, q));
}

// The end points catch a bone lying wholly inside, which crosses no edge; the edge tests catch one
// passing through with both ends outside.
bool BoneMeetsTriangle(const SkinBone& bone, const Point2& a, const Point2& b, const Point2& c) {
  return InTriangle(a, b, c, bone.start) || InTriangle(a, b, c, bone.end) ||
         SegmentsMeet(bone.start, bone.end, a, b) || SegmentsMeet(bone.start, bone.end, b, c) ||
         SegmentsMeet(bone.start, bone.end, c, a);
}

}  // namespace

BonePartMatch MatchBonesToParts(const SpriteMesh& mesh, const std::vector<SkinBone>& bones) {
  const std::vector<int32_t> partOf = PartOfTriangles(mesh);
  int32_t partCount = 0;
  for (const OutlineLoop& loop : mesh.loops) partCount = std::max(partCount, loop.part + 1);
  std::vector<char> held(partCount, 0);
  BonePartMatch match;
  for (size_t b = 0; b < bones.size(); ++b) {
    // A part already known to hold a bone is skipped, unless this bone has yet to meet any.
    bool met = false;
    for (size_t t = 0; t < partOf.size(); ++t) {
      // After its first hit a bone is still tested against parts not yet held, so one bone can
      // hold several parts.
      if (partOf[t] < 0 || (met && held[partOf[t]])) continue;
      const int32_t* corner = &mesh.triangles[3 * t];
      if (BoneMeetsTriangle(bones[b], mesh.vertices[corner[0]], mesh.vertices[corner[1]],
                            mesh.vertices[corner[2]])) {
        held[partOf[t]] = 1;
        met = true;
      }
    }
    if (!met) match.partlessBones.push_back(static_cast<int32_t>(b));
  }
  for (int32_t p = 0; p < partCount; ++p)
    if (!held[p]) match.bonelessParts.push_back(p);
  return match;
}

}  // namespace bbw::tool
