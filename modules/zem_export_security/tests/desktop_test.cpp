#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support.hpp"
#include "zem_export_security/desktop.hpp"
#include "zem_export_security/registry.hpp"

using namespace zem_export_security;
using namespace zem_export_security::testing;
namespace fs = std::filesystem;

namespace {

// One HTTP exchange with the server on 127.0.0.1: the whole reply.
std::string fetch(std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "connect failed";
  }
  (void)!::write(fd, request.data(), request.size());
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) reply.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return reply;
}

std::string status_of(std::uint16_t port, const std::string& target) {
  std::string reply = fetch(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
  return reply.substr(0, reply.find("\r\n"));
}

}  // namespace

TEST(PreviewServer, ServesOnlyFilesInsideTheFolder) {
  TempDir dir;
  dir.put("web/index.html", "<h1>game</h1>");
  dir.put("web/game/data.bin", "0123");
  dir.put("secret.txt", "private");
  fs::create_symlink(dir / "secret.txt", dir / "web/leak.txt");
  fs::create_directory_symlink(dir.path(), dir / "web/up");
  fs::create_symlink(dir / "web/game/data.bin", dir / "web/alias.bin");

  auto server = PreviewServer::start(dir / "web");
  ASSERT_TRUE(server) << server.error().to_string();
  const std::uint16_t port = (*server)->port();
  ASSERT_NE(port, 0);

  std::string index = fetch(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(index.substr(0, index.find("\r\n")), "HTTP/1.1 200 OK");
  EXPECT_NE(index.find("Content-Type: text/html"), std::string::npos);
  EXPECT_TRUE(index.ends_with("\r\n\r\n<h1>game</h1>"));
  EXPECT_TRUE(fetch(port, "GET /game/data.bin HTTP/1.1\r\n\r\n").ends_with("0123"));
  EXPECT_TRUE(fetch(port, "GET /alias.bin HTTP/1.1\r\n\r\n").ends_with("0123")) << "a link that stays inside";
  std::string head = fetch(port, "HEAD /game/data.bin HTTP/1.1\r\n\r\n");
  EXPECT_NE(head.find("Content-Length: 4"), std::string::npos);
  EXPECT_TRUE(head.ends_with("\r\n\r\n"));

  for (const char* target : {"/../secret.txt", "/game/../../secret.txt", "/%2e%2e/secret.txt", "/leak.txt",
                             "/up/secret.txt", "/game", "/missing", "/game/data.bin%00.html", "secret.txt", "/%2"})
    EXPECT_NE(status_of(port, target), "HTTP/1.1 200 OK") << target;
  EXPECT_EQ(status_of(port, "/leak.txt"), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(fetch(port, "POST / HTTP/1.1\r\n\r\n").substr(0, 30), "HTTP/1.1 405 Method Not Allowe");

  // Listening on the loopback address only.
  std::string ss = zem_export_security::testing::slurp("/proc/net/tcp");
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  EXPECT_NE(ss.find(local), std::string::npos) << "bound to 127.0.0.1:" << port;

  (*server)->stop();
  EXPECT_NE(status_of(port, "/"), "HTTP/1.1 200 OK") << "no answer once stopped";
}

TEST(DesktopHelpers, OpenUrlPassesOneArgumentWithoutAShell) {
  TempDir dir;
  const fs::path log = dir / "args.txt";
  dir.put("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + log.string() + "'\n");
  fs::permissions(dir / "bin/xdg-open", fs::perms::owner_all);
  ScopedEnv path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");

  auto wait_for_log = [&] {
    for (int k = 0; k < 500 && !fs::exists(log); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string text = slurp(log);
    fs::remove(log);
    return text;
  };
  const std::string url = "https://example.com/a b?x=1;touch " + (dir / "pwned").string() + "&$(id)";
  open_url(url);
  EXPECT_EQ(wait_for_log(), "1\n" + url + "\n");
  EXPECT_FALSE(fs::exists(dir / "pwned"));

  open_folder(dir / "some folder");
  EXPECT_EQ(wait_for_log(), "1\n" + (dir / "some folder").string() + "\n");

  auto cards = scan_hooks({});
  auto r = start_web_preview_server(dir.path(), std::get<ExportCard>(cards[8]));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "This build is for PlayStation 5, not this computer");
  auto linux_card = std::get<ExportCard>(cards[0]);
  EXPECT_EQ(start_web_preview_server(dir.path(), linux_card).error().to_string(), "bad export folder");
}
