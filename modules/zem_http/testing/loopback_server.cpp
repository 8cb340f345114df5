#include "zem_http/testing/loopback_server.hpp"

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "zem_http/client.hpp"

namespace zem_http::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (zem_http::same_header_name(k, name)) return v;
  return std::nullopt;
}

std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

struct LoopbackServer::Impl {
  asio::io_context io;
  // Built from `io`, so it must stay declared after it.
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread accept_thread;

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::map<std::string, Handler> routes;
  std::vector<RecordedRequest> log;
  std::vector<std::thread> connections;
  // Lets stop() reach sockets that belong to the connection threads.
  std::vector<int> open_fds;

  // Waits `d` unless the server stops first; false when it stopped.
  bool wait(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    if (d.count() > 0) wake.wait_for(lock, d, [&] { return stopping; });
    return !stopping;
  }

  // The exact target wins over the bare path: "/a?x=2" is looked up as it stands, then as "/a".
  // The handler is returned as a copy, so it can run after the lock is released even if on()
  // replaces the route meanwhile.
  Handler find(const std::string& target) {
    std::lock_guard lock(mutex);
    if (auto it = routes.find(target); it != routes.end()) return it->second;
    if (auto it = routes.find(target.substr(0, target.find('?'))); it != routes.end()) return it->second;
    return {};
  }

  void serve(tcp::socket socket) {
    beast::error_code ec;
    // Outlives the single request, because a read may already have taken in the first bytes of the
    // next one.
    beast::flat_buffer buffer;
    while (true) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(std::uint64_t(1) << 30);
      parser.header_limit(1 << 20);
      http::read(socket, buffer, parser, ec);
      if (ec) break;
      auto& req = parser.get();
      RecordedRequest rec;
      rec.method = std::string(req.method_string());
      rec.target = std::string(req.target());
      for (const auto& field : req)
        rec.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      rec.body = req.body();
      {
        // Logged before anything is written, so a client that has its answer will find the request
        // in requests().
        std::lock_guard lock(mutex);
        log.push_back(rec);
      }
      Handler handler = find(rec.target);
      ScriptedResponse out = handler ? handler(rec) : ScriptedResponse{.status = 404};
      if (out.drop) break;
      if (!wait(out.delay)) break;
      // A declared length may not match the body, so the connection has to end after such an
      // answer. With 10 declared and "abc" sent, the client gets three bytes and then the close.
      bool keep = req.keep_alive() && !out.declared_length;

      if (out.chunks.empty()) {
        http::response<http::string_body> res{static_cast<http::status>(out.status), 11};
        for (const auto& [k, v] : out.headers) res.insert(k, v);
        res.body() = out.body;
        res.keep_alive(keep);
        if (out.declared_length) {
          res.content_length(*out.declared_length);
        } else {
          res.prepare_payload();
        }
        http::write(socket, res, ec);
        if (ec || !keep) break;
      } else {
        http::response<http::empty_body> res{static_cast<http::status>(out.status), 11};
        for (const auto& [k, v] : out.headers) res.insert(k, v);
        res.keep_alive(keep);
        res.chunked(true);
        http::response_serializer<http::empty_body> sr{res};
        http::write_header(socket, sr, ec);
        if (ec) break;
        bool ok = true;
        for (std::size_t i = 0; i < out.chunks.size() && ok; ++i) {
          // The pause falls between chunks; the first one follows the header at once.
          if (i > 0 && !wait(out.chunk_delay))
            ok = false;
          else
            asio::write(socket, http::make_chunk(asio::buffer(out.chunks[i])), ec), ok = !ec;
        }
        if (!ok) break;
        asio::write(socket, http::make_chunk_last(), ec);
        if (ec || !keep) break;
      }
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
    // Removing the number and closing the socket under one lock keeps stop() from shutting down a
    // descriptor the system has already reused.
    std::lock_guard lock(mutex);
    std::erase(open_fds, socket.native_handle());
    socket.close(ec);
  }

  void accept_loop() {
    while (true) {
      tcp::socket socket{io};
      beast::error_code ec;
      acceptor.accept(socket, ec);
      // The flag is tested and the descriptor listed under one lock, so a connection is either
      // visible to stop() or not served.
      std::lock_guard lock(mutex);
      if (stopping) return;
      if (ec) continue;
      open_fds.push_back(socket.native_handle());
      connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }
};

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {
  // Port 0 lets the system choose a free port, which is read back after the bind.
  tcp::endpoint ep{asio::ip::make_address("127.0.0.1"), 0};
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) return;
    impl_->stopping = true;
    // Shut down rather than closed, since the connection thread still owns the descriptor; its
    // blocked read or write then returns.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->wake.notify_all();
  // Wake the blocked accept with one last connection.
  {
    beast::error_code ec;
    tcp::socket poke{impl_->io};
    poke.connect(tcp::endpoint{asio::ip::make_address("127.0.0.1"), impl_->port}, ec);
  }
  impl_->accept_thread.join();
  // The accept thread has ended, so the list can't grow. The joins happen outside the lock because
  // a connection thread needs the mutex to finish.
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    threads.swap(impl_->connections);
  }
  for (auto& t : threads) t.join();
  beast::error_code ec;
  impl_->acceptor.close(ec);
}

std::uint16_t LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(target);
}

void LoopbackServer::on(std::string route, ScriptedResponse response) {
  on(std::move(route), Handler([response](const RecordedRequest&) { return response; }));
}

// Replaces an earlier handler for the same route, also while the server is running.
void LoopbackServer::on(std::string route, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[std::move(route)] = std::move(handler);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

}  // namespace zem_http::testing
