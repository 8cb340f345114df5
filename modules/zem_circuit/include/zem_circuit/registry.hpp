// The records of the Circuit registry and Hook catalogue replies, the two
// install receipts and the service's error and job bodies: their JSON
// readers (a reply stream, a byte buffer or a text, under one reading
// frame), the writers of the records the editor stores, and the key lookups.
//
// The Hook manifest, capability and schema records are the Hook SDK's own
// types, so an installer compares a release's manifest with the package's
// hook.toml directly.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zem_circuit/manifest.hpp"
#include "zem_hook/manifest.hpp"
#include "zem_hook/schema.hpp"
#include "zem_json/reader.hpp"
#include "zem_json/value.hpp"

namespace zem_circuit {

// ---------------------------------------------------------------- Circuit listing

struct PublisherKey {
  std::string key_id;
  std::string public_key;  // Ed25519 public key, standard base64 (checked when verifying)
  friend bool operator==(const PublisherKey&, const PublisherKey&) = default;
};

struct Publisher {
  std::string id;
  std::string name;
  bool verified = false;
  bool official = false;
  std::vector<PublisherKey> keys;
  friend bool operator==(const Publisher&, const Publisher&) = default;
};

struct ReleaseSummary {
  std::string version;
  std::string channel;
  std::string zem;
  std::vector<std::string> platforms;
  std::int64_t published_at = 0;
  bool yanked = false;
  friend bool operator==(const ReleaseSummary&, const ReleaseSummary&) = default;
};

struct Circuit {
  std::string id;
  std::string name;
  std::string description;
  Publisher publisher;
  bool official = false;
  std::vector<std::string> tags;
  std::optional<std::string> license;
  std::optional<std::string> documentation;
  std::optional<std::string> repository;
  std::optional<std::string> icon_url;
  std::optional<ReleaseSummary> latest;
  std::uint32_t release_count = 0;
  friend bool operator==(const Circuit&, const Circuit&) = default;
};

struct Page {
  std::vector<Circuit> circuits;
  std::uint32_t total = 0;
  std::uint32_t page = 0;
  std::uint32_t per_page = 0;
  friend bool operator==(const Page&, const Page&) = default;
};

// ---------------------------------------------------------------- Circuit releases

struct PackageInfo {
  std::string file;
  std::string sha256;  // hexadecimal text, compared ignoring ASCII case
  std::uint64_t size = 0;
  std::optional<std::string> signature;  // Ed25519, standard base64
  std::optional<std::string> key_id;     // none: the publisher's first key
  friend bool operator==(const PackageInfo&, const PackageInfo&) = default;
};

struct ReleaseManifest {
  Manifest manifest;
  PackageInfo package;
  std::optional<std::string> notes;
  friend bool operator==(const ReleaseManifest&, const ReleaseManifest&) = default;
};

// The summary's keys stand beside `release` in one object.
struct Release {
  ReleaseSummary summary;
  ReleaseManifest release;
  friend bool operator==(const Release&, const Release&) = default;
};

// ---------------------------------------------------------------- service bodies

struct ErrorDetail {
  std::string code;
  std::string message;
  friend bool operator==(const ErrorDetail&, const ErrorDetail&) = default;
};

struct ErrorBody {
  ErrorDetail error;
  friend bool operator==(const ErrorBody&, const ErrorBody&) = default;
};

struct RemoteJob {
  std::string id;
  std::string status;
  bool cancel_requested = false;
  friend bool operator==(const RemoteJob&, const RemoteJob&) = default;
};

// ---------------------------------------------------------------- receipts

// `.zem-hook.json` of an installed Hook.
struct Receipt {
  std::string id;
  std::string version;
  std::string sha256;
  std::string source;
  std::uint64_t installed_at = 0;  // whole seconds since 1970
  friend bool operator==(const Receipt&, const Receipt&) = default;
};

// `.zem-native/receipt.json` of an installed native Circuit.
struct NativeReceipt {
  ReleaseManifest release;
  std::vector<PublisherKey> keys;
  friend bool operator==(const NativeReceipt&, const NativeReceipt&) = default;
};

// ---------------------------------------------------------------- Hook catalogue

struct HookReleaseSummary {
  std::string version;
  std::string channel;  // empty when the catalogue leaves it out
  std::string zem;
  std::vector<std::string> platforms;
  std::int64_t published_at = 0;
  bool yanked = false;
  friend bool operator==(const HookReleaseSummary&, const HookReleaseSummary&) = default;
};

struct Hook {
  std::string id;
  std::string name;
  std::string description;
  Publisher publisher;
  bool official = false;
  std::string category;
  std::optional<std::string> documentation;
  std::optional<HookReleaseSummary> latest;
  std::uint32_t release_count = 0;
  friend bool operator==(const Hook&, const Hook&) = default;
};

struct HookPage {
  std::vector<Hook> hooks;
  std::uint32_t total = 0;
  std::uint32_t page = 0;
  std::uint32_t per_page = 0;
  friend bool operator==(const HookPage&, const HookPage&) = default;
};

struct HookReleaseManifest {
  zem_hook::HookManifest manifest;
  PackageInfo package;
  std::optional<std::string> notes;
  std::optional<zem_hook::ConfigSchema> config_schema;
};
// Member by member; schema defaults compare as settings values do
// (`toml_values_equal`).
bool operator==(const HookReleaseManifest& a, const HookReleaseManifest& b);
bool config_schemas_equal(const zem_hook::ConfigSchema& a, const zem_hook::ConfigSchema& b);

struct HookRelease {
  HookReleaseSummary summary;
  HookReleaseManifest release;
  friend bool operator==(const HookRelease&, const HookRelease&) = default;
};

// ---------------------------------------------------------------- entries
// Each reads one whole value and then only blanks to the end of the input.
// Stream entries read as the bytes arrive; a failing source ends the read
// with its own message and no place.

zem_json::ReadResult<Page> read_circuit_page_stream(zem_json::ByteSource& source);
zem_json::ReadResult<Page> read_circuit_page_slice(std::string_view bytes);
zem_json::ReadResult<HookPage> read_hook_page_stream(zem_json::ByteSource& source);
zem_json::ReadResult<HookPage> read_hook_page_slice(std::string_view bytes);
// {"releases": [...]}: the list itself.
zem_json::ReadResult<std::vector<HookRelease>> read_hook_releases_stream(zem_json::ByteSource& source);
zem_json::ReadResult<std::vector<HookRelease>> read_hook_releases_slice(std::string_view bytes);
zem_json::ReadResult<std::vector<Release>> read_circuit_releases_stream(zem_json::ByteSource& source);
zem_json::ReadResult<std::vector<Release>> read_circuit_releases_slice(std::string_view bytes);
zem_json::ReadResult<Receipt> read_hook_receipt_json(std::string_view text);
zem_json::ReadResult<ErrorBody> read_error_body_json(std::string_view text);
// {"job": {...}}: the job itself.
zem_json::ReadResult<RemoteJob> read_created_job_json(std::string_view text);
zem_json::ReadResult<RemoteJob> read_updated_job_json(std::string_view text);
zem_json::ReadResult<NativeReceipt> read_native_receipt_json(std::string_view bytes);
// One JSON value of any kind (the reply of a log append).
zem_json::ReadResult<zem_json::Value> json_value_from_str(std::string_view text);

// ---------------------------------------------------------------- readers
// Each reads one value at the reader's place and leaves the reader just
// after it; false with the reader's error set on failure.

bool read_page(zem_json::Reader& r, Page& out);
bool read_circuit(zem_json::Reader& r, Circuit& out);
bool read_publisher(zem_json::Reader& r, Publisher& out);
bool read_publisher_key(zem_json::Reader& r, PublisherKey& out);
bool read_release_list(zem_json::Reader& r, std::vector<Release>& out);
bool visit_release_list(zem_json::Reader& r, std::vector<Release>& out);
bool read_release(zem_json::Reader& r, Release& out);
bool read_release_manifest(zem_json::Reader& r, ReleaseManifest& out);
bool read_package_info(zem_json::Reader& r, PackageInfo& out);
bool read_optional_release_summary(zem_json::Reader& r, std::optional<ReleaseSummary>& out);
bool read_release_summary(zem_json::Reader& r, ReleaseSummary& out);
bool read_error_body(zem_json::Reader& r, ErrorBody& out);
bool read_error_detail(zem_json::Reader& r, ErrorDetail& out);
bool read_created_job_reply(zem_json::Reader& r, RemoteJob& out);
bool read_updated_job_reply(zem_json::Reader& r, RemoteJob& out);
bool read_remote_job(zem_json::Reader& r, RemoteJob& out);
bool read_receipt_record(zem_json::Reader& r, Receipt& out);
bool read_native_receipt_record(zem_json::Reader& r, NativeReceipt& out);

bool read_hook_page(zem_json::Reader& r, HookPage& out);
bool visit_hook_list(zem_json::Reader& r, std::vector<Hook>& out);
bool read_hook(zem_json::Reader& r, Hook& out);
bool read_optional_hook_release_summary(zem_json::Reader& r, std::optional<HookReleaseSummary>& out);
bool read_hook_release_summary(zem_json::Reader& r, HookReleaseSummary& out);
bool read_hook_release_list(zem_json::Reader& r, std::vector<HookRelease>& out);
bool visit_hook_release_list(zem_json::Reader& r, std::vector<HookRelease>& out);
bool read_hook_release(zem_json::Reader& r, HookRelease& out);
bool read_hook_release_manifest(zem_json::Reader& r, HookReleaseManifest& out);

bool read_hook_manifest(zem_json::Reader& r, zem_hook::HookManifest& out);
bool read_optional_export_command(zem_json::Reader& r, std::optional<zem_hook::ExportCommand>& out);
bool read_export_command(zem_json::Reader& r, zem_hook::ExportCommand& out);
bool visit_dependency_list(zem_json::Reader& r, std::vector<zem_hook::Dependency>& out);
bool read_dependency(zem_json::Reader& r, zem_hook::Dependency& out);
bool visit_permission_list(zem_json::Reader& r, std::vector<zem_hook::Permission>& out);
// A string is the plain form; anything else is buffered and read as the
// detailed form. When neither fits: "data did not match any variant of
// untagged enum Permission", never the inner reason.
bool read_permission(zem_json::Reader& r, zem_hook::Permission& out);

bool read_optional_config_schema(zem_json::Reader& r, std::optional<zem_hook::ConfigSchema>& out);
bool read_config_schema(zem_json::Reader& r, zem_hook::ConfigSchema& out);
bool read_schema_section(zem_json::Reader& r, zem_hook::Section& out);
bool read_schema_field(zem_json::Reader& r, zem_hook::Field& out);
bool read_schema_field_option(zem_json::Reader& r, zem_hook::FieldOption& out);
// A name as a string or as the one-key object {"name": null}.
bool read_schema_field_type_json(zem_json::Reader& r, zem_hook::FieldType& out);
bool read_optional_fulfilment(zem_json::Reader& r, std::optional<zem_hook::Fulfilment>& out);

bool read_capabilities(zem_json::Reader& r, zem_hook::Capabilities& out);
bool read_export_capabilities(zem_json::Reader& r, zem_hook::ExportCapabilities& out);
bool read_authentication_capabilities(zem_json::Reader& r, zem_hook::AuthenticationCapabilities& out);
bool read_runtime_capabilities(zem_json::Reader& r, zem_hook::RuntimeCapabilities& out);
bool read_publishing_capabilities(zem_json::Reader& r, zem_hook::PublishingCapabilities& out);
bool visit_publishing_action_list(zem_json::Reader& r, std::vector<zem_hook::PublishingAction>& out);
bool read_publishing_action(zem_json::Reader& r, zem_hook::PublishingAction& out);
bool read_publishing_mode_json(zem_json::Reader& r, zem_hook::PublishingMode& out);
bool read_editor_contributions(zem_json::Reader& r, zem_hook::EditorContributions& out);

// ---------------------------------------------------------------- buffered content
// Key and value-text pairs of one object, in the object's order, as a
// release or permission reader holds them.
using HeldPairs = std::vector<std::pair<std::string, std::string>>;

// The summary members of a release object from its held pairs (other keys
// are dropped unread); faults are placed where `r` stands.
bool read_release_summary_content(zem_json::Reader& r, const HeldPairs& held, ReleaseSummary& out);
bool read_hook_release_summary_content(zem_json::Reader& r, const HeldPairs& held, HookReleaseSummary& out);
// One buffered permission value (its JSON text) read as the detailed form.
zem_json::ReadResult<zem_hook::Permission> read_permission_detailed_content(std::string_view value_text);

// ---------------------------------------------------------------- key lookups
// The member number (from 1) of a key, or none for a key the record skips.

std::optional<int> visit_release_summary_key(std::string_view key);
std::optional<int> visit_package_info_key(std::string_view key);
std::optional<int> visit_hook_key(std::string_view key);
std::optional<int> visit_hook_manifest_key(std::string_view key);
std::optional<int> visit_export_command_key(std::string_view key);
std::optional<int> visit_dependency_key(std::string_view key);
std::optional<int> visit_schema_field_key(std::string_view key);
std::optional<int> visit_capabilities_key(std::string_view key);
// Names of the choices; an unlisted name fails with
// "unknown variant `{}`, expected one of ...".
zem::Result<zem_hook::FieldType> visit_schema_field_type(std::string_view name);
zem::Result<zem_hook::Fulfilment> visit_fulfilment_name(std::string_view name);
zem::Result<zem_hook::PublishingMode> visit_publishing_mode_name(std::string_view name);

// ---------------------------------------------------------------- record names

struct RecordName {
  std::string_view record;    // "ReleaseSummary"
  std::string_view expected;  // "struct ReleaseSummary"
  std::string_view length;    // "struct ReleaseSummary with 6 elements"; empty: none
};
// Every record of the registry replies, receipts and Circuit manifest with
// the texts its errors quote.
std::span<const RecordName> registry_record_names();

// ---------------------------------------------------------------- writers
// Compact JSON appended to `out`: no blanks, members in key order, absent
// optional members left out.

void write_publisher_key_json(const PublisherKey& key, std::string& out);
void write_package_info_json(const PackageInfo& package, std::string& out);
void write_release_manifest_json(const ReleaseManifest& release, std::string& out);
// {"release":...,"keys":[...]}, the text of `.zem-native/receipt.json`.
void write_native_receipt_json(const NativeReceipt& receipt, std::string& out);
// The seven indented lines of `.zem-hook.json`, without a final line feed.
std::string write_hook_receipt_json(const Receipt& receipt);

// The first key whose `key_id` equals `key_id` byte for byte.
std::optional<PublisherKey> find_publisher_key(std::span<const PublisherKey> keys, std::string_view key_id);

}  // namespace zem_circuit
