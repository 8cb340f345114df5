// Equality, reading of circuit.toml files and the manifest rules.
#include "zem_circuit/manifest.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "files.hpp"
#include "zem_base/fs.hpp"
#include "zem_base/text.hpp"
#include "zem_circuit/error.hpp"

#include <cerrno>
#include <cmath>

namespace zem_circuit {
namespace {

using zem_toml::Kind;

// Turns circuit.toml text into a checked Manifest and defines when two manifest records are equal.
// Text passes through the TOML parser, then read_manifest_toml builds the records, then
// validate_manifest applies the rules that span fields; parse_manifest hands out a Manifest when
// all three pass. read_manifest_file puts a disk read in front of that path. Validation stops at
// the first broken rule, so the order of the checks decides which message a user sees.
// check_circuit_compatibility is a separate, later step that measures a validated manifest against
// an engine version and a platform.
bool same_number(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;  // NaN never equals; 0.0 equals -0.0
}

// With type "number", a default of 1 equals a default of 1.0; with any other type the two differ,
// because toml_values_equal compares kinds first.
bool defaults_equal(const std::optional<zem_toml::Value>& a, const std::optional<zem_toml::Value>& b,
                    std::string_view type) {
  if (!a || !b) return a.has_value() == b.has_value();
  if (type == "number") {
    // An integer default equals a float default of the same value.
    const zem_toml::Integer* i = a->integer() ? a->integer() : b->integer();
    const double* f = a->floating() ? a->floating() : b->floating();
    // Both pointers are set when one side is an integer and the other a float. Two integers leave
    // f null and go on to the plain comparison. An integer outside the 64-bit range also goes on,
    // and then differs from the float by kind.
    if (i && f && i->fits_i64()) return static_cast<double>(i->as_i64()) == *f;
  }
  return toml_values_equal(*a, *b);
}

// The count in each of these arrays must match its entries. Too large a count would leave empty
// strings at the end, and one_of would then accept an empty value.
constexpr std::array<std::string_view, 3> kChannels = {"stable", "beta", "alpha"};
constexpr std::array<std::string_view, 6> kPlatforms = {"linux", "macos", "windows", "web", "android", "ios"};
constexpr std::array<std::string_view, 4> kArchitectures = {"any", "x86_64", "aarch64", "wasm32"};
constexpr std::array<std::string_view, 6> kPermissions = {"native",        "editor.ui",      "project.read",
                                                          "project.write", "network.client", "network.server"};
// Each type named here needs a branch in default_fits, which otherwise refuses any default given
// for it.
constexpr std::array<std::string_view, 7> kSettingTypes = {"string",  "url",     "color", "number",
                                                           "integer", "boolean", "choice"};
// Ids a manifest's own components may not take; validate_manifest compares against them exactly.
constexpr std::array<std::string_view, 18> kBuiltInComponents = {
    "id",     "rig",    "name",    "path",    "model",    "light",     "audio",      "parent",     "camera",
    "sprite", "script", "terrain", "diagram", "collider", "transform", "rigid_body", "rig_volume", "post_volume"};

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The separator depends on whether anything has been written yet, so kChannels gives "stable,
// beta, alpha" with no comma at either end.
template <std::size_t N>
std::string joined(const std::array<std::string_view, N>& list) {
  std::string out;
  for (auto s : list) out += fmt::format("{}{}", out.empty() ? "" : ", ", s);
  return out;
}

// Counts UTF-8 characters by skipping continuation bytes, which have the form 10xxxxxx. For "é",
// bytes C3 A9, C3 is counted and A9 is not, giving 1. This keeps the length limits the same for
// accented and plain text.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// True for empty text as well as for white space alone, so a required text can't be met with
// spaces.
bool blank(std::string_view s) { return zem::text::trim_white_space(s).empty(); }

// An empty string passes, since all_of holds on an empty range; callers test for emptiness
// themselves.
bool lower_digit_underscore(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// One side of the dot in an id. "rain-2" passes, "2d" fails on its leading digit and "my_rig" on
// the underscore, which is allowed in setting keys but not here.
bool id_part_ok(std::string_view part) {
  if (part.empty() || part[0] < 'a' || part[0] > 'z') return false;
  return std::all_of(part.begin(), part.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The field must have a default, as it is dereferenced at once. The accessors return null for
// another kind, so the tests look at the kind and not the value: a default of false or 0 still
// fits.
bool default_fits(const ConfigField& f) {
  const zem_toml::Value& d = *f.default_value;
  if (f.type == "string" || f.type == "url") return d.string();
  if (f.type == "color") {
    const std::string* s = d.string();
    // The length is tested first, so reading the first character is valid. "#1a2B3c" passes; the
    // short form "#abc" has 4 characters and fails.
    return s && s->size() == 7 && (*s)[0] == '#' && std::all_of(s->begin() + 1, s->end(), is_hex);
  }
  // A number setting takes 3 or 3.0, while an integer setting refuses 3.0.
  if (f.type == "number") return d.integer() || d.floating();
  if (f.type == "integer") return d.integer();
  if (f.type == "boolean") return d.boolean();
  if (f.type == "choice") {
    const std::string* s = d.string();
    return s && std::find(f.options.begin(), f.options.end(), *s) != f.options.end();
  }
  return false;
}

// Whether a settings value holds a float that is not finite anywhere.
bool has_nonfinite(const zem_toml::Value& v) {
  // TOML can spell inf and nan, so a parsed float may be either.
  if (const double* d = v.floating()) return !std::isfinite(*d);
  if (const zem_toml::Array* arr = v.array())
    return std::any_of(arr->begin(), arr->end(), [](const zem_toml::Value& x) { return has_nonfinite(x); });
  if (const zem_toml::Table* t = v.table())
    return std::any_of(t->entries.begin(), t->entries.end(),
                       [](const zem_toml::Entry& e) { return has_nonfinite(e.value); });
  return false;
}

}  // namespace

// Strict comparison: kinds must match, so integer 1 and float 1.0 differ here. defaults_equal
// handles that pair before calling this.
bool toml_values_equal(const zem_toml::Value& a, const zem_toml::Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::String:
      return *a.string() == *b.string();
    case Kind::Integer:
      return *a.integer() == *b.integer();
    case Kind::Float:
      // A NaN is unequal even to itself, which makes an array or table holding one unequal to its
      // own copy.
      return *a.floating() == *b.floating();
    case Kind::Boolean:
      return *a.boolean() == *b.boolean();
    case Kind::DateTime:
      return *a.date_time() == *b.date_time();
    case Kind::Array: {
      const auto& x = *a.array();
      const auto& y = *b.array();
      if (x.size() != y.size()) return false;
      for (std::size_t k = 0; k < x.size(); ++k)
        if (!toml_values_equal(x[k], y[k])) return false;
      return true;
    }
    case Kind::Table: {
      const auto& x = *a.table();
      const auto& y = *b.table();
      // Tables compare without regard to key order. Equal key counts, plus each key of x being
      // found in y, mean the key sets are the same, so no second pass over y is needed.
      if (x.index.size() != y.index.size()) return false;
      for (const auto& [key, at] : x.index) {
        const zem_toml::Value* other = y.find(key);
        if (!other || !toml_values_equal(x.entries[at].value, *other)) return false;
      }
      return true;
    }
  }
  return false;
}

// The type is compared first and && stops on a difference, so a.type stands for both sides when
// defaults_equal chooses its rule.
bool operator==(const ConfigField& a, const ConfigField& b) {
  return a.type == b.type && a.label == b.label && a.description == b.description && a.options == b.options &&
         same_number(a.min, b.min) && same_number(a.max, b.max) && a.secret == b.secret &&
         defaults_equal(a.default_value, b.default_value, a.type);
}

bool operator==(const Preset& a, const Preset& b) { return a.id == b.id && a.name == b.name && a.values == b.values; }

zem::Result<Manifest> parse_manifest(std::string_view text) {
  auto doc = zem_toml::parse(text);
  if (!doc)
    return context_with_text(zem::Result<Manifest>(std::unexpected(doc.error().to_error(text))),
                             "circuit.toml is not valid");
  // Faults in the records are reported against the parsed document's text. A syntax error above
  // leaves no document, so it uses the caller's text instead.
  auto manifest = context_with_text(toml_result(read_manifest_toml(doc->root), doc->text), "circuit.toml is not valid");
  if (!manifest) return manifest;
  if (auto ok = validate_manifest(*manifest); !ok) return zem::fail(std::move(ok));
  return manifest;
}

zem::Result<Manifest> read_manifest_file(const std::filesystem::path& folder) {
  std::filesystem::path path = folder / "circuit.toml";
  auto text = detail::read_file_if_present(path);
  // The result has two layers: an error, or an optional that is empty when the file is absent.
  // Absence becomes an ENOENT error here, so it gets the same "reading" message with the path as
  // other read failures, and the double dereference below is valid.
  if (text && !*text) text = std::unexpected(zem::Error(detail::os_error_text(ENOENT)));
  if (!text) return zem::fail(std::move(text), fmt::format("reading {}", path.string()));
  return parse_manifest(**text);
}

zem::Result<void> validate_circuit_id(std::string_view id) {
  if (id == "zem_sky") return {};
  auto bad = [&] {
    return zem::fail(
        "id \"{}\" must be an official zem_* ID or look like publisher.name (lowercase letters, digits and -)", id);
  };
  // Exactly one dot is required before splitting, so find succeeds and neither part can hold
  // another dot. "acme.rain-2" splits at 4 into "acme" and "rain-2".
  if (char_count(id) > 64 || std::count(id.begin(), id.end(), '.') != 1) return bad();
  std::size_t dot = id.find('.');
  if (!id_part_ok(id.substr(0, dot)) || !id_part_ok(id.substr(dot + 1))) return bad();
  return {};
}

zem::Result<void> check_relative_path(std::string_view path) {
  // Backslashes are refused on each platform, so a path means the same thing wherever the manifest
  // is read.
  if (path.empty() || path.find('\\') != std::string_view::npos || path.front() == '/')
    return zem::fail("must be a relative path with / separators");
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find('/', start);
    // Splits by hand so that empty parts are seen: "a//b" has one in the middle and "a/" one at
    // the end, and both are refused. "ui/main.js" gives "ui", then "main.js" from position 3.
    std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == "." || part == ".." || part.find(':') != std::string_view::npos)
      return zem::fail("must not use . or .. or a drive");
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // The second pass uses the platform's own path parser, because what counts as a root or drive
  // differs between systems.
  for (const auto& component : std::filesystem::path(path)) {
    if (component.empty() || component == "." || component == ".." || component.has_root_name() ||
        component.has_root_directory())
      return zem::fail("must not use . or .. or a drive");
  }
  return {};
}

// Shared by top-level settings and component fields; context is the prefix that tells the user
// which one failed. The type and the options are checked before default_fits, which relies on
// both.
zem::Result<void> validate_config_fields(std::string_view context, std::string_view key, const ConfigField& field) {
  if (key.empty() || key.size() > 40 || !lower_digit_underscore(key))
    return zem::fail("{}: keys are lowercase letters, digits and _", context);
  if (!one_of(field.type, kSettingTypes)) return zem::fail("{}: unknown type \"{}\"", context, field.type);
  if (field.type == "choice" && field.options.empty()) return zem::fail("{}: a choice needs options", context);
  if (field.default_value && !default_fits(field)) return zem::fail("{}: default doesn't match its type", context);
  // A float without a number form cannot travel as JSON, so a manifest
  // holding one would never equal its signed registry copy.
  if ((field.min && !std::isfinite(*field.min)) || (field.max && !std::isfinite(*field.max)) ||
      (field.default_value && has_nonfinite(*field.default_value)))
    return zem::fail("{}: min, max and default must be finite numbers", context);
  return {};
}

zem::Result<void> validate_manifest(const Manifest& m) {
  const Info& c = m.circuit;
  // The schema comes first because the rules below are those of schema 1.
  if (m.schema != 1)
    return zem::fail("circuit.toml schema {} isn't supported by this Zem (it reads schema {})", m.schema, 1);
  if (auto r = validate_circuit_id(c.id); !r) return r;
  // The id is already known to be valid. "zem_sky" has no dot, so its prefix is the whole id, and
  // publisher "zem" needs the exception below.
  std::string_view prefix = std::string_view(c.id).substr(0, c.id.find('.'));
  if (!(c.publisher == prefix || (c.id == "zem_sky" && c.publisher == "zem")))
    return zem::fail("publisher \"{}\" must match the start of the id \"{}\"", c.publisher, c.id);
  if (blank(c.name) || char_count(c.name) > 60) return zem::fail("name must be 1–60 characters");
  if (blank(c.description) || char_count(c.description) > 400) return zem::fail("description must be 1–400 characters");
  if (auto v = zem_semver::parse_version(c.version); !v)
    return context_with_message(zem::Result<void>(std::unexpected(v.error())),
                                fmt::format("version \"{}\" is not semantic (e.g. 1.2.0)", c.version));
  // Parsed just to prove it is readable; check_circuit_compatibility parses the text again.
  if (auto req = zem_semver::parse_requirement(c.zem); !req)
    return context_with_message(zem::Result<void>(std::unexpected(req.error())),
                                fmt::format("zem \"{}\" is not a version requirement (e.g. \">=0.0.4\")", c.zem));
  if (!one_of(c.channel, kChannels)) return zem::fail("channel must be one of {}", joined(kChannels));
  if (blank(c.license)) return zem::fail("license is required (an SPDX id such as MIT)");
  if (c.platforms.empty()) return zem::fail("platforms must list at least one of {}", joined(kPlatforms));
  for (const auto& p : c.platforms)
    if (!one_of(p, kPlatforms)) return zem::fail("unknown platform \"{}\" (use {})", p, joined(kPlatforms));
  // Unlike platforms, an empty list of architectures or permissions passes.
  for (const auto& a : c.architectures)
    if (!one_of(a, kArchitectures)) return zem::fail("unknown architecture \"{}\" (use {})", a, joined(kArchitectures));
  for (const auto& p : c.permissions)
    if (!one_of(p, kPermissions)) return zem::fail("unknown permission \"{}\"", p);
  if (!m.entry.native.empty() && std::find(c.permissions.begin(), c.permissions.end(), "native") == c.permissions.end())
    return zem::fail("native entry points need the \"native\" permission");
  // An absent link passes, but one that is present and empty fails for want of the prefix.
  for (const auto* link : {&c.documentation, &c.repository, &c.homepage, &c.dashboard})
    if (*link && !link->value().starts_with("https://")) return zem::fail("links must use https:// ({})", **link);
  for (const auto& [id, requirement] : m.dependencies) {
    if (auto r = validate_circuit_id(id); !r) return r;
    // Catches a direct self-reference; a cycle through other Circuits can't be seen from one
    // manifest.
    if (id == c.id) return zem::fail("a Circuit can't depend on itself");
    if (auto req = zem_semver::parse_requirement(requirement); !req)
      return context_with_message(zem::Result<void>(std::unexpected(req.error())),
                                  fmt::format("dependency {} = \"{}\" is not a version requirement", id, requirement));
  }
  // These views borrow strings owned by m, which outlives them.
  std::vector<std::string_view> paths;
  for (const auto* list : {&m.entry.runtime, &m.entry.server, &m.entry.editor})
    for (const auto& p : *list) paths.push_back(p);
  for (const auto& [target, p] : m.entry.native) paths.push_back(p);
  if (c.icon) paths.push_back(*c.icon);
  if (c.release_notes) paths.push_back(*c.release_notes);
  for (std::string_view p : paths)
    if (auto r = check_relative_path(p); !r)
      return context_with_message(std::move(r), fmt::format("entry path \"{}\"", p));
  for (const auto& [key, field] : m.config)
    if (auto r = validate_config_fields(fmt::format("config {}", key), key, field); !r) return r;
  std::vector<std::string_view> seen;
  for (const ComponentDef& comp : m.component) {
    if (comp.id.empty() || comp.id.size() > 40 || !lower_digit_underscore(comp.id) ||
        one_of(comp.id, kBuiltInComponents))
      return zem::fail("component id \"{}\" must be lowercase letters, digits and _, and not a built-in component",
                       comp.id);
    if (std::find(seen.begin(), seen.end(), comp.id) != seen.end())
      return zem::fail("component \"{}\" is declared twice", comp.id);
    seen.push_back(comp.id);
    if (blank(comp.name) || char_count(comp.name) > 40)
      return zem::fail("component {}: name must be 1–40 characters", comp.id);
    // Starts empty for each component, so two components may use the same field key.
    std::vector<std::string_view> keys;
    for (const NamedField& f : comp.fields) {
      if (auto r = validate_config_fields(fmt::format("component {} field {}", comp.id, f.key), f.key, f.field); !r)
        return r;
      // Component fields are a list and can repeat a key; config is a map and can't.
      if (std::find(keys.begin(), keys.end(), f.key) != keys.end())
        return zem::fail("component {}: field {} is declared twice", comp.id, f.key);
      keys.push_back(f.key);
    }
  }
  return {};
}

zem::Result<void> check_circuit_compatibility(const Manifest& m, const zem_semver::Version& engine,
                                              std::string_view platform) {
  auto req = zem_semver::parse_requirement(m.circuit.zem);
  // Only validated manifests come here; an unreadable requirement fits nothing.
  if (!req || !req->matches(engine)) return zem::fail("needs Zem {} (this is {})", m.circuit.zem, engine.to_string());
  const auto& platforms = m.circuit.platforms;
  // The match is exact, so the caller must pass a name spelled as in kPlatforms, such as "macos".
  if (std::find(platforms.begin(), platforms.end(), platform) == platforms.end()) {
    std::string list;
    for (const auto& p : platforms) list += fmt::format("{}{}", list.empty() ? "" : ", ", p);
    return zem::fail("doesn't support {} (supports {})", platform, list);
  }
  return {};
}

// A fixed value, to be changed by hand with the engine's version. A manifest with zem ">=0.0.4"
// accepts it, as 0.1.5 is higher.
zem_semver::Version engine_version() { return zem_semver::Version{0, 1, 5, {}, {}}; }

}  // namespace zem_circuit
