// A temporary HOME for one test: the settings folder is HOME/.config/zem,
// and the variables are put back afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "zem_base/testing/temp_dir.hpp"

namespace zem_editor::hook_host {

class HomeFixture : public ::testing::Test {
protected:
  void SetUp() override {
    saved_home_ = get("HOME");
    saved_config_ = get("XDG_CONFIG_HOME");
    ::setenv("HOME", temp_.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    put("HOME", saved_home_);
    put("XDG_CONFIG_HOME", saved_config_);
  }

  const std::filesystem::path& home() const { return temp_.path(); }
  std::filesystem::path config() const { return temp_.path() / ".config"; }
  std::filesystem::path settings() const { return config() / "zem"; }
  void unset_home() {
    ::unsetenv("HOME");
    ::unsetenv("XDG_CONFIG_HOME");
  }

private:
  static std::optional<std::string> get(const char* name) {
    const char* v = ::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void put(const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }

  zem::testing::TempDir temp_{"zem-hook-host"};
  std::optional<std::string> saved_home_;
  std::optional<std::string> saved_config_;
};

}  // namespace zem_editor::hook_host
