// bbwjob: computes bone weights with the bbwjob module. Each subcommand lives in its own file;
// this one only lists them and runs the one the command line names.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/Commands.h"

int main(int argc, char** argv) {
  using namespace bbw::tool;
  // The solver's factorisation library brings the OpenMP runtime, which reads its settings when it
  // is loaded with the solver. By default its threads spin between parallel regions, burning cores
  // that the solver's own threads (or other jobs) could use; here they wait passively unless the
  // user chose otherwise. Its team of 4 gains nothing on sprite meshes, whose supernodes are
  // small, and waking it costs a quarter of the factorisation: one thread, unless the user chose.
  // OpenBLAS, which the factorisation's dense kernels run on where it is installed, likewise
  // starts threads of its own that spin after each call; the solver's threads are enough.
  // Set first, while the tool has no other thread.
  setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
  setenv("OMP_THREAD_LIMIT", "1", 0);
  setenv("OPENBLAS_NUM_THREADS", "1", 0);
  CLI::App app{"Computes bone weights for 2D meshes with the bbwjob module.", "bbwjob"};
  app.set_version_flag("--version", std::string("bbwjob ") + BBW_VERSION);
  app.require_subcommand(1, 1);
  app.footer(
      "Exit status: 0 the work was done; 1 the module ended the job; 2 nothing was run or an\n"
      "output could not be written; 3 the job ran but the solver failed.");

  const std::vector<CommandEntry> commands = {
      AddRunCommand(app),
      AddMeshCommand(app),
      AddSkinCommand(app),
      AddExportCommand(app),
      AddPoseCommand(app),
  };

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& failure) {
    const int code = app.exit(failure);
    return code == 0 ? 0 : exitCannotRun;
  }
  for (const CommandEntry& command : commands)
    if (command.subcommand->parsed()) return command.run();
  return exitCannotRun;
}
