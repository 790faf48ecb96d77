// The tool's subcommands. Each Add...Command function adds its subcommand and options to the
// command line; the returned entry's `run` runs it once the command line is parsed and gives the
// exit status.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

namespace bbw::tool {

// Exit status: 0 the work was done; 1 the module ended the job (an abort); 2 nothing was run or
// an output could not be written (bad command line, bad input file, module or solver not
// loadable, unwritable file, a job above a limit, an output that would replace an input); 3 the
// job ran but the solver returned a code other than 0, logged by the module or not, so the
// records are the module's fallback ones.
constexpr int exitRan = 0;
constexpr int exitAborted = 1;
constexpr int exitCannotRun = 2;
constexpr int exitSolverFailure = 3;

struct CommandEntry {
  CLI::App* subcommand = nullptr;
  std::function<int()> run;
};

// bbwjob run JOB.json: runs a job file and writes its weights and pictures.
CommandEntry AddRunCommand(CLI::App& app);

// bbwjob mesh SPRITE.png --out JOB.json: traces a sprite's mesh and writes it as a job file.
CommandEntry AddMeshCommand(CLI::App& app);

// bbwjob skin SPRITE.png --bones BONES.json --out W.json: traces, meshes and weights a sprite.
CommandEntry AddSkinCommand(CLI::App& app);

// bbwjob export RESULT --format F --out FILE: writes a skinned sprite in an animation format.
CommandEntry AddExportCommand(CLI::App& app);

// bbwjob pose RESULT --rotate BONE=DEGREES ... --png P: draws a skinned sprite posed beside its
// rest pose.
CommandEntry AddPoseCommand(CLI::App& app);

// "3 vertices", "1 vertex".
inline std::string Counted(long long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace bbw::tool
