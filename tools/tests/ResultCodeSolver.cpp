// A solver for the tool's tests of result codes that the real solver returns only when its
// algebra fails: it returns the job's solverOption as its result code and leaves the records as
// the module made them.
#include "solver/Tesk.h"

extern "C" VORLUND_EXPORT int32_t Tesk(int32_t solverOption, const bbw::Point2*, int32_t, int32_t,
                                       const int32_t*, int32_t, const bbw::Point2*, int32_t,
                                       const bbw::BoneEdge*, int32_t, const void*, int32_t,
                                       bbw::BoneWeightRecord*) {
  return solverOption;
}
