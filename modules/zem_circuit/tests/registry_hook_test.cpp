/*
 * Checks that the registry's JSON readers turn hook releases, hook pages, manifests, config
 * schemas and capabilities into the expected values, or fail with the exact expected message and
 * column. Good input is compared with hand-built structs, and in one test with the same hook's
 * manifest loaded from TOML. The larger documents also go through the slice and stream entry
 * points, while small texts go through read_as on bytes. Bad input sits in tables of text and
 * expected error, so the wording and position of each listed error are part of what is fixed here.
 */
#include <gtest/gtest.h>

#include "registry_support.hpp"
#include "zem_circuit/registry.hpp"
#include "zem_hook/manifest.hpp"
#include "zem_hook/schema.hpp"

namespace zem_circuit {
namespace {

using testing::ChunkSource;
using testing::fixture;
using testing::Input;
using testing::read_as;
using testing::read_every_kind;
using zem_hook::FieldType;
using zem_hook::Fulfilment;
using zem_hook::HookManifest;
using zem_hook::Permission;
using zem_hook::PublishingMode;

// ZEM_HOOK_TEST_DATA has to be defined by the build as something a path can be constructed from;
// without it the test does not compile.
const std::filesystem::path kSteamFolder = std::filesystem::path(ZEM_HOOK_TEST_DATA) / "steam";

// Gives the error text of a read that is meant to fail. A read that succeeds gives "read" instead,
// so a case that wrongly passes shows up as a plain string mismatch rather than as an access to an
// error that isn't there.
template <typename T, typename F>
std::string read_error(std::string_view text, F&& read) {
  auto r = read_as<T>(Input::Bytes, text, read);
  if (r) return "read";
  return r.error().to_string();
}

// Reads one release list by several routes and expects the same value from each. The ASSERT lines
// guard what follows them: sizes are settled before indexing, and optionals and pointers before
// they are dereferenced, so a changed fixture stops the test instead of reading out of bounds.
TEST(RegistryHookReleases, SteamFixtureReadsTheSameThroughEveryInputKind) {
  const std::string text = fixture("hook_releases.json");
  auto list = read_every_kind<std::vector<HookRelease>>(text, read_hook_release_list);
  ASSERT_EQ(list.size(), 1u);
  // A reference into list, so list must stay alive and unresized while rel, and the sections,
  // fields and table pointer reached through it, are in use.
  const HookRelease& rel = list[0];
  EXPECT_EQ(rel.summary,
            (HookReleaseSummary{"0.1.4", "", ">=0.1.4, <0.2.0", {"linux", "windows", "macos"}, 1765000000, false}));

  // The manifest equals the Hook's own hook.toml as the Hook SDK reads it.
  auto from_toml = zem_hook::load_hook_manifest(kSteamFolder);
  // On failure the loader's own error is printed, which tells a broken or misplaced hook.toml
  // apart from a real difference between the two manifests.
  ASSERT_TRUE(from_toml) << from_toml.error().to_string();
  EXPECT_EQ(rel.release.manifest, *from_toml);
  EXPECT_EQ(rel.release.manifest.capabilities.publishing.actions.at(1).mode, PublishingMode::OfficialCommand);
  EXPECT_EQ(rel.release.package, (PackageInfo{"steam-0.1.4.zemhook", "ab12", 1048576, std::nullopt, std::nullopt}));
  EXPECT_FALSE(rel.release.notes);

  ASSERT_TRUE(rel.release.config_schema);
  const auto& sections = rel.release.config_schema->section;
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[1].id, "empty");
  EXPECT_TRUE(sections[1].field.empty());
  const auto& fields = sections[0].field;
  ASSERT_EQ(fields.size(), 8u);
  // Same order as the fields in the fixture, one entry for each. Adding or moving a field there
  // means changing this array, the size check above it and the bound of the loop below.
  const FieldType types[] = {FieldType::Text,   FieldType::Multiline,   FieldType::Number, FieldType::Bool,
                             FieldType::Choice, FieldType::MultiChoice, FieldType::List,   FieldType::Path};
  // The field id is streamed into the failure, since the index alone would not say which field has
  // the wrong type.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(fields[i].type, types[i]) << fields[i].id;

  const auto& app_id = fields[0];
  EXPECT_TRUE(app_id.required);
  EXPECT_EQ(app_id.format, "digits");
  EXPECT_EQ(app_id.max_length, 12u);
  EXPECT_EQ(app_id.fulfilment, Fulfilment::Manual);
  EXPECT_FALSE(app_id.default_value);
  // The expected text holds a real newline, so the JSON escape must have been decoded and not kept
  // as a backslash and a letter.
  EXPECT_EQ(*fields[1].default_value->string(), "Line one\nLine two");
  EXPECT_EQ(fields[2].min, 1.0);
  EXPECT_EQ(fields[2].max, 64.5);
  // The default is held as an integer here, not as a floating number; the last check of this test
  // relies on that.
  EXPECT_EQ(fields[2].default_value->integer()->as_i64(), 2);
  EXPECT_EQ(*fields[3].default_value->boolean(), false);
  EXPECT_EQ(fields[4].options, (std::vector<zem_hook::FieldOption>{{"beta", "Beta"}, {"default", "Public"}}));
  EXPECT_EQ(fields[4].visible_if, "app.beta");
  EXPECT_EQ(fields[5].default_value->array()->size(), 2u);
  EXPECT_EQ(fields[5].options.at(2), (zem_hook::FieldOption{"mac", "macOS"}));
  // A default can be a whole table with nested arrays: the key "first" leads to an array whose
  // second element is the float 2.5.
  const zem_toml::Table* table = fields[6].default_value->table();
  ASSERT_TRUE(table);
  EXPECT_EQ(*table->find("first")->array()->at(1).floating(), 2.5);
  EXPECT_EQ(fields[6].fulfilment, Fulfilment::OfficialApi);
  EXPECT_EQ(fields[7].default_from, "export.folder");
  EXPECT_EQ(fields[7].fulfilment, Fulfilment::Local);

  // The entries.
  auto slice = read_hook_releases_slice(text);
  ASSERT_TRUE(slice);
  EXPECT_EQ(*slice, list);
  ChunkSource source(text, 7);
  auto streamed = read_hook_releases_stream(source);
  ASSERT_TRUE(streamed);
  EXPECT_EQ(*streamed, list);

  // A changed schema default is a different release.
  HookRelease changed = rel;
  // The original default is the integer 2 and the replacement is the double 2.0. Release equality
  // therefore has to reach down into schema defaults. The edit is made on a copy, so list still
  // holds what was read.
  changed.release.config_schema->section[0].field[2].default_value =
      zem_toml::Value(zem_toml::Value::Data(2.0), zem_toml::Span{});
  EXPECT_FALSE(changed == rel);
}

// Covers both forms of a hook in one page: "steam" is an object, "itch" an array whose elements
// are taken by position. The steam object also carries icon_url and tags, which have no member in
// Hook and must be skipped, even with nested arrays as the value.
TEST(RegistryHookPage, PageAndHookShapes) {
  const std::string page =
      R"({"hooks":[{"id":"steam","name":"Steam","description":"d","publisher":{"id":"v","name":"V","keys":[["k","P"]]},)"
      R"("official":true,"category":"stores","documentation":null,"icon_url":"x","tags":{"a":[[[]]]},)"
      R"("latest":{"version":"1","zem":"*","platforms":[],"published_at":-5},"release_count":2},)"
      R"(["itch","Itch","d",["i","I"]]],"total":2,"page":1,"per_page":50})";
  HookPage got = read_every_kind<HookPage>(page, read_hook_page);
  ASSERT_EQ(got.hooks.size(), 2u);
  // The publisher's key pair is given as the array ["k","P"], and the flags and channel missing
  // from the text are expected as false and an empty string.
  Hook steam{"steam", "Steam",  "d",          {"v", "V", false, false, {{"k", "P"}}},
             true,    "stores", std::nullopt, HookReleaseSummary{"1", "", "*", {}, -5, false},
             2};
  EXPECT_EQ(got.hooks[0], steam);
  // Only four elements were given, so what follows the publisher falls back to defaults: not
  // official, empty category, no documentation, no latest release and a count of 0.
  EXPECT_EQ(got.hooks[1],
            (Hook{"itch", "Itch", "d", {"i", "I", false, false, {}}, false, "", std::nullopt, std::nullopt, 0}));
  EXPECT_EQ(got.total, 2u);
  auto slice = read_hook_page_slice(page);
  ASSERT_TRUE(slice);
  EXPECT_EQ(*slice, got);
  ChunkSource source(page, 1);
  EXPECT_EQ(read_hook_page_stream(source).value(), got);

  struct Case {
    const char* text;
    const char* error;
  };
  // Columns count from 1 and mark where reading stopped. A missing field is reported at the
  // closing brace: the first text is 31 characters long, hence column 31. A short array is
  // reported at its closing bracket, but a long one at the first extra element, with a different
  // message. 1.0 is refused for an integer although it is whole. Null is refused for category and
  // official, while documentation above accepts it.
  const Case cases[] = {
      {R"({"hooks":[],"total":0,"page":1})", "missing field `per_page` at line 1 column 31"},
      {R"({})", "missing field `hooks` at line 1 column 2"},
      {R"({"hooks":[["a","b","c"]],"total":0,"page":1,"per_page":1})",
       "invalid length 3, expected struct Hook with 9 elements at line 1 column 23"},
      {R"({"hooks":[["a","b","c",["p","P"],false,"",null,null,0,0]],"total":0,"page":1,"per_page":1})",
       "trailing characters at line 1 column 55"},
      {R"({"hooks":[],"total":0,"page":1.0,"per_page":1})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 32"},
      {R"({"hooks":[{"id":"a","name":"b","description":"c","publisher":["p","P"],"category":null}],"total":0,"page":1,"per_page":1})",
       "invalid type: null, expected a string at line 1 column 86"},
      {R"({"hooks":[{"id":"a","name":"b","description":"c","publisher":["p","P"],"official":null}],"total":0,"page":1,"per_page":1})",
       "invalid type: null, expected a boolean at line 1 column 86"},
  };
  for (const Case& c : cases) {
    auto r = read_hook_page_slice(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error) << c.text;
  }
}

// The summary's fields lie directly in the release object beside "release", not in an object of
// their own. These checks fix what follows from that for key order and for where errors are
// placed.
TEST(RegistryHookReleases, ReleaseObjectRules) {
  const std::string body = R"("release":{"manifest":{},"package":["f","s",1]})";
  const std::string summary = R"("version":"1","zem":"*","platforms":["linux"],"published_at":-5)";
  auto a = read_as<HookRelease>(Input::Bytes, "{" + body + "," + summary + "}", read_hook_release);
  // Same content as the first text but with the summary ahead of the release and an undeclared key
  // between them; the two results must be equal, so key order carries no meaning.
  auto b = read_as<HookRelease>(Input::Bytes, "{" + summary + ",\"downloads\":9," + body + "}", read_hook_release);
  ASSERT_TRUE(a) << a.error().to_string();
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->summary.channel, "");
  EXPECT_EQ(a->release.manifest, HookManifest{});
  EXPECT_FALSE(a->release.config_schema);

  struct Case {
    std::string text;
    std::string error;
  };
  // Errors in the summary's fields surface only at the end of the object: the repeated version is
  // reported at column 127, the closing brace, not at the second key. Errors inside "release"
  // surface at once, so the null manifest at column 87 wins over the bad published_at that comes
  // before it. With that null gone, the same 1.5e9 is reported at the final brace, column 109. The
  // first case lacks version too, yet names release. An array is refused outright, at column 0.
  const Case cases[] = {
      {R"({"channel":"x"})", "missing field `release` at line 1 column 15"},
      {"{" + summary + R"(,"version":"2",)" + body + "}", "duplicate field `version` at line 1 column 127"},
      {"[" + body + "]", "invalid type: sequence, expected struct HookRelease at line 1 column 0"},
      {R"({"version":"1","zem":"*","platforms":[],"published_at":1.5e9,"release":{"manifest":null,"package":["f","s",1]}})",
       "invalid type: null, expected struct HookManifest at line 1 column 87"},
      {R"({"version":"1","zem":"*","platforms":[],"published_at":1.5e9,)" + body + "}",
       "invalid type: floating point `1500000000.0`, expected i64 at line 1 column 109"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_error<HookRelease>(c.text, read_hook_release), c.error) << c.text;
  }
}

// ---------------------------------------------------------------- manifest

TEST(RegistryHookManifest, EmptyFormsAndArrayForm) {
  // Every manifest field may be left out, in the object form and in the array form alike; both
  // give a default HookManifest.
  auto empty_object = read_as<HookManifest>(Input::Bytes, "{}", read_hook_manifest);
  auto empty_array = read_as<HookManifest>(Input::Bytes, "[]", read_hook_manifest);
  ASSERT_TRUE(empty_object);
  ASSERT_TRUE(empty_array);
  EXPECT_EQ(*empty_object, HookManifest{});
  EXPECT_EQ(*empty_array, HookManifest{});

  // Array elements fill the fields in declared order, so the first is schema and the second id.
  // The remaining fields keep their defaults.
  auto two = read_as<HookManifest>(Input::Bytes, R"([1,"steam"])", read_hook_manifest);
  ASSERT_TRUE(two);
  HookManifest want;
  want.schema = 1;
  want.id = "steam";
  EXPECT_EQ(*two, want);

  // 22 positions; a 23rd is too many.
  const std::string full = R"([1,"","","","","","",null,null,[],"","","","",[],[],[],[],[],{},null,null)";
  auto all = read_as<HookManifest>(Input::Bytes, full + "]", read_hook_manifest);
  ASSERT_TRUE(all) << full << ": " << all.error().to_string();
  // Compares just the 19 letters of "trailing characters", leaving the position out, so this check
  // doesn't depend on the exact length of the long text above.
  EXPECT_EQ(read_error<HookManifest>(full + ",0]", read_hook_manifest).substr(0, 19), "trailing characters");

  // Undeclared keys (any value, any depth) and keys in capitals are skipped.
  auto skipped = read_as<HookManifest>(
      Input::Bytes, R"({"ID":"x","extra":{"a":[[{"b":null}]]},"id":"steam","schema":1})", read_hook_manifest);
  // The skipped "ID" comes before the real "id"; had it been matched without regard to case, the
  // result would be a duplicate or a wrong id instead of want.
  ASSERT_TRUE(skipped);
  EXPECT_EQ(*skipped, want);

  // An empty export command is present, and differs from none.
  auto with_export = read_as<HookManifest>(Input::Bytes, R"({"export":{}})", read_hook_manifest);
  auto null_export = read_as<HookManifest>(Input::Bytes, R"({"export":null,"request_url":null})", read_hook_manifest);
  ASSERT_TRUE(with_export);
  ASSERT_TRUE(null_export);
  EXPECT_EQ(with_export->export_, zem_hook::ExportCommand{});
  EXPECT_FALSE(null_export->export_);
  EXPECT_FALSE(*with_export == *null_export);

  // Three of the five members are given; the last two stay empty.
  auto command = read_as<zem_hook::ExportCommand>(Input::Bytes, R"(["bin/x",["--q"],1])", read_export_command);
  ASSERT_TRUE(command);
  EXPECT_EQ(*command, (zem_hook::ExportCommand{"bin/x", {"--q"}, 1, {}, ""}));
}

TEST(RegistryHookManifest, DependenciesAndPermissions) {
  // Only id is required of a dependency. A one-element array is enough, and a null url reads the
  // same as an absent one.
  auto dep = read_as<zem_hook::Dependency>(Input::Bytes, R"(["steamcmd"])", read_dependency);
  ASSERT_TRUE(dep);
  EXPECT_EQ(*dep, (zem_hook::Dependency{"steamcmd", "", "", std::nullopt}));
  EXPECT_EQ(read_as<zem_hook::Dependency>(Input::Bytes, R"({"id":"a","url":null})", read_dependency)->url,
            std::nullopt);
  EXPECT_EQ(read_error<zem_hook::Dependency>(R"({"version":"1"})", read_dependency),
            "missing field `id` at line 1 column 15");
  // The same lack of an id reads differently by form: an object names the missing field, while an
  // empty array reports its length against the full four.
  EXPECT_EQ(read_error<zem_hook::Dependency>("[]", read_dependency),
            "invalid length 0, expected struct Dependency with 4 elements at line 1 column 2");

  // A bare string gives the plain form and an object the detailed one. The undeclared "note" is
  // skipped. Although both carry the same id, the two forms do not compare equal, so the form
  // itself is part of the value.
  auto plain = read_as<Permission>(Input::Bytes, R"("project.read")", read_permission);
  auto detailed = read_as<Permission>(Input::Bytes, R"({"id":"project.read","note":[1]})", read_permission);
  ASSERT_TRUE(plain);
  ASSERT_TRUE(detailed);
  EXPECT_EQ(*plain, Permission::plain("project.read"));
  EXPECT_EQ(*detailed, Permission::detailed({"project.read", "", false}));
  EXPECT_FALSE(*plain == *detailed);

  // Every failure of either form gives the one message, placed after the value.
  const char* bad[] = {R"({"reason":"r"})",
                       R"({"id":"a","sensitive":"yes"})",
                       R"({"id":"a","id":"a"})",
                       R"(["a"])",
                       "3",
                       "null",
                       "true",
                       R"({"id":"a","reason":null})"};
  // Each text is one whole value with nothing after it, so the column just past reading it equals
  // its length: 1 for "3" and 14 for the object holding only a reason.
  for (const char* text : bad) {
    EXPECT_EQ(read_error<Permission>(text, read_permission),
              fmt::format("data did not match any variant of untagged enum Permission at line 1 column {}",
                          std::string_view(text).size()))
        << text;
  }
  // Broken JSON is reported as such, not as a permission mismatch.
  EXPECT_EQ(read_error<Permission>(R"({"id":"a",})", read_permission), "trailing comma at line 1 column 11");
  // Called directly, the reader for the detailed form gives the precise cause, here the missing
  // id. The same text read as a Permission above yields only the general message, so this is where
  // the detail can be checked.
  auto detail = read_permission_detailed_content(R"({"reason":"r"})");
  ASSERT_FALSE(detail);
  EXPECT_EQ(detail.error().message, "missing field `id`");
  EXPECT_EQ(read_permission_detailed_content("[]").error().message,
            "invalid type: sequence, expected struct variant Permission::Detailed");
}

// ---------------------------------------------------------------- choices

TEST(RegistryHookChoices, StringOrOneKeyObject) {
  // One string serves both outcomes: the loop turns a mode into its name and a failure into its
  // message, then compares either with result.
  struct Case {
    const char* text;
    const char* result;  // the mode's name, or the error
  };
  // A choice is written as a string or as an object with exactly one key whose value is null. A
  // second key fails at the comma, column 22, where the closing brace was due. Names must match
  // exactly, so capitals or an underscore in place of the hyphen make an unknown variant. Numbers,
  // null and arrays fail at their first character, before any name is looked up.
  const Case cases[] = {
      {R"("guided-action")", "guided-action"},
      {R"({"guided-action":null})", "guided-action"},
      {R"( { "unsupported" : null } )", "unsupported"},
      {R"({"guided-action":1})", "invalid type: integer `1`, expected unit at line 1 column 18"},
      {"3", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {"[]", "expected value at line 1 column 1"},
      {"{}", "expected value at line 1 column 2"},
      {R"({"guided-action":null,"x":null})", "expected value at line 1 column 22"},
      {R"("Guided-Action")",
       "unknown variant `Guided-Action`, expected one of `official-api`, `official-command`, `local-preparation`, "
       "`guided-action`, `unsupported` at line 1 column 15"},
      {R"("guided_action")",
       "unknown variant `guided_action`, expected one of `official-api`, `official-command`, `local-preparation`, "
       "`guided-action`, `unsupported` at line 1 column 15"},
  };
  for (const Case& c : cases) {
    auto r = read_as<PublishingMode>(Input::Bytes, c.text, read_publishing_mode_json);
    std::string got = r ? std::string(zem_hook::publishing_mode_name(*r)) : r.error().to_string();
    EXPECT_EQ(got, c.result) << c.text;
  }

  // Field types follow the same string or one-key object rule as publishing modes.
  auto type = read_as<FieldType>(Input::Bytes, R"({"multi-choice":null})", read_schema_field_type_json);
  ASSERT_TRUE(type);
  EXPECT_EQ(*type, FieldType::MultiChoice);
  EXPECT_EQ(read_error<FieldType>(R"("Text")", read_schema_field_type_json),
            "unknown variant `Text`, expected one of `text`, `multiline`, `number`, `bool`, `choice`, "
            "`multi-choice`, `list`, `path` at line 1 column 6");
  // Null is no field type, but the optional fulfilment below accepts it.
  EXPECT_EQ(read_error<FieldType>("null", read_schema_field_type_json), "expected value at line 1 column 1");
  EXPECT_EQ(read_error<std::optional<Fulfilment>>(R"("official_api")", read_optional_fulfilment),
            "unknown variant `official_api`, expected one of `local`, `official-api`, `manual` at line 1 column 14");
  // There are two layers to test: the outer result says the read succeeded, the inner optional
  // says no fulfilment was given.
  auto none = read_as<std::optional<Fulfilment>>(Input::Bytes, "null", read_optional_fulfilment);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // These lookups take the bare name rather than JSON text. They know no position, so the error
  // below ends without a line and column.
  EXPECT_EQ(visit_publishing_mode_name("official-api").value(), PublishingMode::OfficialApi);
  EXPECT_EQ(visit_schema_field_type("path").value(), FieldType::Path);
  EXPECT_EQ(visit_fulfilment_name("manual").value(), Fulfilment::Manual);
  EXPECT_EQ(visit_fulfilment_name("Manual").error().to_string(),
            "unknown variant `Manual`, expected one of `local`, `official-api`, `manual`");
}

// ---------------------------------------------------------------- schema and capabilities

TEST(RegistryHookSchema, FieldShapesAndValues) {
  // Nothing is required of a field: an empty object gives a Text field with every limit, default
  // and fulfilment unset.
  auto empty = read_as<zem_hook::Field>(Input::Bytes, "{}", read_schema_field);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->type, FieldType::Text);
  EXPECT_FALSE(empty->required || empty->min || empty->max || empty->max_length || empty->default_value ||
               empty->fulfilment);

  auto positional = read_as<zem_hook::Field>(Input::Bytes, R"(["name","Name","text"])", read_schema_field);
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->id, "name");
  EXPECT_EQ(positional->label, "Name");

  // The integer 3 is accepted for the floating min, and a null max_length means no limit. "Label"
  // and "max-length" are near misses of real keys and must be skipped; if the latter matched,
  // max_length would be 1.
  auto three = read_as<zem_hook::Field>(Input::Bytes, R"({"min":3,"max_length":null,"Label":"x","max-length":1})",
                                        read_schema_field);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->min, 3.0);
  EXPECT_FALSE(three->max_length);
  EXPECT_TRUE(three->label.empty());

  // Sixteen sound values and one more.
  const std::string seventeen = R"(["","","text","","",false,"",null,null,null,[],null,"",null,"","",0)";
  struct Case {
    std::string text;
    std::string error;
  };
  // max_length shows three ways to fail: a fraction has the wrong type, -1 has the right type but
  // a bad value, and 18446744073709551616, which is 2 to the 64th and one too large for 64
  // unsigned bits, is read as a floating number and refused as such. Null is allowed for the
  // optional limits but not for options, label or type. Unlike in a release summary, a repeated
  // key is reported right at the second key, column 14.
  const Case cases[] = {
      {R"({"max_length":10.5})", "invalid type: floating point `10.5`, expected usize at line 1 column 18"},
      {R"({"max_length":-1})", "invalid value: integer `-1`, expected usize at line 1 column 16"},
      {R"({"max_length":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected usize at line 1 column 34"},
      {R"({"min":"3"})", "invalid type: string \"3\", expected f64 at line 1 column 10"},
      {R"({"options":null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"required":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 17"},
      {R"({"label":null})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {R"({"type":null})", "expected value at line 1 column 9"},
      {seventeen + "]", "trailing characters at line 1 column 67"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error<zem_hook::Field>(c.text, read_schema_field), c.error) << c.text;

  // No text at all for sections, in either form, means the same as an explicit empty list.
  for (const char* text : {"{}", "[]", R"({"section":[]})"}) {
    auto s = read_as<zem_hook::ConfigSchema>(Input::Bytes, text, read_config_schema);
    ASSERT_TRUE(s) << text;
    EXPECT_TRUE(s->section.empty());
  }
  // Null gives an absent schema, which is distinct from the present but empty one above.
  auto none = read_as<std::optional<zem_hook::ConfigSchema>>(Input::Bytes, "null", read_optional_config_schema);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(RegistryHookCapabilities, Shapes) {
  for (const char* text : {"{}", "[]"}) {
    auto c = read_as<zem_hook::Capabilities>(Input::Bytes, text, read_capabilities);
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, zem_hook::Capabilities{});
  }
  // One flag given, the other two default to false.
  auto auth = read_as<zem_hook::AuthenticationCapabilities>(Input::Bytes, "[true]", read_authentication_capabilities);
  ASSERT_TRUE(auth);
  EXPECT_EQ(*auth, (zem_hook::AuthenticationCapabilities{true, false, false}));
  auto editor = read_as<zem_hook::EditorContributions>(Input::Bytes, R"({"panels":["p"]})", read_editor_contributions);
  ASSERT_TRUE(editor);
  EXPECT_EQ(*editor, (zem_hook::EditorContributions{{}, {"p"}, {}}));
  // The two actions share the id "a" and both are kept in order, so the reader does not reject or
  // merge repeated ids. They also mix the array and object forms, and the string and one-key forms
  // of mode.
  auto actions = read_as<std::vector<zem_hook::PublishingAction>>(
      Input::Bytes, R"([["a","unsupported","d"],{"id":"a","mode":{"official-api":null},"description":"e"}])",
      visit_publishing_action_list);
  ASSERT_TRUE(actions);
  EXPECT_EQ(*actions, (std::vector<zem_hook::PublishingAction>{{"a", PublishingMode::Unsupported, "d"},
                                                               {"a", PublishingMode::OfficialApi, "e"}}));

  struct Case {
    const char* text;
    const char* error;
  };
  // A null export is refused here, whereas the manifest's own export accepts null as absent.
  // Authentication holds three flags, so the fourth is trailing, at column 35 where it begins. An
  // action needs its id, mode and description in either form; with several missing, the first is
  // named.
  const Case cases[] = {
      {R"({"export":null})", "invalid type: null, expected struct ExportCapabilities at line 1 column 14"},
      {R"({"export":{"targets":null}})", "invalid type: null, expected a sequence at line 1 column 25"},
      {R"({"authentication":{"orvo":"yes"}})", "invalid type: string \"yes\", expected a boolean at line 1 column 31"},
      {R"({"authentication":[true,true,true,true]})", "trailing characters at line 1 column 35"},
      {R"({"publishing":{"actions":[{"id":"a","mode":"unsupported"}]}})",
       "missing field `description` at line 1 column 57"},
      {R"({"publishing":{"actions":[{}]}})", "missing field `id` at line 1 column 28"},
      {R"({"publishing":{"actions":[["a","unsupported"]]}})",
       "invalid length 2, expected struct PublishingAction with 3 elements at line 1 column 45"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_error<zem_hook::Capabilities>(c.text, read_capabilities), c.error) << c.text;
}

// A key's number is its one-based place in the array form: capabilities is 20th and export 22nd of
// the manifest's 22 positions, default 12th and visible_if 16th of a schema field's 16. Inserting
// a field shifts the numbers after it, and the positional texts in the tests above have to move
// with them.
TEST(RegistryHookNames, KeyLookups) {
  EXPECT_EQ(visit_hook_key("id"), 1);
  EXPECT_EQ(visit_hook_key("release_count"), 9);
  // An undeclared key gives an empty result rather than an error, in line with the page test,
  // where icon_url is skipped.
  EXPECT_FALSE(visit_hook_key("icon_url"));
  EXPECT_EQ(visit_hook_manifest_key("schema"), 1);
  EXPECT_EQ(visit_hook_manifest_key("capabilities"), 20);
  EXPECT_EQ(visit_hook_manifest_key("export"), 22);
  EXPECT_FALSE(visit_hook_manifest_key("ID"));
  EXPECT_EQ(visit_export_command_key("builds_setting"), 5);
  EXPECT_EQ(visit_dependency_key("url"), 4);
  EXPECT_EQ(visit_schema_field_key("visible_if"), 16);
  EXPECT_EQ(visit_schema_field_key("default"), 12);
  // Keys are spelled with underscores; the hyphens used in choice names such as multi-choice do
  // not carry over.
  EXPECT_FALSE(visit_schema_field_key("max-length"));
  EXPECT_EQ(visit_capabilities_key("editor"), 5);
}

}  // namespace
}  // namespace zem_circuit
