// The .zdiagram reader and writer.
#include <cmath>

#include "forms.hpp"
#include "zem_json/text.hpp"

namespace zem_diagram {
namespace forms {
namespace {

using zem_gamedata::kValueKindNames;

// Skips a value while counting its nesting against the reader's limit.
bool skip_counted(Reader& r) {
  // The reader fills this string with the skipped value's text. It is dropped on return, because
  // callers need only the reader moved past the value.
  std::string scratch;
  return r.skip_value(&scratch);
}

// The transform payload as a record of its own, for its messages.
struct TransformRecord {
  // Messages carry the name of the value type that callers see, not the name of this helper
  // struct.
  static constexpr std::string_view kRecordName = "TransformValue";
  glm::vec3 position{0.0f};
  glm::vec3 rotation{0.0f};
  glm::vec3 scale{1.0f};
  // An unknown key's value is read past and dropped, so an extra key alone does not fail the
  // transform.
  static bool read_unknown(Reader& r, TransformRecord&, std::string) { return skip_counted(r); }
  static constexpr auto kFields =
      std::tuple{zem_json::field_via<F32Array<3>>("position", &TransformRecord::position, zem_json::kRequired),
                 zem_json::field_via<F32Array<3>>("rotation", &TransformRecord::rotation, zem_json::kRequired),
                 zem_json::field_via<F32Array<3>>("scale", &TransformRecord::scale, zem_json::kRequired)};
};

// The Row payload: "row" may be left out of the object form (no row), but
// the array form needs both elements.
struct RowRecord {
  // Also passed to length_text in read_row, so a wrong array length is reported under this same
  // name.
  static constexpr std::string_view kRecordName = "variant Value::Row";
  std::string dataset;
  std::optional<std::string> row;
  static bool read_unknown(Reader& r, RowRecord&, std::string) { return skip_counted(r); }
  static constexpr auto kFields = std::tuple{zem_json::field("dataset", &RowRecord::dataset, zem_json::kRequired),
                                             zem_json::field("row", &RowRecord::row)};
};

// The first character picks the form: an object goes through the RowRecord fields, an array is
// read by position, and anything else is a type error. ["items", "sword"] gives dataset "items"
// and row "sword", while ["items"] is refused for its length although {"dataset": "items"} is
// accepted.
bool read_row(Reader& r, zem_gamedata::RowRef& out) {
  RowRecord rec;
  int c = r.peek_value();
  if (c == Reader::kEof) return false;
  if (c == '{') {
    if (!zem_json::Codec<RowRecord>::read_object(r, rec)) return false;
  } else if (c == '[') {
    // Built once, since the text depends only on constants. The 2 here and in the call below must
    // both match the number of elements the lambda handles.
    static const std::string len = zem_json::length_text("struct", RowRecord::kRecordName, 2);
    bool ok = zem_json::read_fixed_array(r, len, 2, [&](std::size_t i) {
      return i == 0 ? zem_json::Codec<std::string>::read(r, rec.dataset)
                    : zem_json::Codec<std::optional<std::string>>::read(r, rec.row);
    });
    if (!ok) return false;
  } else {
    return r.invalid_type("struct variant Value::Row");
  }
  // Assigned only after a complete read, so a failed row leaves the caller's value untouched.
  out = {std::move(rec.dataset), std::move(rec.row)};
  return true;
}

// Reads into the record first and copies the three vectors over only on success. All three are
// required, so the record's defaults do not reach a caller in place of a missing part.
bool read_transform(Reader& r, TransformValue& out) {
  TransformRecord rec;
  if (!zem_json::Codec<TransformRecord>::read(r, rec)) return false;
  out = {rec.position, rec.rotation, rec.scale};
  return true;
}

// Every case reads into a local of the exact payload type and assigns it only on success. The
// local's type decides which alternative of Value is set, so changing one, say std::int64_t to
// double, would change the kind of the value that is stored.
bool read_payload(Reader& r, ValueKind kind, Value& out) {
  switch (kind) {
    case ValueKind::Bool: {
      bool v = false;
      if (!r.read_bool(v)) return false;
      out = v;
      return true;
    }
    case ValueKind::Int: {
      std::int64_t v = 0;
      if (!zem_json::Codec<std::int64_t>::read(r, v)) return false;
      out = v;
      return true;
    }
    case ValueKind::Float: {
      double v = 0;
      if (!zem_json::Codec<double>::read(r, v)) return false;
      out = v;
      return true;
    }
    case ValueKind::Text: {
      std::string v;
      if (!r.read_string(v)) return false;
      out = std::move(v);
      return true;
    }
    case ValueKind::Color: {
      glm::vec4 v{0.0f};
      if (!F32Array<4>::read(r, v)) return false;
      out = v;
      return true;
    }
    case ValueKind::Vector2: {
      glm::vec2 v{0.0f};
      if (!F32Array<2>::read(r, v)) return false;
      out = v;
      return true;
    }
    case ValueKind::Vector3: {
      glm::vec3 v{0.0f};
      if (!F32Array<3>::read(r, v)) return false;
      out = v;
      return true;
    }
    case ValueKind::Transform: {
      TransformValue v;
      if (!read_transform(r, v)) return false;
      out = v;
      return true;
    }
    case ValueKind::Entity: {
      zem_gamedata::EntityBits v;
      if (!zem_json::Codec<zem_gamedata::EntityBits>::read(r, v)) return false;
      out = v;
      return true;
    }
    // Row leaves the switch and is read below it, which gives the function a return on every path.
    case ValueKind::Row:
      break;
  }
  zem_gamedata::RowRef v;
  if (!read_row(r, v)) return false;
  out = std::move(v);
  return true;
}

// An externally tagged name: a bare string (for names without payload) or
// an object with exactly one key. `payload(index)` reads the key's value;
// `bare(index)` judges the bare string form.
template <typename Payload, typename Bare>
bool read_named(Reader& r, const std::string_view* names, std::size_t count, Payload&& payload, Bare&& bare) {
  // For {"Int": 5} the key is matched to its index, payload(index) reads the 5, and the closing
  // brace must come next. An empty object has no key to match and is refused, as is any first
  // character other than a quote or a brace.
  int c = r.peek_value();
  if (c == Reader::kEof) return false;
  int index = 0;
  if (c == '"') {
    if (!zem_json::read_variant_index(r, index, names, count, "variant identifier")) return false;
    return bare(index);
  }
  if (c != '{') return r.fail_peek("expected value");
  if (!r.begin_object()) return false;
  bool first = true;
  // next_key is negative on failure, zero when the object has ended and positive when a key is
  // waiting to be read.
  int k = r.next_key(first);
  if (k < 0) return false;
  if (k == 0) return r.fail_peek("expected value");
  if (!zem_json::read_variant_index(r, index, names, count, "variant identifier") || !r.colon()) return false;
  if (!payload(index)) return false;
  // Only the closing brace may follow the payload. In {"Int": 5, "Bool": true} the comma ends up
  // at the last return and is refused, which is how the one-key rule is kept.
  int end = r.peek_blank();
  if (end == '}') return r.end_object();
  if (end == Reader::kEof) return r.fail_peek("EOF while parsing an object");
  return r.fail_peek("expected value");
}

// The return value of read_null reports reader failure, while is_null tells whether a null was
// there. Both must hold, and any other value becomes a type error.
bool read_unit(Reader& r) {
  bool is_null = false;
  if (!r.read_null(is_null)) return false;
  return is_null || r.invalid_type("unit");
}

}  // namespace

// The float codec can hand back an infinity for a number too large for 32 bits: 1e39 is above the
// float maximum of about 3.4e38. That number is refused here with its text quoted, but out already
// holds the infinity by then, so callers must not use it after a failure.
bool read_finite_f32(Reader& r, float& out) {
  if (!zem_json::Codec<float>::read(r, out)) return false;
  if (std::isfinite(out)) return true;
  return r.invalid_value(fmt::format("floating point `{}`", r.number_text()), "f32");
}

// The matched index is cast straight to ValueKind, so kValueKindNames must stay in the order of
// that enum.
bool ValueForm::read(Reader& r, Value& out) {
  return read_named(
      r, kValueKindNames.data(), kValueKindNames.size(),
      [&](int i) { return read_payload(r, static_cast<ValueKind>(i), out); },
      [&](int i) {
        // Every variant carries a payload.
        return r.invalid_type_found("unit variant",
                                    static_cast<ValueKind>(i) == ValueKind::Row ? "struct variant" : "newtype variant");
      });
}

// The self target may be written "SelfObject" or {"SelfObject": null}. A picked target needs its
// path, so only {"Picked": "some/path"} is accepted and the bare name is a type error.
bool TargetForm::read(Reader& r, NodeTarget& out) {
  static constexpr std::array<std::string_view, 2> names = {"SelfObject", "Picked"};
  return read_named(
      r, names.data(), names.size(),
      [&](int i) {
        if (i == 0) {
          // Set before the payload is checked, so out may have changed even when read_unit then
          // fails.
          out = SelfObject{};
          return read_unit(r);
        }
        Picked p;
        if (!r.read_string(p.path)) return false;
        out = std::move(p);
        return true;
      },
      [&](int i) {
        if (i == 1) return r.invalid_type_found("unit variant", "newtype variant");
        out = SelfObject{};
        return true;
      });
}

// Accepts both "Scene" and {"Scene": null}, though ScopeForm::write produces only the bare name.
// The index is cast to VariableScope, so the names must keep the enum's order.
bool ScopeForm::read(Reader& r, VariableScope& out) {
  static constexpr std::array<std::string_view, 2> names = {"Object", "Scene"};
  return read_named(
      r, names.data(), names.size(),
      [&](int i) {
        out = static_cast<VariableScope>(i);
        return read_unit(r);
      },
      [&](int i) {
        out = static_cast<VariableScope>(i);
        return true;
      });
}

}  // namespace forms

// Unknown keys in these five records are skipped without being kept, so reading a document and
// writing it again loses them.
bool Graph::read_unknown(zem_json::Reader& r, Graph&, std::string) { return forms::skip_counted(r); }
bool Node::read_unknown(zem_json::Reader& r, Node&, std::string) { return forms::skip_counted(r); }
bool Link::read_unknown(zem_json::Reader& r, Link&, std::string) { return forms::skip_counted(r); }
bool PinRef::read_unknown(zem_json::Reader& r, PinRef&, std::string) { return forms::skip_counted(r); }
bool Variable::read_unknown(zem_json::Reader& r, Variable&, std::string) { return forms::skip_counted(r); }

// The newline is added after the writer has given up its text, so it stands outside the JSON
// value.
std::string write_diagram_json(const Graph& graph) {
  zem_json::TextWriter w(true);
  zem_json::Codec<Graph>::write(w, graph);
  std::string text = w.take();
  text.push_back('\n');
  return text;
}

// A failure in the JSON layer is converted with to_error(), so callers deal only with the shared
// result type.
zem::Result<Graph> read_diagram_json(std::string_view text) {
  zem_json::Reader r(text, zem_json::Reader::Kind::Text);
  auto graph = zem_json::read_document<Graph>(r);
  if (!graph) return std::unexpected(graph.error().to_error());
  return std::move(*graph);
}

}  // namespace zem_diagram
