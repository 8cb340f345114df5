// A small Vulkan compute harness for running compiled shaders on the
// machine's Vulkan driver (Mesa lavapipe in CI).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zem_wgsl::test {

class ComputeHarness {
public:
  // The shared harness, or null (with `why`) when no Vulkan 1.3 device exists.
  static ComputeHarness* get(std::string* why);

  // Binds each buffer as a storage buffer at group 0, binding i, runs
  // `entry` with `groups` workgroups along x and returns the buffers' contents.
  std::vector<std::vector<uint8_t>> run(const std::vector<uint32_t>& spirv, const std::string& entry,
                                        std::vector<std::vector<uint8_t>> buffers, uint32_t groups);

  struct Impl;
  std::unique_ptr<Impl> impl;
  ~ComputeHarness();
};

template <typename T>
std::vector<uint8_t> bytes_of(const std::vector<T>& v) {
  const auto* p = reinterpret_cast<const uint8_t*>(v.data());
  return std::vector<uint8_t>(p, p + v.size() * sizeof(T));
}

template <typename T>
std::vector<T> values_of(const std::vector<uint8_t>& b) {
  std::vector<T> out(b.size() / sizeof(T));
  std::memcpy(out.data(), b.data(), out.size() * sizeof(T));
  return out;
}

}  // namespace zem_wgsl::test
