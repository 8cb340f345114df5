// SPIR-V module assembly: id allocation, instruction encoding and the
// logical sections a module is made of.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <spirv/unified1/spirv.hpp>

namespace zem_wgsl {

using Words = std::vector<uint32_t>;

inline void inst(Words& s, spv::Op op, std::span<const uint32_t> operands) {
  s.push_back(static_cast<uint32_t>((operands.size() + 1) << 16) | static_cast<uint32_t>(op));
  s.insert(s.end(), operands.begin(), operands.end());
}
inline void inst(Words& s, spv::Op op, std::initializer_list<uint32_t> operands) {
  inst(s, op, std::span<const uint32_t>(operands.begin(), operands.size()));
}

// Appends a NUL-terminated string packed four bytes per word.
inline void append_string(Words& out, std::string_view text) {
  uint32_t word = 0;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    word |= static_cast<uint32_t>(static_cast<unsigned char>(text[i])) << (8 * (i % 4));
    if (i % 4 == 3) {
      out.push_back(word);
      word = 0;
    }
  }
  out.push_back(word);  // the terminator (and any last partial word)
}

struct SpvModule {
  uint32_t next_id = 1;
  uint32_t id() { return next_id++; }

  std::set<uint32_t> capabilities;
  std::set<std::string> extensions;
  Words entries, modes, names, annotations, globals, functions;

  // Names are written in place: the string takes size / 4 + 1 words.
  void name(uint32_t target, std::string_view text) {
    names.push_back(static_cast<uint32_t>((text.size() / 4 + 3) << 16) | static_cast<uint32_t>(spv::OpName));
    names.push_back(target);
    append_string(names, text);
  }
  void member_name(uint32_t target, uint32_t member, std::string_view text) {
    names.push_back(static_cast<uint32_t>((text.size() / 4 + 4) << 16) | static_cast<uint32_t>(spv::OpMemberName));
    names.push_back(target);
    names.push_back(member);
    append_string(names, text);
  }
  void decorate(uint32_t target, spv::Decoration d, std::initializer_list<uint32_t> extra = {}) {
    auto& a = annotations;
    a.push_back(static_cast<uint32_t>((extra.size() + 3) << 16) | static_cast<uint32_t>(spv::OpDecorate));
    a.push_back(target);
    a.push_back(static_cast<uint32_t>(d));
    a.insert(a.end(), extra.begin(), extra.end());
  }
  void member_decorate(uint32_t target, uint32_t member, spv::Decoration d,
                       std::initializer_list<uint32_t> extra = {}) {
    auto& a = annotations;
    a.push_back(static_cast<uint32_t>((extra.size() + 4) << 16) | static_cast<uint32_t>(spv::OpMemberDecorate));
    a.push_back(target);
    a.push_back(member);
    a.push_back(static_cast<uint32_t>(d));
    a.insert(a.end(), extra.begin(), extra.end());
  }

  Words finish(uint32_t version, uint32_t glsl_import) const {
    Words out{spv::MagicNumber, version, 0, next_id, 0};
    for (uint32_t c : capabilities) inst(out, spv::OpCapability, {c});
    for (auto& e : extensions) {
      Words ops;
      append_string(ops, e);
      inst(out, spv::OpExtension, ops);
    }
    Words imp{glsl_import};
    append_string(imp, "GLSL.std.450");
    inst(out, spv::OpExtInstImport, imp);
    inst(out, spv::OpMemoryModel, {spv::AddressingModelLogical, spv::MemoryModelGLSL450});
    for (const Words* s : {&entries, &modes, &names, &annotations, &globals, &functions}) {
      out.insert(out.end(), s->begin(), s->end());
    }
    return out;
  }
};

}  // namespace zem_wgsl
