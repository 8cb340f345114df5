// What diagrams and interfaces ask of the running scripts, behind an
// interface the script module installs, so that they need not depend on the
// script host:
//
//   if (auto scripts = world.try_resource<ScriptServices>())
//     scripts->object().call_handler(world, entity, "scripts/Door.x", "OnPress");
//
// Without the resource (no script module) scripts are off.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zem_ecs/entity.hpp"
#include "zem_ecs/world.hpp"
#include "zem_gamesys/components.hpp"

namespace zem_gamesys::bridge {

// A PUBLIC or EDIT field of an object's running script.
struct ScriptField {
  std::string name;
  std::optional<FieldValue> saved;  // none for a value a document can't hold
  bool editable = false;            // EDIT; a PUBLIC field is read-only
  friend bool operator==(const ScriptField&, const ScriptField&) = default;
};

class ScriptServices {
public:
  static constexpr std::string_view kTypeName = "zem_gamesys::bridge::ScriptServices";

  // What the script module implements. The object keeps no state of its
  // own: every call finds the script runtime in the world it is given.
  class Interface {
  public:
    virtual ~Interface() = default;

    // Runs one handler on a fresh instance of the script made for this
    // call; failures are reported by the script host, not returned.
    virtual void call_handler(zem_ecs::World& world, zem_ecs::Entity entity, std::string_view path,
                              std::string_view handler) const = 0;
    // The PUBLIC and EDIT fields of the object's running script, empty when
    // it runs none; none while scripts are off.
    virtual std::optional<std::vector<ScriptField>> fields(const zem_ecs::World& world,
                                                           zem_ecs::Entity entity) const = 0;
    // Sets an EDIT field of the object's running script; false when there
    // is no such field or the value does not fit its type.
    virtual bool set_field(zem_ecs::World& world, zem_ecs::Entity entity, std::string_view name,
                           const FieldValue& value) const = 0;
  };

  explicit ScriptServices(std::unique_ptr<const Interface> object) : object_(std::move(object)) {}

  const Interface& object() const { return *object_; }

private:
  std::unique_ptr<const Interface> object_;
};

}  // namespace zem_gamesys::bridge
