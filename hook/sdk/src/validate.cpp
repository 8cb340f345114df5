// Validation of the settings a user entered for a Hook against its schema.
#include <algorithm>

#include <fmt/format.h>

#include "zem_base/text.hpp"
#include "zem_hook/schema.hpp"

namespace zem_hook {
namespace {

using zem_toml::Value;

// A field without a condition is shown. Otherwise the setting named by `visible_if` must be
// present and be the boolean true; a missing setting or the string "true" hides the field.
bool visible(const Field& field, const zem_toml::Table& settings) {
  if (field.visible_if.empty()) return true;
  const Value* v = find_setting(settings, field.visible_if);
  return v && v->boolean() && *v->boolean();
}

// Blank covers a missing value, a string of white space and an empty array. The number 0 and the
// boolean false are real answers and go on to be checked.
bool blank(const Value* v) {
  if (!v) return true;
  if (const std::string* s = v->string()) return zem::text::trim_white_space(*s).empty();
  if (const zem_toml::Array* a = v->array()) return a->empty();
  return false;
}

bool is_option(const Field& field, std::string_view value) {
  return std::any_of(field.options.begin(), field.options.end(),
                     [&](const FieldOption& o) { return o.value == value; });
}

// Counts code points by leaving out UTF-8 continuation bytes, those of the form 10xxxxxx. "é" is
// the bytes C3 A9: C3 counts and A9 doesn't, which gives 1.
std::size_t count_characters(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool right_format(std::string_view format, std::string_view text) {
  if (format == "id") {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return ascii_letter(c) || ascii_digit(c) || c == '-' || c == '.' || c == '_'; });
  }
  // Empty text passes both named formats, since all_of is true for no characters, and a format
  // name not listed here accepts everything.
  if (format == "digits") return text.size() <= 10 && std::all_of(text.begin(), text.end(), ascii_digit);
  return true;
}

// Collects the problems of one field under its key. It holds references to the issue list and the
// field, so both must outlive it; validate_config_values makes a new one for each visible field.
class Checker {
public:
  Checker(std::vector<ConfigIssue>& out, std::string key, const Field& field)
      : out_(out), key_(std::move(key)), field_(field) {}

  void add(std::string message, CheckStatus status = CheckStatus::NeedsAttention) {
    out_.push_back(ConfigIssue{key_, std::move(message), status});
  }
  void wrong_kind() { add(fmt::format("{} has the wrong kind of value.", field_.label)); }

  // Up to three problems, each test running whatever the one before found.
  void text_tests(std::string_view raw) {
    // Length, format and path are all judged on the trimmed text, so surrounding spaces never
    // cause an issue.
    std::string_view text = zem::text::trim_white_space(raw);
    if (field_.max_length && count_characters(text) > *field_.max_length)
      add(fmt::format("{} is longer than {} characters.", field_.label, *field_.max_length));
    if (!right_format(field_.format, text)) add(fmt::format("{} isn't in the right format.", field_.label));
    // The search is for two dots anywhere in the text, so "a..b" is refused along with "../a".
    if (field_.type == FieldType::Path && (text.find("..") != std::string_view::npos || text.starts_with('/')))
      add(fmt::format("{} must be a path inside the project.", field_.label));
  }

  void check(const Value& v) {
    switch (field_.type) {
      case FieldType::Number: {
        double number;
        // An integer is accepted for a number field as well and compared as a double. Both limits
        // are inclusive: with a max of 10, the value 10 passes and 10.5 is out of range.
        if (const zem_toml::Integer* i = v.integer())
          number = i->as_double();
        else if (const double* d = v.floating())
          number = *d;
        else
          return wrong_kind();
        if ((field_.min && number < *field_.min) || (field_.max && number > *field_.max))
          add(fmt::format("{} is out of range.", field_.label));
        return;
      }
      case FieldType::Bool:
        if (!v.boolean()) wrong_kind();
        return;
      case FieldType::Choice: {
        const std::string* s = v.string();
        if (!s) return wrong_kind();
        if (!is_option(field_, *s)) add(fmt::format("{} has an unknown choice.", field_.label));
        return;
      }
      case FieldType::MultiChoice: {
        const zem_toml::Array* a = v.array();
        if (!a) return wrong_kind();
        // An element that isn't a string counts as an unknown choice, and several bad elements
        // still give a single issue.
        bool all_known = std::all_of(a->begin(), a->end(),
                                     [&](const Value& e) { return e.string() && is_option(field_, *e.string()); });
        if (!all_known) add(fmt::format("{} has an unknown choice.", field_.label));
        return;
      }
      case FieldType::List:
        // A list may be given as one string, which then gets the text tests; the elements of an
        // array aren't looked at.
        if (const std::string* s = v.string())
          text_tests(*s);
        else if (!v.array())
          wrong_kind();
        return;
      case FieldType::Text:
      case FieldType::Multiline:
      case FieldType::Path:
        if (const std::string* s = v.string())
          text_tests(*s);
        else
          wrong_kind();
        return;
    }
  }

private:
  std::vector<ConfigIssue>& out_;
  std::string key_;
  const Field& field_;
};

}  // namespace

std::vector<ConfigIssue> validate_config_values(const ConfigSchema& schema, const zem_toml::Table& settings) {
  std::vector<ConfigIssue> issues;
  for (const Section& section : schema.section) {
    for (const Field& field : section.field) {
      // Hidden fields are skipped before anything else, so a required field that isn't shown is
      // never reported as missing.
      if (!visible(field, settings)) continue;
      std::string key = value_key(section, field);
      const Value* value = find_setting(settings, key);
      // The key is moved into the checker, so the lookup above has to come first.
      Checker checker(issues, std::move(key), field);
      if (blank(value)) {
        // A blank value ends here whether or not it is required; only a required one is reported,
        // as Missing rather than the default NeedsAttention.
        if (field.required) checker.add(fmt::format("{} is required.", field.label), CheckStatus::Missing);
        continue;
      }
      checker.check(*value);
    }
  }
  return issues;
}

}  // namespace zem_hook
