#include "zem_realtime/connection.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "zem_base/log.hpp"
#include "zem_base/text.hpp"

namespace zem_realtime {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the service gets to end the TCP connection after its Close.
constexpr milliseconds kClosingHandshakeLimit{1000};

namespace detail {

// The two bounded queues and the stop flag shared by the game side and the
// thread.
struct ConnectionShared {
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};

  std::mutex mutex;
  std::condition_variable room;  // signalled when the game takes events or stops
  std::deque<ByteBuffer> commands;
  std::deque<ConnectionEvent> events;

  bool try_push_command(ByteBuffer batch) {
    if (ended.load()) return false;
    std::lock_guard lock(mutex);
    if (commands.size() >= kCommandCapacity) return false;
    commands.push_back(std::move(batch));
    return true;
  }
  std::optional<ByteBuffer> try_pop_command() {
    std::lock_guard lock(mutex);
    if (commands.empty()) return std::nullopt;
    ByteBuffer b = std::move(commands.front());
    commands.pop_front();
    return b;
  }
  // Waits while the queue is full; gives up (dropping the event) once the
  // handle is being released, since nobody will read it.
  void push_event(ConnectionEvent e) {
    std::unique_lock lock(mutex);
    room.wait(lock, [&] { return events.size() < kEventCapacity || stop.load(); });
    if (events.size() >= kEventCapacity) return;
    events.push_back(std::move(e));
  }
  std::vector<ConnectionEvent> take_events() {
    std::vector<ConnectionEvent> out;
    {
      std::lock_guard lock(mutex);
      out.reserve(events.size());
      for (auto& e : events) out.push_back(std::move(e));
      events.clear();
    }
    room.notify_all();
    return out;
  }
};

}  // namespace detail

namespace {

using detail::ConnectionShared;

std::string_view sv(beast::string_view s) { return std::string_view(s.data(), s.size()); }

std::shared_ptr<spdlog::logger> client_log() {
  static const auto logger = zem::log::target("zem_realtime::client");
  return logger;
}

bool is_loopback(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  boost::system::error_code ec;
  const auto addr = net::ip::make_address(std::string(host), ec);
  return !ec && addr.is_loopback();
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

std::string percent_encode(std::string_view s) {
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c))
      out.push_back(ch);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// A header value may hold visible characters, spaces and tabs only.
bool valid_header_value(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// How one connected run ended.
enum class Ending { Stopped, Lost };

struct Attempt {
  enum class Kind { Connected, Refused, Failed, Redirect, Stopped } kind = Kind::Failed;
  std::string reason;
  std::string location;
};

// Runs the thread's I/O until `done` is set, `stop` is set or the context
// runs out of work. Returns false when stopped (the caller then closes).
bool run_until(net::io_context& ioc, const bool& done, const std::atomic<bool>& stop) {
  while (!done) {
    if (stop.load()) return false;
    if (ioc.stopped()) ioc.restart();
    // One handler at a time, so the caller is back as soon as it is done.
    ioc.run_one_for(milliseconds(5));
  }
  return true;
}

// Lets cancelled handlers run so no operation refers to a stream that is
// about to go away.
void drain(net::io_context& ioc) {
  ioc.restart();
  ioc.poll();
}

template <bool Tls>
struct StreamOf;
template <>
struct StreamOf<true> {
  using type = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
};
template <>
struct StreamOf<false> {
  using type = websocket::stream<beast::tcp_stream>;
};

class Runner {
public:
  Runner(ConnectionConfig config, std::shared_ptr<const TokenSource> tokens, std::shared_ptr<ConnectionShared> shared)
      : config_(std::move(config)), tokens_(std::move(tokens)), shared_(std::move(shared)) {}

  void run() {
    if (stopped()) return closed("closed");
    for (;;) {
      status(Connecting{});
      auto token = tokens_->fetch(shared_->stop);
      if (stopped()) return closed("closed");
      if (!token) {
        if (!wait_before_retry("couldn't get a token: " + token.error().to_string())) return closed("closed");
        continue;
      }
      auto url = parse_realtime_url(connection_address(config_));
      if (!url) return closed("bad address: " + url.error().to_string());
      const Attempt outcome = url->tls ? connect<true>(*url, *token) : connect<false>(*url, *token);
      switch (outcome.kind) {
        case Attempt::Kind::Stopped:
          return closed("closed");
        case Attempt::Kind::Refused:
          if (attempt_ != 0) return closed(outcome.reason);
          if (!wait_before_retry(outcome.reason)) return closed(outcome.reason);
          break;
        case Attempt::Kind::Failed:
        case Attempt::Kind::Redirect:
        case Attempt::Kind::Connected:
          if (!wait_before_retry(outcome.reason)) return closed("closed");
          break;
      }
    }
  }

private:
  bool stopped() const { return shared_->stop.load(); }
  void send(ConnectionEvent e) { shared_->push_event(std::move(e)); }
  void status(ConnectionStatus s) { send(ConnectionEvent(std::move(s))); }
  void closed(std::string reason) { status(Closed{std::move(reason)}); }

  bool wait_before_retry(std::string reason) {
    ++attempt_;
    const std::uint64_t delay = retry_delay_ms(attempt_);
    status(Reconnecting{std::move(reason), delay, attempt_});
    const auto deadline = Clock::now() + milliseconds(delay);
    for (;;) {
      if (Clock::now() >= deadline) return true;
      if (stopped()) return false;
      std::this_thread::sleep_for(std::min<Clock::duration>(milliseconds(50), deadline - Clock::now()));
    }
  }

  // One attempt, following same-origin redirects; on success runs the
  // frame loop until the connection ends.
  template <bool Tls>
  Attempt connect(RealtimeUrl url, const std::string& token) {
    for (int redirects = 0;; ++redirects) {
      Attempt a = open_and_pump<Tls>(url, token);
      if (a.kind != Attempt::Kind::Redirect) return a;
      if (redirects == 3) return {Attempt::Kind::Failed, "too many redirects", {}};
      auto next = redirect_target(url, a.location);
      if (!next) return {Attempt::Kind::Failed, next.error().to_string(), {}};
      url = std::move(*next);
    }
  }

  // The redirect's new target: a path on the same origin, or an absolute
  // address with the same scheme, host and port.
  static zem::Result<RealtimeUrl> redirect_target(const RealtimeUrl& from, std::string_view location) {
    if (location.starts_with("/") && !location.starts_with("//")) {
      RealtimeUrl next = from;
      next.target = std::string(location);
      return next;
    }
    std::string absolute(location);
    if (absolute.starts_with("https://"))
      absolute.replace(0, 5, "wss");
    else if (absolute.starts_with("http://"))
      absolute.replace(0, 4, "ws");
    auto next = parse_realtime_url(absolute);
    if (!next || next->tls != from.tls || next->host != from.host || next->port != from.port)
      return zem::fail("refused a redirect to another origin: {}", display_text(location));
    return next;
  }

  template <bool Tls>
  Attempt open_and_pump(const RealtimeUrl& url, const std::string& token) {
    if (!valid_header_value(token)) return {Attempt::Kind::Failed, "the token is not a valid header value", {}};
    net::io_context ioc;
    std::optional<ssl::context> ctx;
    if constexpr (Tls) {
      ctx.emplace(ssl::context::tls_client);
      ctx->set_default_verify_paths();
      ctx->set_verify_mode(ssl::verify_peer);
    }
    std::optional<typename StreamOf<Tls>::type> ws_holder;
    if constexpr (Tls)
      ws_holder.emplace(ioc, *ctx);
    else
      ws_holder.emplace(ioc);
    auto& ws = *ws_holder;
    auto& tcp_layer = beast::get_lowest_layer(ws);
    bool done = false;
    boost::system::error_code ec;
    auto fail = [&](std::string reason) { return Attempt{Attempt::Kind::Failed, std::move(reason), {}}; };
    auto abort = [&] {
      tcp_layer.socket().close(ec);
      drain(ioc);
      return Attempt{Attempt::Kind::Stopped, {}, {}};
    };

    // Name resolution and TCP.
    tcp::resolver resolver(ioc);
    tcp::resolver::results_type endpoints;
    resolver.async_resolve(url.host, url.port, [&](boost::system::error_code e, tcp::resolver::results_type r) {
      ec = e;
      endpoints = std::move(r);
      done = true;
    });
    if (!run_until(ioc, done, shared_->stop)) {
      resolver.cancel();
      return abort();
    }
    if (ec) return fail(ec.message());
    const auto limit_ms = config_.open_timeout.count();
    done = false;
    tcp_layer.expires_after(config_.open_timeout);
    tcp_layer.async_connect(endpoints, [&](boost::system::error_code e, const tcp::endpoint&) {
      ec = e;
      done = true;
    });
    if (!run_until(ioc, done, shared_->stop)) return abort();
    if (ec == beast::error::timeout) return fail(fmt::format("connecting timed out after {} ms", limit_ms));
    if (ec) return fail(ec.message());

    // TLS with the server's certificate and name checked.
    if constexpr (Tls) {
      auto& tls = ws.next_layer();
      if (!SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str()))
        return fail("couldn't set the TLS server name");
      tls.set_verify_callback(ssl::host_name_verification(url.host));
      done = false;
      tcp_layer.expires_after(config_.open_timeout);
      tls.async_handshake(ssl::stream_base::client, [&](boost::system::error_code e) {
        ec = e;
        done = true;
      });
      if (!run_until(ioc, done, shared_->stop)) return abort();
      if (ec == beast::error::timeout) return fail(fmt::format("TLS handshake: timed out after {} ms", limit_ms));
      if (ec) return fail(fmt::format("TLS handshake: {}", ec.message()));
    }

    // The opening request offers the protocol name and the token.
    tcp_layer.expires_never();
    websocket::stream_base::timeout timeouts{config_.open_timeout, std::chrono::seconds(20), true};
    ws.set_option(timeouts);
    const std::string offer = fmt::format("{}, {}", kSubprotocol, token);
    ws.set_option(websocket::stream_base::decorator(
        [offer](websocket::request_type& req) { req.set(http::field::sec_websocket_protocol, offer); }));
    ws.read_message_max(kMaxMessageBytes);
    websocket::response_type res;
    const bool default_port = url.port == (Tls ? "443" : "80");
    const std::string host_header = (url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host) +
                                    (default_port ? "" : ":" + url.port);
    done = false;
    ws.async_handshake(res, host_header, url.target, [&](boost::system::error_code e) {
      ec = e;
      done = true;
    });
    if (!run_until(ioc, done, shared_->stop)) return abort();
    // Without an answer the response still holds its default status (200),
    // which must not be reported as the service's.
    if (ec == beast::error::timeout)
      return fail(fmt::format("the service didn't answer the opening request within {} ms", limit_ms));
    if (ec && ec != websocket::error::upgrade_declined) return fail(ec.message());
    if (ec) {
      const unsigned status = res.result_int();
      if (status == 401 || status == 403 || status == 404)
        return {Attempt::Kind::Refused,
                fmt::format("refused ({} {}): {}", status, sv(res.reason()), display_text(res.body(), 1000)),
                {}};
      if (status >= 300 && status < 400 && res.count(http::field::location))
        return {Attempt::Kind::Redirect, {}, std::string(sv(res[http::field::location]))};
      if (status != 0 && status != 101)
        return fail(fmt::format("the service answered {} {}", status, sv(res.reason())));
      return fail(ec.message());
    }
    if (sv(res[http::field::sec_websocket_protocol]) != kSubprotocol)
      return fail(fmt::format("the service did not choose the subprotocol {}", kSubprotocol));

    boost::system::error_code ignored;
    tcp_layer.socket().set_option(tcp::no_delay(true), ignored);
    status(Connected{});
    const auto connected_at = Clock::now();
    Attempt ended = pump(ioc, ws);
    // A service that breaks every connection at once must not be met with
    // a reconnect (and a token fetch) every half second.
    if (Clock::now() - connected_at >= config_.stable_after) attempt_ = 0;
    return ended;
  }

  // Undecodable messages: the first is logged, then at most one line per
  // 10 s with how many came meanwhile; the rest are counted when the
  // connection ends.
  void warn_undecodable(const std::string& what) {
    const auto now = Clock::now();
    if (warned_at_ && now - *warned_at_ < std::chrono::seconds(10)) {
      ++unlogged_;
      return;
    }
    if (unlogged_ > 0)
      client_log()->warn("realtime: {} ({} more undecodable messages since the last warning)", what, unlogged_);
    else
      client_log()->warn("realtime: {}", what);
    unlogged_ = 0;
    warned_at_ = now;
  }
  void flush_undecodable() {
    if (unlogged_ > 0) client_log()->warn("realtime: {} more undecodable messages were not logged", unlogged_);
    unlogged_ = 0;
    warned_at_.reset();
  }

  // Ends the closing handshake of a pending read without the peer's part:
  // the stream's teardown then finishes at once with the read's own verdict
  // (the Close, or why this side failed the connection) instead of waiting
  // for a TCP close that may never come.
  template <typename Ws>
  static void cut_closing_handshake(net::io_context& ioc, Ws& ws, const bool& read_done) {
    // Nor exchange TLS close_notify alerts when the teardown has not begun
    // them yet: the WebSocket Close already said all there is to say.
    if constexpr (requires { ws.next_layer().native_handle(); })
      SSL_set_quiet_shutdown(ws.next_layer().native_handle(), 1);
    auto& socket = beast::get_lowest_layer(ws).socket();
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_receive, ignored);
    const auto deadline = Clock::now() + kClosingHandshakeLimit;
    while (!read_done && Clock::now() < deadline) {
      if (ioc.stopped()) ioc.restart();
      ioc.run_one_until(deadline);
    }
    // A peer that keeps sending holds the teardown's reads: end it hard.
    if (!read_done) {
      socket.close(ignored);
      drain(ioc);
    }
  }

  template <typename Ws>
  Attempt pump(net::io_context& ioc, Ws& ws) {
    ws.binary(true);
    beast::flat_buffer buffer;
    bool reading = false;
    bool read_done = false;
    boost::system::error_code read_ec;
    std::vector<ServerMessage> decoded;
    // Set when the service's Close arrives: the read then only waits for the
    // closing handshake to end, which a service may never do.
    bool close_seen = false;
    std::optional<Clock::time_point> closing_since;
    ws.control_callback([&close_seen](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) close_seen = true;
    });
    auto lost = [&](std::string reason) {
      flush_undecodable();
      ws.control_callback();
      boost::system::error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
      drain(ioc);
      return Attempt{Attempt::Kind::Connected, std::move(reason), {}};
    };
    auto close_reason = [&] {
      const auto& cr = ws.reason();
      return cr.code == websocket::close_code::none
                 ? std::string("closed by scope")
                 : display_text(std::string_view(cr.reason.data(), cr.reason.size()));
    };
    for (;;) {
      if (stopped()) {
        // A Close without code or reason; the answer is not awaited long.
        bool closed_done = false;
        ws.async_close(websocket::close_reason{}, [&](boost::system::error_code) { closed_done = true; });
        const auto deadline = Clock::now() + milliseconds(50);
        while (!closed_done && Clock::now() < deadline) {
          if (ioc.stopped()) ioc.restart();
          ioc.run_for(milliseconds(5));
        }
        flush_undecodable();
        ws.control_callback();
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
        drain(ioc);
        return {Attempt::Kind::Stopped, {}, {}};
      }
      // Batches from the game, one binary message each.
      while (auto batch = shared_->try_pop_command()) {
        bool write_done = false;
        boost::system::error_code write_ec;
        ws.async_write(net::buffer(*batch), [&](boost::system::error_code e, std::size_t) {
          write_ec = e;
          write_done = true;
        });
        if (!run_until(ioc, write_done, shared_->stop)) break;  // stop is handled at the top
        if (write_ec) break;                                    // the batch is dropped; the read reports the loss
      }
      // One read stays outstanding across passes, so a frame that arrives
      // in pieces is never lost to the 5 ms wait.
      if (!reading) {
        reading = true;
        read_done = false;
        buffer.clear();
        ws.async_read(buffer, [&](boost::system::error_code e, std::size_t) {
          read_ec = e;
          read_done = true;
        });
      }
      // Back as soon as the message is in (so a fast sender is read at its
      // own pace), else after 5 ms to look at the game's batches.
      const auto wait_until = Clock::now() + milliseconds(5);
      while (!read_done && !stopped() && Clock::now() < wait_until && (closing_since || ws.is_open())) {
        if (ioc.stopped()) ioc.restart();
        ioc.run_one_until(wait_until);
      }
      // A read that left the open state is in its closing handshake: after
      // the service's Close it gets a short while for the service to end the
      // TCP connection as it should; after this side failed the connection
      // (a frame over the size limit, a protocol fault) there is nothing to
      // wait for.
      if (!read_done && reading && !ws.is_open()) {
        const auto now = Clock::now();
        if (!closing_since) closing_since = now;
        if (!close_seen || now - *closing_since >= kClosingHandshakeLimit) cut_closing_handshake(ioc, ws, read_done);
      }
      if (!read_done) continue;
      reading = false;
      if (read_ec == websocket::error::closed || close_seen) return lost(close_reason());
      if (read_ec == websocket::error::message_too_big)
        return lost(fmt::format("the service sent a message over the size limit of {} bytes", kMaxMessageBytes));
      if (read_ec) return lost(read_ec.message());
      if (!ws.got_binary()) continue;
      const auto data = buffer.cdata();
      decoded.clear();
      auto r = decode_server_message(
          std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data.data()), data.size()), decoded);
      if (!r) warn_undecodable(r.error().to_string());
      for (auto& m : decoded) send(ConnectionEvent(std::move(m)));
    }
  }

  ConnectionConfig config_;
  std::shared_ptr<const TokenSource> tokens_;
  std::shared_ptr<ConnectionShared> shared_;
  std::uint32_t attempt_ = 0;
  std::optional<Clock::time_point> warned_at_;
  std::uint64_t unlogged_ = 0;
};

}  // namespace

std::uint64_t retry_delay_ms(std::uint32_t attempt) {
  const std::uint64_t d = 250ull << std::min<std::uint32_t>(attempt, 6);
  return std::min<std::uint64_t>(d, 15000);
}

std::string connection_address(const ConnectionConfig& config) {
  std::string out = fmt::format("{}?environment={}&scope={}", config.url, percent_encode(config.environment),
                                percent_encode(config.scope));
  if (config.instance) out += "&instance=auto";
  if (config.party) out += "&party=" + percent_encode(*config.party);
  return out;
}

zem::Result<RealtimeUrl> parse_realtime_url(std::string_view url) {
  RealtimeUrl out;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    out.tls = true;
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    out.tls = false;
    rest = url.substr(5);
  } else {
    return zem::fail("the address must begin with wss:// or ws://");
  }
  const std::size_t slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  std::string_view target = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  if (target.starts_with("?"))
    out.target = "/" + std::string(target);
  else
    out.target = std::string(target);
  if (const auto hash = out.target.find('#'); hash != std::string::npos) out.target.resize(hash);
  if (authority.find('@') != std::string_view::npos) return zem::fail("user information in the address is not allowed");
  std::string_view port;
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return zem::fail("unclosed [ in the host");
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(":")) return zem::fail("unexpected text after the host");
      port = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return zem::fail("the address has no host");
  for (char ch : out.host)
    if (static_cast<unsigned char>(ch) <= 0x20 || ch == '/' || ch == '\\')
      return zem::fail("bad character in the host");
  for (char ch : out.target)
    if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7F) return zem::fail("bad character in the path or query");
  if (port.empty()) {
    out.port = out.tls ? "443" : "80";
  } else {
    if (port.size() > 5) return zem::fail("bad port {}", port);
    unsigned value = 0;
    for (char ch : port) {
      if (ch < '0' || ch > '9') return zem::fail("bad port {}", port);
      value = value * 10 + static_cast<unsigned>(ch - '0');
    }
    if (value == 0 || value > 65535) return zem::fail("bad port {}", port);
    out.port = std::to_string(value);
  }
  if (!out.tls && !is_loopback(out.host))
    return zem::fail("ws:// is only allowed to this machine; use wss:// for {}", out.host);
  return out;
}

RealtimeConnection spawn_realtime_thread(ConnectionConfig config, std::shared_ptr<const TokenSource> tokens) {
  auto shared = std::make_shared<ConnectionShared>();
  RealtimeConnection c;
  c.shared_ = shared;
  const std::string name = ("zem-realtime " + config.scope).substr(0, 15);
  try {
    c.thread_ = std::thread([config = std::move(config), tokens = std::move(tokens), shared, name]() mutable {
      pthread_setname_np(pthread_self(), name.c_str());
      try {
        Runner(std::move(config), std::move(tokens), shared).run();
      } catch (const std::exception& e) {
        shared->push_event(ConnectionEvent(ConnectionStatus(Closed{e.what()})));
      }
      shared->ended.store(true);
    });
  } catch (const std::system_error&) {
    zem::panic("spawn realtime thread");
  }
  return c;
}

std::vector<ConnectionEvent> take_connection_events(RealtimeConnection& connection) {
  if (!connection.shared_) return {};
  return connection.shared_->take_events();
}

RealtimeConnection::RealtimeConnection(RealtimeConnection&& o) noexcept
    : dropped_batches(o.dropped_batches), shared_(std::move(o.shared_)), thread_(std::move(o.thread_)) {}

RealtimeConnection& RealtimeConnection::operator=(RealtimeConnection&& o) noexcept {
  if (this != &o) {
    release();
    shared_ = std::move(o.shared_);
    thread_ = std::move(o.thread_);
    dropped_batches = o.dropped_batches;
  }
  return *this;
}

RealtimeConnection::~RealtimeConnection() { release(); }

void RealtimeConnection::request_stop() {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stop.store(true);
  }
  shared_->room.notify_all();
}

void RealtimeConnection::release() {
  request_stop();
  if (thread_.joinable()) thread_.join();
  shared_.reset();
}

bool RealtimeConnection::try_send(ByteBuffer batch) { return shared_ && shared_->try_push_command(std::move(batch)); }

}  // namespace zem_realtime
