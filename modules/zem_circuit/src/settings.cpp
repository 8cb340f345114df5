/*
 * Turns Circuit settings into TOML files and reads them back. Reading loads the project's table
 * and, if a path is given, a secret one, then takes each manifest field from one of the two or
 * falls back to its default. Saving converts the values first, reads the files, replaces just this
 * Circuit's sub-table and writes the whole files again, so the entries of other Circuits survive.
 * The text comes from flattening the table tree into sections, since in TOML a table's plain keys
 * must stand before its sub-tables.
 */
#include "zem_circuit/settings.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <sodium.h>

#include "files.hpp"
#include "zem_base/text.hpp"
#include "zem_circuit/error.hpp"
#include "zem_circuit/lock.hpp"
#include "zem_toml/read.hpp"
#include "zem_toml/write.hpp"

namespace zem_circuit {
namespace fs = std::filesystem;
using zem_toml::Value;

namespace {

// Values built here come from no source text, so their span is empty.
Value toml(Value::Data data) { return Value(std::move(data), zem_toml::Span{}); }

// The index maps a key to its position in entries. Replacing keeps that position; appending has to
// record entries.size() before the push, or the index would point one past the new entry.
void table_set(zem_toml::Table& t, const std::string& key, Value value) {
  if (auto it = t.index.find(key); it != t.index.end()) {
    t.entries[it->second].value = std::move(value);
    return;
  }
  t.index.emplace(key, t.entries.size());
  t.entries.push_back(zem_toml::Entry{key, zem_toml::Span{}, std::move(value)});
}

// ---- writing a settings document ----

bool is_table_array(const Value& v) {
  // An empty array doesn't count: with no element there is no [[name]] header to write, so it goes
  // out as `name = []`. A single item that isn't a table makes the whole array inline too.
  const zem_toml::Array* arr = v.array();
  return arr && !arr->empty() && std::all_of(arr->begin(), arr->end(), [](const Value& x) { return x.table(); });
}

// Declared ahead because inline_table and inline_value call each other for nested values.
std::string inline_value(const Value& v);

std::string inline_table(const zem_toml::Table& t) {
  if (t.empty()) return "{}";
  std::string out = "{ ";
  bool first = true;
  // The index decides the order of the keys; two keys a and b give `{ a = 1, b = 2 }`.
  for (const auto& [key, at] : t.index) {
    out += fmt::format("{}{} = {}", first ? "" : ", ", detail::toml_key(key), inline_value(t.entries[at].value));
    first = false;
  }
  return out + " }";
}

std::string inline_value(const Value& v) {
  switch (v.kind()) {
    case zem_toml::Kind::String:
      return detail::toml_string(*v.string());
    case zem_toml::Kind::Integer:
      return v.integer()->to_string();
    case zem_toml::Kind::Float:
      return zem_toml::format_float(*v.floating());
    case zem_toml::Kind::Boolean:
      return *v.boolean() ? "true" : "false";
    case zem_toml::Kind::DateTime:
      return v.date_time()->to_string();
    case zem_toml::Kind::Array: {
      std::string out = "[";
      bool first = true;
      for (const Value& item : *v.array()) {
        out += (first ? "" : ", ") + inline_value(item);
        first = false;
      }
      return out + "]";
    }
    case zem_toml::Kind::Table:
      return inline_table(*v.table());
  }
  return "";
}

// One header with the plain lines below it. has_tables lets settings_text leave out a header that
// would do nothing but introduce sub-tables.
struct Section {
  std::string header;  // empty for the top level
  bool array_table = false;
  bool has_tables = false;
  std::string lines;
};

// Adds a section for this table, then those of its sub-tables, depth first. Two passes are needed:
// for `b = 2` beside a table `a`, b must be written before the header [a], or a reader would take
// it for a member of a.
void collect(const zem_toml::Table& t, const std::string& path, bool array_table, std::vector<Section>& out) {
  // A position and not a reference, because the recursive calls push to `out` and may move its
  // elements.
  std::size_t self = out.size();
  out.push_back(
      Section{path.empty() ? "" : (array_table ? "[[" + path + "]]" : "[" + path + "]"), array_table, false, ""});
  for (const auto& [key, at] : t.index) {
    const Value& v = t.entries[at].value;
    if (v.table() || is_table_array(v)) continue;
    out[self].lines += fmt::format("{} = {}\n", detail::toml_key(key), inline_value(v));
  }
  for (const auto& [key, at] : t.index) {
    const Value& v = t.entries[at].value;
    // Each key goes through toml_key alone, before the dot is added. Passing the joined path
    // instead would make the separators part of a key.
    std::string child = path.empty() ? detail::toml_key(key) : path + "." + detail::toml_key(key);
    if (const zem_toml::Table* sub = v.table()) {
      out[self].has_tables = true;
      collect(*sub, child, false, out);
    } else if (is_table_array(v)) {
      out[self].has_tables = true;
      for (const Value& item : *v.array()) collect(*item.table(), child, true, out);
    }
  }
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  // A local static is initialised once, even when several threads arrive together. sodium_init
  // gives 1 if the library was already set up, so the test is >= 0.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string out;
  // Two digits for each byte, zero included (10 gives 0a), so the result is 64 characters long.
  for (unsigned char c : digest) out += fmt::format("{:02x}", c);
  return out;
}

// The file is named by the first 16 hex digits of the hash of the project path. Nothing here
// normalises the path, so a caller has to pass the same spelling each time to reach the same file.
fs::path circuit_secrets_path(const fs::path& settings_dir, const fs::path& project) {
  std::string identity = zem::text::lossy_utf8(project.native());
  return settings_dir / "circuit-secrets" / fmt::format("{}.toml", sha256_hex(identity).substr(0, 16));
}

std::string settings_text(const zem_toml::Table& table) {
  std::vector<Section> sections;
  collect(table, "", false, sections);
  std::string out;
  bool any = false;
  for (const Section& s : sections) {
    // A [[x]] header is shown even without lines, as each one is an element of the array. A [x]
    // header is dropped only when it has sub-tables and no lines, since [x.y] implies it; an empty
    // table keeps its header, or it would vanish on the next read.
    bool shows = s.header.empty() ? !s.lines.empty() : (s.array_table || !s.lines.empty() || !s.has_tables);
    if (!shows) continue;
    if (any) out += "\n";
    any = true;
    if (!s.header.empty()) out += s.header + "\n";
    out += s.lines;
  }
  return out;
}

// A missing file gives an empty table. Parse and conversion faults both leave the lambda as
// errors, so they get the same context naming the path.
zem::Result<zem_toml::Table> read_toml_table_file(const fs::path& path) {
  auto text = detail::read_file_if_present(path, zem::fs::Links::Refuse);
  if (!text) return zem::fail(std::move(text));
  if (!*text) return zem_toml::Table{};
  auto read = [&]() -> zem::Result<zem_toml::Table> {
    auto doc = zem_toml::parse(**text);
    if (!doc) return std::unexpected(doc.error().to_error(**text));
    auto checked = toml_result(read_config_default_toml(doc->root), doc->text);
    if (!checked) return zem::fail(std::move(checked));
    return std::move(*checked->table());
  };
  return context_with_message(read(), fmt::format("{} is damaged", path.string()));
}

zem::Result<void> write_toml_table_file(const fs::path& path, const zem_toml::Table& table, std::string_view comment,
                                        bool owner_only, const fs::path& inside) {
  // Without `inside` the parent folders are made here, closed to others when owner_only is set;
  // with it, write_atomic is told to make them.
  if (inside.empty() && path.has_parent_path())
    if (auto r = detail::create_folders(path.parent_path(), owner_only ? 0700 : 0755); !r) return r;
  // The old file is replaced whole: only the fixed comment and the table's values are written, so
  // comments added by hand don't carry over.
  return zem::fs::write_atomic(path, std::string(comment) + settings_text(table),
                               {.mode = owner_only ? 0600u : 0644u, .inside = inside, .make_folders = !inside.empty()});
}

zem::Result<Value> json_value_to_toml(const zem_json::Value& v) {
  using T = zem_json::Value::Type;
  switch (v.type()) {
    // A null nested in an array or object ends here and fails the whole conversion;
    // write_circuit_settings skips a top-level null before it calls.
    case T::Null:
      return zem::fail("unsupported unit type");
    case T::Bool:
      return toml(v.as_bool());
    case T::U64:
      // 9223372036854775807 still passes, 9223372036854775808 does not.
      if (v.as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return zem::fail("u64 value was too large");
      return toml(zem_toml::Integer{false, v.as_u64()});
    case T::I64:
      // Integer takes a sign and a magnitude. Adding 1 before negating keeps the smallest int64
      // from overflowing: -5 becomes 4 + 1 = 5.
      return toml(zem_toml::Integer{true, static_cast<std::uint64_t>(-(v.as_i64() + 1)) + 1u});
    case T::F64:
      return toml(v.as_f64());
    case T::String:
      return toml(v.as_string());
    case T::Array: {
      zem_toml::Array out;
      for (const auto& item : v.as_array()) {
        auto r = json_value_to_toml(item);
        if (!r) return r;
        out.push_back(std::move(*r));
      }
      return toml(std::move(out));
    }
    case T::Object: {
      zem_toml::Table out;
      for (const auto& [key, item] : v.as_object()) {
        auto r = json_value_to_toml(item);
        if (!r) return r;
        table_set(out, key, std::move(*r));
      }
      return toml(std::move(out));
    }
  }
  return zem::fail("unsupported value");
}

zem_json::Value config_field_default(const ConfigField& field) {
  // A declared default that can't be read as JSON gives a default-constructed Value, not the
  // fallback for its type.
  if (field.default_value) {
    auto r = read_json_value_toml(*field.default_value);
    return r ? std::move(*r) : zem_json::Value();
  }
  if (field.type == "number") return zem_json::Value(0.0);
  if (field.type == "integer") return zem_json::Value(0);
  if (field.type == "boolean") return zem_json::Value(false);
  if (field.type == "choice") return zem_json::Value(field.options.empty() ? std::string() : field.options.front());
  if (field.type == "color") return zem_json::Value("#ffffff");
  return zem_json::Value(std::string());
}

SettingValues default_component_values(const std::vector<NamedField>& fields) {
  SettingValues out;
  for (const NamedField& f : fields) out.insert_or_assign(f.key, config_field_default(f.field));
  return out;
}

// The result holds the manifest's keys and no others. Without a secret path the secret table stays
// empty, so secret fields come back as their defaults.
zem::Result<SettingValues> read_circuit_settings(const fs::path& project, const std::optional<fs::path>& secret_path,
                                                 const Manifest& manifest) {
  auto public_table = read_toml_table_file(project / "circuits.settings.toml");
  if (!public_table) return zem::fail(std::move(public_table));
  zem_toml::Table secret_table;
  if (secret_path) {
    auto t = read_toml_table_file(*secret_path);
    if (!t) return zem::fail(std::move(t));
    secret_table = std::move(*t);
  }
  SettingValues out;
  for (const auto& [key, field] : manifest.config) {
    const zem_toml::Table& source = field.secret ? secret_table : *public_table;
    zem_json::Value value = config_field_default(field);
    if (const Value* circuit = source.find(manifest.circuit.id); circuit && circuit->table()) {
      // A stored value that can't be read as JSON leaves the default in place and isn't an error.
      if (const Value* stored = circuit->table()->find(key))
        if (auto json = read_json_value_toml(*stored)) value = std::move(*json);
    }
    out.insert_or_assign(key, std::move(value));
  }
  return out;
}

zem::Result<void> write_circuit_settings(const fs::path& project, const std::optional<fs::path>& secret_path,
                                         const Manifest& manifest, const SettingValues& values) {
  zem_toml::Table public_values;
  zem_toml::Table secret_values;
  for (const auto& [key, field] : manifest.config) {
    auto it = values.find(key);
    // A null clears the key; anything else TOML cannot hold fails the
    // save, so no value the user entered is lost without a word.
    if (it == values.end() || it->second.is_null()) continue;
    auto converted = json_value_to_toml(it->second);
    if (!converted)
      return context_with_message(zem::Result<void>(std::unexpected(converted.error())),
                                  fmt::format("setting {} of {} can't be saved", key, manifest.circuit.id));
    table_set(field.secret ? secret_values : public_values, key, std::move(*converted));
  }

  // Constructed before the first read and destroyed on return, so its scope spans reading,
  // changing and writing.
  ProjectUpdate update(project);
  fs::path public_path = project / "circuits.settings.toml";
  auto public_table = read_toml_table_file(public_path);
  if (!public_table) return zem::fail(std::move(public_table));
  // Both files are read before either is written, so a damaged secret file
  // leaves the project file as it was too.
  std::optional<zem_toml::Table> secret_table;
  if (secret_path) {
    std::error_code ec;
    // An existing secret file is rewritten even with no secrets to store, so that cleared ones
    // leave it; otherwise no file is made. symlink_status doesn't follow links, so a dangling link
    // counts as existing.
    bool exists = fs::exists(fs::symlink_status(*secret_path, ec));
    if (!secret_values.empty() || exists) {
      auto t = read_toml_table_file(*secret_path);
      if (!t) return zem::fail(std::move(t));
      secret_table = std::move(*t);
    }
  }
  // The Circuit's whole sub-table is replaced, so cleared keys and keys the manifest no longer has
  // drop out.
  table_set(*public_table, manifest.circuit.id, toml(std::move(public_values)));
  if (auto r = write_toml_table_file(public_path, *public_table, kProjectSettingsComment, false, project); !r) return r;
  if (!secret_table) return {};
  table_set(*secret_table, manifest.circuit.id, toml(std::move(secret_values)));
  return write_toml_table_file(*secret_path, *secret_table, kSecretSettingsComment, true);
}

}  // namespace zem_circuit
