// Logging set-up. Log targets are module paths ("zem_core", "zem_wgsl");
// the filter comes from ZEM_LOG ("info", "warn,zem_wgsl=error") and the
// colour choice from ZEM_LOG_STYLE (never, always, else automatic).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace zem::log {

// Configures logging once per process from the environment. Safe to call
// again; later calls only re-read the filter.
void init();

// Same, with explicit filter and style texts (used by programs that lower
// some targets by default, and by tests).
void init(std::string_view filter, std::string_view style);

// The logger of one target, created on first use with the level the filter
// gives that target.
std::shared_ptr<spdlog::logger> target(const std::string& name);

// The level a filter text gives a target: the longest "prefix=level"
// directive whose prefix is the target or one of its parent module paths,
// else the bare level, else info.
spdlog::level::level_enum level_for(std::string_view filter, std::string_view target);

}  // namespace zem::log
