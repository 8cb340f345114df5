#include "zem_json/codec.hpp"

namespace zem_json {

std::string list_names(const std::string_view* names, std::size_t count) {
  if (count == 1) return fmt::format("`{}`", names[0]);
  if (count == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string s = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) s += ", ";
    fmt::format_to(std::back_inserter(s), "`{}`", names[i]);
  }
  return s;
}

std::string length_text(std::string_view prefix, std::string_view name, std::size_t count) {
  return fmt::format("{} {} with {} element{}", prefix, name, count, count == 1 ? "" : "s");
}

std::size_t grown_capacity(const Reader& r, std::size_t size, std::size_t start) {
  std::size_t doubled = size < 4 ? 4 : size * 2;
  std::size_t taken = r.offset() - start;
  std::size_t left = r.bytes_left();
  if (size < 8 || taken == 0 || left == 0) return doubled;
  // As many again as the bytes left hold at the size seen so far, and an
  // eighth more for elements longer than the first ones.
  std::size_t more = static_cast<std::size_t>(static_cast<double>(left) / static_cast<double>(taken) *
                                              static_cast<double>(size) * 1.125) +
                     1;
  std::size_t estimate = size + more;
  // A list that spans a sixty-fourth of what is left already is the bulk of
  // the document and gets its whole estimate at once (VectorCodec gives back
  // the room of a wrong guess). A short one may be followed by anything.
  bool spans_much = taken >= left / 64;
  if (!spans_much && estimate > size * 8) estimate = size * 8;
  return estimate > doubled ? estimate : doubled;
}

bool read_f32_array(Reader& r, float* out, std::size_t count) {
  std::string_view expected;
  std::string owned;
  switch (count) {
    case 2:
      expected = "a sequence of 2 f32 values";
      break;
    case 3:
      expected = "a sequence of 3 f32 values";
      break;
    case 4:
      expected = "a sequence of 4 f32 values";
      break;
    case 16:
      expected = "a sequence of 16 f32 values";
      break;
    default:
      owned = fmt::format("a sequence of {} f32 values", count);
      expected = owned;
  }
  return read_fixed_array(r, expected, count, [&](std::size_t i) { return Codec<float>::read(r, out[i]); });
}

bool read_variant_index(Reader& r, int& index, const std::string_view* names, std::size_t count,
                        std::string_view expected) {
  std::string_view text;
  if (!r.read_str(text, expected)) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (names[i] == text) {
      index = static_cast<int>(i);
      return true;
    }
  }
  if (count == 0) return r.fail_here(fmt::format("unknown variant `{}`, there are no variants", text));
  return r.fail_here(fmt::format("unknown variant `{}`, expected {}", text, list_names(names, count)));
}

bool read_plain_enum(Reader& r, int& index, const std::string_view* names, std::size_t count,
                     std::string_view enum_name) {
  int c = r.peek_value();
  if (c == Reader::kEof) return false;
  if (c == '"') return read_variant_index(r, index, names, count, "variant identifier");
  if (c != '{') return r.invalid_type(fmt::format("enum {}", enum_name));
  if (!r.begin_object()) return false;
  bool first = true;
  int k = r.next_key(first);
  if (k < 0) return false;
  if (k == 0) return r.fail_peek("expected value");
  if (!read_variant_index(r, index, names, count, "variant identifier") || !r.colon()) return false;
  bool is_null;
  if (!r.read_null(is_null)) return false;
  if (!is_null) return r.invalid_type("unit");
  // Exactly one key: anything but the closing brace is refused.
  int end = r.peek_blank();
  if (end == '}') return r.end_object();
  if (end == Reader::kEof) return r.fail_peek("EOF while parsing an object");
  return r.fail_peek("expected value");
}

bool read_choice(Reader& r, int& index, const std::string_view* names, std::size_t count, std::string_view enum_name) {
  int c = r.peek_value();
  if (c == Reader::kEof) return false;
  if (c == '"' || c == '{') return read_plain_enum(r, index, names, count, enum_name);
  return r.fail_peek("expected value");
}

}  // namespace zem_json
