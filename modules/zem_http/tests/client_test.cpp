/*
 * Checks the HTTP client against live servers on the loopback address: scripted plain http ones,
 * the openssl tool and a small Python https server. Most cases script some routes, send requests
 * through a Client and compare the answer, and often the server's log, with what was scripted.
 * They hold the client to one distinction: an HTTP status, even 500, is an answer, while a
 * refused, dropped, cancelled or timed-out request is an error. The TLS cases make their own
 * certificate and name it in SSL_CERT_FILE, which belongs to the whole process, so they put the
 * old value back at their end.
 */
#include "zem_http/client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "zem_base/testing/temp_dir.hpp"
#include "zem_http/testing/loopback_server.hpp"
#include "zem_json/codec.hpp"

extern char** environ;

namespace {
using zem_http::Client;
using zem_http::ClientOptions;
using zem_http::Request;
using zem_http::testing::LoopbackServer;
using zem_http::testing::RecordedRequest;
using zem_http::testing::ScriptedResponse;
using namespace std::chrono_literals;

// `total` varies by test, while the connect limit stays at 2000 ms even where the total is
// shorter.
ClientOptions quick(std::chrono::milliseconds total = 5000ms) {
  ClientOptions o;
  o.user_agent = "ZemTest/1.0";
  o.limits.total = total;
  o.limits.connect = 2000ms;
  return o;
}

TEST(HttpClient, SendsRequestsAsGivenAndReadsTheAnswer) {
  LoopbackServer server;
  server.on("/things", ScriptedResponse{.status = 201, .headers = {{"X-Kind", "thing"}}, .body = "made"});
  Client client(quick());
  // Credentials are given apart from the ordinary headers, which lets the client treat them
  // differently on a redirect. On the wire they are still a normal header, as the checks on the
  // server's log show.
  Request req{.method = "POST",
              .url = server.url("/things?a=1"),
              .headers = {{"content-type", "application/json"}},
              .credentials = {{"authorization", "Bearer t0k"}},
              .body = R"({"n":1})"};
  auto res = client.send(req);
  ASSERT_TRUE(res) << res.error().to_string();
  EXPECT_EQ(res->status(), 201);
  // Set as "X-Kind" and asked for as "x-kind": the lookup has to ignore case.
  EXPECT_EQ(res->header("x-kind"), "thing");
  // The server derives the length from "made", as the script declares none.
  EXPECT_EQ(res->content_length(), 4u);
  auto body = res->read_all(1024);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "made");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/things?a=1");
  EXPECT_EQ(seen[0].path(), "/things");
  // This one comes from the client's options, not from the request.
  EXPECT_EQ(seen[0].header("User-Agent"), "ZemTest/1.0");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer t0k");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"n":1})");
}

TEST(HttpClient, ErrorStatusesAreAnswersWithReadableBodies) {
  LoopbackServer server;
  for (unsigned status : {400u, 401u, 404u, 500u, 502u}) {
    // Each round replaces the "/s" route on the same running server.
    server.on("/s", ScriptedResponse{.status = status, .body = "<html>status " + std::to_string(status) + "</html>"});
    Client client(quick());
    auto res = client.send({.url = server.url("/s")});
    ASSERT_TRUE(res) << status;
    EXPECT_EQ(res->status(), status);
    // A failed read becomes an empty string here, which can't equal the expected text, so the
    // check fails without touching a missing value.
    EXPECT_EQ(res->read_all(1 << 20).value_or(""), "<html>status " + std::to_string(status) + "</html>");
  }
  Client client(quick());
  // The server answers 404 by itself for a target without a route.
  auto missing = client.send({.url = server.url("/unscripted")});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status(), 404);
}

TEST(HttpClient, ConnectionPoolServesSeveralRequestsOfOneClient) {
  LoopbackServer server;
  server.on("/a", ScriptedResponse{.body = "one"});
  // This route is longer than "/a" only by its query, and the server prefers the exact match, so
  // "two" shows that the query was sent unchanged.
  server.on("/a?x=2", ScriptedResponse{.body = "two"});
  Client client(quick());
  for (int i = 0; i < 3; ++i) {
    auto res = client.send({.url = server.url("/a")});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->read_all(100).value_or(""), "one");
  }
  auto exact = client.send({.url = server.url("/a?x=2")});
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->read_all(100).value_or(""), "two");
  // Three from the loop and one for the exact target; a request sent twice would raise the count.
  EXPECT_EQ(server.requests().size(), 4u);
}

// The record the JSON reader fills; `kFields` ties each key to its member.
struct Pair {
  int a = 0;
  std::string b;
  static constexpr std::string_view kRecordName = "struct Pair";
  static constexpr auto kFields = std::tuple{zem_json::field("a", &Pair::a), zem_json::field("b", &Pair::b)};
};

TEST(HttpClient, StreamsAChunkedBodyIntoTheJsonReaderUnderACap) {
  LoopbackServer server;
  std::string doc = R"({"a": 7, "b": ")" + std::string(5000, 'x') + "\"}";
  std::vector<std::string> chunks;
  // Cuts the document without regard to its tokens, so the reader must join pieces. It has 15 +
  // 5000 + 2 = 5017 bytes, which makes 51 chunks of 97 and a last one of 70.
  for (std::size_t i = 0; i < doc.size(); i += 97) chunks.push_back(doc.substr(i, 97));
  server.on("/doc", ScriptedResponse{.chunks = chunks});
  Client client(quick());

  // A cap of exactly the body's length reads it; one byte less refuses it.
  {
    auto res = client.send({.url = server.url("/doc")});
    ASSERT_TRUE(res);
    // A chunked answer carries no Content-Length, so the cap can't be checked up front and has to
    // hold while the bytes arrive.
    EXPECT_FALSE(res->content_length());
    zem_http::BodySource source(*res, doc.size());
    auto pair = zem_json::read_stream<Pair>(source);
    ASSERT_TRUE(pair) << pair.error().to_string();
    EXPECT_EQ(pair->a, 7);
    EXPECT_EQ(pair->b.size(), 5000u);
  }
  {
    auto res = client.send({.url = server.url("/doc")});
    ASSERT_TRUE(res);
    // The cap is 5016 for a body of 5017 bytes. The body's error has to come out through the JSON
    // reader with its text intact.
    zem_http::BodySource source(*res, doc.size() - 1);
    auto pair = zem_json::read_stream<Pair>(source);
    ASSERT_FALSE(pair);
    EXPECT_NE(pair.error().message.find(fmt::format("the body is longer than {} bytes", doc.size() - 1)),
              std::string::npos)
        << pair.error().message;
  }
  {
    auto res = client.send({.url = server.url("/doc")});
    ASSERT_TRUE(res);
    // read_all applies a cap of its own and gives an error instead of the first 100 bytes.
    auto all = res->read_all(100);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().to_string(), "the body is longer than 100 bytes");
  }
}

TEST(HttpClient, ReadFullFillsWholeChunksAcrossSmallWrites) {
  LoopbackServer server;
  std::vector<std::string> chunks(10, std::string(1000, 'z'));
  server.on("/p", ScriptedResponse{.chunks = chunks});
  Client client(quick());
  auto res = client.send({.url = server.url("/p")});
  ASSERT_TRUE(res);
  std::string buf(4096, '\0');
  std::vector<std::size_t> sizes;
  // read_full returns less than the buffer's size just at the end of the body, and 0 once nothing
  // is left.
  while (true) {
    auto n = res->read_full(buf.data(), buf.size());
    ASSERT_TRUE(n);
    if (*n == 0) break;
    sizes.push_back(*n);
  }
  // Ten chunks of 1000 make 10000 bytes, and 4096 + 4096 + 1808 = 10000. The sizes follow the
  // buffer, not the chunks on the wire.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4096, 4096, 1808}));
}

TEST(HttpClient, NoAnswerIsAFailure) {
  std::uint16_t dead_port;
  {
    // Destroying this server closes its listening socket, which leaves a port number where a
    // connection should be refused.
    LoopbackServer gone;
    dead_port = gone.port();
  }
  LoopbackServer server;
  server.on("/drop", ScriptedResponse{.drop = true});
  server.on("/slow", ScriptedResponse{.body = "late", .delay = 5000ms});
  // 300 ms is far below the 5000 ms delay of "/slow", so the limit runs out first. The server's
  // destructor cuts that delay short, so the test doesn't sit through it.
  Client client(quick(300ms));

  auto refused = client.send({.url = "http://127.0.0.1:" + std::to_string(dead_port) + "/"});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("Couldn't connect"), std::string::npos) << refused.error().to_string();

  // The server reads this request and closes the connection without sending a byte.
  auto dropped = client.send({.url = server.url("/drop")});
  ASSERT_FALSE(dropped);

  auto slow = client.send({.url = server.url("/slow")});
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().to_string().find("Timeout"), std::string::npos) << slow.error().to_string();

  // Turned down for its scheme; the message names the address as it was given.
  auto bad = client.send({.url = "ftp://127.0.0.1/x"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "invalid address ftp://127.0.0.1/x: only http and https are supported");
}

// Whoever waits for an answer can give up on it: the transfer ends without
// waiting for the server or the time limit.
TEST(HttpClient, ACancelledRequestEndsEarly) {
  LoopbackServer server;
  server.on("/slow", ScriptedResponse{.body = "late", .delay = 3000ms});
  // The three times are kept far apart: cancel after 50 ms, answer after 3000 ms, limit at 10000
  // ms. If the flag were ignored, "late" would arrive and the request would succeed.
  Client client(quick(10000ms));
  // `send` gets a pointer to this flag, so the flag has to outlive the call.
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    cancel.store(true);
  });
  auto answer = client.send({.url = server.url("/slow"), .cancel = &cancel});
  // Joined before the first assertion, because a fatal one returns from the test and destroying a
  // joinable thread ends the program.
  canceller.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().to_string(), "the request was cancelled");
}

TEST(HttpClient, BodyFailuresEndTheRead) {
  LoopbackServer server;
  // Promises ten bytes, sends three and then closes the connection.
  server.on("/short", ScriptedResponse{.body = "abc", .declared_length = 10});
  server.on("/stall", ScriptedResponse{.chunks = {"first", "never"}, .chunk_delay = 3000ms});
  {
    Client client(quick());
    auto res = client.send({.url = server.url("/short")});
    // The header arrived whole, so the send succeeds; the missing seven bytes show up when the
    // body is read.
    ASSERT_TRUE(res);
    auto all = res->read_all(100);
    ASSERT_FALSE(all);
    EXPECT_NE(all.error().to_string().find("Transferred a partial file"), std::string::npos) << all.error().to_string();
  }
  {
    // The overall limit holds while the body is still arriving.
    Client client(quick(1000ms));
    // The header and "first" come at once, then the server pauses for 3000 ms, past the total of
    // 1000 ms.
    auto res = client.send({.url = server.url("/stall")});
    ASSERT_TRUE(res);
    auto all = res->read_all(100);
    ASSERT_FALSE(all);
    EXPECT_NE(all.error().to_string().find("Timeout"), std::string::npos) << all.error().to_string();
    // A failed body stays failed.
    char c;
    EXPECT_FALSE(res->read(&c, 1));
  }
}

// Only a server that goes quiet is cut off: one that answers slowly but
// steadily gets the whole time limit.
TEST(HttpClient, AQuietServerFailsAtTheStallLimit) {
  LoopbackServer server;
  server.on("/silent", ScriptedResponse{.body = "late", .delay = 10000ms});
  server.on("/stall", ScriptedResponse{.chunks = {"first", "never"}, .chunk_delay = 10000ms});
  // Ten chunks have nine pauses of 150 ms, 1350 ms in all. That is longer than the stall limit of
  // 1000 ms, yet no single gap comes near it, so the limit must restart when data arrives.
  server.on("/steady", ScriptedResponse{.chunks = std::vector<std::string>(10, "ab"), .chunk_delay = 150ms});
  // The total is set far above the stall limit, so a timeout here can't come from the total.
  ClientOptions options = quick(20000ms);
  options.limits.stall = 1000ms;
  Client client(options);
  // The same text is expected whether the silence falls before the header or in the middle of the
  // body.
  const std::string stalled = "Timeout was reached: nothing arrived for 1000 ms";

  const auto started = std::chrono::steady_clock::now();
  auto silent = client.send({.url = server.url("/silent")});
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().to_string(), stalled);
  // Below the server's delay of 10 s and the total of 20 s, so passing means the client itself
  // gave up early.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);

  auto body = client.send({.url = server.url("/stall")});
  ASSERT_TRUE(body) << body.error().to_string();
  auto all = body->read_all(100);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().to_string(), stalled);

  auto steady = client.send({.url = server.url("/steady")});
  ASSERT_TRUE(steady) << steady.error().to_string();
  auto text = steady->read_all(100);
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(*text, "abababababababababab");
}

TEST(HttpClient, CredentialsStayWithTheirOrigin) {
  LoopbackServer origin;
  LoopbackServer other;
  other.on("/land", ScriptedResponse{.body = "elsewhere"});
  origin.on("/land", ScriptedResponse{.body = "home"});
  // A relative Location, which the client must resolve against the address it asked.
  origin.on("/same", ScriptedResponse{.status = 302, .headers = {{"Location", "/land"}}});
  origin.on("/away", ScriptedResponse{.status = 307, .headers = {{"Location", other.url("/land")}}});
  // Points at itself, so following it ends only at the client's redirect limit.
  origin.on("/loop", ScriptedResponse{.status = 302, .headers = {{"Location", "/loop"}}});
  Client client(quick());
  // Reused for the requests below; just its address changes.
  Request base{.credentials = {{"authorization", "Bearer secret"}}};

  base.url = origin.url("/same");
  auto same = client.send(base);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->read_all(100).value_or(""), "home");
  // url() gives the address that answered in the end, not the one first asked for.
  EXPECT_EQ(same->url(), origin.url("/land"));
  // The last entry is the request for "/land", made after the redirect, and it still carries the
  // token.
  EXPECT_EQ(origin.requests().back().header("authorization"), "Bearer secret");

  base.url = origin.url("/away");
  auto away = client.send(base);
  ASSERT_TRUE(away);
  EXPECT_EQ(away->read_all(100).value_or(""), "elsewhere");
  // The redirect was followed, so the missing header below is not due to a missing request.
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].header("authorization"));

  base.url = origin.url("/loop");
  auto loop = client.send(base);
  ASSERT_FALSE(loop);
  EXPECT_NE(loop.error().to_string().find("redirects"), std::string::npos);

  // Plain http to a host that is not the loopback never gets the token; no
  // connection is even tried.
  base.url = "http://registry.invalid/api";
  auto plain = client.send(base);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().to_string(), "refusing to send credentials over plain http to registry.invalid");

  // With redirects off the redirect itself is the answer.
  ClientOptions no_follow = quick();
  no_follow.max_redirects = 0;
  Client raw(no_follow);
  // Sent without credentials. Location comes back as the server wrote it, still relative.
  auto answer = raw.send({.url = origin.url("/same")});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status(), 302);
  EXPECT_EQ(answer->header("location"), "/land");
}

TEST(HttpClient, UrlPartsAndLoopbackHosts) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    std::uint16_t port;
    bool loopback;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/x", "http", "127.0.0.1", 8080, true},
      {"HTTPS://Example.COM/api/v1", "https", "example.com", 443, false},
      {"http://localhost/", "http", "localhost", 80, true},
      {"http://[::1]:9/", "http", "::1", 9, true},
      {"http://127.9.8.7/", "http", "127.9.8.7", 80, true},
      {"http://127.0.0.1.evil.example/", "http", "127.0.0.1.evil.example", 80, false},
      {"http://128.0.0.1/", "http", "128.0.0.1", 80, false},
  };
  for (const Case& c : cases) {
    auto parts = zem_http::parse_url(c.url);
    ASSERT_TRUE(parts) << c.url;
    EXPECT_EQ(parts->scheme, c.scheme) << c.url;
    EXPECT_EQ(parts->host, c.host) << c.url;
    EXPECT_EQ(parts->port, c.port) << c.url;
    EXPECT_EQ(zem_http::is_loopback_host(parts->host), c.loopback) << c.url;
  }
  EXPECT_FALSE(zem_http::parse_url("not an address"));
}

// A TLS server from the openssl tool with a certificate made for this run.
class TlsServer {
public:
  // Any failure leaves port() at 0, so a test has to check that before using the server. On
  // success the constructor returns once a connection has been accepted.
  explicit TlsServer(const zem::testing::TempDir& dir) {
    cert_ = (dir.path() / "cert.pem").string();
    std::string key = (dir.path() / "key.pem").string();
    // The address must stand in subjectAltName, because the client compares the host of its URL
    // with the certificate. `-nodes` leaves the key without a passphrase, so the server can start
    // unattended.
    std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert_ + "' 2>/dev/null";
    if (std::system(make.c_str()) != 0) return;
    // A port the system just gave out; s_server takes it over.
    {
      int probe = ::socket(AF_INET, SOCK_STREAM, 0);
      // `sin_port` stays zero, which asks the system to choose; getsockname then writes the choice
      // back into `addr`.
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof addr;
      ::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
      port_ = ntohs(addr.sin_port);
      ::close(probe);
    }
    // With `-www` the tool answers a GET with a status page, which gives the test its status 200.
    std::vector<std::string> args = {"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port_),
                                     "-cert",   cert_,      "-key",   key,       "-www"};
    // These pointers lead into the strings of `args`, so `args` must not change until the spawn.
    // The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "openssl", nullptr, nullptr, argv.data(), environ) != 0) {
      // A failed spawn leaves the pid unspecified, so it is reset to keep the destructor from
      // signalling some other process.
      pid_ = -1;
      port_ = 0;
      return;
    }
    // Ready once it accepts a connection.
    for (int i = 0; i < 200; ++i) {
      // A new socket for each try, as one whose connect failed can't be relied on for another. 200
      // tries with 50 ms between them wait about ten seconds.
      int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(port_);
      bool up = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(s);
      if (up) return;
      ::usleep(50'000);
    }
    // The process may still be running, so `pid_` is kept and the destructor ends it.
    port_ = 0;
  }
  ~TlsServer() {
    // The test matters: kill with -1 would signal every process this user may signal. Waiting
    // afterwards keeps the child from staying behind as a zombie.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::uint16_t port() const { return port_; }
  const std::string& cert() const { return cert_; }

private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string cert_;
};

TEST(HttpClient, TlsPeersAreVerifiedAgainstTheTrustStore) {
  zem::testing::TempDir dir("zem-http-tls");
  TlsServer server(dir);
  ASSERT_NE(server.port(), 0) << "openssl s_server did not start";
  std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  const char* saved = std::getenv("SSL_CERT_FILE");
  // Copied into a string, since the pointer from getenv may no longer be valid once the
  // environment is changed.
  std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;

  // The system's store does not know this run's certificate.
  ::unsetenv("SSL_CERT_FILE");
  {
    Client client(quick());
    auto res = client.send({.url = url});
    ASSERT_FALSE(res);
    EXPECT_NE(res.error().to_string().find("SSL"), std::string::npos) << res.error().to_string();
  }
  // SSL_CERT_FILE naming it makes the same peer trusted.
  ::setenv("SSL_CERT_FILE", server.cert().c_str(), 1);
  {
    // A second client, so that nothing held by the first can influence this attempt.
    Client client(quick());
    auto res = client.send({.url = url});
    ASSERT_TRUE(res) << res.error().to_string();
    EXPECT_EQ(res->status(), 200);
  }
  if (previous)
    ::setenv("SSL_CERT_FILE", previous->c_str(), 1);
  else
    ::unsetenv("SSL_CERT_FILE");
}

// An https server (Python's own) that redirects "/hop" to "/down" on itself
// and every other path to the address it was given.
class RedirectingTlsServer {
public:
  // Writes a certificate and a script into `dir`, starts the script and learns its port through a
  // pipe. If a step fails, port() is 0.
  RedirectingTlsServer(const zem::testing::TempDir& dir, const std::string& target) {
    cert_ = (dir.path() / "cert.pem").string();
    const std::string key = (dir.path() / "key.pem").string();
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert_ + "' 2>/dev/null";
    if (std::system(make.c_str()) != 0) return;
    const std::string script = (dir.path() / "redirect.py").string();
    std::FILE* f = std::fopen(script.c_str(), "w");
    if (!f) return;
    // The arguments are the certificate, the key and the redirect target, in that order. The
    // socket is already listening when the port is printed, so that line also means connections
    // can be made. The flush is needed because Python buffers output that goes to a pipe.
    std::fputs(R"(import http.server, ssl, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(302)
        self.send_header("Location", "/down" if self.path == "/hop" else sys.argv[3])
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)",
               f);
    std::fclose(f);
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe; it has no use for the read
    // end.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args = {"python3", script, cert_, key, target};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent has closed its write end by now, so if the child dies early the read returns 0
    // and the loop ends.
    std::string line;
    pollfd p{fds[0], POLLIN, 0};
    // The port may arrive in pieces, so reading goes on up to the newline. Each wait lasts at most
    // 20 seconds.
    while (pid_ > 0 && line.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0) {
      char buf[64];
      const auto n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // An empty line gives 0, the same value that marks a failed start.
    port_ = static_cast<std::uint16_t>(std::atoi(line.c_str()));
  }
  ~RedirectingTlsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  std::uint16_t port() const { return port_; }
  const std::string& cert() const { return cert_; }

private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string cert_;
};

TEST(HttpClient, ARedirectFromHttpsToHttpIsRefusedAtEveryHop) {
  zem::testing::TempDir dir("zem-http-downgrade");
  LoopbackServer plain;
  plain.on("/landed", ScriptedResponse{.body = "downgraded"});
  RedirectingTlsServer server(dir, plain.url("/landed"));
  ASSERT_NE(server.port(), 0) << "the Python https server did not start";
  const char* saved = std::getenv("SSL_CERT_FILE");
  std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("SSL_CERT_FILE", server.cert().c_str(), 1);
  {
    Client client(quick());
    // "/direct" is sent straight to the http address. "/hop" first goes to "/down" on the same
    // https server, and that request is then redirected to http, so the check has to be repeated
    // after the first hop.
    for (const char* path : {"/direct", "/hop"}) {
      auto res = client.send({.url = server.url(path)});
      ASSERT_FALSE(res) << path;
      EXPECT_EQ(res.error().to_string(), "refused a redirect from https to http: " + plain.url("/landed")) << path;
    }
  }
  if (previous)
    ::setenv("SSL_CERT_FILE", previous->c_str(), 1);
  else
    ::unsetenv("SSL_CERT_FILE");
  // Shows that the refusal comes before a request goes out: the plain server would have logged
  // one.
  EXPECT_TRUE(plain.requests().empty());
}

}  // namespace
