// For tests: captures what one log target writes while the capture lives,
// as lines "level|message" without their line terminator.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "zem_base/log.hpp"

namespace zem::testing {

class LogCapture {
public:
  explicit LogCapture(const std::string& target, std::size_t keep = 64)
      : logger_(zem::log::target(target)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(keep)) {
    sink_->set_pattern("%l|%v");
    logger_->sinks().push_back(sink_);
    old_level_ = logger_->level();
    logger_->set_level(spdlog::level::trace);
  }
  ~LogCapture() {
    std::erase(logger_->sinks(), sink_);
    logger_->set_level(old_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    auto out = sink_->last_formatted();
    for (auto& line : out)
      if (!line.empty() && line.back() == '\n') line.pop_back();
    return out;
  }

private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum old_level_;
};

}  // namespace zem::testing
