// controls.toml: reading any TOML form of the user's controls, writing the
// one standard layout, and replacing the file safely.
#include <cerrno>
#include <cstring>
#include <span>
#include <system_error>

#include "zem_base/fs.hpp"
#include "zem_base/log.hpp"
#include "zem_base/text.hpp"
#include "zem_editor/controls.hpp"
#include "zem_editor/settings.hpp"
#include "zem_toml/read.hpp"
#include "zem_toml/write.hpp"

namespace zem_editor {
namespace {

using zem_toml::Read;
using zem_toml::Record;
using zem_toml::TomlError;
using zem_toml::UnknownKeys;
using zem_toml::Value;

// Gives the generic readers below the names of an enum. The count must equal the length of the
// name array behind name(): a larger one would index past its end, a smaller one would make the
// last names unknown.
template <typename E>
struct NamedValues;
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

// Tries the enum's values from 0 upwards. When none fits, the loop has gathered every valid name,
// and the error can list them; found serves only that error.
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
  // select = "left" and select = { left = {} } give the same button.
  if (const std::string* s = v.string()) return value_by_name<E>(v, *s);
  if (const zem_toml::Table* t = v.table()) {
    // With no key there is nothing to look up, and with two the choice would be ambiguous.
    if (t->size() != 1) return std::unexpected(TomlError("expected a table with exactly one key", v.span()));
    const zem_toml::Entry& e = t->entries.front();
    // The name alone carries the meaning, so { left = 1 } is refused rather than having its value
    // ignored.
    const bool empty = (e.value.table() && e.value.table()->empty()) || (e.value.array() && e.value.array()->empty());
    if (!empty) return std::unexpected(zem_toml::invalid_type(e.value, "an empty table or array"));
    return value_by_name<E>(v, e.key);
  }
  return std::unexpected(zem_toml::invalid_type(v, "a string"));
}

// Builds the reader for one member of Gestures. E follows from the member's type, so the same
// function serves buttons and modifiers; the member is written only after the value has been read
// in full.
template <typename E>
Record<Gestures>::FieldReader named_field(E Gestures::*member) {
  return [member](Gestures& g, const Value& v) -> Read<void> {
    auto r = read_named<E>(v);
    if (!r) return std::unexpected(std::move(r.error()));
    g.*member = *r;
    return {};
  };
}

}  // namespace

// Keys that are not listed are skipped instead of failing the file. The text for positional()
// states the number of fields, so it has to change along with the list.
const Record<Binding>& record_of(std::type_identity<Binding>) {
  static const auto r = Record<Binding>("Binding")
                            .field("key", &Binding::key, true)
                            .field("shift", &Binding::shift)
                            .field("alt", &Binding::alt)
                            .field("command", &Binding::command)
                            .field("ctrl", &Binding::ctrl)
                            .unknown_keys(UnknownKeys::Skip)
                            .positional("struct Binding with 5 elements");
  return r;
}

const Record<Bindings>& record_of(std::type_identity<Bindings>) {
  static const auto r = Record<Bindings>("Bindings")
                            .field("primary", &Bindings::primary)
                            .field("alternate", &Bindings::alternate)
                            .unknown_keys(UnknownKeys::Skip)
                            .positional("struct Bindings with 2 elements");
  return r;
}

// The key names must agree with those controls_to_toml writes. Unknown keys are skipped, so a name
// changed on one side only would lose the user's setting without an error. The buttons and
// modifiers go through named_field, the plain switches through field().
const Record<Gestures>& record_of(std::type_identity<Gestures>) {
  static const auto r = Record<Gestures>("Gestures")
                            .custom("select", named_field(&Gestures::select))
                            .custom("pan", named_field(&Gestures::pan))
                            .custom("alternate_pan", named_field(&Gestures::alternate_pan))
                            .custom("orbit", named_field(&Gestures::orbit))
                            .custom("alternate_orbit", named_field(&Gestures::alternate_orbit))
                            .custom("fast_camera", named_field(&Gestures::fast_camera))
                            .custom("canvas_draw", named_field(&Gestures::canvas_draw))
                            .custom("canvas_restart", named_field(&Gestures::canvas_restart))
                            .custom("sculpt", named_field(&Gestures::sculpt))
                            .custom("reverse_sculpt", named_field(&Gestures::reverse_sculpt))
                            .custom("gizmo", named_field(&Gestures::gizmo))
                            .custom("snap_gizmo", named_field(&Gestures::snap_gizmo))
                            .custom("diagram_multiselect", named_field(&Gestures::diagram_multiselect))
                            .custom("diagram_picker", named_field(&Gestures::diagram_picker))
                            .field("diagram_pan_left", &Gestures::diagram_pan_left)
                            .field("diagram_pan_middle", &Gestures::diagram_pan_middle)
                            .field("diagram_pan_right", &Gestures::diagram_pan_right)
                            .custom("close_script_tab", named_field(&Gestures::close_script_tab))
                            .field("scroll_zoom", &Gestures::scroll_zoom)
                            .field("invert_scroll", &Gestures::invert_scroll)
                            .unknown_keys(UnknownKeys::Skip)
                            .positional("struct Gestures with 20 elements");
  return r;
}

namespace {

// The map of action entries: every key must name one of the actions.
Read<void> read_action_entries(Controls& c, const Value& v) {
  // Stops at the first fault, with the entries before it already in c. That half-filled map goes
  // no further, because controls_from_toml then returns the error alone.
  const zem_toml::Table* t = v.table();
  if (!t) return std::unexpected(zem_toml::invalid_type(v, "a map"));
  for (const zem_toml::Entry& e : t->entries) {
    const auto action = shortcut_from_name(e.key);
    // Unlike unknown keys elsewhere in the file, an unknown action is an error and makes the whole
    // file unusable.
    if (!action) {
      TomlError err("unknown action `" + e.key + "`", e.key_span);
      err.keys.push_back(e.key);
      return std::unexpected(std::move(err));
    }
    auto entry = zem_toml::read<Bindings>(e.value);
    if (!entry) {
      // The path of keys runs from the outside in, so the action goes to the front: a fault
      // recorded under primary becomes save, then primary.
      entry.error().keys.insert(entry.error().keys.begin(), e.key);
      // A span set deeper down points closer to the fault, so it is kept; the whole entry is only
      // the fallback.
      if (!entry.error().span) entry.error().span = e.value.span();
      return std::unexpected(std::move(entry.error()));
    }
    c.bindings.insert_or_assign(*action, std::move(*entry));
  }
  return {};
}

// The bindings need a reader of their own because their keys are action names, looked up in the
// shortcut table, rather than a fixed list of fields.
const Record<Controls>& controls_record() {
  static const auto r = Record<Controls>("Controls")
                            .custom("bindings", read_action_entries)
                            .field("gestures", &Controls::gestures)
                            .unknown_keys(UnknownKeys::Skip);
  return r;
}

std::string_view flag(bool b) { return b ? "true" : "false"; }

// Writes one table, for example [bindings.save.primary], with all five fields even when they are
// false. The blank line goes before the table only when there is text already, so the file never
// starts with one.
void write_binding(std::string& out, std::string_view header, const Binding& b) {
  if (!out.empty()) out += "\n";
  out += fmt::format("[{}]\nkey = {}\nshift = {}\nalt = {}\ncommand = {}\nctrl = {}\n", header, zem_toml::quote(b.key),
                     flag(b.shift), flag(b.alt), flag(b.command), flag(b.ctrl));
}

const std::shared_ptr<spdlog::logger>& controls_log() {
  static const auto log = zem::log::target("zem_editor::controls");
  return log;
}

// Copied into a string at once, since a later strerror call may overwrite the buffer it returns.
std::string errno_text(int err) { return std::strerror(err); }

// What reading the file in `dir` gave: the controls, none when there is no
// file, or the fault.
zem::Result<std::optional<Controls>> read_controls_file(const std::filesystem::path& file) {
  std::string text;
  if (int err = zem::fs::read_file_into(file, text)) {
    // Only a file that does not exist counts as none. Other failures, such as a denied permission,
    // are faults that the caller must tell apart from a first start.
    if (err == ENOENT) return std::optional<Controls>();
    return zem::fail("{}", errno_text(err));
  }
  auto controls = controls_from_toml(text);
  if (!controls) return zem::fail(std::move(controls.error()));
  return std::optional<Controls>(std::move(*controls));
}

}  // namespace

zem::Result<Controls> controls_from_toml(std::string_view text) {
  // Checked before parsing so that the message can name the offending byte.
  if (auto at = zem::text::invalid_utf8_at(text)) return zem::fail("the text is not UTF-8 (byte {})", *at);
  auto doc = zem_toml::parse(text, zem_toml::Version::v1_1);
  // No document came out of the parse, so the error is laid out against the caller's text; the one
  // below uses the text the document holds.
  if (!doc) return zem::fail(doc.error().to_error(text));
  auto controls = controls_record().read(doc->root);
  if (!controls) return zem::fail(controls.error().to_error(doc->text));
  return std::move(*controls);
}

std::string controls_to_toml(const Controls& controls) {
  std::string out;
  // With no entries the section is still written. Otherwise headers such as
  // [bindings.save.primary] create the parent table by themselves.
  if (controls.bindings.empty()) out += "[bindings]\n";
  for (const auto& [action, entry] : controls.bindings) {
    const std::string base = fmt::format("bindings.{}", shortcut_name(action));
    // An action with both slots cleared is written as an empty table. Without it the next load
    // would find no entry, and action_bindings would bring the defaults back.
    if (!entry.primary && !entry.alternate) {
      if (!out.empty()) out += "\n";
      out += "[" + base + "]\n";
    }
    if (entry.primary) write_binding(out, base + ".primary", *entry.primary);
    if (entry.alternate) write_binding(out, base + ".alternate", *entry.alternate);
  }
  const Gestures& g = controls.gestures;
  // Both helpers write the plain string form, the first one read_named accepts.
  auto button = [](PointerButton b) { return zem_toml::quote(pointer_button_name(b)); };
  auto modifier = [](GestureModifier m) { return zem_toml::quote(gesture_modifier_name(m)); };
  // In TOML, keys belong to the last header above them, so the gestures must all follow this line
  // with no other header between. Every gesture is written, including those still at their
  // defaults.
  out += "\n[gestures]\n";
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

// Always gives usable controls: the defaults stand in when there is no settings folder, no file,
// or a file with a fault. Only the last case is logged, and the file itself is left as it is until
// controls_save runs.
Controls controls_load() {
  const auto dir = settings_dir();
  if (!dir) return Controls{};
  const std::filesystem::path file = *dir / kControlsFileName;
  auto read = read_controls_file(file);
  if (!read) {
    // The name given here must stay the one controls_save uses for the copy it keeps.
    controls_log()->warn(
        "{} cannot be used, so the default controls apply until the next save (which keeps it as {}): {}",
        file.string(), std::string(kControlsFileName) + ".bad", read.error().to_string());
    return Controls{};
  }
  // An empty optional means there was no file.
  return read->value_or(Controls{});
}

// The order matters: the folder must exist before anything is written into it, and an unreadable
// old file is copied aside before the new one takes its place.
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
    // Read again as raw bytes, because the failed read gave only an error. The copy thus keeps the
    // user's text exactly, even where it is not valid TOML or UTF-8.
    std::string bytes;
    if (zem::fs::read_file_into(file, bytes) == 0) {
      const std::filesystem::path bad = *dir / (std::string(kControlsFileName) + ".bad");
      // If the copy cannot be written, the save ends here, with the old file still in place. Mode
      // 0600 lets only the owner read and write it.
      if (auto kept = zem::fs::write_atomic(bad, bytes, {.mode = 0600}); !kept) return kept;
    }
  }

  const std::string text = controls_to_toml(controls);
  // A view into text, not a copy, so text must live until replace_file returns.
  const auto bytes = std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  auto replaced = zem::fs::replace_file(file, bytes, {.mode = 0600});
  if (replaced) return {};
  const zem::fs::ReplaceFailure& f = replaced.error();
  // Two steps have a wording of their own; failures in creating or writing the temporary file
  // share the message at the end, which names that file's path.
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
