// Shortest float text: read-back, shortness and layout over random bit
// patterns, the documented examples, and Python's repr digits where Python
// is installed.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "zem_json/text.hpp"

namespace {

// Significant digits and power of ten of a written number.
struct Decomposed {
  std::string digits;
  // Power of ten of the first significant digit, so 12.5 gives the digits 125 and 1 here.
  int exp;
};

// Drops the sign and exponent, joins the digits on both sides of the point and strips outer zeros,
// so differing layouts of one number compare equal. For 0.0025 the joined text is 00025, with the
// point after 1 digit and 3 leading zeros: digits 25, power 0 + 1 - 3 - 1 = -3.
Decomposed decompose(std::string s) {
  if (!s.empty() && s[0] == '-') s.erase(0, 1);
  int e = 0;
  auto epos = s.find_first_of("eE");
  if (epos != std::string::npos) {
    e = std::stoi(s.substr(epos + 1));
    s.resize(epos);
  }
  auto dot = s.find('.');
  std::string intpart = dot == std::string::npos ? s : s.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
  std::string all = intpart + frac;
  int point = static_cast<int>(intpart.size());
  std::size_t lead = all.find_first_not_of('0');
  // All zeros: there is no leading digit to measure from, and 0.0 and -0.0 come out alike.
  if (lead == std::string::npos) return {"0", 0};
  std::string digits = all.substr(lead);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return {digits, e + point - static_cast<int>(lead) - 1};
}

// The range low to high, both ends included, holds the powers of ten that must be written without
// an exponent. A failed ASSERT leaves only this helper, so the calling loop goes on to its next
// value.
template <typename F>
void check_shortest(F v, int low, int high, int max_digits) {
  // Both branches are compiled for either F, hence the casts; only the one matching F runs.
  std::string s = std::is_same_v<F, float> ? zem_json::format_f32(static_cast<float>(v))
                                           : zem_json::format_f64(static_cast<double>(v));
  F back{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), back);
  ASSERT_EQ(ec, std::errc()) << s;
  // from_chars stops at the first character it cannot use, so the end pointer shows that the whole
  // text was a number.
  ASSERT_EQ(p, s.data() + s.size()) << s;
  // Compares bits because == would let -0.0 pass for 0.0.
  ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << s;
  Decomposed d = decompose(s);
  ASSERT_LE(static_cast<int>(d.digits.size()), max_digits) << s;
  // One digit fewer never reads back as the same value.
  if (d.digits.size() > 1) {
    char buf[64];
    // The precision counts digits after the point, so one digit fewer in total is size - 2: for
    // 0.15, two digits, it is 0. The guard above keeps it from going negative.
    auto r = std::to_chars(buf, buf + 64, v, std::chars_format::scientific, static_cast<int>(d.digits.size()) - 2);
    // Stays zero if the rounded text is out of range, which still differs from v, as v has several
    // digits here.
    F shorter{};
    std::from_chars(buf, r.ptr, shorter);
    ASSERT_NE(shorter, v) << s << " could be " << std::string(buf, r.ptr);
  }
  bool plain = s.find('e') == std::string::npos;
  if (v != 0) {
    ASSERT_EQ(plain, d.exp >= low && d.exp <= high) << s;
  }
  if (plain) {
    ASSERT_NE(s.find('.'), std::string::npos) << s;
  } else {
    ASSERT_EQ(s.find("e0"), std::string::npos) << s;
  }
}

TEST(ShortestFloats, RandomF32BitPatternsReadBackShortestWithTheLayoutRule) {
  std::mt19937 rng(12345);
  for (int i = 0; i < 100000; ++i) {
    std::uint32_t bits = rng();
    float f;
    std::memcpy(&f, &bits, 4);
    // Random bits also form infinities and NaNs, which are passed over.
    if (!std::isfinite(f)) continue;
    check_shortest(f, -6, 12, 9);
  }
}

TEST(ShortestFloats, RandomF64BitPatternsReadBackShortestWithTheLayoutRule) {
  std::mt19937_64 rng(6789);
  for (int i = 0; i < 100000; ++i) {
    std::uint64_t bits = rng();
    double f;
    std::memcpy(&f, &bits, 8);
    if (!std::isfinite(f)) continue;
    check_shortest(f, -5, 15, 17);
  }
}

TEST(ShortestFloats, DocumentedForms) {
  struct Case {
    float v;
    const char* text;
  };
  const Case cases[] = {{0.0f, "0.0"},
                        {-0.0f, "-0.0"},
                        {1.0f, "1.0"},
                        {10.0f, "10.0"},
                        {0.15f, "0.15"},
                        {0.0025f, "0.0025"},
                        {0.000001f, "0.000001"},
                        {12345.0f, "12345.0"},
                        {1e12f, "1000000000000.0"},
                        {1e13f, "1e+13"},
                        {1.5e-7f, "1.5e-7"},
                        {1e-7f, "1e-7"},
                        {3.4028235e38f, "3.4028235e+38"},
                        {1e-45f, "1e-45"},
                        {0.1f, "0.1"},
                        {100000.0f, "100000.0"},
                        {-2.0f, "-2.0"},
                        {16777216.0f, "16777216.0"}};
  for (const Case& c : cases) EXPECT_EQ(zem_json::format_f32(c.v), c.text);
  // This is 0.1f widened to double: the same value needs two digits more than nine as a double,
  // though 0.1 is enough as a float.
  EXPECT_EQ(zem_json::format_f64(0.10000000149011612), "0.10000000149011612");
  EXPECT_EQ(zem_json::format_f64(1e15), "1000000000000000.0");
  EXPECT_EQ(zem_json::format_f64(1e16), "1e+16");
  EXPECT_EQ(zem_json::format_f64(0.00001), "0.00001");
  EXPECT_EQ(zem_json::format_f64(0.000001), "1e-6");
  EXPECT_EQ(zem_json::format_f64(100.0), "100.0");
}

// Python's repr is the reference for shortest round-trip digits of doubles,
// and for the whole text of the two-digit-exponent form.
TEST(ShortestFloats, F64DigitsMatchPythonRepr) {
  ASSERT_EQ(std::system("python3 -c 'pass' >/dev/null 2>&1"), 0)
      << "python3 (from install-deps) is needed as the reference";
  std::mt19937_64 rng(4242);
  std::vector<double> values;
  std::string script =
      "import struct,sys\nfor h in sys.stdin.read().split():\n"
      "    print(repr(struct.unpack('<d', bytes.fromhex(h))[0]))\n";
  std::string input;
  // The edges of the plain range of the two-digit-exponent form first.
  for (double edge : {0.0, -0.0, 1e-4, 9.999e-5, 1e-5, 123.5, 9999999999999998.0, 1e16, -1.5e16})
    values.push_back(edge);
  for (double edge : values) {
    char hex[17];
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&edge);
    // Each call also writes a terminator, which the next pair overwrites; the last lands in
    // hex[16]. Bytes go out in memory order, which the script's <d reads as little-endian.
    for (int k = 0; k < 8; ++k) std::snprintf(hex + 2 * k, 3, "%02x", b[k]);
    input += std::string(hex, 16) + "\n";
  }
  // values and input grow together, since the output is matched to values by line position.
  while (values.size() < 5000) {
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, 8);
    if (!std::isfinite(d)) continue;
    values.push_back(d);
    char hex[17];
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&d);
    for (int k = 0; k < 8; ++k) std::snprintf(hex + 2 * k, 3, "%02x", b[k]);
    input += std::string(hex, 16) + "\n";
  }
  std::string in_path = ::testing::TempDir() + "zem_json_repr_in.txt";
  std::string py_path = ::testing::TempDir() + "zem_json_repr.py";
  {
    FILE* f = std::fopen(in_path.c_str(), "w");
    std::fputs(input.c_str(), f);
    std::fclose(f);
  }
  {
    FILE* f = std::fopen(py_path.c_str(), "w");
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  // popen gives a pipe in one direction only, so the numbers come in from a file. Both files are
  // closed by now, so their buffered text is written out.
  FILE* out = popen(("python3 " + py_path + " < " + in_path).c_str(), "r");
  ASSERT_NE(out, nullptr);
  char line[128];
  std::size_t i = 0;
  while (std::fgets(line, sizeof line, out) && i < values.size()) {
    std::string repr(line);
    while (!repr.empty() && (repr.back() == '\n' || repr.back() == '\r')) repr.pop_back();
    // Compared by digits and power because the layouts differ: repr writes 1e-05 where format_f64
    // writes 0.00001, and both give digit 1, power -5.
    Decomposed want = decompose(repr);
    Decomposed got = decompose(zem_json::format_f64(values[i]));
    ASSERT_EQ(got.digits, want.digits) << repr;
    ASSERT_EQ(got.exp, want.exp) << repr;
    // Save files lay floats out exactly as repr does.
    std::string save_form;
    zem_json::append_f64(save_form, values[i], zem_json::FloatForm::TwoDigitExponent);
    ASSERT_EQ(save_form, repr);
    ++i;
  }
  pclose(out);
  // Catches a script that stops early, which would otherwise end the loop with every comparison
  // passed.
  EXPECT_EQ(i, values.size());
}

}  // namespace
