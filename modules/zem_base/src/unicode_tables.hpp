// Code point ranges generated at build time from the Unicode Character
// Database (tools/ucdgen.cpp), sorted and disjoint.
#pragma once

#include <cstddef>

namespace zem::text::tables {

struct CodeRange {
  char32_t first;
  char32_t last;
};

extern const CodeRange alphabetic[];
extern const std::size_t alphabetic_size;
extern const CodeRange numeric[];
extern const std::size_t numeric_size;

}  // namespace zem::text::tables
