/*
 * Out-of-line parts of several component types: the search for a disabled feature name, the
 * rounding of terrain heights, and two JSON readers. The readers fill the object they are given
 * and return false when the input has the wrong shape.
 */
#include <cmath>

#include "zem_base/log.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_gamesys/terrain.hpp"

namespace zem_gamesys {

bool DisabledFeatures::contains(std::string_view feature) const {
  for (const std::string& n : names) {
    if (equals_ignore_ascii_case(n, feature)) return true;
  }
  return false;
}

namespace terrain {

// Rounds to thousandths, halves away from zero: 1.23456 becomes 1234.56, then 1235, then 1.235.
float HeightsCodec::rounded(float h) {
  float n = std::round(h * 1000.0f);
  return n / 1000.0f;
}

}  // namespace terrain
}  // namespace zem_gamesys

namespace zem_json {

bool Codec<zem_gamesys::FieldValue>::read(Reader& r, zem_gamesys::FieldValue& out) {
  Value v;
  if (!r.read_any(v)) return false;
  switch (v.type()) {
    case Value::Type::Bool:
      out.emplace<0>(v.as_bool());
      return true;
    case Value::Type::U64:
      // Unsigned numbers up to INT64_MAX become the integer alternative. A larger one, such as
      // 2^63, becomes a double and may lose its low digits.
      if (v.as_u64() <= static_cast<std::uint64_t>(INT64_MAX))
        out.emplace<1>(static_cast<std::int64_t>(v.as_u64()));
      else
        out.emplace<2>(static_cast<double>(v.as_u64()));
      return true;
    case Value::Type::I64:
      out.emplace<1>(v.as_i64());
      return true;
    case Value::Type::F64:
      out.emplace<2>(v.as_f64());
      return true;
    case Value::Type::String:
      out.emplace<4>(v.as_string());
      return true;
    case Value::Type::Array: {
      const Array& a = v.as_array();
      // Only an array of exactly three numbers is taken. [1, 2] or an array with a string in it
      // leaves the switch and ends in the failure below.
      if (a.size() == 3 && a[0].is_number() && a[1].is_number() && a[2].is_number()) {
        out.emplace<3>(std::array<double, 3>{a[0].number(), a[1].number(), a[2].number()});
        return true;
      }
      break;
    }
    default:
      break;
  }
  return r.fail_here("data did not match any variant of untagged enum FieldValue");
}

bool Codec<zem_gamesys::rig::PoseEntry>::read(Reader& r, zem_gamesys::rig::PoseEntry& out) {
  // The JSON form is a pair: the volume string, then an array of ten floats read by the nested
  // call.
  return read_fixed_array(r, "a tuple of size 2", 2, [&](std::size_t i) {
    if (i == 0) return r.read_string(out.volume);
    return read_fixed_array(r, "an array of length 10", 10,
                            [&](std::size_t k) { return Codec<float>::read(r, out.values[k]); });
  });
}

}  // namespace zem_json
