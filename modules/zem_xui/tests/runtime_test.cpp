/*
 * These tests run the whole app headless for a few frames and check the interface overlay it
 * leaves behind. The fixture fills a temporary project with a hud document, scripts and a picture,
 * installs the systems and hangs the hud on a camera. A test changes input, resources or
 * components, then ticks, then reads the overlay, the console or the per-camera instance, so a
 * change shows only after the next tick. Pixel checks go through a small software rasteriser, and
 * the places to click or sample come from a separate layout of the same hud.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>

#include "test_util.hpp"
#include "zem_base/testing/log_capture.hpp"
#include "zem_core/app.hpp"
#include "zem_core/console.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/gamesys.hpp"
#include "zem_gamesys/module.hpp"
#include "zem_gamesys/resources.hpp"
#include "zem_input/input.hpp"
#include "zem_input/module.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_script/systems.hpp"
#include "zem_xui/runtime.hpp"

namespace zem_xui {
namespace {

using namespace runtime;

// A file that cannot be opened gives an empty string, not an error, so a wrong name shows up later
// as a document that does not parse.
std::string read_runtime_data(const std::string& name) {
  std::ifstream in(std::string(ZEM_TEST_DATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Draws overlay meshes the way the overlay pass does: clipped, premultiplied
// "over" blending, the atlas sampled at the nearest texel, pictures as white.
// Also records which pixels received glyph coverage.
class ReferenceRaster {
public:
  // The target starts fully transparent, so a pixel that reads {0, 0, 0, 0} at the end was either
  // never painted or painted with nothing visible.
  ReferenceRaster(int w, int h) : w_(w), h_(h), rgba_(static_cast<std::size_t>(w * h), {0, 0, 0, 0}), glyph_(w * h) {}

  // Meshes are painted in list order, so later ones cover earlier ones. The atlas pointer is
  // dereferenced at once and must not be null, even for an overlay without meshes.
  void draw(const InterfaceOverlay& overlay) {
    const FontAtlasImage& atlas = *overlay.atlas;
    for (const OverlayMesh& m : overlay.meshes) {
      for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const InterfaceVertex& a = m.vertices[m.indices[t]];
        const InterfaceVertex& b = m.vertices[m.indices[t + 1]];
        const InterfaceVertex& c = m.vertices[m.indices[t + 2]];
        // Twice the signed area of the triangle. Dividing the weights below by it cancels the
        // sign, so both windings are drawn; triangles with almost no area are skipped to avoid
        // dividing by zero.
        float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        if (std::abs(area) < 1e-12f) continue;
        // The loop covers the triangle's bounds cut to the clip rectangle and to the target.
        // Rounding goes outwards, so the exact clip and edge tests are still made for each pixel
        // centre.
        int x0 = std::max(0, static_cast<int>(std::floor(std::max(std::min({a.x, b.x, c.x}), m.clip.min_x))));
        int x1 = std::min(w_ - 1, static_cast<int>(std::ceil(std::min(std::max({a.x, b.x, c.x}), m.clip.max_x))));
        int y0 = std::max(0, static_cast<int>(std::floor(std::max(std::min({a.y, b.y, c.y}), m.clip.min_y))));
        int y1 = std::min(h_ - 1, static_cast<int>(std::ceil(std::min(std::max({a.y, b.y, c.y}), m.clip.max_y))));
        for (int y = y0; y <= y1; ++y) {
          for (int x = x0; x <= x1; ++x) {
            float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
            if (px < m.clip.min_x || px > m.clip.max_x || py < m.clip.min_y || py > m.clip.max_y) continue;
            // Barycentric weights of the pixel centre. They sum to 1, and a negative one means the
            // centre lies outside the triangle.
            float wa = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) / area;
            float wb = ((c.x - px) * (a.y - py) - (c.y - py) * (a.x - px)) / area;
            float wc = 1 - wa - wb;
            if (wa < 0 || wb < 0 || wc < 0) continue;
            auto lerp = [&](float va, float vb, float vc) { return va * wa + vb * wb + vc * wc; };
            std::array<float, 4> color = {lerp(a.r, b.r, c.r), lerp(a.g, b.g, c.g), lerp(a.b, b.b, c.b),
                                          lerp(a.a, b.a, c.a)};
            float texel = 1;
            if (!m.texture) {
              float u = lerp(a.u, b.u, c.u), v = lerp(a.v, b.v, c.v);
              // A coordinate of exactly 1 would index one past the end: with a width of 256, u = 1
              // gives 256, which is held to 255.
              auto tx = std::min<std::uint64_t>(static_cast<std::uint64_t>(u * static_cast<float>(atlas.width)),
                                                atlas.width - 1);
              auto ty = std::min<std::uint64_t>(static_cast<std::uint64_t>(v * static_cast<float>(atlas.height)),
                                                atlas.height - 1);
              texel = atlas.pixels[(ty * atlas.width + tx) * 4 + 3] / 255.0f;
              // Hits in the 4 by 4 texel corner of the atlas are not counted as glyphs. Without
              // this exception, plain fills that sample there would look like text.
              if ((tx > 3 || ty > 3) && texel > 0) glyph_[static_cast<std::size_t>(y * w_ + x)] = true;
            }
            auto& dst = rgba_[static_cast<std::size_t>(y * w_ + x)];
            // Colours run from 0 to 255 and are already multiplied by alpha, so the source is
            // added as it is and only the destination is scaled. White at alpha 128 over opaque
            // black gives 128 + 0 * (1 - 128/255) = 128.
            float sa = color[3] * texel / 255.0f;
            for (int k = 0; k < 4; ++k) dst[k] = color[k] * texel + dst[k] * (1 - sa);
          }
        }
      }
    }
  }

  // Rounds to whole channel values so that tests can compare exactly. Neither this nor the glyph
  // lookup checks its range, so callers must stay inside the target.
  std::array<int, 4> at(int x, int y) const {
    const auto& p = rgba_[static_cast<std::size_t>(y * w_ + x)];
    return {static_cast<int>(std::lround(p[0])), static_cast<int>(std::lround(p[1])),
            static_cast<int>(std::lround(p[2])), static_cast<int>(std::lround(p[3]))};
  }
  bool glyph(int x, int y) const { return glyph_[static_cast<std::size_t>(y * w_ + x)]; }
  int width() const { return w_; }
  int height() const { return h_; }

private:
  int w_, h_;
  std::vector<std::array<float, 4>> rgba_;
  std::vector<bool> glyph_;
};

// Each test gets a fresh project folder and app, with the hud attached but no frame run yet. A
// test can therefore still replace files or components before its first tick.
class InterfaceApp : public ::testing::Test {
protected:
  InterfaceApp() {
    project.write("interfaces/hud.xui", read_runtime_data("hud.xui"));
    project.write("interfaces/badge.xui", read_runtime_data("badge.xui"));
    project.write("scripts/Menu.x", "TAKE Log\nCREATE Menu [\n  CREATE OnPress() [ Log.Info(\"menu pressed\") ]\n]\n");
    testing::fs::create_directories(project.root / "images");
    // Needs the ImageMagick convert command on the machine. The helper throws when the command
    // fails, and then no test of this fixture can start.
    testing::run_command("convert -size 100x100 xc:red " + (project.root / "images/logo.png").string());
    app.world.insert_resource(zem_resource::Resources(project.root));
    zem_gamesys::install_gamesys(app);
    zem_input::install_input(app);
    zem_script::install_scripts(app);
    install_interfaces(app);
    camera = zem_scene::spawn_named(app.world, "camera", zem_scene::Transform{});
    app.world.insert(camera, zem_gamesys::Camera{});
    app.world.insert(camera, zem_gamesys::InterfaceAttachment{"interfaces/hud.xui"});
    // The same size is hard-coded in the raster and in the separate layout, so a test that picks
    // another screen cannot use those helpers unchanged.
    screen(1280, 720, 1);
  }

  void screen(float w, float h, float scale) {
    UiScreen s;
    s.size = {w, h};
    s.scale = scale;
    s.inverse_scale = 1 / scale;
    app.world.insert_resource(s);
  }
  void tick() { zem_core::app_tick(app, 1.0f / 60); }
  // Returns a copy that stays valid over later ticks, while its atlas pointer still names the same
  // object. This lets a test compare atlas identity between frames.
  InterfaceOverlay overlay() const { return *app.world.resource<InterfaceOverlay>(); }
  ReferenceRaster raster() const {
    ReferenceRaster r(1280, 720);
    r.draw(overlay());
    return r;
  }
  zem_input::Input& input() { return *app.world.resource_mut<zem_input::Input>(); }
  void move_to(float x, float y) { zem_input::cursor_moved_event(*app.world.resource_mut<zem_input::Input>(), {x, y}); }
  // Only records the event. Tests tick between press and release so that the two fall in different
  // frames.
  void mouse(bool down) {
    auto in = app.world.resource_mut<zem_input::Input>();
    if (down)
      zem_input::key_pressed_event(*in, "MouseLeft");
    else
      zem_input::key_released_event(*in, "MouseLeft");
  }
  // Where the runtime lays out an element of the hud with the real font.
  Rect rect_of(const std::string& id) {
    // This layout is independent of the running app: it reads the original hud from the test data
    // and knows nothing of overrides or added classes. It therefore still tells where an element
    // would be when the app has hidden it. Embedded documents do come from the project folder.
    FontSystem fonts;
    FontMeasurer m(fonts);
    LayoutServices s;
    EmbeddedLoader loader(zem_resource::Resources(project.root), std::string("interfaces"));
    s.load_embedded_interface = [&](std::string_view n) { return loader(n); };
    auto root = parse_interface(read_runtime_data("hud.xui")).value();
    for (const LayoutNode& n : layout_interface(root, {0, 0, 1280, 720}, m, s).nodes)
      if (const std::string* v = n.element->attribute("id"); v && *v == id) return n.rect;
    // An unknown id marks the test as failed but does not stop it; the caller goes on with an
    // empty rectangle.
    ADD_FAILURE() << id;
    return {};
  }
  // Counts whole-line matches since the app started, so the number grows over a test and later
  // checks must include earlier presses.
  int console_count(const std::string& text) const {
    int n = 0;
    for (const auto& l : app.world.resource<zem_core::Console>()->lines) n += l.text == text;
    return n;
  }

  // Declared before the app, so it is built first and destroyed last; the folder still exists
  // while the app is torn down.
  testing::TempProject project;
  zem_core::App app;
  Entity camera;
};

TEST_F(InterfaceApp, OneTickGivesMeshesAtlasAndTheButtonColour) {
  // A point where the hud has nothing that takes the pointer, so the button keeps its plain colour
  // and the overlay reports no hit.
  move_to(640, 500);
  tick();
  InterfaceOverlay o = overlay();
  ASSERT_FALSE(o.meshes.empty());
  ASSERT_TRUE(o.atlas);
  EXPECT_GT(o.atlas->version, 0u);
  EXPECT_GT(o.atlas->width, 0u);
  EXPECT_EQ(o.size, glm::vec2(1280, 720));
  EXPECT_FALSE(o.pointer_over_interface);
  bool picture = false;
  for (const OverlayMesh& m : o.meshes) picture |= m.texture == std::optional<std::string>("images/logo.png");
  EXPECT_TRUE(picture);

  ReferenceRaster r = raster();
  Rect play = rect_of("play");
  int cy = static_cast<int>((play.min_y + play.max_y) / 2);
  // Inside the padding, beside the label: the button's own colour.
  EXPECT_EQ(r.at(static_cast<int>(play.min_x) + 6, cy), (std::array<int, 4>{0x33, 0x66, 0xcc, 255}));
  // Glyph pixels only inside text elements, and some inside each label.
  std::vector<Rect> text_boxes;
  // The boxes are grown by one pixel on each side, which leaves room for glyph edges that spill
  // slightly over the element's rectangle.
  for (const char* id : {"title", "play", "long", "badge"}) {
    Rect b = rect_of(id);
    text_boxes.push_back({b.min_x - 1, b.min_y - 1, b.max_x + 1, b.max_y + 1});
  }
  // A pixel in two overlapping boxes counts for both, but it counts as outside only when no box
  // holds it.
  std::vector<int> glyphs_in(text_boxes.size(), 0);
  int outside = 0;
  for (int y = 0; y < r.height(); ++y) {
    for (int x = 0; x < r.width(); ++x) {
      if (!r.glyph(x, y)) continue;
      bool inside = false;
      for (std::size_t i = 0; i < text_boxes.size(); ++i) {
        if (text_boxes[i].contains(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f)) {
          inside = true;
          ++glyphs_in[i];
        }
      }
      outside += !inside;
    }
  }
  EXPECT_EQ(outside, 0);
  for (int n : glyphs_in) EXPECT_GT(n, 0);
  // The long label runs out of its clipping panel: nothing past the panel.
  Rect box = rect_of("clipbox");
  for (int y = static_cast<int>(box.min_y); y < static_cast<int>(box.max_y); ++y)
    for (int x = static_cast<int>(box.max_x) + 1; x < 400; ++x) EXPECT_FALSE(r.glyph(x, y)) << x << "," << y;

  // The atlas is shared, not copied, while it does not change.
  tick();
  EXPECT_EQ(overlay().atlas.get(), o.atlas.get());
}

// Walks the button through its colours: pressed, then hovered after the release, then the added
// class once the pointer has left. The handler runs on release, not on press.
TEST_F(InterfaceApp, ClickRunsOnPressAndTheAddedClassPaintsNextFrame) {
  Rect play = rect_of("play");
  float cx = play.min_x + 6, cy = (play.min_y + play.max_y) / 2;
  move_to(cx, cy);
  mouse(true);
  tick();
  EXPECT_TRUE(overlay().pointer_over_interface);
  EXPECT_EQ(raster().at(static_cast<int>(cx), static_cast<int>(cy)), (std::array<int, 4>{0x22, 0x55, 0xbb, 255}));
  EXPECT_EQ(console_count("menu pressed"), 0);
  mouse(false);
  tick();
  EXPECT_EQ(console_count("menu pressed"), 1);
  // Added classes live in the camera's instance under the element's id, apart from the document
  // itself.
  EXPECT_EQ(app.world.resource<InterfaceRuntime>()->instances.at(camera).added_classes.at("play"),
            std::vector<std::string>{"on"});
  // Hovered, the hover colour comes before class variants.
  EXPECT_EQ(raster().at(static_cast<int>(cx), static_cast<int>(cy)), (std::array<int, 4>{0x44, 0x77, 0xdd, 255}));
  move_to(5, 400);
  tick();
  EXPECT_EQ(raster().at(static_cast<int>(cx), static_cast<int>(cy)), (std::array<int, 4>{0x22, 0xaa, 0x44, 255}));
  // The key shortcut presses too; the class is not added twice.
  zem_input::key_pressed_event(input(), "Enter");
  tick();
  EXPECT_EQ(console_count("menu pressed"), 2);
  EXPECT_EQ(app.world.resource<InterfaceRuntime>()->instances.at(camera).added_classes.at("play").size(), 1u);
  // Press on the button, release elsewhere: nothing.
  move_to(cx, cy);
  mouse(true);
  tick();
  // The pointer leaves and the button is released within one tick, so the release is judged at the
  // new position and the count stays at 2.
  move_to(5, 400);
  mouse(false);
  tick();
  EXPECT_EQ(console_count("menu pressed"), 2);
}

// The bar amount is a share of 11% of the height: 0.5 gives 0.5 * 11% = 5.5%, and the lower bar
// starts at 100% - 5.5% = 94.5%. The samples stay a pixel or so away from the edges, where
// coverage depends on rounding.
TEST_F(InterfaceApp, LetterboxBarsCoverElevenPercentEach) {
  app.world.insert_resource(zem_gamesys::CinematicOverlay{"", 0.5f, 0.0f});
  tick();
  ReferenceRaster r = raster();
  // 5.5% of 720 = 39.6 at the top, from 680.4 at the bottom.
  EXPECT_EQ(r.at(640, 38), (std::array<int, 4>{0, 0, 0, 255}));
  EXPECT_EQ(r.at(640, 41), (std::array<int, 4>{43, 38, 72, 255}));
  EXPECT_EQ(r.at(640, 681), (std::array<int, 4>{0, 0, 0, 255}));
  EXPECT_EQ(r.at(640, 678), (std::array<int, 4>{0, 0, 0, 0}));
  std::string markup = cinematic_markup("", 0.5f, 0.0f);
  EXPECT_THAT(markup, ::testing::HasSubstr("height: 5.5%"));
  EXPECT_THAT(markup, ::testing::HasSubstr("y: 94.5%"));
  // A very small bar amount produces no bar elements at all. The fade becomes the alpha of a black
  // background: 0.5 * 255 = 127.5 rounds to 128, which is 80 in hex.
  EXPECT_THAT(cinematic_markup("", 0.0005f, 0.5f), ::testing::Not(::testing::HasSubstr("__cinematic-top")));
  EXPECT_THAT(cinematic_markup("", 0, 0.5f), ::testing::HasSubstr("background: #00000080"));
  EXPECT_THAT(cinematic_markup("", 0, 1), ::testing::HasSubstr("background: #000000ff"));
  // The text ends up inside a quoted attribute, so quotes, angle brackets and ampersands must be
  // escaped or the markup would not parse.
  EXPECT_THAT(cinematic_markup("a\"<b>&", 0, 0), ::testing::HasSubstr("text=\"a&quot;&lt;b&gt;&amp;\""));
}

// Ticks are repeated to show that a failing document is reported once and not on each frame. The
// log total moves from one to two only when the asset path changes.
TEST_F(InterfaceApp, BrokenDocumentWarnsOnceAndShowsNothing) {
  zem::testing::LogCapture log("zem_xui::runtime");
  project.write("interfaces/broken.xui", "<interface>\n  <panel>\n</interface>\n");
  app.world.get_mut<zem_gamesys::InterfaceAttachment>(camera)->asset = "interfaces/broken.xui";
  tick();
  tick();
  tick();
  EXPECT_THAT(log.lines(), ::testing::ElementsAre("warning|interface interfaces/broken.xui: line 3, column 1: "
                                                  "closing tag </interface> does not match <panel>"));
  EXPECT_TRUE(overlay().meshes.empty());
  // A path leaving the project counts as missing.
  app.world.get_mut<zem_gamesys::InterfaceAttachment>(camera)->asset = "../hud.xui";
  tick();
  tick();
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_TRUE(overlay().meshes.empty());
  // With a cinematic running the panels show alone.
  app.world.insert_resource(zem_gamesys::CinematicOverlay{"", 0.5f, 0.0f});
  tick();
  EXPECT_FALSE(overlay().meshes.empty());
  EXPECT_EQ(log.lines().size(), 2u);
}

// An empty asset still yields an overlay, with no meshes and a non-null atlas at version 0.
// Without a screen resource, the tick does not create an overlay at all.
TEST_F(InterfaceApp, NothingToShowAndNoScreen) {
  app.world.get_mut<zem_gamesys::InterfaceAttachment>(camera)->asset = "";
  tick();
  EXPECT_TRUE(overlay().meshes.empty());
  EXPECT_EQ(overlay().atlas->version, 0u);
  app.world.remove_resource<UiScreen>();
  app.world.remove_resource<InterfaceOverlay>();
  app.world.get_mut<zem_gamesys::InterfaceAttachment>(camera)->asset = "interfaces/hud.xui";
  tick();
  EXPECT_FALSE(app.world.try_resource<InterfaceOverlay>());
}

TEST_F(InterfaceApp, OverridesApplyInTheSameFrame) {
  auto overrides = app.world.resource_mut<zem_gamesys::InterfaceOverrides>();
  overrides->visibility["menu"] = false;
  overrides->attributes["top"] = {{"background", "#ff0000"}};
  // Lets go of the resource handle before the tick, so the test holds no mutable access while the
  // systems run.
  overrides = {};
  tick();
  ReferenceRaster r = raster();
  EXPECT_EQ(r.at(5, 5), (std::array<int, 4>{255, 0, 0, 255}));
  // Hiding the menu also hides the button in it, and nothing else is painted at that point, so the
  // pixel stays transparent.
  Rect play = rect_of("play");
  EXPECT_EQ(r.at(static_cast<int>(play.min_x) + 6, static_cast<int>(play.min_y) + 10),
            (std::array<int, 4>{0, 0, 0, 0}));
}

// A bare name gets both folder and extension, a name that already ends in .x gets only the folder,
// and a path with a slash is kept as it is.
TEST(ResolveHandlerScript, Names) {
  EXPECT_EQ(resolve_handler_script("Menu"), "scripts/Menu.x");
  EXPECT_EQ(resolve_handler_script("ui/menu.x"), "ui/menu.x");
  EXPECT_EQ(resolve_handler_script("a.x"), "scripts/a.x");
}

}  // namespace
}  // namespace zem_xui

namespace zem_xui {
namespace {

// Buttons from an embedded document run their own scripts and logic, yet their added classes are
// stored in the instance of the camera that shows the outer hud.
TEST_F(InterfaceApp, EmbeddedButtonsPressWithTheirOwnDocument) {
  project.write("interfaces/badge.xui",
                "<interface><button id=\"eb\" script=\"Badge\" anchor=\"bottom-right\" width=\"100px\" height=\"40px\">"
                "Badge<logic on=\"press\"><add-class name=\"lit\" /></logic></button>"
                "<button id=\"eb2\" script=\"Other\" anchor=\"bottom-left\" width=\"100px\" height=\"40px\">B</button>"
                "</interface>");
  project.write("scripts/Badge.x", "TAKE Log\nCREATE Badge [\n  CREATE OnPress() [ Log.Info(\"badge pressed\") ]\n]\n");
  project.write("scripts/Other.x", "TAKE Log\nCREATE Other [\n  CREATE OnPress() [ Log.Info(\"other pressed\") ]\n]\n");
  // The middle of a 100 by 40 box in the bottom-right corner of the 1280 by 720 screen; (50, 700)
  // below is its counterpart on the left.
  move_to(1230, 700);
  mouse(true);
  tick();
  mouse(false);
  tick();
  EXPECT_EQ(console_count("badge pressed"), 1);
  EXPECT_EQ(console_count("other pressed"), 0);
  EXPECT_EQ(app.world.resource<InterfaceRuntime>()->instances.at(camera).added_classes.at("eb"),
            std::vector<std::string>{"lit"});
  move_to(50, 700);
  mouse(true);
  tick();
  mouse(false);
  tick();
  EXPECT_EQ(console_count("other pressed"), 1);
  EXPECT_EQ(console_count("badge pressed"), 1);
}

}  // namespace
}  // namespace zem_xui

namespace zem_xui {
namespace {

// The first measurement is kept, even a failed one, which is stored as 0 by 0. Replacing the file
// with a valid picture afterwards does not change the stored size.
TEST_F(InterfaceApp, PicturesAreMeasuredOncePerHost) {
  project.write("images/logo.png", "not a picture");
  tick();
  EXPECT_EQ(app.world.resource<UiHost>()->image_sizes.at("images/logo.png"), (std::pair<float, float>{0, 0}));
  testing::run_command("convert -size 10x20 xc:red " + (project.root / "images/logo.png").string());
  tick();
  EXPECT_EQ(app.world.resource<UiHost>()->image_sizes.at("images/logo.png"), (std::pair<float, float>{0, 0}));
  // The unreadable picture is still drawn, with its source as texture.
  bool picture = false;
  for (const OverlayMesh& m : overlay().meshes) picture |= m.texture == std::optional<std::string>("images/logo.png");
  EXPECT_TRUE(picture);
}

// Adding a class returns true only when it was not there yet. The first tick is needed because it
// creates the instance the class is added to; removing the attachment drops that instance on the
// next tick.
TEST_F(InterfaceApp, InstancesFollowCamerasWithInterfaces) {
  tick();
  EXPECT_TRUE(add_interface_class(app.world, camera, "play", "on"));
  EXPECT_FALSE(add_interface_class(app.world, camera, "play", "on"));
  tick();
  EXPECT_EQ(app.world.resource<InterfaceRuntime>()->instances.count(camera), 1u);
  app.world.remove<zem_gamesys::InterfaceAttachment>(camera);
  tick();
  EXPECT_EQ(app.world.resource<InterfaceRuntime>()->instances.count(camera), 0u);
  // The sync step requires the runtime resource and panics without it instead of creating one.
  app.world.remove_resource<InterfaceRuntime>();
  EXPECT_THROW(sync_interface_instances(app.world), zem::Panic);
}

}  // namespace
}  // namespace zem_xui
