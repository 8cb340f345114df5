// One table of faulty replies, each read as bytes, as text and as streams
// that deliver 1 or 7 bytes at a time: the message, line and column must be
// exact. A stream counts the byte it holds as look-ahead as taken, so an
// error found just after a number stands one column further on.
#include <gtest/gtest.h>

#include "registry_support.hpp"
#include "zem_circuit/registry.hpp"

namespace zem_circuit {
namespace {

using testing::Input;
using testing::input_name;
using testing::kInputs;
using testing::read_as;

enum class Reply { Page, Releases, HookManifest };

struct Case {
  Reply reply;
  std::string_view text;
  std::string_view message;
  std::uint64_t line;
  std::uint64_t column;         // bytes and text
  std::uint64_t stream_column;  // streams
};

const Case kCases[] = {
      {Reply::Page, R"({"circuits":[{"id":"a","name":"n","description":"d","publisher":["p","P"],"latest":null,"latest":null}],"total":1,"page":1,"per_page":1})", "duplicate field `latest`", 1, 96, 96},
      {Reply::Page, R"({"circuits":[],"per_page":1})", "missing field `total`", 1, 28, 28},
      {Reply::Page, R"({"circuits":[{"id":"a","description":"d"}],"total":1,"page":1,"per_page":1})", "missing field `name`", 1, 41, 41},
      {Reply::Page, R"({"circuits":[{"id":"a","name":"n","description":"d","publisher":["p","P"],"release_count":4294967296}],"total":1,"page":1,"per_page":1})", "invalid value: integer `4294967296`, expected u32", 1, 100, 101},
      {Reply::Page, R"({"circuits":[],"total":-1,"page":1,"per_page":1})", "invalid value: integer `-1`, expected u32", 1, 25, 26},
      {Reply::Page, R"({"circuits":[{"id":"a","name":"n","description":"d","publisher":["p","P"],"latest":{"version":"1","channel":"c","zem":"*","platforms":[],"published_at":9223372036854775808}}],"total":1,"page":1,"per_page":1})", "invalid value: integer `9223372036854775808`, expected i64", 1, 171, 172},
      {Reply::Releases, R"({"releases":[{"version":"1","channel":"c","zem":"*","platforms":[],"published_at":9223372036854775808,"release":[{"schema":1,"circuit":["a.b","N","p","d",[],"1","s","MIT","*",[]]},["f","s",1]]}]})", "invalid value: integer `9223372036854775808`, expected i64", 1, 193, 193},
      {Reply::Releases, R"({"releases":[{"version":"1","channel":"c","zem":"*","platforms":[],"published_at":1.5e9,"release":[{"schema":1,"circuit":["a.b","N","p","d",[],"1","s","MIT","*",[]]},["f","s",1]]}]})", "invalid type: floating point `1500000000.0`, expected i64", 1, 179, 179},
      {Reply::Releases, R"({"releases":[{"version":"1","channel":"c","zem":"*","platforms":[],"published_at":1,"release":[{"schema":1,"circuit":["a.b","N","p","d",[],"1","s","MIT","*",[]]},{"file":"f","sha256":"s","size":-1}]}]})", "invalid value: integer `-1`, expected u64", 1, 196, 197},
      {Reply::Releases, R"({"releases":[{"version":"1","channel":"c","zem":"*","platforms":[],"published_at":1,"release":[{"schema":1,"circuit":["a.b","N","p","d",[],"1","s","MIT","*",[]]},{"file":"f","sha256":"s","size":42.0}]}]})", "invalid type: floating point `42.0`, expected u64", 1, 198, 199},
      {Reply::Releases, R"({"releases":[{"channel":"c","zem":"*"}]})", "missing field `release`", 1, 38, 38},
      {Reply::Releases, R"({"releases":[{"x":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}]})", "recursion limit exceeded", 1, 143, 143},
      {Reply::Releases, R"({"releases":[{"x":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]],"version":"1","channel":"c","zem":"*","platforms":[],"published_at":"soon","release":[{"schema":1,"circuit":["a.b","N","p","d",[],"1","s","MIT","*",[]]},["f","s",1]]}]})", "invalid type: string \"soon\", expected i64", 1, 433, 433},
      {Reply::Page, R"({"circuits":[],"total":1,"page":1,"per_page":1,})", "trailing comma", 1, 48, 48},
      {Reply::Page, R"({"circuits":[{"id":"a","name":"n","description":"d","publisher":["p","P"],"latest":nul}],"total":1,"page":1,"per_page":1})", "expected ident", 1, 87, 87},
      {Reply::Page, "{\n  \"circuits\": [],\n  \"total\": 1,\n  \"page\": 4294967296 \n}", "invalid value: integer `4294967296`, expected u32", 4, 20, 21},
      {Reply::HookManifest, R"({"permissions":[{"reason":"r"}]})", "data did not match any variant of untagged enum Permission", 1, 30, 30},
      {Reply::HookManifest, R"({"permissions":[{"id":"a","sensitive":"yes"}]})", "data did not match any variant of untagged enum Permission", 1, 44, 44},
      {Reply::HookManifest, R"({"permissions":[{"id":"a","id":"b"}]})", "data did not match any variant of untagged enum Permission", 1, 35, 35},
      {Reply::HookManifest, R"({"permissions":[["a"]]})", "data did not match any variant of untagged enum Permission", 1, 21, 21},
      {Reply::HookManifest, R"({"permissions":[null]})", "data did not match any variant of untagged enum Permission", 1, 20, 20},
      {Reply::HookManifest, R"({"permissions":[{"id":3}]})", "data did not match any variant of untagged enum Permission", 1, 24, 24},
      {Reply::HookManifest, R"({"permissions":[3]})", "data did not match any variant of untagged enum Permission", 1, 17, 18},
      {Reply::HookManifest, R"({"capabilities":{"publishing":{"actions":[{"id":"a","mode":{"guided-action": 1},"description":"d"}]}}})", "invalid type: integer `1`, expected unit", 1, 78, 79},
      {Reply::HookManifest, R"({"capabilities":{"publishing":{"actions":[{"id":"a","mode":3,"description":"d"}]}}})", "expected value", 1, 60, 60},
      {Reply::HookManifest, R"({"capabilities":{"publishing":{"actions":[{"id":"a","mode":"Guided-Action","description":"d"}]}}})", "unknown variant `Guided-Action`, expected one of `official-api`, `official-command`, `local-preparation`, `guided-action`, `unsupported`", 1, 74, 74},
};

std::optional<zem_json::ReadError> error_of(Reply reply, Input k, std::string_view text) {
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
  return std::nullopt;
}

TEST(RegistryErrors, ExactPlacesThroughEveryInputKind) {
  for (const Case& c : kCases) {
    for (Input k : kInputs) {
      bool stream = k == Input::Stream1 || k == Input::Stream7;
      auto e = error_of(c.reply, k, c.text);
      ASSERT_TRUE(e) << input_name(k) << ": " << c.text;
      EXPECT_EQ(*e, (zem_json::ReadError{std::string(c.message), c.line, stream ? c.stream_column : c.column}))
          << input_name(k) << ": " << c.text << "\n  got: " << e->to_string();
    }
  }
}

}  // namespace
}  // namespace zem_circuit
