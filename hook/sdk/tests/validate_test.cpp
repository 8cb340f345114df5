// Validating entered settings against a schema with every field type.
#include <gtest/gtest.h>

#include "zem_hook/schema.hpp"
#include "zem_toml/document.hpp"

using namespace zem_hook;

namespace {

// Feeds settings text through validate_config_values and compares the complete list of issues,
// order included. This schema is shared by the tests that call issues_for, which loads it once,
// parses the settings and returns what the validator reports. Issues follow the order of the
// fields in the schema, not that of the settings, so moving a field here can reorder expected
// lists. The last test loads a small schema of its own for number bounds.
constexpr std::string_view kSchema = R"(
[[section]]
id = "store"

[[section.field]]
id = "enabled"
label = "Enabled"
type = "bool"
required = true

[[section.field]]
id = "title"
label = "Title"
required = true
max_length = 5

[[section.field]]
id = "notes"
label = "Notes"
type = "multiline"
format = "anything"

[[section.field]]
id = "port"
label = "Port"
type = "number"
min = 5
max = 6.5

[[section.field]]
id = "branch"
label = "Branch"
type = "choice"
options = [{ value = "a" }, { value = "beta" }]

[[section.field]]
id = "none"
label = "No options"
type = "choice"

[[section.field]]
id = "regions"
label = "Regions"
type = "multi-choice"
required = true
options = [{ value = "a" }, { value = "eu" }]

[[section.field]]
id = "tags"
label = "Tags"
type = "list"
format = "id"

[[section.field]]
id = "icon"
label = "Icon"
type = "path"

[[section.field]]
id = "app"
label = "App id"
format = "digits"

[[section.field]]
id = "bundle"
label = "Bundle"
format = "id"

[[section.field]]
id = "odd"
label = "Odd"
type = "path"
max_length = 3
format = "id"

[[section]]
id = "depot"

[[section.field]]
id = "key"
label = ""
required = true
visible_if = "store.enabled"

[[section.field]]
id = "hidden"
label = "Hidden"
required = true
visible_if = "nodot"

[[section.field]]
id = "a.b"
label = "Dotted"
required = true
visible_if = "depot.flag"
)";

// Shorthand for one expected issue. The status defaults to NeedsAttention, so only entries for a
// blank required field have to name another one.
struct Expect {
  const char* key;
  const char* message;
  CheckStatus status = CheckStatus::NeedsAttention;
};

// The schema is a static local, loaded on the first call and reused by later ones.
std::vector<ConfigIssue> issues_for(std::string_view settings_text) {
  static const ConfigSchema schema = [] {
    auto s = load_config_schema(kSchema);
    EXPECT_TRUE(s) << s.error().to_string();
    return s ? *s : ConfigSchema{};
  }();
  auto settings = zem_toml::parse(settings_text);
  EXPECT_TRUE(settings) << settings.error().report(settings_text);
  // An empty list also means "no issues", but the failed expectation above has already marked the
  // test as failed, so settings that don't parse can't pass as valid ones.
  if (!settings) return {};
  return validate_config_values(schema, settings->table());
}

// Keeps the order of the list, which matters because the vectors are compared element by element.
std::vector<ConfigIssue> expected(std::initializer_list<Expect> list) {
  std::vector<ConfigIssue> out;
  for (const Expect& e : list) out.push_back({e.key, e.message, e.status});
  return out;
}

constexpr CheckStatus kMissing = CheckStatus::Missing;

}  // namespace

TEST(ValidateConfigValues, SettingsInIssuesOut) {
  // Blank and wrong are separate outcomes. An absent value, a string of white space and an empty
  // list are blank, which matters only for required fields, while false is a real value. A value
  // of the wrong kind gives that one issue and no further ones: the string "5" for a number is not
  // converted. A single string is accepted for the list field but not for multi-choice.
  struct Case {
    const char* what;
    // Text is trimmed before its length is measured, in characters and not bytes: " abcde  "
    // counts as 5 and fits the limit of 5, "h\xC3\xA9llo" is six bytes but also 5, and "abcdef" is
    // 6 and fails. Choices are not trimmed or folded to lower case, so " a" and "A" are both
    // unknown, and a choice field without options refuses the value it is given.
    const char* settings;
    // One field can give several issues, in the order length, format, path. The value "/a b" has
    // four characters against a limit of 3, holds a space that the id format refuses, and starts
    // with a slash, so all three appear. The digits format also limits length: ten digits pass and
    // eleven fail, though the field sets no max_length. An unknown format name, as on the notes
    // field, adds no check.
    std::vector<ConfigIssue> issues;
  } cases[] = {
      {"nothing entered: the visible required fields are missing", "",
       expected({{"store.enabled", "Enabled is required.", kMissing},
                 {"store.title", "Title is required.", kMissing},
                 {"store.regions", "Regions is required.", kMissing}})},
      {"false is a value; spaces and an empty list are blank; hidden fields give nothing",
       "[store]\nenabled = false\ntitle = \"  \t\"\nregions = []\n[depot]\nflag = false\n",
       expected(
           {{"store.title", "Title is required.", kMissing}, {"store.regions", "Regions is required.", kMissing}})},
      {"complete settings",
       R"([store]
enabled = true
title = " abcde  "
notes = "anything at all ../"
port = 5
branch = "a"
regions = ["eu", "a"]
tags = [1, 2]
icon = "assets/icon.png"
app = "0123456789"
bundle = "my.app-id_2"
odd = "a_b"
[depot]
key = "k"
flag = true
"a.b" = "x"
)",
       {}},
      {"shown by a true flag, an empty label starts the message with a space",
       "[store]\nenabled = true\ntitle = \"t\"\nregions = [\"a\"]\n[depot]\nflag = true\n",
       expected({{"depot.key", " is required.", kMissing}, {"depot.a.b", "Dotted is required.", kMissing}})},
      {"a flag that reads true as a string hides the field",
       "[store]\nenabled = \"true\"\ntitle = \"t\"\nregions = [\"a\"]\n",
       expected({{"store.enabled", "Enabled has the wrong kind of value."}})},
      {"numbers and their bounds",
       "[store]\nenabled = true\ntitle = \"t\"\nregions = [\"a\"]\nport = 4.9\n[depot]\nkey = \"k\"\n",
       expected({{"store.port", "Port is out of range."}})},
      {"the integer 7 is above 6.5",
       "[store]\nenabled = true\ntitle = \"t\"\nregions = [\"a\"]\nport = 7\n[depot]\nkey = \"k\"\n",
       expected({{"store.port", "Port is out of range."}})},
      {"digits in a string are not a number",
       "[store]\nenabled = true\ntitle = \"t\"\nregions = [\"a\"]\nport = \"5\"\n[depot]\nkey = \"k\"\n",
       expected({{"store.port", "Port has the wrong kind of value."}})},
      {"choices are compared as stored",
       "[store]\nenabled = true\ntitle = \"t\"\nregions = [\"a\", 1]\nbranch = \" a\"\nnone = \"a\"\n"
       "[depot]\nkey = \"k\"\n",
       expected({{"store.branch", "Branch has an unknown choice."},
                 {"store.none", "No options has an unknown choice."},
                 {"store.regions", "Regions has an unknown choice."}})},
      {"a choice in capitals",
       "[store]\nenabled = true\ntitle = \"t\"\nregions = \"a\"\nbranch = \"A\"\n[depot]\nkey = \"k\"\n",
       expected({{"store.branch", "Branch has an unknown choice."},
                 {"store.regions", "Regions has the wrong kind of value."}})},
      {"lengths count characters, after trimming",
       "[store]\nenabled = true\ntitle = \"h\xC3\xA9llo\"\nregions = [\"a\"]\n[depot]\nkey = \"k\"\n",
       {}},
      {"one character too many",
       "[store]\nenabled = true\ntitle = \"abcdef\"\nregions = [\"a\"]\n[depot]\nkey = \"k\"\n",
       expected({{"store.title", "Title is longer than 5 characters."}})},
      {"formats",
       "[store]\nenabled = true\ntitle = \"t\"\nregions = [\"a\"]\napp = \"01234567890\"\nbundle = \"caf\xC3\xA9\"\n"
       "tags = \"my app\"\n[depot]\nkey = \"k\"\n",
       expected({{"store.tags", "Tags isn't in the right format."},
                 {"store.app", "App id isn't in the right format."},
                 {"store.bundle", "Bundle isn't in the right format."}})},
      {"digits with a space between",
       "[store]\nenabled = true\ntitle = \"t\"\nregions = [\"a\"]\napp = \"12 34\"\nbundle = \"my app\"\n"
       "[depot]\nkey = \"k\"\n",
       expected({{"store.app", "App id isn't in the right format."},
                 {"store.bundle", "Bundle isn't in the right format."}})},
      {"paths that leave the project",
       "[store]\nenabled = true\ntitle = \"t\"\nregions = [\"a\"]\nicon = \"a..b\"\n[depot]\nkey = \"k\"\n",
       expected({{"store.icon", "Icon must be a path inside the project."}})},
      {"three problems in order: length, format, path",
       "[store]\nenabled = true\ntitle = \"t\"\nregions = [\"a\"]\nodd = \"/a b\"\n[depot]\nkey = \"k\"\n",
       expected({{"store.odd", "Odd is longer than 3 characters."},
                 {"store.odd", "Odd isn't in the right format."},
                 {"store.odd", "Odd must be a path inside the project."}})},
      {"date-times and tables are the wrong kind everywhere",
       "[store]\nenabled = true\ntitle = { x = 1 }\nregions = [\"a\"]\nlist = 3\ntags = 3\n"
       "bundle = 1979-05-27\n[depot]\nkey = 1979-05-27T07:32:00Z\n",
       expected({{"store.title", "Title has the wrong kind of value."},
                 {"store.tags", "Tags has the wrong kind of value."},
                 {"store.bundle", "Bundle has the wrong kind of value."},
                 {"depot.key", " has the wrong kind of value."}})},
      {"a date-time flag hides what it guards", "[store]\nenabled = 1979-05-27\ntitle = \"t\"\nregions = [\"a\"]\n",
       expected({{"store.enabled", "Enabled has the wrong kind of value."}})},
      {"a section entry that is not a table leaves its fields blank", "store = \"x\"\n",
       expected({{"store.enabled", "Enabled is required.", kMissing},
                 {"store.title", "Title is required.", kMissing},
                 {"store.regions", "Regions is required.", kMissing}})},
  };
  // Expectations don't stop the loop, so one run shows all failing cases, each with its
  // description.
  for (const auto& c : cases) EXPECT_EQ(issues_for(c.settings), c.issues) << c.what;
}

TEST(ValidateConfigValues, PathTests) {
  // The path is pasted into a quoted TOML string, which undoes one more level of escaping: four
  // backslashes here are two in the settings text and one in the value that gets checked. Two dots
  // are refused even inside a name, as in "a..b", and leading spaces are trimmed before the test
  // for a slash, so "  /etc/x" fails like "/etc/x".
  const std::pair<const char*, bool> paths[] = {
      {"assets/icon.png", true}, {"a\\\\b", true}, {"C:/x", true},    {"../x", false},
      {"a/../b", false},         {"a..b", false},  {"/etc/x", false}, {"  /etc/x", false},
  };
  for (const auto& [path, fine] : paths) {
    // Fills in the visible required fields, so the icon is the only field that can raise an issue
    // and an empty list means that the path was accepted.
    std::string settings = std::string("[store]\nenabled = true\ntitle = \"t\"\nregions = [\"a\"]\nicon = \"") + path +
                           "\"\n[depot]\nkey = \"k\"\n";
    auto issues = issues_for(settings);
    EXPECT_EQ(issues.empty(), fine) << path;
  }
}

TEST(ValidateConfigValues, NumberBounds) {
  // Each field has just one bound, so the missing side must act as no limit: -inf passes "hi" and
  // inf passes "lo".
  auto schema = load_config_schema(
      "[[section]]\nid = \"s\"\n[[section.field]]\nid = \"lo\"\nlabel = \"Lo\"\ntype = \"number\"\nmin = 5\n"
      "[[section.field]]\nid = \"hi\"\nlabel = \"Hi\"\ntype = \"number\"\nmax = 5\n");
  ASSERT_TRUE(schema) << schema.error().to_string();
  // Values are pasted without quotes, so "5" is read as an integer and "5.0" as a float. Both
  // equal the minimum and pass, because bounds are inclusive, while 5.0001 is over the maximum.
  // The lowest 64-bit integer checks that a large negative integer still compares as below 5.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"lo", "5", true},       {"lo", "5.0", true},  {"lo", "4.9", false}, {"hi", "5.0", true},
      {"hi", "5.0001", false}, {"hi", "-inf", true}, {"lo", "inf", true},  {"lo", "-9223372036854775808", false},
  };
  for (const auto& [key, value, fine] : cases) {
    // Only one of the two fields is set. The other is not required, so leaving it out adds no
    // issue.
    std::string text = std::string("[s]\n") + key + " = " + value + "\n";
    auto settings = zem_toml::parse(text);
    // The settings are dereferenced next, so a value that TOML can't read has to end the test
    // here.
    ASSERT_TRUE(settings) << text;
    EXPECT_EQ(validate_config_values(*schema, settings->table()).empty(), fine) << text;
  }
}
