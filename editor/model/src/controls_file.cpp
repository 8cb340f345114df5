// controls.toml: reading any TOML form of the user's controls, writing the
// one standard layout, and replacing the file safely.
#include <cerrno>
#include <cstring>
#include <span>
#include <system_error>

#include "zem_base/fs.hpp"
#include "zem_base/log.hpp"
#include "zem_base/text.hpp"
#include "zem_editor_model/controls.hpp"
#include "zem_editor_model/settings.hpp"
#include "zem_toml/described.hpp"
#include "zem_toml/read.hpp"
#include "zem_toml/write.hpp"

namespace zem_editor {
namespace {

using zem_toml::Read;
using zem_toml::TomlError;
using zem_toml::Value;

// Gives value_by_name the number of values and the name of each for an enum. The values must run
// from 0 without gaps, since they are made by casting a counter.
template <typename E>
struct NamedValues;
// The count must equal the length of the array in pointer_button_name, which is indexed unchecked.
template <>
struct NamedValues<PointerButton> {
  static constexpr std::size_t count = 3;
  static std::string_view name(PointerButton b) { return pointer_button_name(b); }
};
template <>
struct NamedValues<GestureModifier> {
  static constexpr std::size_t count = 4;
  static std::string_view name(GestureModifier m) { return gesture_modifier_name(m); }
};

// Tries each value in turn and collects the names passed over, so that a failed search can list
// all the accepted ones. For a button, "right" fails at 0 and 1 and returns the value 2.
template <typename E>
Read<E> value_by_name(const Value& found, std::string_view name) {
  std::vector<std::string_view> names;
  for (std::size_t k = 0; k < NamedValues<E>::count; ++k) {
    const auto value = static_cast<E>(k);
    if (NamedValues<E>::name(value) == name) return value;
    names.push_back(NamedValues<E>::name(value));
  }
  return std::unexpected(zem_toml::unknown_variant(found, name, names));
}

// A button or modifier: its name as a string, or a table whose one key is
// the name over an empty table or array.
template <typename E>
Read<E> read_named(const Value& v) {
  if (const std::string* s = v.string()) return value_by_name<E>(v, *s);
  if (const zem_toml::Table* t = v.table()) {
    // This test also guarantees that front() below has an entry to return.
    if (t->size() != 1) return std::unexpected(TomlError("expected a table with exactly one key", v.span()));
    const zem_toml::Entry& e = t->entries.front();
    // Both `select = { left = {} }` and `select = { left = [] }` read like `select = "left"`,
    // while `{ left = 1 }` is refused.
    const bool empty = (e.value.table() && e.value.table()->empty()) || (e.value.array() && e.value.array()->empty());
    if (!empty) return std::unexpected(zem_toml::invalid_type(e.value, "an empty table or array"));
    return value_by_name<E>(v, e.key);
  }
  return std::unexpected(zem_toml::invalid_type(v, "a string"));
}

// A button or modifier member, read by its name.
template <typename E>
struct NamedCodec {
  static Read<E> read_toml(const Value& v) { return read_named<E>(v); }
};

// The map of action entries: every key must name one of the actions.
struct ActionEntriesCodec {
  // Only declared here: the body reads Bindings, whose Describe specialisation must be seen before
  // that read is instantiated.
  static Read<std::map<Shortcut, Bindings>> read_toml(const Value& v);
};

// controls.toml's records: keys a newer editor may add are passed over.
struct ControlsRules {
  static constexpr bool kSkipUnknown = true;
};

}  // namespace
}  // namespace zem_editor

// The specialisations stand outside zem_editor because C++ requires them in a namespace that
// encloses zem_json. Here key is the one field marked required, so a binding table without it is a
// fault.
template <>
struct zem_json::Describe<zem_editor::Binding> : zem_editor::ControlsRules {
  using R = zem_editor::Binding;
  static constexpr std::string_view kRecordName = "Binding";
  static constexpr auto kFields =
      std::tuple{field("key", &R::key, kRequired), field("shift", &R::shift), field("alt", &R::alt),
                 field("command", &R::command), field("ctrl", &R::ctrl)};
};

// Neither slot is required, which lets the bare table that controls_to_toml writes for a cleared
// action be read back.
template <>
struct zem_json::Describe<zem_editor::Bindings> : zem_editor::ControlsRules {
  using R = zem_editor::Bindings;
  static constexpr std::string_view kRecordName = "Bindings";
  static constexpr auto kFields = std::tuple{field("primary", &R::primary), field("alternate", &R::alternate)};
};

template <>
struct zem_json::Describe<zem_editor::Gestures> : zem_editor::ControlsRules {
  using R = zem_editor::Gestures;
  // The codec follows the member's own type, so a button member accepts button names and a
  // modifier member accepts modifier names. A new gesture needs a line here and one in
  // controls_to_toml, under the same key.
  template <typename M>
  using Named = zem_editor::NamedCodec<M>;
  static constexpr std::string_view kRecordName = "Gestures";
  static constexpr auto kFields =
      std::tuple{field_via<Named<decltype(R::select)>>("select", &R::select),
                 field_via<Named<decltype(R::pan)>>("pan", &R::pan),
                 field_via<Named<decltype(R::alternate_pan)>>("alternate_pan", &R::alternate_pan),
                 field_via<Named<decltype(R::orbit)>>("orbit", &R::orbit),
                 field_via<Named<decltype(R::alternate_orbit)>>("alternate_orbit", &R::alternate_orbit),
                 field_via<Named<decltype(R::fast_camera)>>("fast_camera", &R::fast_camera),
                 field_via<Named<decltype(R::canvas_draw)>>("canvas_draw", &R::canvas_draw),
                 field_via<Named<decltype(R::canvas_restart)>>("canvas_restart", &R::canvas_restart),
                 field_via<Named<decltype(R::sculpt)>>("sculpt", &R::sculpt),
                 field_via<Named<decltype(R::reverse_sculpt)>>("reverse_sculpt", &R::reverse_sculpt),
                 field_via<Named<decltype(R::gizmo)>>("gizmo", &R::gizmo),
                 field_via<Named<decltype(R::snap_gizmo)>>("snap_gizmo", &R::snap_gizmo),
                 field_via<Named<decltype(R::diagram_multiselect)>>("diagram_multiselect", &R::diagram_multiselect),
                 field_via<Named<decltype(R::diagram_picker)>>("diagram_picker", &R::diagram_picker),
                 field("diagram_pan_left", &R::diagram_pan_left),
                 field("diagram_pan_middle", &R::diagram_pan_middle),
                 field("diagram_pan_right", &R::diagram_pan_right),
                 field_via<Named<decltype(R::close_script_tab)>>("close_script_tab", &R::close_script_tab),
                 field("scroll_zoom", &R::scroll_zoom),
                 field("invert_scroll", &R::invert_scroll)};
};

template <>
struct zem_json::Describe<zem_editor::Controls> : zem_editor::ControlsRules {
  using R = zem_editor::Controls;
  static constexpr std::string_view kRecordName = "Controls";
  static constexpr bool kObjectOnly = true;
  // The bindings need their own codec because their keys are action names, not fixed fields.
  static constexpr auto kFields =
      std::tuple{field_via<zem_editor::ActionEntriesCodec>("bindings", &R::bindings), field("gestures", &R::gestures)};
};

namespace zem_editor {
namespace {

// Unlike the records, which pass over unknown keys, this map refuses them, so a single unknown
// action makes the whole read fail. Actions that are absent stay out of the map and keep their
// defaults.
Read<std::map<Shortcut, Bindings>> ActionEntriesCodec::read_toml(const Value& v) {
  const zem_toml::Table* t = v.table();
  if (!t) return std::unexpected(zem_toml::invalid_type(v, "a map"));
  std::map<Shortcut, Bindings> out;
  for (const zem_toml::Entry& e : t->entries) {
    const auto action = shortcut_from_name(e.key);
    if (!action) {
      TomlError err("unknown action `" + e.key + "`", e.key_span);
      err.keys.push_back(e.key);
      return std::unexpected(std::move(err));
    }
    auto entry = zem_toml::read<Bindings>(e.value);
    if (!entry) {
      // The action goes to the front because the keys run from the outside in: it comes before any
      // keys the inner read recorded.
      entry.error().keys.insert(entry.error().keys.begin(), e.key);
      // A position set by the inner read is closer to the fault, so the whole entry's position is
      // just a fallback.
      if (!entry.error().span) entry.error().span = e.value.span();
      return zem::fail(std::move(entry));
    }
    out.insert_or_assign(*action, std::move(*entry));
  }
  return out;
}

std::string_view flag(bool b) { return b ? "true" : "false"; }

// A blank line goes before each table except one that opens the text. All five fields are written,
// even when false, so the file shows every setting of the binding.
void write_binding(std::string& out, std::string_view header, const Binding& b) {
  if (!out.empty()) out += "\n";
  out += fmt::format("[{}]\nkey = {}\nshift = {}\nalt = {}\ncommand = {}\nctrl = {}\n", header, zem_toml::quote(b.key),
                     flag(b.shift), flag(b.alt), flag(b.command), flag(b.ctrl));
}

const std::shared_ptr<spdlog::logger>& controls_log() {
  // The logger is fetched on first use and then kept, so nothing is looked up during static
  // initialisation.
  static const auto log = zem::log::target("zem_editor::controls");
  return log;
}

// The text is copied into a string at once, because a later strerror call may overwrite its
// buffer.
std::string errno_text(int err) { return std::strerror(err); }

// What reading the file in `dir` gave: the controls, none when there is no
// file, or the fault.
zem::Result<std::optional<Controls>> read_controls_file(const std::filesystem::path& file) {
  std::string text;
  if (int err = zem::fs::read_file_into(file, text)) {
    // A missing file is the normal state before the first save, so it yields an empty optional and
    // not a fault. That difference keeps controls_load from warning and controls_save from making
    // a .bad copy.
    if (err == ENOENT) return std::optional<Controls>();
    return zem::fail("{}", errno_text(err));
  }
  auto controls = controls_from_toml(text);
  if (!controls) return zem::fail(std::move(controls.error()));
  return std::optional<Controls>(std::move(*controls));
}

}  // namespace

// Reads in three steps, each with its own fault: the UTF-8 check, the TOML syntax, then the
// meaning of the fields. It returns either complete controls or an error, with no partial result.
zem::Result<Controls> controls_from_toml(std::string_view text) {
  if (auto at = zem::text::invalid_utf8_at(text)) return zem::fail("the text is not UTF-8 (byte {})", *at);
  auto doc = zem_toml::parse(text, zem_toml::Version::v1_1);
  if (!doc) return zem::fail(doc.error().to_error(text));
  auto controls = zem_toml::described_record<Controls>().read(doc->root);
  // Positions found while reading refer to the text held by the parsed document, so the message is
  // built from that text.
  if (!controls) return zem::fail(controls.error().to_error(doc->text));
  return std::move(*controls);
}

// Writes the changed actions in the map's key order, then every gesture, so equal controls give
// equal text. An untouched action is left out and follows the built-in defaults when the file is
// read again.
std::string controls_to_toml(const Controls& controls) {
  std::string out;
  if (controls.bindings.empty()) out += "[bindings]\n";
  for (const auto& [action, entry] : controls.bindings) {
    const std::string base = fmt::format("bindings.{}", shortcut_name(action));
    // A cleared action still needs its bare table, such as [bindings.grid]. Without it the next
    // load would find no entry and bring the default key back.
    if (!entry.primary && !entry.alternate) {
      if (!out.empty()) out += "\n";
      out += "[" + base + "]\n";
    }
    if (entry.primary) write_binding(out, base + ".primary", *entry.primary);
    if (entry.alternate) write_binding(out, base + ".alternate", *entry.alternate);
  }
  const Gestures& g = controls.gestures;
  auto button = [](PointerButton b) { return zem_toml::quote(pointer_button_name(b)); };
  auto modifier = [](GestureModifier m) { return zem_toml::quote(gesture_modifier_name(m)); };
  // The blank line needs no test here, since the text already holds either the empty [bindings]
  // table or at least one action's table.
  out += "\n[gestures]\n";
  // These keys must match the names in Describe<Gestures>. Unknown keys are passed over on
  // reading, so a misspelt one would lose its setting without a message.
  out += fmt::format("select = {}\npan = {}\nalternate_pan = {}\norbit = {}\n", button(g.select), button(g.pan),
                     button(g.alternate_pan), button(g.orbit));
  out += fmt::format("alternate_orbit = {}\nfast_camera = {}\ncanvas_draw = {}\ncanvas_restart = {}\n",
                     modifier(g.alternate_orbit), modifier(g.fast_camera), button(g.canvas_draw),
                     modifier(g.canvas_restart));
  out += fmt::format("sculpt = {}\nreverse_sculpt = {}\ngizmo = {}\nsnap_gizmo = {}\n", button(g.sculpt),
                     modifier(g.reverse_sculpt), button(g.gizmo), modifier(g.snap_gizmo));
  out += fmt::format("diagram_multiselect = {}\ndiagram_picker = {}\n", modifier(g.diagram_multiselect),
                     button(g.diagram_picker));
  out += fmt::format("diagram_pan_left = {}\ndiagram_pan_middle = {}\ndiagram_pan_right = {}\n",
                     flag(g.diagram_pan_left), flag(g.diagram_pan_middle), flag(g.diagram_pan_right));
  out += fmt::format("close_script_tab = {}\nscroll_zoom = {}\ninvert_scroll = {}\n", button(g.close_script_tab),
                     flag(g.scroll_zoom), flag(g.invert_scroll));
  return out;
}

// Returns usable controls in every case: no settings folder or no file gives the defaults quietly,
// and a file that cannot be used gives them with a warning. The file itself is left as it is.
Controls controls_load() {
  const auto dir = settings_dir();
  if (!dir) return Controls{};
  const std::filesystem::path file = *dir / kControlsFileName;
  auto read = read_controls_file(file);
  if (!read) {
    controls_log()->warn(
        "{} cannot be used, so the default controls apply until the next save (which keeps it as {}): {}",
        file.string(), std::string(kControlsFileName) + ".bad", read.error().to_string());
    return Controls{};
  }
  return read->value_or(Controls{});
}

// Creates the folder if needed, sets an unusable old file aside, then replaces the file with the
// new text. A failure at any of these steps is returned to the caller.
zem::Result<void> controls_save(const Controls& controls) {
  const auto dir = settings_dir();
  if (!dir) return zem::fail("No editor settings folder is available");
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return zem::fail("{}", ec.message());
  const std::filesystem::path file = *dir / kControlsFileName;

  // A file that could not be read is the user's, not ours to lose: it is
  // kept beside the new one.
  if (auto old = read_controls_file(file); !old) {
    std::string bytes;
    // The bytes are read again because read_controls_file hands back a fault without the text.
    if (zem::fs::read_file_into(file, bytes) == 0) {
      const std::filesystem::path bad = *dir / (std::string(kControlsFileName) + ".bad");
      // The copy must succeed before the replacement below. If it fails, the function returns here
      // and the user's file is still in place. Mode 0600 limits both files to their owner.
      if (auto kept = zem::fs::write_atomic(bad, bytes, {.mode = 0600}); !kept) return kept;
    }
  }

  const std::string text = controls_to_toml(controls);
  const auto bytes = std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  auto replaced = zem::fs::replace_file(file, bytes, {.mode = 0600});
  // What follows turns the failed step into a message. Creating and writing the temporary file
  // share the last one, which names that file's path, while running out of temporary names reports
  // the folder.
  if (replaced) return {};
  const zem::fs::ReplaceFailure& f = replaced.error();
  switch (f.step) {
    case zem::fs::ReplaceStep::TooManyTemporaries:
      return zem::fail("too many temporary files exist at path \"{}\"", dir->string());
    case zem::fs::ReplaceStep::Rename:
      return zem::fail("failed to persist temporary file: {}", errno_text(f.error));
    case zem::fs::ReplaceStep::CreateTemporary:
    case zem::fs::ReplaceStep::WriteTemporary:
      break;
  }
  return zem::fail("{} at path \"{}\"", errno_text(f.error), f.temporary.string());
}

}  // namespace zem_editor
