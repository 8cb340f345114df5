// What importing a plain OBJ costs on the thread that drops it: the scan
// for a material library line and the parse that proves the file readable,
// for a model of one million triangles.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "zem_editor_model/model_import.hpp"
#include "zem_render/model_asset.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kColumns = 1000;
constexpr int kRows = 500;  // 1000 x 500 quads, two triangles each

struct Fixture {
  fs::path root;
  fs::path obj;
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "zem-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    obj = root / "terrain.obj";
    std::ofstream out(obj);
    out << "# a height field\n";
    for (int r = 0; r <= kRows; ++r)
      for (int c = 0; c <= kColumns; ++c) out << "v " << c << ' ' << ((r * 7 + c * 3) % 11) * 0.1 << ' ' << r << '\n';
    auto at = [](int r, int c) { return r * (kColumns + 1) + c + 1; };
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kColumns; ++c) {
        out << "f " << at(r, c) << ' ' << at(r + 1, c) << ' ' << at(r, c + 1) << '\n';
        out << "f " << at(r, c + 1) << ' ' << at(r + 1, c) << ' ' << at(r + 1, c + 1) << '\n';
      }
  }
  ~Fixture() { fs::remove_all(root); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_PlainObjScan(benchmark::State& state) {
  const fs::path& obj = fixture().obj;
  for (auto _ : state) benchmark::DoNotOptimize(zem_editor::model_needs_conversion(obj).value());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(obj)));
}
BENCHMARK(BM_PlainObjScan)->Unit(benchmark::kMillisecond);

// The whole main-thread work of a plain OBJ import before the copy.
void BM_PlainObjScanAndParse(benchmark::State& state) {
  const fs::path& obj = fixture().obj;
  for (auto _ : state) {
    if (zem_editor::model_needs_conversion(obj).value()) state.SkipWithError("the OBJ names a material library");
    auto mesh = zem_render::model_asset::load_obj_file(obj);
    if (!mesh || mesh->vertices.size() != 3u * 2 * kColumns * kRows) state.SkipWithError("the OBJ did not parse");
    benchmark::DoNotOptimize(mesh);
  }
}
BENCHMARK(BM_PlainObjScanAndParse)->Unit(benchmark::kMillisecond);

}  // namespace
