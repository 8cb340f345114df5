/*
 * Checks how a circuit manifest is read from TOML or JSON, checked against its rules and written
 * back as JSON. Most TOML tests hand text to parse_manifest, which reads and then validates, so a
 * refusal comes either from reading, with a place in the file, or from a rule, with plain text.
 * The first test also calls the reader alone, because its sample breaks a rule on purpose. JSON
 * tests use manifest_from_json, which leaves such a rule unchecked. Messages are compared as exact
 * text wherever possible, so rewording an error means changing the tables here.
 */
#include "zem_circuit/manifest.hpp"

#include <gtest/gtest.h>

#include "project_fixture.hpp"
#include "zem_json/reader.hpp"

namespace zem_circuit {
namespace {

// The refusal's text, or none when the check passes.
std::optional<std::string> reason_of(const zem::Result<void>& r) {
  // A passing check gives nullopt, so comparing with a string fails cleanly when a refusal was
  // expected, without asking a good result for its error.
  if (r) return std::nullopt;
  return r.error().to_string();
}

// The raw string leaves the backslashes for the TOML reader to decode. Several values are chosen
// for what they turn into: the dependencies stand out of alphabetical order, min is an integer,
// one options list is empty, one preset value is nan and another is the largest unsigned 64-bit
// number. Changing any of them means changing kFullJson too.
const char* const kFullManifest = R"(schema = 1

[circuit]
id = "acme.weather"
name = "Weather"
publisher = "acme"
description = "Rain, snow and \"wind\".\ttabbed"
tags = ["sky", "fx"]
version = "1.2.0-beta.1"
license = "MIT"
zem = ">=0.1.0, <0.2"
platforms = ["linux", "windows"]
permissions = ["native", "editor.ui"]
homepage = "https://acme.example/weather"
icon = "icon.png"

[dependencies]
"zem.shader" = "^0.1"
"acme.core" = "~1.0"

[entry]
runtime = ["runtime/main.x"]
native = { "linux-x86_64" = "lib/libweather.so", "windows-x86_64" = "lib/weather.dll" }

[config.volume]
type = "number"
default = 3
min = 0
max = 10.5
label = "Volume"

[config.colour]
type = "color"
default = "#A0b0C0"

[config.token]
type = "string"
secret = true
description = "API token"

[config.since]
type = "string"
default = 1979-05-27T07:32:00Z

[[component]]
id = "rain_zone"
name = "Rain zone"

[[component.fields]]
key = "density"
type = "integer"
default = 4
options = []

[[component.fields]]
key = "mode"
type = "choice"
options = ["drizzle", "storm"]
default = "storm"

[[presets]]
id = "storm"
name = "Storm"
values = { density = 9, gust = 2.5, when = 2020-01-02, odd = nan, list = [1, "a"], big = 18446744073709551615 }

[[presets]]
id = "calm"
name = "Calm"
)";

// Expected output for kFullManifest, byte for byte. Dependencies, settings and preset values come
// out sorted by key, while components, their fields and presets keep file order. The channel and
// architectures missing from the TOML appear with their defaults, the empty options list of
// density is dropped, min 0 is written as 0.0, nan as null, and date-times as an object with one
// special key.
const char* const kFullJson =
    R"({"schema":1,"circuit":{"id":"acme.weather","name":"Weather","publisher":"acme",)"
    R"("description":"Rain, snow and \"wind\".\ttabbed","tags":["sky","fx"],"version":"1.2.0-beta.1",)"
    R"("channel":"stable","license":"MIT","zem":">=0.1.0, <0.2","platforms":["linux","windows"],)"
    R"("architectures":["any"],"permissions":["native","editor.ui"],"homepage":"https://acme.example/weather",)"
    R"("icon":"icon.png"},"dependencies":{"acme.core":"~1.0","zem.shader":"^0.1"},)"
    R"("entry":{"runtime":["runtime/main.x"],"native":{"linux-x86_64":"lib/libweather.so","windows-x86_64":"lib/weather.dll"}},)"
    R"("config":{"colour":{"type":"color","default":"#A0b0C0","description":""},)"
    R"("since":{"type":"string","default":{"$__toml_private_datetime":"1979-05-27T07:32:00Z"},"description":""},)"
    R"("token":{"type":"string","description":"API token","secret":true},)"
    R"("volume":{"type":"number","default":3,"label":"Volume","description":"","min":0.0,"max":10.5}},)"
    R"("component":[{"id":"rain_zone","name":"Rain zone","description":"","fields":[)"
    R"({"key":"density","type":"integer","default":4,"description":""},)"
    R"({"key":"mode","type":"choice","default":"storm","description":"","options":["drizzle","storm"]}]}],)"
    R"("presets":[{"id":"storm","name":"Storm","values":{"big":18446744073709551615,"density":9,"gust":2.5,)"
    R"("list":[1,"a"],"odd":null,"when":{"$__toml_private_datetime":"2020-01-02"}}},)"
    R"({"id":"calm","name":"Calm","values":{}}]})";

// Follows one manifest from TOML to a record, to JSON, to a second record and to JSON again.
// Comparing both the records and the texts catches a value lost in either direction.
TEST(Manifest, FullManifestGoesThroughJsonAndBackEqual) {
  auto m = parse_manifest(kFullManifest);
  // A "string" setting with a date-time default breaks a rule; read it raw.
  ASSERT_FALSE(m);
  // The setting is named but no line or column is given: this refusal comes from the rules, which
  // run after the text has been read.
  EXPECT_EQ(m.error().to_string(), "config since: default doesn't match its type");
  auto doc = zem_toml::parse(kFullManifest);
  ASSERT_TRUE(doc);
  // Takes the parsed tree and skips the rules, so the since setting with its date-time default
  // gets through and can be written.
  auto read = read_manifest_toml(doc->root);
  // The streamed part runs only when the assertion fails, so error() is never asked of a
  // successful result here.
  ASSERT_TRUE(read) << read.error().report(kFullManifest);
  EXPECT_EQ(read->circuit.channel, "stable");
  EXPECT_EQ(read->circuit.architectures, std::vector<std::string>{"any"});
  // The TOML says min = 0, an integer; limits are held as floating point, which is why the JSON
  // shows 0.0.
  EXPECT_EQ(read->config.at("volume").min, 0.0);
  // The date-time must stay a date-time and not become a string, or the JSON below would hold
  // plain text instead of the special object.
  ASSERT_TRUE(read->config.at("since").default_value->date_time());

  std::string json;
  write_manifest_json(*read, json);
  EXPECT_EQ(json, kFullJson);
  auto back = manifest_from_json(json);
  ASSERT_TRUE(back) << back.error().to_string();
  // This holds only if nan in the preset already became null while reading the TOML: the JSON
  // gives back null, and a kept NaN would not equal it.
  EXPECT_EQ(*back, *read);
  std::string again;
  // Writing the second record must repeat the first text exactly, so the key order depends on the
  // record alone and not on where it was read from.
  write_manifest_json(*back, again);
  EXPECT_EQ(again, json);
}

// Shows which parts are left out when empty: tags, permissions, links, dependencies, config,
// component and presets vanish, while entry is written even as an empty object.
TEST(Manifest, MinimalManifestWritesOnlyWhatItHolds) {
  auto m = parse_manifest(testing::manifest_text("acme.tiny", "0.1.0", "Tiny"));
  ASSERT_TRUE(m) << m.error().to_string();
  // Parsing had filled in "any" for the missing key. The writer has to put out an empty array
  // here, because leaving the key out would bring "any" back on the next read and break the
  // comparison at the end.
  m->circuit.architectures.clear();  // an empty list stays empty
  std::string json;
  write_manifest_json(*m, json);
  EXPECT_EQ(json,
            R"({"schema":1,"circuit":{"id":"acme.tiny","name":"Tiny","publisher":"acme","description":"A Circuit.",)"
            R"("version":"0.1.0","channel":"stable","license":"MIT","zem":">=0.1.0","platforms":["linux"],)"
            R"("architectures":[]},"entry":{}})");
  auto back = manifest_from_json(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *m);
}

// Each bad circuit.toml with the whole error chain a user sees.
TEST(Manifest, BadFilesGiveExactChains) {
  const std::string head = "schema = 1\n[circuit]\n";
  const std::string info =
      "id = \"acme.w\"\nname = \"W\"\npublisher = \"acme\"\ndescription = \"d\"\nversion = \"1.0.0\"\n"
      "license = \"MIT\"\nzem = \">=0.1\"\nplatforms = [\"linux\"]\n";
  // One input and its whole expected message, including the quoted source line and the carets
  // under the faulty span.
  struct Case {
    std::string text;
    std::string chain;
  };
  // Context put before each reading error. The last two rows go without it because their text
  // reads well and only then breaks a rule.
  const std::string nv = "circuit.toml is not valid: ";
  // In short arrays the reported length is the position of the first required field with no
  // element. Four strings fill id to description, tags may be absent, and version at index 5 is
  // missing, hence "invalid length 5"; an empty array stops at id, index 0. With the unknown keys
  // zz and aa, aa is reported although it comes later in the file. A preset value of 2^64 is out
  // of range, while a setting's default already fails at 2^64 - 1.
  const Case cases[] = {
      {"", nv + "TOML parse error at line 1, column 1\n  |\n1 | \n  | ^\nmissing field `schema`\n"},
      {"schema = 1\n",
       nv + "TOML parse error at line 1, column 1\n  |\n1 | schema = 1\n  | ^\nmissing field `circuit`\n"},
      {"schema = -1\n", nv + "TOML parse error at line 1, column 10\n  |\n1 | schema = -1\n  |          ^^\n"
                             "invalid value: integer `-1`, expected u32\n"},
      {"schema = \"1\"\n", nv + "TOML parse error at line 1, column 10\n  |\n1 | schema = \"1\"\n  |          ^^^\n"
                                "invalid type: string \"1\", expected u32\n"},
      {"schema = 1\ncircuit = \"x\"\n",
       nv + "TOML parse error at line 2, column 11\n  |\n2 | circuit = \"x\"\n  |           ^^^\n"
            "invalid type: string \"x\", expected struct Info\n"},
      {"schema = 1\ncircuit = []\n",
       nv + "TOML parse error at line 2, column 11\n  |\n2 | circuit = []\n  |           ^^\n"
            "invalid length 0, expected struct Info with 18 elements\n"},
      {"schema = 1\ncircuit = [\"a\", \"b\", \"c\", \"d\"]\n",
       nv + "TOML parse error at line 2, column 11\n  |\n2 | circuit = [\"a\", \"b\", \"c\", \"d\"]\n"
            "  |           ^^^^^^^^^^^^^^^^^^^^\ninvalid length 5, expected struct Info with 18 elements\n"},
      {"schema = 1\ncircuit = 1979-05-27\n",
       nv + "TOML parse error at line 2, column 11\n  |\n2 | circuit = 1979-05-27\n  |           ^^^^^^^^^^\n"
            "unknown field `$__toml_private_datetime`, expected one of `id`, `name`, `publisher`, `description`, "
            "`tags`, `version`, `channel`, `license`, `zem`, `platforms`, `architectures`, `permissions`, "
            "`documentation`, `repository`, `homepage`, `icon`, `release_notes`, `dashboard`\n"},
      {"schema = 1\ncomponents = []\n"
       "[circuit]\n" +
           info,
       nv + "TOML parse error at line 2, column 1\n  |\n2 | components = []\n  | ^^^^^^^^^^\n"
            "unknown field `components`, expected one of `schema`, `circuit`, `dependencies`, `entry`, `config`, "
            "`component`, `presets`\n"},
      {head + "id = \"acme.w\"\n",
       nv + "TOML parse error at line 2, column 1\n  |\n2 | [circuit]\n  | ^^^^^^^^^\nmissing field `name`\n"},
      {head + "publisher = \"acme\"\n",
       nv + "TOML parse error at line 2, column 1\n  |\n2 | [circuit]\n  | ^^^^^^^^^\nmissing field `id`\n"},
      {head + "id = \"acme.w\"\nname = \"W\"\npublisher = \"acme\"\ndescription = \"d\"\nversion = \"1.0.0\"\n"
              "license = \"MIT\"\nzem = \">=0.1\"\narchitectures = [\"any\"]\n",
       nv + "TOML parse error at line 2, column 1\n  |\n2 | [circuit]\n  | ^^^^^^^^^\nmissing field `platforms`\n"},
      {head + info + "[config.volume]\ntype = \"number\"\nlabl = \"x\"\n",
       nv + "TOML parse error at line 13, column 1\n   |\n13 | labl = \"x\"\n   | ^^^^\n"
            "unknown field `labl`, expected one of `type`, `default`, `label`, `description`, `options`, `min`, "
            "`max`, `secret`\n"},
      {head + info + "[config.volume]\ntype = \"boolean\"\nsecret = \"yes\"\n",
       nv + "TOML parse error at line 13, column 10\n   |\n13 | secret = \"yes\"\n   |          ^^^^^\n"
            "invalid type: string \"yes\", expected a boolean\n"},
      {head + info + "[entry]\nnative = \"x\"\n",
       nv + "TOML parse error at line 12, column 10\n   |\n12 | native = \"x\"\n   |          ^^^\n"
            "invalid type: string \"x\", expected a map\n"},
      {head + info +
           "[[component]]\nid = \"c\"\nname = \"C\"\n[[component.fields]]\nkey = \"k\"\ntype = \"string\"\n"
           "typo = 1\n",
       nv + "TOML parse error at line 14, column 1\n   |\n14 | [[component.fields]]\n   | ^^^^^^^^^^^^^^^^^^^^\n"
            "unknown field `typo`\n"},
      {head + info + "[[component]]\nid = \"c\"\nname = \"C\"\nzz = 1\naa = 2\n",
       nv + "TOML parse error at line 15, column 1\n   |\n15 | aa = 2\n   | ^^\n"
            "unknown field `aa`, expected one of `id`, `name`, `description`, `fields`\n"},
      {head + info + "[[component]]\nid = \"c\"\nname = \"C\"\nfields = [[\"k\", \"string\"]]\n",
       nv + "TOML parse error at line 14, column 11\n   |\n14 | fields = [[\"k\", \"string\"]]\n   |           "
            "^^^^^^^^^^^^^^^\n"
            "invalid type: sequence, expected struct NamedField\n"},
      {head + info + "[[presets]]\nid = \"p\"\nname = \"P\"\nvalues = { n = 18446744073709551616 }\n",
       nv + "TOML parse error at line 14, column 16\n   |\n14 | values = { n = 18446744073709551616 }\n"
            "   |                ^^^^^^^^^^^^^^^^^^^^\nJSON number out of range\n"},
      {head + info + "[config.big]\ntype = \"integer\"\ndefault = 18446744073709551615\n",
       nv + "TOML parse error at line 13, column 11\n   |\n13 | default = 18446744073709551615\n"
            "   |           ^^^^^^^^^^^^^^^^^^^^\nu64 value was too large\n"},
      {head + info + "name = \"again\"\n", nv + "TOML parse error at line 11, column 1\n   |\n11 | name = \"again\"\n"
                                                "   | ^^^^\nduplicate key\n"},
      // rules that fail after a clean read carry no reading context
      {"schema = 2\n[circuit]\n" + info, "circuit.toml schema 2 isn't supported by this Zem (it reads schema 1)"},
      {head + info + "[dependencies]\n\"acme.w\" = \"^1\"\n", "a Circuit can't depend on itself"},
  };
  for (const auto& c : cases) {
    auto r = parse_manifest(c.text);
    // Stops the whole test at the first text that is accepted, since the next line needs an error
    // to read. The input is printed to tell the rows apart.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.chain) << c.text;
  }
  // Swaps the five characters >=0.1 inside their quotes, giving zem = "latest". The position is
  // looked up in info and used on a copy of it, so info itself stays as it was.
  auto latest = parse_manifest("schema = 1\n[circuit]\n" + std::string(info).replace(info.find(">=0.1"), 5, "latest"));
  ASSERT_FALSE(latest);
  // Only the start is compared; what follows the colon is the detail of the inner error, which
  // this test leaves open.
  EXPECT_TRUE(
      latest.error().to_string().starts_with("zem \"latest\" is not a version requirement (e.g. \">=0.0.4\"): "))
      << latest.error().to_string();
  // Exactly one context is wrapped around the inner error, so this rule failure doesn't carry the
  // circuit.toml prefix as well.
  EXPECT_EQ(latest.error().contexts().size(), 1u);
}

// Within zem_circuit the name testing means zem_circuit::testing, so this takes the project's own
// fixture and not a GoogleTest class.
class ManifestFile : public testing::TempProject {};

// The reader is given the circuit's folder and adds circuit.toml itself; the message has to show
// the full path of the file it tried.
TEST_F(ManifestFile, MissingFileNamesThePath) {
  auto r = read_manifest_file(project_ / "circuits" / "acme.none");
  ASSERT_FALSE(r);
  // The path is built the same way as the reader's, so separators match on the platform in use.
  // The tail is the system's text and number for a missing file.
  EXPECT_EQ(r.error().to_string(), "reading " + (project_ / "circuits" / "acme.none" / "circuit.toml").string() +
                                       ": No such file or directory (os error 2)");
  // The same call succeeds once a valid file is there, which shows the refusal above was about the
  // missing file and not about the folder argument.
  write(project_ / "ok" / "circuit.toml", testing::manifest_text("acme.ok", "1.0.0", "Ok"));
  EXPECT_TRUE(read_manifest_file(project_ / "ok"));
}

// Each row adds to a valid manifest the lines that break a single rule, or lines that come close
// and still pass, such as transform_extra next to the built-in transform.
TEST(ManifestRules, FirstFailingRuleIsReported) {
  struct Case {
    std::string extra_info;  // appended to the circuit table
    std::string rest;        // after it
    std::string error;       // empty: passes
  };
  // Builds the long id message, shared by whatever rule checks an id; here a dependency key gets
  // the same wording as a circuit's own id.
  auto id_error = [](std::string_view id) {
    return "id \"" + std::string(id) +
           "\" must be an official zem_* ID or look like publisher.name (lowercase letters, digits and -)";
  };
  // Pairs of rows mark where a rule begins. A number setting takes the integer default 3, while an
  // integer setting refuses 3.0. A colour takes six hex digits in either case and refuses five. A
  // component name of one space is refused as too short, so blanks alone don't count. Entry paths
  // are judged by each part between slashes, which is why "a//b" and "a/" fail on their empty
  // part.
  const Case cases[] = {
      {"", "", ""},
      {"channel = \"Stable\"\n", "", "channel must be one of stable, beta, alpha"},
      {"architectures = []\n", "", ""},
      {"architectures = [\"arm\"]\n", "", "unknown architecture \"arm\" (use any, x86_64, aarch64, wasm32)"},
      {"permissions = [\"root\"]\n", "", "unknown permission \"root\""},
      {"", "[entry]\nnative = { \"linux-x86_64\" = \"lib/x.so\" }\n",
       "native entry points need the \"native\" permission"},
      {"homepage = \"http://acme.example\"\n", "", "links must use https:// (http://acme.example)"},
      {"homepage = \"https://\"\n", "", ""},
      {"", "[dependencies]\n\"Acme.x\" = \"1\"\n", id_error("Acme.x")},
      {"", "[dependencies]\n\"acme.x\" = \"next\"\n", ""},  // replaced below
      {"", "[entry]\nruntime = [\"a/b.x\", \"./c.x\"]\n", "entry path \"./c.x\": must not use . or .. or a drive"},
      {"", "[entry]\nruntime = [\"a/../b\"]\n", "entry path \"a/../b\": must not use . or .. or a drive"},
      {"", "[entry]\neditor = [\"/abs\"]\n", "entry path \"/abs\": must be a relative path with / separators"},
      {"", "[entry]\nserver = [\"a\\\\b\"]\n", "entry path \"a\\b\": must be a relative path with / separators"},
      {"", "[entry]\nserver = [\"c:/x\"]\n", "entry path \"c:/x\": must not use . or .. or a drive"},
      {"", "[entry]\nserver = [\"a//b\"]\n", "entry path \"a//b\": must not use . or .. or a drive"},
      {"", "[entry]\nserver = [\"a/\"]\n", "entry path \"a/\": must not use . or .. or a drive"},
      {"", "[config.Volume]\ntype = \"number\"\n", "config Volume: keys are lowercase letters, digits and _"},
      {"", "[config.v]\ntype = \"float\"\n", "config v: unknown type \"float\""},
      {"", "[config.v]\ntype = \"choice\"\n", "config v: a choice needs options"},
      {"", "[config.v]\ntype = \"color\"\ndefault = \"#aBcDeF\"\n", ""},
      {"", "[config.v]\ntype = \"color\"\ndefault = \"#abcde\"\n", "config v: default doesn't match its type"},
      {"", "[config.v]\ntype = \"number\"\ndefault = 3\n", ""},
      {"", "[config.v]\ntype = \"integer\"\ndefault = 3.0\n", "config v: default doesn't match its type"},
      {"", "[config.v]\ntype = \"number\"\nmin = nan\n", "config v: min, max and default must be finite numbers"},
      {"", "[config.v]\ntype = \"number\"\ndefault = inf\n", "config v: min, max and default must be finite numbers"},
      {"", "[[component]]\nid = \"transform\"\nname = \"T\"\n",
       "component id \"transform\" must be lowercase letters, digits and _, and not a built-in component"},
      {"", "[[component]]\nid = \"transform_extra\"\nname = \"T\"\n", ""},
      {"", "[[component]]\nid = \"a\"\nname = \"A\"\n[[component]]\nid = \"a\"\nname = \"B\"\n",
       "component \"a\" is declared twice"},
      {"", "[[component]]\nid = \"a\"\nname = \" \"\n", "component a: name must be 1–40 characters"},
      {"",
       "[[component]]\nid = \"a\"\nname = \"A\"\nfields = [{ key = \"k\", type = \"string\" }, { key = \"k\", type = "
       "\"url\" }]\n",
       "component a: field k is declared twice"},
      {"", "[[component]]\nid = \"a\"\nname = \"A\"\nfields = [{ key = \"k\", type = \"choice\" }]\n",
       "component a field k: a choice needs options"},
  };
  for (const auto& c : cases) {
    // The order matters: extra_info must directly follow the circuit keys, because rest usually
    // opens a new table and TOML gives later keys to the table opened last.
    std::string text = "schema = 1\n" + c.rest.substr(0, 0) +
                       "[circuit]\nid = \"acme.w\"\nname = \"W\"\npublisher = \"acme\"\ndescription = \"d\"\n"
                       "version = \"1.0.0\"\nlicense = \"MIT\"\nzem = \">=0.1\"\nplatforms = [\"linux\"]\n" +
                       c.extra_info + c.rest;
    auto r = parse_manifest(text);
    // An empty error means the row must pass, except for the one whose rest contains "next". A new
    // passing row must not contain that word, or it would land in the last branch and be expected
    // to fail.
    if (c.error.empty() && c.rest.find("next") == std::string::npos) {
      EXPECT_TRUE(r) << text << "\n" << r.error().to_string();
    } else if (!c.error.empty()) {
      ASSERT_FALSE(r) << text;
      EXPECT_EQ(r.error().to_string(), c.error) << text;
    } else {
      ASSERT_FALSE(r);
      // The row with the requirement "next" ends here. Its message closes with the inner parser's
      // detail, so only the part naming the dependency and its value is compared.
      EXPECT_TRUE(r.error().to_string().starts_with("dependency acme.x = \"next\" is not a version requirement: "))
          << r.error().to_string();
    }
  }
}

// Covers the id check by itself, then changes one manifest step by step. Each step repairs the
// previous fault first, because validate_manifest reports one error at a time.
TEST(ManifestRules, IdsNamesAndPublishers) {
  // Both accepted shapes: an official zem_ id without a dot, and publisher.name, where digits and
  // hyphens may follow a first letter.
  for (const char* ok : {"zem_sky", "zem.shader", "a.b", "acme-1.tool-2"}) EXPECT_TRUE(validate_circuit_id(ok)) << ok;
  // Refused are capitals, a name starting with a digit, no dot, two dots, an empty half and an
  // underscore in the publisher. The id zem_fog has the official shape and is still refused, so
  // the prefix alone doesn't make an id official.
  for (const char* bad : {"Acme.x", "acme.1x", "acme", "a.b.c", ".x", "x.", "my_co.x", "zem_fog", "../x"})
    EXPECT_FALSE(validate_circuit_id(bad)) << bad;
  // With the two characters in front this id is 65 long and refused; the next line is 64 long and
  // passes.
  EXPECT_FALSE(validate_circuit_id("a." + std::string(63, 'b')));
  EXPECT_TRUE(validate_circuit_id("a." + std::string(62, 'b')));

  // Filled in by hand, so the rules are tested without a parser. The channel is not set, which
  // means the record's own default has to be one the rules accept.
  Manifest m;
  m.schema = 1;
  m.circuit.id = "zem_sky";
  // Sits exactly on the upper limit of 60 characters.
  m.circuit.name = std::string(60, 'x');
  m.circuit.publisher = "zem";
  m.circuit.description = "d";
  m.circuit.version = "1.0.0";
  m.circuit.license = "MIT";
  m.circuit.zem = "*";
  m.circuit.platforms = {"linux"};
  EXPECT_TRUE(validate_manifest(m));
  std::string accents;
  // Each é takes two bytes in UTF-8, so the name is 60 characters in 120 bytes. It passes only if
  // the rule counts characters and not bytes.
  for (int k = 0; k < 60; ++k) accents += "é";
  m.circuit.name = accents;
  EXPECT_TRUE(validate_manifest(m));
  // The 61st character goes over the limit.
  m.circuit.name += "é";
  EXPECT_EQ(validate_manifest(m).error().to_string(), "name must be 1–60 characters");
  // The name must be valid again, or its error would hide the publisher error wanted next.
  m.circuit.name = "ok";
  m.circuit.publisher = "acme";
  EXPECT_EQ(validate_manifest(m).error().to_string(), "publisher \"acme\" must match the start of the id \"zem_sky\"");
  // An official id has no dot to split at, and both "zem" and the whole id are accepted as its
  // publisher.
  m.circuit.publisher = "zem_sky";
  EXPECT_TRUE(validate_manifest(m));
  m.circuit.id = "zem.shader";
  m.circuit.publisher = "zem";
  // An empty list is an error for platforms, unlike architectures, where an empty list passes the
  // rules.
  m.circuit.platforms.clear();
  EXPECT_EQ(validate_manifest(m).error().to_string(),
            "platforms must list at least one of linux, macos, windows, web, android, ios");
  // The unknown entry comes second, so the check has to go on past a valid first one.
  m.circuit.platforms = {"linux", "BeOS"};
  EXPECT_EQ(validate_manifest(m).error().to_string(),
            "unknown platform \"BeOS\" (use linux, macos, windows, web, android, ios)");
}

// The manifest has neither id nor name and the last check still passes, so compatibility looks at
// the version requirement and platforms without validating the rest.
TEST(ManifestRules, Compatibility) {
  Manifest m;
  m.circuit.zem = ">=0.2";
  m.circuit.platforms = {"macos", "windows"};
  // Both the version and the platform are wrong here, and the version is reported first. The text
  // contains the engine's current version, so it has to change with each release, and from 0.2 on
  // this requirement would no longer fail.
  EXPECT_EQ(reason_of(check_circuit_compatibility(m, engine_version(), "linux")), "needs Zem >=0.2 (this is 0.1.5)");
  // For a 0.x version the caret allows 0.1.0 up to but not including 0.2.0, so 0.1.5 fits and the
  // platform becomes the reason.
  m.circuit.zem = "^0.1";
  EXPECT_EQ(reason_of(check_circuit_compatibility(m, engine_version(), "linux")),
            "doesn't support linux (supports macos, windows)");
  m.circuit.platforms.push_back("linux");
  EXPECT_TRUE(check_circuit_compatibility(m, engine_version(), "linux"));
}

zem::Result<Manifest> json_manifest(std::string_view text) { return manifest_from_json(text); }

// Covers faults in JSON input that stop the reader, beside near misses that read. An expected
// error is a prefix, so most rows leave out the line and column.
TEST(ManifestJson, ReadingCases) {
  // One member without the outer braces. Rows that add a circuit key cut off its last character,
  // the closing brace, and end with two braces to close circuit and the whole object.
  const std::string info =
      R"("circuit":{"id":"a.b","name":"N","publisher":"a","description":"d","version":"1.0.0","license":"MIT","zem":"*","platforms":["linux"]})";
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // The repeated name is found at its closing quote: 45 characters come before the second key and
  // the key takes 6, giving column 51. An unknown key in a component field is reported only when
  // that field ends, so zz stands at column 224, the closing brace. If key is missing as well,
  // that error wins. A null is fine for documentation but not for tags or label, and it is refused
  // inside a default's array.
  const Case cases[] = {
      {"{\"schema\":1," + info + "}", ""},
      {R"({"schema":1,"circuit":{"id":"a.b","name":"N","name":"M"}})", "duplicate field `name` at line 1 column 51"},
      {"{\"schema\":1," + info + ",\"extra\":1}",
       "unknown field `extra`, expected one of `schema`, `circuit`, "
       "`dependencies`, `entry`, `config`, `component`, `presets` at line 1 column"},
      {R"({"schema":1,"circuit":["a.b","N","a","d"]})", "invalid length 5, expected struct Info with 18 elements"},
      {R"({"schema":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"schema":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {"{\"schema\":1," + info.substr(0, info.size() - 1) + R"(,"documentation":null}})", ""},
      {"{\"schema\":1," + info.substr(0, info.size() - 1) + R"(,"tags":null}})",
       "invalid type: null, expected a sequence"},
      {"{\"schema\":1," + info + R"(,"config":{"v":{"type":"number","min":3}}})", ""},
      {"{\"schema\":1," + info + R"(,"config":{"v":{"type":"number","min":"3"}}})",
       "invalid type: string \"3\", expected f64"},
      {"{\"schema\":1," + info + R"(,"config":{"v":{"type":"string","label":null}}})",
       "invalid type: null, expected a string"},
      {"{\"schema\":1," + info + R"(,"config":{"v":{"type":"string","options":"x"}}})",
       "invalid type: string \"x\", expected a sequence"},
      {"{\"schema\":1," + info + R"(,"config":{"v":{"type":"integer","default":18446744073709551615}}})",
       "u64 value was too large"},
      {"{\"schema\":1," + info + R"(,"config":{"v":{"type":"integer","default":[1,null]}}})",
       "invalid type: null, expected any valid TOML value"},
      {"{\"schema\":1," + info + R"(,"config":{"v":{"type":"integer","default":{"a":1,"a":2}}}})",
       "duplicate key: `a`"},
      {"{\"schema\":1," + info +
           R"(,"component":[{"id":"c","name":"C","fields":[{"key":"k","zz":1,"type":"string"}]}]})",
       "unknown field `zz` at line 1 column 224"},
      {"{\"schema\":1," + info + R"(,"component":[{"id":"c","name":"C","fields":[{"zz":1,"type":"string"}]}]})",
       "missing field `key`"},
      {"{\"schema\":1," + info +
           R"(,"component":[{"id":"c","name":"C","fields":[{"key":"k","type":"a","type":"b"}]}]})",
       "duplicate field `type`"},
      {"{\"schema\":1," + info + R"(,"component":[{"id":"c","name":"C","fields":[["k","string"]]}]})",
       "invalid type: sequence, expected struct NamedField"},
      {"{\"schema\":1," + info + R"(,"component":[["c"]]})",
       "invalid length 1, expected struct ComponentDef with 4 elements"},
      {"{\"schema\":1," + info + R"(,"component":[[]]})",
       "invalid length 0, expected struct ComponentDef with 4 elements"},
      {"{\"schema\":1," + info + R"(,"component":[{"id":"c","name":"C","name":"D"}]})", "duplicate field `name`"},
  };
  for (const auto& c : cases) {
    auto r = json_manifest(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << "\n" << r.error().to_string();
      // A passing row has no error to compare.
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().to_string().starts_with(c.error)) << c.text << "\n" << r.error().to_string();
  }
}

// A setting's default is held as a TOML value and a preset's values as JSON, so the two treat
// null, repeated keys and number kinds differently.
TEST(ManifestJson, DefaultsAndPresetValuesKeepTheirKinds) {
  const std::string text =
      R"({"schema":1,"circuit":{"id":"a.b","name":"N","publisher":"a","description":"d","version":"1.0.0","license":"MIT","zem":"*","platforms":["linux"]},)"
      R"("config":{"n":{"type":"number","default":1},"i":{"type":"integer","default":9223372036854775807},)"
      R"("f":{"type":"number","default":1e3},"d":{"type":"string","default":{"$__toml_private_datetime":"1979-05-27"}},)"
      R"("z":{"type":"string","default":null}},)"
      R"("presets":[{"id":"p","name":"P","values":{"a":null,"b":1,"b":2}}]})";
  // Reads although d is a string setting with a date-time default, which parse_manifest refuses.
  auto m = manifest_from_json(text);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_TRUE(m->config.at("n").default_value->integer());
  // The largest signed 64-bit integer has to arrive exactly; a detour through floating point would
  // round it.
  EXPECT_EQ(m->config.at("i").default_value->integer()->as_i64(), 9223372036854775807);
  // The exponent makes 1e3 a floating-point value even though it is whole.
  ASSERT_TRUE(m->config.at("f").default_value->floating());
  EXPECT_EQ(*m->config.at("f").default_value->floating(), 1000.0);
  EXPECT_EQ(m->config.at("d").default_value->date_time()->to_string(), "1979-05-27");
  // TOML has no null, so a null default reads as no default at all.
  EXPECT_FALSE(m->config.at("z").default_value);
  // In a preset null stays a value of its own, and below the later of two equal keys wins: b is 2.
  // The same repetition inside a default's table is an error.
  EXPECT_TRUE(m->presets[0].values.at("a").is_null());
  EXPECT_EQ(m->presets[0].values.at("b"), zem_json::Value(2));

  // a number default 1 equals 1.0; an integer one does not; a preset's 1 never equals 1.0
  ConfigField a;
  a.type = "number";
  a.default_value = m->config.at("n").default_value;
  ConfigField b = a;
  b.default_value = zem_toml::Value(1.0, {});
  EXPECT_EQ(a, b);
  // The two defaults stay as they are and only the type changes, so the different outcome comes
  // from the type alone.
  a.type = b.type = "integer";
  EXPECT_NE(a, b);
  Preset p1{"p", "P", {{"x", zem_json::Value(1)}}};
  Preset p2{"p", "P", {{"x", zem_json::Value(1.0)}}};
  EXPECT_NE(p1, p2);
  ConfigField nan_min;
  nan_min.type = "number";
  nan_min.min = std::nan("");
  // NaN never equals itself, so neither does a record holding one. A round-trip comparison of such
  // a setting would fail even if nothing was lost.
  EXPECT_NE(nan_min, nan_min);
  std::string json;
  write_config_field_json(nan_min, json);
  // JSON has no NaN, so null is written. The empty description is still written, while the missing
  // label, default and max are left out.
  EXPECT_EQ(json, R"({"type":"number","description":"","min":null})");
}

}  // namespace
}  // namespace zem_circuit
