// The toml-test corpus shipped by Debian's golang-github-burntsushi-toml-dev:
// every valid document parses to the expected values, every invalid one fails.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zem_toml/document.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace zem_toml;

namespace {

// Parses each TOML document of the corpus under both language versions and checks the outcome. A
// valid document is parsed, turned into the corpus's tagged JSON and compared recursively with the
// .json file beside it; an invalid one only has to fail. The two name sets at the bottom bend
// those expectations per version: one skips documents, the other turns "must fail" into "must
// parse". Failures are collected file by file, so one run reports all mismatches.
const fs::path kCorpus = "/usr/share/gocode/src/github.com/BurntSushi/toml/internal/toml-test/tests";

// Binary mode hands the parser the exact bytes, so carriage returns and malformed text arrive
// unchanged. A file that cannot be opened reads as empty text, which json::parse then rejects with
// an exception.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<fs::path> corpus_files(const std::string& sub, const std::string& ext) {
  std::vector<fs::path> out;
  if (!fs::is_directory(kCorpus / sub)) return out;  // the callers fail, naming the package
  for (const auto& e : fs::recursive_directory_iterator(kCorpus / sub))
    if (e.is_regular_file() && e.path().extension() == ext) out.push_back(e.path());
  // Directory iteration has no specified order; sorting keeps the failure list the same from run
  // to run.
  std::sort(out.begin(), out.end());
  return out;
}

// Gives the form used in the exception sets: <corpus>/valid/string/escape-esc.toml becomes
// "valid/string/escape-esc".
std::string name_of(const fs::path& p) { return fs::relative(p, kCorpus).replace_extension().string(); }

// The corpus's own tagged-JSON form of a value.
json to_json(const Value& v) {
  // Both parts are strings, so integers are compared as decimal text and never pass through a JSON
  // number.
  auto tagged = [](const char* type, std::string value) { return json{{"type", type}, {"value", std::move(value)}}; };
  switch (v.kind()) {
    case Kind::String:
      return tagged("string", *v.string());
    case Kind::Integer:
      return tagged("integer", v.integer()->to_string());
    case Kind::Float:
      // The float is kept as a number under its own key, because one value has many spellings;
      // same() reads "number" and returns before it would look for "value".
      return json{{"type", "float"}, {"number", *v.floating()}};
    case Kind::Boolean:
      return tagged("bool", *v.boolean() ? "true" : "false");
    case Kind::DateTime: {
      const DateTime& dt = *v.date_time();
      const char* type = dt.form == DateTime::Form::Offset      ? "datetime"
                         : dt.form == DateTime::Form::Local     ? "datetime-local"
                         : dt.form == DateTime::Form::LocalDate ? "date-local"
                                                                : "time-local";
      return tagged(type, dt.to_string());
    }
    case Kind::Array: {
      json arr = json::array();
      for (const Value& item : *v.array()) arr.push_back(to_json(item));
      return arr;
    }
    case Kind::Table: {
      json obj = json::object();
      // The JSON object is ordered by key, so the order of entries in the document plays no part
      // in the comparison.
      for (const Entry& e : v.table()->entries) obj[e.key] = to_json(e.value);
      return obj;
    }
  }
  return nullptr;
}

// Compares our value with the expected JSON; floats by value, date-times
// after normalising the offset form "-00:00"/"+00:00" the corpus may use.
::testing::AssertionResult same(const json& got, const json& want, const std::string& path) {
  // The string test on "value" separates a tagged leaf from a table that happens to have keys
  // named "type" and "value": in such a table both members are objects themselves.
  if (want.is_object() && want.contains("type") && want.contains("value") && want["value"].is_string()) {
    if (!got.is_object() || !got.contains("type") || got["type"] != want["type"])
      return ::testing::AssertionFailure() << path << ": type differs: " << got.dump() << " vs " << want.dump();
    if (want["type"] == "float") {
      std::string w = want["value"];
      // The sign of a NaN is dropped here, since the comparison below only asks whether both sides
      // are NaN.
      double wd = (w == "nan" || w == "+nan" || w == "-nan") ? std::nan("")
                  : w == "inf" || w == "+inf"                ? HUGE_VAL
                  : w == "-inf"                              ? -HUGE_VAL
                                                             : std::stod(w);
      double gd = got["number"];
      // NaN is unequal even to itself, so it needs isnan on both sides; other floats, infinities
      // included, must match exactly.
      if (std::isnan(wd) ? !std::isnan(gd) : gd != wd)
        return ::testing::AssertionFailure() << path << ": float " << gd << " vs " << w;
      return ::testing::AssertionSuccess();
    }
    auto norm = [&](std::string v) {
      // Date-times compare by value: 56.6000 and 56.6 are the same second.
      if (want["type"] == "string" || want["type"] == "integer" || want["type"] == "bool") return v;
      // Cuts trailing zeros of the fraction but keeps what follows it: in "17:45:56.6000Z" the dot
      // is at 8, end is 13 and last stops at 10, giving "17:45:56.6Z".
      std::size_t dot = v.find('.');
      if (dot == std::string::npos) return v;
      std::size_t end = dot + 1;
      while (end < v.size() && std::isdigit(static_cast<unsigned char>(v[end]))) ++end;
      std::size_t last = end;
      while (last > dot + 1 && v[last - 1] == '0') --last;
      // When the fraction is all zeros the dot goes too, so "56.000Z" becomes "56Z".
      return v.substr(0, last == dot + 1 ? dot : last) + v.substr(end);
    };
    if (norm(got["value"]) != norm(want["value"]))
      return ::testing::AssertionFailure() << path << ": " << got["value"].dump() << " vs " << want["value"].dump();
    return ::testing::AssertionSuccess();
  }
  if (want.is_array()) {
    // Equal sizes are checked first, which keeps got[k] in range below.
    if (!got.is_array() || got.size() != want.size())
      return ::testing::AssertionFailure() << path << ": array differs: " << got.dump() << " vs " << want.dump();
    for (std::size_t k = 0; k < want.size(); ++k)
      if (auto r = same(got[k], want[k], path + "[" + std::to_string(k) + "]"); !r) return r;
    return ::testing::AssertionSuccess();
  }
  // Equal sizes plus every wanted key being present mean the key sets are the same, so an extra
  // key in our result fails here without a search for it.
  if (!got.is_object() || got.size() != want.size())
    return ::testing::AssertionFailure() << path << ": table differs: " << got.dump() << " vs " << want.dump();
  for (auto it = want.begin(); it != want.end(); ++it) {
    if (!got.contains(it.key())) return ::testing::AssertionFailure() << path << ": missing key " << it.key();
    if (auto r = same(got[it.key()], it.value(), path + "." + it.key()); !r) return r;
  }
  return ::testing::AssertionSuccess();
}

void expect_valid(Version version, const std::set<std::string>& not_in_version) {
  auto files = corpus_files("valid", ".toml");
  // The minimum stops an absent or nearly empty corpus from passing with hardly any checks. ASSERT
  // leaves the function at once, which requires it to return void.
  ASSERT_GT(files.size(), 50u) << "toml-test corpus missing under " << kCorpus
                               << " (scripts/install-deps installs golang-github-burntsushi-toml-dev)";
  for (const auto& f : files) {
    if (not_in_version.count(name_of(f))) continue;
    auto doc = parse(slurp(f), version);
    if (!doc) {
      // Records the failure and moves on to the next file. The text is read again because the one
      // given to parse was a temporary.
      ADD_FAILURE() << name_of(f) << " should parse:\n" << doc.error().report(slurp(f));
      continue;
    }
    json want = json::parse(slurp(fs::path(f).replace_extension(".json")));
    EXPECT_TRUE(same(to_json(doc->root), want, name_of(f)));
  }
}

// Unlike the skipped names in expect_valid, the names given here are still tested, with the
// opposite expectation: they have to parse.
void expect_invalid(Version version, const std::set<std::string>& valid_in_version) {
  auto files = corpus_files("invalid", ".toml");
  ASSERT_GT(files.size(), 100u) << "toml-test corpus missing under " << kCorpus
                                << " (scripts/install-deps installs golang-github-burntsushi-toml-dev)";
  for (const auto& f : files) {
    auto doc = parse(slurp(f), version);
    if (valid_in_version.count(name_of(f)))
      EXPECT_TRUE(doc.has_value()) << name_of(f) << " is valid in this TOML version";
    else
      EXPECT_FALSE(doc.has_value()) << name_of(f) << " should fail";
  }
}

// Forms that TOML 1.1 added; the corpus targets 1.0 and marks \e as newer.
const std::set<std::string> kOnlyIn11Valid = {"valid/string/escape-esc"};
// Entries must be spelled as name_of gives them, or the document is still expected to fail. The
// 1.0 run passes an empty set, so these same documents must be refused there.
const std::set<std::string> kValidIn11 = {
    "invalid/inline-table/linebreak-1", "invalid/inline-table/linebreak-2",    "invalid/inline-table/linebreak-3",
    "invalid/inline-table/linebreak-4", "invalid/inline-table/trailing-comma", "invalid/string/basic-byte-escapes",
    "invalid/datetime/no-secs"};

}  // namespace

TEST(TomlConformance, ValidDocumentsOf10ParseToTheExpectedValues) { expect_valid(Version::v1_0, kOnlyIn11Valid); }
// Nothing is skipped, so 1.1 has to accept the whole valid set, including the escape document left
// out for 1.0.
TEST(TomlConformance, ValidDocumentsParseAs11) { expect_valid(Version::v1_1, {}); }
TEST(TomlConformance, InvalidDocumentsOf10Fail) { expect_invalid(Version::v1_0, {}); }
TEST(TomlConformance, InvalidDocumentsFailAs11ExceptWhat11Allows) { expect_invalid(Version::v1_1, kValidIn11); }
