// What the effect plan and the effect checks agree on.
#pragma once

namespace zem_post {

// An effect's strength above this turns it on.
inline constexpr float kOn = 0.001f;

}  // namespace zem_post
