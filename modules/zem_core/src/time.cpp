#include "zem_core/time.hpp"

#include <algorithm>

namespace zem_core {

void advance_time(Time& time, float dt, bool paused) {
  // NaN fails both comparisons of clamp's contract; treat it as no time.
  time.raw_delta = dt > 0.0f ? std::min(dt, 0.25f) : 0.0f;
  time.delta = paused ? 0.0f : time.raw_delta * time.time_scale;
  time.elapsed += static_cast<double>(time.delta);
  time.frame_count += 1;
}

}  // namespace zem_core
