// The section bodies inside an open project, drawn as the inspector's
// hosts draw them: each in its card, its working copy stored, inserted or
// acted on afterwards.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zem_audio/audio.hpp"
#include "zem_core/app.hpp"
#include "zem_editor_inspector/component_bodies.hpp"
#include "zem_editor_kit/inspector_rows.hpp"
#include "zem_editor_kit/testing/inspector_panel.hpp"
#include "zem_editor_kit/write_back.hpp"
#include "zem_editor_model/play_mode.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_render/model_asset.hpp"
#include "zem_resource/resources.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_script/runtime.hpp"
#include "zem_script/systems.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using testing::InspectorPanel;
using zem_ecs::Entity;
using zem_gamesys::FieldValue;
using zem_gamesys::Script;

// Every test here starts with a project on disk that holds one script, and with one spawned
// entity. The tests insert the components they need on that entity, then draw a section body
// through a panel and check what reached the world.
class ComponentHosts : public testing::ProjectFixture {
protected:
  void SetUp() override {
    // The tests rely on both the field name and its default of 3: typing 3 must clear an override,
    // and any other number must store one.
    put("scripts/Mover.x", "CREATE Mover [\n  EDIT INTEGER Speed: 3\n]\n");
    open();
    object_ = zem_scene::spawn_named(world(), "Mover", zem_scene::Transform{});
  }
  zem_ecs::World& world() { return state_.app->world; }

  // Rewrites a project file with a later modification time, so that caches
  // keyed by the time see the change.
  void rewrite(std::string_view path, std::string_view text) {
    // Two writes in quick succession can get the same modification time on a coarse file system,
    // so the time is moved 10 seconds past the one this write produced. The offset counts from the
    // fresh write and does not add up over several calls.
    put(path, text);
    const fs::path file = project_ / fs::path(path);
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(10));
  }

  // The Script card's host: the body on a copy, stored back when it differs.
  void script_host() {
    // Without the component there is nothing to copy, so the host draws nothing; the dereference
    // on the next line depends on this check.
    if (!world().has<Script>(object_)) return;
    // The body edits a copy, so merely drawing it does not touch the stored component; only
    // write_back below decides whether the world is written.
    Script copy = *world().get<Script>(object_);
    // These inputs live for one frame, so a request the body raises in them is dropped here. A
    // test that checks requests has to keep its own inputs outside the draw function.
    ScriptSectionInputs io{object_, files_, std::nullopt, false};
    script_section_body(state_, copy, io);
    write_back(world(), object_, copy);
  }

  // Returns a copy of the component as it is at the moment of the call, so each check reads fresh
  // state. The entity must have a Script, as the pointer is not checked.
  Script script() { return *world().get<Script>(object_); }

  Entity object_;
  // The script paths offered in the file choice of the card.
  std::vector<std::string> files_ = {"scripts/Mover.x"};
};

TEST_F(ComponentHosts, ScriptOverridesLiveOnlyWhileTheyDifferFromTheDefault) {
  world().insert(object_, Script{"scripts/Mover.x", {}});
  InspectorPanel panel([&] { script_host(); });
  // 5 differs from the default of 3, so one override is stored. Its key keeps the declared
  // spelling "Speed", although the row is addressed in lower case.
  panel.type_number("inspector_speed", "5");
  EXPECT_EQ(script().values, (std::map<std::string, FieldValue, std::less<>>{{"Speed", FieldValue(std::int64_t{5})}}));
  EXPECT_TRUE(panel.rect("inspector_speed_default")) << "the reset button shows";
  // Typing the default removes the entry instead of storing a 3, so the map ends up empty and the
  // reset button goes with it.
  panel.type_number("inspector_speed", "3");
  EXPECT_TRUE(script().values.empty());
  EXPECT_FALSE(panel.rect("inspector_speed_default"));

  // "↺" takes an override back.
  panel.type_number("inspector_speed", "8");
  panel.click("inspector_speed_default");
  EXPECT_TRUE(script().values.empty());
}

TEST_F(ComponentHosts, AFieldThatIsNoLongerEditableLeavesAStaleValueToRemove) {
  // The override is stored while Speed is still an EDIT field, so it has a row in the grid and
  // nothing counts as unused yet.
  world().insert(object_, Script{"scripts/Mover.x", {{"Speed", FieldValue(std::int64_t{5})}}});
  InspectorPanel panel([&] { script_host(); });
  EXPECT_FALSE(panel.shows("inspector_remove_unused_values"));
  // Speed still exists with the same type and default, but as PUBLIC instead of EDIT. That alone
  // makes the stored 5 a leftover without a row to edit it.
  rewrite("scripts/Mover.x", "CREATE Mover [\n  PUBLIC INTEGER Speed: 3\n]\n");
  EXPECT_TRUE(panel.shows("inspector_remove_unused_values"));
  EXPECT_EQ(script().values.size(), 1u) << "nothing is dropped until Remove";
  panel.click("inspector_remove_unused_values");
  EXPECT_TRUE(script().values.empty());
  EXPECT_FALSE(panel.shows("inspector_remove_unused_values"));

  // Choosing "None" keeps the overrides for when the file comes back.
  world().get_mut<Script>(object_)->values.emplace("Speed", FieldValue(std::int64_t{5}));
  // The value was put back directly in the component because Remove had just emptied the map.
  // Choosing "None" must clear the path only and leave that one entry alone.
  panel.choose("inspector_script_file", "None");
  EXPECT_EQ(script().path, "");
  EXPECT_EQ(script().values.size(), 1u);
}

TEST_F(ComponentHosts, AScriptThatDoesNotParseShowsItsWholeErrorWithinThePanel) {
  world().insert(object_, Script{"scripts/Mover.x", {}});
  // The stray `*` before the default is what stops the parser, and the checks at the end look for
  // it in the message.
  rewrite("scripts/Mover.x", "CREATE Mover [\n  EDIT INTEGER Speed: * 3\n]\n");
  InspectorPanel panel([&] { script_host(); });
  // A narrow panel, so that the error cannot fit on one line and has to wrap.
  panel.size.x = 240.0f;
  std::string logged;
  // Replaces the draw function with one that also captures the frame's text. The buffer has to be
  // copied before LogFinish, which clears it.
  panel.draw = [&] {
    ImGui::LogToBuffer();
    script_host();
    logged = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
  };
  // A single frame supplies both the captured text and the rectangle checked below.
  panel.frame();
  const auto error = panel.rect("inspector_script_fields_error");
  ASSERT_TRUE(error);
  // The right edge must stay inside the window's padding, with half a pixel allowed for rounding.
  // With a padding of 8, for example, the limit would be 240 - 8 + 0.5 = 232.5.
  EXPECT_LE(error->Max.x, panel.size.x - panel.gui.raw()->Style.WindowPadding.x + 0.5f);
  // The threshold is 16.5 pixels, more than a single 11 pixel line takes up, so only wrapped text
  // passes.
  EXPECT_GT(error->GetHeight(), 1.5f * 11.0f) << "broken into lines";
  const std::size_t start = logged.find("Can't read fields: ");
  ASSERT_NE(start, std::string::npos) << logged;
  // The search starts at the error's own heading, so the same words earlier in the panel cannot
  // satisfy it. Finding the offending token shows that the end of the message was not cut off.
  EXPECT_NE(logged.find("found `*`", start), std::string::npos) << logged;
}

TEST_F(ComponentHosts, EditAndNewScriptOnlyRaiseTheirRequests) {
  world().insert(object_, Script{"", {}});
  // Declared outside the draw function, unlike in script_host, so that a request raised during one
  // frame is still there to check after the click.
  ScriptSectionInputs io{object_, files_, std::nullopt, false};
  Script copy;
  InspectorPanel panel([&] {
    copy = *world().get<Script>(object_);
    script_section_body(state_, copy, io);
    write_back(world(), object_, copy);
  });
  EXPECT_FALSE(panel.shows("inspector_script_edit")) << "no Edit without a file";
  panel.click("inspector_new_script");
  EXPECT_TRUE(io.new_script_request);
  // Choosing a file stores its path through write_back, and the next frame copies it out again.
  // That is what makes the Edit button available for the click that follows.
  panel.choose("inspector_script_file", "scripts/Mover.x");
  panel.click("inspector_script_edit");
  EXPECT_EQ(io.open_request, std::optional<std::string>("scripts/Mover.x"));
  EXPECT_EQ(state_.code_tabs.size(), 0u) << "the host opens it, not the body";
}

TEST_F(ComponentHosts, WhilePlayingTheGridShowsAndSetsTheRunningValues) {
  // The override of 4 differs from both the default 3 and the 9 typed later, so each check can
  // tell which source a value came from.
  world().insert(object_, Script{"scripts/Mover.x", {{"Speed", FieldValue(std::int64_t{4})}}});
  start_play(state_);
  ASSERT_TRUE(state_.playing);
  // The app is ticked twice, 0.05 each time, before the running values are read.
  for (int i = 0; i < 2; ++i) zem_core::app_tick(*state_.app, 0.05f);
  // Looks up the runtime anew on each call, so every check sees the instance's current values and
  // not an earlier snapshot.
  auto live = [&] {
    auto runtime = world().resource<zem_script::ScriptRuntime>();
    return zem_script::script_field_values(*runtime, object_);
  };
  // Must be a fatal check, because the lines below index the first element.
  ASSERT_EQ(live().size(), 1u);
  EXPECT_EQ(live()[0].saved, FieldValue(std::int64_t{4}));
  InspectorPanel panel([&] { script_host(); });
  // The host is the same one used outside play mode. While playing, the body sends the edit to the
  // running instance and leaves the copy as it was, so write_back has nothing to store and the
  // component keeps its 4.
  panel.type_number("inspector_speed", "9");
  EXPECT_EQ(live()[0].saved, FieldValue(std::int64_t{9})) << "the running instance changed";
  EXPECT_EQ(script().values.at("Speed"), FieldValue(std::int64_t{4})) << "the component did not";
  stop_play(state_);
}

// ALSA's "default" is the file plugin writing into a file of the test's
// own, so a preview really plays through an output device.
class ListenThroughAlsa : public ComponentHosts {
protected:
  void SetUp() override {
    // The configuration must exist and the variable must be set before the base SetUp opens the
    // project, so that an output device opened from then on finds this "default".
    const fs::path conf = dir_.path() / "asound.conf";
    // The exclamation mark makes ALSA replace an existing definition of "default" instead of
    // merging with it. The null slave discards the sound, while the file plugin writes the raw
    // samples next to the configuration.
    std::ofstream(conf) << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \""
                        << (dir_.path() / "out.raw").string() << "\"\n  format \"raw\"\n}\n";
    ASSERT_EQ(::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1), 0);
    ComponentHosts::SetUp();
    // Thirty seconds of mono 16-bit sound at 8000 samples per second, about 480,000 bytes: small,
    // yet long enough that the preview does not run out between the click and the checks. The
    // fixture needs ffmpeg on the path.
    const std::string tone =
        "ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i "
        "'sine=frequency=440:sample_rate=8000:duration=30' -ac 1 -c:a pcm_s16le '" +
        (project_ / "sounds/tone.wav").string() + "' >/dev/null 2>&1";
    // ffmpeg does not create missing folders, so the folder has to exist before the command runs.
    fs::create_directories(project_ / "sounds");
    ASSERT_EQ(std::system(tone.c_str()), 0);
  }
  // The environment belongs to the whole process, so the variable is removed to keep this
  // configuration away from tests that run later in the same binary.
  void TearDown() override { ::unsetenv("ALSA_CONFIG_PATH"); }
};

TEST_F(ListenThroughAlsa, ListenPlaysThePreviewAndTheButtonReadsStopWhileItSounds) {
  zem_gamesys::audio::AudioSource source;
  source.clip = "sounds/tone.wav";
  world().insert(object_, source);
  const std::vector<std::string> sounds = {"sounds/tone.wav"};
  std::optional<std::string> shown_preview;
  InspectorPanel panel([&] {
    zem_gamesys::audio::AudioSource copy = *world().get<zem_gamesys::audio::AudioSource>(object_);
    // The inputs are built before the body is drawn, and the click is applied after it. A click
    // therefore changes the button's label only in the next frame, which is why the test draws one
    // more frame before checking shown_preview.
    AudioSourceInputs io = audio_source_inputs(state_, object_, sounds);
    shown_preview = io.previewing;
    audio_source_inspector(copy, io);
    apply_audio_source(state_, object_, copy, io);
  });
  panel.frame();
  EXPECT_FALSE(shown_preview);
  panel.click("audio_preview");
  EXPECT_EQ(state_.sound_preview, std::optional<std::string>("sounds/tone.wav"));
  {
    // The inner scope lets go of the audio resource before the next frame is drawn, since that
    // frame's host may need it too.
    auto audio = world().resource_mut<zem_audio::Audio>();
    EXPECT_TRUE(audio->device.has_value()) << "the file plugin took the output";
    EXPECT_TRUE(zem_audio::is_preview_playing(*audio));
  }
  panel.frame();
  EXPECT_EQ(shown_preview, std::optional<std::string>("sounds/tone.wav")) << "the button reads Stop (■)";
  // The same button now stops the preview, long before the 30 second clip would end by itself.
  panel.click("audio_preview");
  EXPECT_FALSE(zem_audio::is_preview_playing(*world().resource_mut<zem_audio::Audio>()));
  panel.frame();
  EXPECT_FALSE(shown_preview) << "the button reads Listen (▶) again";
}

// A frame in which nothing is touched writes nothing, for an object with
// every component these bodies edit, some unranged values NaN.
TEST_F(ComponentHosts, AnUntouchedFrameWritesNothing) {
  using namespace zem_gamesys;
  zem_scene::Transform transform;
  // NaN is unequal to itself, so a host that compared the copy with the stored value by plain ==
  // would see a difference, and write, in every frame.
  transform.translation.y = std::nanf("");
  // A normalized rotation with all four parts non-zero, so that converting it to another form and
  // back without an edit would be likely to show up as a rounding difference.
  transform.rotation = glm::normalize(glm::quat(0.9f, 0.1f, 0.2f, 0.3f));
  world().insert(object_, transform);
  Model model;
  model.color.a = 0.5f;
  world().insert(object_, model);
  Sprite sprite;
  sprite.size.x = std::nanf("");
  world().insert(object_, sprite);
  world().insert(object_, particles::ParticleEmitter{});
  world().insert(object_, fog::FogEmitter{});
  world().insert(object_, Camera{});
  world().insert(object_, InterfaceAttachment{"ui/hud.xui"});
  Light light;
  // The light is set up so that its optional shadow and volume rows are drawn as well; a plainer
  // light would leave them untested.
  light.kind = LightKind::Spot;
  light.shadow.technique = ShadowTechnique::Volume;
  light.shadow.soft.enabled = true;
  light.cast_volumetric_shadows = true;
  world().insert(object_, light);
  // Bits 0, 1 and 20 are set, giving 1048579. A body that kept only the low bits would alter this
  // value.
  world().insert(object_, shadow::ShadowCaster{true, false, 3u | (1u << 20)});
  world().insert(object_, shadow::ShadowSettings{});
  audio::AudioSource source;
  source.spatial = true;
  // This clip, like the interface file above, is in none of the lists the bodies receive. Drawing
  // must not replace a name just because it is not among the choices.
  source.clip = "sounds/none.wav";
  world().insert(object_, source);
  world().insert(object_, Script{"scripts/Mover.x", {{"Speed", FieldValue(std::int64_t{5})}}});

  const std::vector<std::string> none;
  // Draws one card per component, each stored in its own way: some bodies write to the world
  // themselves, others work on a copy that is written back, inserted if changed or applied
  // afterwards.
  auto host = [&] {
    auto card = [](const char* key, const std::function<void()>& body) {
      component_section(key, key, "◆", true, true, nullptr, body);
    };
    card("transform", [&] { transform_inspector(world(), object_, std::nullopt); });
    card("model", [&] { model_inspector(world(), object_, none, none); });
    card("sprite", [&] { sprite_inspector(world(), object_, none); });
    card("particles", [&] {
      // The body reports a restart through this flag and leaves dropping the particle state to the
      // host. In an untouched frame it should stay false.
      bool restart = false;
      particle_emitter_inspector(world(), object_, none, restart);
      if (restart) drop_particle_state(world(), object_);
    });
    card("fog", [&] {
      bool restart = false;
      fog_emitter_inspector(world(), object_, none, restart);
      if (restart) drop_fog_state(world(), object_);
    });
    card("camera", [&] { camera_inspector(world(), object_); });
    card("interface", [&] {
      std::string asset = world().get<InterfaceAttachment>(object_)->asset;
      interface_attachment_inspector(asset, none);
      store_interface_attachment(world(), object_, asset);
    });
    card("light", [&] { light_inspector(world(), object_); });
    card("shadows", [&] {
      // The value read is kept beside the copy because insert_if_changed needs both to tell
      // whether the body edited anything.
      const shadow::ShadowCaster read = *world().get<shadow::ShadowCaster>(object_);
      shadow::ShadowCaster copy = read;
      shadow_caster_inspector(world(), object_, copy);
      insert_if_changed(world(), object_, read, copy);
    });
    card("shadow_settings", [&] {
      shadow::ShadowSettings copy = *world().get<shadow::ShadowSettings>(object_);
      shadow_settings_inspector(copy);
      write_back(world(), object_, copy);
    });
    card("audio", [&] {
      audio::AudioSource copy = *world().get<audio::AudioSource>(object_);
      AudioSourceInputs io = audio_source_inputs(state_, object_, none);
      audio_source_inspector(copy, io);
      apply_audio_source(state_, object_, copy, io);
    });
    card("script", [&] { script_host(); });
  };
  InspectorPanel panel(host);
  // Tall enough to give all twelve cards room, so their rows are really laid out during the test.
  panel.size = ImVec2(560.0f, 4000.0f);
  // One change counter per component type, in a fixed order, so that two snapshots can be compared
  // as a whole. A component added to the host above needs its counter here too, or its writes go
  // unnoticed.
  auto changes = [&] {
    return std::vector<std::uint64_t>{
        world().changes<zem_scene::Transform>(),
        world().changes<Model>(),
        world().changes<Sprite>(),
        world().changes<particles::ParticleEmitter>(),
        world().changes<fog::FogEmitter>(),
        world().changes<Camera>(),
        world().changes<InterfaceAttachment>(),
        world().changes<Light>(),
        world().changes<shadow::ShadowCaster>(),
        world().changes<shadow::ShadowSettings>(),
        world().changes<audio::AudioSource>(),
        world().changes<Script>(),
    };
  };
  // Taken after the inserts above, so the setup's own writes do not enter the comparison.
  const auto before = changes();
  // Several frames, so that a write which happens only once the widgets have been drawn before is
  // caught as well.
  for (int i = 0; i < 3; ++i) panel.frame();
  EXPECT_EQ(changes(), before);
  // These last two checks guard against an empty success: if the rows were not drawn, unchanged
  // counters would prove nothing.
  EXPECT_TRUE(panel.rect("inspector_distance")) << "the light's volume rows were drawn";
  EXPECT_TRUE(panel.rect("inspector_speed")) << "the script grid was drawn";
}

TEST_F(ComponentHosts, AShadowCasterIsAddedOnlyByAnEdit) {
  world().insert(object_, zem_gamesys::Model{});
  InspectorPanel panel([&] {
    // An object without the component is shown with default values. As the copy starts out equal
    // to them, drawing alone gives insert_if_changed no reason to add anything.
    const zem_gamesys::shadow::ShadowCaster read =
        world().get_cloned<zem_gamesys::shadow::ShadowCaster>(object_).value_or(zem_gamesys::shadow::ShadowCaster{});
    zem_gamesys::shadow::ShadowCaster copy = read;
    shadow_caster_inspector(world(), object_, copy);
    insert_if_changed(world(), object_, read, copy);
  });
  for (int i = 0; i < 3; ++i) panel.frame();
  EXPECT_FALSE(world().has<zem_gamesys::shadow::ShadowCaster>(object_));
  // One click is one edit, so the whole component is inserted: the defaults, with only the clicked
  // flag turned off.
  panel.click("inspector_receive");
  ASSERT_TRUE(world().has<zem_gamesys::shadow::ShadowCaster>(object_));
  EXPECT_EQ(*world().get<zem_gamesys::shadow::ShadowCaster>(object_),
            (zem_gamesys::shadow::ShadowCaster{true, false, 1u}));
}

TEST_F(ComponentHosts, InterfaceAttachmentFollowsTheChoice) {
  world().insert(object_, zem_gamesys::Camera{});
  const std::vector<std::string> files = {"ui/hud.xui"};
  InspectorPanel panel([&] {
    auto stored = world().get_cloned<zem_gamesys::InterfaceAttachment>(object_);
    // An empty string stands for a missing component in both directions: it is what the body gets
    // when nothing is stored, and storing it removes the component.
    std::string asset = stored ? stored->asset : std::string();
    interface_attachment_inspector(asset, files);
    store_interface_attachment(world(), object_, asset);
  });
  panel.choose("inspector_camera_interface_asset", "ui/hud.xui");
  ASSERT_TRUE(world().has<zem_gamesys::InterfaceAttachment>(object_));
  EXPECT_EQ(world().get<zem_gamesys::InterfaceAttachment>(object_)->asset, "ui/hud.xui");
  // "None" must remove the component itself, not leave one behind with an empty asset.
  panel.choose("inspector_camera_interface_asset", "None");
  EXPECT_FALSE(world().has<zem_gamesys::InterfaceAttachment>(object_));
}

// An imported model with two clips, written by the model writer.
void write_clip_model(const fs::path& project, std::string_view manifest) {
  namespace ma = zem_render::model_asset;
  ma::BakedFrame frame;
  std::vector<zem_render::MeshVertex> triangle(3);
  triangle[1].position = {1, 0, 0};
  triangle[2].position = {0, 1, 0};
  frame.slots.push_back(triangle);
  // Two baked frames, one for each clip to start on.
  const std::vector<ma::BakedFrame> frames = {frame, frame};
  auto written = ma::write_model_asset(zem_resource::Resources(project), manifest, {ma::Material{}}, frames,
                                       {ma::Clip{"Walk", 24.0, 0, 1}, ma::Clip{"Run", 24.0, 1, 1}}, std::nullopt, {});
  // A fatal check in a helper leaves only the helper, so after a failure here the calling test
  // still goes on.
  ASSERT_TRUE(written) << written.error().to_string();
}

TEST_F(ComponentHosts, ModelMeshAndClipChoices) {
  write_clip_model(project_, "models/bot/bot.zmodel");
  write_clip_model(project_, "models/cat/cat.zmodel");
  zem_gamesys::Model model;
  model.mesh_asset = "models/bot/bot.zmodel";
  // Deliberately above the row's range of 0 to 10, so the first frame has something to clamp.
  model.animation_speed = 12.0f;
  world().insert(object_, model);
  const std::vector<std::string> models = {"models/bot/bot.zmodel", "models/cat/cat.zmodel"};
  InspectorPanel panel([&] { model_inspector(world(), object_, models, {}); });
  auto stored = [&] { return *world().get<zem_gamesys::Model>(object_); };

  panel.frame();
  // Drawing the row is enough to bring 12 down to 10 in the stored component, with no edit needed.
  EXPECT_EQ(stored().animation_speed, 10.0f) << "shown and written back within 0..10";
  panel.choose("inspector_model_clip", "Run");
  EXPECT_EQ(stored().animation, "Run");
  // The entries are chosen by file name without the folder. Picking the current model again must
  // not reset the clip.
  panel.choose("inspector_model_mesh", "bot.zmodel");
  EXPECT_EQ(stored().animation, "Run") << "the model already set changes nothing";
  // Both models contain a clip called "Run", so the empty name below comes from the switch itself
  // and not from a failed lookup.
  panel.choose("inspector_model_mesh", "cat.zmodel");
  EXPECT_EQ(stored().mesh_asset, "models/cat/cat.zmodel");
  EXPECT_EQ(stored().animation, "");

  // Without "Animate in play mode" the Clip and Speed rows go; values stay.
  world().get_mut<zem_gamesys::Model>(object_)->animation = "Walk";
  // "Walk" was put back directly, as the switch had cleared the name. Otherwise the last check
  // could not tell a kept value from an empty one.
  panel.click("inspector_animate_in_play_mode");
  EXPECT_FALSE(stored().animation_enabled);
  EXPECT_FALSE(panel.shows("inspector_model_clip"));
  EXPECT_FALSE(panel.rect("inspector_speed"));
  EXPECT_EQ(stored().animation, "Walk");

  // A built-in shape replaces the imported model completely: the kind is set, and the asset path
  // and clip name are both cleared.
  panel.choose("inspector_model_mesh", "Sphere");
  EXPECT_EQ(stored().mesh, zem_gamesys::MeshKind::Sphere);
  EXPECT_EQ(stored().mesh_asset, "");
  EXPECT_EQ(stored().animation, "");
  EXPECT_FALSE(panel.shows("inspector_animate_in_play_mode")) << "a built-in shape has no clips";
}

TEST_F(ComponentHosts, AModelThatDoesNotReadShowsNoClipsAndKeepsItsName) {
  // The text is no valid manifest, so the file exists but no clips can be read from it.
  put("models/broken/broken.zmodel", "{ not a manifest");
  zem_gamesys::Model model;
  model.mesh_asset = "models/broken/broken.zmodel";
  model.animation = "Run";
  model.animation_speed = 12.0f;
  world().insert(object_, model);
  InspectorPanel panel([&] { model_inspector(world(), object_, {}, {}); });
  EXPECT_FALSE(panel.shows("inspector_animate_in_play_mode"));
  EXPECT_EQ(world().get<zem_gamesys::Model>(object_)->animation, "Run");
  // In contrast to the readable model, where drawing turns 12 into 10, the speed row is not drawn
  // here and the stored 12 stays.
  EXPECT_EQ(world().get<zem_gamesys::Model>(object_)->animation_speed, 12.0f) << "a hidden field is not clamped";
}

// Needs no project: the sprite body works on a bare world and an empty list of images.
TEST(SpriteBody, SizeHasNoRangeAndFlagsToggle) {
  zem_ecs::World world;
  const Entity e = world.spawn_entity();
  world.insert(e, zem_gamesys::Sprite{});
  InspectorPanel panel([&] { sprite_inspector(world, e, {}); });
  // A negative width is accepted as typed, and only that part changes: the height stays at 1.
  panel.type_number("inspector_size_w", "-2.5");
  panel.click("inspector_flip_y");
  const zem_gamesys::Sprite sprite = *world.get<zem_gamesys::Sprite>(e);
  EXPECT_EQ(sprite.size, glm::vec2(-2.5f, 1.0f));
  EXPECT_TRUE(sprite.flip_y);
  EXPECT_FALSE(sprite.flip_x);
}

TEST(ShadowChoiceLists, OnlyAnotherEntryReportsAChange) {
  zem_gamesys::ShadowTechnique technique = zem_gamesys::ShadowTechnique::Volume;
  bool changed = false;
  InspectorPanel panel([&] {
    // The function draws only the entries, so the test supplies the combo around them. EndCombo
    // may be called only when BeginCombo returned true.
    if (ImGui::BeginCombo("##t", "t")) {
      // Accumulated with |= because the draw function runs once per frame, and a later frame
      // without a choice would otherwise overwrite the report.
      changed |= shadow_technique_choices(technique);
      ImGui::EndCombo();
    }
    // Gives the combo the name under which the panel finds it, as "inspector_technique".
    mark_row_item("technique");
  });
  // This entry is the technique already set, so picking it must not be reported as a change.
  panel.choose("inspector_technique", "Volumetric (stencil volumes)");
  EXPECT_FALSE(changed);
  panel.choose("inspector_technique", "Ray-Traced (Radiant)");
  EXPECT_TRUE(changed);
  EXPECT_EQ(technique, zem_gamesys::ShadowTechnique::RayTraced);
}

}  // namespace
}  // namespace zem_editor
