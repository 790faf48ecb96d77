// InsertPointsIntoTriangles: makes each point that lies in a working triangle a vertex of the
// working mesh, fanned into the first triangle that contains it.
//
// Inputs: points[pointCount]. In/out: positions with positionCount entries and room for
// positionCapacity; triangles with triangleCount entries (a multiple of 3) and room for
// triangleCapacity. Precondition: every corner index in triangles is below positionCount.
//
// For each point in order, the search covers the triangles present at that moment, those appended
// for earlier points included, and takes the first one that contains the point: none of its three
// edge values is negative, or none is positive (so both windings, and points on edges and
// corners, count). The point is appended as vertex p, and (a, b, p), (b, c, p), (c, a, p) are
// appended; the containing triangle stays as it was. A point no triangle contains is left out.
// An insertion that would not fit ends the job with the index-out-of-range abort before anything
// of it is written.
//
// Works on plain storage: no per-element guard and no host call besides that abort.
#pragma once

#include "module/Records.h"

namespace bbw {

void InsertPointsIntoTriangles(const Point2* points, int32_t pointCount, Point2* positions,
                               int32_t positionCapacity, int32_t& positionCount,
                               int32_t* triangles, int32_t triangleCapacity,
                               int32_t& triangleCount);

}  // namespace bbw
