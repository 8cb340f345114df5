// Code point ranges and case mappings generated at build time from the Unicode Character
// Database (tools/ucdgen.cpp), sorted and disjoint.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zem::text::tables {

struct CodeRange {
  char32_t first;
  char32_t last;
};

// A full case mapping: `from` becomes the first `length` values of `to`.
struct CaseMapping {
  char32_t from;
  std::uint8_t length;
  char32_t to[3];
};

extern const CodeRange white_space[];
extern const std::size_t white_space_size;
extern const CodeRange alphabetic[];
extern const std::size_t alphabetic_size;
extern const CodeRange numeric[];
extern const std::size_t numeric_size;
extern const CodeRange cased[];
extern const std::size_t cased_size;
extern const CodeRange case_ignorable[];
extern const std::size_t case_ignorable_size;
extern const CaseMapping to_upper[];
extern const std::size_t to_upper_size;
extern const CaseMapping to_lower[];
extern const std::size_t to_lower_size;

}  // namespace zem::text::tables
