// The editor's GUI in a real window under a private Xvfb server, rendered
// with Vulkan on the software driver with validation on: xdotool clicks a
// text field and types into it, and ImageMagick's import captures the
// window, whose regions must show the theme's colours and real pictograph
// glyphs.
#include <gtest/gtest.h>

#include <SDL.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zem_base/testing/log_capture.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_graphics/commands.hpp"
#include "zem_graphics/sdl_window.hpp"
#include "zem_graphics/swapchain.hpp"
#include "zem_graphics/testing/xvfb.hpp"
#include "zem_gui/sdl_feeder.hpp"
#include "zem_gui/vulkan_renderer.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {
namespace {

using namespace zem_graphics;

constexpr int kWidth = 480;
constexpr int kHeight = 360;
const char* const kPictographs[] = {"\xF0\x9F\x91\xA5", "\xF0\x9F\x93\xA4", "\xF0\x9F\x96\xBC", "\xF0\x9F\x94\xA4",
                                    "\xF0\x9F\x93\x84"};

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// An RGB capture of the window.
struct Capture {
  int width = 0, height = 0;
  std::vector<unsigned char> bytes;
  Rgb at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {bytes[i], bytes[i + 1], bytes[i + 2]};
  }
};

bool near(Rgb a, Rgba b, int tolerance = 3) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string describe(Rgb c) { return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b); }

int run(const std::string& command) { return std::system(command.c_str()); }

class GuiWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto server = zem_graphics::testing::XvfbServer::start(kWidth + 160, kHeight + 160);
    ASSERT_TRUE(server) << server.error().to_string();
    xvfb.emplace(std::move(*server));
    setenv("SDL_VIDEODRIVER", "x11", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = SDL_CreateWindow("zem gui test", 0, 0, kWidth, kHeight, SDL_WINDOW_SHOWN | SDL_WINDOW_VULKAN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    auto found = window_handles(window);
    ASSERT_TRUE(found) << found.error().to_string();
    handles = *found;

    setenv("ZEM_VALIDATION", "1", 1);
    auto made = gfx_new(handles->display, "zem gui display test");
    unsetenv("ZEM_VALIDATION");
    ASSERT_TRUE(made) << made.error().to_string();
    gfx = std::move(*made);
    auto surf = swapchain::create_surface(*gfx, handles->display, handles->window);
    ASSERT_TRUE(surf) << surf.error().to_string();
    surface = *surf;
    auto made_chain = swapchain::create_swapchain(*gfx, surface, kWidth, kHeight, true, false);
    ASSERT_TRUE(made_chain) << made_chain.error().to_string();
    chain.emplace(std::move(*made_chain));
    auto made_renderer = zem_gui::VulkanRenderer::create(*gfx, chain->format, context.fonts());
    ASSERT_TRUE(made_renderer) << made_renderer.error().to_string();
    renderer = std::move(*made_renderer);
    install_fonts(context);
    feeder.emplace(window, context);
  }

  void TearDown() override {
    feeder.reset();
    if (gfx) {
      if (renderer) renderer->destroy(*gfx);
      if (chain) swapchain::release_swapchain(*chain, *gfx);
      if (surface) swapchain::destroy_surface(*gfx, surface);
      {
        std::lock_guard lock(gfx->allocator()->mutex);
        EXPECT_TRUE(gfx->allocator()->allocator.live_allocations().empty());
      }
      gfx.reset();
    }
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    std::vector<std::string> complaints;
    for (const auto& line : log.lines())
      if (line.find("|vulkan:") != std::string::npos && !line.starts_with("debug|")) complaints.push_back(line);
    EXPECT_EQ(complaints, std::vector<std::string>{});
  }

  // The test window: a heading, the accent button, a shadowed frame, the
  // five pictographs with a replacement character beside them, and a field.
  void build() {
    const Palette& p = palette(false);
    zem_gui::RichText heading;
    zem_gui::TextFormat hf;
    hf.family = zem_gui::Family::SemiBold;
    hf.size = 20.0f;
    hf.color = to_gui(p.strong_text);
    heading.append("Zem settings", hf);
    zem_gui::rich_label(heading, false);
    button_rect = editor_button("Accent action").rect;
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    zem_gui::FrameStyle framed = styled_frame_style(StyledFrame::Palette, false);
    framed.inner = zem_gui::Margin::all(12.0f);
    framed.shadow = styled_frame_style(StyledFrame::View4, false).shadow;
    ImGui::Indent(24.0f);
    zem_gui::frame(framed, [&] { ImGui::Dummy(ImVec2(120.0f, 30.0f)); });
    frame_rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImGui::Unindent(24.0f);
    ImGui::Dummy(ImVec2(0.0f, 12.0f));
    zem_gui::TextFormat ef;
    ef.size = 18.0f;
    ef.color = to_gui(p.strong_text);
    for (int i = 0; i < 6; ++i) {
      if (i) ImGui::SameLine(0.0f, 12.0f);
      zem_gui::RichText glyph;
      glyph.append(i < 5 ? kPictographs[i] : "\xEF\xBF\xBD", ef);
      glyph_rects[i] = zem_gui::rich_label(glyph, false).rect;
    }
    field_rect = zem_gui::input_text("##name", field, 240.0f).rect;
    if (show_logo) {
      ImGui::SameLine();
      logo_rect = logo_image(context, 64.0f).rect;
    }
  }

  // One frame through the whole chain; false when the swapchain had no image.
  bool frame() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) feeder->handle(e);
    feeder->begin_frame(1.0f / 60.0f);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(feeder->screen_size());
    ImGui::Begin("##test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    build();
    ImGui::End();
    ImDrawData* data = context.end_frame();
    feeder->after_frame();
    auto updated = renderer->update_textures(*gfx, context);
    EXPECT_TRUE(updated) << updated.error().to_string();
    auto begun = swapchain::begin_frame(*chain, *gfx);
    EXPECT_TRUE(begun) << begun.error().to_string();
    if (!begun || !*begun) return false;
    const swapchain::AcquiredFrame& f = **begun;
    const auto clear = clear_color(false);
    RenderingDesc desc;
    desc.extent = f.extent;
    Attachment color;
    color.view = f.image_view;
    color.layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    color.load = VK_ATTACHMENT_LOAD_OP_CLEAR;
    color.clear.color = {{clear[0], clear[1], clear[2], clear[3]}};
    desc.color = color;
    {
      RenderingScope scope(*gfx, f.command_buffer, desc);
      auto recorded = renderer->record(*gfx, f.command_buffer, f.frame_index, data, f.extent);
      EXPECT_TRUE(recorded) << recorded.error().to_string();
    }
    auto ended = swapchain::end_frame(*chain, *gfx, f);
    EXPECT_TRUE(ended) << ended.error().to_string();
    return true;
  }

  Capture capture() {
    const auto file = tmp.path() / "window.rgb";
    const std::string cmd = "import -window " + std::to_string(std::get<XlibWindow>(handles->window).window) +
                            " -depth 8 rgb:" + file.string();
    EXPECT_EQ(run(cmd), 0) << cmd;
    std::ifstream in(file, std::ios::binary);
    Capture c;
    c.bytes.assign(std::istreambuf_iterator<char>(in), {});
    c.width = kWidth;
    c.height = kHeight;
    EXPECT_EQ(c.bytes.size(), static_cast<std::size_t>(kWidth) * kHeight * 3);
    return c;
  }

  zem::testing::LogCapture log{"zem_graphics", 256};
  zem::testing::TempDir tmp{"zem-gui-window"};
  std::optional<zem_graphics::testing::XvfbServer> xvfb;
  SDL_Window* window = nullptr;
  std::optional<WindowHandles> handles;
  std::unique_ptr<Gfx> gfx;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  std::optional<swapchain::Swapchain> chain;
  std::unique_ptr<zem_gui::VulkanRenderer> renderer;
  zem_gui::Context context;
  std::optional<zem_gui::SdlFeeder> feeder;
  std::string field;
  bool show_logo = true;
  ImRect button_rect, frame_rect, field_rect, logo_rect;
  std::array<ImRect, 6> glyph_rects;
};

TEST_F(GuiWindowTest, ClicksTypesAndShowsTheThemeAndThePictographs) {
  ASSERT_TRUE(renderer);
  for (int i = 0; i < 3; ++i) frame();
  // Click into the field and type through the X server.
  const ImVec2 at((field_rect.Min.x + field_rect.Max.x) * 0.5f, (field_rect.Min.y + field_rect.Max.y) * 0.5f);
  ASSERT_EQ(run("xdotool mousemove " + std::to_string(static_cast<int>(at.x)) + " " +
                std::to_string(static_cast<int>(at.y)) + " click 1"),
            0);
  // A layout with "é" on a key of its own, so that xdotool need not remap
  // a key while the window reads the keyboard.
  ASSERT_EQ(run("setxkbmap fr"), 0);
  for (int i = 0; i < 5; ++i) frame();
  ASSERT_EQ(run("xdotool type --delay 30 'h\xC3\xA9llo'"), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (field != "h\xC3\xA9llo" && std::chrono::steady_clock::now() < deadline) frame();
  EXPECT_EQ(field, "h\xC3\xA9llo");
  // Move the pointer away so no hover colour remains, then settle.
  ASSERT_EQ(run("xdotool mousemove " + std::to_string(kWidth - 5) + " " + std::to_string(kHeight - 5)), 0);
  for (int i = 0; i < 4; ++i) frame();
  ASSERT_EQ(gfx->device().fns.vkDeviceWaitIdle(gfx->device().handle), VK_SUCCESS);

  const Capture shot = capture();
  ASSERT_EQ(shot.bytes.size(), static_cast<std::size_t>(kWidth) * kHeight * 3);
  const Palette& p = palette(false);
  // The window's fill far from every widget.
  const Rgb empty = shot.at(kWidth - 20, kHeight - 40);
  EXPECT_TRUE(near(empty, p.window_fill)) << describe(empty);
  // The accent button, left of its label.
  const Rgb button = shot.at(static_cast<int>(button_rect.Min.x) + 5, static_cast<int>(button_rect.Min.y) + 18);
  EXPECT_TRUE(near(button, p.accent_button)) << describe(button);
  // The frame's fill inside its border, and its shadow just under it.
  const Rgb fill = shot.at(static_cast<int>(frame_rect.Min.x) + 20, static_cast<int>(frame_rect.Min.y) + 20);
  EXPECT_TRUE(near(fill, p.faint_fill)) << describe(fill);
  const Rgb shadow = shot.at(static_cast<int>(frame_rect.Min.x) + 60, static_cast<int>(frame_rect.Max.y) + 3);
  EXPECT_LT(shadow.r + shadow.g + shadow.b, p.window_fill.r + p.window_fill.g + p.window_fill.b - 6)
      << describe(shadow);
  // The field's fill.
  const Rgb field_fill = shot.at(static_cast<int>(field_rect.Max.x) - 6, static_cast<int>(field_rect.Min.y) + 6);
  EXPECT_TRUE(near(field_fill, p.input_fill, 6) || near(field_fill, p.active_fill, 6)) << describe(field_fill);

  // The logo, a user texture: its square is the accent colour near its left edge.
  const Rgb logo = shot.at(static_cast<int>(logo_rect.Min.x) + 6, static_cast<int>(logo_rect.Min.y) + 32);
  EXPECT_TRUE(near(logo, Rgba{152, 117, 245}, 4)) << describe(logo);
  EXPECT_EQ(renderer->texture_count(), 2u);  // the atlas and the logo

  // Each pictograph has ink of its own, unlike the replacement glyph.
  auto ink = [&](const ImRect& r, int dx, int dy) {
    std::vector<bool> out;
    for (int y = static_cast<int>(r.Min.y); y < static_cast<int>(r.Max.y); ++y)
      for (int x = static_cast<int>(r.Min.x); x < static_cast<int>(r.Min.x) + 18; ++x) {
        const Rgb c = shot.at(std::min(x + dx, kWidth - 1), std::min(y + dy, kHeight - 1));
        out.push_back(c.r + c.g + c.b > 3 * 140);
      }
    return out;
  };
  const auto replacement = ink(glyph_rects[5], 0, 0);
  for (int i = 0; i < 5; ++i) {
    const auto g = ink(glyph_rects[i], 0, 0);
    const auto lit = std::count(g.begin(), g.end(), true);
    EXPECT_GT(lit, 20) << "pictograph " << i << " drew nothing";
    std::size_t differ = 0;
    for (std::size_t k = 0; k < g.size() && k < replacement.size(); ++k) differ += g[k] != replacement[k];
    EXPECT_GT(differ, 20u) << "pictograph " << i << " looks like U+FFFD";
  }

  // A freed texture leaves the renderer once no frame in flight can use it;
  // the next frames upload it again when the logo is drawn again.
  const ImGuiID logo_id = ImHashStr("zem_logo_texture");
  context.free_texture(*context.find<ImTextureID>(logo_id));
  context.erase(logo_id);
  show_logo = false;
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(renderer->texture_count(), 1u);
  show_logo = true;
  frame();
  EXPECT_EQ(renderer->texture_count(), 2u);
}

}  // namespace
}  // namespace zem_editor
