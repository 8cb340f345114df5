// Faulty shaders give readable diagnostics at the right place.
#include <gtest/gtest.h>

#include "validate.hpp"

namespace zem_wgsl {
namespace {

struct Faulty {
  const char* name;
  const char* source;
  uint32_t line, column;
  const char* message;
};

const Faulty kFaulty[] = {
    {"unknown_identifier", "fn f() -> f32 {\n  return foo;\n}\n", 2, 10, "unknown identifier 'foo'"},
    {"missing_semicolon", "fn f() {\n  let x = 1\n}\n", 3, 1, "expected ';', found '}'"},
    {"abstract_float_to_i32", "fn f() {\n  let x: i32 = 1.5;\n}\n", 2, 16, "expected 'i32', found 'AbstractFloat'"},
    {"unknown_type", "struct S {\n  a: vec5<f32>,\n};\n", 2, 6, "unknown type 'vec5'"},
    {"operand_shapes", "fn f() -> vec3<f32> {\n  return vec3<f32>(1.0) + vec2<f32>(1.0);\n}\n", 2, 25,
     "operator '+' cannot be applied to 'vec3<f32>' and 'vec2<f32>'"},
    {"assign_to_let", "fn f() {\n  let x = 1;\n  x = 2;\n}\n", 3, 3,
     "cannot assign to a value; the left side must be a variable reference"},
    {"missing_return", "fn f() -> f32 {\n  let x = 1.0;\n}\n", 1, 4, "function 'f' must return a value"},
    {"builtin_arity", "fn f() -> f32 {\n  return clamp(1.0, 2.0);\n}\n", 2, 10, "'clamp' takes 3 arguments, not 2"},
    {"break_outside_loop", "fn f() {\n  break;\n}\n", 2, 3, "'break' outside of a loop or switch"},
    {"resource_without_binding", "@group(0) var t: texture_2d<f32>;\n", 1, 15,
     "resource 't' needs @group and @binding"},
    {"vertex_without_position", "@vertex\nfn vs() -> @location(0) vec4<f32> {\n  return vec4(1.0);\n}\n", 2, 4,
     "a vertex entry point must output @builtin(position)"},
    {"unterminated_comment", "fn f() {}\n/* never closed\n", 2, 1, "unterminated block comment"},
    {"duplicate_declaration", "const a = 1;\nconst a = 2;\n", 2, 7, "'a' is already declared"},
    {"read_only_storage",
     "@group(0) @binding(0) var<storage> data: array<f32>;\n"
     "@compute @workgroup_size(1)\nfn main() {\n  data[0] = 1.0;\n}\n",
     4, 3, "cannot assign to a read-only reference"},
    {"constant_index_out_of_bounds", "fn f() -> f32 {\n  var a: array<f32, 4>;\n  return a[4];\n}\n", 3, 12,
     "index 4 is out of bounds for 'array<f32, 4>'"},
    {"constant_division_by_zero", "const k = 1 / 0;\n", 1, 13, "integer division by zero"},
    {"bad_swizzle", "fn f(v: vec2<f32>) -> f32 {\n  return v.z;\n}\n", 2, 12, "invalid swizzle 'z' for 'vec2<f32>'"},
    {"ray_query_without_enable", "fn f() {\n  var q: ray_query;\n}\n", 2, 10,
     "ray queries need 'enable wgpu_ray_query;'"},
    {"u32_out_of_range", "fn f() {\n  let x: u32 = -1;\n}\n", 2, 16, "value -1 does not fit in u32"},
    {"select_condition", "fn f() -> f32 {\n  return select(1.0, 2.0, 1);\n}\n", 2, 27,
     "'select' condition must be bool or a bool vector matching the values, not 'AbstractInt'"},
    {"discard_in_compute", "@compute @workgroup_size(1)\nfn main() {\n  discard;\n}\n", 3, 3,
     "'discard' is only allowed in fragment shaders"},
    {"unknown_extension", "enable shader_magic;\n", 1, 8, "unknown extension 'shader_magic'"},
    {"call_arity", "fn g(a: f32) -> f32 { return a; }\nfn f() -> f32 {\n  return g(1.0, 2.0);\n}\n", 3, 10,
     "function 'g' takes 1 argument, not 2"},
    {"recursion", "fn a(x: i32) -> i32 {\n  return b(x);\n}\nfn b(x: i32) -> i32 {\n  return a(x - 1);\n}\n", 1, 4,
     "function 'a' is recursive; recursion is not allowed"},
    {"unknown_attribute", "@vertx\nfn vs() {}\n", 1, 2, "unknown attribute '@vertx'"},
    {"pointer_to_part_of_variable",
     "fn put(p: ptr<function, f32>) {\n  *p = 1.0;\n}\nfn f() {\n  var v = vec2<f32>(0.0);\n  put(&v.x);\n}\n", 6, 7,
     "a pointer argument must point to a whole variable"},
    {"duplicate_location",
     "@fragment\nfn fs(@location(0) a: f32, @location(0) b: f32) -> @location(0) vec4<f32> {\n  return vec4(a + "
     "b);\n}\n",
     2, 28, "location 0 is used twice by the inputs of 'fs'"},
    {"uniform_array_stride", "@group(0) @binding(0) var<uniform> weights: array<f32, 4>;\n", 1, 36,
     "uniform buffer array 'array<f32, 4>' needs an element stride that is a multiple of 16"},
    {"constant_overflow", "const big: i32 = 2147483647;\nconst bigger = big + 1;\n", 2, 20,
     "constant expression overflows 'i32'"},
    {"attribute_without_argument", "@group() @binding(0) var t: texture_2d<f32>;\n", 1, 1,
     "attribute '@group' needs an argument"},
    {"builtin_in_wrong_stage",
     "@vertex\nfn vs(@builtin(front_facing) f: bool) -> @builtin(position) vec4<f32> {\n  return vec4(1.0);\n}\n", 2, 7,
     "built-in 'front_facing' is not available as a vertex shader input"},
    {"uniform_array_member_off_16",
     "struct U {\n  a: vec2f,\n  m: array<mat2x2f, 2>,\n};\n@group(0) @binding(0) var<uniform> u: U;\n", 3, 3,
     "uniform buffer member 'm' of array type must be at an offset that is a multiple of 16, not 8"},
    {"uniform_member_too_soon_after_struct",
     "struct S {\n  a: f32,\n};\nstruct U {\n  s: S,\n  b: f32,\n};\n@group(0) @binding(0) var<uniform> u: U;\n", 6, 3,
     "uniform buffer member 'b' must be at least 16 bytes after the start of struct member 's', not 4"},
    {"load_runtime_array",
     "@group(0) @binding(0) var<storage> buf: array<f32>;\n"
     "@compute @workgroup_size(1)\nfn main() {\n  let all = buf;\n}\n",
     4, 13, "cannot load 'array<f32>' as a whole: it holds a runtime-sized array"},
    {"sample_in_varying_branch",
     "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
     "@fragment\nfn fs(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {\n"
     "  if (uv.x > 0.5) {\n    return textureSample(t, s, uv);\n  }\n  return vec4(0.0);\n}\n",
     6, 12, "'textureSample' must only be called from uniform control flow"},
    {"derivative_through_helper",
     "fn slope(v: f32) -> f32 {\n  return dpdx(v);\n}\n"
     "@fragment\nfn fs(@location(0) x: f32) -> @location(0) vec4<f32> {\n"
     "  var r = 0.0;\n  if (x > 0.5) {\n    r = slope(x);\n  }\n  return vec4(r);\n}\n",
     8, 9, "'slope' must only be called from uniform control flow (it calls 'dpdx')"},
    {"barrier_after_varying_return",
     "@compute @workgroup_size(64)\nfn main(@builtin(local_invocation_index) i: u32) {\n"
     "  if (i > 10u) {\n    return;\n  }\n  workgroupBarrier();\n}\n",
     6, 3, "'workgroupBarrier' must only be called from uniform control flow"},
    {"varying_loop_exit",
     "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
     "@fragment\nfn fs(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {\n"
     "  var c = vec4(0.0);\n  for (var k = 0; k < 4; k++) {\n    if (uv.x > f32(k)) { break; }\n"
     "    c += textureSample(t, s, uv);\n  }\n  return c;\n}\n",
     8, 10, "'textureSample' must only be called from uniform control flow"},
    {"two_push_constant_blocks",
     "struct A { x: f32 };\nvar<push_constant> a: A;\nvar<push_constant> b: A;\n"
     "@fragment\nfn fs() -> @location(0) vec4<f32> {\n  return vec4(a.x + b.x);\n}\n",
     5, 4, "entry point 'fs' uses more than one push-constant block ('a' and 'b')"},
    {"unused_builtin_result", "fn f(a: f32) {\n  min(a, 1.0);\n}\n", 2, 3, "the result of 'min' must be used"},
    {"varying_argument_to_sampling_helper",
     "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
     "fn maybe(c: bool, uv: vec2<f32>) -> vec4<f32> {\n  if (c) {\n    return textureSample(t, s, uv);\n  }\n"
     "  return vec4(0.0);\n}\n"
     "@fragment\nfn fs(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {\n  return maybe(uv.x > 0.5, uv);\n}\n",
     11, 10, "'maybe' must only be called from uniform control flow (it calls 'textureSample')"},
    // Shader-creation errors of the language that compiled once.
    {"f32_literal_overflows", "const x = 1e39f;\n", 1, 11, "float literal is out of range for f32"},
    {"hex_f32_literal_overflows", "const x = 0x1p128f;\n", 1, 11, "float literal is out of range for f32"},
    {"hex_f32_literal_needs_33_bits", "const x = 0x1.00000001p0f;\n", 1, 11,
     "float literal cannot be represented exactly in f32"},
    {"hex_f32_literal_below_the_smallest_subnormal", "const x = 0x1p-150f;\n", 1, 11,
     "float literal cannot be represented exactly in f32"},
    {"sqrt_of_a_negative_constant", "const x = sqrt(-1.0);\n", 1, 11, "constant expression evaluates to NaN"},
    {"log_of_zero", "fn f() {\n  const x = log(0.0);\n}\n", 2, 13, "constant expression evaluates to infinity"},
    {"pow_overflows", "const x = pow(10.0, 400.0);\n", 1, 11, "constant expression evaluates to infinity"},
    {"i32_shift_loses_bits", "const x = 1i << 31u;\n", 1, 14, "constant expression overflows 'i32'"},
    {"u32_shift_loses_bits", "const x = 3u << 31u;\n", 1, 14, "constant expression overflows 'u32'"},
    {"constant_shift_of_a_runtime_value", "fn f(v: i32) -> i32 {\n  return v << 32u;\n}\n", 2, 12,
     "shift amount must be less than 32"},
    {"hex_without_digits", "const x = 0x;\n", 1, 11, "hexadecimal literal '0x' has no digits"},
    {"upper_hex_without_digits", "const x = 0X;\n", 1, 11, "hexadecimal literal '0X' has no digits"},
    {"leading_zero", "const x = 08;\n", 1, 11, "integer literal '08' must not start with 0"},
    {"leading_zeros", "const x = 007;\n", 1, 11, "integer literal '007' must not start with 0"},
    {"double_zero", "const x = 00;\n", 1, 11, "integer literal '00' must not start with 0"},
    {"keyword_as_let_name", "fn f() {\n  let if = 7;\n}\n", 2, 7, "'if' is a keyword and cannot be used as a name"},
    {"reserved_word_as_name", "fn f() {\n  let class = 1;\n}\n", 2, 7, "'class' is a reserved word"},
    {"keyword_as_function_name", "fn fn() {}\n", 1, 4, "'fn' is a keyword and cannot be used as a name"},
    {"underscore_as_name", "fn f() {\n  let _ = 1;\n}\n", 2, 7, "'_' cannot be used as a name"},
    {"double_underscore_name", "struct S {\n  __x: i32,\n}\n", 2, 3, "'__x': names must not start with '__'"},
    {"override_sized_private_array", "override N = 4;\nvar<private> a: array<i32, N>;\n", 2, 17,
     "an array sized by an override is only allowed as the store type of a workgroup variable or pointer"},
    {"override_sized_inner_array", "override N = 4;\nvar<workgroup> a: array<array<i32, N>, 2>;\n", 2, 25,
     "an array sized by an override is only allowed as the store type of a workgroup variable or pointer"},
    {"override_sized_function_pointer", "override N = 4;\nfn f(p: ptr<function, array<i32, N>>) {}\n", 2, 23,
     "an array sized by an override is only allowed as the store type of a workgroup variable or pointer"},
};

class Diagnostics : public testing::TestWithParam<Faulty> {};

TEST_P(Diagnostics, PointAtTheFault) {
  const Faulty& f = GetParam();
  auto r = translate(f.source, capabilities_for(f.source));
  ASSERT_FALSE(r.has_value()) << "compiled a faulty shader";
  EXPECT_EQ(r.error().message, f.message);
  EXPECT_EQ(r.error().line, f.line) << r.error().message;
  EXPECT_EQ(r.error().column, f.column) << r.error().message;
}

INSTANTIATE_TEST_SUITE_P(Wgsl, Diagnostics, testing::ValuesIn(kFaulty),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CompileWgsl, ErrorNamesTheModuleAndShowsTheLine) {
  auto r = compile_wgsl("fn f() -> f32 {\n  return foo;\n}\n", "zem ui");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(),
            "shader zem ui: error: unknown identifier 'foo'\n"
            "  --> wgsl:2:10\n"
            "  |\n"
            "2 |   return foo;\n"
            "  |          ^^^");
}

TEST(CompileWgsl, RayQueryDirectiveSwitchesTheCapabilityOn) {
  std::string body =
      "@group(0) @binding(0) var tlas: acceleration_structure;\n"
      "@compute @workgroup_size(1)\nfn main() {\n"
      "  var q: ray_query;\n"
      "  rayQueryInitialize(&q, tlas, RayDesc(0u, 0xFFu, 0.1, 100.0, vec3(0.0), vec3(0.0, 1.0, 0.0)));\n"
      "  _ = rayQueryProceed(&q);\n}\n";
  auto with = compile_wgsl("enable wgpu_ray_query;\n" + body, "rq");
  ASSERT_TRUE(with.has_value()) << with.error().to_string();
  EXPECT_EQ(test::validate(*with), "");
  auto without = compile_wgsl(body, "rq");
  ASSERT_FALSE(without.has_value());
  EXPECT_TRUE(without.error().to_string().starts_with("shader rq: error: acceleration structures need"))
      << without.error().to_string();
}

TEST(CompileWgsl, CapabilitiesComeFromAPlainSubstringSearch) {
  auto in_comment = capabilities_for("// enable wgpu_ray_tracing_pipeline;\nfn f() {}\n");
  EXPECT_TRUE(in_comment.push_constants);
  EXPECT_TRUE(in_comment.ray_tracing_pipeline);
  EXPECT_FALSE(in_comment.ray_queries);
  auto none = capabilities_for("enable wgpu_ray_query ;");
  EXPECT_FALSE(none.ray_queries);
}

TEST(CompileWgsl, FragmentDepthIsClampedAndPositionUntouched) {
  auto r = compile_wgsl(
      "@vertex fn vs(@location(0) p: vec4<f32>) -> @builtin(position) vec4<f32> { return p; }\n"
      "@fragment fn fs() -> @builtin(frag_depth) f32 { return 1.5; }\n",
      "depth");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(test::validate(*r), "");
  std::string text = test::disassemble(*r);
  EXPECT_NE(text.find("DepthReplacing"), std::string::npos);
  EXPECT_NE(text.find("FClamp %float_1_5 %float_0 %float_1"), std::string::npos) << text;
  // The vertex stage stores its input straight to the position output.
  EXPECT_NE(text.find("%vs_out = OpVariable"), std::string::npos) << text;
  EXPECT_NE(text.find("OpStore %vs_out %"), std::string::npos) << text;
  EXPECT_EQ(text.find("OpFNegate"), std::string::npos) << text;
  // SPIR-V 1.3 without ray-tracing stages.
  EXPECT_EQ((*r)[1], 0x00010300u);
}

TEST(CompileWgsl, DeepNestingIsADiagnostic) {
  std::string src = "fn f() -> f32 {\n  return " + std::string(5000, '(') + "1.0" + std::string(5000, ')') + ";\n}\n";
  auto r = translate(src, capabilities_for(src));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "expression or statement nesting is too deep");
  EXPECT_EQ(r.error().line, 2u);
}

// Left-deep chains are built without recursion but walked recursively by
// every later pass, so their length counts towards the nesting limit.
TEST(CompileWgsl, LongLeftDeepChainsAreADiagnostic) {
  auto repeat = [](const std::string& first, const std::string& part, int n) {
    std::string out = first;
    for (int i = 1; i < n; ++i) out += part;
    return out;
  };
  const int n = 5000;
  const std::string chains[] = {
      "  let y = " + repeat("x", " * x", n) + ";\n",       "  let y = " + repeat("v", ".x", n) + ";\n",
      "  let y = " + repeat("a", "[0]", n) + ";\n",        "  let y = " + repeat("b", " && b", n) + ";\n",
      "  " + repeat("if b {}", " else if b {}", n) + "\n",
  };
  for (const std::string& chain : chains) {
    std::string src = "fn f(x: f32, v: vec4f, a: array<f32, 2>, b: bool) {\n" + chain + "}\n";
    auto r = translate(src, capabilities_for(src));
    ASSERT_FALSE(r.has_value()) << chain.substr(0, 40);
    EXPECT_EQ(r.error().message, "expression or statement nesting is too deep") << chain.substr(0, 40);
    EXPECT_EQ(r.error().line, 2u);
  }
  // Chains of ordinary length still compile.
  std::string src =
      "@group(0) @binding(0) var<storage, read_write> out: array<f32>;\n"
      "@compute @workgroup_size(1) fn main() {\n  let x = out[0];\n  out[1] = " +
      repeat("x", " + x", 150) + ";\n  if x > 1.0 {}" + repeat("", " else if x > 2.0 {}", 150) + "\n}\n";
  auto r = translate(src, capabilities_for(src));
  ASSERT_TRUE(r.has_value()) << r.error().render(src);
  EXPECT_EQ(test::validate(*r), "");
}

// The language asks for 127 nested brace-enclosed statements; an `if` with
// its `else` is one level.
TEST(CompileWgsl, StatementsNest127Deep) {
  struct Form {
    const char* name;
    const char* open;
    const char* close;
  };
  const Form forms[] = {
      {"if", "if x > 0 {\n", "} else {\n  o[0] = 2;\n}\n"}, {"loop", "loop {\n", "  break;\n}\n"},
      {"for", "for (var i = 0; i < 1; i++) {\n", "}\n"},    {"while", "while x > 0 {\n", "  break;\n}\n"},
      {"switch", "switch x {\ndefault {\n", "}\n}\n"},      {"block", "{\n", "}\n"},
  };
  auto nest = [](const Form& f, int depth) {
    std::string body = "o[0] = 1;\n";
    for (int i = 0; i < depth; ++i) body = f.open + body + f.close;
    return "@group(0) @binding(0) var<storage, read_write> o: array<i32>;\n"
           "@compute @workgroup_size(1) fn main() {\nlet x = o[1];\n" +
           body + "}\n";
  };
  for (const Form& f : forms) {
    std::string src = nest(f, 127);
    auto r = translate(src, capabilities_for(src));
    ASSERT_TRUE(r.has_value()) << f.name << ": " << r.error().render(src);
    EXPECT_EQ(test::validate(*r), "") << f.name;
  }
  std::string src = nest(forms[0], 250);
  auto r = translate(src, capabilities_for(src));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "expression or statement nesting is too deep");
}

TEST(CompileWgsl, ModuleWithoutEntryPointsIsAWriterError) {
  auto r = compile_wgsl("fn helper() -> f32 { return 1.0; }\n", "zem post");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "shader zem post: SPIR-V generation failed: the module has no entry point");
}

TEST(CompileWgsl, RayTracingStagesUseSpirv14) {
  std::string src = test::read_engine_shader("zem_radiance/shaders/miss.wgsl");
  auto r = compile_wgsl(src, "zem ray water miss");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ((*r)[1], 0x00010400u);
}

}  // namespace
}  // namespace zem_wgsl
