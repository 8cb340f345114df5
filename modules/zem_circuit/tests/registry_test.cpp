/*
 * Checks the registry JSON readers and writers against expected records, exact bytes and exact
 * error texts. Most inputs are literals in the tests; the two larger replies come from fixture
 * files and go through each input kind, then through the slice and stream entry points, which must
 * agree. Writers are compared with golden text, and their output or that text is read back into an
 * equal record. Error places are part of the contract: line and column are compared, not just the
 * message. Nothing is shared between tests but constant builders, so they may run in any order.
 */
#include "zem_circuit/registry.hpp"

#include <gtest/gtest.h>

#include "registry_support.hpp"

namespace zem_circuit {
namespace {

using testing::ChunkSource;
using testing::fixture;
using testing::Input;
using testing::kInputs;
using testing::read_as;
using testing::read_every_kind;

// The record that circuit_page.json must give. The first entry sets the optional fields, while the
// other two leave them out and so check the defaults. In its description the second "caf" ends in
// C3 83 C2 A9, which is the UTF-8 of the two characters U+00C3 and U+00A9; a reader that decoded
// the text once too often would fold it into the first spelling.
Page expected_page() {
  Page p;
  Circuit weather;
  weather.id = "acme.weather";
  weather.name = "Weather";
  weather.description = "Rain, snow and \"wind\".\tTabbed, caf\xc3\xa9 and caf\xc3\x83\xc2\xa9.";
  // The second key has an empty public_key: the reader has to keep such an entry rather than drop
  // it.
  weather.publisher = {
      "acme", "Acme Ltd", true, false, {{"k1", "GqHkq1r0zHU3GaKHbEF7zhr1SvyIhOiIYG1T4kUG8l0="}, {"k2", ""}}};
  weather.official = true;
  weather.tags = {"sky", "fx"};
  weather.license = "MIT";
  weather.repository = "https://example.com/acme/weather";
  weather.icon_url = "https://example.com/acme/weather.png";
  weather.latest = ReleaseSummary{"1.2.0", "stable", ">=0.1.0, <0.2", {"linux", "windows"}, 1700000000, false};
  weather.release_count = 7;
  p.circuits.push_back(weather);

  // Leaves license, repository, icon_url, latest and release_count unset, so the comparison also
  // proves what Circuit holds when the reply lacks them.
  Circuit rain;
  rain.id = "acme.rain";
  rain.name = "Rain";
  rain.description = "Only rain.";
  rain.publisher = {"acme", "Acme Ltd", false, false, {}};
  p.circuits.push_back(rain);

  Circuit shader;
  shader.id = "zem.shader";
  shader.name = "Shader";
  shader.description = "Grass and water.";
  shader.publisher = {"zem", "Zem", false, false, {}};
  // The largest 32-bit unsigned number, 2^32 - 1; a reader going through a signed 32-bit integer
  // would fail here.
  shader.release_count = 4294967295u;
  p.circuits.push_back(shader);

  p.total = 3;
  p.page = 1;
  p.per_page = 50;
  return p;
}

TEST(RegistryPage, FixtureReadsTheSameThroughEveryInputKind) {
  const std::string text = fixture("circuit_page.json");
  ASSERT_FALSE(text.empty());
  // If one input kind fails, read_every_kind reports it and returns an empty Page, so the
  // comparison below then fails as well.
  Page page = read_every_kind<Page>(text, read_page);
  EXPECT_EQ(page, expected_page());

  // The entries themselves, including a stream in the client's chunk size.
  auto slice = read_circuit_page_slice(text);
  ASSERT_TRUE(slice) << slice.error().to_string();
  EXPECT_EQ(*slice, expected_page());
  for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
    // A ChunkSource moves forward only and has no rewind, so each step size needs a new one.
    ChunkSource source(text, step);
    auto streamed = read_circuit_page_stream(source);
    ASSERT_TRUE(streamed) << streamed.error().to_string();
    EXPECT_EQ(*streamed, expected_page());
  }
}

TEST(RegistryPage, BlanksMayFollowButNothingElse) {
  const std::string text = fixture("circuit_page.json");
  EXPECT_TRUE(read_circuit_page_slice(text + "\n \t\r\n"));
  // A form feed and a byte order mark are not JSON whitespace, so they count as content just as a
  // second value does. The "0" shows that a complete value ends the document even when more JSON
  // follows directly.
  for (std::string tail : {"x", "{}", "\f", "\xef\xbb\xbf", "0"}) {
    auto r = read_circuit_page_slice(text + tail);
    ASSERT_FALSE(r) << tail;
    EXPECT_EQ(r.error().message, "trailing characters");
  }
  auto empty = read_circuit_page_slice("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), (zem_json::ReadError{"EOF while parsing a value", 1, 0}));
}

TEST(RegistryPage, ArrayFormsAndDefaults) {
  // A Circuit of its four required values reads like the object of them.
  auto c = read_as<Circuit>(Input::Bytes, R"(["a","n","d",["p","P"]])", read_circuit);
  ASSERT_TRUE(c) << c.error().to_string();
  // The nested publisher is in array form too, and its two values leave both flags false and the
  // key list empty.
  Circuit want;
  want.id = "a";
  want.name = "n";
  want.description = "d";
  want.publisher = {"p", "P", false, false, {}};
  EXPECT_EQ(*c, want);

  // Keys compare after their escapes: \u0070 is the p of `page`.
  auto p = read_circuit_page_slice(R"({"circuits":[],"total":0,"\u0070age":2,"per_page":50})");
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(p->page, 2u);
  EXPECT_TRUE(p->circuits.empty());
}

TEST(RegistryKeys, PublisherKeyWriterEscapesAndReadsBack) {
  PublisherKey k{"k\"1\\\x01\x7f", "P/\xc3\xa9\n"};
  std::string out;
  write_publisher_key_json(k, out);
  EXPECT_EQ(out, "{\"key_id\":\"k\\\"1\\\\\\u0001\x7f\",\"public_key\":\"P/\xc3\xa9\\n\"}");
  auto back = read_as<PublisherKey>(Input::Bytes, out, read_publisher_key);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, k);

  // k2 stands twice on purpose: the first match wins, so the lookup gives B and not C. Matching is
  // by exact bytes, hence no hit for K2.
  std::vector<PublisherKey> keys = {{"k1", "A"}, {"k2", "B"}, {"k2", "C"}};
  EXPECT_EQ(find_publisher_key(keys, "k2")->public_key, "B");
  EXPECT_FALSE(find_publisher_key(keys, "K2"));
  EXPECT_FALSE(find_publisher_key(keys, ""));
}

// ---------------------------------------------------------------- releases

TEST(RegistryReleases, FixtureReadsTheSameThroughEveryInputKind) {
  const std::string text = fixture("circuit_releases.json");
  auto list = read_every_kind<std::vector<Release>>(text, read_release_list);
  // Stops the test before list[0] and list[1] are touched, as read_every_kind hands back an empty
  // list when a kind fails.
  ASSERT_EQ(list.size(), 2u);

  const Release& full = list[0];
  // The two releases carry the lowest and the highest signed 64-bit published_at, so a reader that
  // went through a double or a narrower integer would be caught.
  EXPECT_EQ(full.summary, (ReleaseSummary{"1.2.0", "stable", ">=0.1.0, <0.2", {"linux", "windows"}, INT64_MIN, false}));
  // UINT64_MAX has no exact double, so size must be read as an integer. The digest is expected in
  // upper case, which means that reading does not normalise it.
  EXPECT_EQ(
      full.release.package,
      (PackageInfo{"acme.weather-1.2.0.zemcircuit", "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08",
                   UINT64_MAX,
                   "c2lnbmF0dXJlIG9mIHNpeHR5LWZvdXIgYnl0ZXMgcGFkZGVkIHdpdGggemVyb3MAAAAAAAAAAAAAAAAAAAAAAAA=", "k2"}));
  EXPECT_EQ(full.release.notes, "Snow now drifts.\nSecond line.");
  const Manifest& m = full.release.manifest;
  EXPECT_EQ(m.circuit.id, "acme.weather");
  EXPECT_EQ(m.entry.native.at("linux-x86_64"), "lib/libweather.so");
  ASSERT_EQ(m.component.size(), 1u);
  EXPECT_EQ(m.component[0].fields[1].field.options, (std::vector<std::string>{"drizzle", "storm"}));
  EXPECT_EQ(m.presets[0].values.at("gust"), zem_json::Value(2.5));

  // The sparse counterpart of the first release: no platforms, no signature or key_id, and no
  // notes. Absent optional values must come back as nullopt, not as empty strings.
  const Release& old = list[1];
  EXPECT_EQ(old.summary, (ReleaseSummary{"1.0.0", "beta", "*", {}, INT64_MAX, true}));
  EXPECT_EQ(old.release.package, (PackageInfo{"p.tgz", "d", 42, std::nullopt, std::nullopt}));
  EXPECT_FALSE(old.release.notes);
  EXPECT_EQ(old.release.manifest.circuit.channel, "beta");

  // The entries, and the release body written and read back.
  auto slice = read_circuit_releases_slice(text);
  ASSERT_TRUE(slice);
  EXPECT_EQ(*slice, list);
  ChunkSource source(text, 7);
  auto streamed = read_circuit_releases_stream(source);
  ASSERT_TRUE(streamed);
  EXPECT_EQ(*streamed, list);
  // Between them the two records write the body both with and without its optional keys, so the
  // round trip covers both branches of the writer.
  for (const Release& r : list) {
    std::string body;
    write_release_manifest_json(r.release, body);
    auto back = read_as<ReleaseManifest>(Input::Bytes, body, read_release_manifest);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, r.release);
  }
}

TEST(RegistryReleases, ReleaseKeysMayStandInAnyOrder) {
  // The release in array form: first the manifest, then the package as file, sha256 and size. The
  // notes are left off the end.
  const std::string body =
      R"("release":[{"schema":1,"circuit":["a.b","N","p","d",[],"1.0.0","stable","MIT","*",[]]},["f","s",1]])";
  const std::string summary = R"("version":"1","channel":"c","zem":"*","platforms":["linux"],"published_at":-5)";
  std::vector<Release> got;
  // The release key stands before, after and in the middle of the summary keys. The last text also
  // has an unknown key, which must leave the record equal to the others.
  for (const std::string& text : {"{" + body + "," + summary + "}", "{" + summary + "," + body + "}",
                                  R"({"version":"1","channel":"c",)" + body +
                                      R"(,"zem":"*","platforms":["linux"],"published_at":-5,"downloads":3})"}) {
    auto r = read_as<Release>(Input::Bytes, text, read_release);
    ASSERT_TRUE(r) << text << ": " << r.error().to_string();
    got.push_back(*r);
  }
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(got[0], got[2]);
  EXPECT_EQ(got[0].summary.published_at, -5);
  // No text names yanked, so it takes its default.
  EXPECT_FALSE(got[0].summary.yanked);
}

TEST(RegistryReleases, ListShapes) {
  struct Case {
    const char* text;
    const char* error;  // empty: reads as an empty list
  };
  // A reply may be an object or an array of its one field. In "[[],[]]" the first inner array is
  // the whole list, so the comma should be followed by nothing and the error stands at column 5,
  // the second bracket. A Release itself takes no array form; that error is placed at column 13,
  // one before the inner bracket at 14, because the bracket has not been consumed yet.
  const Case cases[] = {
      {R"({"releases":[]})", ""},
      {R"([[]])", ""},
      {R"({})", "missing field `releases` at line 1 column 2"},
      {R"([])", "invalid length 0, expected struct R with 1 element at line 1 column 2"},
      {R"([[],[]])", "trailing characters at line 1 column 5"},
      {R"({"releases":[[]]})", "invalid type: sequence, expected struct Release at line 1 column 13"},
  };
  for (const Case& c : cases) {
    auto r = read_circuit_releases_slice(c.text);
    // An empty error text marks a case that must succeed.
    if (*c.error == 0) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
      EXPECT_TRUE(r->empty());
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().to_string(), c.error) << c.text;
    }
  }
}

// ---------------------------------------------------------------- writers

Manifest minimal_manifest() {
  // Sets no channel and no architectures, yet kMinimalManifestJson shows "stable" and "any" for
  // them: both come from the defaults of Manifest. Change a default and the golden texts below
  // change with it.
  Manifest m;
  m.schema = 1;
  m.circuit.id = "acme.tiny";
  m.circuit.name = "Tiny";
  m.circuit.publisher = "acme";
  m.circuit.description = "A Circuit.";
  m.circuit.version = "0.1.0";
  m.circuit.license = "MIT";
  m.circuit.zem = "*";
  m.circuit.platforms = {"linux"};
  m.entry.native = {{"linux-x86_64", "lib/libtiny.so"}};
  return m;
}

// The exact bytes of minimal_manifest(), built into several goldens below, so the two must be
// edited together. Empty parts such as tags, components and presets have no key here, because the
// writer leaves them out.
constexpr std::string_view kMinimalManifestJson =
    R"({"schema":1,"circuit":{"id":"acme.tiny","name":"Tiny","publisher":"acme","description":"A Circuit.",)"
    R"("version":"0.1.0","channel":"stable","license":"MIT","zem":"*","platforms":["linux"],"architectures":["any"]},)"
    R"("entry":{"native":{"linux-x86_64":"lib/libtiny.so"}}})";

TEST(RegistryWriters, PackageInfoGoldenBytes) {
  struct Case {
    PackageInfo package;
    std::string_view golden;
  };
  // A nullopt drops its key, and each optional key does so by itself: the last case has a key_id
  // without a signature. Empty strings and a zero size are still written, as those fields are
  // required.
  const Case cases[] = {
      {{"p.tgz", "D", 42, std::nullopt, std::nullopt}, R"({"file":"p.tgz","sha256":"D","size":42})"},
      {{"p.tgz", "D", UINT64_MAX, "S==", "k1"},
       R"({"file":"p.tgz","sha256":"D","size":18446744073709551615,"signature":"S==","key_id":"k1"})"},
      {{"a\"b", "", 0, std::nullopt, "k\t"}, R"({"file":"a\"b","sha256":"","size":0,"key_id":"k\t"})"},
  };
  for (const Case& c : cases) {
    // The writers append to the string they are given; one that assigned or cleared it would lose
    // this prefix.
    std::string out = "prefix";
    write_package_info_json(c.package, out);
    EXPECT_EQ(out, "prefix" + std::string(c.golden));
    // Reads the golden text and not the output, so that a writer error and a reader error show up
    // separately.
    auto back = read_as<PackageInfo>(Input::Bytes, c.golden, read_package_info);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, c.package);
  }
}

TEST(RegistryWriters, ReleaseManifestAndNativeReceiptGoldenBytes) {
  ReleaseManifest unsigned_body{minimal_manifest(), {"p.tgz", "D", 42, std::nullopt, std::nullopt}, std::nullopt};
  std::string out;
  write_release_manifest_json(unsigned_body, out);
  EXPECT_EQ(out, "{\"manifest\":" + std::string(kMinimalManifestJson) +
                     R"(,"package":{"file":"p.tgz","sha256":"D","size":42}})");

  // Notes that are present but empty differ from no notes: this body gets "notes":"" where the one
  // above had no such key. The readback of the receipt below depends on that difference.
  ReleaseManifest with_notes = unsigned_body;
  with_notes.notes = "";
  with_notes.package.signature = "c2ln";
  // Needed because the writers append; without it the second body would follow the first.
  out.clear();
  write_release_manifest_json(with_notes, out);
  EXPECT_EQ(out, "{\"manifest\":" + std::string(kMinimalManifestJson) +
                     R"(,"package":{"file":"p.tgz","sha256":"D","size":42,"signature":"c2ln"},"notes":""})");

  NativeReceipt receipt{with_notes, {{"k1", "AAAA"}, {"k2", "BBBB"}}};
  std::string text;
  write_native_receipt_json(receipt, text);
  const std::string golden = "{\"release\":{\"manifest\":" + std::string(kMinimalManifestJson) +
                             R"(,"package":{"file":"p.tgz","sha256":"D","size":42,"signature":"c2ln"},"notes":""},)"
                             R"("keys":[{"key_id":"k1","public_key":"AAAA"},{"key_id":"k2","public_key":"BBBB"}]})";
  EXPECT_EQ(text, golden);
  auto back = read_native_receipt_json(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, receipt);
  // As with the other entry points, blanks may follow the value, while a second receipt behind it
  // may not.
  EXPECT_TRUE(read_native_receipt_json(text + "\n"));
  auto twice = read_native_receipt_json(text + text);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "trailing characters");

  // No keys: "[]"; the receipt still reads.
  NativeReceipt keyless{unsigned_body, {}};
  text.clear();
  write_native_receipt_json(keyless, text);
  EXPECT_TRUE(text.ends_with(R"(,"keys":[]})"));
  auto keyless_back = read_native_receipt_json(text);
  ASSERT_TRUE(keyless_back);
  EXPECT_EQ(*keyless_back, keyless);
}

TEST(RegistryWriters, HookReceiptSevenLines) {
  // Unlike the other writers this one returns its text. It is laid out with one key per line, two
  // blanks of indent and no newline after the closing brace.
  Receipt receipt{"a", "1.0.0", "d", "s", 1700000000};
  const std::string golden =
      "{\n"
      "  \"id\": \"a\",\n"
      "  \"version\": \"1.0.0\",\n"
      "  \"sha256\": \"d\",\n"
      "  \"source\": \"s\",\n"
      "  \"installed_at\": 1700000000\n"
      "}";
  EXPECT_EQ(write_hook_receipt_json(receipt), golden);
  auto back = read_hook_receipt_json(golden);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, receipt);

  // The writer checks no field: a digest of one backspace goes out as \b. The percent signs of the
  // source are left alone, and the accented letter stays UTF-8.
  Receipt odd{"h\xc3\xa9\"", "2", "\b", "https://r.example/hook/h%C3%A9/versions/2/download", UINT64_MAX};
  std::string text = write_hook_receipt_json(odd);
  EXPECT_EQ(text,
            "{\n  \"id\": \"h\xc3\xa9\\\"\",\n  \"version\": \"2\",\n  \"sha256\": \"\\b\",\n"
            "  \"source\": \"https://r.example/hook/h%C3%A9/versions/2/download\",\n"
            "  \"installed_at\": 18446744073709551615\n}");
  EXPECT_EQ(read_hook_receipt_json(text).value(), odd);

  // The seventh line holds only the closing brace, so after one blank the second value starts at
  // column 3.
  auto twice = read_hook_receipt_json(golden + " {}");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().to_string(), "trailing characters at line 7 column 3");
}

TEST(RegistryReceipts, OtherLayoutsAndFaults) {
  // Key order is free and an unknown key such as installer is ignored. The array form below has no
  // names, so there the values must come in the order id, version, sha256, source, installed_at.
  auto shuffled = read_hook_receipt_json(
      R"({"installed_at":0,"installer":"zem 0.1.5","source":"s","sha256":"d","version":"1","id":"a"})");
  ASSERT_TRUE(shuffled);
  EXPECT_EQ(*shuffled, (Receipt{"a", "1", "d", "s", 0}));
  EXPECT_EQ(read_hook_receipt_json(R"(["a","1","d","s",5])").value(), (Receipt{"a", "1", "d", "s", 5}));

  struct Case {
    const char* text;
    const char* error;
  };
  // The place is the last byte consumed when the fault is known. A missing key shows only at the
  // closing brace, column 50. For -1 the whole number is read first, so the column is that of its
  // last digit: the value starts at 66 and ends at 67, and 1.5 ends at 68.
  const Case cases[] = {
      {R"(["a","1","d","s"])", "invalid length 4, expected struct Receipt with 5 elements at line 1 column 17"},
      {R"({"id":"a","version":"1","sha256":"d","source":"s"})", "missing field `installed_at` at line 1 column 50"},
      {R"({"id":"a","version":"1","sha256":"d","source":"s","installed_at":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 67"},
      {R"({"id":"a","version":"1","sha256":"d","source":"s","installed_at":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 68"},
      {R"("a")", "invalid type: string \"a\", expected struct Receipt at line 1 column 3"},
  };
  for (const Case& c : cases) {
    auto r = read_hook_receipt_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error);
  }

  // Both fields are required in either form, even when the key list is empty. These messages say
  // "struct Receipt" as the hook receipt's do; the element count, 2 against 5, tells them apart.
  // In the last case the map opens at column 83 and is refused before it is consumed, hence column
  // 82.
  const Case native[] = {
      {R"({"keys":[]})", "missing field `release` at line 1 column 11"},
      {R"({"release":[{"schema":1,"circuit":["a.b","N","p","d",[],"1","s","MIT","*",[]]},["f","s",1]]})",
       "missing field `keys` at line 1 column 92"},
      {R"([[{"schema":1,"circuit":["a.b","N","p","d",[],"1","s","MIT","*",[]]},["f","s",1]]])",
       "invalid length 1, expected struct Receipt with 2 elements at line 1 column 82"},
      {R"([[{"schema":1,"circuit":["a.b","N","p","d",[],"1","s","MIT","*",[]]},["f","s",1]],{}])",
       "invalid type: map, expected a sequence at line 1 column 82"},
  };
  for (const Case& c : native) {
    auto r = read_native_receipt_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  auto as_array = read_native_receipt_json(
      R"([[{"schema":1,"circuit":["a.b","N","p","d",[],"1","s","MIT","*",[]]},["f","s",1]],[]])");
  ASSERT_TRUE(as_array) << as_array.error().to_string();
  EXPECT_TRUE(as_array->keys.empty());
}

// ---------------------------------------------------------------- service bodies

TEST(RegistryBodies, ErrorAndJobReplies) {
  // The unknown keys request_id and retry are passed over at both levels, so a service may add
  // fields without breaking the reader.
  auto body = read_error_body_json(
      R"({"request_id":"r1","error":{"code":"not_found","message":"No such Circuit.","retry":[1]}})");
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, (ErrorBody{{"not_found", "No such Circuit."}}));
  // The outer array is the body with its one field, the inner one the error with code and message.
  EXPECT_EQ(read_error_body_json(R"([["c","m"]])").value(), (ErrorBody{{"c", "m"}}));

  auto job = read_created_job_json("{\"job\":{\"id\":\"j1\"}}\n");
  ASSERT_TRUE(job);
  // A job needs only its id; the status stays empty and cancel_requested false when they are
  // absent.
  EXPECT_EQ(*job, (RemoteJob{"j1", "", false}));
  EXPECT_EQ(read_updated_job_json(R"({"job":["j2","running",true]})").value(), (RemoteJob{"j2", "running", true}));
  EXPECT_EQ(read_updated_job_json(R"([["j3"]])").value(), (RemoteJob{"j3", "", false}));

  struct Case {
    bool job;
    const char* text;
    const char* error;
  };
  // A key that may be absent may still not be null, as the two job cases with null show. The empty
  // job array is told that 3 elements are expected, although one is enough to read: the message
  // counts the declared fields, not the required ones.
  const Case cases[] = {
      {false, R"({"error":{"code":"c"}})", "missing field `message` at line 1 column 21"},
      {false, R"({"error":{}})", "missing field `code` at line 1 column 11"},
      {false, R"({"error":{"code":null,"message":"m"}})", "invalid type: null, expected a string at line 1 column 21"},
      {false, R"("oops")", "invalid type: string \"oops\", expected struct ErrorBody at line 1 column 6"},
      {true, R"({"id":"j1"})", "missing field `job` at line 1 column 11"},
      {true, R"({"job":{"id":"j","status":null}})", "invalid type: null, expected a string at line 1 column 30"},
      {true, R"({"job":{"id":"j","cancel_requested":null}})",
       "invalid type: null, expected a boolean at line 1 column 40"},
      {true, R"({"job":[]})", "invalid length 0, expected struct RemoteJob with 3 elements at line 1 column 9"},
      {true, R"({"job":{"id":"j"}} {"job":{"id":"k"}})", "trailing characters at line 1 column 20"},
  };
  for (const Case& c : cases) {
    // The two readers return different record types, so only the error is carried out of the
    // branches and compared in one place.
    std::optional<zem_json::ReadError> error;
    if (c.job) {
      auto r = read_created_job_json(c.text);
      if (!r) error = r.error();
    } else {
      auto r = read_error_body_json(c.text);
      if (!r) error = r.error();
    }
    ASSERT_TRUE(error) << c.text;
    EXPECT_EQ(error->to_string(), c.error) << c.text;
  }
}

TEST(RegistryBodies, AnyJsonValue) {
  // Blanks are accepted before the value as well as after it.
  auto v = json_value_from_str(R"( {"b":[1,-2,2.5,null,true],"a":"x"} )");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->find("a")->as_string(), "x");
  EXPECT_EQ(v->find("b")->as_array().size(), 5u);
  EXPECT_EQ(json_value_from_str("").error().to_string(), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(json_value_from_str("1 2").error().to_string(), "trailing characters at line 1 column 3");
  EXPECT_EQ(json_value_from_str("ok").error().to_string(), "expected value at line 1 column 1");
}

// ---------------------------------------------------------------- nesting

TEST(RegistryNesting, BudgetCountsBufferedValuesAndSkipsUnknownOnes) {
  // For example, a depth of 3 gives "[[[]]]".
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Any value: 127 levels read, the 128th fails at its bracket.
  EXPECT_TRUE(json_value_from_str(nested(127)));
  EXPECT_EQ(json_value_from_str(nested(128)).error().to_string(), "recursion limit exceeded at line 1 column 128");

  // A release buffers its extra keys: reply, list and release take three
  // levels, so a value there may open 124 more.
  auto release_with = [&](std::size_t depth) { return R"({"releases":[{"downloads":)" + nested(depth) + "}]}"; };
  // Reading still fails, as the release has no release key, but it gets as far as that complaint:
  // 3 + 124 = 127 levels are within the budget.
  auto ok = read_circuit_releases_slice(release_with(124));
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().message, "missing field `release`");
  auto deep = read_circuit_releases_slice(release_with(125));
  ASSERT_FALSE(deep);
  // The text before the nested value is 26 bytes long, so its 125th bracket, the 128th level in
  // all, stands at column 151.
  EXPECT_EQ(deep.error().to_string(), "recursion limit exceeded at line 1 column 151");

  // An unknown key elsewhere is skipped at any depth, here a million deep.
  const std::size_t kDeep = 1'000'000;
  // The unknown key sits in a Circuit, which does not buffer its extra keys, so its levels are not
  // charged to the budget of 127. A skip that used the call stack for each level could not be
  // relied on at this depth.
  std::string page = R"({"circuits":[{"id":"a","name":"n","description":"d","publisher":["p","P"],"x":)" +
                     std::string(kDeep, '[') + std::string(kDeep, ']') + R"(}],"total":1,"page":1,"per_page":1})";
  auto slice = read_circuit_page_slice(page);
  ASSERT_TRUE(slice) << slice.error().to_string();
  EXPECT_EQ(slice->circuits.at(0).id, "a");
  // The text is over two million bytes, so the nested value is spread over more than thirty reads
  // and the skip has to keep its state between them.
  ChunkSource source(page, 65536);
  auto streamed = read_circuit_page_stream(source);
  ASSERT_TRUE(streamed) << streamed.error().to_string();
  EXPECT_EQ(*streamed, *slice);
}

TEST(RegistryStream, SourceFailureHasNoPlace) {
  // Gives one byte and then fails, so that the error arrives in the middle of a value and not at
  // the start.
  struct Failing final : zem_json::ByteSource {
    int calls = 0;
    zem::Expected<std::size_t, std::string> read(char* buffer, std::size_t) override {
      if (calls++ == 0) {
        buffer[0] = '{';
        return 1;
      }
      return std::unexpected(std::string("the response body is larger than request limit: 33554432"));
    }
  } source;
  auto r = read_circuit_page_stream(source);
  ASSERT_FALSE(r);
  // A failure of the source is no fault in the text: its message is passed on unchanged with line
  // and column 0, and to_string() then adds no place. It must not turn into an end-of-input error,
  // which would hide the cause.
  EXPECT_EQ(r.error(), (zem_json::ReadError{"the response body is larger than request limit: 33554432", 0, 0}));
  EXPECT_EQ(r.error().to_string(), "the response body is larger than request limit: 33554432");
}

// ---------------------------------------------------------------- names

TEST(RegistryNames, KeyLookupsFollowTheDeclaredOrder) {
  // A lookup gives the position of the key counted from 1, so that zero is never a real key.
  // Reordering either list changes these numbers.
  const char* summary[] = {"version", "channel", "zem", "platforms", "published_at", "yanked"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(visit_release_summary_key(summary[i]), i + 1);
  const char* package[] = {"file", "sha256", "size", "signature", "key_id"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(visit_package_info_key(package[i]), i + 1);
  // Matching is exact: case, a trailing blank and a missing last letter each make a name unknown.
  for (const char* other : {"", "Version", "version ", "release", "yanke"}) {
    EXPECT_FALSE(visit_release_summary_key(other)) << other;
    EXPECT_FALSE(visit_package_info_key(other)) << other;
  }
}

}  // namespace
}  // namespace zem_circuit
