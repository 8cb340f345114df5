// Vector, quaternion and matrix kinds: arrays of exactly N floats
// ("a sequence of 3 f32 values"); a quaternion is x, y, z, w; a matrix is
// stored column by column.
#pragma once

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "zem_json/codec.hpp"

namespace zem_json {

template <int L>
struct Codec<glm::vec<L, float, glm::defaultp>> {
  using V = glm::vec<L, float, glm::defaultp>;
  static bool read(Reader& r, V& out) {
    float a[L];
    if (!read_f32_array(r, a, L)) return false;
    for (int i = 0; i < L; ++i) out[i] = a[i];
    return true;
  }
  template <typename W>
  static void write(W& w, const V& v) {
    float a[L];
    for (int i = 0; i < L; ++i) a[i] = v[i];
    write_f32_array(w, a, L);
  }
};

template <>
struct Codec<glm::quat> {
  static bool read(Reader& r, glm::quat& out) {
    float a[4];
    if (!read_f32_array(r, a, 4)) return false;
    out = glm::quat(a[3], a[0], a[1], a[2]);
    return true;
  }
  template <typename W>
  static void write(W& w, const glm::quat& q) {
    const float a[4] = {q.x, q.y, q.z, q.w};
    write_f32_array(w, a, 4);
  }
};

template <>
struct Codec<glm::mat4> {
  static bool read(Reader& r, glm::mat4& out) {
    float a[16];
    if (!read_f32_array(r, a, 16)) return false;
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) out[c][k] = a[c * 4 + k];
    return true;
  }
  template <typename W>
  static void write(W& w, const glm::mat4& m) {
    float a[16];
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) a[c * 4 + k] = m[c][k];
    write_f32_array(w, a, 16);
  }
};

}  // namespace zem_json
