// circuit.toml records as JSON (inside a release record and the native
// receipt): readers on the shared JSON reading frame and compact writers.
#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "zem_circuit/manifest.hpp"
#include "zem_json/codec.hpp"
#include "zem_toml/document.hpp"
#include "zem_toml/read.hpp"

namespace zem_circuit {

using zem_json::Reader;

namespace {

constexpr std::string_view kAnyToml = "any valid TOML value";

// A record read from an object (keys in text order, unknown keys refused)
// or from an array by position.
template <typename R>
struct JsonRecord {
  struct Field {
    std::string_view key;
    std::function<bool(Reader&, R&)> read;
    bool required = false;
  };
  std::string name;
  std::vector<Field> fields;

  template <typename M>
  JsonRecord&& field(std::string_view key, M R::*member, bool required = false) && {
    fields.push_back({key, [member](Reader& r, R& out) { return zem_json::Codec<M>::read(r, out.*member); }, required});
    return std::move(*this);
  }
  JsonRecord&& custom(std::string_view key, std::function<bool(Reader&, R&)> read, bool required = false) && {
    fields.push_back({key, std::move(read), required});
    return std::move(*this);
  }

  std::string expected() const { return "struct " + name; }

  bool read(Reader& r, R& out) const {
    int c = r.peek_value();
    if (c == Reader::kEof) return false;
    if (c == '{') return read_object(r, out);
    if (c == '[') return read_array(r, out);
    return r.invalid_type(expected());
  }

  bool read_object(Reader& r, R& out) const {
    if (!r.begin_object()) return false;
    std::vector<bool> seen(fields.size(), false);
    bool first = true;
    for (;;) {
      int k = r.next_key(first);
      if (k < 0) return false;
      if (k == 0) break;
      std::string_view key;
      if (!r.read_key(key)) return false;
      std::size_t i = 0;
      while (i < fields.size() && fields[i].key != key) ++i;
      if (i == fields.size()) {
        std::vector<std::string_view> keys;
        for (const Field& f : fields) keys.push_back(f.key);
        return r.fail_here(
            fmt::format("unknown field `{}`, expected {}", key, zem_json::list_names(keys.data(), keys.size())));
      }
      if (seen[i]) return r.fail_here(fmt::format("duplicate field `{}`", key));
      seen[i] = true;
      if (!r.colon() || !fields[i].read(r, out)) return false;
    }
    if (!r.end_object()) return false;
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !seen[i]) return r.fail_here(fmt::format("missing field `{}`", fields[i].key));
    return true;
  }

  bool read_array(Reader& r, R& out) const {
    if (!r.begin_array()) return false;
    bool first = true;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      int k = r.next_element(first);
      if (k < 0) return false;
      if (k == 0) {
        for (std::size_t j = i; j < fields.size(); ++j) {
          if (!fields[j].required) continue;
          if (!r.end_array()) return false;
          return r.fail_here(
              fmt::format("invalid length {}, expected {}", j, zem_json::length_text("struct", name, fields.size())));
        }
        break;
      }
      if (!fields[i].read(r, out)) return false;
    }
    return r.end_array();
  }
};

zem_toml::Value toml(zem_toml::Value::Data data) { return zem_toml::Value(std::move(data), zem_toml::Span{}); }

// A date-time from its TOML text, through the TOML reader itself.
std::optional<zem_toml::DateTime> parse_date_time(std::string_view text) {
  if (text.find_first_of("#\n\r=") != std::string_view::npos) return std::nullopt;
  auto doc = zem_toml::parse(fmt::format("v = {}", text));
  if (!doc || doc->table().size() != 1) return std::nullopt;
  const zem_toml::Value* v = doc->table().find("v");
  if (!v || !v->date_time()) return std::nullopt;
  return *v->date_time();
}

// A settings value from JSON; null at the top leaves `out` empty.
bool read_settings_value(Reader& r, std::optional<zem_toml::Value>& out, bool top) {
  int c = r.peek_value();
  if (c == Reader::kEof) return false;
  switch (c) {
    case 'n': {
      if (!top) return r.invalid_type(kAnyToml);
      bool is_null = false;
      if (!r.read_null(is_null)) return false;
      out.reset();
      return true;
    }
    case 't':
    case 'f': {
      bool b = false;
      if (!r.read_bool(b, kAnyToml)) return false;
      out = toml(b);
      return true;
    }
    case '"': {
      std::string s;
      if (!r.read_string(s, kAnyToml)) return false;
      out = toml(std::move(s));
      return true;
    }
    case '[': {
      if (!r.begin_array()) return false;
      zem_toml::Array arr;
      bool first = true;
      for (;;) {
        int k = r.next_element(first);
        if (k < 0) return false;
        if (k == 0) break;
        std::optional<zem_toml::Value> item;
        if (!read_settings_value(r, item, false)) return false;
        arr.push_back(std::move(*item));
      }
      if (!r.end_array()) return false;
      out = toml(std::move(arr));
      return true;
    }
    case '{': {
      if (!r.begin_object()) return false;
      zem_toml::Table table;
      table.origin = zem_toml::Table::Origin::Inline;
      bool first = true;
      bool is_date_time = false;
      for (;;) {
        int k = r.next_key(first);
        if (k < 0) return false;
        if (k == 0) break;
        std::string_view key_view;
        if (!r.read_key(key_view)) return false;
        std::string key(key_view);
        if (!r.colon()) return false;
        if (table.entries.empty() && !is_date_time && key == zem_toml::kDateTimeKey) {
          std::string text;
          if (!r.read_string(text)) return false;
          auto dt = parse_date_time(text);
          if (!dt) return r.fail_here("invalid datetime");
          out = toml(*dt);
          is_date_time = true;
          continue;
        }
        if (is_date_time) return r.fail_here("expected end of date-time object");
        if (table.index.contains(key)) return r.fail_here(fmt::format("duplicate key: `{}`", key));
        std::optional<zem_toml::Value> item;
        if (!read_settings_value(r, item, false)) return false;
        table.index.emplace(key, table.entries.size());
        table.entries.push_back(zem_toml::Entry{std::move(key), zem_toml::Span{}, std::move(*item)});
      }
      if (!r.end_object()) return false;
      if (!is_date_time) out = toml(std::move(table));
      return true;
    }
    default:
      break;
  }
  zem_json::Number n;
  if (!r.read_number(n, kAnyToml)) return false;
  switch (n.kind) {
    case zem_json::Number::Kind::U64:
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return r.fail_here("u64 value was too large");
      out = toml(zem_toml::Integer{false, n.u});
      return true;
    case zem_json::Number::Kind::I64:
      out = toml(zem_toml::Integer{true, static_cast<std::uint64_t>(-(n.i + 1)) + 1u});
      return true;
    case zem_json::Number::Kind::F64:
      out = toml(n.f);
      return true;
  }
  return false;
}

bool read_default(Reader& r, ConfigField& f) { return read_settings_value(r, f.default_value, true); }

const JsonRecord<ConfigField>& config_field_record() {
  static const auto r = JsonRecord<ConfigField>{"ConfigField", {}}
                            .field("type", &ConfigField::type, true)
                            .custom("default", read_default)
                            .field("label", &ConfigField::label)
                            .field("description", &ConfigField::description)
                            .field("options", &ConfigField::options)
                            .field("min", &ConfigField::min)
                            .field("max", &ConfigField::max)
                            .field("secret", &ConfigField::secret);
  return r;
}

template <typename T, typename F>
bool read_list(Reader& r, std::vector<T>& out, F&& element) {
  if (!zem_json::open_container(r, '[', "a sequence")) return false;
  out.clear();
  bool first = true;
  for (;;) {
    int k = r.next_element(first);
    if (k < 0) return false;
    if (k == 0) break;
    out.emplace_back();
    if (!element(r, out.back())) return false;
  }
  return r.end_array();
}

const JsonRecord<ComponentDef>& component_record() {
  static const auto r =
      JsonRecord<ComponentDef>{"ComponentDef", {}}
          .field("id", &ComponentDef::id, true)
          .field("name", &ComponentDef::name, true)
          .field("description", &ComponentDef::description)
          .custom("fields", [](Reader& rd, ComponentDef& c) { return read_list(rd, c.fields, read_named_field_json); });
  return r;
}

const JsonRecord<Preset>& preset_record() {
  static const auto r = JsonRecord<Preset>{"Preset", {}}
                            .field("id", &Preset::id, true)
                            .field("name", &Preset::name, true)
                            .field("values", &Preset::values);
  return r;
}

const JsonRecord<Entry>& entry_record() {
  static const auto r = JsonRecord<Entry>{"Entry", {}}
                            .field("runtime", &Entry::runtime)
                            .field("server", &Entry::server)
                            .field("editor", &Entry::editor)
                            .field("native", &Entry::native);
  return r;
}

const JsonRecord<Info>& info_record() {
  static const auto r = JsonRecord<Info>{"Info", {}}
                            .field("id", &Info::id, true)
                            .field("name", &Info::name, true)
                            .field("publisher", &Info::publisher, true)
                            .field("description", &Info::description, true)
                            .field("tags", &Info::tags)
                            .field("version", &Info::version, true)
                            .field("channel", &Info::channel)
                            .field("license", &Info::license, true)
                            .field("zem", &Info::zem, true)
                            .field("platforms", &Info::platforms, true)
                            .field("architectures", &Info::architectures)
                            .field("permissions", &Info::permissions)
                            .field("documentation", &Info::documentation)
                            .field("repository", &Info::repository)
                            .field("homepage", &Info::homepage)
                            .field("icon", &Info::icon)
                            .field("release_notes", &Info::release_notes)
                            .field("dashboard", &Info::dashboard);
  return r;
}

const JsonRecord<Manifest>& manifest_record() {
  static const auto r =
      JsonRecord<Manifest>{"Manifest", {}}
          .field("schema", &Manifest::schema, true)
          .custom(
              "circuit", [](Reader& rd, Manifest& m) { return read_info_json(rd, m.circuit); }, true)
          .field("dependencies", &Manifest::dependencies)
          .custom("entry", [](Reader& rd, Manifest& m) { return read_entry_json(rd, m.entry); })
          .custom("config",
                  [](Reader& rd, Manifest& m) {
                    if (!zem_json::open_container(rd, '{', "a map")) return false;
                    m.config.clear();
                    bool first = true;
                    for (;;) {
                      int k = rd.next_key(first);
                      if (k < 0) return false;
                      if (k == 0) break;
                      std::string_view key;
                      if (!rd.read_key(key)) return false;
                      std::string owned(key);
                      ConfigField f;
                      if (!rd.colon() || !read_config_field_json(rd, f)) return false;
                      m.config.insert_or_assign(std::move(owned), std::move(f));
                    }
                    return rd.end_object();
                  })
          .custom("component",
                  [](Reader& rd, Manifest& m) { return read_list(rd, m.component, read_component_def_json); })
          .custom("presets", [](Reader& rd, Manifest& m) { return read_list(rd, m.presets, read_preset_json); });
  return r;
}

// ---- writing ----

void write_text_list(zem_json::TextWriter& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}

void write_text_map(zem_json::TextWriter& w, const TextMap& map) {
  w.begin_object();
  for (const auto& [k, v] : map) {
    w.key(k);
    w.string(v);
  }
  w.end_object();
}

// A float without a number form is written as null.
void write_float(zem_json::TextWriter& w, double d) {
  if (std::isfinite(d))
    w.f64(d);
  else
    w.null();
}

void write_settings_value(zem_json::TextWriter& w, const zem_toml::Value& v) {
  switch (v.kind()) {
    case zem_toml::Kind::String:
      w.string(*v.string());
      return;
    case zem_toml::Kind::Integer: {
      const zem_toml::Integer& i = *v.integer();
      if (i.fits_i64())
        w.i64(i.as_i64());
      else
        w.u64(i.as_u64());
      return;
    }
    case zem_toml::Kind::Float:
      write_float(w, *v.floating());
      return;
    case zem_toml::Kind::Boolean:
      w.boolean(*v.boolean());
      return;
    case zem_toml::Kind::DateTime:
      w.begin_object();
      w.key(zem_toml::kDateTimeKey);
      w.string(v.date_time()->to_string());
      w.end_object();
      return;
    case zem_toml::Kind::Array:
      w.begin_array();
      for (const auto& item : *v.array()) write_settings_value(w, item);
      w.end_array();
      return;
    case zem_toml::Kind::Table:
      w.begin_object();
      for (const auto& [key, at] : v.table()->index) {
        w.key(key);
        write_settings_value(w, v.table()->entries[at].value);
      }
      w.end_object();
      return;
  }
}

void write_config_members(zem_json::TextWriter& w, const ConfigField& f) {
  w.key("type");
  w.string(f.type);
  if (f.default_value) {
    w.key("default");
    write_settings_value(w, *f.default_value);
  }
  if (!f.label.empty()) {
    w.key("label");
    w.string(f.label);
  }
  w.key("description");
  w.string(f.description);
  if (!f.options.empty()) {
    w.key("options");
    write_text_list(w, f.options);
  }
  if (f.min) {
    w.key("min");
    write_float(w, *f.min);
  }
  if (f.max) {
    w.key("max");
    write_float(w, *f.max);
  }
  if (f.secret) {
    w.key("secret");
    w.boolean(true);
  }
}

void write_config_field(zem_json::TextWriter& w, const ConfigField& f) {
  w.begin_object();
  write_config_members(w, f);
  w.end_object();
}

void write_named_field(zem_json::TextWriter& w, const NamedField& f) {
  w.begin_object();
  w.key("key");
  w.string(f.key);
  write_config_members(w, f.field);
  w.end_object();
}

void write_component(zem_json::TextWriter& w, const ComponentDef& c) {
  w.begin_object();
  w.key("id");
  w.string(c.id);
  w.key("name");
  w.string(c.name);
  w.key("description");
  w.string(c.description);
  w.key("fields");
  w.begin_array();
  for (const auto& f : c.fields) write_named_field(w, f);
  w.end_array();
  w.end_object();
}

void write_json_value(zem_json::TextWriter& w, const zem_json::Value& v) {
  if (v.type() == zem_json::Value::Type::F64 && !std::isfinite(v.as_f64()))
    w.null();
  else if (v.is_array()) {
    w.begin_array();
    for (const auto& item : v.as_array()) write_json_value(w, item);
    w.end_array();
  } else if (v.is_object()) {
    w.begin_object();
    for (const auto& [k, item] : v.as_object()) {
      w.key(k);
      write_json_value(w, item);
    }
    w.end_object();
  } else {
    w.value(v);
  }
}

void write_preset(zem_json::TextWriter& w, const Preset& p) {
  w.begin_object();
  w.key("id");
  w.string(p.id);
  w.key("name");
  w.string(p.name);
  w.key("values");
  w.begin_object();
  for (const auto& [k, v] : p.values) {
    w.key(k);
    write_json_value(w, v);
  }
  w.end_object();
  w.end_object();
}

void write_entry(zem_json::TextWriter& w, const Entry& e) {
  w.begin_object();
  const std::pair<std::string_view, const std::vector<std::string>*> lists[] = {
      {"runtime", &e.runtime}, {"server", &e.server}, {"editor", &e.editor}};
  for (const auto& [key, list] : lists) {
    if (list->empty()) continue;
    w.key(key);
    write_text_list(w, *list);
  }
  if (!e.native.empty()) {
    w.key("native");
    write_text_map(w, e.native);
  }
  w.end_object();
}

void write_info(zem_json::TextWriter& w, const Info& i) {
  auto text = [&](std::string_view key, const std::string& value) {
    w.key(key);
    w.string(value);
  };
  auto list = [&](std::string_view key, const std::vector<std::string>& value, bool always) {
    if (!always && value.empty()) return;
    w.key(key);
    write_text_list(w, value);
  };
  w.begin_object();
  text("id", i.id);
  text("name", i.name);
  text("publisher", i.publisher);
  text("description", i.description);
  list("tags", i.tags, false);
  text("version", i.version);
  text("channel", i.channel);
  text("license", i.license);
  text("zem", i.zem);
  list("platforms", i.platforms, true);
  list("architectures", i.architectures, true);
  list("permissions", i.permissions, false);
  const std::pair<std::string_view, const std::optional<std::string>*> links[] = {
      {"documentation", &i.documentation}, {"repository", &i.repository}, {"homepage", &i.homepage}, {"icon", &i.icon},
      {"release_notes", &i.release_notes}, {"dashboard", &i.dashboard}};
  for (const auto& [key, value] : links)
    if (*value) text(key, **value);
  w.end_object();
}

void write_manifest(zem_json::TextWriter& w, const Manifest& m) {
  w.begin_object();
  w.key("schema");
  w.u64(m.schema);
  w.key("circuit");
  write_info(w, m.circuit);
  if (!m.dependencies.empty()) {
    w.key("dependencies");
    write_text_map(w, m.dependencies);
  }
  w.key("entry");
  write_entry(w, m.entry);
  if (!m.config.empty()) {
    w.key("config");
    w.begin_object();
    for (const auto& [k, f] : m.config) {
      w.key(k);
      write_config_field(w, f);
    }
    w.end_object();
  }
  if (!m.component.empty()) {
    w.key("component");
    w.begin_array();
    for (const auto& c : m.component) write_component(w, c);
    w.end_array();
  }
  if (!m.presets.empty()) {
    w.key("presets");
    w.begin_array();
    for (const auto& p : m.presets) write_preset(w, p);
    w.end_array();
  }
  w.end_object();
}

template <typename T, typename F>
void write_compact(const T& value, std::string& out, F&& write) {
  zem_json::TextWriter w(false);
  write(w, value);
  out += w.take();
}

}  // namespace

bool read_toml_value_json(Reader& r, std::optional<zem_toml::Value>& out) { return read_settings_value(r, out, true); }
bool read_manifest_json(Reader& r, Manifest& out) { return manifest_record().read(r, out); }
bool read_info_json(Reader& r, Info& out) { return info_record().read(r, out); }
bool read_entry_json(Reader& r, Entry& out) { return entry_record().read(r, out); }
bool read_config_field_json(Reader& r, ConfigField& out) { return config_field_record().read(r, out); }
bool read_component_def_json(Reader& r, ComponentDef& out) { return component_record().read(r, out); }
bool read_preset_json(Reader& r, Preset& out) { return preset_record().read(r, out); }

bool read_named_field_json(Reader& r, NamedField& out) {
  int c = r.peek_value();
  if (c == Reader::kEof) return false;
  if (c != '{') return r.invalid_type("struct NamedField");
  if (!r.begin_object()) return false;
  bool have_key = false;
  std::vector<std::pair<std::string, std::string>> held;  // key, the value's text
  bool first = true;
  for (;;) {
    int k = r.next_key(first);
    if (k < 0) return false;
    if (k == 0) break;
    std::string_view key_view;
    if (!r.read_key(key_view)) return false;
    std::string key(key_view);
    if (key == "key") {
      if (have_key) return r.fail_here("duplicate field `key`");
      if (!r.colon() || !r.read_string(out.key)) return false;
      have_key = true;
      continue;
    }
    std::string text;
    if (!r.colon() || !r.skip_value(&text)) return false;
    held.emplace_back(std::move(key), std::move(text));
  }
  if (!r.end_object()) return false;
  if (!have_key) return r.fail_here("missing field `key`");
  ConfigField field;
  if (!read_config_field_content(r, held, field)) return false;
  if (!held.empty()) return r.fail_here(fmt::format("unknown field `{}`", held.front().first));
  out.field = std::move(field);
  return true;
}

bool read_config_field_content(Reader& r, std::vector<std::pair<std::string, std::string>>& held, ConfigField& out) {
  // The eight keys taken out of the held entries, each read as the
  // ConfigField member; faults are placed where the reader stands.
  const auto& record = config_field_record();
  std::vector<bool> seen(record.fields.size(), false);
  std::vector<std::pair<std::string, std::string>> rest;
  ConfigField field;
  for (auto& [key, text] : held) {
    std::size_t i = 0;
    while (i < record.fields.size() && record.fields[i].key != key) ++i;
    if (i == record.fields.size()) {
      rest.emplace_back(std::move(key), std::move(text));
      continue;
    }
    if (seen[i]) return r.fail_here(fmt::format("duplicate field `{}`", key));
    seen[i] = true;
    Reader sub(text);
    if (!record.fields[i].read(sub, field)) return r.fail_from(sub.error());
  }
  if (!seen[0]) return r.fail_here("missing field `type`");
  held = std::move(rest);
  out = std::move(field);
  return true;
}

zem::Result<Manifest> manifest_from_json(std::string_view text) {
  Reader r(text, Reader::Kind::Text);
  Manifest m;
  if (!read_manifest_json(r, m) || !r.finish()) return std::unexpected(r.take_error().to_error());
  return m;
}

void write_manifest_json(const Manifest& m, std::string& out) { write_compact(m, out, write_manifest); }
void write_info_json(const Info& i, std::string& out) { write_compact(i, out, write_info); }
void write_entry_json(const Entry& e, std::string& out) { write_compact(e, out, write_entry); }
void write_config_field_json(const ConfigField& f, std::string& out) { write_compact(f, out, write_config_field); }
void write_named_field_json(const NamedField& f, std::string& out) { write_compact(f, out, write_named_field); }
void write_component_def_json(const ComponentDef& c, std::string& out) { write_compact(c, out, write_component); }
void write_preset_json(const Preset& p, std::string& out) { write_compact(p, out, write_preset); }

}  // namespace zem_circuit
