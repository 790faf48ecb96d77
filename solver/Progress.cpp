#include "solver/Progress.h"

namespace bbw::solver {

namespace {

// Per thread, so that concurrent calls from a host's job threads report to their own callers.
struct ProgressSink {
  TeskProgressFunction function = nullptr;
  void* context = nullptr;
};

thread_local ProgressSink progressSink;

}  // namespace

void ReportProgress(const char* stage, int32_t step, int32_t stepCount) {
  if (progressSink.function) progressSink.function(progressSink.context, stage, step, stepCount);
}

}  // namespace bbw::solver

extern "C" void TeskSetProgress(TeskProgressFunction function, void* context) {
  bbw::solver::progressSink = {function, context};
}
