/*
 * Parses interface markup into a tree of elements that remember their byte offsets in the source,
 * and searches, edits and writes such trees. A single scan over the text pushes an element for an
 * opening tag and pops it at the matching closing tag, when it moves into its parent or becomes
 * the root. Text between tags is folded into a reserved attribute of the open element, so lookup
 * and writing reach it through the attribute list. Embedded documents take the same path after
 * their name has been turned into a project path and checked.
 */
#include "zem_xui/doc.hpp"

#include <fmt/format.h>

#include "text_util.hpp"
#include "zem_base/text.hpp"

namespace zem_xui {

// With duplicate names the first one wins. The pointer refers into the attribute list, so do not
// keep it across an addition to that list.
const std::string* Element::attribute(std::string_view attr) const {
  for (const auto& [n, v] : attributes)
    if (n == attr) return &v;
  return nullptr;
}

// Allows a value to be changed in place. The matching entry in attribute_spans is not touched and
// keeps describing the parsed text.
std::string* Element::attribute(std::string_view attr) {
  for (auto& [n, v] : attributes)
    if (n == attr) return &v;
  return nullptr;
}

std::string InterfaceParseError::display() const {
  return fmt::format("line {}, column {}: {}", line, column, message);
}

std::pair<std::uint64_t, std::uint64_t> line_column(std::string_view text, std::uint64_t offset) {
  if (offset > text.size()) offset = text.size();
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::uint64_t column = 1;
  for (std::size_t i = line_start; i < offset;) {
    char32_t cp = 0;
    std::size_t n = zem::text::utf8_scalar(text, i, cp);
    // A byte that does not decode counts as one column, which also keeps the loop moving.
    i += n == 0 ? 1 : n;
    ++column;
  }
  return {line, column};
}

// Runs one replacement pass per entity, with "&amp;" last: "&amp;lt;" becomes the text "&lt;" and
// not "<". Replaced text is not scanned again within a pass, so "&amp;amp;" gives "&amp;". Other
// references, such as numeric ones, stay as written.
std::string decode_entities(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  std::string s(text);
  if (s.find('&') == std::string::npos) return s;
  for (const auto& [from, to] : kEntities) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (true) {
      std::size_t at = s.find(from, i);
      if (at == std::string::npos) break;
      out.append(s, i, at - i);
      out.append(to);
      i = at + from.size();
    }
    out.append(s, i, std::string::npos);
    s = std::move(out);
  }
  return s;
}

namespace {

using text_util::skip_white;
using text_util::white_len;

// State of one parse. The stack holds the open elements, outermost first, and root is filled when
// the first top-level element is complete. A parser serves one run, since run moves the root out.
struct Parser {
  std::string_view text;
  std::vector<Element> stack;
  std::optional<Element> root;

  std::unexpected<InterfaceParseError> error(std::string message, std::size_t offset) const {
    auto [line, column] = line_column(text, offset);
    return std::unexpected(InterfaceParseError{std::move(message), offset, line, column});
  }

  // Position of the first white space in [i, end), or end.
  std::size_t find_white(std::size_t i, std::size_t end) const {
    while (i < end) {
      if (white_len(text, i, end) > 0) return i;
      ++i;
    }
    return end;
  }

  // Takes a finished element, so a parent receives its children in document order. The tag offset
  // is used only to place the error about a second root.
  zem::Expected<void, InterfaceParseError> attach(Element element, std::size_t tag) {
    if (!stack.empty()) {
      stack.back().children.push_back(std::move(element));
    } else if (!root) {
      root = std::move(element);
    } else {
      return error("an interface can only have one root element", tag);
    }
    return {};
  }

  // Needs an open element on the stack. Chunks separated by child elements or comments are joined
  // by one space: "a<b/>c" stores "a c", so the position of text among the children is not kept.
  void add_text(std::string_view chunk) {
    Element& open = stack.back();
    std::string decoded = decode_entities(chunk);
    if (std::string* existing = open.attribute(kTextAttribute)) {
      existing->push_back(' ');
      existing->append(decoded);
    } else {
      open.attributes.emplace_back(std::string(kTextAttribute), std::move(decoded));
      // Keeps attribute_spans index for index with attributes; the text has no single source range
      // to record.
      open.attribute_spans.emplace_back(std::nullopt);
    }
  }

  // Reads attributes from [i, region_end), with spans as offsets into the whole text. Values may
  // be quoted, bare or absent: `w=10 on` gives "10" for w and an empty value for on. Duplicates
  // are all stored in order.
  zem::Expected<void, InterfaceParseError> attributes(Element& element, std::size_t i, std::size_t region_end) {
    while (true) {
      i = skip_white(text, i, region_end);
      if (i >= region_end) return {};
      std::size_t name_start = i;
      std::size_t name_end = i;
      while (name_end < region_end && text[name_end] != '=' && white_len(text, name_end, region_end) == 0) ++name_end;
      // Reached when "=" stands where a name should begin. Without this check the name would be
      // empty.
      if (name_end == name_start) return error("invalid attribute", name_start);
      std::string name(text.substr(name_start, name_end - name_start));
      // Starts with an empty value range right after the name, which is what an attribute without
      // "=" keeps.
      AttributeSpan span{name_start, name_end, name_end, name_end};
      std::size_t j = skip_white(text, name_end, region_end);
      if (j < region_end && text[j] == '=') {
        j = skip_white(text, j + 1, region_end);
        if (j >= region_end) {
          span.value_start = span.value_end = span.end = region_end;
        } else if (text[j] == '"' || text[j] == '\'') {
          std::size_t close = text.find(text[j], j + 1);
          if (close == std::string_view::npos || close >= region_end)
            return error(fmt::format("attribute `{}` is missing its closing quote", name), name_start);
          span.value_start = j + 1;
          span.value_end = close;
          span.end = close + 1;
        } else {
          std::size_t e = find_white(j, region_end);
          span.value_start = j;
          span.value_end = e;
          span.end = e;
        }
      }
      std::string value = decode_entities(text.substr(span.value_start, span.value_end - span.value_start));
      element.attributes.emplace_back(std::move(name), std::move(value));
      element.attribute_spans.emplace_back(span);
      // Ends up behind the last attribute; the caller has set it to the end of the tag name for an
      // element without attributes.
      element.attributes_end = span.end;
      i = span.end;
    }
  }

  // Each round handles the text before the next "<" and then that one markup item, with p just
  // behind the last item consumed. The scan succeeds only when the input ends with an empty stack
  // and a root.
  zem::Expected<Element, InterfaceParseError> run() {
    std::size_t p = 0;
    while (true) {
      std::size_t t = text.find('<', p);
      if (t == std::string_view::npos) {
        std::size_t first = skip_white(text, p, text.size());
        if (first < text.size()) return error("text outside an element", p);
        if (!stack.empty()) return error(fmt::format("unclosed tag <{}>", stack.back().name), stack.back().start);
        if (!root) return error("interface is empty", 0);
        return std::move(*root);
      }
      std::size_t first = skip_white(text, p, t);
      if (first < t) {
        if (stack.empty()) return error("text outside an element", first);
        // White space around a chunk is dropped, so indentation does not become text; white space
        // inside the chunk stays.
        std::size_t last = text_util::trim_end(text, first, t);
        add_text(text.substr(first, last - first));
      }
      // Comments must be recognised before the tag scan below, because their body may hold quotes,
      // "<" and ">" that would mislead it.
      if (text.substr(t, 4) == "<!--") {
        std::size_t close = text.find("-->", t + 4);
        if (close == std::string_view::npos) return error("unterminated comment", t);
        p = close + 3;
        continue;
      }
      std::size_t g = t + 1;
      char quote = 0;
      // Finds the ">" that ends the tag, ignoring those inside quotes: `<a t="x > y">` ends at its
      // last character. An unquoted "<" means that the tag was never closed.
      for (; g < text.size(); ++g) {
        char c = text[g];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '<') {
          return error("unterminated tag (missing `>`)", t);
        } else if (c == '>') {
          break;
        }
      }
      if (g >= text.size()) return error("unterminated tag (missing `>`)", t);
      p = g + 1;
      std::string_view content = text.substr(t + 1, g - t - 1);
      // Declarations and processing instructions are skipped up to the first unquoted ">".
      if (!content.empty() && (content[0] == '?' || content[0] == '!')) continue;
      if (!content.empty() && content[0] == '/') {
        std::size_t a = skip_white(text, t + 2, g);
        std::size_t b = text_util::trim_end(text, a, g);
        std::string name(text.substr(a, b - a));
        if (stack.empty()) return error(fmt::format("unexpected closing tag </{}>", name), t);
        Element element = std::move(stack.back());
        stack.pop_back();
        // Only the innermost open element can be closed, so `<a><b></a>` fails at `</a>`.
        if (element.name != name)
          return error(fmt::format("closing tag </{}> does not match <{}>", name, element.name), t);
        element.end = element.close_end = g + 1;
        element.close_start = t;
        if (auto r = attach(std::move(element), t); !r) return zem::fail(std::move(r));
        continue;
      }
      // The slash is cut off before attributes are read; otherwise the bare value in `<a b=x/>`
      // would come out as "x/".
      std::size_t content_end = text_util::trim_end(text, t + 1, g);
      bool self_closing = content_end > t + 1 && text[content_end - 1] == '/';
      std::size_t region_end = self_closing ? content_end - 1 : g;
      std::size_t name_start = skip_white(text, t + 1, region_end);
      std::size_t name_end = find_white(name_start, region_end);
      if (name_end == name_start) return error("empty tag", t + 1);
      // Limits the depth of the tree, and with it the recursion of the functions below that walk
      // it. Self-closing elements are checked too.
      if (stack.size() >= kMaxNesting) return error("elements nested too deeply", t);
      Element element;
      element.name = std::string(text.substr(name_start, name_end - name_start));
      element.start = t;
      element.attributes_end = name_end;
      if (auto r = attributes(element, name_end, region_end); !r) return zem::fail(std::move(r));
      if (self_closing) {
        element.end = element.close_end = g + 1;
        element.close_start = region_end;
        element.self_closing = true;
        if (auto r = attach(std::move(element), t); !r) return zem::fail(std::move(r));
      } else {
        // Provisional: this is the end of the opening tag, and the closing tag later replaces it
        // with the end of the whole element.
        element.end = g + 1;
        stack.push_back(std::move(element));
      }
    }
  }
};

// An empty id matches nothing, even an element whose id attribute is empty.
bool id_matches(const Element& e, std::string_view id) {
  const std::string* v = e.attribute("id");
  return v && !v->empty() && *v == id;
}

}  // namespace

zem::Expected<Element, InterfaceParseError> parse_interface(std::string_view text) {
  Parser parser{text, {}, {}};
  return parser.run();
}

// Writes two spaces of indent per level and appends to out. An element's text goes on its own line
// before the children; parsing trims that added white space again. Comments and the original
// formatting are not part of the tree and so are not reproduced.
void write_element(const Element& element, std::size_t depth, std::string& out) {
  std::string indent(depth * 2, ' ');
  out += indent;
  out += '<';
  out += element.name;
  for (const auto& [n, v] : element.attributes) {
    // The text is written as element content below, so writing it here as well would duplicate it.
    if (n == kTextAttribute) continue;
    out += ' ';
    out += n;
    out += "=\"";
    zem::text::append_escaped(out, v, zem::text::kXmlAttributeEscapes);
    out += '"';
  }
  const std::string* text = element.attribute(kTextAttribute);
  if (element.children.empty() && !text) {
    out += " />\n";
    return;
  }
  out += ">\n";
  if (text) {
    out += indent;
    out += "  ";
    zem::text::append_escaped(out, *text, zem::text::kXmlTextEscapes);
    out += '\n';
  }
  for (const Element& child : element.children) write_element(child, depth + 1, out);
  out += indent;
  out += "</";
  out += element.name;
  out += ">\n";
}

// Parses only to validate: on success the input comes back unchanged, so comments and formatting
// survive.
zem::Result<std::string> load_interface(std::string_view text) {
  auto root = parse_interface(text);
  if (!root) return zem::fail("{}", root.error().display());
  if (root->name != "interface") return zem::fail("the root element must be <interface>");
  return std::string(text);
}

// Searches depth first, an element before its children, so the first match in document order wins
// when ids repeat.
const Element* find_node_by_id(const Element& element, std::string_view id) {
  if (id.empty()) return nullptr;
  if (id_matches(element, id)) return &element;
  for (const Element& child : element.children)
    if (const Element* found = find_node_by_id(child, id)) return found;
  return nullptr;
}

// Casting const away is valid here because the search starts from a mutable element and returns a
// part of that same tree.
Element* find_node_by_id(Element& element, std::string_view id) {
  return const_cast<Element*>(find_node_by_id(static_cast<const Element&>(element), id));
}

// Never removes the element passed in, only something below it. Its direct children are tested
// before any deeper level, and at most one element is removed, together with its subtree.
bool remove_node_by_id(Element& element, std::string_view id) {
  if (id.empty()) return false;
  for (auto it = element.children.begin(); it != element.children.end(); ++it) {
    if (id_matches(*it, id)) {
      // Erasing invalidates the iterator, so the loop must be left at once.
      element.children.erase(it);
      return true;
    }
  }
  for (Element& child : element.children)
    if (remove_node_by_id(child, id)) return true;
  return false;
}

// "name" is consulted only when "class" is absent; an empty "class" gives no classes.
std::vector<std::string> element_classes(const Element& element) {
  const std::string* words = element.attribute("class");
  if (!words) words = element.attribute("name");
  std::vector<std::string> out;
  if (!words) return out;
  text_util::for_each_word(*words, [&](std::string_view w) { out.emplace_back(w); });
  return out;
}

// Splits at both kinds of slash and compares whole components: "a/../b" is refused, while "a..b"
// passes as an ordinary name. Empty paths and a leading slash of either kind are refused as well.
bool is_safe_project_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t slash = path.find_first_of("/\\", i);
    if (slash == std::string_view::npos) slash = path.size();
    if (path.substr(i, slash - i) == "..") return false;
    i = slash + 1;
  }
  return true;
}

// A name containing "/" is taken as a full project path; a plain name is placed in the base folder
// when there is one. With base "ui", "hud.xml" gives "ui/hud.xml" and "menus/hud.xml" stays as it
// is.
std::string EmbeddedLoader::path_of(std::string_view name) const {
  if (name.find('/') != std::string_view::npos || !base_) return std::string(name);
  return *base_ + "/" + std::string(name);
}

// Checks the joined path, so ".." in either part is caught. A refused path, a failed read and a
// parse error all give none, without a reason, and the root's name is not checked here as
// load_interface does.
std::optional<Element> EmbeddedLoader::operator()(std::string_view name) const {
  std::string path = path_of(name);
  if (!is_safe_project_path(path)) return std::nullopt;
  auto text = resources_.read_text(path);
  if (!text) return std::nullopt;
  auto root = parse_interface(*text);
  if (!root) return std::nullopt;
  return std::move(*root);
}

}  // namespace zem_xui
