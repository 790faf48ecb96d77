// TriangulateOutlines: the sprite's mesh from its simplified outlines.
//
// Each part is meshed on its own: a constrained Delaunay triangulation of its outer outline and
// its holes, refined by CGAL's 2D Delaunay mesher (Ruppert's and Shewchuk's refinement) until
// every triangle's smallest angle is at least about 20.7 degrees (the mesher's proven bound,
// squared sine 0.125; see minRefinedEdge for the one exception) and its longest edge at most
// the size bound: `edgeLength`, and half of it within a bone's reach, so that the mesh is finer
// where the sprite bends. A triangle is within a bone's reach when its centroid lies at most
// `edgeLength` from the bone (for a zero-length bone, from its point). Before refining, the
// interior is seeded with hexagonal lattices of points a little closer than the size bound (see
// latticeSpacing), away from the outlines: the mesher, which pays for every point it adds
// through its queue of bad triangles, then only completes the mesh near the outlines and
// between the coarse and fine zones, with the same bounds. Meshing the parts apart
// means they share no vertex, even where their outlines meet at a pixel corner, so weights never
// pass from one part to another.
//
// CGAL's mesher is the field's standard: exact predicates, guaranteed termination and angle
// bound, and constrained edges split where needed so that the outlines are kept exactly. The
// triangles near an outline corner sharper than the bound keep that corner's angle (no
// refinement can improve it); SimplifyOutlines keeps such corners at 30 degrees or more.
//
// Inputs: the simplified parts (outlines that neither cross nor touch except at shared
// corners), the bones (in sprite pixels), the edge length in pixels (at least 1;
// the tool takes 6 and more, see tools/SpriteOptions.cpp). Output:
// vertices, triangles and outline loops of `mesh`, in its stated order: the outer outlines part
// by part, then the holes part by part, then the interior vertices; each outline's vertices in
// its order, the points that the mesher inserted on it included. The image fields of `mesh` are
// left as they are. No failure modes.
#pragma once

#include <vector>

#include "tools/SkinnedSprite.h"
#include "tools/sprite/TraceRegions.h"

namespace bbw::tool {

// The mesher's bound on the squared sine of a triangle's smallest angle: 0.125 is the largest
// for which its termination is proven, an angle of 20.7 degrees.
constexpr double meshAngleBoundSquaredSine = 0.125;

// Triangles with an edge shorter than a pixel are not refined for their angle. They only occur
// in features of the sprite narrower than a pixel (a one-pixel strip beside a one-pixel notch),
// where the mesher has split a pixel edge; refining them further would halve the edge again and
// bring the doubled area below the module's 0.5 threshold. There the angle bound gives way (down
// to about 10 degrees on the tests' random speckle) and the doubled area stays at 0.5 or more.
constexpr double minRefinedEdge = 1.0;

// The spacing of the points that seed a part's interior, over the size bound there. Chosen so
// that meshes keep about as many vertices as the mesher alone gives them (the figure of
// bench/FigureSprite.h at 512 pixels: 996 against 995; at 1024: 2555 against 2595): the
// mesher's own triangles have edges well below the bound, so a lattice at the bound would make
// meshes some 15% coarser.
constexpr double latticeSpacing = 0.7;

void TriangulateOutlines(const std::vector<TracedPart>& parts, const std::vector<SkinBone>& bones,
                         double edgeLength, SpriteMesh& mesh);

}  // namespace bbw::tool
