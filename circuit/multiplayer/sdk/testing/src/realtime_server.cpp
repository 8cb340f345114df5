/*
 * Runs a loopback WebSocket server for tests and creates its certificates by calling openssl. One
 * thread accepts connections and hands each socket to a new thread with its own io_context, which
 * goes through the TLS handshake if there is one, the HTTP request, the `decide` callback and the
 * WebSocket accept before it calls `serve` with a Session. Operations are started asynchronously
 * and then driven in short slices by run_until, so that a blocked step still notices its deadline
 * or the stop flag. Destroying the server sets that flag and joins the threads.
 */
#include "zem_realtime/testing/realtime_server.hpp"

#include <stdlib.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "zem_base/testing/temp_dir.hpp"

namespace zem_realtime::testing {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

zem::Result<TestPki> make_test_pki(const std::filesystem::path& dir) {
  TestPki pki{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  const auto d = dir.string();
  {
    // The inner scope closes the stream, so the file is fully written before openssl reads it.
    std::ofstream ext(dir / "san.ext");
    ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
  }
  // The order matters: the third command signs the request made by the second with the certificate
  // and key made by the first.
  const std::string commands[] = {
      fmt::format("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=zem-test-ca -keyout '{0}/ca.key' "
                  "-out '{0}/ca.pem' 2>/dev/null",
                  d),
      fmt::format("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout '{0}/server.key' "
                  "-out '{0}/server.csr' 2>/dev/null",
                  d),
      fmt::format("openssl x509 -req -in '{0}/server.csr' -CA '{0}/ca.pem' -CAkey '{0}/ca.key' -CAcreateserial "
                  "-days 2 -extfile '{0}/san.ext' -out '{0}/server.pem' 2>/dev/null",
                  d),
  };
  for (const auto& c : commands)
    if (std::system(c.c_str()) != 0) return zem::fail("openssl failed: {}", c);
  return pki;
}

const TestPki& trusted_test_pki() {
  // Declared before `pki` and static like it, so the folder and its files last until the program
  // ends.
  static const zem::testing::TempDir dir("zem-realtime-pki");
  // Runs once even when several threads arrive together. If it throws, the static stays unset and
  // the next call tries again. OpenSSL looks at SSL_CERT_FILE when a context loads its default
  // paths, so call this before creating a client context that should trust the CA.
  static const TestPki pki = [] {
    auto made = make_test_pki(dir.path());
    if (!made) throw std::runtime_error(made.error().to_string());
    ::setenv("SSL_CERT_FILE", made->ca_cert.c_str(), 1);
    return *made;
  }();
  return pki;
}

namespace {

std::string str(beast::string_view s) { return std::string(s.data(), s.size()); }

// Runs `ioc` until `done`, the deadline or `stop`.
bool run_until(net::io_context& ioc, const bool& done, Clock::time_point deadline, const std::atomic<bool>& stop) {
  while (!done) {
    if (stop.load() || Clock::now() >= deadline) return false;
    // An io_context that runs out of work stops, and a stopped one returns from run_for at once,
    // so it must be restarted. The 5 ms slices bound how late a stop or deadline is noticed. After
    // a false return the operation may still be pending, with a handler that refers to the
    // caller's variables.
    if (ioc.stopped()) ioc.restart();
    ioc.run_for(milliseconds(5));
  }
  return true;
}

}  // namespace

// State shared by the accept thread, the session threads and the test. accept_ioc is run by the
// accept thread alone; the callbacks and the TLS context are set before that thread starts.
struct RealtimeServer::Impl {
  std::optional<TestPki> pki;
  Decide decide;
  Serve serve;
  std::atomic<bool> stop{false};
  net::io_context accept_ioc;
  tcp::acceptor acceptor{accept_ioc};
  std::optional<ssl::context> ctx;
  std::thread accept_thread;
  // Guards `sessions`, `seen` and `count`.
  mutable std::mutex mutex;
  std::vector<std::thread> sessions;
  std::vector<Handshake> seen;
  int count = 0;

  void accept_loop();
  void run_session(tcp::socket::native_handle_type fd);
};

struct Session::Impl {
  RealtimeServer::Impl& server;
  net::io_context ioc;
  // Once run_session has set up the stream, exactly one of these two holds it, and `with` passes
  // that one to generic code.
  std::optional<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> wss;
  std::optional<websocket::stream<beast::tcp_stream>> ws;
  Handshake handshake;
  bool is_open = false;
  beast::flat_buffer buffer;
  // A read may outlast the receive call that started it, so its buffer, flags and error live here
  // and not in locals.
  bool reading = false;
  bool read_done = false;
  boost::system::error_code read_ec;

  explicit Impl(RealtimeServer::Impl& s) : server(s) {}

  tcp::socket& socket() { return wss ? beast::get_lowest_layer(*wss).socket() : beast::get_lowest_layer(*ws).socket(); }
  template <typename F>
  void with(F&& f) {
    if (wss)
      f(*wss);
    else
      f(*ws);
  }
  // Closing the socket makes pending operations finish with an error, and the poll then runs their
  // handlers. send, for example, calls this before its local `done` and `ec` go out of scope.
  void shut() {
    boost::system::error_code ec;
    socket().close(ec);
    is_open = false;
    ioc.restart();
    ioc.poll();
  }
};

const Handshake& Session::handshake() const { return impl_.handshake; }
bool Session::open() const { return impl_.is_open; }
bool Session::stopping() const { return impl_.server.stop.load(); }

bool Session::send(const ByteBuffer& batch) {
  if (!impl_.is_open) return false;
  bool done = false;
  boost::system::error_code ec;
  impl_.with([&](auto& s) {
    s.binary(true);
    s.async_write(net::buffer(batch), [&](boost::system::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
  });
  // A failed or timed-out write closes the connection, since part of a frame may already be on the
  // wire. Later calls then return false at once.
  if (!run_until(impl_.ioc, done, Clock::now() + std::chrono::seconds(5), impl_.server.stop) || ec) {
    impl_.shut();
    return false;
  }
  return true;
}

bool Session::send_text(std::string_view text) {
  if (!impl_.is_open) return false;
  bool done = false;
  boost::system::error_code ec;
  impl_.with([&](auto& s) {
    s.text(true);
    s.async_write(net::buffer(text), [&](boost::system::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
  });
  const bool ok = run_until(impl_.ioc, done, Clock::now() + std::chrono::seconds(5), impl_.server.stop) && !ec;
  // The message type is a setting of the stream, not of one message, so it is put back.
  impl_.with([](auto& s) { s.binary(true); });
  if (!ok) impl_.shut();
  return ok;
}

std::optional<ByteBuffer> Session::receive(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (impl_.is_open) {
    // Beast allows one outstanding read per stream. If an earlier call timed out, its read is
    // still pending, and this call waits for that one instead of starting another.
    if (!impl_.reading) {
      impl_.reading = true;
      impl_.read_done = false;
      impl_.buffer.clear();
      impl_.with([&](auto& s) {
        s.async_read(impl_.buffer, [this](boost::system::error_code e, std::size_t) {
          impl_.read_ec = e;
          impl_.read_done = true;
        });
      });
    }
    // On time-out `reading` stays true and the connection stays open, so a message that arrives
    // later goes to the next call.
    if (!run_until(impl_.ioc, impl_.read_done, deadline, impl_.server.stop)) return std::nullopt;
    impl_.reading = false;
    if (impl_.read_ec) {
      impl_.shut();
      return std::nullopt;
    }
    bool binary = false;
    impl_.with([&](auto& s) { binary = s.got_binary(); });
    // A skipped text message doesn't extend the deadline, which was fixed on entry.
    if (!binary) continue;
    const auto data = impl_.buffer.cdata();
    const auto* p = static_cast<const std::uint8_t*>(data.data());
    // Copied out because the next read clears the buffer.
    return ByteBuffer(p, p + data.size());
  }
  return std::nullopt;
}

void Session::close(std::optional<std::string> reason) {
  if (!impl_.is_open) return;
  // Left as it is, the reason has no code and Beast sends a Close without payload. An empty string
  // still sends code 1000.
  websocket::close_reason cr;
  if (reason) {
    cr.code = websocket::close_code::normal;
    cr.reason = *reason;
  }
  // Completion includes the peer's answering Close. After 500 ms without it the socket is closed
  // anyway.
  bool done = false;
  impl_.with([&](auto& s) { s.async_close(cr, [&](boost::system::error_code) { done = true; }); });
  (void)run_until(impl_.ioc, done, Clock::now() + milliseconds(500), impl_.server.stop);
  impl_.shut();
}

void Session::drop() {
  if (impl_.is_open) impl_.shut();
}

bool Session::send_raw(const ByteBuffer& bytes) {
  if (!impl_.is_open) return false;
  bool done = false;
  boost::system::error_code ec;
  impl_.with([&](auto& s) {
    // The next layer is the TLS or TCP stream, so the bytes skip WebSocket framing but are still
    // encrypted under TLS.
    net::async_write(s.next_layer(), net::buffer(bytes), [&](boost::system::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
  });
  return run_until(impl_.ioc, done, Clock::now() + std::chrono::seconds(5), impl_.server.stop) && !ec;
}

bool Session::wait_for_peer_to_end(milliseconds timeout) {
  if (!impl_.is_open) return false;
  // One deadline covers the whole loop, so a peer that keeps sending can't prolong the wait.
  const auto deadline = Clock::now() + timeout;
  std::array<char, 512> scratch;
  for (;;) {
    bool done = false;
    boost::system::error_code ec;
    // Below the WebSocket layer, so its Close answer is not sent for us.
    impl_.with([&](auto& s) {
      s.next_layer().async_read_some(net::buffer(scratch), [&](boost::system::error_code e, std::size_t) {
        ec = e;
        done = true;
      });
    });
    if (!run_until(impl_.ioc, done, deadline, impl_.server.stop)) {
      impl_.shut();
      return false;
    }
    // Any read error counts as the peer's end; data that arrives is dropped and the loop reads
    // again.
    if (ec) {
      impl_.shut();
      return true;
    }
  }
}

void RealtimeServer::Impl::accept_loop() {
  while (!stop.load()) {
    bool done = false;
    boost::system::error_code ec;
    tcp::socket socket(accept_ioc);
    acceptor.async_accept(socket, [&](boost::system::error_code e) {
      ec = e;
      done = true;
    });
    while (!done && !stop.load()) {
      if (accept_ioc.stopped()) accept_ioc.restart();
      accept_ioc.run_for(milliseconds(5));
    }
    if (!done) {
      // The pending accept refers to the local socket, `ec` and `done`, so it is cancelled and its
      // handler run before they go out of scope.
      acceptor.cancel(ec);
      accept_ioc.restart();
      accept_ioc.poll();
      return;
    }
    if (ec) continue;
    // Releasing the descriptor detaches it from accept_ioc, so that the session thread can attach
    // it to its own io_context.
    const auto fd = socket.release(ec);
    if (ec) continue;
    std::lock_guard lock(mutex);
    ++count;
    sessions.emplace_back([this, fd] { run_session(fd); });
  }
}

void RealtimeServer::Impl::run_session(tcp::socket::native_handle_type fd) {
  Session::Impl s(*this);
  tcp::socket socket(s.ioc);
  boost::system::error_code ec;
  socket.assign(tcp::v4(), fd, ec);
  if (ec) return;
  if (ctx)
    s.wss.emplace(beast::tcp_stream(std::move(socket)), *ctx);
  else
    s.ws.emplace(beast::tcp_stream(std::move(socket)));
  // A single ten-second limit covers the TLS handshake, the request and the reply, and the
  // answer's delay counts against it.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  bool done = false;
  if (s.wss) {
    s.wss->next_layer().async_handshake(ssl::stream_base::server, [&](boost::system::error_code e) {
      ec = e;
      done = true;
    });
    if (!run_until(s.ioc, done, deadline, stop) || ec) return s.shut();
  }
  // The request is read as plain HTTP first, so `decide` can inspect it and refuse before any
  // WebSocket upgrade.
  http::request<http::string_body> req;
  beast::flat_buffer buf;
  done = false;
  s.with([&](auto& w) {
    http::async_read(w.next_layer(), buf, req, [&](boost::system::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
  });
  if (!run_until(s.ioc, done, deadline, stop) || ec) return s.shut();
  s.handshake.target = str(req.target());
  s.handshake.protocols = str(req[http::field::sec_websocket_protocol]);
  s.handshake.host = str(req[http::field::host]);
  {
    std::lock_guard lock(mutex);
    seen.push_back(s.handshake);
  }
  // Called on the session's thread without the lock, so `decide` can run for several connections
  // at once.
  Answer answer = decide(s.handshake);
  const auto wake = Clock::now() + answer.delay;
  while (Clock::now() < wake && !stop.load()) std::this_thread::sleep_for(milliseconds(2));
  if (stop.load()) return s.shut();
  if (answer.status != 101) {
    http::response<http::string_body> res{static_cast<http::status>(answer.status), req.version()};
    res.body() = answer.body;
    if (!answer.location.empty()) res.set(http::field::location, answer.location);
    // Announces that the connection ends after this response; shut then closes it.
    res.keep_alive(false);
    res.prepare_payload();
    done = false;
    s.with([&](auto& w) {
      http::async_write(w.next_layer(), res, [&](boost::system::error_code e, std::size_t) {
        ec = e;
        done = true;
      });
    });
    (void)run_until(s.ioc, done, deadline, stop);
    return s.shut();
  }
  const std::string chosen = answer.subprotocol;
  s.with([&](auto& w) {
    // Beast calls this while it builds the 101 response. The chosen subprotocol is sent whether or
    // not the client offered it.
    w.set_option(websocket::stream_base::decorator([chosen](websocket::response_type& res) {
      if (!chosen.empty()) res.set(http::field::sec_websocket_protocol, chosen);
    }));
    done = false;
    w.async_accept(req, [&](boost::system::error_code e) {
      ec = e;
      done = true;
    });
  });
  if (!run_until(s.ioc, done, deadline, stop) || ec) return s.shut();
  s.is_open = true;
  Session session(s);
  serve(session);
  // If `serve` returns with the session still open, the TCP connection ends without a Close frame.
  if (s.is_open) s.shut();
}

RealtimeServer::RealtimeServer(std::optional<TestPki> pki, Decide decide, Serve serve)
    : impl_(std::make_unique<Impl>()) {
  impl_->pki = std::move(pki);
  impl_->decide = std::move(decide);
  impl_->serve = std::move(serve);
  if (impl_->pki) {
    impl_->ctx.emplace(ssl::context::tls_server);
    impl_->ctx->use_certificate_chain_file(impl_->pki->server_cert.string());
    impl_->ctx->use_private_key_file(impl_->pki->server_key.string(), ssl::context::pem);
  }
  // Port 0 lets the system choose a free port, which port() reads back from the acceptor.
  const tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // Started last because the thread reads the members set above without locking. The acceptor
  // already listens, so clients can connect as soon as the constructor returns.
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

// The accept thread is joined first, so no session can be added afterwards. The sessions are then
// joined without the mutex, because one still starting needs it to record its handshake. `serve`
// must return once the server stops, or this waits forever.
RealtimeServer::~RealtimeServer() {
  impl_->stop.store(true);
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  std::vector<std::thread> sessions;
  {
    std::lock_guard lock(impl_->mutex);
    sessions.swap(impl_->sessions);
  }
  for (auto& t : sessions) t.join();
}

unsigned short RealtimeServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string RealtimeServer::url(std::string_view path) const {
  return fmt::format("{}://127.0.0.1:{}{}", impl_->pki ? "wss" : "ws", port(), path);
}

std::vector<Handshake> RealtimeServer::handshakes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

// Counts accepted TCP connections, including those that fail TLS or send no valid request, so it
// can exceed the number of handshakes.
int RealtimeServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->count;
}

}  // namespace zem_realtime::testing
