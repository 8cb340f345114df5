/*
 * Launches what an export produced on this computer. A Linux export runs from its own folder under
 * the program name its marker file records; a web export is served by a small HTTP server on the
 * loopback address and opened in the browser. The server's thread takes one connection at a time,
 * turns the request path into a file under the export folder and sends it. The thread and
 * PreviewServer share a State that must outlive the thread: stop() joins before closing the
 * descriptors, while detach() leaves the server running until the process ends.
 */
#include "zem_export_security/desktop.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "zem_base/fs.hpp"
#include "zem_export_security/export.hpp"

extern char** environ;

namespace zem_export_security {
namespace stdfs = std::filesystem;
namespace {

// Starts a program with its arguments, no shell, and reaps it in the
// background so it leaves no zombie.
zem::Result<void> spawn_detached(const std::vector<std::string>& args, const std::optional<stdfs::path>& cwd = {}) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The folder change happens in the child; the calling process keeps its own working folder.
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
  pid_t pid = 0;
  int err = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return zem::fail("can't start {}: {}", args[0], std::strerror(err));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

// Extensions are matched exactly, so "A.PNG" goes out as application/octet-stream. Browsers insist
// on a JavaScript type for module scripts and on application/wasm for streaming compilation.
std::string_view content_type(const stdfs::path& p) {
  const std::string ext = p.extension().string();
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".wasm") return "application/wasm";
  if (ext == ".css") return "text/css";
  if (ext == ".json") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The file a request path names inside the root, or none: the path is
// decoded, every part checked, and the file's real path must stay inside.
std::optional<stdfs::path> resolve_request(const stdfs::path& real_root, std::string_view target) {
  // "/a.js?v=2" names the file "/a.js". The cut comes before decoding, so an encoded "%3F" stays
  // part of the name.
  target = target.substr(0, target.find_first_of("?#"));
  if (!target.starts_with('/')) return std::nullopt;
  std::string path;
  for (std::size_t k = 0; k < target.size(); ++k) {
    if (target[k] == '%') {
      if (k + 2 >= target.size()) return std::nullopt;
      int hi = hex_value(target[k + 1]), lo = hex_value(target[k + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // Decoded once, and before the parts are checked: "%2e%2e" is seen as "..", while "%252e"
      // becomes the literal text "%2e".
      path += static_cast<char>(hi * 16 + lo);
      k += 2;
    } else {
      path += target[k];
    }
  }
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return std::nullopt;
  if (path.ends_with('/')) path += "index.html";
  stdfs::path rel;
  // Starts behind the leading slash. "/a//b.js" gives the parts "a", "" and "b.js", and so a/b.js;
  // a start past the end finishes the loop.
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? path.size() + 1 : end + 1;
    if (part.empty()) continue;
    if (part == "." || part == "..") return std::nullopt;
    rel /= part;
  }
  if (rel.empty()) rel = "index.html";
  std::error_code ec;
  // Follows symbolic links and fails for a path that does not exist, so the comparison below sees
  // where the file really lies.
  stdfs::path real = stdfs::canonical(real_root / rel, ec);
  if (ec) return std::nullopt;
  // Compared part by part, not as text: with the root /srv/out, the file /srv/out2/x differs at
  // the third part.
  auto r = real_root.begin();
  auto f = real.begin();
  for (; r != real_root.end(); ++r, ++f)
    if (f == real.end() || *r != *f) return std::nullopt;
  if (!stdfs::is_regular_file(real, ec)) return std::nullopt;
  return real;
}

// A send may take part of the data, so the rest is sent until nothing remains. MSG_NOSIGNAL keeps
// a client that hung up from ending the process with SIGPIPE; on an error it just returns, and
// callers are not told.
void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void answer(int fd, const stdfs::path& real_root) {
  std::string request;
  char buf[2048];
  // The size is tested before each read, so a request can reach 16383 + 2048 bytes at most. Past
  // the cap the first line is still parsed, even without the blank line.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    request.append(buf, static_cast<std::size_t>(n));
  }
  auto status = [&](std::string_view code) {
    send_all(fd,
             fmt::format("HTTP/1.1 {}\r\nContent-Type: text/plain\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                         code, code.size(), code));
  };
  const std::string line = request.substr(0, request.find("\r\n"));
  // In "GET /a.js HTTP/1.1" sp1 is 3 and sp2 is 9, so the target is the 5 characters from position
  // 4. With a single space both are equal and the answer is 400.
  const std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 <= sp1) return status("400 Bad Request");
  const std::string method = line.substr(0, sp1);
  if (method != "GET" && method != "HEAD") return status("405 Method Not Allowed");
  auto file = resolve_request(real_root, std::string_view(line).substr(sp1 + 1, sp2 - sp1 - 1));
  if (!file) return status("404 Not Found");
  auto body = zem::fs::read_bytes(*file);
  if (!body) return status("404 Not Found");
  send_all(fd, fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
                           content_type(*file), body->size()));
  if (method == "GET") send_all(fd, {reinterpret_cast<const char*>(body->data()), body->size()});
}

}  // namespace

struct PreviewServer::State {
  int listen_fd = -1;
  // A pipe: stop() writes to wake[1] and the thread polls wake[0].
  int wake[2] = {-1, -1};
  stdfs::path real_root;
  std::thread thread;
};

zem::Result<std::unique_ptr<PreviewServer>> PreviewServer::start(const stdfs::path& folder) {
  std::error_code ec;
  stdfs::path real = stdfs::canonical(folder, ec);
  if (ec || !stdfs::is_directory(real, ec)) return zem::fail("bad export folder {}", folder.string());
  auto state = std::make_shared<State>();
  state->real_root = real;
  state->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state->listen_fd < 0) return zem::fail("can't open a socket: {}", std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // this computer only
  addr.sin_port = 0;                              // a port the system chooses
  socklen_t len = sizeof addr;
  // getsockname must follow bind, which settles the port; it replaces the 0 in addr.
  if (::bind(state->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(state->listen_fd, 16) != 0 ||
      ::getsockname(state->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(state->wake, O_CLOEXEC) != 0) {
    // Saved first, since close may change errno.
    int err = errno;
    ::close(state->listen_fd);
    return zem::fail("can't serve the web build: {}", std::strerror(err));
  }
  std::unique_ptr<PreviewServer> server(new PreviewServer());
  server->port_ = ntohs(addr.sin_port);
  server->state_ = state;
  // The thread holds a plain pointer that does not keep State alive, which is why stop() joins it
  // and detach() gives up a reference for good.
  state->thread = std::thread([s = state.get()] {
    pthread_setname_np(pthread_self(), "zem-web-preview");
    while (true) {
      pollfd fds[2] = {{s->listen_fd, POLLIN, 0}, {s->wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before accept, so a stop request wins over a waiting client.
      if (fds[1].revents) return;
      int fd = ::accept4(s->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      timeval timeout{5, 0};  // a silent client must not hold the server
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      answer(fd, s->real_root);
      ::close(fd);
    }
  });
  return server;
}

// Does nothing after an earlier stop() or detach(). The join waits for an answer in progress, and
// the descriptors close after it, so the thread can't poll a closed or reused number.
void PreviewServer::stop() {
  if (!state_ || !state_->thread.joinable()) return;
  const char c = 1;
  (void)!::write(state_->wake[1], &c, 1);
  state_->thread.join();
  ::close(state_->listen_fd);
  ::close(state_->wake[0]);
  ::close(state_->wake[1]);
}

void PreviewServer::detach() {
  if (state_ && state_->thread.joinable()) {
    // The thread keeps its State alive by holding the last reference.
    auto keep = new std::shared_ptr<State>(state_);
    (void)keep;
    state_->thread.detach();
  }
  state_.reset();
}

PreviewServer::~PreviewServer() { stop(); }

void open_folder(const stdfs::path& folder) {
  std::error_code ec;
  // An absolute path starts with "/", so xdg-open can't take it for an option.
  stdfs::path abs = stdfs::absolute(folder, ec);
  if (ec) return;
  (void)spawn_detached({"xdg-open", abs.string()});
}

void open_url(std::string_view url) {
  // A leading "-" would be read as an option of xdg-open.
  if (url.empty() || url.starts_with('-')) return;
  (void)spawn_detached({"xdg-open", std::string(url)});
}

zem::Result<void> start_web_preview_server(const stdfs::path& output, const ExportCard& card) {
  if (card.id == "linux") {
    if (!output.has_filename() && !output.parent_path().has_filename()) return zem::fail("bad export folder");
    stdfs::path folder = output.has_filename() ? output : output.parent_path();
    auto marker = zem::fs::read_text(folder / kExportMarkerFile);
    if (!marker) return zem::fail("bad export folder");
    std::string program;
    for (std::size_t start = 0; start < marker->size();) {
      std::size_t end = marker->find('\n', start);
      std::string_view line = std::string_view(*marker).substr(start, end - start);
      // The prefix has 8 characters, so "program=My Game" gives "My Game"; a later line of this
      // kind would replace it.
      if (line.starts_with("program=")) program = line.substr(8);
      start = end == std::string::npos ? marker->size() : end + 1;
    }
    // A name with a slash could point out of the export folder.
    if (program.empty() || program.find('/') != std::string::npos) return zem::fail("bad export folder");
    return spawn_detached({(folder / program).string()}, folder);
  }
  if (card.id == "web") {
    auto server = PreviewServer::start(output);
    if (!server) return zem::fail(std::move(server.error()));
    // The socket is already listening, so a browser that connects at once waits in its queue.
    open_url(fmt::format("http://127.0.0.1:{}/", (*server)->port()));
    (*server)->detach();
    return {};
  }
  return zem::fail("This build is for {}, not this computer", card.name);
}

}  // namespace zem_export_security
