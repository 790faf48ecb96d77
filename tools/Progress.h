// Showing where a long run spends its time, on standard error.
//
// The run reports each stage as it begins ("reading", "preparing", the solver's "assembling",
// "factorising", "solving" and "active-set step", "writing"). Nothing is shown for a run that
// ends within `quietSeconds`: most runs do, and a line that flashes by tells nothing. After
// that, a ticker thread shows the stage under way with the time since the run began, rewritten
// in place on a terminal four times a second; each finished stage keeps its own line. With
// ProgressMode::Always (--progress) the lines start at once and also go to a stream that is not
// a terminal, one line per stage and at most one per second for the steps of a stage; with
// Never (--quiet) nothing is shown.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace bbw::tool {

enum class ProgressMode { Auto, Always, Never };

// Shown only for runs longer than this (ProgressMode::Auto).
constexpr double quietSeconds = 1.0;

struct Progress {
  ProgressMode mode = ProgressMode::Auto;
  FILE* stream = stderr;
  bool terminal = false;
  std::chrono::steady_clock::time_point start;
  std::mutex mutex;
  std::condition_variable wake;
  std::thread ticker;
  bool ended = false;
  std::string stage;       // under way
  int32_t step = 0;        // within the stage
  int32_t stepCount = 0;   // 0 when not known
  bool lineOpen = false;   // a terminal line is shown, without its newline yet
  bool shown = false;      // anything was shown
  bool suspended = false;  // the tool is printing other lines
  double lastStepShown = -1.0;
};

// Starts timing the run; in Auto mode only when `stream` is a terminal.
void StartProgress(Progress& progress, ProgressMode mode, FILE* stream);

// A new stage, or a step of the stage under way.
void ReportProgress(Progress& progress, const char* stage, int32_t step = 0,
                    int32_t stepCount = 0);

// Lets the tool print lines of its own: a line under way is finished, and nothing more is shown
// until the next report.
void SuspendProgress(Progress& progress);

// Ends the report: the last line is finished with the whole time, when anything was shown.
void EndProgress(Progress& progress);

// For the solver's TeskSetProgress: `context` is the Progress.
void SolverProgress(void* context, const char* stage, int32_t step, int32_t stepCount);

}  // namespace bbw::tool
