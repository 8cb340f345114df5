// Interface documents (.xui): the element tree, its parser with exact error
// positions, the writer, the tree searches of the designer, class words and
// the loader of embedded documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_resource/resources.hpp"

namespace zem_xui {

// Byte offsets of one attribute in the parsed text.
struct AttributeSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t value_start = 0;
  std::uint64_t value_end = 0;
  friend bool operator==(const AttributeSpan&, const AttributeSpan&) = default;
};

// The attribute name that holds an element's text content.
inline constexpr std::string_view kTextAttribute = "_text";

// Deeper nesting is refused by the parser, so no recursive walk over a
// parsed tree can exhaust the stack.
inline constexpr std::size_t kMaxNesting = 256;

struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // source order, entity-decoded
  std::vector<Element> children;
  std::vector<std::optional<AttributeSpan>> attribute_spans;  // parallel to attributes
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t attributes_end = 0;
  std::uint64_t close_start = 0;
  std::uint64_t close_end = 0;
  bool self_closing = false;

  // Value of the first attribute of that name, or none.
  const std::string* attribute(std::string_view attr) const;
  std::string* attribute(std::string_view attr);

  friend bool operator==(const Element&, const Element&) = default;
};

struct InterfaceParseError {
  std::string message;
  std::uint64_t offset = 0;
  std::uint64_t line = 1;
  std::uint64_t column = 1;
  // "line {line}, column {column}: {message}"
  std::string display() const;
  friend bool operator==(const InterfaceParseError&, const InterfaceParseError&) = default;
};

zem::Expected<Element, InterfaceParseError> parse_interface(std::string_view text);

// Appends the element's markup, indented by two spaces per depth.
void write_element(const Element& element, std::size_t depth, std::string& out);

// The text unchanged when it parses and its root is <interface>.
zem::Result<std::string> load_interface(std::string_view text);

// First element (pre-order, the given one first) whose first "id" equals
// the non-empty wanted id.
Element* find_node_by_id(Element& element, std::string_view id);
const Element* find_node_by_id(const Element& element, std::string_view id);
// Removes the first matching descendant (direct children first, then each
// child's subtree in order). Never removes the element itself.
bool remove_node_by_id(Element& element, std::string_view id);

// Words of the first "class" attribute, else of the first "name".
std::vector<std::string> element_classes(const Element& element);

// Replaces the five named entities; other ampersand sequences stay.
std::string decode_entities(std::string_view text);

// Line and column (in characters) of a byte offset.
std::pair<std::uint64_t, std::uint64_t> line_column(std::string_view text, std::uint64_t offset);

// True for project paths an interface may name: relative, no ".." part.
bool is_safe_project_path(std::string_view path);

// Loads the root of an embedded document through the project resources.
class EmbeddedLoader {
public:
  EmbeddedLoader() = default;
  EmbeddedLoader(zem_resource::Resources resources, std::optional<std::string> base_folder)
      : resources_(std::move(resources)), base_(std::move(base_folder)) {}
  // The project path a name refers to.
  std::string path_of(std::string_view name) const;
  std::optional<Element> operator()(std::string_view name) const;

private:
  zem_resource::Resources resources_;
  std::optional<std::string> base_;
};

}  // namespace zem_xui
