// Material shaders: SPIR-V fragment shaders from the project, checked so that
// they fit the renderer's mesh and grass pipelines, then written out again as
// SPIR-V 1.3 without debug information.
#include <cstring>
#include <map>
#include <set>
#include <string>

#include <spirv-tools/libspirv.hpp>

#include "zem_graphics/pipeline.hpp"

namespace zem_graphics::pipeline {
namespace {

// A module that starts with the byte-swapped form, 0x03022307, was written in the other byte
// order, and parse then swaps every word of it.
constexpr std::uint32_t kMagic = 0x07230203;
// SPIR-V packs the major version in bits 16 to 23 and the minor in bits 8 to 15, so versions
// compare as plain integers. The std::min in reemit relies on that.
constexpr std::uint32_t kVersion13 = 0x00010300;

// Opcodes, storage classes and decorations the checks look at.
enum : std::uint32_t {
  OpSourceContinued = 2,
  OpSource = 3,
  OpSourceExtension = 4,
  OpName = 5,
  OpMemberName = 6,
  OpLine = 8,
  OpTypeFloat = 22,
  OpTypeVector = 23,
  OpTypePointer = 32,
  OpFunction = 54,
  OpFunctionEnd = 56,
  OpVariable = 59,
  OpDecorate = 71,
  OpEntryPoint = 15,
  OpCapability = 17,
  OpNoLine = 317,
  OpModuleProcessed = 330,
};
enum : std::uint32_t {
  StorageUniformConstant = 0,
  StorageInput = 1,
  StorageUniform = 2,
  StorageOutput = 3,
  StoragePushConstant = 9,
  StorageStorageBuffer = 12,
  StorageFunction = 7,
};
enum : std::uint32_t {
  DecorationBuiltIn = 11,
  DecorationLocation = 30,
  DecorationBinding = 33,
  DecorationDescriptorSet = 34
};
enum : std::uint32_t { ModelFragment = 4 };
enum : std::uint32_t { CapabilityRayQuery = 4472, CapabilityRayTracing = 4479, CapabilityRayQueryProvisional = 4471 };

// One instruction as a slice of Module::words. The count includes the leading word, so the
// operands are the count - 1 words after `start`.
struct Instruction {
  std::size_t start = 0;  // word index
  std::uint32_t opcode = 0;
  std::uint32_t count = 0;
};

struct EntryPoint {
  std::uint32_t model = 0;
  std::uint32_t id = 0;
  std::string name;
  std::vector<std::uint32_t> interface;
  std::size_t instruction = 0;
};

struct Variable {
  std::uint32_t type = 0;
  std::uint32_t storage = 0;
};

// What parse learns from a module. The words are in host byte order. The maps are keyed by SPIR-V
// id, so a type check walks from a variable to its pointer, its vector and then its float.
struct Module {
  std::vector<std::uint32_t> words;
  std::vector<Instruction> instructions;
  std::vector<EntryPoint> entry_points;
  std::map<std::uint32_t, Variable> variables;                                       // module-scope only
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> pointers;         // id -> storage, pointee
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> vectors;          // id -> component, count
  std::map<std::uint32_t, std::uint32_t> floats;                                     // id -> width
  // A multimap, because one id can carry several decorations. The operand is 0 for a decoration
  // that has none.
  std::map<std::uint32_t, std::multimap<std::uint32_t, std::uint32_t>> decorations;  // id -> decoration, operand
  std::vector<std::uint32_t> capabilities;
};

// Reads a SPIR-V string: four characters to a word, lowest byte first, closed by a null byte. On
// return `used` is the number of words taken, including the one with the null. "fs_main" is 7
// characters and a null, so it takes 2 words, while an 8-character name takes 3.
std::string read_string(std::span<const std::uint32_t> words, std::size_t& used) {
  std::string out;
  for (used = 0; used < words.size(); ++used) {
    std::uint32_t w = words[used];
    for (int b = 0; b < 4; ++b) {
      char c = static_cast<char>((w >> (8 * b)) & 0xFF);
      if (c == '\0') {
        // The return skips the loop's own increment, so the word holding the terminator is counted
        // here.
        ++used;
        return out;
      }
      out += c;
    }
  }
  return out;
}

// Splits the module into instructions and records the few kinds that the later checks ask about.
// It checks the framing and operand counts only; whether the module is valid SPIR-V is left to
// validate.
zem::Result<Module> parse(std::span<const std::byte> bytes) {
  if (bytes.size() % 4 != 0) return zem::fail("size {} is not a multiple of 4 bytes", bytes.size());
  Module m;
  m.words.resize(bytes.size() / 4);
  // Copied rather than cast, since a byte span need not be aligned for 32-bit words. The emptiness
  // test keeps a null pointer away from memcpy.
  if (!bytes.empty()) std::memcpy(m.words.data(), bytes.data(), bytes.size());
  if (m.words.size() < 5) return zem::fail("the module is shorter than its 5-word header");
  if (m.words[0] == __builtin_bswap32(kMagic)) {
    for (auto& w : m.words) w = __builtin_bswap32(w);
  } else if (m.words[0] != kMagic) {
    return zem::fail("bad magic number {:#010x}", m.words[0]);
  }
  bool in_function = false;
  // Instructions follow the 5-word header. The leading word holds the word count in its high half
  // and the opcode in its low half: 0x00040020 is 4 words of opcode 32, an OpTypePointer with
  // three operands.
  for (std::size_t i = 5; i < m.words.size();) {
    std::uint32_t count = m.words[i] >> 16;
    std::uint32_t opcode = m.words[i] & 0xFFFF;
    // A zero count would leave i where it is and the loop would never end.
    if (count == 0) return zem::fail("instruction at word {} has a zero word count", i);
    // Must come before the operand span is built, which would otherwise reach past the vector.
    if (i + count > m.words.size()) return zem::fail("instruction at word {} runs past the end of the module", i);
    std::span<const std::uint32_t> ops(m.words.data() + i + 1, count - 1);
    // Called before a case indexes ops, because the word count comes from the input and may be too
    // small for the opcode.
    auto need = [&](std::size_t n) -> zem::Result<void> {
      if (ops.size() < n) return zem::fail("instruction at word {} has too few operands", i);
      return {};
    };
    switch (opcode) {
      case OpCapability:
        if (auto r = need(1); !r) return zem::fail(std::move(r));
        m.capabilities.push_back(ops[0]);
        break;
      case OpEntryPoint: {
        if (auto r = need(3); !r) return zem::fail(std::move(r));
        EntryPoint e;
        e.model = ops[0];
        e.id = ops[1];
        std::size_t used = 0;
        e.name = read_string(ops.subspan(2), used);
        // The operands after the name are the ids of the entry point's interface variables.
        for (std::size_t k = 2 + used; k < ops.size(); ++k) e.interface.push_back(ops[k]);
        e.instruction = m.instructions.size();
        m.entry_points.push_back(std::move(e));
        break;
      }
      case OpDecorate:
        if (auto r = need(2); !r) return zem::fail(std::move(r));
        // A Location 2 decoration is stored as 30 -> 2.
        m.decorations[ops[0]].emplace(ops[1], ops.size() > 2 ? ops[2] : 0);
        break;
      case OpTypeFloat:
        if (auto r = need(2); !r) return zem::fail(std::move(r));
        m.floats[ops[0]] = ops[1];
        break;
      case OpTypeVector:
        if (auto r = need(3); !r) return zem::fail(std::move(r));
        m.vectors[ops[0]] = {ops[1], ops[2]};
        break;
      case OpTypePointer:
        if (auto r = need(3); !r) return zem::fail(std::move(r));
        m.pointers[ops[0]] = {ops[1], ops[2]};
        break;
      case OpFunction:
        in_function = true;
        break;
      case OpFunctionEnd:
        in_function = false;
        break;
      case OpVariable:
        if (auto r = need(3); !r) return zem::fail(std::move(r));
        // Variables inside function bodies are left out, so the storage checks see module-scope
        // variables only.
        if (!in_function) m.variables[ops[1]] = {ops[0], ops[2]};
        break;
      default:
        break;
    }
    // Kept for every opcode, also those the switch ignores, because reemit writes the new module
    // from this list.
    m.instructions.push_back({i, opcode, count});
    i += count;
  }
  return m;
}

bool has_decoration(const Module& m, std::uint32_t id, std::uint32_t decoration) {
  auto it = m.decorations.find(id);
  return it != m.decorations.end() && it->second.count(decoration) > 0;
}

// An empty result means the decoration is absent, which keeps it apart from a stored 0. The colour
// output needs this, as its location is 0.
std::optional<std::uint32_t> decoration_value(const Module& m, std::uint32_t id, std::uint32_t decoration) {
  auto it = m.decorations.find(id);
  if (it == m.decorations.end()) return std::nullopt;
  auto d = it->second.find(decoration);
  if (d == it->second.end()) return std::nullopt;
  return d->second;
}

// The variable is a float vector of `size` components at `location`.
bool is_float_vector_at(const Module& m, std::uint32_t var, std::uint32_t location, std::uint32_t size) {
  // A built-in is fed by the pipeline and not by a vertex attribute or colour attachment, so it
  // never counts as a match.
  if (has_decoration(m, var, DecorationBuiltIn)) return false;
  // An absent location compares unequal to every number, so an undecorated variable fails here.
  if (decoration_value(m, var, DecorationLocation) != location) return false;
  auto v = m.variables.find(var);
  if (v == m.variables.end()) return false;
  auto p = m.pointers.find(v->second.type);
  if (p == m.pointers.end()) return false;
  // The pointee must itself be a vector. A scalar, matrix, array or struct is not in the map and
  // is refused.
  auto vec = m.vectors.find(p->second.second);
  if (vec == m.vectors.end() || vec->second.second != size) return false;
  auto f = m.floats.find(vec->second.first);
  // The width test turns away vectors of 16-bit and 64-bit floats; integer components are not in
  // the map at all.
  return f != m.floats.end() && f->second == 32;
}

// Runs the SPIRV-Tools validator for one target environment. An empty string means valid,
// otherwise the text is the first message reported.
std::string validate(spv_target_env env, std::span<const std::uint32_t> words) {
  spvtools::SpirvTools tools(env);
  std::string message;
  tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* text) {
    if (message.empty() && text) message = text;
  });
  spvtools::ValidatorOptions options;
  if (tools.Validate(words.data(), words.size(), options)) return {};
  // A failure without a message still needs some text, or callers would take the empty string for
  // success.
  return message.empty() ? "validation failed" : message;
}

// Writes the module again as SPIR-V 1.3: debug information dropped except
// the names of the entry point's inputs and outputs, and entry-point
// interfaces limited to inputs and outputs as 1.3 requires.
std::vector<std::uint32_t> reemit(const Module& m) {
  // Collected over all entry points before anything is written, because OpName instructions come
  // after the entry points but both need the same set.
  std::set<std::uint32_t> io;
  for (const auto& e : m.entry_points) {
    for (std::uint32_t id : e.interface) {
      auto v = m.variables.find(id);
      if (v != m.variables.end() && (v->second.storage == StorageInput || v->second.storage == StorageOutput)) {
        io.insert(id);
      }
    }
  }
  std::vector<std::uint32_t> out(m.words.begin(), m.words.begin() + 5);
  // The minimum only ever lowers the version: a 1.5 module becomes 1.3 and a 1.0 module stays 1.0.
  // The rest of the header is unchanged, and the id bound still holds because no id is renumbered.
  out[1] = std::min(out[1], kVersion13);
  for (const auto& inst : m.instructions) {
    const std::uint32_t* w = m.words.data() + inst.start;
    switch (inst.opcode) {
      case OpSourceContinued:
      case OpSource:
      case OpSourceExtension:
      case OpLine:
      case OpNoLine:
      case OpModuleProcessed:
      case OpMemberName:
        continue;
      case OpName:
        // The break leads to the copy below the switch, while continue drops the instruction.
        if (inst.count >= 2 && io.count(w[1])) break;
        continue;
      case OpEntryPoint: {
        std::size_t used = 0;
        std::span<const std::uint32_t> ops(w + 1, inst.count - 1);
        read_string(ops.subspan(2), used);
        // The execution model, the function id and the name words stay as they were; only the
        // interface list after them is filtered.
        std::vector<std::uint32_t> kept(ops.begin(), ops.begin() + 2 + used);
        for (std::size_t k = 2 + used; k < ops.size(); ++k) {
          if (io.count(ops[k])) kept.push_back(ops[k]);
        }
        // The word count has to be rebuilt after filtering. With model, id, a 2-word name and two
        // kept variables there are 6 operands, so the leading word is 0x0007000F.
        out.push_back(static_cast<std::uint32_t>((kept.size() + 1) << 16) | OpEntryPoint);
        out.insert(out.end(), kept.begin(), kept.end());
        continue;
      }
      default:
        break;
    }
    out.insert(out.end(), w, w + inst.count);
  }
  return out;
}

}  // namespace

// Returns host-order words that create_spirv_module can take. The specific checks run before the
// validator, so their messages win when a module breaks both.
zem::Result<std::vector<std::uint32_t>> compile_material_shader(std::span<const std::byte> bytes) {
  // 1. Size.
  if (bytes.size() > kMaterialShaderSizeLimit) return zem::fail("material shader exceeds the size limit");
  // 2. Parse.
  auto parsed = parse(bytes);
  if (!parsed) return zem::fail("invalid SPIR-V: {}", parsed.error().message());
  const Module& m = *parsed;
  // 3. Entry point.
  const EntryPoint* entry = nullptr;
  for (const auto& e : m.entry_points) {
    // Name and model must both match. Other entry points may be present and are not searched for
    // inputs or outputs.
    if (e.name == "fs_main" && e.model == ModelFragment) {
      entry = &e;
      break;
    }
  }
  if (!entry) return zem::fail("material shader needs a fragment entry point named fs_main");
  std::vector<std::uint32_t> inputs, outputs;
  for (std::uint32_t id : entry->interface) {
    auto v = m.variables.find(id);
    if (v == m.variables.end()) continue;
    if (v->second.storage == StorageInput) inputs.push_back(id);
    if (v->second.storage == StorageOutput) outputs.push_back(id);
  }
  // 4. Inputs: only the mesh UV.
  for (std::uint32_t id : inputs) {
    // A shader without inputs passes, since the loop has nothing to check. Built-in inputs such as
    // the fragment position are refused along with other locations.
    if (!is_float_vector_at(m, id, 2, 2))
      return zem::fail("material shader inputs must be mesh UV at location 2 (vec2<f32>)");
  }
  // 5. No resources.
  for (const auto& [id, var] : m.variables) {
    // This looks at the whole module, so a resource that fs_main never uses is refused too. The
    // decorations are tested besides the storage class to catch a bound variable of another class.
    if (var.storage == StorageUniformConstant || var.storage == StorageUniform || var.storage == StorageStorageBuffer ||
        has_decoration(m, id, DecorationDescriptorSet) || has_decoration(m, id, DecorationBinding)) {
      return zem::fail("material resources are not supported");
    }
  }
  // 6-7. One colour output.
  if (outputs.empty()) return zem::fail("material shader needs a color output");
  if (outputs.size() != 1 || !is_float_vector_at(m, outputs[0], 0, 4)) {
    return zem::fail("material shader needs a vec4<f32> color at location 0");
  }
  // 8. Validation, with no optional capabilities.
  for (const auto& [id, var] : m.variables) {
    if (var.storage == StoragePushConstant) {
      return zem::fail("invalid material shader: push constants are not available to material shaders");
    }
  }
  for (std::uint32_t c : m.capabilities) {
    // Declaring the capability is enough to be refused, whether or not an instruction uses it.
    if (c == CapabilityRayQuery || c == CapabilityRayTracing || c == CapabilityRayQueryProvisional) {
      return zem::fail("invalid material shader: ray tracing is not available to material shaders");
    }
  }
  if (auto message = validate(SPV_ENV_VULKAN_1_3, m.words); !message.empty()) {
    return zem::fail("invalid material shader: {}", message);
  }
  // 9. Write it again.
  std::vector<std::uint32_t> words = reemit(m);
  // Vulkan 1.1 takes SPIR-V up to 1.3, so this second pass can catch a module whose contents do
  // not fit the lowered version number.
  if (auto message = validate(SPV_ENV_VULKAN_1_1, words); !message.empty()) {
    return zem::fail("material SPIR-V generation failed: {}", message);
  }
  return words;
}

}  // namespace zem_graphics::pipeline
