// What the runtime reads from circuits.settings.toml and circuits.lock, the
// service's base address and token endpoint, and token replies.
#include <gtest/gtest.h>

#include "zem_multiplayer/settings.hpp"

namespace zem_multiplayer {
namespace {

// Checks the functions that turn file text, addresses and reply bodies into settings, a yes or no,
// a URL or a token. They take strings, so the tests need no project folder or server. Most are
// tables of cases that print the input when one fails. The settings and lock readers answer bad
// text with a fallback value, while the token functions return an error whose text is checked.
TEST(MultiplayerSettingsFile, ReadsTheCircuitTableWithDefaults) {
  MultiplayerSettings defaults;
  // Spells out the default values, as its first case sets nothing but the environment.
  const MultiplayerSettings env{.environment = "env-42",
                                .world = "main",
                                .tokens = "anonymous",
                                .token_url = "",
                                .connect_url = std::string(kDefaultConnectUrl)};
  const MultiplayerSettings full{.environment = "e",
                                 .world = "arena",
                                 .tokens = "backend",
                                 .token_url = "https://game.example/token",
                                 .connect_url = "wss://rt.example/realtime/connect"};

  struct Case {
    const char* text;
    MultiplayerSettings expected;
  };
  // The environment is trimmed, including the wide space U+3000. An empty or wrongly typed world
  // falls back to main without spoiling the rest of the table, an unknown key is ignored, and text
  // that doesn't parse gives the defaults.
  const Case cases[] = {
      {"[\"zem.multiplayer\"]\nenvironment = \"  env-42  \"\n", env},
      {"[zem.multiplayer]\nenvironment = \"env-42\"\n", defaults},  // a table inside a table "zem"
      {"[\"zem.multiplayer\"]\nenvironment = \"env-42\"\nworld = \"\"\n", env},
      {"[\"zem.multiplayer\"]\nenvironment = \"env-42\"\nworld = 3\nextra = 1\n", env},
      {"[\"zem.multiplayer\"]\nenvironment = \" \\u3000\\t\"\n", defaults},
      {"\"zem.multiplayer\" = 1\n", defaults},
      {"not toml [", defaults},
      {"", defaults},
      {"[\"zem.multiplayer\"]\nenvironment = \"e\"\nworld = \"arena\"\ntokens = \"backend\"\n"
       "token_url = \"https://game.example/token\"\nconnect_url = \"wss://rt.example/realtime/connect\"\n",
       full},
  };
  for (const auto& c : cases) EXPECT_EQ(read_multiplayer_settings(c.text), c.expected) << c.text;
}

TEST(MultiplayerSettingsFile, LockGate) {
  struct Case {
    const char* text;
    bool enabled;
  };
  // One entry that isn't disabled is enough, even after a disabled one with the same id. Just the
  // boolean false disables, so the string no leaves the circuit on. Ids are case-sensitive, and a
  // broken or missing list means off.
  const Case cases[] = {
      {"[[circuit]]\nid = \"zem.multiplayer\"\nenabled = false\n\n[[circuit]]\nid = \"zem.multiplayer\"\n", true},
      {"[[circuit]]\nid = \"zem.multiplayer\"\nenabled = false\n", false},
      {"[[circuit]]\nid = \"zem.multiplayer\"\nenabled = \"no\"\n", true},
      {"[[circuit]]\nid = \"zem.multiplayer\"\n", true},
      {"[[circuit]]\nid = \"Zem.Multiplayer\"\n", false},
      {"[[circuit]]\nid = \"zem.cinematics\"\n", false},
      {"circuit = 3\n", false},
      {"version = 1\n", false},
      {"[[circuit]\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(multiplayer_circuit_enabled(c.text), c.enabled) << c.text;
}

TEST(MultiplayerSettingsFile, BaseAddressAndTokenEndpoint) {
  EXPECT_EQ(service_base_url("wss://any.host/api/v1/realtime/connect/"), "https://any.host/api/v1");
  EXPECT_EQ(service_base_url("ws://127.0.0.1:8080/realtime/connect"), "http://127.0.0.1:8080");
  // The trailing slashes go first, then each repeated /realtime/connect, which leaves the host
  // alone.
  EXPECT_EQ(service_base_url("wss://h/realtime/connect/realtime/connect//"), "https://h");

  MultiplayerSettings s;
  EXPECT_EQ(token_endpoint(s), "https://api.zem.dev/api/v1/multiplayer/tokens/anonymous");
  // The comparison is case-sensitive: Backend isn't backend, so the anonymous endpoint is used and
  // token_url is ignored.
  s.tokens = "Backend";
  s.token_url = "https://game/token";
  EXPECT_EQ(token_endpoint(s), "https://api.zem.dev/api/v1/multiplayer/tokens/anonymous");
  s.tokens = "backend";
  EXPECT_EQ(token_endpoint(s), "https://game/token");
  s.token_url.clear();
  // Empty means there is nowhere to ask; TokenSource turns that into an error.
  EXPECT_EQ(token_endpoint(s), "");
}

TEST(TokenReply, TokenOrErrorMessageOrNone) {
  struct Case {
    const char* body;
    bool ok;
    const char* text;
  };
  // A string token wins, then error.message. Fields of another type count as missing, so they end
  // in the general text.
  const Case cases[] = {
      {R"({"token": "abc"})", true, "abc"},
      {R"({"error": {"message": "environment disabled"}})", false, "environment disabled"},
      {R"({"error": "nope"})", false, "no token in the reply"},
      {R"({"token": 5})", false, "no token in the reply"},
      {"{}", false, "no token in the reply"},
      {"[]", false, "no token in the reply"},
  };
  for (const auto& c : cases) {
    auto r = token_from_reply(c.body);
    ASSERT_EQ(r.has_value(), c.ok) << c.body;
    EXPECT_EQ(c.ok ? *r : r.error().to_string(), c.text) << c.body;
  }
  auto bad = token_from_reply("<html>");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().to_string().empty());
}

TEST(TokenReply, BackendWithoutUrlFailsWithoutTraffic) {
  // The empty URL is what token_endpoint gives for backend tokens without a token_url.
  TokenSource source("", "e", "p-1");
  std::atomic<bool> stop{false};
  auto r = source.fetch(stop);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "set the backend token URL in Project \u2192 Multiplayer");
}

}  // namespace
}  // namespace zem_multiplayer
