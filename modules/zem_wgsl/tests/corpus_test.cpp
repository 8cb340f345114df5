// Every shader of the corpus compiles and passes Vulkan 1.3 validation: small
// ones reduced from real-world modules that once gave invalid SPIR-V or were
// refused, and the engine's own shaders where their modules keep them. Small
// faulty shaders give positioned errors.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "validate.hpp"

namespace zem_wgsl {
namespace {

std::vector<std::string> corpus_files() {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(std::string(ZEM_TEST_DATA) + "/corpus")) {
    if (e.path().extension() == ".wgsl") out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class Corpus : public testing::TestWithParam<std::string> {};

TEST_P(Corpus, CompilesToValidSpirv) {
  std::string src = test::read_data("corpus/" + GetParam());
  ASSERT_FALSE(src.empty());
  auto words = compile_wgsl(src, GetParam());
  ASSERT_TRUE(words.has_value()) << words.error().to_string();
  std::string problems = test::validate(*words);
  EXPECT_EQ(problems, "") << test::disassemble(*words);
}

INSTANTIATE_TEST_SUITE_P(Wgsl, Corpus, testing::ValuesIn(corpus_files()), [](const auto& info) {
  std::string n = info.param.substr(0, info.param.size() - 5);
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

// The engine's shaders as their modules carry them (variants assembled from
// them are compiled by the module's own tests and by builtin_module_test).
class EngineShaders : public testing::TestWithParam<std::string> {};

TEST_P(EngineShaders, CompileToValidSpirv) {
  std::string src = test::read_engine_shader(GetParam());
  ASSERT_FALSE(src.empty()) << GetParam();
  auto words = compile_wgsl(src, GetParam());
  ASSERT_TRUE(words.has_value()) << words.error().to_string();
  EXPECT_EQ(test::validate(*words), "") << test::disassemble(*words);
}

INSTANTIATE_TEST_SUITE_P(Engine, EngineShaders, testing::ValuesIn(test::engine_shader_files()), [](const auto& info) {
  std::string n = info.param.substr(0, info.param.size() - 5);
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

// A small faulty shader and the error expected there.
struct Small {
  const char* name;
  const char* source;
  const char* error;
  uint32_t line, column;
};

const Small kSmall[] = {
    {"negating_the_smallest_abstract_int",
     "const kMin = -9223372036854775807 - 1;\nconst kNeg = -kMin;\n@compute @workgroup_size(1) fn main() {}\n",
     "constant expression overflows 'AbstractInt'", 2, 14},
    {"abstract_int_division_overflow",
     "const kMin = -9223372036854775807 - 1;\nconst q = kMin / -1;\n@compute @workgroup_size(1) fn main() {}\n",
     "constant expression overflows 'AbstractInt'", 2, 16},
    {"abstract_int_shift_overflow", "const x = 1 << 63;\n@compute @workgroup_size(1) fn main() {}\n",
     "constant expression overflows 'AbstractInt'", 1, 13},
    {"f32_constant_overflow", "const x = 3e38f * 2.0f;\n@compute @workgroup_size(1) fn main() {}\n",
     "constant expression overflows 'f32'", 1, 17},
    {"non_ascii_identifier",
     "fn f() {\n  let gr\xC3\xB6\xC3\x9F"
     "e = 1;\n}\n",
     "unexpected character '\xC3\xB6' (U+00F6); names are limited to ASCII letters, digits and '_'", 2, 9},
    {"invalid_utf8", "fn f() {\n  let x\xFF = 1;\n}\n", "invalid UTF-8 byte 0xFF", 2, 8},
    {"filter_leaves_barriers_alone",
     "diagnostic(off, derivative_uniformity);\n@compute @workgroup_size(1)\n"
     "fn main(@builtin(local_invocation_index) i: u32) {\n  if i == 0u {\n    workgroupBarrier();\n  }\n}\n",
     "'workgroupBarrier' must only be called from uniform control flow", 5, 5},
    {"filter_with_error_severity",
     "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
     "@fragment @diagnostic(error, derivative_uniformity)\n"
     "fn fs(@location(0) uv: vec2f) -> @location(0) vec4f {\n"
     "  if uv.x > 0.5 { return textureSample(t, s, uv); }\n  return vec4f(0.0);\n}\n",
     "'textureSample' must only be called from uniform control flow", 5, 26},
    {"filter_on_a_body_ends_with_it",
     "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
     "@fragment fn fs(@location(0) uv: vec2f) -> @location(0) vec4f {\n  var r = vec4f(0.0);\n"
     "  if uv.x > 0.5 @diagnostic(off, derivative_uniformity) { r = textureSample(t, s, uv); }\n"
     "  if uv.y > 0.5 { r += textureSample(t, s, uv); }\n  return r;\n}\n",
     "'textureSample' must only be called from uniform control flow", 6, 24},
    {"error_filter_on_a_loop_body",
     "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
     "@diagnostic(off, derivative_uniformity) @fragment\n"
     "fn fs(@location(0) uv: vec2f) -> @location(0) vec4f {\n  var r = vec4f(0.0);\n"
     "  loop @diagnostic(error, derivative_uniformity) {\n    if uv.x > 0.5 { r = textureSample(t, s, uv); }\n"
     "    break;\n  }\n  return r;\n}\n",
     "'textureSample' must only be called from uniform control flow", 7, 25},
    {"what_comes_before_a_return_still_counts",
     "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
     "@fragment fn fs(@location(0) uv: vec2f) -> @location(0) vec4f {\n"
     "  if uv.x > 0.5 { let a = textureSample(t, s, uv); return a; }\n  return vec4f(0.0);\n}\n",
     "'textureSample' must only be called from uniform control flow", 4, 27},
    {"continuing_sees_the_body_s_varying_values",
     "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
     "@fragment fn fs(@location(0) uv: vec2f) -> @location(0) vec4f {\n  var r = vec4f(0.0);\n  loop {\n"
     "    let v = uv.x;\n    continuing {\n      if v > 0.5 { r += textureSample(t, s, uv); }\n"
     "      break if r.x > 1.0;\n    }\n  }\n  return r;\n}\n",
     "'textureSample' must only be called from uniform control flow", 8, 25},
    {"unknown_diagnostic_severity", "diagnostic(loud, derivative_uniformity);\n",
     "unknown diagnostic severity 'loud'; expected error, warning, info or off", 1, 12},
    {"explicit_i32_of_an_abstract_int_too_big", "const x = i32(5000000000);\n", "value 5000000000 does not fit in i32",
     1, 11},
    {"explicit_u32_of_an_abstract_int_too_big", "fn f() {\n  let x = u32(37359285590000);\n}\n",
     "value 37359285590000 does not fit in u32", 2, 11},
    {"explicit_u32_of_a_negative_abstract_int", "const x = u32(-1);\n", "value -1 does not fit in u32", 1, 11},
    {"explicit_i32_of_an_abstract_float_too_big", "const x = i32(3e9);\n", "value 3000000000 does not fit in i32", 1,
     11},
    {"explicit_f32_of_an_abstract_float_too_big", "const x = f32(1e39);\n", "value does not fit in f32", 1, 11},
    {"zero_value_of_a_vector_of_five", "const v = vec5();\n", "unknown function 'vec5'", 1, 11},
    {"decided_right_side_is_still_type_checked", "const x = false && (1 + true);\n",
     "operator '+' cannot be applied to 'AbstractInt' and 'bool'", 1, 23},
    {"right_side_that_runs_is_evaluated", "const x = true && (1 / 0 == 0);\n", "integer division by zero", 1, 22},
    {"array_size_in_a_decided_right_side_is_evaluated", "const x = false && array<bool, 1 / 0>()[0];\n",
     "integer division by zero", 1, 34},
    {"override_in_a_constant", "override kO = 1;\nconst kC = kO * 2;\n", "expression is not a constant expression", 2,
     15},
    {"override_in_const_assert", "override kO = 1;\nconst_assert kO == 1;\n", "expression is not a constant expression",
     2, 17},
    {"array_over_4_gib", "var<private> a: array<array<vec4f, 65536>, 65536>;\n", "array is too large (over 4 GiB)", 1,
     17},
};

void PrintTo(const Small& s, std::ostream* os) { *os << s.name; }

class SmallShaders : public testing::TestWithParam<Small> {};

TEST_P(SmallShaders, PointAtTheFault) {
  const Small& c = GetParam();
  auto r = translate(c.source, capabilities_for(c.source));
  ASSERT_FALSE(r.has_value()) << "compiled a faulty shader";
  EXPECT_EQ(r.error().message, c.error);
  EXPECT_EQ(r.error().line, c.line) << r.error().message;
  EXPECT_EQ(r.error().column, c.column) << r.error().message;
}

INSTANTIATE_TEST_SUITE_P(Wgsl, SmallShaders, testing::ValuesIn(kSmall),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SmallShaders, StorageTexturesOfOneFormatShareTheImageType) {
  std::string src = test::read_data("corpus/one_format_two_access_modes.wgsl");
  auto r = translate(src, capabilities_for(src));
  ASSERT_TRUE(r.has_value());
  std::string text = test::disassemble(*r);
  size_t first = text.find("OpTypeImage");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("OpTypeImage", first + 1), std::string::npos) << text;
}

// A zero value of a huge array is one null constant, not a million elements.
TEST(SmallShaders, ZeroValueOfAMillionElementArrayIsSmall) {
  for (const char* init : {"array<f32, 1000000>()", "array<array<vec4f, 1000>, 1000>()"}) {
    std::string src = std::string(
                          "@group(0) @binding(0) var<storage, read_write> out: array<f32>;\n"
                          "@compute @workgroup_size(1) fn main() {\n  var big = ") +
                      init + ";\n  out[0] = f32(arrayLength(&out));\n}\n";
    auto r = translate(src, capabilities_for(src));
    ASSERT_TRUE(r.has_value()) << r.error().render(src);
    EXPECT_EQ(test::validate(*r), "");
    EXPECT_LT(r->size(), 400u) << init;
    EXPECT_NE(test::disassemble(*r).find("OpConstantNull"), std::string::npos);
  }
  // Private variables and constants take such zero values too.
  std::string src =
      "var<private> big = array<u32, 1000000>();\nconst kZero = array<u32, 200000>();\n"
      "@group(0) @binding(0) var<storage, read_write> out: array<u32>;\n"
      "@compute @workgroup_size(1) fn main() {\n  out[0] = big[7] + kZero[3];\n}\n";
  auto r = translate(src, capabilities_for(src));
  ASSERT_TRUE(r.has_value()) << r.error().render(src);
  EXPECT_EQ(test::validate(*r), "");
  EXPECT_LT(r->size(), 400u);
}

}  // namespace
}  // namespace zem_wgsl
