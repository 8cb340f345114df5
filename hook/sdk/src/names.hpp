// The names files and event lines write for the enumerations, in declared
// order (an enumerator's value is its index here).
#pragma once

#include <array>
#include <string_view>

namespace zem_hook::detail {

inline constexpr std::array<std::string_view, 8> kFieldTypes = {"text",   "multiline",    "number", "bool",
                                                                "choice", "multi-choice", "list",   "path"};
inline constexpr std::array<std::string_view, 3> kFulfilments = {"local", "official-api", "manual"};
inline constexpr std::array<std::string_view, 5> kStatuses = {"ready", "needs-attention", "missing",
                                                              "requires-platform", "not-applicable"};
inline constexpr std::array<std::string_view, 5> kPublishingModes = {
    "official-api", "official-command", "local-preparation", "guided-action", "unsupported"};
inline constexpr std::array<std::string_view, 3> kNeedKinds = {"sign-in", "authorization", "tool"};

}  // namespace zem_hook::detail
