/*
 * Appends a message to the bounded console list, mirrors it to the log and keeps running totals
 * that trimming does not lower.
 */
#include "zem_core/console.hpp"

#include <utility>

#include "zem_base/log.hpp"

namespace zem_core {

void console_push(Console& console, std::uint8_t level, std::string source, std::string text) {
  static const auto logger = zem::log::target("zem_core");
  const auto log_level = level == 0 ? spdlog::level::info : level == 1 ? spdlog::level::warn : spdlog::level::err;
  if (logger->should_log(log_level)) logger->log(log_level, "[{}] {}", source, text);
  if (level != 0 && level != 1) console.errors += 1;
  // Both strings are moved away here, so the log call has to come first.
  console.lines.push_back(ConsoleLine{std::move(source), std::move(text), level});
  while (console.lines.size() > Console::kMaxLines) console.lines.pop_front();
  console.pushed += 1;
}

}  // namespace zem_core
