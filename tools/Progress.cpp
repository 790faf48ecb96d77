/*
 * Times a run and shows its current stage on one stream, written to by both the reporting thread
 * and a ticker thread. A report stores the stage in the Progress under its mutex and tries to show
 * it; on a terminal the ticker shows the stored stage again every 250 ms, so the clock moves
 * between reports. StartProgress must come first, and EndProgress must run before the Progress is
 * destroyed, because it joins the ticker.
 */
#include "tools/Progress.h"

#include <unistd.h>

namespace bbw::tool {

namespace {

double Elapsed(const Progress& progress) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - progress.start).count();
}

std::string StageText(const Progress& progress) {
  std::string text = progress.stage;
  // Step 3 of a stage "solving" reads "solving 3 of 10", or "solving 3" when the count is 0; step
  // 0 leaves the bare name.
  if (progress.step > 0) {
    text += " " + std::to_string(progress.step);
    if (progress.stepCount > 0) text += " of " + std::to_string(progress.stepCount);
  }
  return text;
}

// Shows the stage under way; called with the mutex held.
void Show(Progress& progress, bool stageChanged) {
  const double elapsed = Elapsed(progress);
  if (progress.mode == ProgressMode::Auto && elapsed < quietSeconds) return;
  if (progress.stage.empty() || progress.suspended) return;
  if (progress.terminal) {
    // The carriage return goes back to the start of the line, and the escape sequence after the
    // text erases what a longer earlier text left behind.
    std::fprintf(progress.stream, "\rbbwjob: %6.1f s %s\x1b[K", elapsed,
                 StageText(progress).c_str());
    progress.lineOpen = true;
  } else {
    // With a line shown at 4.2 s, a step at 4.9 s is dropped and one at 5.3 s is printed.
    if (!stageChanged && elapsed - progress.lastStepShown < 1.0) return;
    std::fprintf(progress.stream, "bbwjob: %6.1f s %s\n", elapsed, StageText(progress).c_str());
    progress.lastStepShown = elapsed;
  }
  progress.shown = true;
  std::fflush(progress.stream);
}

void Tick(Progress& progress) {
  std::unique_lock<std::mutex> lock(progress.mutex);
  while (!progress.ended) {
    // Waiting releases the mutex, so reports can get in. `ended` is tested again after waking, so
    // that nothing is drawn once the run is over.
    progress.wake.wait_for(lock, std::chrono::milliseconds(250));
    if (!progress.ended) Show(progress, false);
  }
}

}  // namespace

void StartProgress(Progress& progress, ProgressMode mode, FILE* stream) {
  progress.stream = stream;
  progress.terminal = isatty(fileno(stream)) == 1;
  progress.mode = mode;
  if (mode == ProgressMode::Auto && !progress.terminal) progress.mode = ProgressMode::Never;
  // The ticker reads the start time, mode and stream, so all are set before it is started.
  progress.start = std::chrono::steady_clock::now();
  // Only a terminal line is rewritten between reports.
  if (progress.mode != ProgressMode::Never && progress.terminal)
    progress.ticker = std::thread(Tick, std::ref(progress));
}

void ReportProgress(Progress& progress, const char* stage, int32_t step, int32_t stepCount) {
  if (progress.mode == ProgressMode::Never) return;
  std::lock_guard<std::mutex> lock(progress.mutex);
  const bool changed = progress.stage != stage;
  // A finished stage keeps its line on a terminal.
  if (changed && progress.lineOpen) {
    std::fputc('\n', progress.stream);
    progress.lineOpen = false;
  }
  progress.suspended = false;
  progress.stage = stage;
  progress.step = step;
  progress.stepCount = stepCount;
  if (changed) progress.lastStepShown = -1.0;
  Show(progress, changed);
}

void SuspendProgress(Progress& progress) {
  if (progress.mode == ProgressMode::Never) return;
  std::lock_guard<std::mutex> lock(progress.mutex);
  if (progress.lineOpen) std::fputc('\n', progress.stream);
  progress.lineOpen = false;
  progress.suspended = true;
  std::fflush(progress.stream);
}

void EndProgress(Progress& progress) {
  if (progress.mode == ProgressMode::Never) return;
  {
    std::lock_guard<std::mutex> lock(progress.mutex);
    progress.ended = true;
  }
  // The mutex is already released here: the ticker needs it to wake up and leave its loop, so
  // joining with it held would deadlock.
  progress.wake.notify_all();
  if (progress.ticker.joinable()) progress.ticker.join();
  if (progress.lineOpen) std::fputc('\n', progress.stream);
  if (progress.shown) std::fprintf(progress.stream, "bbwjob: %6.1f s done\n", Elapsed(progress));
  progress.lineOpen = false;
  std::fflush(progress.stream);
}

void SolverProgress(void* context, const char* stage, int32_t step, int32_t stepCount) {
  ReportProgress(*static_cast<Progress*>(context), stage, step, stepCount);
}

}  // namespace bbw::tool
