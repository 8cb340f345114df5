// Material shader checks over SPIR-V made by glslang at test time.
#include <gtest/gtest.h>

#include "zem_graphics/pipeline.hpp"
#include "zem_graphics/testing/glsl.hpp"
#include "zem_graphics/testing/gpu_fixture.hpp"

namespace zem_graphics {
namespace {

using pipeline::compile_material_shader;
using testing::compile_glsl;

// Runs compile_material_shader over fragment shaders that are accepted, rejected for their
// interface, or damaged, and compares the error text or the words it returns. GLSL becomes SPIR-V
// words in compile_glsl, bytes_of copies those words into the bytes the checker takes, and check
// folds the result into one string, "ok" or the error, so one table can hold both outcomes. Some
// tests edit the words or bytes between these steps to damage or pad a module. The last test hands
// the returned words to a device.
std::vector<std::byte> bytes_of(const std::vector<std::uint32_t>& words) {
  auto b = std::as_bytes(std::span(words));
  return {b.begin(), b.end()};
}

// The version line goes in front, so a body starts with its own declarations. The GLSL function is
// main in the bodies used here, while entry is the name the compiled entry point carries in the
// module.
std::vector<std::byte> fragment(const std::string& body, const char* entry = "fs_main") {
  return bytes_of(compile_glsl("#version 450\n" + body, shaderc_fragment_shader, entry));
}

const char* kGood = R"(
layout(location = 2) in vec2 uv;
layout(location = 0) out vec4 color;
void main() { color = vec4(uv, 0.5, 1.0); }
)";

std::string check(std::span<const std::byte> bytes) {
  auto r = compile_material_shader(bytes);
  return r ? "ok" : r.error().to_string();
}

// Messages are compared whole, so rewording an error fails this table. The entry point cases use
// shaders whose other parts would pass or are of another stage, which shows that name and stage
// are matched together.
TEST(MaterialShader, ChecksInOrderWithTheirMessages) {
  const std::string inputs = "material shader inputs must be mesh UV at location 2 (vec2<f32>)";
  const std::string color = "material shader needs a vec4<f32> color at location 0";
  struct Case {
    const char* what;
    std::vector<std::byte> bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"mesh UV in, colour out", fragment(kGood), "ok"},
      {"no inputs", fragment("layout(location = 0) out vec4 c; void main() { c = vec4(1.0); }"), "ok"},
      {"private globals are allowed",
       fragment("layout(location = 0) out vec4 c; vec4 tint = vec4(0.5); void main() { c = tint; }"), "ok"},
      {"entry point named main", fragment(kGood, "main"), "material shader needs a fragment entry point named fs_main"},
      {"fs_main is a vertex entry point",
       bytes_of(
           compile_glsl("#version 450\nvoid main() { gl_Position = vec4(0.0); }", shaderc_vertex_shader, "fs_main")),
       "material shader needs a fragment entry point named fs_main"},
      {"position built-in input",
       fragment("layout(location = 0) out vec4 c; void main() { c = vec4(gl_FragCoord.xy, 0.0, 1.0); }"), inputs},
      {"vec3 at location 2",
       fragment("layout(location = 2) in vec3 uv; layout(location = 0) out vec4 c; void main() { c = vec4(uv, 1); }"),
       inputs},
      {"vec2 at location 1",
       fragment(
           "layout(location = 1) in vec2 uv; layout(location = 0) out vec4 c; void main() { c = vec4(uv, 0, 1); }"),
       inputs},
      {"unused texture at group 1 binding 0",
       fragment("layout(set = 1, binding = 0) uniform texture2D t;\n"
                "layout(location = 0) out vec4 c; void main() { c = vec4(1.0); }"),
       "material resources are not supported"},
      {"uniform block",
       fragment("layout(set = 0, binding = 0) uniform U { vec4 tint; } u;\n"
                "layout(location = 0) out vec4 c; void main() { c = u.tint; }"),
       "material resources are not supported"},
      {"no output", fragment("layout(location = 2) in vec2 uv; void main() { }"),
       "material shader needs a color output"},
      {"colour at location 1", fragment("layout(location = 1) out vec4 c; void main() { c = vec4(1.0); }"), color},
      {"vec3 colour", fragment("layout(location = 0) out vec3 c; void main() { c = vec3(1.0); }"), color},
      {"integer colour", fragment("layout(location = 0) out ivec4 c; void main() { c = ivec4(1); }"), color},
      {"depth written too",
       fragment("layout(location = 0) out vec4 c; void main() { c = vec4(1.0); gl_FragDepth = 0.5; }"), color},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.bytes), c.expected) << c.what;

  // A push constant block gets the general "invalid material shader" error and not the resources
  // message. Its prefix alone is compared, because the detail after it is not fixed by this test.
  auto push =
      check(fragment("layout(push_constant) uniform P { vec4 tint; } p;\n"
                     "layout(location = 0) out vec4 c; void main() { c = p.tint; }"));
  EXPECT_TRUE(push.starts_with("invalid material shader: ")) << push;
}

TEST(MaterialShader, MalformedSpirvIsReportedBeforeAnyOtherCheck) {
  auto good = fragment(kGood);
  // Seven bytes are not a whole number of 4-byte words, and the 12 bytes below are three words,
  // fewer than the five of the header.
  EXPECT_TRUE(check(std::span(good).first(7)).starts_with("invalid SPIR-V: ")) << check(std::span(good).first(7));
  EXPECT_TRUE(check(std::span(good).first(12)).starts_with("invalid SPIR-V: "));
  auto bad_magic = good;
  // On a little-endian host byte 0 is the low byte of the magic word 0x07230203, so this turns its
  // 0x03 into 0.
  bad_magic[0] = std::byte{0};
  EXPECT_TRUE(check(bad_magic).starts_with("invalid SPIR-V: bad magic number"));
  auto overrun = good;  // the last instruction claims more words than remain
  // An instruction's first word keeps its word count in the upper 16 bits. The byte two from the
  // end is the low byte of that count when the last instruction is a single word, so the count
  // becomes 5 with one word left.
  overrun[overrun.size() - 2] = std::byte{5};
  EXPECT_EQ(check(overrun).substr(0, 31), "invalid SPIR-V: instruction at ") << check(overrun);
  EXPECT_EQ(check({}), "invalid SPIR-V: the module is shorter than its 5-word header");

  // Well formed enough for the shape checks, but not a valid module.
  auto words = compile_glsl(std::string("#version 450\n") + kGood, shaderc_fragment_shader, "fs_main");
  words[1] = 0x00020000;  // SPIR-V 2.0 does not exist
  auto r = check(bytes_of(words));
  EXPECT_TRUE(r.starts_with("invalid material shader: ")) << r;
}

// Pads a module with debug instructions to exactly `total` bytes.
std::vector<std::byte> padded(std::vector<std::uint32_t> words, std::size_t total) {
  // Instructions start after the five header words. The loop steps over the leading ones by their
  // word count and stops at the first opcode outside the list, because SPIR-V fixes the order of
  // sections and debug instructions must follow the entry points and execution modes.
  std::size_t at = 5;
  while (at < words.size()) {
    std::uint32_t op = words[at] & 0xFFFF;
    if (op != 17 && op != 10 && op != 11 && op != 14 && op != 15 && op != 16 && op != 331) break;
    at += words[at] >> 16;
  }
  // total has to be a multiple of 4 and no smaller than the module, or the unsigned subtraction
  // wraps. A 200-word module padded to 4 MiB lacks 1048576 - 200 = 1048376 words, which become 17
  // instructions of 60000 words and one of 28376.
  std::size_t missing = total / 4 - words.size();
  std::vector<std::uint32_t> pad;
  while (missing > 0) {
    // The word count has 16 bits, at most 65535, so the padding is split into pieces of up to
    // 60000 words.
    std::size_t n = std::min<std::size_t>(missing, 60000);
    // With 60001 words missing this takes 59999 and leaves 2, enough for an instruction word and
    // one word of string.
    if (missing - n == 1) n -= 1;                            // never leave a one-word remainder
    pad.push_back(static_cast<std::uint32_t>(n << 16) | 4);  // OpSourceExtension
    // The last word has a zero top byte, which ends the string literal inside the instruction.
    // Without it the string would run past the instruction's end.
    for (std::size_t i = 1; i < n; ++i) pad.push_back(i + 1 == n ? 0x00616161u : 0x61616161u);
    missing -= n;
  }
  words.insert(words.begin() + static_cast<std::ptrdiff_t>(at), pad.begin(), pad.end());
  return bytes_of(words);
}

TEST(MaterialShader, SizeLimitIsFourMebibytes) {
  auto words = compile_glsl(std::string("#version 450\n") + kGood, shaderc_fragment_shader, "fs_main");
  auto exactly = padded(words, pipeline::kMaterialShaderSizeLimit);
  // Checks the padding itself first: 4u << 20 is 4194304 bytes, so the next line tests a module
  // exactly at the limit, which is still accepted.
  ASSERT_EQ(exactly.size(), 4u << 20);
  EXPECT_EQ(check(exactly), "ok");
  // One byte over, and filled with bytes that are no SPIR-V at all. Getting the size message shows
  // that the size is checked before the contents are parsed.
  std::vector<std::byte> over(pipeline::kMaterialShaderSizeLimit + 1, std::byte{0xFF});
  EXPECT_EQ(check(over), "material shader exceeds the size limit");
}

TEST(MaterialShader, ReemittedAsSpirv13WithoutDebugInformation) {
  // A module for SPIR-V 1.5, where entry points list every global they use.
  shaderc_compiler_t compiler = shaderc_compiler_initialize();
  shaderc_compile_options_t options = shaderc_compile_options_initialize();
  shaderc_compile_options_set_target_env(options, shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_2);
  // Debug information is asked for so that there is something to strip. Without it the checks at
  // the end would prove little.
  shaderc_compile_options_set_generate_debug_info(options);
  // tint is a private global, which a 1.5 entry point lists in its interface. SPIR-V 1.3 allows
  // just inputs and outputs there, so the version word cannot simply be lowered.
  std::string src = std::string("#version 450\nvec4 tint = vec4(0.5);\n") +
                    "layout(location = 2) in vec2 uv;\nlayout(location = 0) out vec4 color;\n"
                    "void main() { color = tint * vec4(uv, 0.0, 1.0); }\n";
  auto result =
      shaderc_compile_into_spv(compiler, src.data(), src.size(), shaderc_fragment_shader, "m.frag", "main", options);
  ASSERT_EQ(shaderc_result_get_compilation_status(result), shaderc_compilation_status_success);
  const auto* data = reinterpret_cast<const std::uint32_t*>(shaderc_result_get_bytes(result));
  // The words are copied out because data points into result, which is released next. The length
  // is in bytes, hence the division by 4.
  std::vector<std::uint32_t> in(data, data + shaderc_result_get_length(result) / 4);
  shaderc_result_release(result);
  shaderc_compile_options_release(options);
  shaderc_compiler_release(compiler);
  in = testing::rename_entry_points(in, "fs_main");
  // Guards the test's premise: the input must be at least version 1.5, or coming out as 1.3 would
  // show nothing.
  ASSERT_GE(in[1], 0x00010500u);

  auto out = compile_material_shader(bytes_of(in));
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ((*out)[0], 0x07230203u);
  EXPECT_EQ((*out)[1], 0x00010300u);
  bool debug_left = false;
  // Walks from instruction to instruction, starting after the header; the upper half of each first
  // word is the distance to the next.
  for (std::size_t i = 5; i < out->size(); i += (*out)[i] >> 16) {
    std::uint32_t op = (*out)[i] & 0xFFFF;
    debug_left = debug_left || op == 3 || op == 4 || op == 8 || op == 330;
  }
  EXPECT_FALSE(debug_left);
  EXPECT_LT(out->size(), in.size());
}

class MaterialShaderOnDevice : public testing::HeadlessGpu {};

TEST_F(MaterialShaderOnDevice, ModuleFromTheWordsIsAccepted) {
  auto words = compile_material_shader(fragment(kGood));
  ASSERT_TRUE(words) << words.error().to_string();
  pipeline::MaterialShaderEntry entry;
  auto module = pipeline::create_spirv_module(*gfx, *words);
  ASSERT_TRUE(module) << module.error().to_string();
  // The entry takes over the module, so releasing the entry destroys it and the test must not do
  // so again.
  entry.module = *module;
  pipeline::release_material_shader(entry, *gfx);
  EXPECT_FALSE(entry.module);
}

}  // namespace
}  // namespace zem_graphics
