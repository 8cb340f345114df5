// The bounded list of messages shown to the user; every line is mirrored to
// the log (target "zem_core").
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace zem_core {

struct ConsoleLine {
  // Who wrote it: "debug" for system failures, "editor", "diagram", a module
  // name, or for script output the object's Name (else its handle, 3v1).
  std::string source;
  // May hold line breaks.
  std::string text;
  // 0 info, 1 warn, 2 error; any other value counts as error.
  std::uint8_t level = 0;
};

struct Console {
  static constexpr std::string_view kTypeName = "zem_core::Console";
  static constexpr std::size_t kMaxLines = 1000;

  // The newest lines, oldest first.
  std::deque<ConsoleLine> lines;
  // Lines ever pushed (the Console panel's Clear also raises it), including
  // those dropped since.
  std::uint64_t pushed = 0;
  // Lines ever pushed with an error level, including those dropped since.
  std::uint64_t errors = 0;
};

// Appends one line, logs it ("[{source}] {text}" at info, warn or error),
// drops the oldest beyond 1000 lines, raises the counters. Never fails.
void console_push(Console& console, std::uint8_t level, std::string source, std::string text);

}  // namespace zem_core
