// Types shared by the solver's operations.
#pragma once

#include <stdint.h>

#include <Eigen/Sparse>

namespace bbw::solver {

using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

// Result codes of the solver.
enum ResultCode : int32_t {
  ResultSuccess = 0,
  ResultUnusableMesh = 1,
  ResultNoConstrainedBone = 2,
  ResultAlgebraFailure = 3,
};

// A position in the solver's frame (see MeshFrame), in double precision.
struct Vec2 {
  double x;
  double y;
};

// A bone's segment in the solver's frame.
struct Segment {
  Vec2 start;
  Vec2 end;
};

// A triangle of the working mesh: three indices into the working vertices.
struct Triangle {
  int32_t corner[3];
};

}  // namespace bbw::solver
