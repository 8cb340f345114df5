// Test helper: records what the given log targets print while it lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "zem_base/log.hpp"

namespace zem_graphics::testing {

// Adds one shared sink to each named logger on construction and takes it out again on destruction,
// so the loggers keep their other sinks and settings. The loggers write entries through the sink
// while lines() reads them, both under the sink's own mutex, so a test may query while other
// threads log.
class LogCapture {
public:
  explicit LogCapture(std::vector<std::string> targets) : sink_(std::make_shared<Sink>()) {
    for (auto& t : targets) {
      auto logger = zem::log::target(t);
      logger->sinks().push_back(sink_);
      loggers_.push_back(logger);
    }
  }
  ~LogCapture() {
    for (auto& logger : loggers_) {
      auto& sinks = logger->sinks();
      std::erase(sinks, sink_);
    }
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Lines at or above the level whose text contains `part`.
  std::vector<std::string> lines(spdlog::level::level_enum at_least, const std::string& part = "") const {
    std::lock_guard lock(sink_->mutex_);
    std::vector<std::string> out;
    for (const auto& [level, text] : sink_->entries) {
      if (level >= at_least && text.find(part) != std::string::npos) out.push_back(text);
    }
    return out;
  }

private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    using base_sink::mutex_;
    // Level and bare message text in order of arrival; the sink's pattern is not applied, so
    // searches match only what was logged.
    std::vector<std::pair<spdlog::level::level_enum, std::string>> entries;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      entries.emplace_back(msg.level, std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
  std::vector<std::shared_ptr<spdlog::logger>> loggers_;
};

}  // namespace zem_graphics::testing
