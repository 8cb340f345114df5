// One frame of the interface editor's canvas over a document of about 300
// elements (26 rows of labels, buttons with shadows and borders, panels and
// sprites, and 3 included interfaces), drawing 10 sprites from the icon
// theme, beside the interface runtime's layout and painting of the same
// document: the canvas aims at no more than the runtime's time.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zem_editor_interface/interface_draft.hpp"
#include "zem_editor_interface/interface_editor.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_model/templates.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_xui/doc.hpp"
#include "zem_xui/font.hpp"
#include "zem_xui/layout.hpp"
#include "zem_xui/paint.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 26;
constexpr int kSprites = 10;
constexpr int kIncludes = 3;
const ImVec2 kScreen{1600.0f, 1000.0f};
const ImRect kContent{ImVec2(40.0f, 40.0f), ImVec2(1560.0f, 960.0f)};

std::string cell(int r, int c) {
  switch (c % 4) {
    case 0:
      return fmt::format("<label text=\"Item {} {}\" font-size=\"14px\" />", r, c);
    case 1:
      return fmt::format(
          "<button id=\"b{}_{}\" text=\"Go {}\" background=\"#333355\" border=\"1px #ffffff\" "
          "box-shadow=\"0 2px 4px #00000088\" />",
          r, c, c);
    case 2:
      return "<panel background=\"#202030\" border-radius=\"4\" />";
    default:
      return fmt::format("<image src=\"sprites/s{}.png\" width=\"20\" />", (r * 9 + c) % kSprites);
  }
}

// interfaces/main.xui and its includes: 265 elements in the document and 12
// in each included one.
void write_documents(const fs::path& project) {
  fs::create_directories(project / "interfaces");
  std::string main = "<interface><panel padding=\"8\" gap=\"2\">";
  for (int r = 0; r < kRows; ++r) {
    main += fmt::format("<row id=\"row{}\" height=\"24\" gap=\"4\" padding=\"2\">", r);
    for (int c = 0; c < 9; ++c) main += cell(r, c);
    main += "</row>";
  }
  for (int i = 0; i < kIncludes; ++i) main += fmt::format("<xui interface=\"part{}.xui\" />", i);
  main += "</panel></interface>";
  std::ofstream(project / "interfaces/main.xui") << main;
  for (int i = 0; i < kIncludes; ++i) {
    std::string part = fmt::format("<interface><row id=\"part{}\" y=\"{}\" height=\"30\">", i, 700 + i * 40);
    for (int c = 0; c < 10; ++c) part += cell(100 + i, c);
    part += "</row></interface>";
    std::ofstream(project / fmt::format("interfaces/part{}.xui", i)) << part;
  }
  // Ten sprites from the icon theme (the shipped icon as a stand-in when the
  // theme is missing).
  fs::create_directories(project / "sprites");
  std::vector<fs::path> icons;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/share/icons/Adwaita/48x48/legacy", ec)) {
    if (entry.path().extension() == ".png" && icons.size() < kSprites) icons.push_back(entry.path());
  }
  for (int k = 0; k < kSprites; ++k) {
    const fs::path to = project / fmt::format("sprites/s{}.png", k);
    if (k < static_cast<int>(icons.size())) fs::copy_file(icons[static_cast<std::size_t>(k)], to, ec);
  }
}

struct Project {
  fs::path folder;
  zem_editor::EditorState state = zem_editor::new_editor_state();

  Project() {
    char pattern[] = "/tmp/zem-canvas-bench-XXXXXX";
    folder = fs::path(mkdtemp(pattern)) / "game";
    zem_editor::NewProjectOptions options;
    options.title = "Canvas";
    options.kind = zem_editor::ProjectTemplate::Starter3d;
    if (!zem_editor::create_project_from_template(folder, options)) std::abort();
    write_documents(folder);
    if (!zem_editor::open_project(state, folder)) std::abort();
  }
  ~Project() {
    std::error_code ec;
    fs::remove_all(folder.parent_path(), ec);
  }
};

void BM_CanvasFrame(benchmark::State& bench) {
  Project project;
  auto draft = zem_editor::load_interface_draft(project.state, "interfaces/main.xui");
  if (!draft || !draft->document) std::abort();
  zem_gui::Context gui;
  zem_editor::install_fonts(gui);
  const auto frame = [&] {
    zem_gui::run_frame(gui, kScreen, [&] {
      zem_editor::draw_interface_document(gui, project.state, *draft, ImGui::GetWindowDrawList(), kContent, "root");
    });
  };
  frame();
  if (draft->canvas_message) std::abort();  // every include and sprite must load
  for (auto _ : bench) frame();
}
BENCHMARK(BM_CanvasFrame)->Unit(benchmark::kMicrosecond);

// The anchor: the runtime's layout and painting of the same document with
// its includes read through the project, and pictures of known size.
void BM_RuntimeLayoutPaint(benchmark::State& bench) {
  Project project;
  auto text = project.state.project->resources.read_text("interfaces/main.xui");
  if (!text) std::abort();
  const zem_xui::Element root = zem_xui::parse_interface(*text).value();
  zem_xui::FontSystem fonts;
  zem_xui::LayoutServices services;
  const zem_xui::EmbeddedLoader loader(project.state.project->resources, "interfaces");
  services.load_embedded_interface = [&](std::string_view name) { return loader(name); };
  const zem_xui::Rect viewport{kContent.Min.x, kContent.Min.y, kContent.Max.x, kContent.Max.y};
  const zem_xui::ImageProvider images = [](std::string_view) {
    return std::optional<zem_xui::ImageInfo>(zem_xui::ImageInfo{0, 48, 48});
  };
  const zem_xui::StateProvider state = [](const zem_xui::LayoutNode&) { return zem_xui::InteractionState{}; };
  for (auto _ : bench) {
    zem_xui::FontMeasurer measurer(fonts);
    const zem_xui::LayoutResult layout = zem_xui::layout_interface(root, viewport, measurer, services);
    benchmark::DoNotOptimize(zem_xui::paint_interface(layout, fonts, state, images));
  }
}
BENCHMARK(BM_RuntimeLayoutPaint)->Unit(benchmark::kMicrosecond);

}  // namespace
