// MissedBones: constraints for the bones that no working vertex lies on.
//
// A bone drawn just outside the art (or whose samples all fell outside every triangle) finds no
// vertex of its own (BoneVertices), so nothing holds its weight at 1 and it would get weight 0
// everywhere: the user's bone would move nothing. Such a bone is held instead at the vertices
// nearest to nine points evenly spread along it (its ends included), each vertex taken when it
// lies within `MissedBoneReach` of its point and belongs to no bone yet. A bone farther from
// the mesh than the reach keeps weight 0, as a bone that has nothing to do with this mesh should.
//
// Inputs: positions and bones in the solver's frame (where the mesh's diagonal is 1), which
// vertices may be constrained (those of usable triangles with positive mass), and `boneOf` from
// BoneVertices. Output: `boneOf` with the missed bones' vertices added.
#pragma once

#include <stdint.h>

#include <vector>

#include "solver/SolverTypes.h"

namespace bbw::solver {

// A twentieth of the mesh's diagonal: about 36 px on a 512 x 512 sprite.
constexpr double MissedBoneReach = 0.05;

void AddVerticesOfMissedBones(const std::vector<Vec2>& positions,
                              const std::vector<Segment>& bones,
                              const std::vector<char>& constrainable,
                              std::vector<int32_t>& boneOf);

}  // namespace bbw::solver
