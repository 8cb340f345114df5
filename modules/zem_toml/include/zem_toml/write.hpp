// Small pieces for writing TOML text by hand in a fixed layout.
#pragma once

#include <string>
#include <string_view>

namespace zem_toml {

// A basic string in double quotes that reads back as `text`: quotes,
// backslashes and control characters are escaped.
std::string quote(std::string_view text);

// The shortest decimal that reads back as the same value, never with an
// exponent, with ".0" on whole numbers: 0.0, -9.81, -20.0, 1e-7 as
// 0.0000001. Not-a-number is nan, infinities inf and -inf (a negative
// not-a-number keeps its minus).
std::string format_float(double value);
std::string format_float(float value);

}  // namespace zem_toml
