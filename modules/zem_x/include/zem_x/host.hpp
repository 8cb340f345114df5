// The one interface through which x code reaches the program embedding it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zem_x/value.hpp"

namespace zem_x::interp {

using value::FeatureHandle;
using value::TextResult;
using value::XValue;

// Implemented by the embedding program (the engine's script host). The
// interpreter is handed a host for each call and never stores it. Texts and
// argument lists are lent for the call; failure texts become XErrors at the
// asking construct's line. The nine operations keep this order.
class ScriptHost {
public:
  virtual ~ScriptHost() = default;

  // True when `name` is a module of the host (TAKE of a name).
  virtual bool is_module(std::string_view name) = 0;
  // Module.Function(args) for modules other than Math and Rotation.
  virtual TextResult<XValue> call_module(std::string_view module, std::string_view function,
                                         std::span<const XValue> args) = 0;
  // DISPLAY output, one call per statement.
  virtual void display(std::string_view text) = 0;
  // Source of a TAKE'n file, or none when there is no such file.
  virtual std::optional<std::string> read_module_source(std::string_view path) = 0;
  // INVOKE(...) (invoke true) and INSTANTIATE(...) (invoke false).
  virtual TextResult<XValue> instantiate(std::span<const XValue> args, bool invoke) = 0;
  // GetFeature, AddFeature, RemoveFeature, HasFeature, BeActive, IsActive.
  virtual TextResult<XValue> call_object(std::string_view function, std::span<const XValue> args) = 0;
  // A method call on a feature handle.
  virtual TextResult<XValue> invoke(const FeatureHandle& handle, std::string_view method,
                                    std::span<const XValue> args) = 0;
  // Reading a member of a feature handle.
  virtual TextResult<XValue> get_script_field(const FeatureHandle& handle, std::string_view name) = 0;
  // Assigning a member of a feature handle; the value is handed over.
  virtual TextResult<void> set_script_field(const FeatureHandle& handle, std::string_view name, XValue value) = 0;

  // Optional: Module.Function resolved once per call site. A host whose
  // resolver() is not null hands out entries from resolve_module (null: no
  // entry, call_module serves the call); the interpreter keeps one per call
  // site and module name and passes it to call_resolved on later calls
  // through the same resolver.
  virtual const void* resolver() const { return nullptr; }
  virtual const void* resolve_module(std::string_view, std::string_view) { return nullptr; }
  virtual TextResult<XValue> call_resolved(const void*, std::string_view module, std::string_view function,
                                           std::span<const XValue> args) {
    return call_module(module, function, args);
  }
};

}  // namespace zem_x::interp
