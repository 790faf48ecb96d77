// Tracing and meshing generated figure sprites (bench/FigureSprite.h) of 256 to 2048 pixels a
// side, with their bones, at the default settings: the time of `bbwjob mesh` less reading the
// file, against the sprite's size. The counters give the mesh's size.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/FigureSprite.h"
#include "tools/sprite/MakeSpriteMesh.h"

namespace {

void BM_MeshSprite(benchmark::State& state) {
  const bbw::bench::FigureSprite sprite =
      bbw::bench::MakeFigureSprite(static_cast<int32_t>(state.range(0)));
  const bbw::tool::SpriteMeshSettings settings;
  bbw::tool::SpriteMesh mesh;
  for (auto _ : state) {
    bbw::tool::SpriteMeshReport report;
    std::string error;
    if (!bbw::tool::MeshSpriteImage(sprite.image, "figure", settings, sprite.bones, mesh, report,
                                    error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(mesh.vertices.data());
  }
  state.counters["vertices"] = static_cast<double>(mesh.vertices.size());
  state.counters["triangles"] = static_cast<double>(mesh.triangles.size() / 3);
}

}  // namespace

BENCHMARK(BM_MeshSprite)->RangeMultiplier(2)->Range(256, 2048)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
