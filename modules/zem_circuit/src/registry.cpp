// Circuit listing and release records, the service's error and job bodies
// and the install receipts, read from registry replies and receipt files.
#include "zem_circuit/registry.hpp"

#include "registry_json.hpp"
#include "zem_json/text.hpp"

namespace zem_circuit {
namespace registry_json {

// Ties each JSON key to a member of ReleaseSummary. `yanked` is the one field here that is not
// marked kRequired. The struct takes effect through the Describe specialization below, which
// inherits from it.
struct ReleaseSummaryJson {
  using Base = ReleaseSummary;
  static constexpr std::string_view kRecordName = "ReleaseSummary";
  static constexpr auto kFields = std::tuple{zem_json::field("version", &ReleaseSummary::version, kRequired),
                                             zem_json::field("channel", &ReleaseSummary::channel, kRequired),
                                             zem_json::field("zem", &ReleaseSummary::zem, kRequired),
                                             zem_json::field("platforms", &ReleaseSummary::platforms, kRequired),
                                             zem_json::field("published_at", &ReleaseSummary::published_at, kRequired),
                                             zem_json::field("yanked", &ReleaseSummary::yanked)};
};

}  // namespace registry_json
}  // namespace zem_circuit

// C++ wants an explicit specialization declared before the first use that would instantiate the
// template. This one therefore stands ahead of the records and readers that work with a
// ReleaseSummary, and the namespaces are closed and reopened around it.
template <>
struct zem_json::Describe<zem_circuit::ReleaseSummary> : zem_circuit::registry_json::ReleaseSummaryJson {};

namespace zem_circuit {
namespace registry_json {

// Only the first four fields are required. The number of entries, 12, also appears as text in the
// "Circuit" row of registry_record_names, which is not derived from this tuple, so a new field
// means changing both.
struct CircuitJson {
  using Base = Circuit;
  static constexpr std::string_view kRecordName = "Circuit";
  static constexpr auto kFields = std::tuple{zem_json::field("id", &Circuit::id, kRequired),
                                             zem_json::field("name", &Circuit::name, kRequired),
                                             zem_json::field("description", &Circuit::description, kRequired),
                                             zem_json::field("publisher", &Circuit::publisher, kRequired),
                                             zem_json::field("official", &Circuit::official),
                                             zem_json::field("tags", &Circuit::tags),
                                             zem_json::field("license", &Circuit::license),
                                             zem_json::field("documentation", &Circuit::documentation),
                                             zem_json::field("repository", &Circuit::repository),
                                             zem_json::field("icon_url", &Circuit::icon_url),
                                             zem_json::field("latest", &Circuit::latest),
                                             zem_json::field("release_count", &Circuit::release_count)};
};

}  // namespace registry_json
}  // namespace zem_circuit

template <>
struct zem_json::Describe<zem_circuit::Circuit> : zem_circuit::registry_json::CircuitJson {};

namespace zem_circuit {
namespace registry_json {

struct PageJson {
  using Base = Page;
  static constexpr std::string_view kRecordName = "Page";
  static constexpr auto kFields = std::tuple{
      zem_json::field("circuits", &Page::circuits, kRequired), zem_json::field("total", &Page::total, kRequired),
      zem_json::field("page", &Page::page, kRequired), zem_json::field("per_page", &Page::per_page, kRequired)};
};

// Gives the free functions read_manifest_json and write_manifest_json the read/write shape of a
// codec, so that field_via can use them for a single member.
struct ManifestCodec {
  static bool read(Reader& r, Manifest& out) { return read_manifest_json(r, out); }
  static void write(zem_json::TextWriter& w, const Manifest& m) { write_manifest_json(w, m); }
};

// The manifest goes through ManifestCodec, named explicitly by field_via, while the other two
// members use plain field(). `notes` carries kOmitEmpty and is not marked kRequired.
struct ReleaseManifestJson {
  using Base = ReleaseManifest;
  static constexpr std::string_view kRecordName = "ReleaseManifest";
  static constexpr auto kFields =
      std::tuple{zem_json::field_via<ManifestCodec>("manifest", &ReleaseManifest::manifest, kRequired),
                 zem_json::field("package", &ReleaseManifest::package, kRequired),
                 zem_json::field("notes", &ReleaseManifest::notes, zem_json::kOmitEmpty)};
};

}  // namespace registry_json
}  // namespace zem_circuit

template <>
struct zem_json::Describe<zem_circuit::ReleaseManifest> : zem_circuit::registry_json::ReleaseManifestJson {};

// Release gets a Codec of its own instead of a Describe, because its two halves are filled by
// read_release and not by one field list. With this in place, a vector of releases can be read
// like any other list. There is no write member, so code that writes a Release through this codec
// does not compile.
template <>
struct zem_json::Codec<zem_circuit::Release> {
  static bool read(Reader& r, zem_circuit::Release& out) { return zem_circuit::read_release(r, out); }
};

namespace zem_circuit {
namespace registry_json {

// Envelope for a reply of the form {"releases": [...]}. Unlike the records above it has no Base
// and no Describe specialization here: it holds the data in its own member and carries its own
// field list. read_release_list moves the vector out of it.
struct ReleaseListJson {
  std::vector<Release> releases;
  // JobReplyJson uses the same record name, so the single "R" row in registry_record_names serves
  // both envelopes. Each has exactly one field, which fits that row's "with 1 element".
  static constexpr std::string_view kRecordName = "R";
  static constexpr auto kFields = std::tuple{zem_json::field("releases", &ReleaseListJson::releases, kRequired)};
};

struct ErrorDetailJson {
  using Base = ErrorDetail;
  static constexpr std::string_view kRecordName = "ErrorDetail";
  static constexpr auto kFields = std::tuple{zem_json::field("code", &ErrorDetail::code, kRequired),
                                             zem_json::field("message", &ErrorDetail::message, kRequired)};
};

}  // namespace registry_json
}  // namespace zem_circuit

// Placed ahead of ErrorBodyJson, whose `error` field leads to an ErrorDetail, so that the
// specialization is known before it is needed.
template <>
struct zem_json::Describe<zem_circuit::ErrorDetail> : zem_circuit::registry_json::ErrorDetailJson {};

namespace zem_circuit {
namespace registry_json {

struct ErrorBodyJson {
  using Base = ErrorBody;
  static constexpr std::string_view kRecordName = "ErrorBody";
  static constexpr auto kFields = std::tuple{zem_json::field("error", &ErrorBody::error, kRequired)};
};

// Only `id` is required; a job object without `status` or `cancel_requested` is not refused for
// lacking a required field.
struct RemoteJobJson {
  using Base = RemoteJob;
  static constexpr std::string_view kRecordName = "RemoteJob";
  static constexpr auto kFields =
      std::tuple{zem_json::field("id", &RemoteJob::id, kRequired), zem_json::field("status", &RemoteJob::status),
                 zem_json::field("cancel_requested", &RemoteJob::cancel_requested)};
};

}  // namespace registry_json
}  // namespace zem_circuit

// Must come before JobReplyJson, which holds a RemoteJob and needs its description when its own
// codec is instantiated.
template <>
struct zem_json::Describe<zem_circuit::RemoteJob> : zem_circuit::registry_json::RemoteJobJson {};

namespace zem_circuit {
namespace registry_json {

// Envelope for {"job": {...}}, the shape shared by the replies to creating and to updating a job.
// read_job_reply unwraps it.
struct JobReplyJson {
  RemoteJob job;
  static constexpr std::string_view kRecordName = "R";
  static constexpr auto kFields = std::tuple{zem_json::field("job", &JobReplyJson::job, kRequired)};
};

struct ReceiptJson {
  using Base = Receipt;
  static constexpr std::string_view kRecordName = "Receipt";
  static constexpr auto kFields = std::tuple{
      zem_json::field("id", &Receipt::id, kRequired), zem_json::field("version", &Receipt::version, kRequired),
      zem_json::field("sha256", &Receipt::sha256, kRequired), zem_json::field("source", &Receipt::source, kRequired),
      zem_json::field("installed_at", &Receipt::installed_at, kRequired)};
};

// The record name is "Receipt", the same as that of ReceiptJson, although the two have different
// fields. In registry_record_names they are told apart by the first column, where this one is
// listed as "NativeReceipt" with the text "struct Receipt".
struct NativeReceiptJson {
  using Base = NativeReceipt;
  static constexpr std::string_view kRecordName = "Receipt";
  static constexpr auto kFields = std::tuple{zem_json::field("release", &NativeReceipt::release, kRequired),
                                             zem_json::field("keys", &NativeReceipt::keys, kRequired)};
};

// Builds the Reader for input held in memory and passes it to the overload that takes a Reader.
// Stream input skips this step, because there the caller makes the Reader from a ByteSource. The
// Reader is local, so it lives just for this one call.
template <typename T, typename F>
zem_json::ReadResult<T> read_whole(std::string_view input, Reader::Kind kind, F&& read) {
  Reader r(input, kind);
  return read_whole<T>(r, std::forward<F>(read));
}

}  // namespace registry_json
}  // namespace zem_circuit

// These four stand together after all the descriptions and before the reader functions, whose
// Codec uses would otherwise instantiate the general template first.
template <>
struct zem_json::Describe<zem_circuit::Page> : zem_circuit::registry_json::PageJson {};
template <>
struct zem_json::Describe<zem_circuit::ErrorBody> : zem_circuit::registry_json::ErrorBodyJson {};
template <>
struct zem_json::Describe<zem_circuit::Receipt> : zem_circuit::registry_json::ReceiptJson {};
template <>
struct zem_json::Describe<zem_circuit::NativeReceipt> : zem_circuit::registry_json::NativeReceiptJson {};

namespace zem_circuit {

using registry_json::Codec;
using registry_json::read_whole;
using zem_json::Reader;
namespace rj = registry_json;

// ---------------------------------------------------------------- readers

bool read_page(Reader& r, Page& out) { return Codec<Page>::read(r, out); }
bool read_circuit(Reader& r, Circuit& out) { return Codec<Circuit>::read(r, out); }
bool read_publisher(Reader& r, Publisher& out) { return Codec<Publisher>::read(r, out); }
bool read_publisher_key(Reader& r, PublisherKey& out) { return Codec<PublisherKey>::read(r, out); }
bool read_package_info(Reader& r, PackageInfo& out) { return Codec<PackageInfo>::read(r, out); }
bool read_release_manifest(Reader& r, ReleaseManifest& out) { return Codec<ReleaseManifest>::read(r, out); }
bool read_release_summary(Reader& r, ReleaseSummary& out) { return Codec<ReleaseSummary>::read(r, out); }
// Goes through the codec of the optional type rather than that of ReleaseSummary, so the handling
// of an absent value is left to that codec.
bool read_optional_release_summary(Reader& r, std::optional<ReleaseSummary>& out) {
  return Codec<std::optional<ReleaseSummary>>::read(r, out);
}

// Counterpart of read_release_summary for pairs that were already taken from the input and set
// aside in `held`. read_release passes it on as the reader of the summary half.
bool read_release_summary_content(Reader& r, const HeldPairs& held, ReleaseSummary& out) {
  return rj::read_content<ReleaseSummary>(r, held, out);
}

// Hands read_release_object both targets and a reader for each: the release half is read with
// read_release_manifest straight from the Reader, the summary half with
// read_release_summary_content from held pairs. is_summary_key is the key test passed along.
// Codec<Release> calls back into this function, so each element of a release list takes this path.
bool read_release(Reader& r, Release& out) {
  return rj::read_release_object(r, "struct Release", out.summary, out.release, read_release_manifest,
                                 read_release_summary_content, rj::is_summary_key);
}

// Reads a bare array, [ ... ]. read_release_list expects the same array wrapped as {"releases": [
// ... ]}, so the two are not interchangeable.
bool visit_release_list(Reader& r, std::vector<Release>& out) { return Codec<std::vector<Release>>::read(r, out); }

// Reads into a local envelope and moves the vector out only on success, so after a failure `out`
// still has what the caller put in it, not a half-filled list.
bool read_release_list(Reader& r, std::vector<Release>& out) {
  rj::ReleaseListJson list;
  if (!Codec<rj::ReleaseListJson>::read(r, list)) return false;
  out = std::move(list.releases);
  return true;
}

bool read_error_detail(Reader& r, ErrorDetail& out) { return Codec<ErrorDetail>::read(r, out); }
bool read_error_body(Reader& r, ErrorBody& out) { return Codec<ErrorBody>::read(r, out); }
bool read_remote_job(Reader& r, RemoteJob& out) { return Codec<RemoteJob>::read(r, out); }

// Shared body of the two job readers below. As with the release list, `out` is assigned only once
// the whole envelope has been read.
static bool read_job_reply(Reader& r, RemoteJob& out) {
  rj::JobReplyJson reply;
  if (!Codec<rj::JobReplyJson>::read(r, reply)) return false;
  out = std::move(reply.job);
  return true;
}
// Creating and updating a job are read by identical code; a change to read_job_reply affects both
// replies.
bool read_created_job_reply(Reader& r, RemoteJob& out) { return read_job_reply(r, out); }
bool read_updated_job_reply(Reader& r, RemoteJob& out) { return read_job_reply(r, out); }

bool read_receipt_record(Reader& r, Receipt& out) { return Codec<Receipt>::read(r, out); }
bool read_native_receipt_record(Reader& r, NativeReceipt& out) { return Codec<NativeReceipt>::read(r, out); }

// ---------------------------------------------------------------- entries

zem_json::ReadResult<Page> read_circuit_page_stream(zem_json::ByteSource& source) {
  // The Reader is built on the caller's source, which has to stay valid for the whole call. From
  // here on the path is the same as for the slice form: both run read_page through read_whole.
  Reader r(source);
  return read_whole<Page>(r, read_page);
}
// Slices are read as Kind::Bytes and the functions below that take `text` as Kind::Text. Both
// arrive as a string_view, so the kind argument is what tells the Reader which sort of input it
// has.
zem_json::ReadResult<Page> read_circuit_page_slice(std::string_view bytes) {
  return read_whole<Page>(bytes, Reader::Kind::Bytes, read_page);
}
zem_json::ReadResult<std::vector<Release>> read_circuit_releases_stream(zem_json::ByteSource& source) {
  Reader r(source);
  return read_whole<std::vector<Release>>(r, read_release_list);
}
zem_json::ReadResult<std::vector<Release>> read_circuit_releases_slice(std::string_view bytes) {
  return read_whole<std::vector<Release>>(bytes, Reader::Kind::Bytes, read_release_list);
}
// Expects the bare receipt object with all five fields, the one that write_hook_receipt_json
// writes through the same codec.
zem_json::ReadResult<Receipt> read_hook_receipt_json(std::string_view text) {
  return read_whole<Receipt>(text, Reader::Kind::Text, read_receipt_record);
}
zem_json::ReadResult<ErrorBody> read_error_body_json(std::string_view text) {
  return read_whole<ErrorBody>(text, Reader::Kind::Text, read_error_body);
}
zem_json::ReadResult<RemoteJob> read_created_job_json(std::string_view text) {
  return read_whole<RemoteJob>(text, Reader::Kind::Text, read_created_job_reply);
}
zem_json::ReadResult<RemoteJob> read_updated_job_json(std::string_view text) {
  return read_whole<RemoteJob>(text, Reader::Kind::Text, read_updated_job_reply);
}
// Read as Kind::Bytes, unlike the hook receipt above, which is read as Kind::Text. Both `release`
// and `keys` must be present.
zem_json::ReadResult<NativeReceipt> read_native_receipt_json(std::string_view bytes) {
  return read_whole<NativeReceipt>(bytes, Reader::Kind::Bytes, read_native_receipt_record);
}
// No record description is involved: the lambda lets the Reader take whatever JSON value comes,
// and read_whole treats it like any other target type.
zem_json::ReadResult<zem_json::Value> json_value_from_str(std::string_view text) {
  return read_whole<zem_json::Value>(text, Reader::Kind::Text,
                                     [](Reader& r, zem_json::Value& v) { return r.read_any(v); });
}

// ---------------------------------------------------------------- key lookups

std::optional<int> visit_release_summary_key(std::string_view key) { return rj::visit_key<ReleaseSummary>(key); }
// Looks a key up in the field description of PackageInfo without reading a value. The result is
// optional, so a caller has to test it before using the number.
std::optional<int> visit_package_info_key(std::string_view key) { return rj::visit_key<PackageInfo>(key); }

// ---------------------------------------------------------------- writers

namespace {

// Encodes with a fresh writer and adds the text at the end of `out`. Earlier content is kept: with
// `out` holding "x=", the result is "x=" followed by the JSON. Callers who want the JSON alone
// must pass an empty string. T needs a codec with a write function.
template <typename T>
void append_compact(const T& value, std::string& out) {
  zem_json::TextWriter w(false);
  Codec<T>::write(w, value);
  out += w.take();
}

}  // namespace

void write_publisher_key_json(const PublisherKey& key, std::string& out) { append_compact(key, out); }
void write_package_info_json(const PackageInfo& package, std::string& out) { append_compact(package, out); }
void write_release_manifest_json(const ReleaseManifest& release, std::string& out) { append_compact(release, out); }
void write_native_receipt_json(const NativeReceipt& receipt, std::string& out) { append_compact(receipt, out); }

// Differs from the writers above in two ways: the TextWriter is built with true instead of false,
// and the text is returned as a new string instead of being appended to one from the caller.
std::string write_hook_receipt_json(const Receipt& receipt) {
  zem_json::TextWriter w(true);
  Codec<Receipt>::write(w, receipt);
  return w.take();
}

// Walks the keys in order and compares the whole id exactly, so with duplicate ids the first one
// wins. The result is a copy and does not depend on `keys` staying alive. An empty span, or no
// match, gives nullopt.
std::optional<PublisherKey> find_publisher_key(std::span<const PublisherKey> keys, std::string_view key_id) {
  for (const PublisherKey& k : keys)
    if (k.key_id == key_id) return k;
  return std::nullopt;
}

// ---------------------------------------------------------------- record names

std::span<const RecordName> registry_record_names() {
  // Static storage is what lets the function return a span: the rows outlive the call. The third
  // column repeats field counts by hand, as with ReleaseSummary, which has six fields and says
  // "with 6 elements", and must follow any change to a field list. It is left empty for some
  // records, among them Release, which is not read from a single field list.
  static constexpr RecordName kNames[] = {
      {"Page", "struct Page", "struct Page with 4 elements"},
      {"Circuit", "struct Circuit", "struct Circuit with 12 elements"},
      {"Publisher", "struct Publisher", "struct Publisher with 5 elements"},
      {"PublisherKey", "struct PublisherKey", "struct PublisherKey with 2 elements"},
      {"Release", "struct Release", ""},
      {"ReleaseSummary", "struct ReleaseSummary", "struct ReleaseSummary with 6 elements"},
      {"ReleaseManifest", "struct ReleaseManifest", "struct ReleaseManifest with 3 elements"},
      {"PackageInfo", "struct PackageInfo", "struct PackageInfo with 5 elements"},
      {"R", "struct R", "struct R with 1 element"},
      {"ErrorBody", "struct ErrorBody", "struct ErrorBody with 1 element"},
      {"ErrorDetail", "struct ErrorDetail", "struct ErrorDetail with 2 elements"},
      {"RemoteJob", "struct RemoteJob", "struct RemoteJob with 3 elements"},
      {"Receipt", "struct Receipt", "struct Receipt with 5 elements"},
      {"NativeReceipt", "struct Receipt", "struct Receipt with 2 elements"},
      {"HookPage", "struct HookPage", "struct HookPage with 4 elements"},
      {"Hook", "struct Hook", "struct Hook with 9 elements"},
      {"HookReleaseSummary", "struct HookReleaseSummary", "struct HookReleaseSummary with 6 elements"},
      {"HookRelease", "struct HookRelease", ""},
      {"HookReleaseManifest", "struct HookReleaseManifest", "struct HookReleaseManifest with 4 elements"},
      {"HookManifest", "struct HookManifest", ""},
      {"ExportCommand", "struct ExportCommand", ""},
      {"Dependency", "struct Dependency", "struct Dependency with 4 elements"},
      {"Permission::Detailed", "struct variant Permission::Detailed", ""},
      {"ConfigSchema", "struct ConfigSchema", ""},
      {"Section", "struct Section", ""},
      {"Field", "struct Field", ""},
      {"FieldOption", "struct FieldOption", ""},
      {"Capabilities", "struct Capabilities", ""},
      {"ExportCapabilities", "struct ExportCapabilities", ""},
      {"AuthenticationCapabilities", "struct AuthenticationCapabilities", ""},
      {"RuntimeCapabilities", "struct RuntimeCapabilities", ""},
      {"PublishingCapabilities", "struct PublishingCapabilities", ""},
      {"PublishingAction", "struct PublishingAction", "struct PublishingAction with 3 elements"},
      {"EditorContributions", "struct EditorContributions", ""},
      {"Manifest", "struct Manifest", "struct Manifest with 7 elements"},
      {"Info", "struct Info", "struct Info with 18 elements"},
      {"Entry", "struct Entry", ""},
      {"ComponentDef", "struct ComponentDef", "struct ComponentDef with 4 elements"},
      {"Preset", "struct Preset", "struct Preset with 3 elements"},
      {"NamedField", "struct NamedField", ""},
      {"ConfigField", "struct ConfigField", "struct ConfigField with 8 elements"},
  };
  // The span takes its length from the array, so a new row needs no count to be updated.
  return kNames;
}

}  // namespace zem_circuit
