// Hook catalogue records and the Hook SDK's manifest, capability and schema
// records as registry replies carry them in JSON.
#include <array>

#include "registry_json.hpp"
#include "zem_hook/manifest.hpp"
#include "zem_hook/records.hpp"
#include "zem_hook/schema.hpp"

namespace zem_circuit {
namespace registry_json {

// Has the same six keys as ReleaseSummaryJson, but here `channel` is not marked kRequired as well
// as `yanked`. A hook release without a channel is thus not refused for that, while a circuit
// release is.
struct HookReleaseSummaryJson {
  using Base = HookReleaseSummary;
  static constexpr std::string_view kRecordName = "HookReleaseSummary";
  static constexpr auto kFields = std::tuple{zem_json::field("version", &Base::version, kRequired),
                                             zem_json::field("channel", &Base::channel),
                                             zem_json::field("zem", &Base::zem, kRequired),
                                             zem_json::field("platforms", &Base::platforms, kRequired),
                                             zem_json::field("published_at", &Base::published_at, kRequired),
                                             zem_json::field("yanked", &Base::yanked)};
};

}  // namespace registry_json
}  // namespace zem_circuit

// Declared ahead of the hook records and readers that use a HookReleaseSummary, since a
// specialization has to be seen before its first instantiation.
template <>
struct zem_json::Describe<zem_circuit::HookReleaseSummary> : zem_circuit::registry_json::HookReleaseSummaryJson {};

namespace zem_circuit {
namespace registry_json {

// The first four fields are required and the other five are not. The total of nine is repeated as
// text in the "Hook" row of registry_record_names and has to be kept in step with this tuple.
struct HookJson {
  using Base = Hook;
  static constexpr std::string_view kRecordName = "Hook";
  static constexpr auto kFields = std::tuple{zem_json::field("id", &Base::id, kRequired),
                                             zem_json::field("name", &Base::name, kRequired),
                                             zem_json::field("description", &Base::description, kRequired),
                                             zem_json::field("publisher", &Base::publisher, kRequired),
                                             zem_json::field("official", &Base::official),
                                             zem_json::field("category", &Base::category),
                                             zem_json::field("documentation", &Base::documentation),
                                             zem_json::field("latest", &Base::latest),
                                             zem_json::field("release_count", &Base::release_count)};
};

}  // namespace registry_json
}  // namespace zem_circuit

template <>
struct zem_json::Describe<zem_circuit::Hook> : zem_circuit::registry_json::HookJson {};

namespace zem_circuit {
namespace registry_json {

struct HookPageJson {
  using Base = HookPage;
  static constexpr std::string_view kRecordName = "HookPage";
  static constexpr auto kFields = std::tuple{
      zem_json::field("hooks", &Base::hooks, kRequired), zem_json::field("total", &Base::total, kRequired),
      zem_json::field("page", &Base::page, kRequired), zem_json::field("per_page", &Base::per_page, kRequired)};
};

// Unlike the circuit form, the manifest is read through the ordinary codec of its type, `notes`
// has no kOmitEmpty, and there is a fourth member, `config_schema`. That one is optional, and the
// equality operator at the end tells an absent schema from an empty one.
struct HookReleaseManifestJson {
  using Base = HookReleaseManifest;
  static constexpr std::string_view kRecordName = "HookReleaseManifest";
  static constexpr auto kFields = std::tuple{
      zem_json::field("manifest", &Base::manifest, kRequired), zem_json::field("package", &Base::package, kRequired),
      zem_json::field("notes", &Base::notes), zem_json::field("config_schema", &Base::config_schema)};
};

}  // namespace registry_json
}  // namespace zem_circuit

template <>
struct zem_json::Describe<zem_circuit::HookReleaseManifest> : zem_circuit::registry_json::HookReleaseManifestJson {};
// Routes each HookRelease to read_hook_release, because its summary and release halves are not
// covered by one field list. It must precede HookReleaseListJson, whose vector is read element by
// element through it. Only reading is provided.
template <>
struct zem_json::Codec<zem_circuit::HookRelease> {
  static bool read(Reader& r, zem_circuit::HookRelease& out) { return zem_circuit::read_hook_release(r, out); }
};

namespace zem_circuit {
namespace registry_json {

// Envelope for {"releases": [...]}, used solely by read_hook_release_list. It describes itself, so
// no Describe specialization is needed for it here.
struct HookReleaseListJson {
  std::vector<HookRelease> releases;
  static constexpr std::string_view kRecordName = "R";
  static constexpr auto kFields = std::tuple{zem_json::field("releases", &HookReleaseListJson::releases, kRequired)};
};

}  // namespace registry_json
}  // namespace zem_circuit

// Can wait until here because the first use of Codec<HookPage> is in read_hook_page below; moved
// after that function it would come too late.
template <>
struct zem_json::Describe<zem_circuit::HookPage> : zem_circuit::registry_json::HookPageJson {};

namespace zem_circuit {

using registry_json::Codec;
using zem_json::Reader;
namespace rj = registry_json;
namespace hk = zem_hook;

// ---------------------------------------------------------------- catalogue

bool read_hook_page(Reader& r, HookPage& out) { return Codec<HookPage>::read(r, out); }
// Takes a bare array of hooks. The page form, with its totals around the list, is read by
// read_hook_page.
bool visit_hook_list(Reader& r, std::vector<Hook>& out) { return Codec<std::vector<Hook>>::read(r, out); }
bool read_hook(Reader& r, Hook& out) { return Codec<Hook>::read(r, out); }
bool read_hook_release_summary(Reader& r, HookReleaseSummary& out) { return Codec<HookReleaseSummary>::read(r, out); }
bool read_optional_hook_release_summary(Reader& r, std::optional<HookReleaseSummary>& out) {
  return Codec<std::optional<HookReleaseSummary>>::read(r, out);
}
bool read_hook_release_manifest(Reader& r, HookReleaseManifest& out) {
  return Codec<HookReleaseManifest>::read(r, out);
}

// Fills the summary from pairs already read and set aside, not from the next value of the Reader.
// read_hook_release supplies it for the summary half of a release.
bool read_hook_release_summary_content(Reader& r, const HeldPairs& held, HookReleaseSummary& out) {
  return rj::read_content<HookReleaseSummary>(r, held, out);
}

// Works like read_release, with the hook types and the name "struct HookRelease" passed in. It
// shares rj::is_summary_key with the circuit side, which fits because both summaries list the same
// six keys: version, channel, zem, platforms, published_at and yanked. A key added to just one of
// them would end that agreement.
bool read_hook_release(Reader& r, HookRelease& out) {
  return rj::read_release_object(r, "struct HookRelease", out.summary, out.release, read_hook_release_manifest,
                                 read_hook_release_summary_content, rj::is_summary_key);
}

// Reads the array alone, whereas read_hook_release_list expects it under the key "releases".
bool visit_hook_release_list(Reader& r, std::vector<HookRelease>& out) {
  return Codec<std::vector<HookRelease>>::read(r, out);
}

// The vector is moved out only after the whole envelope was read, so a failed read leaves `out` as
// it was.
bool read_hook_release_list(Reader& r, std::vector<HookRelease>& out) {
  rj::HookReleaseListJson list;
  if (!Codec<rj::HookReleaseListJson>::read(r, list)) return false;
  out = std::move(list.releases);
  return true;
}

// ---------------------------------------------------------------- manifest

bool read_hook_manifest(Reader& r, hk::HookManifest& out) { return Codec<hk::HookManifest>::read(r, out); }
bool read_export_command(Reader& r, hk::ExportCommand& out) { return Codec<hk::ExportCommand>::read(r, out); }
bool read_optional_export_command(Reader& r, std::optional<hk::ExportCommand>& out) {
  return Codec<std::optional<hk::ExportCommand>>::read(r, out);
}
bool visit_dependency_list(Reader& r, std::vector<hk::Dependency>& out) {
  return Codec<std::vector<hk::Dependency>>::read(r, out);
}
bool read_dependency(Reader& r, hk::Dependency& out) { return Codec<hk::Dependency>::read(r, out); }
bool visit_permission_list(Reader& r, std::vector<hk::Permission>& out) {
  return Codec<std::vector<hk::Permission>>::read(r, out);
}

// Takes the text of the value instead of a Reader and returns its result or error directly, unlike
// the bool readers around it, which fill an `out` parameter.
zem_json::ReadResult<hk::Permission> read_permission_detailed_content(std::string_view value_text) {
  return hk::records::read_detailed_permission(value_text);
}

bool read_permission(Reader& r, hk::Permission& out) { return Codec<hk::Permission>::read(r, out); }

// ---------------------------------------------------------------- schema

bool read_config_schema(Reader& r, hk::ConfigSchema& out) { return Codec<hk::ConfigSchema>::read(r, out); }
bool read_optional_config_schema(Reader& r, std::optional<hk::ConfigSchema>& out) {
  return Codec<std::optional<hk::ConfigSchema>>::read(r, out);
}
bool read_schema_section(Reader& r, hk::Section& out) { return Codec<hk::Section>::read(r, out); }
bool read_schema_field(Reader& r, hk::Field& out) { return Codec<hk::Field>::read(r, out); }
bool read_schema_field_option(Reader& r, hk::FieldOption& out) { return Codec<hk::FieldOption>::read(r, out); }
// Names the codec from hk::records explicitly instead of going through Codec<hk::FieldType>.
// visit_schema_field_type below offers the lookup from a bare name, with no JSON around it.
bool read_schema_field_type_json(Reader& r, hk::FieldType& out) { return hk::records::FieldTypeCodec::read(r, out); }
// FulfilmentCodec is given the optional itself, so absence is dealt with inside that codec and not
// by the general codec for optionals that read_optional_config_schema uses.
bool read_optional_fulfilment(Reader& r, std::optional<hk::Fulfilment>& out) {
  return hk::records::FulfilmentCodec::read(r, out);
}

// ---------------------------------------------------------------- capabilities

bool read_capabilities(Reader& r, hk::Capabilities& out) { return Codec<hk::Capabilities>::read(r, out); }
bool read_export_capabilities(Reader& r, hk::ExportCapabilities& out) {
  return Codec<hk::ExportCapabilities>::read(r, out);
}
bool read_authentication_capabilities(Reader& r, hk::AuthenticationCapabilities& out) {
  return Codec<hk::AuthenticationCapabilities>::read(r, out);
}
bool read_runtime_capabilities(Reader& r, hk::RuntimeCapabilities& out) {
  return Codec<hk::RuntimeCapabilities>::read(r, out);
}
bool read_publishing_capabilities(Reader& r, hk::PublishingCapabilities& out) {
  return Codec<hk::PublishingCapabilities>::read(r, out);
}
bool visit_publishing_action_list(Reader& r, std::vector<hk::PublishingAction>& out) {
  return Codec<std::vector<hk::PublishingAction>>::read(r, out);
}
bool read_publishing_action(Reader& r, hk::PublishingAction& out) { return Codec<hk::PublishingAction>::read(r, out); }
// Again a codec named explicitly, as for the field type. The plain name lookup is
// visit_publishing_mode_name.
bool read_publishing_mode_json(Reader& r, hk::PublishingMode& out) {
  return hk::records::PublishingModeCodec::read(r, out);
}
bool read_editor_contributions(Reader& r, hk::EditorContributions& out) {
  return Codec<hk::EditorContributions>::read(r, out);
}

// ---------------------------------------------------------------- entries

zem_json::ReadResult<HookPage> read_hook_page_stream(zem_json::ByteSource& source) {
  // The source belongs to the caller and must stay usable until the read is done, since the Reader
  // pulls its input from it.
  Reader r(source);
  return rj::read_whole<HookPage>(r, read_hook_page);
}
zem_json::ReadResult<HookPage> read_hook_page_slice(std::string_view bytes) {
  // The Reader is made by hand because the read_whole overload that builds one from a string_view
  // is a template defined in registry.cpp and cannot be seen from here.
  Reader r(bytes, Reader::Kind::Bytes);
  return rj::read_whole<HookPage>(r, read_hook_page);
}
zem_json::ReadResult<std::vector<HookRelease>> read_hook_releases_stream(zem_json::ByteSource& source) {
  Reader r(source);
  // read_hook_release_list is passed and not visit_hook_release_list, so the input has to be the
  // object with "releases", not a bare array. The slice form below expects the same.
  return rj::read_whole<std::vector<HookRelease>>(r, read_hook_release_list);
}
zem_json::ReadResult<std::vector<HookRelease>> read_hook_releases_slice(std::string_view bytes) {
  Reader r(bytes, Reader::Kind::Bytes);
  return rj::read_whole<std::vector<HookRelease>>(r, read_hook_release_list);
}

// ---------------------------------------------------------------- key lookups

std::optional<int> visit_hook_key(std::string_view key) { return rj::visit_key<Hook>(key); }
// Like its neighbours, this only consults the field description of the named record and returns an
// optional number. No Reader is involved and no value is read.
std::optional<int> visit_hook_manifest_key(std::string_view key) { return rj::visit_key<hk::HookManifest>(key); }
std::optional<int> visit_export_command_key(std::string_view key) { return rj::visit_key<hk::ExportCommand>(key); }
std::optional<int> visit_dependency_key(std::string_view key) { return rj::visit_key<hk::Dependency>(key); }
std::optional<int> visit_schema_field_key(std::string_view key) { return rj::visit_key<hk::Field>(key); }
std::optional<int> visit_capabilities_key(std::string_view key) { return rj::visit_key<hk::Capabilities>(key); }

// The three name lookups return a zem::Result, which can carry an error for a name that is not
// accepted, while the key lookups above return a plain optional.
zem::Result<hk::FieldType> visit_schema_field_type(std::string_view name) { return hk::field_type_from_name(name); }
zem::Result<hk::Fulfilment> visit_fulfilment_name(std::string_view name) { return hk::fulfilment_from_name(name); }
zem::Result<hk::PublishingMode> visit_publishing_mode_name(std::string_view name) {
  return hk::publishing_mode_from_name(name);
}

// ---------------------------------------------------------------- equality

namespace {

bool fields_equal(const hk::Field& a, const hk::Field& b) {
  // The presence test has to come first: once both sides are known to agree, testing `a` alone is
  // enough before both are dereferenced. Two absent defaults count as equal, and one absent
  // against one present as different. The values are compared by toml_values_equal rather than by
  // ==.
  bool defaults = a.default_value.has_value() == b.default_value.has_value() &&
                  (!a.default_value || toml_values_equal(*a.default_value, *b.default_value));
  // Every remaining member is compared by name, so a member newly added to hk::Field must be added
  // here too; otherwise two fields that differ only in it would count as equal.
  return defaults && a.id == b.id && a.label == b.label && a.type == b.type && a.help == b.help &&
         a.placeholder == b.placeholder && a.required == b.required && a.format == b.format && a.min == b.min &&
         a.max == b.max && a.max_length == b.max_length && a.options == b.options && a.default_from == b.default_from &&
         a.fulfilment == b.fulfilment && a.url == b.url && a.visible_if == b.visible_if;
}

// Compares the section's own texts and then its fields pairwise by position. The same fields in
// another order make the sections unequal. The size test up front also keeps b.field[i] within
// bounds in the loop.
bool sections_equal(const hk::Section& a, const hk::Section& b) {
  if (a.id != b.id || a.title != b.title || a.description != b.description || a.field.size() != b.field.size())
    return false;
  for (std::size_t i = 0; i < a.field.size(); ++i)
    if (!fields_equal(a.field[i], b.field[i])) return false;
  return true;
}

}  // namespace

// Sections are matched by position, with the sizes compared first so that the loop can index both
// lists. Two schemas without sections are equal.
bool config_schemas_equal(const hk::ConfigSchema& a, const hk::ConfigSchema& b) {
  if (a.section.size() != b.section.size()) return false;
  for (std::size_t i = 0; i < a.section.size(); ++i)
    if (!sections_equal(a.section[i], b.section[i])) return false;
  return true;
}

// Written out by hand so that the schemas go through config_schemas_equal, and with it through
// toml_values_equal for the field defaults.
bool operator==(const HookReleaseManifest& a, const HookReleaseManifest& b) {
  // An absent schema and a present one with no sections are different. After this line both sides
  // agree on presence, so the next one needs to test only `a` before it dereferences both.
  if (a.config_schema.has_value() != b.config_schema.has_value()) return false;
  if (a.config_schema && !config_schemas_equal(*a.config_schema, *b.config_schema)) return false;
  return a.manifest == b.manifest && a.package == b.package && a.notes == b.notes;
}

}  // namespace zem_circuit
