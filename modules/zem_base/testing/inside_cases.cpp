#include "zem_base/testing/inside_cases.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace zem::testing {
namespace {

namespace stdfs = std::filesystem;
using enum InsideSpot;
using enum InsideOutcome;

constexpr std::array kCases{
    InsideCase{"out", "a folder linked out of the project", Folder, Refused},
    InsideCase{"out_rel", "a folder linked out by a relative link", Folder, Refused},
    InsideCase{"out_winding", "a folder linked out by a way that winds through the project", Folder, Refused},
    InsideCase{"out_missing", "a folder linked to a place outside that does not exist yet", Folder, Refused},
    InsideCase{"in_link", "a folder linked to another folder of the project", Folder, Inside, "kept"},
    InsideCase{"abs_in", "a folder linked to another folder of the project by its absolute path", Folder, Inside,
               "kept"},
    InsideCase{"self", "a folder linked back to the project itself", Folder, Inside, ""},
    InsideCase{"file_out", "a link to a file outside at the file's name", File, Either},
    InsideCase{"file_missing", "a link to a missing file outside at the file's name", File, Either},
    InsideCase{"file_hard", "a hard link to a file outside at the file's name", File, Either},
    InsideCase{"pipe", "a pipe at the file's name", File, Either},
};

void fail(const std::string& what, const stdfs::path& where) {
  throw std::runtime_error(what + " " + where.string() + ": " + std::strerror(errno));
}

void put(const stdfs::path& file, std::string_view text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// `to` written relative to the folder that holds `link`.
stdfs::path relative_for(const stdfs::path& link, const stdfs::path& to) {
  return to.lexically_relative(link.parent_path());
}

const char* signal_message = nullptr;

extern "C" void on_alarm(int) {
  if (signal_message) (void)!::write(STDERR_FILENO, signal_message, std::strlen(signal_message));
  ::_exit(1);
}

std::string guard_text;

}  // namespace

std::span<const InsideCase> inside_cases() { return kCases; }

InsideLayout::InsideLayout(const stdfs::path& base) : project_(base / "project"), outside_(base / "outside") {
  stdfs::create_directories(project_ / "kept");
  stdfs::create_directories(outside_ / "dir");
  put(outside_ / "secret.txt", "outside secret");
  put(outside_ / "hard.txt", "outside, hard-linked");
  put(outside_ / "dir" / "held.txt", "outside folder's file");
}

void InsideLayout::make(const InsideCase& c, const stdfs::path& folder, std::string_view file) const {
  const stdfs::path at = folder.empty() ? project_ : project_ / folder;
  if (c.spot == Folder) {
    if (folder.empty()) throw std::invalid_argument("a folder case needs a folder below the project");
    stdfs::create_directories(at.parent_path());
    const stdfs::path kept = project_ / "kept";
    const std::string key(c.key);
    if (key == "out") stdfs::create_directory_symlink(outside_, at);
    if (key == "out_rel") stdfs::create_directory_symlink(relative_for(at, outside_), at);
    if (key == "out_winding")
      stdfs::create_directory_symlink(relative_for(at, kept) / ".." / outside_.lexically_relative(project_), at);
    if (key == "out_missing") stdfs::create_directory_symlink(outside_ / "missing", at);
    if (key == "in_link") stdfs::create_directory_symlink(relative_for(at, kept), at);
    if (key == "abs_in") stdfs::create_directory_symlink(kept, at);
    if (key == "self") stdfs::create_directory_symlink(relative_for(at, kept) / "..", at);
    return;
  }
  stdfs::create_directories(at);
  const stdfs::path target = at / file;
  const std::string key(c.key);
  if (key == "file_out") stdfs::create_symlink(outside_ / "secret.txt", target);
  if (key == "file_missing") stdfs::create_symlink(outside_ / "missing.txt", target);
  if (key == "file_hard") stdfs::create_hard_link(outside_ / "hard.txt", target);
  if (key == "pipe" && ::mkfifo(target.c_str(), 0644) != 0) fail("making a pipe at", target);
}

std::map<std::string, std::string> InsideLayout::outside_entries() const {
  std::map<std::string, std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(outside_)) {
    const std::string rel = e.path().lexically_relative(outside_).string();
    const stdfs::file_status st = e.symlink_status();
    if (stdfs::is_symlink(st)) {
      out[rel] = "link to " + stdfs::read_symlink(e.path()).string();
    } else if (stdfs::is_directory(st)) {
      out[rel] = "folder";
    } else if (stdfs::is_regular_file(st)) {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      out[rel] = "file: " + bytes.str();
    } else {
      out[rel] = "other";
    }
  }
  return out;
}

WaitGuard::WaitGuard(const std::string& what, unsigned seconds) {
  guard_text = "still waiting after " + std::to_string(seconds) + " s: " + what + "\n";
  signal_message = guard_text.c_str();
  std::signal(SIGALRM, on_alarm);
  ::alarm(seconds);
}

WaitGuard::~WaitGuard() {
  ::alarm(0);
  std::signal(SIGALRM, SIG_DFL);
  signal_message = nullptr;
}

}  // namespace zem::testing
