// Captures what the "zem_core" log target writes, for the tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "zem_base/log.hpp"

namespace zem_core_test {

class LogCapture {
public:
  LogCapture() : logger_(zem::log::target("zem_core")), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    sink_->set_pattern("%l|%v");
    logger_->sinks().push_back(sink_);
    old_level_ = logger_->level();
    logger_->set_level(spdlog::level::trace);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    std::erase(sinks, sink_);
    logger_->set_level(old_level_);
  }
  // Formatted lines without their line terminator.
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

}  // namespace zem_core_test
