// Every shader of the corpus compiles and passes Vulkan 1.3 validation, and
// so do small shaders reduced from real-world modules that once gave invalid
// SPIR-V or were refused; the faulty ones among them give positioned errors.
#include <algorithm>
#include <filesystem>
#include <string_view>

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
  for (char& c : n) if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

// A small shader: valid when `error` is null, else the error expected there.
struct Small {
  const char* name;
  const char* source;
  const char* error = nullptr;
  uint32_t line = 0, column = 0;
};

const Small kSmall[] = {
    {"rg32_storage_formats",
     R"(@group(0) @binding(0) var a: texture_storage_2d<rg32float, write>;
@group(0) @binding(1) var b: texture_storage_2d<rg32uint, write>;
@group(0) @binding(2) var c: texture_storage_2d<rg32sint, write>;
@compute @workgroup_size(1) fn main() {
  textureStore(a, vec2i(0), vec4f(1.0));
  textureStore(b, vec2i(0), vec4u(1u));
  textureStore(c, vec2i(0), vec4i(1));
}
)"},
    {"bgra8unorm_storage_read",
     R"(@group(0) @binding(0) var src: texture_storage_2d<bgra8unorm, read>;
@group(0) @binding(1) var dst: texture_storage_2d<rgba8unorm, write>;
@compute @workgroup_size(1) fn main() {
  textureStore(dst, vec2i(0), textureLoad(src, vec2i(0)));
}
)"},
    {"one_format_two_access_modes",
     R"(@group(0) @binding(0) var src: texture_storage_2d<rgba8unorm, read>;
@group(0) @binding(1) var dst: texture_storage_2d<rgba8unorm, write>;
@group(0) @binding(2) var both: texture_storage_2d<rgba8unorm, read_write>;
@compute @workgroup_size(1) fn main() {
  textureStore(dst, vec2i(0), textureLoad(src, vec2i(0)));
  textureStore(both, vec2i(1), textureLoad(both, vec2i(0)));
}
)"},
    {"struct_both_buffer_and_nested",
     R"(struct Light { color: vec4f, dir: vec4f }
struct Scene { sun: Light, count: u32 }
@group(0) @binding(0) var<uniform> light: Light;
@group(0) @binding(1) var<storage, read_write> scene: Scene;
@compute @workgroup_size(1) fn main() {
  scene.sun = light;
  scene.count = 1u;
}
)"},
    {"loop_in_continuing_breaking_both_ways",
     R"(@group(0) @binding(0) var<storage, read_write> out: array<i32>;
@compute @workgroup_size(1) fn main() {
  var i = 0;
  loop {
    continuing {
      loop {
        if i > 2 { break; } else { break; }
      }
      i++;
      break if i > 3;
    }
  }
  out[0] = i;
}
)"},
    {"let_after_return_and_discard",
     R"(fn f(a: f32) -> f32 {
  return a;
  let y = a + 1.0;
  return y;
}
@fragment fn fs(@location(0) c: vec4f) -> @location(0) vec4f {
  if c.x > 0.5 {
    discard;
    let x = c * 2.0;
    return x;
  }
  return vec4f(f(c.y));
}
)"},
    {"workgroup_uniform_load",
     R"(var<workgroup> shared_count: u32;
var<workgroup> flag: atomic<u32>;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(4) fn main(@builtin(local_invocation_index) li: u32) {
  if li == 0u { shared_count = 7u; atomicStore(&flag, 3u); }
  let n = workgroupUniformLoad(&shared_count);
  let m = workgroupUniformLoad(&flag);
  if n > 3u { workgroupBarrier(); }
  out[li] = n + m;
}
)"},
    {"diagnostic_directive_off",
     R"(diagnostic(off, derivative_uniformity);
@group(0) @binding(0) var t: texture_2d<f32>;
@group(0) @binding(1) var s: sampler;
@fragment fn fs(@location(0) uv: vec2f) -> @location(0) vec4f {
  if uv.x > 0.5 { return textureSample(t, s, uv); }
  return vec4f(0.0);
}
)"},
    {"diagnostic_attributes",
     R"(@group(0) @binding(0) var t: texture_2d<f32>;
@group(0) @binding(1) var s: sampler;
@diagnostic(off, derivative_uniformity)
fn helper(c: bool, uv: vec2f) -> vec4f {
  if c { return textureSample(t, s, uv); }
  return vec4f(0.0);
}
@fragment fn fs(@location(0) uv: vec2f) -> @location(0) vec4f {
  var r = helper(uv.x > 0.5, uv);
  @diagnostic(warning, derivative_uniformity) if uv.y > 0.5 { r += dpdx(uv).xyxy; }
  return r;
}
)"},
    {"struct_constants_and_private_initialisers",
     R"(struct Material { color: vec4f, rough: f32, ids: array<u32, 2> }
const kDefault = Material(vec4f(1.0, 0.5, 0.25, 1.0), 0.5, array<u32, 2>(1u, 2u));
const kRough = kDefault.rough * 2.0;
var<private> current: Material = kDefault;
var<private> other = Material(vec4f(0.0), 1.0, array(3u, 4u));
const_assert kDefault.ids[1] == 2u;
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(1) fn main() {
  out[0] = current.color.y + kRough + other.rough + f32(kDefault.ids[0]);
}
)"},
    {"zero_argument_constructors",
     R"(struct S { a: f32, b: vec3i }
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(1) fn main() {
  let v = vec4f();
  let w = vec3<u32>();
  let m = mat4x4f();
  let x = f32() + f32(i32()) + f32(u32()) + select(0.0, 1.0, bool());
  let s = S();
  const c = vec2i();
  var a = array<f32, 4>();
  out[0] = v.x + f32(w.y) + m[1][2] + x + s.a + f32(c.x) + a[2];
}
)"},
    {"array_length_of_pointer_in_let",
     R"(struct Buf { n: u32, data: array<f32> }
@group(0) @binding(0) var<storage, read_write> buf: Buf;
@group(0) @binding(1) var<storage, read> plain: array<vec4f>;
@compute @workgroup_size(1) fn main() {
  let p = &buf.data;
  let q = &plain;
  buf.n = arrayLength(p) + arrayLength(q) + arrayLength(&buf.data);
}
)"},
    {"frexp_and_modf_constants",
     R"(const f = frexp(8.0);
const m = modf(2.5);
const fv = frexp(vec2(1.0, 0.25));
const_assert f.exp == 4;
const_assert f.fract == 0.5;
const_assert m.whole == 2.0 && m.fract == 0.5;
const_assert fv.exp.y == -1;
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(1) fn main() {
  let g = frexp(out[1]);
  out[0] = f.fract + m.whole + f32(fv.exp.x) + g.fract;
}
)"},
    {"runtime_index_into_constants",
     R"(const kWeights = vec4(0.1, 0.2, 0.3, 0.4);
const kTaps = array(1.0, 2.0, 3.0);
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(4) fn main(@builtin(local_invocation_index) i: u32) {
  let m = mat2x2f(1.0, 2.0, 3.0, 4.0);
  out[i] = kWeights[i] + kTaps[i % 3u] + m[i % 2u][0] + f32(vec3(1, 2, 3)[i % 3u]);
}
)"},
    {"hex_float_literals",
     R"(const a = 0x1p4;
const b = 0x1.8p1f;
const c = 0xA.8p0;
const d = 0x.8p1;
const e = 0X1P-2;
const_assert a == 16.0;
const_assert b == 3.0;
const_assert c == 10.5;
const_assert d == 1.0;
const_assert e == 0.25;
const_assert 0x1f == 31;
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(1) fn main() { out[0] = a + b + c + d + e; }
)"},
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
    {"non_ascii_identifier", "fn f() {\n  let gr\xC3\xB6\xC3\x9F" "e = 1;\n}\n",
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
    {"unknown_diagnostic_severity", "diagnostic(loud, derivative_uniformity);\n", 
     "unknown diagnostic severity 'loud'; expected error, warning, info or off", 1, 12},
    {"array_over_4_gib", "var<private> a: array<array<vec4f, 65536>, 65536>;\n",
     "array is too large (over 4 GiB)", 1, 17},
};

void PrintTo(const Small& s, std::ostream* os) { *os << s.name; }

class SmallShaders : public testing::TestWithParam<Small> {};

TEST_P(SmallShaders, CompileToValidSpirvOrPointAtTheFault) {
  const Small& c = GetParam();
  auto r = translate(c.source, capabilities_for(c.source));
  if (!c.error) {
    ASSERT_TRUE(r.has_value()) << r.error().render(c.source);
    EXPECT_EQ(test::validate(*r), "") << test::disassemble(*r);
    return;
  }
  ASSERT_FALSE(r.has_value()) << "compiled a faulty shader";
  EXPECT_EQ(r.error().message, c.error);
  EXPECT_EQ(r.error().line, c.line) << r.error().message;
  EXPECT_EQ(r.error().column, c.column) << r.error().message;
}

INSTANTIATE_TEST_SUITE_P(Wgsl, SmallShaders, testing::ValuesIn(kSmall),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SmallShaders, StorageTexturesOfOneFormatShareTheImageType) {
  auto c = std::find_if(std::begin(kSmall), std::end(kSmall),
                        [](const Small& x) { return std::string_view(x.name) == "one_format_two_access_modes"; });
  ASSERT_NE(c, std::end(kSmall));
  auto r = translate(c->source, capabilities_for(c->source));
  ASSERT_TRUE(r.has_value());
  std::string text = test::disassemble(*r);
  size_t first = text.find("OpTypeImage");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("OpTypeImage", first + 1), std::string::npos) << text;
}

// A zero value of a huge array is one null constant, not a million elements.
TEST(SmallShaders, ZeroValueOfAMillionElementArrayIsSmall) {
  for (const char* init : {"array<f32, 1000000>()", "array<array<vec4f, 1000>, 1000>()"}) {
    std::string src = std::string("@group(0) @binding(0) var<storage, read_write> out: array<f32>;\n"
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
