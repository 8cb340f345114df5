// Reading configuration schema files.
#include <gtest/gtest.h>

#include "zem_hook/schema.hpp"

using namespace zem_hook;

namespace {

// Checks how TOML text becomes a ConfigSchema and what is reported when it can't. Both helpers
// call load_config_schema: this one records a test failure and goes on with an empty schema, while
// the other turns the error into text for comparison. The tests cover the accepted spellings of
// each key, the values left when keys are absent, the names of the enums, and the full error
// reports with their positions.
ConfigSchema read_schema_ok(std::string_view text) {
  auto r = load_config_schema(text);
  EXPECT_TRUE(r) << r.error().to_string();
  return r ? std::move(*r) : ConfigSchema{};
}

// Text that loads gives "(read)", which equals none of the expected reports, so a schema accepted
// by mistake fails its case.
std::string schema_error_of(std::string_view text) {
  auto r = load_config_schema(text);
  return r ? "(read)" : r.error().to_string();
}

}  // namespace

TEST(ConfigSchema, ReadsEveryKey) {
  // The keys "minimum" and "hint" are unknown and are ignored rather than refused. Enum values
  // appear both as a plain string and as a table with one key whose value is empty, and options
  // appear both as tables and as arrays of value and label in that order.
  ConfigSchema s = read_schema_ok(R"(
minimum = 3
[[section]]
id = "store"
title = "Store"
description = "What the store shows."
hint = "ignored"

[[section.field]]
id = "app_id"
label = "App id"
type = "text"
help = "From the partner site."
placeholder = "480"
required = true
format = "digits"
min = 3
max = 2.5
max_length = 10
default = 8080
default_from = "project.title"
fulfilment = "manual"
url = "https://partner.example.com/apps"
visible_if = "store.enabled"

[[section.field]]
id = "branch"
type = { choice = {} }
options = [{ value = "beta", label = "Beta" }, ["live", "Live"]]
default = { nested = [1979-05-27] }
fulfilment = { official-api = [] }

[[section]]
id = "store"
)");
  // Two sections share the id "store", and both are kept in file order: loading neither merges nor
  // refuses repeated ids.
  ASSERT_EQ(s.section.size(), 2u);
  const Section& store = s.section[0];
  EXPECT_EQ(store.id, "store");
  EXPECT_EQ(store.title, "Store");
  EXPECT_EQ(store.description, "What the store shows.");
  ASSERT_EQ(store.field.size(), 2u);
  const Field& f = store.field[0];
  EXPECT_EQ(f.id, "app_id");
  EXPECT_EQ(f.label, "App id");
  EXPECT_EQ(f.type, FieldType::Text);
  EXPECT_EQ(f.help, "From the partner site.");
  EXPECT_EQ(f.placeholder, "480");
  EXPECT_TRUE(f.required);
  EXPECT_EQ(f.format, "digits");
  // The integer 3 is widened to a floating-point bound. The maximum of 2.5 lies below it and still
  // loads, since the two bounds are not compared here.
  EXPECT_EQ(f.min, 3.0);
  EXPECT_EQ(f.max, 2.5);
  EXPECT_EQ(f.max_length, 10u);
  // The default keeps its TOML type, here an integer, although the field itself is of type text.
  // Both the optional and the pointer are tested before they are followed.
  ASSERT_TRUE(f.default_value && f.default_value->integer());
  EXPECT_EQ(f.default_value->integer()->as_i64(), 8080);
  EXPECT_EQ(f.default_from, "project.title");
  EXPECT_EQ(f.fulfilment, Fulfilment::Manual);
  EXPECT_EQ(f.url, "https://partner.example.com/apps");
  EXPECT_EQ(f.visible_if, "store.enabled");

  const Field& branch = store.field[1];
  // Read from { choice = {} }, which means the same as the string "choice".
  EXPECT_EQ(branch.type, FieldType::Choice);
  EXPECT_EQ(branch.options, (std::vector<FieldOption>{{"beta", "Beta"}, {"live", "Live"}}));
  // A default may be a whole table; it is stored without being matched against the field type.
  ASSERT_TRUE(branch.default_value && branch.default_value->table());
  EXPECT_EQ(branch.fulfilment, Fulfilment::OfficialApi);
  EXPECT_EQ(s.section[1].id, "store");
}

TEST(ConfigSchema, DefaultsAndNames) {
  // An empty file is a valid schema with no sections.
  EXPECT_TRUE(read_schema_ok("").section.empty());
  // An id made of a single space counts as present, so this loads.
  ConfigSchema s = read_schema_ok("[[section]]\nid = \" \"\n[[section.field]]\nid = \"f\"\n");
  const Field& f = s.section.at(0).field.at(0);
  EXPECT_EQ(f.type, FieldType::Text);
  EXPECT_FALSE(f.required);
  // Absent keys stay unset instead of becoming zero or false, so later code can tell "no limit"
  // from a limit of zero.
  EXPECT_FALSE(f.min || f.max || f.max_length || f.default_value || f.fulfilment);
  EXPECT_TRUE(f.options.empty());
  // An explicit zero is kept as a set value; an unset optional would not compare equal to 0u.
  EXPECT_EQ(read_schema_ok("[[section]]\nid = \"s\"\n[[section.field]]\nid = \"f\"\nmax_length = 0\n")
                .section[0]
                .field[0]
                .max_length,
            0u);

  // Written out by hand, so a new field type must be added here to have its name tested in both
  // directions.
  const FieldType types[] = {FieldType::Text,   FieldType::Multiline,   FieldType::Number, FieldType::Bool,
                             FieldType::Choice, FieldType::MultiChoice, FieldType::List,   FieldType::Path};
  for (FieldType t : types) EXPECT_EQ(field_type_from_name(field_type_name(t)), t);
  EXPECT_EQ(field_type_name(FieldType::MultiChoice), "multi-choice");
  EXPECT_EQ(fulfilment_name(Fulfilment::OfficialApi), "official-api");
  EXPECT_EQ(fulfilment_from_name("manual"), Fulfilment::Manual);
  // Names must match exactly: the hyphen can't be left out, and the check below shows that a
  // capital letter is refused too.
  EXPECT_EQ(field_type_from_name("multichoice").error().to_string(),
            "unknown variant `multichoice`, expected one of `text`, `multiline`, `number`, `bool`, `choice`, "
            "`multi-choice`, `list`, `path`");
  EXPECT_EQ(fulfilment_from_name("Manual").error().to_string(),
            "unknown variant `Manual`, expected one of `local`, `official-api`, `manual`");
}

TEST(ConfigSchema, BadSchemasReportWhereAndWhy) {
  constexpr std::string_view kField = "[[section]]\nid = \"s\"\n[[section.field]]\nid = \"f\"\n";
  // Each report is compared in full, including the quoted source line and the carets. For type =
  // "Text" the value starts at column 8, counted from one, and gets six carets because the quotes
  // are part of the span. A missing id gives a plain message with no position or final newline. A
  // wrong table header is marked at the header itself, and a duplicate key at its second
  // occurrence.
  struct Case {
    std::string text;
    const char* report;
  } cases[] = {
      {"[[section]]\ntitle = \"Only a title\"\n", "config schema: every section and field needs an id"},
      {"[[section]]\nid = \"s\"\n[[section.field]]\nid = \"a\"\n[[section.field]]\nlabel = \"No id\"\n",
       "config schema: every section and field needs an id"},
      {"[[section]]\nid = \"\"\n[[section.field]]\n", "config schema: every section and field needs an id"},
      {std::string(kField) + "type = \"Text\"\n",
       "config schema: TOML parse error at line 5, column 8\n  |\n5 | type = \"Text\"\n  |        ^^^^^^\n"
       "unknown variant `Text`, expected one of `text`, `multiline`, `number`, `bool`, `choice`, `multi-choice`, "
       "`list`, `path`\n"},
      {std::string(kField) + "fulfilment = \"Manual\"\n",
       "config schema: TOML parse error at line 5, column 14\n  |\n5 | fulfilment = \"Manual\"\n"
       "  |              ^^^^^^^^\nunknown variant `Manual`, expected one of `local`, `official-api`, `manual`\n"},
      {std::string(kField) + "max_length = -1\n",
       "config schema: TOML parse error at line 5, column 14\n  |\n5 | max_length = -1\n  |              ^^\n"
       "invalid value: integer `-1`, expected usize\n"},
      {std::string(kField) + "max_length = 1.5\n",
       "config schema: TOML parse error at line 5, column 14\n  |\n5 | max_length = 1.5\n  |              ^^^\n"
       "invalid type: floating point `1.5`, expected usize\n"},
      {std::string(kField) + "label = 3\n",
       "config schema: TOML parse error at line 5, column 9\n  |\n5 | label = 3\n  |         ^\n"
       "invalid type: integer `3`, expected a string\n"},
      {std::string(kField) + "min = \"3\"\n",
       "config schema: TOML parse error at line 5, column 7\n  |\n5 | min = \"3\"\n  |       ^^^\n"
       "invalid type: string \"3\", expected f64\n"},
      {"[section]\nid = \"s\"\n",
       "config schema: TOML parse error at line 1, column 1\n  |\n1 | [section]\n  | ^^^^^^^^^\n"
       "invalid type: map, expected a sequence\n"},
      {"section = [\"s\"]\n",
       "config schema: TOML parse error at line 1, column 12\n  |\n1 | section = [\"s\"]\n  |            ^^^\n"
       "invalid type: string \"s\", expected struct Section\n"},
      {"[[section]]\nid = \"s\"\n[section.field]\nid = \"f\"\n",
       "config schema: TOML parse error at line 3, column 1\n  |\n3 | [section.field]\n  | ^^^^^^^^^^^^^^^\n"
       "invalid type: map, expected a sequence\n"},
      {"[[section]]\nid = \"s\"\nid = \"t\"\n",
       "config schema: TOML parse error at line 3, column 1\n  |\n3 | id = \"t\"\n  | ^^\nduplicate key\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(schema_error_of(c.text), c.report) << c.text;
}
