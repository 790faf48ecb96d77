// Writing a skinned sprite in Spine's JSON format, as a weighted mesh attachment.
//
// The mesh attachment, in the format's words:
//   type       "mesh"; the region's name, path, color and sequence are kept;
//   uvs        per vertex (u, v): its sprite pixel divided by the sprite's size (v down, as the
//              image is stored);
//   triangles  three vertex indices per triangle;
//   hull       the number of vertices on the parts' outer outlines, which come first: the format
//              takes the first `hull` vertices as the mesh's outline;
//   edges      every outline's edges (outer outlines and holes), each loop closed on itself, as
//              pairs of vertex indices times 2 (the format's own convention), so no edge joins
//              two parts and the holes' outlines stay constrained when the mesh is edited;
//   vertices   the weighted form: per vertex the number of its bones, then for each bone its
//              index, the vertex in that bone's setup-pose local coordinates, and its weight
//              (WeightLimits.h says which bones a vertex keeps);
//   width, height  the region's size (a new skeleton: the sprite's).
// Skinning the setup pose gives the mesh back: for every vertex, the weighted sum of (bone world
// transform x bind position) is where the region attachment drew that pixel.
//
// Two ways to write:
// - Into the skeleton the bones came from: the chosen region attachment's JSON value is replaced
//   by the mesh, in its place in its skin; every other byte of the file stays as it was.
// - A new skeleton, for bones that come from a bones file: one Spine bone per bone, under an
//   added root bone at the sprite's bottom centre (so the sprite stands on the skeleton's
//   origin, y up, one unit a pixel); bone i's weights go to Spine bone i + 1. Each bone starts
//   at its start point and points along its segment (a point handle takes its parent's
//   direction), with its length; one slot and one skin ("default") hold the mesh, named after
//   the sprite's file, and the skeleton's "images" folder is the sprite's, relative to the new
//   file.
//
// Failure modes: a weighted bone whose setup-pose transform collapses (zero scale) has no local
// coordinates to give; the message names it.
#pragma once

#include <string>

#include "tools/SkinnedSprite.h"
#include "tools/formats/SpinePlacement.h"
#include "tools/formats/WeightLimits.h"

namespace bbw::tool {

// The skeleton's text with the placement's attachment replaced by the mesh of `sprite`, whose
// bones are the skeleton's bones in their order.
bool SpineTextWithMesh(const SpineSkeleton& skeleton, const SpinePlacement& placement,
                       const SkinnedSprite& sprite, const WeightLimits& limits, std::string& text,
                       std::string& error);

// A new skeleton holding `sprite`'s bones and its mesh, to be written at `outputPath`.
bool NewSpineSkeletonText(const SkinnedSprite& sprite, const WeightLimits& limits,
                          const std::string& outputPath, std::string& text, std::string& error);

}  // namespace bbw::tool
