/*
 * Turns the result code of a run's first solver call into a verdict and lines of advice.
 * ExplainSolverResult picks the case by code; for codes 1 and 2 it asks UnusableMesh or
 * NoBoneOnMesh, which compare the job with the working mesh that the solver was given to find the
 * likeliest cause. Nothing is changed or run again.
 */
#include "tools/ExplainSolverResult.h"

#include <cmath>

namespace bbw::tool {

namespace {

std::string N(int64_t value) { return std::to_string(value); }

// Added after the explanation for codes 1 and 2 only, the ones whose logged sentence gives that
// advice.
const char* const outlineAdvice =
    "the Outline Detail that the log mentions is a setting of the editor that traced the mesh; "
    "bbwjob has none: change the mesh or the bones in the job file";

bool AllFinite(const std::vector<Point2>& points) {
  for (const Point2& p : points)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  return true;
}

// The order matters: coordinates that are not finite come first, and a job without triangles is
// caught before the working count is tested, which would otherwise yield "all 0 triangles".
std::string UnusableMesh(const host::JobInput& job, const host::SolverCall& call) {
  if (!AllFinite(call.workingVertices))
    return "a bone sample's coordinates are beyond single precision (the bone's ends lie too far "
           "out); move the control points nearer the origin";
  const int64_t triangles = static_cast<int64_t>(job.indices.size() / 3);
  if (triangles == 0) return "the job has no triangles; list three indices per triangle";
  if (call.arguments.workingTriangleCount == 0)
    return "all " + N(triangles) +
           " triangles of the job have a doubled area below 0.5 square pixels, so the module "
           "dropped them all; check that the vertices are in pixels and that each triangle's "
           "corners are not on one line";
  // workingTriangleCount counts indices, three per triangle, so 12 is shown as 4 triangles.
  return "none of the working mesh's " + N(call.arguments.workingTriangleCount / 3) +
         " triangles is usable: all are too thin, or too small for the precision of "
         "coordinates so far from the origin";
}

std::string NoBoneOnMesh(const host::JobInput& job, const host::SolverCall& call) {
  if (job.bones.empty()) return "the job has no bones";
  // Equal counts mean that no bone point was inserted into the mesh, for example 850 vertices
  // before and after. A larger working count means some points did fall inside, so thin triangles
  // are blamed instead.
  if (call.arguments.workingVertexCount == call.arguments.vertexCount)
    return "no bone lies over the mesh: none of the bones' samples and control points falls "
           "inside a triangle, so the solver has no vertex to fix a bone's weight at; move the "
           "bones over the mesh";
  return "the bones' points that fall inside the mesh lie only in triangles too thin to use, so "
         "the solver has no vertex to fix a bone's weight at; move the bones over the mesh";
}

}  // namespace

SolverVerdict ExplainSolverResult(const host::JobInput& job, const host::RunResult& result) {
  SolverVerdict verdict;
  // An aborted run, or one that never reached the solver, has no code to explain and gives an
  // empty verdict with `failed` false.
  if (result.aborted || result.solverCalls.empty()) return verdict;
  const host::SolverCall& call = result.solverCalls.front();
  const int32_t code = call.resultCode;
  verdict.failed = code != 0;
  switch (code) {
    case 0:
      break;
    case 1:
      verdict.lines = {UnusableMesh(job, call), outlineAdvice};
      break;
    case 2:
      verdict.lines = {NoBoneOnMesh(job, call), outlineAdvice};
      break;
    case 3:
      // The first text is for a failure that the log leaves out, so it also has to say that the
      // records are fallback ones.
      verdict.lines = {
          job.suppressInternalError != 0
              ? "the solver failed (result code 3, its algebra failed), which the job's "
                "suppressInternalError keeps out of the log; every record is the fallback record"
              : "the solver's algebra failed (a factorisation that did not succeed, values that "
                "are not finite, or too little memory); try fewer samplesPerBone or a mesh "
                "without very thin triangles"};
      break;
    // `failed` is already true here, so an unfamiliar code still counts as a failure.
    default:
      verdict.lines = {"the solver returned result code " + N(code) +
                       ", which the module does not know, so its records may not be usable"};
      break;
  }
  return verdict;
}

}  // namespace bbw::tool
