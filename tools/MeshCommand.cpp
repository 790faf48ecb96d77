// bbwjob mesh SPRITE.png [--bones BONES.json] --out JOB.json [tracing and meshing options]
//
// Reads the sprite (and the bones file), traces and meshes the sprite, and writes the job file
// of the mesh with the bones' control points, for `bbwjob run` or another host.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/BonesFile.h"
#include "tools/Commands.h"
#include "tools/MeshJobFile.h"
#include "tools/OutputFiles.h"
#include "tools/OutputTargets.h"
#include "tools/SkinJob.h"
#include "tools/SpriteOptions.h"
#include "tools/sprite/MakeSpriteMesh.h"

namespace bbw::tool {

namespace {

// What the command line fills in for one run. An empty bonesPath means the mesh is made without
// bones.
struct MeshSettings {
  std::string spritePath;
  std::string bonesPath;
  std::string outPath;
  SpriteMeshSettings mesh;
};

// Runs the command in an order that puts cheap refusals first: output paths, then bones, then the
// sprite, and the output file is touched last. Each step leaves its message in error, and the
// first failure prints it and returns exitCannotRun.
int Mesh(const MeshSettings& settings) {
  std::string error;
  std::vector<NamedFile> inputs = {{"sprite", settings.spritePath}};
  // Listed only when given, so the check covers just the files this run will read.
  if (!settings.bonesPath.empty()) inputs.push_back({"bones file", settings.bonesPath});
  if (!CheckOutputTargets({{"--out", settings.outPath}}, inputs, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitCannotRun;
  }
  // Stays empty without a bones file, and the later steps then run with no bones.
  std::vector<SkinBone> bones;
  if (!settings.bonesPath.empty() && !ReadBonesFile(settings.bonesPath, bones, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitCannotRun;
  }
  SpriteImage image;
  SpriteMesh mesh;
  SpriteMeshReport report;
  // The bones must be read by now, because meshing takes them as an input.
  if (!MakeSpriteMesh(settings.spritePath, settings.mesh, bones, image, mesh, report, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitCannotRun;
  }
  PrintSpriteMeshReport(settings.spritePath, mesh, report);
  WarnOfUnmatchedBones(mesh, bones);

  const host::JobInput job = BuildSkinJob(mesh, bones, settings.mesh.edgeLength);
  // The path given here is the temporary file chosen by WriteOutputFile, not outPath, so the
  // writer must use its parameter. The captures by reference hold because the writer is called
  // before this function returns.
  const FileWriter write = [&](const std::string& path, std::string& problem) {
    return WriteMeshJobFile(path, job, mesh, problem);
  };
  if (!WriteOutputFile(settings.outPath, write, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitCannotRun;
  }
  std::printf("wrote %s (%s, %s)\n", settings.outPath.c_str(),
              Counted(static_cast<long long>(job.controlPoints.size()), "control point",
                      "control points")
                  .c_str(),
              Counted(static_cast<long long>(job.bones.size()), "bone", "bones").c_str());
  return exitRan;
}

}  // namespace

CommandEntry AddMeshCommand(CLI::App& app) {
  // Shared ownership is needed because the options keep references to these fields and parsing
  // happens after this function has returned. The callback below holds a copy of the pointer, so
  // the settings outlive both parsing and the run.
  auto settings = std::make_shared<MeshSettings>();
  CLI::App* mesh =
      app.add_subcommand("mesh", "Trace a sprite's mesh from its alpha and write it as a job file");
  mesh->add_option("SPRITE", settings->spritePath, "The sprite (PNG)")
      ->required()
      ->type_name("FILE");
  mesh->add_option("--bones", settings->bonesPath,
                   "The sprite's bones (JSON, in image pixels); the mesh is finer near them")
      ->type_name("BONES.json");
  mesh->add_option("--out", settings->outPath, "The job file to write")
      ->required()
      ->type_name("JOB.json");
  AddSpriteMeshOptions(mesh, settings->mesh);
  return {mesh, [settings] { return Mesh(*settings); }};
}

}  // namespace bbw::tool
