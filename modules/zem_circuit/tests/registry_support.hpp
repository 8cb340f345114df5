// Shared helpers of the registry record tests: fixture files, a byte source
// that hands out a few bytes at a time, and reading one input through every
// input kind.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "zem_circuit/registry.hpp"
#include "zem_json/reader.hpp"

namespace zem_circuit::testing {

inline std::string fixture(std::string_view name) {
  std::ifstream in(std::filesystem::path(ZEM_TEST_DATA) / "registry" / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Delivers at most `step` bytes per read, as a slow network reply does.
class ChunkSource final : public zem_json::ByteSource {
public:
  ChunkSource(std::string_view data, std::size_t step) : data_(data), step_(step) {}
  zem::Expected<std::size_t, std::string> read(char* buffer, std::size_t size) override {
    std::size_t n = std::min({size, step_, data_.size() - at_});
    std::copy_n(data_.data() + at_, n, buffer);
    at_ += n;
    return n;
  }

private:
  std::string_view data_;
  std::size_t step_;
  std::size_t at_ = 0;
};

// The input kinds every case goes through.
enum class Input { Bytes, Text, Stream1, Stream7 };
inline constexpr Input kInputs[] = {Input::Bytes, Input::Text, Input::Stream1, Input::Stream7};
inline const char* input_name(Input k) {
  switch (k) {
    case Input::Bytes:
      return "bytes";
    case Input::Text:
      return "text";
    case Input::Stream1:
      return "stream by 1";
    case Input::Stream7:
      return "stream by 7";
  }
  return "";
}

// One whole value read with `read` from `input` given as kind `k`.
template <typename T, typename F>
zem_json::ReadResult<T> read_as(Input k, std::string_view input, F&& read) {
  auto run = [&](zem_json::Reader& r) -> zem_json::ReadResult<T> {
    T out{};
    if (!read(r, out) || !r.finish()) return std::unexpected(r.take_error());
    return out;
  };
  switch (k) {
    case Input::Bytes: {
      zem_json::Reader r(input, zem_json::Reader::Kind::Bytes);
      return run(r);
    }
    case Input::Text: {
      zem_json::Reader r(input, zem_json::Reader::Kind::Text);
      return run(r);
    }
    case Input::Stream1:
    case Input::Stream7: {
      ChunkSource source(input, k == Input::Stream1 ? 1 : 7);
      zem_json::Reader r(source);
      return run(r);
    }
  }
  return std::unexpected(zem_json::ReadError{"no such input kind", 0, 0});
}

// Reads `input` through every kind; all must succeed with equal records.
template <typename T, typename F>
T read_every_kind(std::string_view input, F&& read) {
  std::vector<T> got;
  for (Input k : kInputs) {
    auto r = read_as<T>(k, input, read);
    EXPECT_TRUE(r) << input_name(k) << ": " << r.error().to_string();
    if (r) got.push_back(std::move(*r));
  }
  if (got.size() != std::size(kInputs)) return T{};
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_TRUE(got[i] == got[0]) << input_name(kInputs[i]);
  return got[0];
}

}  // namespace zem_circuit::testing
