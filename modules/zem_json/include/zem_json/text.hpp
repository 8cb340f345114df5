// The text forms of numbers and strings shared by every JSON document.
#pragma once

#include <string>
#include <string_view>

namespace zem_json {

// Shortest text that reads back as the same 32-bit float (at most 9 digits):
// plain notation when the first digit's power of ten is -6..12, else
// exponent notation ("1e+13", "1.5e-7"); always a point or an exponent.
// The value must be finite.
void append_f32(std::string& out, float v);
// The same for 64-bit floats (at most 17 digits, plain for -5..15).
void append_f64(std::string& out, double v);

// How a writer lays out 64-bit floats: as append_f64, or plain only for
// powers of ten -4..15 and else with at least two exponent digits ("1e-05",
// "1.5e+16"), the form save files have always had.
enum class FloatForm { Shortest, TwoDigitExponent };
void append_f64(std::string& out, double v, FloatForm form);
std::string format_f32(float v);
std::string format_f64(double v);

// A JSON string: quote, backslash and control characters escaped (short
// forms for \b \t \n \f \r, else \u00xx); everything else as it is.
void append_quoted(std::string& out, std::string_view s);

}  // namespace zem_json
