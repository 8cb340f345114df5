// One table of faulty replies, each read as bytes, as text and as streams
// that deliver 1 or 7 bytes at a time: the message, line and column must be
// exact. A stream counts the byte it holds as look-ahead as taken, so an
// error found just after a number stands one column further on.
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "registry_support.hpp"
#include "zem_circuit/registry.hpp"

namespace zem_circuit {
namespace {

using testing::Input;
using testing::input_name;
using testing::kInputs;
using testing::read_as;

// Picks the reader that error_of runs; a new kind needs a case there too.
enum class Reply { Page, Releases, HookManifest };

// A faulty reply with the place where its error must be found. Lines and columns count from 1.
struct Case {
  Reply reply;
  std::string_view text;
  std::string_view message;
  std::uint64_t line;
  // The column of the last byte read when the error was found. In {"circuits":[],"total":-1, the
  // text before the number takes 23 characters and -1 two more, so this is 25.
  std::uint64_t column;         // bytes and text
  // For the same input this is 26, because a stream must take the comma to know that the number
  // has ended. When the error stands at a quote, bracket or brace, both columns are equal.
  std::uint64_t stream_column;  // streams
};

// Some errors wait for the end of their record. In a page's latest entry a published_at that is
// too large is reported right behind the number, but in a release list only at the release's
// closing brace: the number ends at column 101 and the error stands at 193. Permissions wait too,
// and don't say which key was wrong. The nesting rows mark the depth limit: x may open 124 arrays,
// while the 125th, at column 143, is the 128th open container and is refused.
const Case kCases[] = {
    {Reply::Page,
     R"({"circuits":[{"id":"a","name":"n","description":"d","publisher":["p","P"],"latest":null,"latest":null}],"total":1,"page":1,"per_page":1})",
     "duplicate field `latest`", 1, 96, 96},
    {Reply::Page, R"({"circuits":[],"per_page":1})", "missing field `total`", 1, 28, 28},
    {Reply::Page, R"({"circuits":[{"id":"a","description":"d"}],"total":1,"page":1,"per_page":1})",
     "missing field `name`", 1, 41, 41},
    {Reply::Page,
     R"({"circuits":[{"id":"a","name":"n","description":"d","publisher":["p","P"],"release_count":4294967296}],"total":1,"page":1,"per_page":1})",
     "invalid value: integer `4294967296`, expected u32", 1, 100, 101},
    {Reply::Page, R"({"circuits":[],"total":-1,"page":1,"per_page":1})", "invalid value: integer `-1`, expected u32", 1,
     25, 26},
    {Reply::Page,
     R"({"circuits":[{"id":"a","name":"n","description":"d","publisher":["p","P"],"latest":{"version":"1","channel":"c","zem":"*","platforms":[],"published_at":9223372036854775808}}],"total":1,"page":1,"per_page":1})",
     "invalid value: integer `9223372036854775808`, expected i64", 1, 171, 172},
    {Reply::Releases,
     R"({"releases":[{"version":"1","channel":"c","zem":"*","platforms":[],"published_at":9223372036854775808,"release":[{"schema":1,"circuit":["a.b","N","p","d",[],"1","s","MIT","*",[]]},["f","s",1]]}]})",
     "invalid value: integer `9223372036854775808`, expected i64", 1, 193, 193},
    {Reply::Releases,
     R"({"releases":[{"version":"1","channel":"c","zem":"*","platforms":[],"published_at":1.5e9,"release":[{"schema":1,"circuit":["a.b","N","p","d",[],"1","s","MIT","*",[]]},["f","s",1]]}]})",
     "invalid type: floating point `1500000000.0`, expected i64", 1, 179, 179},
    {Reply::Releases,
     R"({"releases":[{"version":"1","channel":"c","zem":"*","platforms":[],"published_at":1,"release":[{"schema":1,"circuit":["a.b","N","p","d",[],"1","s","MIT","*",[]]},{"file":"f","sha256":"s","size":-1}]}]})",
     "invalid value: integer `-1`, expected u64", 1, 196, 197},
    {Reply::Releases,
     R"({"releases":[{"version":"1","channel":"c","zem":"*","platforms":[],"published_at":1,"release":[{"schema":1,"circuit":["a.b","N","p","d",[],"1","s","MIT","*",[]]},{"file":"f","sha256":"s","size":42.0}]}]})",
     "invalid type: floating point `42.0`, expected u64", 1, 198, 199},
    {Reply::Releases, R"({"releases":[{"channel":"c","zem":"*"}]})", "missing field `release`", 1, 38, 38},
    {Reply::Releases,
     R"({"releases":[{"x":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}]})",
     "recursion limit exceeded", 1, 143, 143},
    {Reply::Releases,
     R"({"releases":[{"x":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]],"version":"1","channel":"c","zem":"*","platforms":[],"published_at":"soon","release":[{"schema":1,"circuit":["a.b","N","p","d",[],"1","s","MIT","*",[]]},["f","s",1]]}]})",
     "invalid type: string \"soon\", expected i64", 1, 433, 433},
    {Reply::Page, R"({"circuits":[],"total":1,"page":1,"per_page":1,})", "trailing comma", 1, 48, 48},
    {Reply::Page,
     R"({"circuits":[{"id":"a","name":"n","description":"d","publisher":["p","P"],"latest":nul}],"total":1,"page":1,"per_page":1})",
     "expected ident", 1, 87, 87},
    {Reply::Page, "{\n  \"circuits\": [],\n  \"total\": 1,\n  \"page\": 4294967296 \n}",
     "invalid value: integer `4294967296`, expected u32", 4, 20, 21},
    {Reply::HookManifest, R"({"permissions":[{"reason":"r"}]})",
     "data did not match any variant of untagged enum Permission", 1, 30, 30},
    {Reply::HookManifest, R"({"permissions":[{"id":"a","sensitive":"yes"}]})",
     "data did not match any variant of untagged enum Permission", 1, 44, 44},
    {Reply::HookManifest, R"({"permissions":[{"id":"a","id":"b"}]})",
     "data did not match any variant of untagged enum Permission", 1, 35, 35},
    {Reply::HookManifest, R"({"permissions":[["a"]]})", "data did not match any variant of untagged enum Permission", 1,
     21, 21},
    {Reply::HookManifest, R"({"permissions":[null]})", "data did not match any variant of untagged enum Permission", 1,
     20, 20},
    {Reply::HookManifest, R"({"permissions":[{"id":3}]})", "data did not match any variant of untagged enum Permission",
     1, 24, 24},
    {Reply::HookManifest, R"({"permissions":[3]})", "data did not match any variant of untagged enum Permission", 1, 17,
     18},
    {Reply::HookManifest,
     R"({"capabilities":{"publishing":{"actions":[{"id":"a","mode":{"guided-action": 1},"description":"d"}]}}})",
     "invalid type: integer `1`, expected unit", 1, 78, 79},
    {Reply::HookManifest, R"({"capabilities":{"publishing":{"actions":[{"id":"a","mode":3,"description":"d"}]}}})",
     "expected value", 1, 60, 60},
    {Reply::HookManifest,
     R"({"capabilities":{"publishing":{"actions":[{"id":"a","mode":"Guided-Action","description":"d"}]}}})",
     "unknown variant `Guided-Action`, expected one of `official-api`, `official-command`, `local-preparation`, "
     "`guided-action`, `unsupported`",
     1, 74, 74},
};

// Runs the reader that belongs to the reply over one kind of input and returns its error, or
// nothing when the text was accepted. The value that was read is dropped.
std::optional<zem_json::ReadError> error_of(Reply reply, Input k, std::string_view text) {
  // Each case has its own block because the result has a different type for each reader.
  switch (reply) {
    case Reply::Page: {
      auto r = read_as<Page>(k, text, read_page);
      if (!r) return r.error();
      break;
    }
    case Reply::Releases: {
      auto r = read_as<std::vector<Release>>(k, text, read_release_list);
      if (!r) return r.error();
      break;
    }
    case Reply::HookManifest: {
      auto r = read_as<zem_hook::HookManifest>(k, text, read_hook_manifest);
      if (!r) return r.error();
      break;
    }
  }
  // Only a successful read gets here, which the test below counts as a failure, since every row is
  // faulty.
  return std::nullopt;
}

// Runs each row through each kind of input. A reader that is right on whole text can still go
// wrong when a token is split between two deliveries, which the streams of 1 and 7 bytes bring
// about.
TEST(RegistryErrors, ExactPlacesThroughEveryInputKind) {
  for (const Case& c : kCases) {
    for (Input k : kInputs) {
      // Only the column depends on the kind of input; the message and line must be the same for
      // all of them.
      bool stream = k == Input::Stream1 || k == Input::Stream7;
      auto e = error_of(c.reply, k, c.text);
      // Must stop here when nothing was found, because the next line reads through the optional.
      ASSERT_TRUE(e) << input_name(k) << ": " << c.text;
      // Message, line and column are compared as one value. The extra parentheses keep the
      // preprocessor from splitting the braces at their commas into several macro arguments.
      EXPECT_EQ(*e, (zem_json::ReadError{std::string(c.message), c.line, stream ? c.stream_column : c.column}))
          << input_name(k) << ": " << c.text << "\n  got: " << e->to_string();
    }
  }
}

}  // namespace
}  // namespace zem_circuit

namespace zem_circuit {
namespace {

// Every record's reader names itself as the table says: a number where the
// record belongs gives its expected text, and an empty array (for records
// whose first key is required) its length text.
template <typename T>
std::string first_error(std::string_view text, bool (*read)(zem_json::Reader&, T&)) {
  // Whole bytes are enough here, as only the message is looked at and not its place.
  auto r = testing::read_as<T>(testing::Input::Bytes, text, read);
  // On success the word "read" takes the place of a message. It matches none of the expected
  // texts, so a reader that accepts the probe fails the comparison.
  return r ? std::string("read") : r.error().message;
}

// Ties the names in registry_record_names to what the readers really say. Renaming a record in one
// place only, or adding a table row without a probe here, makes this fail.
TEST(RegistryNames, ReadersQuoteTheRecordNameTable) {
  using Probe = std::function<std::string(std::string_view)>;
  // Each reader fills a different type, so a lambda wraps each one to give them all the same
  // signature. The keys must be spelled as in the table. "R" stands for the reader of a release
  // list, which fills a plain vector.
  const std::map<std::string_view, Probe> readers = {
      {"Page", [](auto t) { return first_error<Page>(t, read_page); }},
      {"Circuit", [](auto t) { return first_error<Circuit>(t, read_circuit); }},
      {"Publisher", [](auto t) { return first_error<Publisher>(t, read_publisher); }},
      {"PublisherKey", [](auto t) { return first_error<PublisherKey>(t, read_publisher_key); }},
      {"Release", [](auto t) { return first_error<Release>(t, read_release); }},
      {"ReleaseSummary", [](auto t) { return first_error<ReleaseSummary>(t, read_release_summary); }},
      {"ReleaseManifest", [](auto t) { return first_error<ReleaseManifest>(t, read_release_manifest); }},
      {"PackageInfo", [](auto t) { return first_error<PackageInfo>(t, read_package_info); }},
      {"R", [](auto t) { return first_error<std::vector<Release>>(t, read_release_list); }},
      {"ErrorBody", [](auto t) { return first_error<ErrorBody>(t, read_error_body); }},
      {"ErrorDetail", [](auto t) { return first_error<ErrorDetail>(t, read_error_detail); }},
      {"RemoteJob", [](auto t) { return first_error<RemoteJob>(t, read_remote_job); }},
      {"Receipt", [](auto t) { return first_error<Receipt>(t, read_receipt_record); }},
      {"NativeReceipt", [](auto t) { return first_error<NativeReceipt>(t, read_native_receipt_record); }},
      {"HookPage", [](auto t) { return first_error<HookPage>(t, read_hook_page); }},
      {"Hook", [](auto t) { return first_error<Hook>(t, read_hook); }},
      {"HookReleaseSummary", [](auto t) { return first_error<HookReleaseSummary>(t, read_hook_release_summary); }},
      {"HookRelease", [](auto t) { return first_error<HookRelease>(t, read_hook_release); }},
      {"HookReleaseManifest", [](auto t) { return first_error<HookReleaseManifest>(t, read_hook_release_manifest); }},
      {"HookManifest", [](auto t) { return first_error<zem_hook::HookManifest>(t, read_hook_manifest); }},
      {"ExportCommand", [](auto t) { return first_error<zem_hook::ExportCommand>(t, read_export_command); }},
      {"Dependency", [](auto t) { return first_error<zem_hook::Dependency>(t, read_dependency); }},
      {"ConfigSchema", [](auto t) { return first_error<zem_hook::ConfigSchema>(t, read_config_schema); }},
      {"Section", [](auto t) { return first_error<zem_hook::Section>(t, read_schema_section); }},
      {"Field", [](auto t) { return first_error<zem_hook::Field>(t, read_schema_field); }},
      {"FieldOption", [](auto t) { return first_error<zem_hook::FieldOption>(t, read_schema_field_option); }},
      {"Capabilities", [](auto t) { return first_error<zem_hook::Capabilities>(t, read_capabilities); }},
      {"ExportCapabilities",
       [](auto t) { return first_error<zem_hook::ExportCapabilities>(t, read_export_capabilities); }},
      {"AuthenticationCapabilities",
       [](auto t) { return first_error<zem_hook::AuthenticationCapabilities>(t, read_authentication_capabilities); }},
      {"RuntimeCapabilities",
       [](auto t) { return first_error<zem_hook::RuntimeCapabilities>(t, read_runtime_capabilities); }},
      {"PublishingCapabilities",
       [](auto t) { return first_error<zem_hook::PublishingCapabilities>(t, read_publishing_capabilities); }},
      {"PublishingAction", [](auto t) { return first_error<zem_hook::PublishingAction>(t, read_publishing_action); }},
      {"EditorContributions",
       [](auto t) { return first_error<zem_hook::EditorContributions>(t, read_editor_contributions); }},
      {"Manifest", [](auto t) { return first_error<Manifest>(t, read_manifest_json); }},
      {"Info", [](auto t) { return first_error<Info>(t, read_info_json); }},
      {"Entry", [](auto t) { return first_error<Entry>(t, read_entry_json); }},
      {"ComponentDef", [](auto t) { return first_error<ComponentDef>(t, read_component_def_json); }},
      {"Preset", [](auto t) { return first_error<Preset>(t, read_preset_json); }},
      {"NamedField", [](auto t) { return first_error<NamedField>(t, read_named_field_json); }},
      {"ConfigField", [](auto t) { return first_error<ConfigField>(t, read_config_field_json); }},
  };
  // Counts the table rows that were matched with a probe, for the comparison at the end.
  std::size_t checked = 0;
  for (const RecordName& n : registry_record_names()) {
    // This record is tried through a function that takes the text directly, so it has no entry in
    // the map. It skips the counter as well, or the final count would be one too high.
    if (n.record == "Permission::Detailed") {
      EXPECT_EQ(read_permission_detailed_content("0").error().message,
                fmt::format("invalid type: integer `0`, expected {}", n.expected));
      continue;
    }
    auto it = readers.find(n.record);
    // Prints the record's name when a table row has no probe, and stops before the iterator is
    // used.
    ASSERT_NE(it, readers.end()) << n.record;
    // A bare number is the wrong kind for each of these records, so the reader has to refuse it
    // and quote the expected text. With "struct Info" as that text the message is: invalid type:
    // integer `0`, expected struct Info.
    EXPECT_EQ(it->second("0"), fmt::format("invalid type: integer `0`, expected {}", n.expected)) << n.record;
    // A row without a length text is not tried with an empty array.
    if (!n.length.empty()) {
      // The length is 0 because the first key already has no element; the table's text supplies
      // the rest, such as "struct Info with 18 elements".
      EXPECT_EQ(it->second("[]"), fmt::format("invalid length 0, expected {}", n.length)) << n.record;
    }
    ++checked;
  }
  // The loop finds rows without a probe; this finds the opposite, a probe whose name is no longer
  // in the table.
  EXPECT_EQ(checked, readers.size());
}

}  // namespace
}  // namespace zem_circuit
