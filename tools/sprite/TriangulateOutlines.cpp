#include "tools/sprite/TriangulateOutlines.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Delaunay_mesh_face_base_2.h>
#include <CGAL/Delaunay_mesh_vertex_base_2.h>
#include <CGAL/Delaunay_mesher_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Spatial_sort_traits_adapter_2.h>
#include <CGAL/spatial_sort.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace bbw::tool {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using VertexBase = CGAL::Delaunay_mesh_vertex_base_2<
    Kernel, CGAL::Triangulation_vertex_base_with_info_2<int32_t, Kernel>>;
// A face's number: its nesting while the domain is marked, later its triangle in the mesh.
using FaceBase = CGAL::Delaunay_mesh_face_base_2<
    Kernel, CGAL::Constrained_Delaunay_triangulation_face_base_2<
                Kernel, CGAL::Constrained_triangulation_face_base_2<
                            Kernel, CGAL::Triangulation_face_base_with_info_2<int32_t, Kernel>>>>;
using Structure = CGAL::Triangulation_data_structure_2<VertexBase, FaceBase>;
using Triangulation = CGAL::Constrained_Delaunay_triangulation_2<Kernel, Structure>;
using Point = Triangulation::Point;
using VertexHandle = Triangulation::Vertex_handle;
using FaceHandle = Triangulation::Face_handle;

struct BoneSegment {
  double ax, ay, bx, by;
};

double SquaredDistanceToBone(double x, double y, const BoneSegment& bone) {
  const double vx = bone.bx - bone.ax, vy = bone.by - bone.ay;
  const double length = vx * vx + vy * vy;
  double t = length > 0 ? ((x - bone.ax) * vx + (y - bone.ay) * vy) / length : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const double dx = x - bone.ax - vx * t, dy = y - bone.ay - vy * t;
  return dx * dx + dy * dy;
}

double SquaredDistanceToBones(double x, double y, const std::vector<BoneSegment>& bones) {
  double nearest = INFINITY;
  for (const BoneSegment& bone : bones)
    nearest = std::min(nearest, SquaredDistanceToBone(x, y, bone));
  return nearest;
}

// The mesher's criteria: the angle bound everywhere, and an edge length bound that is halved
// within a bone's reach. It follows CGAL's Delaunay_mesh_size_criteria_2, with the size bound
// taken at each triangle's centroid instead of one bound for the whole mesh.
class BoneSizeCriteria {
 public:
  BoneSizeCriteria(double edgeLength, std::vector<BoneSegment> bones)
      : edgeLength_(edgeLength), bones_(std::move(bones)) {}

  // First the squared sine of the smallest angle, then the squared longest edge over the
  // squared size bound; a triangle above 1 in size is refined first, largest first.
  struct Quality : std::pair<double, double> {
    Quality() = default;
    Quality(double sine, double size) : std::pair<double, double>(sine, size) {}
    double sine() const { return first; }
    double size() const { return second; }
    bool operator<(const Quality& other) const {
      if (size() > 1) return other.size() > 1 ? size() > other.size() : true;
      if (other.size() > 1) return false;
      return sine() < other.sine();
    }
  };

  class Is_bad {
   public:
    explicit Is_bad(const BoneSizeCriteria& criteria) : criteria_(&criteria) {}

    CGAL::Mesh_2::Face_badness operator()(const Quality& quality) const {
      if (quality.size() > 1) return CGAL::Mesh_2::IMPERATIVELY_BAD;
      return quality.sine() < meshAngleBoundSquaredSine ? CGAL::Mesh_2::BAD
                                                          : CGAL::Mesh_2::NOT_BAD;
    }

    CGAL::Mesh_2::Face_badness operator()(const FaceHandle& face, Quality& quality) const {
      const Point& a = face->vertex(0)->point();
      const Point& b = face->vertex(1)->point();
      const Point& c = face->vertex(2)->point();
      const double sideA = CGAL::to_double(CGAL::squared_distance(b, c));
      const double sideB = CGAL::to_double(CGAL::squared_distance(c, a));
      const double sideC = CGAL::to_double(CGAL::squared_distance(a, b));
      double sides[3] = {sideA, sideB, sideC};
      std::sort(sides, sides + 3);
      const double bound = criteria_->SizeBound((a.x() + b.x() + c.x()) / 3,
                                                (a.y() + b.y() + c.y()) / 3);
      quality.second = sides[2] / (bound * bound);
      if (quality.size() > 1) {
        quality.first = 1;
        return CGAL::Mesh_2::IMPERATIVELY_BAD;
      }
      // A triangle with an edge shorter than a pixel sits in a feature of the sprite narrower
      // than a pixel; refining it for its angle would only make smaller ones.
      if (sides[0] < minRefinedEdge * minRefinedEdge) {
        quality.first = 1;
        return CGAL::Mesh_2::NOT_BAD;
      }
      const double doubledArea = 2 * CGAL::to_double(CGAL::area(a, b, c));
      quality.first = doubledArea * doubledArea / (sides[2] * sides[1]);
      return (*this)(quality);
    }

   private:
    const BoneSizeCriteria* criteria_;
  };

  Is_bad is_bad_object() const { return Is_bad(*this); }

  double SizeBound(double x, double y) const {
    const double reach = edgeLength_ * edgeLength_;
    for (const BoneSegment& bone : bones_)
      if (SquaredDistanceToBone(x, y, bone) <= reach) return edgeLength_ / 2;
    return edgeLength_;
  }

 private:
  double edgeLength_;
  std::vector<BoneSegment> bones_;
};

using Mesher = CGAL::Delaunay_mesher_2<Triangulation, BoneSizeCriteria>;

// Marks the faces inside the part: those reached from outside across an odd number of
// outlines.
void MarkDomain(Triangulation& triangulation) {
  for (FaceHandle face : triangulation.all_face_handles()) face->info() = -1;
  std::vector<std::pair<FaceHandle, int32_t>> border = {{triangulation.infinite_face(), 0}};
  std::vector<FaceHandle> queue;
  for (size_t next = 0; next < border.size(); ++next) {
    const auto [start, nesting] = border[next];
    if (start->info() != -1) continue;
    queue = {start};
    start->info() = nesting;
    while (!queue.empty()) {
      const FaceHandle face = queue.back();
      queue.pop_back();
      face->set_in_domain(nesting % 2 == 1);
      for (int i = 0; i < 3; ++i) {
        const FaceHandle neighbour = face->neighbor(i);
        if (neighbour->info() != -1) continue;
        if (face->is_constrained(i)) {
          border.push_back({neighbour, nesting + 1});
        } else {
          neighbour->info() = nesting;
          queue.push_back(neighbour);
        }
      }
    }
  }
}

// The vertices along the outline segment from `from` to `to`, the mesher's points on it
// included, `from` first and `to` left out.
void CollectSegment(const Triangulation& triangulation, VertexHandle from, VertexHandle to,
                    std::vector<VertexHandle>& loop) {
  const Point& p = from->point();
  const Point& q = to->point();
  const double length = std::sqrt(CGAL::to_double(CGAL::squared_distance(p, q)));
  VertexHandle at = from;
  while (at != to) {
    loop.push_back(at);
    const double remaining = CGAL::to_double(CGAL::squared_distance(at->point(), q));
    VertexHandle best;
    double bestRemaining = remaining;
    auto edge = triangulation.incident_edges(at), done = edge;
    do {
      if (triangulation.is_infinite(*edge) || !triangulation.is_constrained(*edge)) continue;
      const FaceHandle face = edge->first;
      VertexHandle other = face->vertex(Triangulation::cw(edge->second));
      if (other == at) other = face->vertex(Triangulation::ccw(edge->second));
      const double left = CGAL::to_double(CGAL::squared_distance(other->point(), q));
      // The mesher's points on a segment are computed in double precision, so they lie off
      // its line by rounding only: far below a millionth of its length.
      const double offLine =
          std::fabs(CGAL::to_double(CGAL::area(p, q, other->point()))) * 2 / length;
      if (left < bestRemaining && offLine <= 1e-6 * length) {
        bestRemaining = left;
        best = other;
      }
    } while (++edge != done);
    at = best;
  }
}

struct Segment {
  double ax, ay, bx, by;
};

double SquaredDistanceToSegment(double x, double y, const Segment& segment) {
  return SquaredDistanceToBone(x, y, {segment.ax, segment.ay, segment.bx, segment.by});
}

// A part's outline segments in a uniform grid of square cells, each cell listing the segments
// that come within `reach` of it: whether a point is within reach of an outline is then one
// cell's look. Cells are at least 16 pixels wide, so that the grid has at most one cell for
// 256 pixels of the part's bounds however fine the mesh.
struct SegmentGrid {
  double cell = 1, x0 = 0, y0 = 0;
  int32_t columns = 0, rows = 0;
  std::vector<Segment> segments;
  std::vector<int32_t> cellStart;        // columns * rows + 1 entries
  std::vector<int32_t> segmentsOfCells;  // those of cell c from cellStart[c]
};

SegmentGrid MakeSegmentGrid(const std::vector<const Outline*>& outlines, double reach) {
  SegmentGrid grid;
  grid.cell = std::max(reach, 16.0);
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (const Outline* outline : outlines) {
    for (size_t i = 0; i < outline->size(); ++i) {
      const PixelCorner& a = (*outline)[i];
      const PixelCorner& b = (*outline)[(i + 1) % outline->size()];
      grid.segments.push_back({double(a.x), double(a.y), double(b.x), double(b.y)});
      minX = std::min(minX, double(a.x)), maxX = std::max(maxX, double(a.x));
      minY = std::min(minY, double(a.y)), maxY = std::max(maxY, double(a.y));
    }
  }
  grid.x0 = minX - reach;
  grid.y0 = minY - reach;
  grid.columns = static_cast<int32_t>((maxX - minX + 2 * reach) / grid.cell) + 1;
  grid.rows = static_cast<int32_t>((maxY - minY + 2 * reach) / grid.cell) + 1;
  // The cells of the segment's bounds grown by reach, in two passes: count, then fill.
  auto forCells = [&](const Segment& s, auto&& visit) {
    const int32_t i0 = static_cast<int32_t>((std::min(s.ax, s.bx) - reach - grid.x0) / grid.cell);
    const int32_t i1 = static_cast<int32_t>((std::max(s.ax, s.bx) + reach - grid.x0) / grid.cell);
    const int32_t j0 = static_cast<int32_t>((std::min(s.ay, s.by) - reach - grid.y0) / grid.cell);
    const int32_t j1 = static_cast<int32_t>((std::max(s.ay, s.by) + reach - grid.y0) / grid.cell);
    for (int32_t j = std::max(j0, 0); j <= std::min(j1, grid.rows - 1); ++j)
      for (int32_t i = std::max(i0, 0); i <= std::min(i1, grid.columns - 1); ++i)
        visit(j * grid.columns + i);
  };
  grid.cellStart.assign(size_t(grid.columns) * grid.rows + 1, 0);
  for (const Segment& s : grid.segments) forCells(s, [&](int32_t c) { ++grid.cellStart[c + 1]; });
  for (size_t c = 1; c < grid.cellStart.size(); ++c) grid.cellStart[c] += grid.cellStart[c - 1];
  grid.segmentsOfCells.resize(grid.cellStart.back());
  std::vector<int32_t> filled(grid.cellStart.begin(), grid.cellStart.end() - 1);
  for (int32_t k = 0; k < static_cast<int32_t>(grid.segments.size()); ++k)
    forCells(grid.segments[k], [&](int32_t c) { grid.segmentsOfCells[filled[c]++] = k; });
  return grid;
}

// Whether an outline segment lies within `distance` (at most the reach the grid was made for)
// of (x, y).
bool NearOutline(const SegmentGrid& grid, double x, double y, double distance) {
  const int32_t i = static_cast<int32_t>((x - grid.x0) / grid.cell);
  const int32_t j = static_cast<int32_t>((y - grid.y0) / grid.cell);
  if (i < 0 || j < 0 || i >= grid.columns || j >= grid.rows) return false;
  const int32_t c = j * grid.columns + i;
  for (int32_t k = grid.cellStart[c]; k < grid.cellStart[c + 1]; ++k)
    if (SquaredDistanceToSegment(x, y, grid.segments[grid.segmentsOfCells[k]]) <
        distance * distance)
      return true;
  return false;
}

// Seeds the part's interior with hexagonal lattices of points before refining: the mesher then
// only refines what is left near the outlines and between the zones, instead of growing the
// whole interior one circumcentre at a time (on a 1024-pixel sprite its queue of bad faces
// costs about 3.5 microseconds a vertex, the lattice's range insert about 1). The lattice
// spacing is latticeSpacing of the size bound, edgeLength away from the bones and half of it
// within their reach, so that the lattice triangles already meet both bounds; points keep half
// a spacing from the outlines and the coarse lattice keeps a spacing from the fine zone, where
// the mesher fills in.
void SeedInterior(Triangulation& triangulation, const std::vector<const Outline*>& outlines,
                  const std::vector<BoneSegment>& bones, double edgeLength) {
  const double coarse = latticeSpacing * edgeLength, fine = coarse / 2;
  const SegmentGrid grid = MakeSegmentGrid(outlines, coarse / 2);
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (const PixelCorner& c : *outlines[0]) {
    minX = std::min(minX, double(c.x)), maxX = std::max(maxX, double(c.x));
    minY = std::min(minY, double(c.y)), maxY = std::max(maxY, double(c.y));
  }
  std::vector<Point> points;
  FaceHandle hint;
  auto lattice = [&](double spacing, auto&& inZone) {
    // A point nearer than minRefinedEdge to an outline would make triangles that the mesher
    // leaves unrefined for their angle; such fine meshes are left to the mesher alone.
    if (spacing / 2 < minRefinedEdge) return;
    const double rowHeight = spacing * std::sqrt(3.0) / 2;
    int32_t row = 0;
    for (double y = minY + spacing / 2; y < maxY; y += rowHeight, ++row) {
      for (double x = minX + spacing / 2 * (row % 2 == 0 ? 1 : 2); x < maxX; x += spacing) {
        if (NearOutline(grid, x, y, spacing / 2) || !inZone(x, y)) continue;
        const Point point(x, y);
        hint = triangulation.locate(point, hint);
        if (triangulation.is_infinite(hint) || !hint->is_in_domain()) continue;
        points.push_back(point);
      }
    }
  };
  // The fine zone is the bones' reach; the coarse one starts a coarse spacing beyond it, so that
  // no coarse triangle has its centroid within reach.
  const double nearBone = edgeLength * edgeLength;
  const double farFromBones = (edgeLength + coarse) * (edgeLength + coarse);
  lattice(coarse, [&](double x, double y) {
    return bones.empty() || SquaredDistanceToBones(x, y, bones) >= farFromBones;
  });
  if (!bones.empty()) {
    lattice(fine, [&](double x, double y) {
      return SquaredDistanceToBones(x, y, bones) <= nearBone;
    });
  }
  if (points.empty()) return;
  triangulation.insert(points.begin(), points.end());
  MarkDomain(triangulation);
}

struct PartMesh {
  std::vector<std::vector<VertexHandle>> loops;  // outer first, then the holes
  std::vector<VertexHandle> interior;
  std::vector<FaceHandle> faces;
};

// The faces of the part around `at` between its outline edges to `next` and to `previous`: the
// fan of one pass of the outline through `at`.
std::vector<FaceHandle> Fan(const Triangulation& triangulation, VertexHandle at,
                            VertexHandle next) {
  std::vector<FaceHandle> fan;
  FaceHandle face;
  int entry = 0;  // the edge of `face` through which the turn came in
  if (!triangulation.is_edge(at, next, face, entry)) return fan;
  if (!face->is_in_domain()) {
    const FaceHandle other = face->neighbor(entry);
    entry = triangulation.mirror_index(face, entry);
    face = other;
  }
  // Turn around `at` from face to face, across its edges at `at`, up to the other outline edge.
  // A fan has fewer faces than the mesh has; the bound only guards against a broken structure.
  const size_t bound = triangulation.number_of_faces();
  while (face->is_in_domain() && fan.size() < bound) {
    fan.push_back(face);
    const int self = face->index(at);
    const int exit = entry == Triangulation::cw(self) ? Triangulation::ccw(self)
                                                       : Triangulation::cw(self);
    if (face->is_constrained(exit)) break;
    const FaceHandle following = face->neighbor(exit);
    entry = triangulation.mirror_index(face, exit);
    face = following;
  }
  return fan;
}

}  // namespace

void TriangulateOutlines(const std::vector<TracedPart>& parts, const std::vector<SkinBone>& bones,
                         double edgeLength, SpriteMesh& mesh) {
  std::vector<BoneSegment> segments;
  for (const SkinBone& bone : bones)
    segments.push_back({bone.start.x, bone.start.y, bone.end.x, bone.end.y});
  const BoneSizeCriteria criteria(edgeLength, segments);

  std::vector<Triangulation> triangulations(parts.size());
  std::vector<PartMesh> meshes(parts.size());
  for (size_t p = 0; p < parts.size(); ++p) {
    Triangulation& triangulation = triangulations[p];
    std::vector<const Outline*> outlines = {&parts[p].outer};
    for (const Outline& hole : parts[p].holes) outlines.push_back(&hole);
    // Every corner first, then the segments: a corner inserted among the long triangles across
    // an outline that is already constrained flips many of them. The corners go in in the
    // mesher's spatial order: taken along an outline, each would lie outside the convex hull
    // of those before and flip the whole fan behind it.
    std::vector<Point> points;
    for (const Outline* outline : outlines)
      for (const PixelCorner& c : *outline) points.emplace_back(c.x, c.y);
    std::vector<size_t> order(points.size());
    std::iota(order.begin(), order.end(), 0);
    using SortTraits =
        CGAL::Spatial_sort_traits_adapter_2<Kernel, CGAL::Pointer_property_map<Point>::type>;
    CGAL::spatial_sort(order.begin(), order.end(), SortTraits(CGAL::make_property_map(points)));
    std::vector<VertexHandle> inserted(points.size());
    FaceHandle hint;  // each corner is looked for from the one before, near it
    for (const size_t k : order) {
      inserted[k] = triangulation.insert(points[k], hint);
      hint = inserted[k]->face();
    }
    std::vector<std::vector<VertexHandle>> corners;
    for (size_t o = 0, k = 0; o < outlines.size(); k += outlines[o]->size(), ++o)
      corners.emplace_back(inserted.begin() + k, inserted.begin() + k + outlines[o]->size());
    for (const std::vector<VertexHandle>& handles : corners)
      for (size_t i = 0; i < handles.size(); ++i)
        triangulation.insert_constraint(handles[i], handles[(i + 1) % handles.size()]);
    MarkDomain(triangulation);
    SeedInterior(triangulation, outlines, segments, edgeLength);
    Mesher mesher(triangulation, criteria);
    mesher.init(true);
    mesher.refine_mesh();

    PartMesh& part = meshes[p];
    for (VertexHandle v : triangulation.finite_vertex_handles()) v->info() = -1;
    for (const std::vector<VertexHandle>& handles : corners) {
      std::vector<VertexHandle> loop;
      for (size_t i = 0; i < handles.size(); ++i)
        CollectSegment(triangulation, handles[i], handles[(i + 1) % handles.size()], loop);
      for (VertexHandle v : loop) v->info() = 0;
      part.loops.push_back(std::move(loop));
    }
    for (FaceHandle face : triangulation.finite_face_handles()) {
      if (!face->is_in_domain()) continue;
      part.faces.push_back(face);
      for (int c = 0; c < 3; ++c) {
        if (face->vertex(c)->info() == -1) {
          face->vertex(c)->info() = 0;
          part.interior.push_back(face->vertex(c));
        }
      }
    }
  }

  // Indices in the mesh's order: outer outlines, hole outlines, interior vertices. Where the
  // outlines of a part pass one point twice (its pixels touch there at a corner only), each
  // pass gets a vertex of its own, used by the triangles on its side: the part is not joined
  // through that point, as its pixels are not.
  mesh.vertices.clear();
  mesh.triangles.clear();
  mesh.loops.clear();
  for (PartMesh& part : meshes)
    for (auto& loop : part.loops)
      for (VertexHandle v : loop) v->info() = -1;
  struct SecondPass {
    size_t part;
    VertexHandle at, next;
    int32_t index;
  };
  std::vector<SecondPass> secondPasses;
  auto add = [&](VertexHandle v) {
    const int32_t index = static_cast<int32_t>(mesh.vertices.size());
    mesh.vertices.push_back(
        {static_cast<float>(v->point().x()), static_cast<float>(v->point().y())});
    return index;
  };
  auto addLoop = [&](size_t part, size_t which) {
    const std::vector<VertexHandle>& loop = meshes[part].loops[which];
    OutlineLoop record;
    record.first = static_cast<int32_t>(mesh.vertices.size());
    record.count = static_cast<int32_t>(loop.size());
    record.part = static_cast<int32_t>(part);
    record.hole = which > 0;
    for (size_t i = 0; i < loop.size(); ++i) {
      const int32_t index = add(loop[i]);
      if (loop[i]->info() < 0) {
        loop[i]->info() = index;
      } else {
        secondPasses.push_back({part, loop[i], loop[(i + 1) % loop.size()], index});
      }
    }
    mesh.loops.push_back(record);
  };
  for (size_t p = 0; p < meshes.size(); ++p) addLoop(p, 0);
  mesh.outerOutlineVertexCount = static_cast<int32_t>(mesh.vertices.size());
  for (size_t p = 0; p < meshes.size(); ++p)
    for (size_t h = 1; h < meshes[p].loops.size(); ++h) addLoop(p, h);
  mesh.outlineVertexCount = static_cast<int32_t>(mesh.vertices.size());
  for (PartMesh& part : meshes)
    for (VertexHandle v : part.interior) v->info() = add(v);

  for (PartMesh& part : meshes) {
    for (FaceHandle face : part.faces) {
      face->info() = static_cast<int32_t>(mesh.triangles.size() / 3);
      for (int c = 0; c < 3; ++c) mesh.triangles.push_back(face->vertex(c)->info());
    }
  }
  for (const SecondPass& pass : secondPasses) {
    for (FaceHandle face : Fan(triangulations[pass.part], pass.at, pass.next))
      mesh.triangles[3 * size_t(face->info()) + face->index(pass.at)] = pass.index;
  }
}

}  // namespace bbw::tool
