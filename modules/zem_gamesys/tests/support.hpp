// Shared by the gamesys tests: reading test files and capturing what one
// log target writes.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "zem_base/log.hpp"

namespace gamesys_test {

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Lines "level|message" written to one target while it lives.
class LogCapture {
public:
  explicit LogCapture(const std::string& target)
      : logger_(zem::log::target(target)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    sink_->set_pattern("%l|%v");
    logger_->sinks().push_back(sink_);
    old_level_ = logger_->level();
    logger_->set_level(spdlog::level::trace);
  }
  ~LogCapture() {
    std::erase(logger_->sinks(), sink_);
    logger_->set_level(old_level_);
  }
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

}  // namespace gamesys_test
