// An application with the script host, game objects, input and the real
// physics world over a temporary project folder, ticked with hand-set frame
// times; script files get explicit modification times.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zem_collider/collider_world.hpp"
#include "zem_collider/module.hpp"
#include "zem_core/app.hpp"
#include "zem_core/console.hpp"
#include "zem_core/time.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/gamesys.hpp"
#include "zem_gamesys/module.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_gamesys/resources.hpp"
#include "zem_input/input.hpp"
#include "zem_input/module.hpp"
#include "zem_resource/resources.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"
#include "zem_script/host.hpp"
#include "zem_script/systems.hpp"
#include "zem_x/parser.hpp"

namespace zem_script::testing {

namespace fs = std::filesystem;
using zem_core::App;
using zem_core::Stage;

// Owns a uniquely named folder for the lifetime of one fixture and deletes it with everything
// inside.
class TempProject {
public:
  TempProject() {
    // mkdtemp overwrites the trailing X characters in place, so the pattern must be a writable
    // string, and root is taken from it only afterwards.
    std::string pattern = (fs::temp_directory_path() / "zem_script_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    std::ofstream(root / "zem.project") << "name = \"test\"\n";
  }
  ~TempProject() {
    // The overload with an error code keeps a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Writes the file and sets its modification time to `secs` seconds.
  void write(const std::string& path, const std::string& text, std::int64_t secs = 1'000'000) const {
    fs::path p = root / path;
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so it is flushed and closed when this statement ends. Were it
    // still open, a later flush would replace the time set below.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    struct timespec times[2];
    // Writes that leave out secs all get the same time, so a test that rewrites a file and wants a
    // newer one must pass a larger value.
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(secs);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
  }
  fs::path root;
};

class ScriptFixture : public ::testing::Test {
protected:
  ScriptFixture() {
    app.world.insert_resource(zem_resource::Resources(project.root));
    zem_gamesys::install_gamesys(app);
    zem_input::install_input(app);
    install_scripts(app);
    zem_collider::install_collider(app);
    // Brings the world matrices up to date in every tick. A test that reads them before its first
    // tick has to propagate them itself.
    app.add_system(Stage::PostUpdate, "propagate_transforms", false,
                   [](App& a) { zem_scene::propagate_transforms(a.world); });
    // The cast to ColliderWorld relies on install_collider having run just above.
    app.world.resource_mut<zem_gamesys::physics::PhysicsWorld>()->as<zem_collider::ColliderWorld>()->enabled = true;
  }

  // An empty script path leaves the Script component off, which gives a plain object.
  Entity spawn(const std::string& name, const std::string& script, glm::vec3 at = glm::vec3(0.0f)) {
    zem_scene::Transform t;
    t.translation = at;
    Entity e = zem_scene::spawn_named(app.world, name, t);
    if (!script.empty()) app.world.insert(e, zem_gamesys::Script{script, {}});
    return e;
  }

  void tick(float dt) { zem_core::app_tick(app, dt); }

  // Console texts of one source, in order; cleared by take_lines.
  std::vector<std::string> lines(const std::string& source = "") const {
    std::vector<std::string> out;
    for (const auto& l : app.world.resource<zem_core::Console>()->lines)
      if (source.empty() || l.source == source) out.push_back(l.text);
    return out;
  }
  std::vector<std::string> take_lines(const std::string& source = "") {
    // The lines are copied out before the erase, which drops only those of the given source and
    // keeps the rest for later checks.
    auto out = lines(source);
    auto console = app.world.resource_mut<zem_core::Console>();
    std::erase_if(console->lines, [&](const zem_core::ConsoleLine& l) { return source.empty() || l.source == source; });
    return out;
  }

  // Runs statements ending in GIVE as a function of a script on `actor`;
  // the result as DISPLAY shows it, or "error: " and the message. Effects
  // (despawns, scene requests) are applied after the call.
  std::string run_as(Entity actor, const std::string& body, ScriptInstances* scripts = nullptr) {
    // The TAKE line makes the listed modules available to the body. The body begins on the third
    // line of the source, so line numbers in messages are two higher than in the body.
    std::string source =
        "TAKE Transform, Time, Path, Input, Entity, Scene, Sprite, Model, Log, Physics, Terrain, Collider, Audio, "
        "Diagram, Light, Camera, Save, Debug, Interface, Cinematic\nANY CREATE Probe() [\n" +
        body + "\n]\n";
    auto program = zem_x::parser::parse_program(source);
    if (!program) return "parse error: " + zem_x::xerror_display(program.error());
    zem_x::interp::Interpreter interp("probe");
    // Held in a local so that the pointer given to the host stays valid for the whole call.
    std::optional<zem_resource::Resources> resources;
    if (auto r = app.world.try_resource<zem_resource::Resources>()) resources = *r;
    host::ScriptHost h(app.world, actor, resources ? &*resources : nullptr, scripts);
    // Running the program defines Probe; only then can it be called by name. Errors raised here
    // return before any effects are applied.
    if (auto ran = zem_x::interp::run_program(interp, *program, h); !ran) return "error: " + ran.error().message;
    auto result = zem_x::interp::call_function(interp, "Probe", {}, h);
    // Applied before the result is examined, so what a script queued takes effect even if it
    // failed afterwards.
    apply_world_effects(app.world, h.commands);
    if (!result) return "error: " + result.error().message;
    return zem_x::value::value_display(*result);
  }

  // Declared before app, so the folder exists before the application is built and is deleted only
  // after the application is gone.
  TempProject project;
  App app;
};

}  // namespace zem_script::testing
