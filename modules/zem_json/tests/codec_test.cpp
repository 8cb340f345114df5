// The typed layer on records declared here: object and array forms,
// defaults, required keys, unknown-key policies, the three kinds of
// enumeration, and the texts their errors carry.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <sstream>

#include "zem_json/codec.hpp"
#include "zem_json/glm.hpp"

// A record of another module: a plain struct that knows nothing of JSON.
namespace other_module {
struct Key {
  std::string id;
  std::optional<std::string> note;
  // The default is not zero, so a key left out of the text can be told from a written 0.
  std::uint32_t uses = 3;
  friend bool operator==(const Key&, const Key&) = default;
};
}  // namespace other_module

// The description specializes a template outside the struct, so the struct itself needs no member
// or header for JSON.
template <>
struct zem_json::Describe<other_module::Key> {
  static constexpr std::string_view kRecordName = "Key";
  static constexpr bool kDenyUnknown = true;
  // The order here is also the order of the array form: ["a", null, 2] fills id, note and uses in
  // turn.
  static constexpr auto kFields = std::tuple{zem_json::field("id", &other_module::Key::id, zem_json::kRequired),
                                             zem_json::field("note", &other_module::Key::note, zem_json::kOmitEmpty),
                                             zem_json::field("uses", &other_module::Key::uses)};
};

namespace codec_test {

using zem_json::field;
using zem_json::kOmitEmpty;
using zem_json::kRequired;

enum class Color : std::uint8_t { Red, Green, Blue };
// Names are matched to enumerators by position, so a new color needs its name at the same place
// and a larger count. The argument serves to pick the overload by type.
constexpr auto json_enum(Color) { return zem_json::EnumInfo<3>{"Color", {"Red", "Green", "Blue"}}; }

// Refuses keys it does not declare, like the registry replies.
struct Page {
  static constexpr std::string_view kRecordName = "Page";
  static constexpr bool kDenyUnknown = true;
  std::uint32_t page = 0;
  std::vector<std::string> items;
  std::optional<std::string> next;
  // Seven rather than zero, so that a test can see the default come back when the key is absent.
  std::uint32_t total = 7;
  friend bool operator==(const Page&, const Page&) = default;
  // One list drives several things: which keys must be present, the positions in the array form,
  // and the order in which an unknown-key error names the fields.
  static constexpr auto kFields =
      std::tuple{field("page", &Page::page, kRequired), field("items", &Page::items, kRequired),
                 field("next", &Page::next, kOmitEmpty), field("total", &Page::total)};
};

// The empty field list has its own wording for unknown keys and still accepts both {} and [].
struct Nothing {
  static constexpr std::string_view kRecordName = "Nothing";
  static constexpr bool kDenyUnknown = true;
  friend bool operator==(const Nothing&, const Nothing&) = default;
  static constexpr auto kFields = std::tuple{};
};

// Without kDenyUnknown, extra keys are skipped; the tagged-value tests rely on this when they put
// an unknown key x beside the radius.
struct Circle {
  static constexpr std::string_view kRecordName = "Circle";
  float radius = 1;
  friend bool operator==(const Circle&, const Circle&) = default;
  static constexpr auto kFields = std::tuple{field("radius", &Circle::radius, kRequired)};
};
struct Rect {
  static constexpr std::string_view kRecordName = "Rect";
  float w = 1;
  float h = 1;
  friend bool operator==(const Rect&, const Rect&) = default;
  static constexpr auto kFields = std::tuple{field("w", &Rect::w, kRequired), field("h", &Rect::h, kRequired)};
};
// Derives from the variant and inherits its constructors, so a Circle or a Rect converts to a
// Shape. A default Shape holds the first alternative, a Circle of radius 1.
struct Shape : std::variant<Circle, Rect> {
  using variant::variant;
  // The tag names stand in the order of the variant's alternatives. Swapping one list without the
  // other would read a Rect's fields under the name Circle.
  static constexpr zem_json::TaggedInfo<2> kTagged{"Shape", "type", {"Circle", "Rect"}};
  friend bool operator==(const Shape&, const Shape&) = default;
};

// Ignores unknown keys; every key has a default.
struct Style {
  static constexpr std::string_view kRecordName = "Style";
  Color color = Color::Green;
  Shape shape;
  glm::vec2 offset{0, 0};
  friend bool operator==(const Style&, const Style&) = default;
  static constexpr auto kFields =
      std::tuple{field("color", &Style::color), field("shape", &Style::shape), field("offset", &Style::offset)};
};

struct Case {
  std::string input;
  std::string error;  // empty: the read succeeds
  std::uint64_t line = 1;
  std::uint64_t column = 0;
};

// Reads each input as T and compares message and position exactly. A failed ASSERT leaves this
// helper alone, so the rest of its table is skipped while the calling test goes on.
template <typename T>
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto r = zem_json::read_text<T>(c.input);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.input << ": " << r.error().to_string();
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error().message, c.error) << c.input;
    EXPECT_EQ(std::make_pair(r.error().line, r.error().column), std::make_pair(c.line, c.column))
        << c.input << ": " << r.error().to_string();
  }
}

TEST(Codec, RecordRulesAndTexts) {
  // The position tells when a rule is applied. A missing field is noticed at the closing brace,
  // since the key could still come until then; a duplicate or unknown key is reported at its own
  // closing quote, before its value is read. The first next counts as seen although it was null.
  // 4294967296 is one more than u32 can hold, and 5e1 is refused as floating point even though it
  // is a whole number.
  check<Page>({
      {R"({"page": 1, "items": []})", ""},
      {R"([1, ["a"]])", ""},
      {"{\"page\": 1, \"items\": [],\n \"total\": 2}\n\t \r", ""},
      {R"({"total": 2})", "missing field `page`", 1, 12},
      {R"({"page": 1})", "missing field `items`", 1, 11},
      {R"({"page": 1, "next": null, "next": "x", "items": []})", "duplicate field `next`", 1, 32},
      {R"({"page": 1, "items": [], "extra": 1})",
       "unknown field `extra`, expected one of `page`, `items`, `next`, `total`", 1, 32},
      {R"({"p\u0061ge": 1, "items": []})", ""},
      {R"("Page")", "invalid type: string \"Page\", expected struct Page", 1, 6},
      {R"([1])", "invalid length 1, expected struct Page with 4 elements", 1, 3},
      {R"([1, [], null, 2, 3])", "trailing characters", 1, 18},
      {R"([1, [], null,])", "trailing comma", 1, 14},
      {R"([1, [])", "EOF while parsing a list", 1, 6},
      {R"({"page": 4294967296, "items": []})", "invalid value: integer `4294967296`, expected u32", 1, 19},
      {R"({"page": 5.0, "items": []})", "invalid type: floating point `5.0`, expected u32", 1, 12},
      {R"({"page": 5e1, "items": []})", "invalid type: floating point `50.0`, expected u32", 1, 12},
      {R"({"page": -1, "items": []})", "invalid value: integer `-1`, expected u32", 1, 11},
      {R"({"page": 1, "items": [], "next": nul})", "expected ident", 1, 37},
      {R"({"page": 1, "items": {}})", "invalid type: map, expected a sequence", 1, 21},
      {R"({"page": 1, "items": []} x)", "trailing characters", 1, 26},
  });
  check<Nothing>({{"{}", ""}, {"[]", ""}, {R"({"a": 1})", "unknown field `a`, there are no fields", 1, 4}});
}

// A description beside the type reads, writes and words its errors as one
// inside it does.
TEST(Codec, DescribedBesideTheType) {
  using other_module::Key;
  check<Key>({
      {R"({"id": "a"})", ""},
      {R"(["a", null, 2])", ""},
      {R"({"uses": 1})", "missing field `id`", 1, 11},
      {R"({"id": "a", "id": "b"})", "duplicate field `id`", 1, 16},
      {R"({"id": "a", "x": 1})", "unknown field `x`, expected one of `id`, `note`, `uses`", 1, 15},
      {R"(1)", "invalid type: integer `1`, expected struct Key", 1, 1},
      {R"([])", "invalid length 0, expected struct Key with 3 elements", 1, 2},
  });
  // The first record has no note, so its key must be left out of the text; the second holds a
  // quote, which must survive escaping, and a zero that differs from the default of 3.
  for (const Key& k : {Key{"a", std::nullopt, 3}, Key{"b", "n\"", 0}}) {
    zem_json::TextWriter w(false);
    zem_json::Codec<Key>::write(w, k);
    const std::string text = w.take();
    EXPECT_EQ(text.find("note") != std::string::npos, k.note.has_value()) << text;
    auto back = zem_json::read_text<Key>(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, k);
  }
}

TEST(Codec, EnumerationsPlainAndTagged) {
  // A plain enumeration may be a string or an object with one member whose value is null, so a
  // second member fails at the comma. For tagged values, the tag can come after the other keys,
  // and faults about it are reported at the end of the object: the second type key stands at
  // column 28, but its error is at 58. In the array form the tag comes first and is not counted,
  // so ["Rect", 2] has length 1.
  check<Style>({
      {R"({})", ""},
      {R"([])", ""},
      {R"({"color": {"Blue": null}, "unknown": [1, {"x": []}]})", ""},
      {R"({"color": "blue"})", "unknown variant `blue`, expected one of `Red`, `Green`, `Blue`", 1, 16},
      {R"({"color": {"Blue": 1}})", "invalid type: integer `1`, expected unit", 1, 20},
      {R"({"color": 3})", "invalid type: integer `3`, expected enum Color", 1, 11},
      {R"({"color": {"Blue": null, "Red": null}})", "expected value", 1, 24},
      {R"({"shape": {"w": 2, "h": 3, "type": "Rect"}})", ""},
      {R"({"shape": ["Rect", 2, 3]})", ""},
      {R"({"shape": {"w": 2, "type": "Rect"}})", "missing field `h`", 1, 34},
      {R"({"shape": {"radius": 2}})", "missing field `type`", 1, 23},
      {R"({"shape": {"type": "Rect", "type": "Rect", "w": 1, "h": 1}})", "duplicate field `type`", 1, 58},
      {R"({"shape": {"type": "Oval"}})", "unknown variant `Oval`, expected `Circle` or `Rect`", 1, 26},
      {R"({"shape": ["Rect", 2]})", "invalid length 1, expected struct variant Shape::Rect with 2 elements", 1, 21},
      {R"({"shape": ["Circle"]})", "invalid length 0, expected struct variant Shape::Circle with 1 element", 1, 20},
      {R"({"shape": "Circle"})", "invalid type: string \"Circle\", expected internally tagged enum Shape", 1, 18},
      {R"({"offset": [1]})", "invalid length 1, expected a sequence of 2 f32 values", 1, 14},
  });
  // The tag sits between the fields and shape comes before color, yet the text written back
  // follows the declared order with the tag in front. Whole numbers read into floats are written
  // with .0.
  auto style = zem_json::read_text<Style>(R"({"shape": {"h": 3, "type": "Rect", "w": 2}, "color": "Red"})");
  ASSERT_TRUE(style.has_value());
  EXPECT_EQ(style->shape, Shape(Rect{2, 3}));
  EXPECT_EQ(style->color, Color::Red);
  EXPECT_EQ(zem_json::write_text(*style),
            "{\n  \"color\": \"Red\",\n  \"shape\": {\n    \"type\": \"Rect\",\n    \"w\": 2.0,\n    \"h\": 3.0\n  },\n"
            "  \"offset\": [\n    0.0,\n    0.0\n  ]\n}");
}

// A 32-bit float is the nearest to the decimal text, not the nearest to the
// nearest double (which can land on a midpoint and round the wrong way).
TEST(Codec, FloatsRoundOnceFromTheText) {
  struct Case {
    const char* text;
    float want;
  };
  // The midpoint between 1 and the next float is 1.000000059604644775390625. The first text lies
  // just above it and must round up, but its nearest double is the midpoint itself, which would
  // then tie to even and give 1. 16777217 is a true tie and goes to the even 16777216. Values too
  // large become infinity instead of an error, and too small ones keep their sign as zero.
  const Case cases[] = {{"1.0000000596046447753906251", 1.00000012f},
                        {"1.0000000596046447753906249", 1.0f},
                        {"16777217", 16777216.0f},
                        {"0.1", 0.1f},
                        {"1e39", INFINITY},
                        {"-1e-50", -0.0f},
                        {"1e-45", 1e-45f}};
  for (const Case& c : cases) {
    auto v = zem_json::read_text<glm::vec2>(std::string("[") + c.text + ", 0]");
    ASSERT_TRUE(v.has_value()) << c.text;
    // Bits are compared because -0.0f == 0.0f would hide a lost sign.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v->x), std::bit_cast<std::uint32_t>(c.want)) << c.text;
  }
}

// A tagged value is read in place where the input can be gone over again
// (bytes, text) and from a buffered copy where it cannot (a stream); both
// ways give the same value or the same message.
TEST(Codec, TaggedValuesReadInPlaceAsFromTheirCopy) {
  // Placed under an unknown key, so the nesting limit has to hold for values that are skipped too.
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  struct Case {
    std::string input;
    std::string error;  // empty: the read succeeds with this radius
    float radius = 0;
  };
  // Read straight into a float, the first radius would give 1.0, as the rounding test above
  // expects. Here both ways must give 1.00000012, so the in-place read has to round as the
  // buffered copy does, by way of the double.
  const Case cases[] = {
      // The copy holds the double's shortest text, 1.0000000596046448, which
      // lies above the midpoint that the text written here lies below.
      {R"({"shape": {"type": "Circle", "radius": 1.0000000596046447753906249}})", "", 1.00000012f},
      {R"({"shape": {"radius": 2.5, "type": "Circle"}})", "", 2.5f},
      {R"({"shape": {"type": "Circle", "radius": 1, "x": )" + deep + "}}", "recursion limit exceeded"},
      {R"({"shape": {"type": "Circle", "type": "Rect", "radius": 1}})", "duplicate field `type`"},
      {R"({"shape": {"type": "Circle", "radius": "1"}})", "invalid type: string \"1\", expected f32"},
      {R"({"shape": {"type": "Circle", "radius": 1,}})", "trailing comma"},
  };
  for (const Case& c : cases) {
    auto text = zem_json::read_text<Style>(c.input);
    std::istringstream in(c.input);
    // The same bytes go through a source that cannot be rewound, which forces the buffered path.
    zem_json::IstreamSource source(in);
    auto stream = zem_json::read_stream<Style>(source);
    if (c.error.empty()) {
      ASSERT_TRUE(text.has_value()) << c.input << ": " << text.error().to_string();
      ASSERT_TRUE(stream.has_value()) << c.input << ": " << stream.error().to_string();
      EXPECT_EQ(std::bit_cast<std::uint32_t>(std::get<Circle>(text->shape).radius),
                std::bit_cast<std::uint32_t>(c.radius))
          << c.input;
      EXPECT_EQ(*text, *stream) << c.input;
      continue;
    }
    ASSERT_FALSE(text.has_value()) << c.input;
    ASSERT_FALSE(stream.has_value()) << c.input;
    // Messages must agree between the two ways; positions are not compared.
    EXPECT_EQ(text.error().message, c.error) << c.input;
    EXPECT_EQ(stream.error().message, c.error) << c.input;
  }
}

// Keys of one length, keys that begin alike and the empty key are told
// apart; each occurs once.
struct Alike {
  static constexpr std::string_view kRecordName = "Alike";
  static constexpr bool kDenyUnknown = true;
  // Chosen to mislead a shortcut lookup: id and di share length and letters, id begins ide and
  // identity, and the empty key begins them all. No field is required.
  int empty = 0, id = 0, di = 0, ide = 0, identity = 0;
  static constexpr auto kFields = std::tuple{field("", &Alike::empty), field("id", &Alike::id), field("di", &Alike::di),
                                             field("ide", &Alike::ide), field("identity", &Alike::identity)};
};

TEST(Codec, KeysAreFoundExactly) {
  // In declared order, out of it, and with a key that begins like the one
  // expected next.
  const char* orders[] = {R"({"identity": 5, "di": 3, "": 1, "ide": 4, "id": 2})",
                          R"({"": 1, "id": 2, "di": 3, "ide": 4, "identity": 5})",
                          R"({"di": 3, "identity": 5, "id": 2, "ide": 4, "": 1})",
                          R"({"\u0069d": 2, "d\u0069": 3, "identity": 5, "": 1, "ide": 4})"};
  // Each key carries the same number in all four texts, so a mix-up shows in the tuple whatever
  // the order. The last text spells two keys with escapes, which must be decoded before the
  // lookup. Text and stream are both checked.
  for (const char* text : orders) {
    SCOPED_TRACE(text);
    std::istringstream in(text);
    zem_json::IstreamSource source(in);
    auto streamed = zem_json::read_stream<Alike>(source);
    for (const auto& a : {zem_json::read_text<Alike>(text), streamed}) {
      ASSERT_TRUE(a.has_value()) << a.error().to_string();
      EXPECT_EQ(std::tuple(a->empty, a->id, a->di, a->ide, a->identity), std::tuple(1, 2, 3, 4, 5));
    }
  }
  // The near misses differ in little: idem shares two letters with ide, identitx differs from
  // identity in its last letter, i is a bare prefix, and Id differs in case. An escaped id still
  // counts as a duplicate of the plain one.
  check<Alike>({
      {R"({"di": 3, "idem": 4})", "unknown field `idem`, expected one of ``, `id`, `di`, `ide`, `identity`", 1, 16},
      {R"({"id": 1, "di": 2, "ide": 3, "identity": 4, "identity": 5})", "duplicate field `identity`", 1, 54},
      {R"({"di": 2, "id": 1, "di": 3})", "duplicate field `di`", 1, 23},
      {R"({"i": 1})", "unknown field `i`, expected one of ``, `id`, `di`, `ide`, `identity`", 1, 4},
      {R"({"Id": 1})", "unknown field `Id`, expected one of ``, `id`, `di`, `ide`, `identity`", 1, 5},
      {R"({"identitx": 1})", "unknown field `identitx`, expected one of ``, `id`, `di`, `ide`, `identity`", 1, 11},
      {R"({"id": 1, "\u0069d": 2})", "duplicate field `id`", 1, 19},
  });
}

// A value read over one already there replaces it whole: nothing of the
// earlier value shows through where the text leaves a key out.
struct Holder {
  static constexpr std::string_view kRecordName = "Holder";
  std::optional<Page> page;
  static constexpr auto kFields = std::tuple{field("page", &Holder::page)};
};

TEST(Codec, OptionalReadOverAnEarlierValueStartsFresh) {
  Holder h;
  // None of these values equals a default, so anything left behind would show: after the read,
  // items must be empty, next absent and total 7, not 99.
  h.page = Page{9, {"old"}, "next", 99};
  zem_json::Reader r(R"({"page": {"page": 1, "items": []}})");
  ASSERT_TRUE(zem_json::Codec<Holder>::read(r, h)) << r.error().to_string();
  ASSERT_TRUE(h.page.has_value());
  EXPECT_EQ(*h.page, (Page{1, {}, std::nullopt, 7}));
  // An explicit null clears a value that is already there, rather than leaving it as it was.
  zem_json::Reader null_text(R"({"page": null})");
  ASSERT_TRUE(zem_json::Codec<Holder>::read(null_text, h));
  EXPECT_FALSE(h.page.has_value());
}

// An element that counts how often a list moves it while the list grows.
int g_moves = 0;
// Declaring the move members rules out copying, so a list that reallocates has to move its
// elements, and the counter sees it.
struct Moved {
  Moved() = default;
  Moved(Moved&&) noexcept { ++g_moves; }
  Moved& operator=(Moved&&) noexcept {
    ++g_moves;
    return *this;
  }
};
// The moved member is left out of kFields: it is not read from the text and serves the counter
// alone.
struct Counted {
  static constexpr std::string_view kRecordName = "Counted";
  std::uint32_t id = 0;
  Moved moved;
  static constexpr auto kFields = std::tuple{field("id", &Counted::id)};
};

// A list that is most of the document is given room for all of it early, so
// its elements are seldom moved; one that turns out short keeps little spare
// room.
TEST(Codec, ListsGrowByTheBytesLeft) {
  std::string text = "[";
  for (int i = 0; i < 10000; ++i) text += (i ? ", {\"id\": " : "{\"id\": ") + std::to_string(i) + "}";
  text += "]";
  // Reset here so that the count covers this read alone.
  g_moves = 0;
  auto list = zem_json::read_text<std::vector<Counted>>(text);
  ASSERT_TRUE(list.has_value()) << list.error().to_string();
  ASSERT_EQ(list->size(), 10000u);
  EXPECT_EQ((*list)[9999].id, 9999u);
  // Doubling from a capacity of one would move 1 + 2 + 4 + ... + 8192 = 16383 elements on the way
  // to 10000. Building each element aside and moving it in would cost 10000 by itself, so the
  // bound rules out both.
  EXPECT_LT(g_moves, 1000) << "elements moved while the list grew";

  struct Case {
    std::size_t count;  // numbers in the list
    std::size_t rest;   // bytes of text after it
  };
  // The pairs run from a short list before a long rest, where a guess by the bytes left would
  // reserve far too much, to a list that fills the whole document.
  const Case cases[] = {{16, 100000}, {1000, 100000}, {1000, 30000}, {600, 3000}, {5000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " numbers, then " << c.rest << " bytes");
    std::string doc = "[[";
    for (std::size_t i = 0; i < c.count; ++i) doc += i ? ",1" : "1";
    doc += "], \"" + std::string(c.rest, 'x') + "\"]";
    zem_json::Reader r(doc);
    // The outer array is entered by hand, so that the inner list is read while the long string
    // still lies ahead in the same reader.
    ASSERT_TRUE(r.begin_array());
    bool first = true;
    ASSERT_EQ(r.next_element(first), 1);
    std::vector<std::uint32_t> numbers;
    ASSERT_TRUE(zem_json::Codec<std::vector<std::uint32_t>>::read(r, numbers)) << r.error().to_string();
    EXPECT_EQ(numbers.size(), c.count);
    // Sixteen numbers may hold room for at most 128, even with 100000 bytes of text after them.
    EXPECT_LE(numbers.capacity(), 8 * numbers.size());
  }
}

TEST(Codec, ValueTreesFollowTheSameDeclaration) {
  Page p{3, {"a", "b"}, std::nullopt, 9};
  zem_json::Value v = zem_json::to_value(p);
  // The tree gives its keys in sorted order, items before page, unlike the text writer, which
  // follows the declaration. The absent next is left out here as well.
  EXPECT_EQ(zem_json::to_compact_text(v), R"({"items":["a","b"],"page":3,"total":9})");
  auto back = zem_json::from_value<Page>(v);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, p);
  // Removing a required key from the tree must fail as it does in text, but a tree has no lines or
  // columns, so the error text is the message alone.
  v.as_object().erase("page");
  auto missing = zem_json::from_value<Page>(v);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "missing field `page`");
}

}  // namespace codec_test
