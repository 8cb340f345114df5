// Exporter event lines, status labels and secret masking.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "zem_hook/protocol.hpp"

using namespace zem_hook;

namespace {

// Pins how lines printed by a hook become events, and what the helpers for labels and secret
// masking return. The transcript is read in binary and split only at newlines, so a carriage
// return stays on its line for the parser to deal with. parse_event_line turns a line that is not
// an event into log text, while parse_event_json returns the reading error and parse_hook_event
// takes the next event from a shared reader. If the transcript can't be opened the list is empty,
// and the first checked access to it throws.
std::vector<std::string> transcript_lines() {
  std::ifstream in(std::string(ZEM_TEST_DATA) + "/exporter-transcript.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(text, line, '\n')) lines.push_back(line);
  return lines;
}

// Builds the expected event for a line that reads as log text, whether it came from a log event or
// was not an event at all.
Event log(std::string line) { return Event{Event::Log{std::move(line)}}; }

}  // namespace

// Entries in the expected list stand in transcript order, one for each line. An entry that passes
// a line of the transcript back through log() says that this line is not taken as an event and
// comes out unchanged, so such a line must not end in white space.
TEST(HookEvents, RecordedTranscript) {
  std::vector<std::string> lines = transcript_lines();
  using E = Event;
  const std::vector<Event> want = {
      E{E::Progress{"Preparing depot", 0.0f}},
      log("   steamcmd: logging in"),
      E{E::Progress{"Uploading", 0.5f}},
      log(""),
      E{E::Check{"app", "store", "App id", CheckStatus::NeedsAttention, "", Fulfilment::Local, "store.app_id",
                 std::nullopt}},
      E{E::Check{"", "s", "", CheckStatus::RequiresPlatform, "d", Fulfilment::Manual, std::nullopt, std::nullopt}},
      log(lines.at(6)),
      log(lines.at(7)),
      log(lines.at(8)),
      log(lines.at(9)),
      log("  kept as written  "),
      log(lines.at(11)),
      log(lines.at(12)),
      log(lines.at(13)),
      E{E::Artifact{"Depot", "out/depot.zip"}},
      E{E::Need{NeedKind::SignIn, "Sign in to Steam", "https://example.com/login"}},
      log(lines.at(16)),
      log(lines.at(17)),
      log(lines.at(18)),
      log(lines.at(19)),
      E{E::Progress{"x", std::nullopt}},
      E{E::Progress{"x", 0.1f}},
      log(lines.at(22)),
      log("caf\xC3\xA9 \"q\""),
      E{E::Result{true, "Uploaded", "", "1234", std::nullopt}},
      log(lines.at(25)),
      E{E::Need{NeedKind::Authorization, "m", "u"}},
      log(lines.at(27)),
  };
  // Stops the test on a length mismatch, because the loop indexes both lists with the same
  // counter.
  ASSERT_EQ(lines.size(), want.size());
  for (std::size_t k = 0; k < lines.size(); ++k) EXPECT_EQ(parse_event_line(lines[k]), want[k]) << "line " << k + 1;
  // A line that stays log text keeps exactly what the program wrote, apart
  // from trailing white space.
  EXPECT_EQ(lines.at(6).back(), '}');
}

TEST(HookEvents, WhiteSpaceAroundLines) {
  // White space, carriage return included, is cut at the end only, since indentation is part of
  // what a program printed.
  EXPECT_EQ(parse_event_line(" \t plain text \t\r"), log(" \t plain text"));
  EXPECT_EQ(parse_event_line(" \r\n\t"), log(""));
  // The bytes E2 80 83 are an em space in UTF-8. It is skipped on both sides of the object, so
  // trimming must know Unicode white space and not just ASCII.
  EXPECT_EQ(parse_event_line("\xE2\x80\x83{\"type\":\"log\",\"line\":\"x\"}\xE2\x80\x83\r"), log("x"));
  // Leading white space stays on a line that is not an event, even when it
  // is not ASCII.
  EXPECT_EQ(parse_event_line("\xE2\x80\x83 not json \xE2\x80\x83"), log("\xE2\x80\x83 not json"));
  // An opening brace alone doesn't make an event: when the JSON can't be read, the text is kept as
  // a log line.
  EXPECT_EQ(parse_event_line("{broken"), log("{broken"));
}

TEST(HookEvents, ReadingErrorsStayInside) {
  // Pairs a JSON text with the exact error message. These go through parse_event_json because
  // parse_event_line would hide the error by returning a log event.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"{\"type\":\"log\",\"type\":\"log\",\"line\":\"x\"}", "duplicate field `type`"},
      {"{\"line\":\"x\"}", "missing field `type`"},
      {"{\"type\":\"log\"}", "missing field `line`"},
      {"{\"type\":\"log\",\"line\":\"a\",\"line\":\"b\"}", "duplicate field `line`"},
      {"{\"type\":\"Log\",\"line\":\"x\"}",
       "unknown variant `Log`, expected one of `progress`, `log`, `check`, `artifact`, `need`, `result`"},
      {"{\"type\":\"progress\",\"message\":\"m\",\"fraction\":\"1\"}", "invalid type: string \"1\", expected f32"},
      {"{\"type\":\"result\",\"ok\":1,\"message\":\"m\"}", "invalid type: integer `1`, expected a boolean"},
      {"{\"type\":\"artifact\",\"label\":null,\"path\":\"p\"}", "invalid type: null, expected a string"},
      {"[\"log\",\"x\"]", "invalid type: sequence, expected internally tagged enum Event"},
      {"{\"type\":\"need\",\"need\":{\"tool\":[]},\"message\":\"m\"}", "invalid type: value, expected unit"},
      {"{\"type\":\"need\",\"need\":{\"tool\":{\"a\":1}},\"message\":\"m\"}", "invalid type: value, expected unit"},
      {"{\"type\":\"need\",\"need\":{},\"message\":\"m\"}", "expected enum NeedKind as a string or one key"},
      {"{\"type\":\"need\",\"need\":2,\"message\":\"m\"}", "invalid type: integer `2`, expected enum NeedKind"},
      {"{\"type\":\"log\",\"line\":\"x\"} {}", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = parse_event_json(c.text);
    // The error may be read only when there is no value, so a text that parses by mistake ends the
    // test here.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
  // The type key may come after the fields it governs, and white space around the object is
  // allowed.
  auto ok = parse_event_json("  {\"line\":\"x\",\"type\":\"log\"}\n\t");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(*ok, log("x"));
}

TEST(HookEvents, DeepNestingIsRefusedWithoutRecursion) {
  // Unknown keys may hold any value, but not nesting beyond the budget; a
  // hostile line of great depth is log text, not a crash.
  std::string shallow =
      "{\"type\":\"log\",\"line\":\"x\",\"extra\":" + std::string(100, '[') + std::string(100, ']') + "}";
  // A hundred arrays inside the outer object stay within the budget, and the unknown key that
  // holds them is dropped without an error.
  EXPECT_EQ(parse_event_line(shallow), log("x"));

  // With 200000 levels, a parser that called itself for each bracket could run out of stack, so
  // the limit has to stop the descent early.
  std::string deep =
      "{\"type\":\"log\",\"line\":\"x\",\"extra\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  auto r = parse_event_json(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
  // The refused line comes back whole as log text, not shortened at the point where parsing
  // stopped.
  EXPECT_EQ(parse_event_line(deep), log(deep));
}

TEST(HookEvents, EventsFollowOneAnotherOnOneReader) {
  // Both objects sit in one buffer, so each call must stop right after its own object and leave
  // the rest for the next.
  zem_json::Reader reader(
      "{\"type\":\"progress\",\"message\":\"a\",\"fraction\":0.25}\n"
      "{\"ok\":false,\"details\":\"see log\",\"message\":\"failed\",\"url\":null,\"type\":\"result\"}\n");
  auto first = parse_hook_event(reader);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(*first, (Event{Event::Progress{"a", 0.25f}}));
  auto second = parse_hook_event(reader);
  ASSERT_TRUE(second) << second.error().to_string();
  // Here type is the last key, and a null url reads the same as one that was not given.
  EXPECT_EQ(*second, (Event{Event::Result{false, "failed", "see log", std::nullopt, std::nullopt}}));
  // Finishing succeeds with only the final newline left to read.
  EXPECT_TRUE(reader.finish());
}

TEST(HookEvents, StatusLabelsAndNames) {
  EXPECT_EQ(check_status_label(CheckStatus::Ready, "x"), "Ready");
  EXPECT_EQ(check_status_label(CheckStatus::NeedsAttention, "x"), "Needs attention");
  EXPECT_EQ(check_status_label(CheckStatus::Missing, "x"), "Missing");
  // The second argument appears only in this label; the other statuses ignore the "x" they are
  // given. An empty platform name leaves the space after "Requires" in place.
  EXPECT_EQ(check_status_label(CheckStatus::RequiresPlatform, "Steam Deck"), "Requires Steam Deck");
  EXPECT_EQ(check_status_label(CheckStatus::RequiresPlatform, ""), "Requires ");
  EXPECT_EQ(check_status_label(CheckStatus::NotApplicable, "x"), "Not applicable");
  EXPECT_EQ(check_status_name(CheckStatus::RequiresPlatform), "requires-platform");
  EXPECT_EQ(need_kind_name(NeedKind::SignIn), "sign-in");
  EXPECT_EQ(need_kind_name(NeedKind::Tool), "tool");
}

// Two rules are covered. A listed secret is replaced wherever it occurs, but only if it is long
// enough: "abc" stays and "abcd" becomes ***. Separately, a secret word in any letter case, even
// inside a longer word, followed later by a colon or equals sign has the text after that sign
// replaced by a space and ***. A separator that comes before the word doesn't count, so "x=1 token
// expired" is unchanged.
TEST(RedactSecrets, MasksSecretsAndCutsAfterSecretWords) {
  struct Case {
    const char* line;
    // When this is empty, only the rule about secret words can change the line.
    std::vector<std::string> secrets;
    const char* result;
  } cases[] = {
      {"key abc here abc", {"abc"}, "key abc here abc"},
      {"abcd and abcd again", {"abcd"}, "*** and *** again"},
      {"uploading depot 1234 of 1235", {"1234", "xy"}, "uploading depot *** of 1235"},
      {"nothing to hide", {}, "nothing to hide"},
      {"MyPASSWORDfield = hunter2 and more", {}, "MyPASSWORDfield = ***"},
      {"Token: abc:def", {}, "Token: ***"},
      {"the token expired", {}, "the token expired"},
      {"x=1 token expired", {}, "x=1 token expired"},
      {"password changed at 12:30", {}, "password changed at 12: ***"},
      {"token=abc password=def", {}, "token=abc password= ***"},
      {"Steam Guard code: 12345", {}, "Steam Guard code: ***"},
      {"AUTH_CODE=999", {}, "AUTH_CODE= ***"},
      {"secretive answer", {}, "secretive answer"},
      {"login bob hunter22 ok", {"hunter22"}, "login bob *** ok"},
      {"passwd hunter22=x", {"hunter22"}, "passwd ***= ***"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.line, c.secrets), c.result) << c.line;
}
