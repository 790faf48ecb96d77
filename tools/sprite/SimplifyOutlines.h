// SimplifyOutlines: fewer outline corners, with every opaque pixel kept inside and the outlines
// kept apart.
//
// Each outline keeps a subset of its pixel corners. A run of corners is replaced by the segment
// between its ends only when:
//  - every corner of the run lies on the part's side of the segment (or on it), so the segment
//    only ever passes over transparent pixels and the part's pixels all stay inside;
//  - every corner of the run lies within `margin` pixels of the segment's line. Every point
//    between the run and the segment then lies within `margin` of the run, which runs along the
//    edges of the part's pixels: the outline grows at most `margin` over transparent pixels;
//  - the angles at both ends, inside the part, are at least minOutlineAngleDegrees;
//  - the segment keeps outlineClearance from every other segment of every outline (the other
//    parts' included) that it does not end on; of a segment that leaves the same corner, it
//    keeps that distance from the far end, and that segment from its own far end, so that no
//    narrow wedge opens there; and no corner of another outline, or of another stretch of its
//    own, lies in the area between the run and the segment.
// Corners that two outlines share, or that one outline passes twice (where pixels touch only at
// a corner), are always kept, so outlines that meet there still only meet there.
//
// The runs are chosen greedily, each as long as the rules allow, outline by outline; the
// original pixel edge always satisfies them, so every outline can be finished. The greedy choice
// is the usual one for outward-only simplification: it is linear in the outline length times
// the run length, and on sprites it gives outlines within a few percent of the fewest corners.
//
// Inputs: the traced parts and the margin (in pixels, at least 0). Output: the parts with
// simplified outlines, in the same order, each outline starting at a corner it kept. No failure
// modes.
#pragma once

#include <vector>

#include "tools/sprite/TraceRegions.h"

namespace bbw::tool {

// The narrowest gap that the traced outlines have: one transparent pixel between two parts, or
// between two stretches of one outline. Simplified outlines keep at least this distance, so that
// no gap of the sprite narrows and parts stay as far apart as their pixels are.
constexpr double outlineClearance = 1.0;

// The smallest angle a simplified outline makes at a corner, inside its part. The mesh's
// triangles cannot be better shaped than the outline's sharpest corner allows; 30 degrees keeps
// every corner well above the mesh's 20-degree bound. Pixel outlines only turn by right angles.
constexpr double minOutlineAngleDegrees = 30.0;

std::vector<TracedPart> SimplifyOutlines(const std::vector<TracedPart>& parts, int32_t width,
                                         int32_t height, double margin);

}  // namespace bbw::tool
