// The renderer's own OBJ reader: geometry only (positions, texture
// coordinates, normals, faces), flat triangles with one vertex per corner,
// and an error that names the line for every failure.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <glm/geometric.hpp>

#include "zem_base/fs.hpp"
#include "zem_base/text.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_render/model_asset.hpp"

namespace zem_render::model_asset {
namespace {

// Splits a line into tokens at runs of Unicode white space, without copying.
class Tokens {
public:
  // Tokens are views into the line, so the text behind it has to outlive them.
  explicit Tokens(std::string_view line) : line_(line) {}

  // Skips leading white space, then takes everything up to the next white space. A line with
  // nothing but white space left gives no token.
  std::optional<std::string_view> next() {
    skip(true);
    if (pos_ >= line_.size()) return std::nullopt;
    const std::size_t start = pos_;
    skip(false);
    return line_.substr(start, pos_ - start);
  }

private:
  // Advances over white space (or over anything else when `white` is
  // false) until the other kind begins. Malformed bytes count as text.
  void skip(bool white) {
    while (pos_ < line_.size()) {
      char32_t cp = 0;
      std::size_t len = zem::text::utf8_scalar(line_, pos_, cp);
      const bool is_white = len != 0 && zem::text::is_white_space(cp);
      if (is_white != white) return;
      // A malformed byte has length 0; stepping over one byte keeps the loop moving.
      pos_ += len == 0 ? 1 : len;
    }
  }

  std::string_view line_;
  std::size_t pos_ = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal float text: sign, digits with an optional point (a digit on at
// least one side), optional exponent; or inf, infinity, nan in any case.
bool valid_float_text(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::string_view rest = t.substr(i);
  for (std::string_view word : {"inf", "infinity", "nan"}) {
    if (zem_gamesys::equals_ignore_ascii_case(rest, word)) return true;
  }
  std::size_t digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  }
  // One count covers both sides of the point, so a lone "." or a bare sign fails here.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Anything left over, as in "1.0x", makes the text invalid.
  return i == t.size();
}

zem::Result<float> parse_coordinate(Tokens& tokens) {
  auto token = tokens.next();
  if (!token) return zem::fail("missing coordinate");
  if (!valid_float_text(*token)) return zem::fail("invalid float literal");
  std::string_view t = *token;
  // std::from_chars takes a minus but no leading plus. The check above has already refused a
  // second sign, as in "+-1".
  if (t.front() == '+') t.remove_prefix(1);
  float value = 0.0f;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Underflow rounds toward zero; overflow is caught as non-finite below.
    const double d = std::strtod(std::string(t).c_str(), nullptr);
    value = static_cast<float>(d);
  } else if (ec != std::errc() || ptr != t.data() + t.size()) {
    return zem::fail("invalid float literal");
  }
  // The words inf and nan are valid float text but end here, with a different message from
  // malformed text.
  if (!std::isfinite(value)) return zem::fail("non-finite coordinate");
  return value;
}

// Reads exactly three values; further tokens stay unread, so a fourth value on a "v" line has no
// effect.
zem::Result<glm::vec3> parse_coordinates(Tokens& tokens) {
  glm::vec3 v{0.0f};
  for (int i = 0; i < 3; ++i) {
    auto c = parse_coordinate(tokens);
    if (!c) return zem::fail(std::move(c.error()));
    v[i] = *c;
  }
  return v;
}

// The signed 64-bit integer of the text, with the wording of the usual
// integer parser's errors.
zem::Result<std::int64_t> parse_i64(std::string_view t) {
  if (t.empty()) return zem::fail("cannot parse integer from empty string");
  bool negative = false;
  std::size_t i = 0;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    i = 1;
    if (t.size() == 1) return zem::fail("invalid digit found in string");
  }
  // Accumulate toward the sign so the most negative value fits.
  std::int64_t value = 0;
  for (; i < t.size(); ++i) {
    if (!is_digit(t[i])) return zem::fail("invalid digit found in string");
    const int d = t[i] - '0';
    if (negative) {
      // Tests whether value * 10 - d would pass the minimum, without computing it. Division
      // truncates toward zero: at -922337203685477580 a final 8 is accepted and gives exactly the
      // minimum, while a 9 is refused.
      if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) {
        return zem::fail("number too small to fit in target type");
      }
      value = value * 10 - d;
    } else {
      // The same test toward the maximum: after 922337203685477580 a final 7 still fits and an 8
      // does not.
      if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10) {
        return zem::fail("number too large to fit in target type");
      }
      value = value * 10 + d;
    }
  }
  return value;
}

// Positive indices count from 1, negative ones back from the end of the list as read so far. With
// five entries, 1 is the first, -1 the fifth and -5 the first again; 0, 6 and -6 are out of range.
// An element declared after the face cannot be reached.
template <typename T>
zem::Result<T> resolve_face_index(std::string_view text, const std::vector<T>& list) {
  auto v = parse_i64(text);
  if (!v) return zem::fail(std::move(v.error()).context("invalid face index"));
  const auto len = static_cast<std::int64_t>(list.size());
  std::int64_t index = -1;
  if (*v > 0 && *v <= len)
    index = *v - 1;
  else if (*v < 0 && *v >= -len)
    index = len + *v;
  if (index < 0) return zem::fail("face index out of range");
  return list[static_cast<std::size_t>(index)];
}

// An unset uv or normal means the corner did not name one; read_face then falls back to the vertex
// default or the face normal.
struct FaceCorner {
  std::optional<glm::vec2> uv;
  glm::vec3 position{0.0f};
  std::optional<glm::vec3> normal;
};

struct ObjLists {
  std::vector<glm::vec3> positions;
  std::vector<glm::vec2> uvs;
  std::vector<glm::vec3> normals;
};

// Splits at slashes into position, uv and normal. In "3//7" the middle part is empty, so uv stays
// unset and normal 7 is used. An empty position is an error.
zem::Result<FaceCorner> parse_face_corner(std::string_view token, const ObjLists& lists) {
  std::string_view parts[4];
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = token.find('/', start);
    // Only four parts are stored but all are counted, so a long token cannot write past the array
    // and is still refused below.
    if (count < 4) parts[count] = token.substr(start, slash == std::string_view::npos ? slash : slash - start);
    ++count;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  FaceCorner corner;
  auto position = resolve_face_index(parts[0], lists.positions);
  if (!position) return zem::fail(std::move(position.error()));
  corner.position = *position;
  if (count > 1 && !parts[1].empty()) {
    auto uv = resolve_face_index(parts[1], lists.uvs);
    if (!uv) return zem::fail(std::move(uv.error()));
    corner.uv = *uv;
  }
  if (count > 2 && !parts[2].empty()) {
    auto normal = resolve_face_index(parts[2], lists.normals);
    if (!normal) return zem::fail(std::move(normal.error()));
    corner.normal = *normal;
  }
  // Tested last, so a bad index in the first three parts is reported ahead of the surplus part.
  if (count > 3) return zem::fail("invalid face corner");
  return corner;
}

// Takes 1 / length: a zero or extremely small length gives infinity, a NaN length gives NaN and an
// infinite one gives 0, and each of these is refused.
bool usable_reciprocal(float inv) { return std::isfinite(inv) && inv > 0.0f; }

// Cuts the face into a fan around its first corner: corners 0 1 2 3 become 0 1 2 and 0 2 3. Each
// triangle gets its own three vertices, with no sharing, so corners can keep different normals.
zem::Result<void> read_face(Tokens& tokens, const ObjLists& lists, MeshData& mesh) {
  std::vector<FaceCorner> corners;
  while (auto token = tokens.next()) {
    auto corner = parse_face_corner(*token, lists);
    if (!corner) return zem::fail(std::move(corner.error()));
    corners.push_back(*corner);
  }
  if (corners.size() < 3) return zem::fail("face needs at least three corners");
  for (std::size_t k = 1; k + 1 < corners.size(); ++k) {
    const FaceCorner* tri[3] = {&corners[0], &corners[k], &corners[k + 1]};
    // The normal follows the corner order: counter-clockwise corners give one that points toward
    // the viewer.
    const glm::vec3 cross = glm::cross(tri[1]->position - tri[0]->position, tri[2]->position - tri[0]->position);
    const float inv = 1.0f / glm::length(cross);
    // A triangle without usable area is dropped before any vertex is added; the rest of the face
    // is still read and no error is raised.
    if (!usable_reciprocal(inv)) continue;
    const glm::vec3 face_normal = cross * inv;
    for (const FaceCorner* c : tri) {
      MeshVertex v;
      v.position = c->position;
      v.normal = face_normal;
      if (c->normal) {
        // A normal that can't be scaled to length one leaves the face normal in place.
        const float n_inv = 1.0f / glm::length(*c->normal);
        if (usable_reciprocal(n_inv)) v.normal = *c->normal * n_inv;
      }
      // The vertical coordinate is flipped, so 0.25 becomes 0.75.
      if (c->uv) v.uv = {c->uv->x, 1.0f - c->uv->y};
      if (mesh.vertices.size() > std::numeric_limits<std::uint32_t>::max()) {
        return zem::fail("number too large to fit in target type");
      }
      // The index is the vertex count before the push, so this line has to stay ahead of the next
      // one.
      mesh.indices.push_back(static_cast<std::uint32_t>(mesh.vertices.size()));
      mesh.vertices.push_back(v);
    }
  }
  return {};
}

// A comment is cut off before splitting, so "f 1 2 3#x" still has three corners. Blank lines and
// unknown keywords succeed without effect.
zem::Result<void> read_line(std::string_view line, ObjLists& lists, MeshData& mesh) {
  if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  Tokens tokens(line);
  const auto keyword = tokens.next();
  if (!keyword) return {};
  if (*keyword == "v") {
    auto p = parse_coordinates(tokens);
    if (!p) return zem::fail(std::move(p.error()));
    lists.positions.push_back(*p);
  } else if (*keyword == "vt") {
    glm::vec2 uv{0.0f};
    for (int i = 0; i < 2; ++i) {
      auto c = parse_coordinate(tokens);
      if (!c) return zem::fail(std::move(c.error()));
      uv[i] = *c;
    }
    lists.uvs.push_back(uv);
  } else if (*keyword == "vn") {
    auto n = parse_coordinates(tokens);
    if (!n) return zem::fail(std::move(n.error()));
    lists.normals.push_back(*n);
  } else if (*keyword == "f") {
    return read_face(tokens, lists, mesh);
  }
  return {};
}

}  // namespace

// Lines are read in order, because faces look up elements already in the lists. Blank and comment
// lines count toward the line number, which starts at 1. The first failing line ends the parse.
zem::Result<MeshData> parse_obj(std::string_view text) {
  ObjLists lists;
  MeshData mesh;
  std::size_t line_number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++line_number;
    if (auto r = read_line(line, lists, mesh); !r) {
      return zem::fail(std::move(r.error()).context(fmt::format("OBJ line {}", line_number)));
    }
    start = next;
  }
  // Faces that were all dropped count as none, so a successful result holds at least one triangle.
  if (mesh.indices.empty()) return zem::fail("OBJ contains no non-degenerate faces");
  return mesh;
}

zem::Result<MeshData> load_obj_file(const std::filesystem::path& path) {
  auto text = zem::fs::read_text(path);
  if (!text) return zem::fail(std::move(text.error()));
  // Checked before parsing, so text that is not valid UTF-8 fails as a read error and not with an
  // OBJ line number.
  if (zem::text::invalid_utf8_at(*text)) {
    return zem::fail(
        zem::Error("stream did not contain valid UTF-8").context(fmt::format("reading {}", path.string())));
  }
  auto mesh = parse_obj(*text);
  if (!mesh) return zem::fail(std::move(mesh.error()).context(fmt::format("loading {}", path.string())));
  return mesh;
}

}  // namespace zem_render::model_asset
