/*
 * Checks how the client is built, where its base address comes from and which addresses are
 * accepted. No request is sent: the agent is only asked for its options. The environment cases use
 * ScopedEnv blocks, so each value applies to its own check.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "zem_base/testing/scoped_env.hpp"
#include "zem_orvo/client.hpp"

namespace zem_orvo {
namespace {

TEST(OrvoClient, TrailingSlashesGoAndTheAgentHasItsLimits) {
  const OrvoClient client = orvo_client_new("https://orvo.example//", std::string(44, 't'));
  EXPECT_EQ(client.base, "https://orvo.example");
  EXPECT_EQ(client.token, std::string(44, 't'));
  ASSERT_TRUE(client.agent);
  EXPECT_EQ(client.agent->options().user_agent, "Zem/0.1.5 zem_orvo");
  EXPECT_EQ(client.agent->options().limits.total, std::chrono::seconds(300));
  EXPECT_EQ(client.agent->options().limits.connect, std::chrono::seconds(15));
  // An address of nothing but slashes ends up empty, which is why the stripping loop tests for
  // empty before it looks at the last character.
  EXPECT_EQ(orvo_client_new("///", std::nullopt).base, "");
}

TEST(OrvoClient, BaseAddressFromTheEnvironment) {
  {
    zem::testing::ScopedEnv env("ZEM_ORVO_API", " http://127.0.0.1:9/api ");
    EXPECT_EQ(orvo_api_base(), "http://127.0.0.1:9/api");
  }
  // An unset variable and one holding only blanks must both lead to the default address.
  for (std::optional<std::string> unset : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    zem::testing::ScopedEnv env("ZEM_ORVO_API", unset);
    EXPECT_EQ(orvo_api_base(), kDefaultOrvoApi);
  }
}

TEST(OrvoClient, WhereTheTokenMayGoAndWhatTheBrowserOpens) {
  struct Case {
    const char* address;
    bool service;
    bool browser;
  };
  // The two answers differ only for http on a loopback host: the service may live there, but the
  // browser is not sent there.
  const Case cases[] = {
      {"https://orvo.zem.dev/api/v1", true, true},
      {"http://127.0.0.1:8080", true, false},
      {"http://localhost/api", true, false},
      {"http://[::1]:9", true, false},
      {"http://orvo.zem.dev", false, false},
      {"ftp://orvo.zem.dev", false, false},
      {"javascript:alert(1)", false, false},
      {"file:///etc/passwd", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_service_address(c.address).has_value(), c.service) << c.address;
    EXPECT_EQ(is_browser_address(c.address), c.browser) << c.address;
  }
}

}  // namespace
}  // namespace zem_orvo
