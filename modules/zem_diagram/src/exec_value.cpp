// Value inputs: what an input pin holds right now (wire, published event
// output, literal or default), the value nodes behind wires, the targets
// of nodes and object paths.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "exec_internal.hpp"
#include "zem_diagram/catalog.hpp"
#include "zem_gamesys/physics/world.hpp"
#include "zem_gamesys/script_services.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_diagram::exec {

using zem_gamedata::default_value;
using zem_gamedata::ValueKind;

// Pin names repeat across nodes, so the node id takes part in the hash. It is multiplied by a
// large odd constant before the XOR, so that small neighbouring ids change many bits instead of
// only the lowest few.
std::size_t PinKeyHash::operator()(const PinKey& key) const noexcept {
  return std::hash<std::string>{}(key.pin) ^ (std::hash<std::uint32_t>{}(key.node) * 0x9e3779b97f4a7c15ULL);
}

// Folds the four parts in a fixed order, so a link from A to B normally hashes differently from
// one from B to A. The sums may overflow, which is well defined because std::size_t is unsigned.
std::size_t LinkHash::operator()(const Link& link) const noexcept {
  std::size_t h = std::hash<std::string>{}(link.from.pin);
  h = h * 31 + link.from.node;
  h = h * 31 + std::hash<std::string>{}(link.to.pin);
  return h * 31 + link.to.node;
}

// Signed overflow is undefined in C++, so the sum is taken in unsigned arithmetic and cast back.
// The largest Int plus 1 becomes the smallest Int. The two functions below rely on the same
// detour.
std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrapping_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t wrapping_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// Casting a NaN or an out-of-range double to an integer is undefined, so those cases are settled
// before the cast. NaN gives 0, 1e300 gives the largest Int, and 2.9 falls through to the cast and
// gives 2.
std::int64_t saturating_to_int(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double; every double below it converts without UB.
  constexpr double kLimit = 9223372036854775808.0;
  // The test includes equality because 2^63 itself is one more than the largest Int.
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

namespace detail {

// Reads a Float or an Int as a double and takes any other kind as 0, so callers need no type
// check. An Int beyond 2^53 is rounded to a nearby double, which is why integer maths and
// conversions read the Int directly.
double number_of(const Value& value) {
  if (const auto* f = std::get_if<double>(&value)) return *f;
  if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
  return 0.0;
}

glm::vec3 vector_of(const Value& value) {
  if (const auto* v = std::get_if<glm::vec3>(&value)) return *v;
  return glm::vec3(0.0f);
}

// A value that isn't a Bool counts as false; a nonzero Int is not true here.
bool is_true(const Value& value) {
  const auto* b = std::get_if<bool>(&value);
  return b && *b;
}

// An empty result means the kind has no bridge form. An Entity value that refers to no object is
// different: it yields a bridge value holding an empty optional, so "no object" still gets across.
std::optional<BridgeValue> to_bridge(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Bool:
      return BridgeValue(std::get<bool>(value));
    case ValueKind::Int:
      return BridgeValue(std::get<std::int64_t>(value));
    case ValueKind::Float:
      return BridgeValue(std::get<double>(value));
    case ValueKind::Text:
      return BridgeValue(std::get<std::string>(value));
    case ValueKind::Color:
      return BridgeValue(std::get<glm::vec4>(value));
    case ValueKind::Vector3:
      return BridgeValue(std::get<glm::vec3>(value));
    case ValueKind::Entity: {
      const auto& bits = std::get<zem_gamedata::EntityBits>(value);
      return BridgeValue(bits ? std::optional<Entity>(entity_from_bits(*bits)) : std::optional<Entity>());
    }
    // These kinds are listed by name instead of under a default label, so a compiler's switch
    // warning can point here when a kind is added.
    case ValueKind::Vector2:
    case ValueKind::Transform:
    case ValueKind::Row:
      break;
  }
  return std::nullopt;
}

Value from_bridge(const BridgeValue& value) {
  return std::visit(
      [](const auto& v) -> Value {
        using T = std::decay_t<decltype(v)>;
        // Entities need entity_value to turn the optional handle into a diagram value; the other
        // alternatives construct a Value directly.
        if constexpr (std::is_same_v<T, std::optional<Entity>>)
          return entity_value(v);
        else
          return Value(v);
      },
      static_cast<const BridgeValue::variant&>(value));
}

// The fourth column of the matrix holds the translation. An entity without a GlobalTransform reads
// as the origin, not as an error.
glm::vec3 world_position(const World& world, Entity entity) {
  auto global = world.get<zem_scene::GlobalTransform>(entity);
  return global ? glm::vec3(global->matrix[3]) : glm::vec3(0.0f);
}

std::string title_of(const Node& node, const GameData& data) { return node_title(node.kind, data); }

namespace {
// The pins of these two kinds depend on the game data, which can change while the graph stays the
// same, so graph_index leaves them uncached and pins_of resolves them on each call.
bool pins_follow_data(const Node& node) {
  return node.kind.id() == NodeKindId::DatasetRow || node.kind.id() == NodeKindId::Constant;
}
}  // namespace

// Builds the lookup tables on first use and keeps them while the instance still points to the
// graph they were built from. The tables store positions in the graph's node and link vectors, so
// they mean nothing for another graph.
const GraphIndex& graph_index(DiagramInstance& instance) {
  if (instance.index && instance.index->graph == instance.graph.get()) return *instance.index;
  auto index = std::make_shared<GraphIndex>();
  const Graph& graph = *instance.graph;
  index->graph = &graph;
  // Empty game data is enough here, because the kinds whose pins depend on it are skipped below.
  const GameData no_data;
  for (std::size_t k = 0; k < graph.nodes.size(); ++k) {
    const Node& n = graph.nodes[k];
    // With duplicate ids the first node wins. The pins and value_node vectors still get one entry
    // per node, duplicates included, because they are addressed by position in graph.nodes and
    // must stay the same length.
    index->nodes.try_emplace(n.id, k);
    // Pins of every kind but the data-following two are fixed by the graph.
    if (pins_follow_data(n))
      index->pins.emplace_back();
    else
      index->pins.emplace_back(resolved_node_pins(n.kind, no_data, graph));
    index->value_node.push_back(is_value_node(n.kind, no_data));
  }
  for (std::size_t k = 0; k < graph.links.size(); ++k) {
    const Link& l = graph.links[k];
    // An output may feed many inputs, so every link leaving it is kept, in graph order. An input
    // takes one wire: try_emplace keeps the first link into a pin and ignores later ones.
    index->from[PinKey{l.from.pin, l.from.node}].push_back(k);
    index->into.try_emplace(PinKey{l.to.pin, l.to.node}, k);
  }
  instance.index = std::move(index);
  return *instance.index;
}

// Returns null for an unknown id. The pointer leads into the graph's own vector, so it lasts as
// long as the graph, and it satisfies the precondition of pins_of.
const Node* indexed_node(const GraphIndex& index, std::uint32_t id) {
  auto it = index.nodes.find(id);
  return it == index.nodes.end() ? nullptr : &index.graph->nodes[it->second];
}

const Link* first_link_into(const GraphIndex& index, std::uint32_t node, std::string_view pin) {
  auto it = index.into.find(PinKey{std::string(pin), node});
  return it == index.into.end() ? nullptr : &index.graph->links[it->second];
}

// The node must be an element of index.graph->nodes, not a copy, because its position is found by
// pointer subtraction: the third element gives 2. The result may refer to scratch, so the caller
// has to keep scratch alive while using the pins.
const NodePins& pins_of(const GraphIndex& index, const Node& node, const GameData& data, NodePins& scratch) {
  const std::size_t at = static_cast<std::size_t>(&node - index.graph->nodes.data());
  if (const auto& cached = index.pins[at]) return *cached;
  scratch = resolved_node_pins(node.kind, data, *index.graph);
  return scratch;
}

// Has the same precondition as pins_of: the node must be an element of the indexed graph's vector.
bool is_indexed_value_node(const GraphIndex& index, const Node& node) {
  return index.value_node[static_cast<std::size_t>(&node - index.graph->nodes.data())];
}

}  // namespace detail

using namespace detail;

namespace {

// For rows the kind alone is not enough: a row of one dataset doesn't fit a pin or field that
// expects a row of another.
bool same_type(const Value& value, const zem_gamedata::ValueType& type) {
  if (value.kind() != type.kind) return false;
  if (type.kind == ValueKind::Row) return std::get<zem_gamedata::RowRef>(value).dataset == type.dataset;
  return true;
}

Value script_to_value(const zem_gamesys::FieldValue& field) {
  return std::visit(
      [](const auto& v) -> Value {
        using T = std::decay_t<decltype(v)>;
        // Script vectors hold doubles and diagram vectors hold floats, so each component is
        // narrowed here.
        if constexpr (std::is_same_v<T, std::array<double, 3>>)
          return Value(glm::vec3(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])));
        else
          return Value(v);
      },
      static_cast<const zem_gamesys::FieldValue::variant&>(field));
}

// Computes output `out` of value node `m`, its inputs at `depth`.
class ValueNodes {
public:
  // Keeps references and a string view without copying, so the node, the runtime and the output
  // name must outlive the object. eval_value_pin uses it as a temporary while holding the graph
  // that owns the node and the name.
  ValueNodes(DiagramRuntime& rt, ExecContext& ctx, std::size_t instance, const Node& m, std::string_view out,
             std::uint32_t depth)
      : rt_(rt), ctx_(ctx), i_(instance), m_(m), out_(out), depth_(depth) {}

  // An Outcome holds either the Value or a std::string with the reason for failure. Returning a
  // bare string from any method here therefore reports an error, and each caller hands an input's
  // error on unchanged.
  Outcome<Value> compute() {
    switch (m_.kind.id()) {
      case NodeKindId::GetSelf:
        return entity_value(rt_.instances[i_].entity);
      case NodeKindId::GetPosition:
        return get_position();
      case NodeKindId::GetVelocity:
        return get_velocity();
      case NodeKindId::DatasetRow:
        return dataset_row();
      case NodeKindId::Constant: {
        const auto* c = zem_gamedata::find_constant(ctx_.data, m_.kind.get_if<kinds::Constant>()->constant);
        if (!c) return std::string("its constant was deleted");
        return c->value;
      }
      case NodeKindId::GetVariable: {
        const std::string& name = m_.kind.get_if<kinds::GetVariable>()->name;
        auto v = get_variable(rt_, rt_.instances[i_], name);
        if (!v) return fmt::format("no variable \"{}\"", name);
        return *v;
      }
      case NodeKindId::Compare:
        return compare();
      case NodeKindId::Math:
        return math();
      case NodeKindId::Logic:
        return logic();
      case NodeKindId::Convert:
        return convert();
      case NodeKindId::MakeVector3: {
        glm::vec3 v(0.0f);
        const char* names[] = {"x", "y", "z"};
        // Inputs are read in the order x, y, z and the first error ends the node, so later inputs
        // are then not evaluated.
        for (int k = 0; k < 3; ++k) {
          auto in = input(names[k]);
          if (auto* e = std::get_if<std::string>(&in)) return *e;
          v[k] = static_cast<float>(number_of(std::get<Value>(in)));
        }
        return v;
      }
      case NodeKindId::BreakVector3: {
        auto in = input("vector");
        if (auto* e = std::get_if<std::string>(&in)) return *e;
        glm::vec3 v = vector_of(std::get<Value>(in));
        // Any output name other than x or y reads z.
        float c = out_ == "x" ? v.x : out_ == "y" ? v.y : v.z;
        return static_cast<double>(c);
      }
      case NodeKindId::GetScriptField:
        return script_field();
      default:
        break;
    }
    return fmt::format("{} isn't a value node", title_of(m_, ctx_.data));
  }

private:
  // Passes the node's own depth on; eval_value_pin adds one when it follows a wire to another
  // value node.
  Outcome<Value> input(std::string_view pin) { return eval_value_pin(rt_, ctx_, i_, m_.id, pin, depth_); }

  Outcome<Value> get_position() {
    auto target = resolve_target(rt_, ctx_, i_, m_.id, depth_);
    if (auto* e = std::get_if<std::string>(&target)) return *e;
    Entity t = std::get<Entity>(target);
    // Local space reads the translation relative to the parent from Transform, and any other
    // setting takes the world position from GlobalTransform. A missing component gives a zero
    // vector in both cases.
    if (m_.kind.get_if<kinds::GetPosition>()->space == Space::Local) {
      auto tr = ctx_.world.get<zem_scene::Transform>(t);
      return tr ? tr->translation : glm::vec3(0.0f);
    }
    return world_position(ctx_.world, t);
  }

  Outcome<Value> get_velocity() {
    auto target = resolve_target(rt_, ctx_, i_, m_.id, depth_);
    if (auto* e = std::get_if<std::string>(&target)) return *e;
    auto physics = ctx_.world.try_resource<zem_gamesys::physics::PhysicsWorld>();
    if (!physics) return std::string("physics is off in this project");
    auto v = physics->object().linear_velocity(std::get<Entity>(target));
    if (!v) return fmt::format("\"{}\" has no Rigid Body", object_label(ctx_.world, std::get<Entity>(target)));
    return *v;
  }

  // The output name selects the field, and the row comes from the wire or else from the node's own
  // pick.
  Outcome<Value> dataset_row() {
    const auto& k = *m_.kind.get_if<kinds::DatasetRow>();
    const auto* dataset = zem_gamedata::find_dataset(ctx_.data, k.dataset);
    if (!dataset) return std::string("its dataset was deleted");
    std::string row;
    // The wire is checked before the pin is evaluated, because an unwired pin would yield a
    // default value and hide the row picked on the node.
    if (first_link_into(graph_index(rt_.instances[i_]), m_.id, "row")) {
      auto in = input("row");
      if (auto* e = std::get_if<std::string>(&in)) return *e;
      const auto* ref = std::get_if<zem_gamedata::RowRef>(&std::get<Value>(in));
      if (!ref || !ref->row) return std::string("its Row input has no row");
      row = *ref->row;
    } else {
      if (!k.row) return std::string("pick a row");
      row = *k.row;
    }
    // Checking the field first lets a failed cell lookup below be reported as a missing row.
    if (!zem_gamedata::find_field(*dataset, out_)) return std::string("that field was deleted");
    auto cell = zem_gamedata::dataset_cell(*dataset, row, out_);
    if (!cell) return fmt::format("row not found in {}", dataset->name);
    return *cell;
  }

  Outcome<Value> compare() {
    const auto& k = *m_.kind.get_if<kinds::Compare>();
    auto a = input("a");
    if (auto* e = std::get_if<std::string>(&a)) return *e;
    auto b = input("b");
    if (auto* e = std::get_if<std::string>(&b)) return *e;
    if (k.number == NumberKind::Vector3) {
      glm::vec3 d = glm::abs(vector_of(std::get<Value>(a)) - vector_of(std::get<Value>(b)));
      // Vectors match when each component differs by at most 0.00001, so small float errors don't
      // break equality. A NaN component fails the test, which makes the vectors unequal.
      const bool equal = d.x <= 0.00001f && d.y <= 0.00001f && d.z <= 0.00001f;
      switch (k.op) {
        case CompareOp::Equal:
        // Vectors have no order here, so "or equal" comparisons hold only through equality, and
        // plain Less and Greater are false. For example, (1,1,1) is not less than (2,2,2).
        case CompareOp::LessOrEqual:
        case CompareOp::GreaterOrEqual:
          return equal;
        case CompareOp::NotEqual:
          return !equal;
        case CompareOp::Less:
        case CompareOp::Greater:
          return false;
      }
      return false;
    }
    // Int and Float inputs are both compared as doubles.
    const double x = number_of(std::get<Value>(a));
    const double y = number_of(std::get<Value>(b));
    // Every comparison with NaN is false except !=, as IEEE has it.
    switch (k.op) {
      case CompareOp::Equal:
        return x == y;
      case CompareOp::NotEqual:
        return x != y;
      case CompareOp::Less:
        return x < y;
      case CompareOp::LessOrEqual:
        return x <= y;
      case CompareOp::Greater:
        return x > y;
      case CompareOp::GreaterOrEqual:
        return x >= y;
    }
    return false;
  }

  Outcome<Value> math() {
    const auto& k = *m_.kind.get_if<kinds::Math>();
    auto a = input("a");
    if (auto* e = std::get_if<std::string>(&a)) return *e;
    auto b = input("b");
    if (auto* e = std::get_if<std::string>(&b)) return *e;
    const Value& va = std::get<Value>(a);
    const Value& vb = std::get<Value>(b);
    switch (k.number) {
      case NumberKind::Int: {
        // Int maths reads the Int directly to keep all 64 bits; an input of another kind, even a
        // Float, counts as 0.
        const auto* pa = std::get_if<std::int64_t>(&va);
        const auto* pb = std::get_if<std::int64_t>(&vb);
        const std::int64_t x = pa ? *pa : 0;
        const std::int64_t y = pb ? *pb : 0;
        switch (k.op) {
          case MathOp::Add:
            return wrapping_add(x, y);
          case MathOp::Subtract:
            return wrapping_sub(x, y);
          case MathOp::Multiply:
            return wrapping_mul(x, y);
          case MathOp::Divide:
            // The smallest Int divided by -1 would be 2^63, which doesn't fit and is undefined in
            // C++, so it is refused with the same message as a zero divisor.
            if (y == 0 || (x == std::numeric_limits<std::int64_t>::min() && y == -1))
              return std::string("divided by zero");
            // Integer division drops the fraction toward zero: -7 / 2 gives -3.
            return x / y;
        }
        break;
      }
      case NumberKind::Float: {
        const double x = number_of(va);
        const double y = number_of(vb);
        switch (k.op) {
          case MathOp::Add:
            return x + y;
          case MathOp::Subtract:
            return x - y;
          case MathOp::Multiply:
            return x * y;
          case MathOp::Divide:
            // This also catches negative zero, which compares equal to 0.0.
            if (y == 0.0) return std::string("divided by zero");
            return x / y;
        }
        break;
      }
      case NumberKind::Vector3: {
        const glm::vec3 x = vector_of(va);
        const glm::vec3 y = vector_of(vb);
        switch (k.op) {
          case MathOp::Add:
            return x + y;
          case MathOp::Subtract:
            return x - y;
          case MathOp::Multiply:
            return x * y;
          case MathOp::Divide:
            // Vector maths works per component, so one zero component in the divisor fails the
            // whole node.
            if (y.x == 0.0f || y.y == 0.0f || y.z == 0.0f) return std::string("divided by zero");
            return x / y;
        }
        break;
      }
    }
    return std::string("divided by zero");
  }

  Outcome<Value> logic() {
    const auto op = m_.kind.get_if<kinds::Logic>()->op;
    auto a = input("a");
    if (auto* e = std::get_if<std::string>(&a)) return *e;
    const bool x = is_true(std::get<Value>(a));
    if (op == LogicOp::Not) return !x;
    // Short circuit: "b" is evaluated only when it decides the result.
    if (op == LogicOp::And && !x) return false;
    // Past this line the result equals "b": either And with a true "a", or Or with a false one. An
    // error behind "b" surfaces only when "b" is needed, so false And a broken input is simply
    // false.
    if (op == LogicOp::Or && x) return true;
    auto b = input("b");
    if (auto* e = std::get_if<std::string>(&b)) return *e;
    return is_true(std::get<Value>(b));
  }

  Outcome<Value> convert() {
    const auto conversion = m_.kind.get_if<kinds::Convert>()->conversion;
    auto in = input("value");
    if (auto* e = std::get_if<std::string>(&in)) return *e;
    const Value& v = std::get<Value>(in);
    // An Int passes through exactly; going through f64 would lose the low
    // digits above 2^53.
    const auto* as_int = std::get_if<std::int64_t>(&v);
    switch (conversion) {
      case Conversion::IntToFloat:
        return number_of(v);
      case Conversion::FloatToInt:
        if (as_int) return *as_int;
        // std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3. Saturation
        // then deals with NaN and values too large for an Int.
        return saturating_to_int(std::round(number_of(v)));
      // Text results are Values: a bare string would be taken as the error.
      case Conversion::FloatToText:
        return Value(fmt::format("{:.2f}", number_of(v)));
      case Conversion::IntToText:
        if (as_int) return Value(fmt::format("{}", *as_int));
        // A value that isn't an Int is cut toward zero, not rounded: 2.9 becomes "2", whereas
        // FloatToInt would give 3.
        return Value(fmt::format("{}", saturating_to_int(std::trunc(number_of(v)))));
    }
    return v;
  }

  Outcome<Value> script_field() {
    const auto& k = *m_.kind.get_if<kinds::GetScriptField>();
    auto target = resolve_target(rt_, ctx_, i_, m_.id, depth_);
    if (auto* e = std::get_if<std::string>(&target)) return *e;
    Entity t = std::get<Entity>(target);
    auto scripts = ctx_.world.try_resource<zem_gamesys::bridge::ScriptServices>();
    // Missing script services and a service that returns no field list both end in the same error
    // below.
    const auto fields = scripts ? scripts->object().fields(ctx_.world, t) : std::nullopt;
    if (!fields) return std::string("scripts are off");
    for (const auto& f : *fields) {
      if (f.name != k.field) continue;
      // The field exists but has no saved value, which gets its own message so it isn't mistaken
      // for a missing field.
      if (!f.saved) return fmt::format("`{}` isn't a value graphs can read", k.field);
      Value v = script_to_value(*f.saved);
      // The node carries the type it expects. A field that now holds another type is an error, so
      // wires behind this node don't receive an unexpected kind.
      if (!same_type(v, k.value_type))
        return fmt::format("`{}` is now {}, not {}", k.field,
                           zem_gamedata::value_type_name(zem_gamedata::value_type_of(v)),
                           zem_gamedata::value_type_name(k.value_type));
      return v;
    }
    return fmt::format("\"{}\" has no running script with a PUBLIC or EDIT field `{}`", object_label(ctx_.world, t),
                       k.field);
  }

  DiagramRuntime& rt_;
  ExecContext& ctx_;
  // An index instead of a reference, looked up in rt_.instances at each use, because the instance
  // list may change during evaluation.
  std::size_t i_;
  const Node& m_;
  std::string_view out_;
  std::uint32_t depth_;
};

}  // namespace

// Keeps only the latest value per pin; a new one replaces the old.
void record_pin_value(DiagramInstance& instance, std::string_view pin, std::uint32_t node, Value value) {
  instance.pin_values.insert_or_assign(PinKey{std::string(pin), node}, std::move(value));
}

// Finds the value of one input pin: the wire if there is one, otherwise the node's literal, the
// pin's default or the type's default, in that order. It recurses through ValueNodes, whose inputs
// come back here. On failure the pin records nothing, so an earlier recorded value stays.
Outcome<Value> eval_value_pin(DiagramRuntime& runtime, ExecContext& ctx, std::size_t instance, std::uint32_t node,
                              std::string_view pin, std::uint32_t depth) {
  // Held for the call: the graph outlives any change to the instance list.
  const std::shared_ptr<const Graph> graph = runtime.instances[instance].graph;
  const GraphIndex& index = graph_index(runtime.instances[instance]);
  const Node* n = indexed_node(index, node);
  if (!n) return std::string("missing node");
  NodePins scratch;
  const NodePins& pins = pins_of(index, *n, ctx.data, scratch);
  const Pin* p = pins.input(pin);
  // Exec pins carry control, not data, and must be turned away before value_type is dereferenced
  // below.
  if (!p || p->is_exec()) return fmt::format("no input {}", pin);
  const zem_gamedata::ValueType& type = *p->value_type;

  Value value;
  if (const Link* link = first_link_into(index, node, pin)) {
    const Node* m = indexed_node(index, link->from.node);
    if (!m) return std::string("a wire points to a missing node");
    if (is_indexed_value_node(index, *m)) {
      // Each wire between value nodes adds one to the depth, so a loop such as A to B to A ends in
      // this error instead of exhausting the stack. A chain without a loop that exceeds
      // kMaxValueDepth gets the same message.
      if (depth + 1 > kMaxValueDepth) return std::string("value nodes feed into each other in a loop");
      // Value nodes are computed afresh on every read; two inputs wired to the same node compute
      // it twice.
      auto out = ValueNodes(runtime, ctx, instance, *m, link->from.pin, depth + 1).compute();
      if (auto* e = std::get_if<std::string>(&out)) return std::move(*e);
      value = std::move(std::get<Value>(out));
    } else {
      // Other nodes are not run from here. Their outputs are read as last published, and an output
      // that hasn't been published yet gives the default of the receiving pin's type.
      const auto& published = runtime.instances[instance].event_outputs;
      auto it = published.find(PinKey{link->from.pin, link->from.node});
      value = it != published.end() ? it->second : default_value(type);
    }
    // The wire's source pin is recorded as well as the input pin below, so both ends show the same
    // value. A wired value is passed on without conversion to the pin's type.
    record_pin_value(runtime.instances[instance], link->from.pin, link->from.node, value);
  } else {
    auto literal = n->inputs.find(pin);
    // A literal of the wrong type is ignored, not converted: a Text left on an Int pin falls
    // through to the defaults.
    if (literal != n->inputs.end() && same_type(literal->second, type))
      value = literal->second;
    else if (p->default_value)
      value = *p->default_value;
    else
      value = default_value(type);
  }
  record_pin_value(runtime.instances[instance], pin, node, value);
  return value;
}

// Chooses the object a node acts on: a wire into "target" first, then the object picked on the
// node, then the instance's own entity. A wire or pick that fails is an error and doesn't fall
// back to the next choice.
Outcome<Entity> resolve_target(DiagramRuntime& runtime, ExecContext& ctx, std::size_t instance, std::uint32_t node,
                               std::uint32_t depth) {
  const std::shared_ptr<const Graph> graph = runtime.instances[instance].graph;
  const GraphIndex& index = graph_index(runtime.instances[instance]);
  const Node* n = indexed_node(index, node);
  if (!n) return std::string("missing node");
  if (first_link_into(index, node, "target")) {
    auto in = eval_value_pin(runtime, ctx, instance, node, "target", depth);
    if (auto* e = std::get_if<std::string>(&in)) return std::move(*e);
    const auto* bits = std::get_if<zem_gamedata::EntityBits>(&std::get<Value>(in));
    // Covers both a value that isn't an entity and an entity value that refers to no object.
    if (!bits || !*bits) return std::string("its Target input has no object");
    const Entity e = entity_from_bits(**bits);
    // An entity handle can outlive its object, so a wired handle is checked before use.
    if (!ctx.world.is_alive(e)) return std::string("its target object no longer exists");
    return e;
  }
  if (const std::string* path = n->target.picked_path()) {
    // The path is looked up again on every call, so it follows the current names and hierarchy;
    // renaming an object along the path can make this fail.
    auto found = find_object_by_path(ctx.world, *path);
    if (!found) return fmt::format("the picked object \"{}\" isn't in the scene", *path);
    return *found;
  }
  const Entity self = runtime.instances[instance].entity;
  if (!ctx.world.is_alive(self)) return std::string("its target object no longer exists");
  return self;
}

std::string object_label(const World& world, Entity entity) {
  auto name = world.get<zem_scene::Name>(entity);
  return name ? name->text : std::string("object");
}

// Walks from the entity up to its root and then joins the names in reverse: a Lamp inside Room
// inside House gives "House/Room/Lamp". Objects without a name appear as "object", and an entity
// that isn't alive gives an empty string.
std::string object_path(const World& world, Entity entity) {
  std::vector<std::string> names;
  std::optional<Entity> at = entity;
  // Bounded by the number of live entities, in case a Parent chain loops.
  for (std::uint64_t steps = 0; at && world.is_alive(*at) && steps <= world.live_count(); ++steps) {
    names.push_back(object_label(world, *at));
    auto parent = world.get<zem_scene::Parent>(*at);
    at = parent ? std::optional<Entity>(parent->entity) : std::nullopt;
  }
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!out.empty()) out += '/';
    out += *it;
  }
  return out;
}

// Follows the path one name at a time from the root entities down. Among siblings with the same
// name the first is taken and never reconsidered: with two roots called House, "House/Lamp" fails
// if only the second has a Lamp.
std::optional<Entity> find_object_by_path(const World& world, std::string_view path) {
  if (path.empty()) return std::nullopt;
  auto named = [&](Entity e, std::string_view part) {
    auto name = world.get<zem_scene::Name>(e);
    return name && name->text == part;
  };
  std::optional<Entity> at;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    // On the first pass nothing has been matched yet, so the search starts among the roots; later
    // passes look at the children of the last match.
    const std::vector<Entity> candidates = at ? zem_scene::children_of(world, *at) : zem_scene::root_entities(world);
    std::optional<Entity> next;
    for (Entity c : candidates)
      if (named(c, part)) {
        next = c;
        break;
      }
    // A part without a match clears the result, so a path that matches only partway never returns
    // the object where it stopped.
    at = next;
    if (!at || slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // A single name that matches no root is searched for by name through find_by_name. A path with a
  // slash gets no such fallback and must match from a root.
  if (!at && path.find('/') == std::string_view::npos) return zem_scene::find_by_name(world, path);
  return at;
}

}  // namespace zem_diagram::exec
