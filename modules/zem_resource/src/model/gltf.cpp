// glTF 2.0 and GLB. The buffers are loaded here (data URIs, the GLB binary
// chunk, other files through the read callback) and handed to tinygltf,
// which parses the document; every index and range taken from it is
// checked again before any byte is read.
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_set>

#include <fmt/format.h>
#include <tiny_gltf.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <nlohmann/json.hpp>

#include "internal.hpp"
#include "zem_base/log.hpp"

namespace zem_resource::model {
namespace {

using json = nlohmann::json;
using Bytes = std::span<const unsigned char>;

// A fault in the document: reported as "{}: invalid glTF" with this cause.
struct Invalid {
  // split_container returns this inside a variant, while the accessor readers and the node walk
  // throw it. load and import_gltf turn either form into an error that carries the model's path.
  std::string why;
};

// Puts the value together byte by byte, so the host's byte order and the alignment of b do not
// matter: 02 00 00 00 gives 2. Nothing is checked here; the caller must know that at + 4 lies
// within b.
std::uint32_t le32(Bytes b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Both members point into the bytes given to split_container and own nothing, so those bytes must
// outlive the container. An unset bin means there was no binary chunk, which is not the same as a
// chunk of length zero.
struct Container {
  std::string_view json_text;
  std::optional<Bytes> bin;
};

// Splits a GLB file into its JSON and binary chunks; anything else is JSON.
std::variant<Container, Invalid> split_container(Bytes bytes) {
  // The size is tested first so that memcmp has four bytes to read. Shorter input falls through as
  // JSON text, and the parser in load decides about it.
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "glTF", 4) != 0)
    return Container{std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), std::nullopt};
  // 12 bytes of file header and 8 of the first chunk's header. This also covers the reads at
  // offsets 4 and 8 below.
  if (bytes.size() < 20) return Invalid{"GLB header is truncated"};
  if (le32(bytes, 4) != 2) return Invalid{fmt::format("GLB version {} is not 2", le32(bytes, 4))};
  // The length declared in the header is capped by the real size, so no chunk can be read beyond
  // the data at hand. Bytes after the declared length are ignored.
  std::size_t total = std::min<std::size_t>(le32(bytes, 8), bytes.size());
  Container c;
  bool have_json = false;
  // The condition guarantees that a whole chunk header can be read. A tail of fewer than 8 bytes
  // ends the loop without an error.
  for (std::size_t at = 12; at + 8 <= total;) {
    std::uint32_t len = le32(bytes, at), type = le32(bytes, at + 4);
    // Written as a subtraction because at + 8 <= total already holds, so it cannot drop below
    // zero. With total 100 and at 12, a chunk may have up to 80 bytes.
    if (len > total - at - 8) return Invalid{"GLB chunk runs past the end of the file"};
    Bytes data = bytes.subspan(at + 8, len);
    if (!have_json) {
      if (type != 0x4E4F534A) return Invalid{"GLB does not begin with a JSON chunk"};
      c.json_text = std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
      have_json = true;
    } else if (type == 0x004E4942 && !c.bin) {
      // The first binary chunk is kept; later ones and chunks of other types are stepped over.
      c.bin = data;
    }
    // Chunks start at multiples of four, so the length is rounded up: a chunk of 5 bytes at offset
    // 12 puts the next header at 12 + 8 + 8 = 28. After an unpadded last chunk this may pass
    // total, which simply ends the loop.
    at += 8 + ((len + 3u) & ~std::size_t(3));
  }
  // The file has at least 20 bytes here, so the loop can have been skipped only because the header
  // declares a total below 20.
  if (!have_json) return Invalid{"GLB has no JSON chunk"};
  return c;
}

// Serves the buffers loaded beforehand to tinygltf under stand-in names;
// it reads no other file.
struct Served {
  // Keyed by the names that load writes into the document, such as zem-buffer-0.bin. tinygltf gets
  // a bare pointer to this object, so it has to live until parsing is over.
  std::map<std::string, std::vector<unsigned char>> files;
};

bool fs_exists(const std::string& name, void* user) { return static_cast<Served*>(user)->files.count(name) > 0; }
// The name comes back unchanged because fs_exists and fs_read look it up as an exact key.
std::string fs_expand(const std::string& name, void*) { return name; }
bool fs_read(std::vector<unsigned char>* out, std::string* err, const std::string& name, void* user) {
  auto& files = static_cast<Served*>(user)->files;
  auto it = files.find(name);
  if (it == files.end()) {
    if (err) *err += "file not provided: " + name;
    return false;
  }
  *out = it->second;
  return true;
}
bool fs_write(std::string*, const std::string&, const std::vector<unsigned char>&, void*) { return false; }
// Images are handed on undecoded; nothing here looks at their pixels.
bool skip_image(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
  // Reporting success lets the parse go on; with false tinygltf would give up the whole document
  // because of one image.
  return true;
}

// ---- accessors ----

struct View {
  // First byte of element 0. It is not owned: it points into a buffer of the model or into the
  // dense copy made by elements_of.
  const unsigned char* base = nullptr;
  std::size_t count = 0;
  // Bytes from the start of one element to the start of the next. It is larger than the element
  // when attributes are interleaved.
  std::size_t stride = 0;
  // One of the TINYGLTF_COMPONENT_TYPE values; the readers choose their conversion by it.
  int component = 0;
  // Numbers per element, for example 3 for a vec3 and 1 for a scalar.
  int components = 0;
};

// Zero marks a type these readers do not handle, doubles included. Callers must test for it before
// they use the size.
std::size_t component_size(int type) {
  switch (type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
      return 2;
    case TINYGLTF_COMPONENT_TYPE_INT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
      return 4;
    default:
      return 0;
  }
}

// Whether [offset, offset + length) lies within size, without overflow.
bool range_inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  // The first test keeps the subtraction from wrapping. Adding instead could wrap: offset 2^64 - 1
  // with length 2 sums to 1 and would look as if it fitted.
  return offset <= size && length <= size - offset;
}

// Whether count elements of elem bytes, stride apart from offset, lie
// within size, without overflow.
bool elements_inside(std::uint64_t offset, std::uint64_t stride, std::uint64_t count, std::uint64_t elem,
                     std::uint64_t size) {
  // No bytes are needed for zero elements, and count - 1 below would wrap around.
  if (count == 0) return offset <= size;
  // The last element needs its own bytes but not a full stride: 3 elements of 12 bytes with stride
  // 16 span 2 * 16 + 12 = 44 bytes, not 48. The builtins return true when the result does not fit.
  std::uint64_t span = 0;
  if (__builtin_mul_overflow(stride, count - 1, &span) || __builtin_add_overflow(span, elem, &span)) return false;
  return range_inside(offset, span, size);
}

// The accessor's elements in their buffer, every range checked. None when
// the accessor has no buffer view (its values are not in the buffers).
std::optional<View> view_of(const tinygltf::Model& m, int index) {
  // A reference that leads nowhere throws Invalid, while an empty result is kept for the one case
  // of an accessor without a buffer view. elements_of relies on this check when it looks up the
  // same accessor again.
  if (index < 0 || static_cast<std::size_t>(index) >= m.accessors.size())
    throw Invalid{fmt::format("accessor {} does not exist", index)};
  const tinygltf::Accessor& a = m.accessors[static_cast<std::size_t>(index)];
  if (a.bufferView < 0) return std::nullopt;
  if (static_cast<std::size_t>(a.bufferView) >= m.bufferViews.size())
    throw Invalid{fmt::format("accessor {} names buffer view {}, which does not exist", index, a.bufferView)};
  const tinygltf::BufferView& bv = m.bufferViews[static_cast<std::size_t>(a.bufferView)];
  if (bv.buffer < 0 || static_cast<std::size_t>(bv.buffer) >= m.buffers.size())
    throw Invalid{fmt::format("buffer view {} names buffer {}, which does not exist", a.bufferView, bv.buffer)};
  const auto& data = m.buffers[static_cast<std::size_t>(bv.buffer)].data;
  std::size_t csize = component_size(a.componentType);
  int ncomp = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(a.type));
  if (csize == 0 || ncomp <= 0) throw Invalid{fmt::format("accessor {} has an unknown element type", index)};
  std::uint64_t elem = csize * static_cast<std::uint64_t>(ncomp);
  // A stride of zero means tightly packed, so a float vec3 then advances by 12 bytes.
  std::uint64_t stride = bv.byteStride ? bv.byteStride : elem;
  if (stride < elem) throw Invalid{fmt::format("buffer view {} has a stride smaller than its elements", a.bufferView)};
  // The view is checked against its buffer first. The accessor can then be measured against the
  // view's byteLength alone, and the sum of both offsets still lies within the data.
  if (!range_inside(bv.byteOffset, bv.byteLength, data.size()))
    throw Invalid{fmt::format("buffer view {} lies outside its buffer", a.bufferView)};
  if (a.count > (std::uint64_t(1) << 32) || !elements_inside(a.byteOffset, stride, a.count, elem, bv.byteLength))
    throw Invalid{fmt::format("accessor {} reads past the end of buffer view {}", index, a.bufferView)};
  return View{data.data() + bv.byteOffset + a.byteOffset, a.count, static_cast<std::size_t>(stride), a.componentType,
              ncomp};
}

// The bytes of one buffer view from an offset on, every range checked.
Bytes view_bytes(const tinygltf::Model& m, int view, std::uint64_t offset, std::uint64_t length, int accessor) {
  // The accessor number serves the messages only; the offset counts from the start of the view,
  // not of the buffer.
  if (view < 0 || static_cast<std::size_t>(view) >= m.bufferViews.size())
    throw Invalid{fmt::format("sparse accessor {} names buffer view {}, which does not exist", accessor, view)};
  const tinygltf::BufferView& bv = m.bufferViews[static_cast<std::size_t>(view)];
  if (bv.buffer < 0 || static_cast<std::size_t>(bv.buffer) >= m.buffers.size())
    throw Invalid{fmt::format("buffer view {} names buffer {}, which does not exist", view, bv.buffer)};
  const auto& data = m.buffers[static_cast<std::size_t>(bv.buffer)].data;
  if (!range_inside(bv.byteOffset, bv.byteLength, data.size()) || !range_inside(offset, length, bv.byteLength))
    throw Invalid{fmt::format("sparse accessor {} reads past the end of buffer view {}", accessor, view)};
  return Bytes(data.data() + bv.byteOffset + offset, static_cast<std::size_t>(length));
}

// The accessor's elements, with a sparse accessor's substitutions applied
// to a dense copy held in `storage`. None when there are no values.
std::optional<View> elements_of(const tinygltf::Model& m, int index, std::vector<unsigned char>& storage) {
  // For a sparse accessor the result points into storage, otherwise into the model's buffer. The
  // caller must keep both alive and leave storage untouched while it reads through the view.
  std::optional<View> base = view_of(m, index);
  const tinygltf::Accessor& a = m.accessors[static_cast<std::size_t>(index)];
  if (!a.sparse.isSparse) return base;
  const std::size_t elem =
      component_size(a.componentType) *
      static_cast<std::size_t>(tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(a.type)));
  if (elem == 0 || a.count > (std::uint64_t(1) << 32))
    throw Invalid{fmt::format("accessor {} has an unknown element type", index)};
  storage.assign(a.count * elem, 0);  // without a buffer view the base values are zeros
  // Copying element by element squeezes out the stride: with stride 16 and 12-byte elements,
  // element 2 moves from byte 32 to byte 24.
  if (base)
    for (std::size_t k = 0; k < base->count; ++k)
      std::memcpy(storage.data() + k * elem, base->base + k * base->stride, elem);
  if (a.sparse.count < 0 || static_cast<std::uint64_t>(a.sparse.count) > a.count)
    throw Invalid{fmt::format("sparse accessor {} substitutes more values than it has", index)};
  const std::size_t n = static_cast<std::size_t>(a.sparse.count);
  const std::size_t isize = component_size(a.sparse.indices.componentType);
  // Signed and float types have a valid size, so the test for zero alone would let them through.
  // What remains are unsigned integers of 1, 2 or 4 bytes, the three widths the loop below tells
  // apart.
  if (isize == 0 || a.sparse.indices.componentType == TINYGLTF_COMPONENT_TYPE_BYTE ||
      a.sparse.indices.componentType == TINYGLTF_COMPONENT_TYPE_SHORT ||
      a.sparse.indices.componentType == TINYGLTF_COMPONENT_TYPE_INT ||
      a.sparse.indices.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT)
    throw Invalid{fmt::format("sparse accessor {} has indices of no unsigned integer type", index)};
  // These offsets are signed, and a negative one would become a huge number in the casts below. It
  // is refused here with a message of its own.
  if (a.sparse.indices.byteOffset < 0 || a.sparse.values.byteOffset < 0)
    throw Invalid{fmt::format("sparse accessor {} has a negative offset", index)};
  // Both ranges are checked in full before the first substitution, so the loop can index them
  // without further tests.
  Bytes indices = view_bytes(m, a.sparse.indices.bufferView, static_cast<std::uint64_t>(a.sparse.indices.byteOffset),
                             static_cast<std::uint64_t>(n) * isize, index);
  Bytes values = view_bytes(m, a.sparse.values.bufferView, static_cast<std::uint64_t>(a.sparse.values.byteOffset),
                            static_cast<std::uint64_t>(n) * elem, index);
  for (std::size_t k = 0; k < n; ++k) {
    std::uint32_t target = 0;
    if (isize == 1)
      target = indices[k];
    else if (isize == 2)
      target = static_cast<std::uint32_t>(indices[2 * k] | (indices[2 * k + 1] << 8));
    else
      std::memcpy(&target, indices.data() + 4 * k, 4);
    // The index comes from the file and decides where storage is written, so it has to be checked
    // before the copy. If an index occurs twice, the later value stays.
    if (target >= a.count)
      throw Invalid{fmt::format("sparse accessor {} substitutes element {} of {}", index, target, a.count)};
    std::memcpy(storage.data() + std::size_t(target) * elem, values.data() + k * elem, elem);
  }
  // The dense copy is tightly packed, so its stride is the element size whatever the stride of the
  // base view was.
  return View{storage.data(), a.count, elem, a.componentType,
              tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(a.type))};
}

// memcpy is used because offsets and strides from the file need not leave p aligned for a float.
float read_float(const unsigned char* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

// An empty result means that the accessor holds no float vec3 values; broken references and ranges
// throw instead. import_gltf skips a primitive without usable positions, but for normals it
// carries on and clean_up computes smooth ones.
std::optional<std::vector<glm::vec3>> read_vec3(const tinygltf::Model& m, int accessor) {
  std::vector<unsigned char> storage;
  auto v = elements_of(m, accessor, storage);
  if (!v || v->component != TINYGLTF_COMPONENT_TYPE_FLOAT || v->components != 3) return std::nullopt;
  std::vector<glm::vec3> out(v->count);
  for (std::size_t k = 0; k < v->count; ++k) {
    const unsigned char* p = v->base + k * v->stride;
    out[k] = glm::vec3(read_float(p), read_float(p + 4), read_float(p + 8));
  }
  return out;
}

// Integer coordinates are scaled to 0..1 by their largest value, so a byte of 255 becomes 1.0 and
// 51 becomes 0.2. For an unsupported type the result is empty, and clean_up fills in zero
// coordinates.
std::optional<std::vector<glm::vec2>> read_uvs(const tinygltf::Model& m, int accessor) {
  std::vector<unsigned char> storage;
  auto v = elements_of(m, accessor, storage);
  if (!v || v->components != 2) return std::nullopt;
  std::vector<glm::vec2> out(v->count);
  for (std::size_t k = 0; k < v->count; ++k) {
    const unsigned char* p = v->base + k * v->stride;
    switch (v->component) {
      case TINYGLTF_COMPONENT_TYPE_FLOAT:
        out[k] = glm::vec2(read_float(p), read_float(p + 4));
        break;
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        out[k] = glm::vec2(p[0] / 255.0f, p[1] / 255.0f);
        break;
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        std::uint16_t a, b;
        std::memcpy(&a, p, 2);
        std::memcpy(&b, p + 2, 2);
        out[k] = glm::vec2(a / 65535.0f, b / 65535.0f);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

// Widens the three unsigned index types to 32 bits. Unlike the attribute readers it throws for a
// missing buffer view or a wrong type, as the primitive's triangles cannot be known without its
// indices. The values are not compared with the vertex count here; import_gltf does that.
std::vector<std::uint32_t> read_indices(const tinygltf::Model& m, int accessor) {
  std::vector<unsigned char> storage;
  auto v = elements_of(m, accessor, storage);
  if (!v) throw Invalid{fmt::format("index accessor {} has no buffer view", accessor)};
  if (v->components != 1) throw Invalid{fmt::format("index accessor {} is not scalar", accessor)};
  std::vector<std::uint32_t> out(v->count);
  for (std::size_t k = 0; k < v->count; ++k) {
    const unsigned char* p = v->base + k * v->stride;
    switch (v->component) {
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        out[k] = p[0];
        break;
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        std::uint16_t s;
        std::memcpy(&s, p, 2);
        out[k] = s;
        break;
      }
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        std::memcpy(&out[k], p, 4);
        break;
      default:
        throw Invalid{fmt::format("index accessor {} is not of an unsigned integer type", accessor)};
    }
  }
  return out;
}

// ---- transforms and colours ----

glm::mat4 local_matrix(const tinygltf::Node& n) {
  // A full matrix takes precedence over translation, rotation and scale. Its 16 numbers are stored
  // column by column, as glm indexes them: number 13 goes to m[3][1], the y translation.
  if (n.matrix.size() == 16) {
    glm::mat4 m;
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) m[c][r] = static_cast<float>(n.matrix[static_cast<std::size_t>(c * 4 + r)]);
    return m;
  }
  // These defaults are the identity, so a property missing from the node changes nothing. The
  // quaternion's first argument is w.
  glm::vec3 t(0.0f), s(1.0f);
  glm::quat q(1.0f, 0.0f, 0.0f, 0.0f);
  if (n.translation.size() == 3) t = glm::vec3(n.translation[0], n.translation[1], n.translation[2]);
  if (n.scale.size() == 3) s = glm::vec3(n.scale[0], n.scale[1], n.scale[2]);
  // The file stores x, y, z, w, while this glm constructor takes w first.
  if (n.rotation.size() == 4)
    q = glm::quat(static_cast<float>(n.rotation[3]), static_cast<float>(n.rotation[0]),
                  static_cast<float>(n.rotation[1]), static_cast<float>(n.rotation[2]));
  // Read from the right: scale, then rotate, then translate. With scale 2 and translation (1, 0,
  // 0), the point (1, 0, 0) ends at (3, 0, 0).
  return glm::translate(glm::mat4(1.0f), t) * glm::mat4_cast(q) * glm::scale(glm::mat4(1.0f), s);
}

// The matrix for normals: the inverse transpose of the upper 3×3, up to a
// positive factor (normals are normalised afterwards). That is the cofactor
// matrix times the determinant's sign, which stays right for nearly
// singular transforms (tiny scales) where dividing by the determinant
// would not.
glm::mat3 normal_matrix(const glm::mat3& m, float det) {
  glm::mat3 cof;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) {
      // Taking the next two rows and columns cyclically gives each cofactor its sign without a
      // separate table. For diag(2, 1, 1) the result is diag(1, 2, 2), the inverse transpose
      // diag(0.5, 1, 1) times the determinant 2.
      int c1 = (c + 1) % 3, c2 = (c + 2) % 3, r1 = (r + 1) % 3, r2 = (r + 2) % 3;
      cof[c][r] = m[c1][r1] * m[c2][r2] - m[c1][r2] * m[c2][r1];
    }
  // For the mirror diag(-1, 1, 1) the cofactors are diag(1, -1, -1); negating them gives diag(-1,
  // 1, 1), so normals are mirrored along with the surface.
  return det < 0.0f ? -cof : cof;
}

// Converts a linear colour channel to sRGB: 0.5 becomes about 0.735. Values outside 0..1 are
// clamped first, so 1.5 gives 1.
float srgb_encode(double c) {
  double x = std::clamp(c, 0.0, 1.0);
  return static_cast<float>(x <= 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055);
}

// ---- textures ----

MeshTexture texture_of(const tinygltf::Model& m, const json& doc, int material, std::string_view model_path) {
  // A texture that cannot be resolved yields an empty MeshTexture, so the part is imported without
  // one instead of failing. A material number that is not negative must already be in range, which
  // import_gltf checks before the call.
  if (material < 0) return {};
  const auto& pbr = m.materials[static_cast<std::size_t>(material)].pbrMetallicRoughness;
  int tex = pbr.baseColorTexture.index;
  if (tex < 0 || static_cast<std::size_t>(tex) >= m.textures.size()) return {};
  int src = m.textures[static_cast<std::size_t>(tex)].source;
  // The source number from the parsed model is looked up in the image entries as the file wrote
  // them, because the parsed model carries the replaced uris. load keeps the order of the images,
  // so the numbers agree.
  const json* images = doc.contains("images") && doc["images"].is_array() ? &doc["images"] : nullptr;
  if (src < 0 || !images || static_cast<std::size_t>(src) >= images->size()) return {};
  const json& image = (*images)[static_cast<std::size_t>(src)];
  if (!image.is_object()) return {};
  if (image.contains("bufferView") && image["bufferView"].is_number_unsigned()) {
    std::size_t bvi = image["bufferView"].get<std::size_t>();
    if (bvi >= m.bufferViews.size()) return {};
    const auto& bv = m.bufferViews[bvi];
    if (bv.buffer < 0 || static_cast<std::size_t>(bv.buffer) >= m.buffers.size()) return {};
    const auto& data = m.buffers[static_cast<std::size_t>(bv.buffer)].data;
    if (!range_inside(bv.byteOffset, bv.byteLength, data.size())) return {};
    std::string mime = image.value("mimeType", "");
    // The bytes are copied out of the model's buffer, so the texture stays valid after the model
    // is gone. A type other than JPEG is labelled png.
    return MeshTexture{MeshTexture::Embedded{
        std::vector<unsigned char>(data.begin() + static_cast<std::ptrdiff_t>(bv.byteOffset),
                                   data.begin() + static_cast<std::ptrdiff_t>(bv.byteOffset + bv.byteLength)),
        mime.find("jpeg") != std::string::npos ? "jpg" : "png"}};
  }
  if (!image.contains("uri") || !image["uri"].is_string()) return {};
  std::string uri = image["uri"];
  if (uri.starts_with("data:")) {
    std::size_t b64 = uri.find(";base64,");
    if (b64 == std::string::npos) return {};
    // 8 is the length of ";base64,", so decoding starts right after the comma.
    auto bytes = decode_base64(std::string_view(uri).substr(b64 + 8));
    if (!bytes) return {};
    return MeshTexture{MeshTexture::Embedded{std::move(*bytes), uri.starts_with("data:image/jpeg") ? "jpg" : "png"}};
  }
  // The uri is relative to the model: "my%20tex.png" named by "models/a.gltf" becomes "models/my
  // tex.png". The file is not opened here, only its path is recorded.
  return MeshTexture{MeshTexture::File{beside_model(model_path, percent_decode(uri))}};
}

// The drawing mode of a primitive that is not a triangle list, as a user
// knows it from a modelling program.
std::string mode_name(int mode) {
  switch (mode) {
    case TINYGLTF_MODE_POINTS:
      return "points";
    case TINYGLTF_MODE_LINE:
      return "lines";
    case TINYGLTF_MODE_LINE_LOOP:
      return "a line loop";
    case TINYGLTF_MODE_LINE_STRIP:
      return "a line strip";
    case TINYGLTF_MODE_TRIANGLE_STRIP:
      return "a triangle strip";
    case TINYGLTF_MODE_TRIANGLE_FAN:
      return "a triangle fan";
    default:
      return fmt::format("mode {}", mode);
  }
}

// Tells which primitives of an imported model were left out for their
// mode, so that a model missing some of its parts says why.
void report_skipped(std::string_view path, const std::map<std::pair<int, std::size_t>, int>& skipped) {
  if (skipped.empty()) return;
  // Limits the length of the message: with 10 primitives left out, the first 8 in order of mesh
  // and primitive are named, followed by "and 2 more".
  constexpr std::size_t kNamed = 8;
  std::string list;
  std::size_t named = 0;
  for (const auto& [where, mode] : skipped) {
    if (named == kNamed) break;
    // The count is read before it is raised, so the first entry gets no comma in front.
    if (named++) list += ", ";
    list += fmt::format("mesh {} primitive {} ({})", where.first, where.second, mode_name(mode));
  }
  if (skipped.size() > kNamed) list += fmt::format(" and {} more", skipped.size() - kNamed);
  zem::log::target("zem_resource::model")->warn("{}: only triangle lists are imported; left out {}", path, list);
}

// ---- the document ----

struct Loaded {
  // The document as handed to tinygltf: load has replaced the uris of its buffers and images by
  // then.
  json doc;
  json images;  // the image entries as written, for the textures
  tinygltf::Model model;
};

zem::Result<Loaded> load(std::string_view path, Bytes bytes, const ReadCallback& read_bytes) {
  auto invalid = [&](std::string why) {
    return zem::Error(std::move(why)).context(fmt::format("{}: invalid glTF", path));
  };
  // The container points into bytes, which stay valid throughout this function.
  auto split = split_container(bytes);
  if (auto* bad = std::get_if<Invalid>(&split)) return std::unexpected(invalid(bad->why));
  const Container& c = std::get<Container>(split);

  Loaded out;
  try {
    out.doc = json::parse(c.json_text);
  } catch (const json::exception& e) {
    return std::unexpected(invalid(e.what()));
  }
  if (!out.doc.is_object()) return std::unexpected(invalid("the document is not a JSON object"));
  // A version that is missing or not a string passes this test and is left to tinygltf.
  if (out.doc.contains("asset") && out.doc["asset"].is_object() && out.doc["asset"].contains("version") &&
      out.doc["asset"]["version"].is_string()) {
    const std::string version = out.doc["asset"]["version"];
    if (!version.starts_with("2.")) return zem::fail("{}: glTF version {} is not supported (only 2.x)", path, version);
  }
  if (out.doc.contains("extensionsRequired") && out.doc["extensionsRequired"].is_array()) {
    // Geometry these readers cannot decode; the model would come out wrong.
    for (const json& e : out.doc["extensionsRequired"]) {
      if (!e.is_string()) continue;
      const std::string name = e;
      if (name == "KHR_draco_mesh_compression" || name == "KHR_mesh_quantization" || name == "EXT_meshopt_compression")
        return zem::fail("{}: the glTF extension {} is not supported", path, name);
    }
  }

  // Buffers, in order, each under a stand-in name for tinygltf.
  Served served;
  if (out.doc.contains("buffers") && out.doc["buffers"].is_array()) {
    json& buffers = out.doc["buffers"];
    for (std::size_t k = 0; k < buffers.size(); ++k) {
      json& buf = buffers[k];
      if (!buf.is_object()) return std::unexpected(invalid(fmt::format("buffer {} is not an object", k)));
      std::vector<unsigned char> data;
      // A buffer without a uri stands for the GLB binary chunk, which is copied because the
      // container only points at it. In a plain JSON document there is no such chunk, and the
      // import fails.
      if (!buf.contains("uri") || !buf["uri"].is_string()) {
        if (!c.bin) return zem::fail("GLB has no binary chunk");
        data.assign(c.bin->begin(), c.bin->end());
      } else if (std::string uri = buf["uri"]; uri.starts_with("data:")) {
        std::size_t b64 = uri.find(";base64,");
        if (b64 == std::string::npos || b64 < 5) return zem::fail("unsupported data URI");
        auto decoded = decode_base64(std::string_view(uri).substr(b64 + 8));
        if (!decoded) return zem::fail(std::move(decoded));
        data = std::move(*decoded);
      } else {
        auto read = read_bytes(beside_model(path, percent_decode(uri)));
        if (!read) return zem::fail(std::move(read));
        data = std::move(*read);
      }
      // Without a byteLength the declared size counts as 0, so the comparison below cannot fail
      // and the data is passed on at its full length.
      std::uint64_t declared = buf.contains("byteLength") && buf["byteLength"].is_number_unsigned()
                                   ? buf["byteLength"].get<std::uint64_t>()
                                   : 0;
      if (declared > data.size())
        return std::unexpected(
            invalid(fmt::format("buffer {} holds {} bytes, fewer than its byteLength {}", k, data.size(), declared)));
      // A GLB binary chunk is padded to four bytes; tinygltf wants the exact length.
      if (buf.contains("byteLength") && data.size() > declared) data.resize(static_cast<std::size_t>(declared));
      // The same name goes into the document and into the map, which is how fs_read finds the
      // data. It is copied into the document first, because the map entry then takes the string
      // away.
      std::string name = fmt::format("zem-buffer-{}.bin", k);
      buf["uri"] = name;
      served.files.emplace(std::move(name), std::move(data));
    }
  }
  // Images are taken from the document itself; tinygltf need not load them.
  out.images = json::array();
  if (out.doc.contains("images") && out.doc["images"].is_array()) {
    // The copy must be taken before the uris are replaced, as texture_of needs the real ones to
    // find the image files.
    out.images = out.doc["images"];
    json images = out.images;
    // Entries without a uri, such as images held in a buffer view, stay as they are. No entry is
    // added or removed, so image numbers keep their meaning.
    for (std::size_t k = 0; k < images.size(); ++k)
      if (images[k].is_object() && images[k].contains("uri")) images[k]["uri"] = fmt::format("zem-image-{}.png", k);
    out.doc["images"] = std::move(images);
  }

  tinygltf::TinyGLTF reader;
  reader.SetFsCallbacks(tinygltf::FsCallbacks{fs_exists, fs_expand, fs_read, fs_write, &served});
  reader.SetImageLoader(skip_image, nullptr);
  std::string err, warn;
  // The text must be made after all replacements above, since tinygltf sees this text and not the
  // original file.
  std::string text = out.doc.dump();
  bool parsed = false;
  try {
    parsed = reader.LoadASCIIFromString(&out.model, &err, &warn, text.c_str(), static_cast<unsigned>(text.size()), "");
  } catch (const std::exception& e) {
    // Hostile sizes can make the parser throw (length or allocation errors).
    return std::unexpected(invalid(fmt::format("the document could not be read: {}", e.what())));
  }
  // Line breaks at the end of the parser's message are cut off. If it holds nothing else,
  // find_last_not_of gives npos, npos + 1 wraps to 0 and the cause is left empty.
  if (!parsed)
    return std::unexpected(
        invalid(err.empty() ? "the document was refused" : err.substr(0, err.find_last_not_of('\n') + 1)));
  return out;
}

}  // namespace

zem::Result<std::vector<ImportedMesh>> import_gltf(std::string_view path, Bytes bytes, const ReadCallback& read_bytes) {
  auto loaded = load(path, bytes, read_bytes);
  if (!loaded) return zem::fail(std::move(loaded));
  const tinygltf::Model& m = loaded->model;
  // texture_of looks for an "images" key, so the saved array is wrapped in an object again. Moving
  // it out of loaded leaves the model, to which m refers, untouched.
  json images_doc = json::object();
  images_doc["images"] = std::move(loaded->images);

  std::vector<ImportedMesh> parts;
  std::map<std::pair<int, std::size_t>, int> skipped;  // {mesh, primitive} -> mode
  try {
    // The default scene comes first, then the first scene, then the nodes without a parent. If
    // every node is some other's child there are no roots, and clean_up later reports a model
    // without triangles.
    std::vector<int> roots;
    auto scene_roots = [&](int s) {
      if (s < 0 || static_cast<std::size_t>(s) >= m.scenes.size())
        throw Invalid{fmt::format("scene {} does not exist", s)};
      return m.scenes[static_cast<std::size_t>(s)].nodes;
    };
    if (m.defaultScene >= 0)
      roots = scene_roots(m.defaultScene);
    else if (!m.scenes.empty())
      roots = scene_roots(0);
    else {
      // Without scenes every node that is no other node's child is a root.
      std::vector<bool> is_child(m.nodes.size(), false);
      // Child numbers out of range are passed over while looking for roots; push refuses them once
      // the walk reaches their parent.
      for (const tinygltf::Node& n : m.nodes)
        for (int child : n.children)
          if (child >= 0 && static_cast<std::size_t>(child) < m.nodes.size())
            is_child[static_cast<std::size_t>(child)] = true;
      for (std::size_t k = 0; k < m.nodes.size(); ++k)
        if (!is_child[k]) roots.push_back(static_cast<int>(k));
    }

    // A node still to be visited, with the world matrix of its parent.
    struct Pending {
      int node;
      glm::mat4 parent;
    };
    // An explicit stack keeps deep hierarchies off the call stack. The node pushed last is handled
    // first, so siblings come out in reverse order: roots 0, 1, 2 are visited as 2, 1, 0.
    std::vector<Pending> stack;
    std::vector<bool> visited(m.nodes.size(), false);
    auto push = [&](int node, const glm::mat4& parent) {
      if (node < 0 || static_cast<std::size_t>(node) >= m.nodes.size())
        throw Invalid{fmt::format("node {} does not exist", node)};
      // Nodes form trees: a node met twice means a cycle or a shared child.
      if (visited[static_cast<std::size_t>(node)])
        throw Invalid{fmt::format("node {} is reached twice in the node hierarchy", node)};
      // Marked when pushed rather than when handled, so a node named twice is noticed while its
      // first entry is still waiting.
      visited[static_cast<std::size_t>(node)] = true;
      stack.push_back({node, parent});
    };
    for (int r : roots) push(r, glm::mat4(1.0f));

    while (!stack.empty()) {
      // Taken as a copy, because the entry is removed and the pushes below may move the stack's
      // memory.
      Pending top = stack.back();
      stack.pop_back();
      const tinygltf::Node& node = m.nodes[static_cast<std::size_t>(top.node)];
      glm::mat4 world = top.parent * local_matrix(node);
      // Children are pushed before the test for a mesh, since a node without one still passes its
      // transform on.
      for (int child : node.children) push(child, world);
      if (node.mesh < 0) continue;
      if (static_cast<std::size_t>(node.mesh) >= m.meshes.size())
        throw Invalid{fmt::format("node {} names mesh {}, which does not exist", top.node, node.mesh)};
      const tinygltf::Mesh& mesh = m.meshes[static_cast<std::size_t>(node.mesh)];

      // The transform is baked into the vertices, so a mesh used by several nodes gives separate
      // parts for each of them.
      glm::mat3 m3(world);
      float det = glm::determinant(m3);
      glm::mat3 nmat = normal_matrix(m3, det);
      for (std::size_t pi = 0; pi < mesh.primitives.size(); ++pi) {
        const tinygltf::Primitive& prim = mesh.primitives[pi];
        // A mode of -1 means that none was set, which counts as a triangle list.
        if (prim.mode != TINYGLTF_MODE_TRIANGLES && prim.mode != -1) {
          // The key is the mesh and primitive, not the node, so a mesh used by many nodes is
          // reported once.
          skipped.emplace(std::pair{node.mesh, pi}, prim.mode);
          continue;
        }
        auto pos_it = prim.attributes.find("POSITION");
        if (pos_it == prim.attributes.end()) continue;
        auto positions = read_vec3(m, pos_it->second);
        if (!positions) continue;

        ImportedMesh part;
        part.positions.reserve(positions->size());
        for (const glm::vec3& p : *positions) part.positions.push_back(glm::vec3(world * glm::vec4(p, 1.0f)));
        if (auto it = prim.attributes.find("NORMAL"); it != prim.attributes.end()) {
          if (auto normals = read_vec3(m, it->second)) {
            // The lower limit on the length avoids a division by zero; a zero normal stays zero.
            // If the number of normals differs from that of the positions, clean_up replaces them
            // all.
            for (const glm::vec3& n : *normals) {
              glm::vec3 t = nmat * n;
              part.normals.push_back(t / std::max(glm::length(t), 1e-12f));
            }
          }
        }
        if (auto it = prim.attributes.find("TEXCOORD_0"); it != prim.attributes.end())
          if (auto uvs = read_uvs(m, it->second)) part.uvs = std::move(*uvs);
        // A trailing group of fewer than three indices stays as it is: it
        // makes no triangle, and nothing that reads triangles looks at it.
        if (prim.indices >= 0) {
          part.indices = read_indices(m, prim.indices);
        } else {
          // Without indices the vertices are used in their stored order, each three forming a
          // triangle.
          part.indices.resize(part.positions.size());
          for (std::size_t k = 0; k < part.indices.size(); ++k) part.indices[k] = static_cast<std::uint32_t>(k);
        }
        // This must come before anything that follows an index into the positions; smooth_normals,
        // for one, would quietly skip such a triangle instead of reporting it.
        for (std::uint32_t i : part.indices)
          if (i >= part.positions.size())
            throw Invalid{
                fmt::format("mesh {} primitive {} names vertex {} of {}", node.mesh, pi, i, part.positions.size())};
        // A mirroring transform reverses the winding, so triangle 0, 1, 2 becomes 0, 2, 1 to face
        // the same way as before. This has to precede clean_up, where computed normals take their
        // direction from the winding.
        if (det < 0)
          for (std::size_t t = 0; t + 2 < part.indices.size(); t += 3)
            std::swap(part.indices[t + 1], part.indices[t + 2]);

        // Both the colour lookup below and texture_of index the materials with this number, so it
        // is checked ahead of them.
        if (prim.material >= 0 && static_cast<std::size_t>(prim.material) >= m.materials.size())
          throw Invalid{fmt::format("primitive names material {}, which does not exist", prim.material)};
        std::vector<double> factor{1.0, 1.0, 1.0, 1.0};
        if (prim.material >= 0)
          factor = m.materials[static_cast<std::size_t>(prim.material)].pbrMetallicRoughness.baseColorFactor;
        if (factor.size() != 4) factor = {1.0, 1.0, 1.0, 1.0};
        // The three colour channels are converted from linear to sRGB; alpha is no colour and is
        // taken over unchanged.
        part.colour = glm::vec4(srgb_encode(factor[0]), srgb_encode(factor[1]), srgb_encode(factor[2]),
                                static_cast<float>(factor[3]));
        part.texture = texture_of(m, images_doc, prim.material, path);

        // The node's name is preferred, with a number from 1 when the mesh has several primitives:
        // "Wheel 1", "Wheel 2". The last choice counts the parts made so far, so names follow the
        // order of the walk.
        if (!node.name.empty())
          part.name = mesh.primitives.size() == 1 ? node.name : fmt::format("{} {}", node.name, pi + 1);
        else if (!mesh.name.empty())
          part.name = mesh.name;
        else
          part.name = fmt::format("Part {}", parts.size() + 1);
        parts.push_back(std::move(part));
      }
    }
  } catch (const Invalid& bad) {
    return std::unexpected(zem::Error(bad.why).context(fmt::format("{}: invalid glTF", path)));
  }
  // clean_up drops parts without indices and fails if none are left, so the warning about skipped
  // primitives is given only for a model that was imported.
  auto cleaned = clean_up(path, std::move(parts));
  if (cleaned) report_skipped(path, skipped);
  return cleaned;
}

}  // namespace zem_resource::model
