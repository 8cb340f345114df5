/*
 * Hands out one spdlog logger per target name, all writing to a shared stderr sink, with levels
 * taken from a filter string. target creates loggers on demand and init may run before or after
 * it: loggers that already exist are given the new sink and level. Both work on one process-wide
 * State under its mutex.
 */
#include "zem_base/log.hpp"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include <spdlog/sinks/stdout_color_sinks.h>

namespace zem::log {
namespace {

struct State {
  std::mutex mutex;
  std::string filter = "info";
  spdlog::color_mode colors = spdlog::color_mode::automatic;
  // Null until init or the first call to target creates it.
  std::shared_ptr<spdlog::sinks::stderr_color_sink_mt> sink;
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
};

// The logging registry is process-wide by nature, like spdlog's own.
State& state() {
  static State s;
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Ignores case, and leaves out untouched when the word is unknown.
bool parse_level(std::string_view text, spdlog::level::level_enum& out) {
  std::string t;
  for (char c : text) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "error")
    out = spdlog::level::err;
  else if (t == "warn" || t == "warning")
    out = spdlog::level::warn;
  else if (t == "info")
    out = spdlog::level::info;
  else if (t == "debug")
    out = spdlog::level::debug;
  else if (t == "trace")
    out = spdlog::level::trace;
  else if (t == "off")
    out = spdlog::level::off;
  else
    return false;
  return true;
}

// The prefix must end at a "::" boundary: "zem" covers "zem" and "zem::fs", but not "zem_base".
bool is_module_prefix(std::string_view prefix, std::string_view target) {
  if (target.substr(0, prefix.size()) != prefix) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

spdlog::color_mode parse_style(std::string_view style) {
  if (style == "never") return spdlog::color_mode::never;
  if (style == "always") return spdlog::color_mode::always;
  return spdlog::color_mode::automatic;
}

}  // namespace

// An item without "=" sets the base level, and the longest matching prefix beats it wherever it
// stands in the list. With "warn,zem=debug,zem::fs=trace", the target "zem::fs" gets trace,
// "zem::log" debug and "other" warn. Items that do not parse are skipped.
spdlog::level::level_enum level_for(std::string_view filter, std::string_view target) {
  spdlog::level::level_enum base = spdlog::level::info;
  spdlog::level::level_enum best = base;
  std::size_t best_len = 0;
  bool have_best = false;
  while (!filter.empty()) {
    auto comma = filter.find(',');
    std::string_view item = trim(filter.substr(0, comma));
    filter = comma == std::string_view::npos ? std::string_view{} : filter.substr(comma + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    spdlog::level::level_enum lvl{};
    if (eq == std::string_view::npos) {
      if (parse_level(item, lvl)) base = lvl;
      continue;
    }
    std::string_view prefix = trim(item.substr(0, eq));
    if (!parse_level(trim(item.substr(eq + 1)), lvl)) continue;
    // With >=, the later of two equally long prefixes wins.
    if (is_module_prefix(prefix, target) && (!have_best || prefix.size() >= best_len)) {
      best = lvl;
      best_len = prefix.size();
      have_best = true;
    }
  }
  return have_best ? best : base;
}

void init(std::string_view filter, std::string_view style) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.filter = std::string(filter.empty() ? "info" : filter);
  s.colors = parse_style(style);
  s.sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(s.colors);
  s.sink->set_pattern("[%Y-%m-%dT%H:%M:%S.%eZ %^%-5l%$ %n] %v");
  // Callers keep the shared pointers they got from target, so the loggers are changed in place
  // rather than replaced.
  for (auto& [name, logger] : s.loggers) {
    logger->sinks().clear();
    logger->sinks().push_back(s.sink);
    logger->set_level(level_for(s.filter, name));
  }
}

void init() {
  const char* filter = std::getenv("ZEM_LOG");
  const char* style = std::getenv("ZEM_LOG_STYLE");
  // "auto" is no special word to parse_style; whatever is neither "never" nor "always" means
  // automatic.
  init(filter ? filter : "info", style ? style : "auto");
}

std::shared_ptr<spdlog::logger> target(const std::string& name) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (auto it = s.loggers.find(name); it != s.loggers.end()) return it->second;
  // Logging before init still works, using the defaults in State.
  if (!s.sink) {
    s.sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(s.colors);
    s.sink->set_pattern("[%Y-%m-%dT%H:%M:%S.%eZ %^%-5l%$ %n] %v");
  }
  auto logger = std::make_shared<spdlog::logger>(name, s.sink);
  logger->set_level(level_for(s.filter, name));
  s.loggers.emplace(name, logger);
  return logger;
}

}  // namespace zem::log
