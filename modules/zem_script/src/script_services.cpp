// The script services diagrams and interfaces reach through zem_gamesys:
// each call looks the runtime up in the world it is given, so the object
// stays valid across play sessions and runtimes taken out and put back.
#include <memory>

#include "zem_gamesys/script_services.hpp"
#include "zem_script/systems.hpp"

namespace zem_script {

namespace {

using zem_gamesys::bridge::ScriptField;
using zem_gamesys::bridge::ScriptServices;

class HostServices final : public ScriptServices::Interface {
public:
  void call_handler(World& world, Entity entity, std::string_view path, std::string_view handler) const override {
    call_script_handler(world, entity, path, handler);
  }

  std::optional<std::vector<ScriptField>> fields(const World& world, Entity entity) const override {
    auto runtime = world.try_resource<ScriptRuntime>();
    if (!runtime) return std::nullopt;
    std::vector<ScriptField> out;
    for (EditFieldInfo& f : script_field_values(*runtime, entity))
      out.push_back(ScriptField{std::move(f.name), std::move(f.saved), f.kind == zem_x::FieldAccess::Edit});
    return out;
  }

  bool set_field(World& world, Entity entity, std::string_view name, const FieldValue& value) const override {
    auto runtime = world.try_resource_mut<ScriptRuntime>();
    return runtime && set_script_field_value(*runtime, entity, name, value);
  }
};

}  // namespace

void install_script_services(World& world) { world.insert_resource(ScriptServices(std::make_unique<HostServices>())); }

}  // namespace zem_script
