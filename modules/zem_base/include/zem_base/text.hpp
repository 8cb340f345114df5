// Small text helpers shared by the document readers and writers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zem::text {

// Decodes the UTF-8 scalar value at s[i]. Returns its length in bytes (1 to
// 4) and stores the value in `cp`, or returns 0 when the bytes there are not
// a well-formed scalar (overlong forms, surrogates, values past U+10FFFF and
// truncated sequences included).
std::size_t utf8_scalar(std::string_view s, std::size_t i, char32_t& cp);

// Rewrites a shortest round-trip number text in exponent form ("1e+300",
// "-1.5e-07", "2.5e3") as plain positional digits ("1000…0", "-0.00000015",
// "2500"). Text without an exponent is returned unchanged.
std::string expand_exponent(std::string_view shortest);

}  // namespace zem::text
