// For tests of every writer into a folder that came from outside (a
// project): the ways such a folder can be laid so that a writer that
// follows its paths lands outside it, or waits forever, made on disk; and a
// record of what lies outside, to show that nothing there changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace zem::testing {

// Where a case stands: in place of the writer's folder, or of its file.
enum class InsideSpot : std::uint8_t { Folder, File };

// What a writer that keeps to the inside rule does in the case.
enum class InsideOutcome : std::uint8_t {
  Refused,  // fails with an error, and writes nothing
  Inside,   // writes, and the file lands in the folder the way really leads to, inside
  Either,   // replaces the entry with a file of its own, or fails with an error
};

struct InsideCase {
  std::string_view key;   // short, and usable as a file name
  std::string_view what;  // in words, for failure messages
  InsideSpot spot;
  InsideOutcome outcome;
  // Inside: where the folder really is, below the project ("" the root).
  std::string_view lands = {};
};

// Every case: links that lead out (absolute, relative, by a winding way, to
// nowhere), links that stay inside, and at the file's own name a link to a
// file outside, a link to nowhere outside, a hard link to a file outside and
// a pipe.
std::span<const InsideCase> inside_cases();

// A project folder and a folder beside it, holding files, that the cases
// lead to. The project holds a real folder "kept" that the links which stay
// inside lead to.
class InsideLayout {
public:
  explicit InsideLayout(const std::filesystem::path& base);

  const std::filesystem::path& project() const { return project_; }
  const std::filesystem::path& outside() const { return outside_; }

  // Makes the case where a writer puts `file` into `folder` (below the
  // project; empty for the root itself, where Folder cases do not apply).
  // The folders on the way are made; a Folder case stands at `folder`
  // itself, a File case at `folder`/`file`.
  void make(const InsideCase& c, const std::filesystem::path& folder, std::string_view file) const;

  // Every entry below outside(), links not followed: its kind, and a file's
  // bytes or a link's target.
  std::map<std::string, std::string> outside_entries() const;

private:
  std::filesystem::path project_;
  std::filesystem::path outside_;
};

// Ends the program with a message naming `what` when it is still inside
// the guard after `seconds`: a writer that opens a pipe waits for a peer
// that never comes, and this turns the wait into a failure of the test.
class WaitGuard {
public:
  explicit WaitGuard(const std::string& what, unsigned seconds = 120);
  ~WaitGuard();
  WaitGuard(const WaitGuard&) = delete;
  WaitGuard& operator=(const WaitGuard&) = delete;
};

}  // namespace zem::testing
