/*
 * Checks a diagram graph against the game data and collects every problem found as a list of
 * issues, either errors or warnings. The validate_diagram function runs one Validation, which
 * first resolves the pins of each node, then looks at node settings and typed-in values, then
 * wires, then loops among value nodes, and last at nodes that nothing triggers. The later steps
 * look pins up in the map filled by the first, so that step must stay in front. is_runnable then
 * accepts a list that holds no errors, whatever warnings it has.
 */
#include "zem_diagram/validate.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "zem_base/text.hpp"
#include "zem_diagram/catalog.hpp"

namespace zem_diagram {
namespace {

using zem_gamedata::value_type_name;

// The dataset counts only for rows: a row of "enemies" and a row of "loot" are different types,
// while two Int types match whatever their dataset strings hold.
bool same_type(const ValueType& a, const ValueType& b) {
  return a.kind == b.kind && (a.kind != ValueKind::Row || a.dataset == b.dataset);
}

bool blank(std::string_view s) { return zem::text::trim_white_space(s).empty(); }

// (node id, pin id) of a wire end.
struct PinKey {
  std::uint32_t node;
  // A view, not a copy. The stored keys point into the pin strings of the graph's links, so the
  // graph must outlive both sets that use this key.
  std::string_view pin;
  friend bool operator==(const PinKey&, const PinKey&) = default;
};
struct PinKeyHash {
  std::size_t operator()(const PinKey& k) const {
    // The multiplication spreads small, neighbouring node ids over the whole word before the xor,
    // so that pins with the same name on nodes 1, 2 and 3 don't land close together.
    return std::hash<std::string_view>{}(k.pin) ^ (std::hash<std::uint32_t>{}(k.node) * 0x9e3779b97f4a7c15ull);
  }
};

// Good for one run: the constructor indexes the wires and run() moves the issue list out.
class Validation {
public:
  Validation(const Graph& graph, const GameData& data) : graph_(graph), data_(data) {
    // Filled before any check, because node checks ask about wires that check_wire has not visited
    // yet. A wire whose source node is gone still counts as wired here; check_wire reports that
    // one.
    for (const Link& l : graph_.links) wired_inputs_.insert({l.to.node, l.to.pin});
  }

  std::vector<DiagramIssue> run() {
    // Must cover all nodes before the first check: check_literals and check_triggered use at(),
    // which throws for an id that was never entered.
    for (const Node& n : graph_.nodes) pins_[n.id] = resolved_node_pins(n.kind, data_, graph_);
    for (const Node& n : graph_.nodes) check_node(n);
    for (const Link& l : graph_.links) check_wire(l);
    check_loops();
    for (const Node& n : graph_.nodes) check_triggered(n);
    return std::move(issues_);
  }

private:
  // An issue is an error unless the caller says otherwise, and a single error makes is_runnable
  // answer false.
  void issue(std::string message, std::optional<std::string> pin, std::optional<std::uint32_t> node,
             bool warning = false) {
    issues_.push_back(DiagramIssue{std::move(message), std::move(pin), node, warning});
  }

  // Version 0 marks game data whose file failed to read: nothing in it was
  // deleted, it is just not known.
  bool unreadable() const { return data_.version == 0; }
  static constexpr std::string_view kGameDataFailed =
      "The game data failed to load, so this can't be checked. See the log for why.";

  bool has_wire_into(std::uint32_t node, std::string_view pin) const { return wired_inputs_.contains({node, pin}); }

  // Runs the check that belongs to the node's kind, if it has one, and then the check of typed-in
  // values that applies to every kind.
  void check_node(const Node& n) {
    if (const auto* k = n.kind.get_if<kinds::OnCustomEvent>()) {
      if (blank(k->event)) issue("Name the event.", std::nullopt, n.id);
    } else if (const auto* k = n.kind.get_if<kinds::EmitEvent>()) {
      if (blank(k->event)) issue("Name the event.", std::nullopt, n.id);
    } else if (const auto* k = n.kind.get_if<kinds::DatasetRow>()) {
      check_dataset_row(n, *k);
    } else if (const auto* k = n.kind.get_if<kinds::Constant>()) {
      if (!zem_gamedata::find_constant(data_, k->constant))
        issue(unreadable() ? std::string(kGameDataFailed) : "This constant was deleted.", std::nullopt, n.id);
    } else if (const auto* k = n.kind.get_if<kinds::GetVariable>()) {
      check_variable(n, k->name);
    } else if (const auto* k = n.kind.get_if<kinds::SetVariable>()) {
      check_variable(n, k->name);
    } else if (const auto* k = n.kind.get_if<kinds::RunScript>()) {
      if (blank(k->function)) issue("Name the script function to run.", std::nullopt, n.id);
    }
    check_literals(n);
  }

  void check_dataset_row(const Node& n, const kinds::DatasetRow& k) {
    const auto* dataset = zem_gamedata::find_dataset(data_, k.dataset);
    if (!dataset) {
      issue(unreadable() ? std::string(kGameDataFailed) : "This dataset was deleted. Pick another or remove the node.",
            std::nullopt, n.id);
      return;
    }
    // A wired row input takes the place of the picked row, so a stale or absent pick doesn't
    // matter then.
    if (has_wire_into(n.id, "row")) return;
    if (k.row) {
      bool found = std::any_of(dataset->rows.begin(), dataset->rows.end(),
                               [&](const zem_gamedata::Row& r) { return r.id == *k.row; });
      if (!found) issue(fmt::format("The row picked here was deleted from {}.", dataset->name), "row", n.id);
    } else {
      issue(fmt::format("Pick a row of {} or connect a Row input.", dataset->name), "row", n.id);
    }
  }

  void check_variable(const Node& n, const std::string& name) {
    // Matches by name alone; the variable's scope plays no part.
    bool found = std::any_of(graph_.variables.begin(), graph_.variables.end(),
                             [&](const Variable& v) { return v.name == name; });
    if (!found)
      issue(fmt::format("No variable named \"{}\". Add it in the graph's Variables.", name), std::nullopt, n.id);
  }

  void check_literals(const Node& n) {
    const NodePins& pins = pins_.at(n.id);
    for (const auto& [id, value] : n.inputs) {
      const Pin* pin = pins.input(id);
      // Values left over for a pin the node no longer has are ignored. Exec pins are skipped
      // before value_type is dereferenced below, as they carry no type.
      if (!pin || pin->is_exec()) continue;
      ValueType type = zem_gamedata::value_type_of(value);
      if (same_type(type, *pin->value_type)) continue;
      // There is no silent conversion: an Int typed into a Float pin is reported too. It is a
      // warning, since the node can still run with the default.
      issue(fmt::format("Value is {} but {} expects {}; using a default.", value_type_name(type), id,
                        value_type_name(*pin->value_type)),
            id, n.id, true);
    }
  }

  void check_wire(const Link& l) {
    auto from = pins_.find(l.from.node);
    auto to = pins_.find(l.to.node);
    // Both nodes must be known before their pins are looked up. Each return below stops at the
    // first thing missing, so a broken wire gives one issue rather than several.
    if (from == pins_.end() || to == pins_.end()) {
      // Shown on the end that still exists; on no node when neither does.
      std::optional<std::uint32_t> on;
      if (from != pins_.end()) on = l.from.node;
      if (to != pins_.end()) on = l.to.node;
      issue("A wire points to a node that no longer exists.", std::nullopt, on);
      return;
    }
    const Pin* out = from->second.output(l.from.pin);
    if (!out) {
      const Node* source = find_node(graph_, l.from.node);
      const Node* target = find_node(graph_, l.to.node);
      // A dataset row node has one output per field, so a missing output there means the field
      // went away, or the whole dataset did.
      std::string_view what = source && source->kind.id() == NodeKindId::DatasetRow
                                  ? "That field was deleted from the dataset"
                                  : "This output no longer exists";
      std::string title = target ? node_title(target->kind, data_) : "?";
      issue(fmt::format("{}; {} is no longer fed.", what, title), l.from.pin, l.from.node);
      return;
    }
    const Pin* in = to->second.input(l.to.pin);
    if (!in) {
      issue("This input no longer exists.", l.to.pin, l.to.node);
      return;
    }
    // Exec wires end here and never reach the one-wire rule below, so several chains may lead into
    // the same exec input.
    if (out->is_exec() && in->is_exec()) return;
    if (out->is_exec() != in->is_exec()) {
      issue("Execution and value pins can't be connected.", l.to.pin, l.to.node);
    } else if (!same_type(*out->value_type, *in->value_type)) {
      issue(fmt::format("{} gives {} but {} needs {}. Add a conversion node.", out->label,
                        value_type_name(*out->value_type), in->label, value_type_name(*in->value_type)),
            l.to.pin, l.to.node);
    }
    // The insert fails for the second wire into the same value input, so with two wires into node
    // 3's "value" the first passes and the second is reported. A wire of the wrong type still
    // takes the place.
    if (!in->is_exec() && !fed_.insert({l.to.node, l.to.pin}).second) {
      issue("An input can only take one wire.", l.to.pin, l.to.node);
    }
  }

  void check_loops() {
    std::unordered_set<std::uint32_t> value_nodes;
    for (const Node& n : graph_.nodes) {
      if (is_value_node(n.kind, data_)) value_nodes.insert(n.id);
    }
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> feeders;
    for (const Link& l : graph_.links) {
      // Only wires with value nodes at both ends count, so a loop of exec wires is not reported
      // here. Edges run backwards, from a node to the nodes that feed it.
      if (value_nodes.contains(l.from.node) && value_nodes.contains(l.to.node))
        feeders[l.to.node].push_back(l.from.node);
    }
    std::vector<std::uint32_t> starts;
    starts.reserve(feeders.size());
    for (const auto& entry : feeders) starts.push_back(entry.first);
    // The map's order is unspecified; sorting makes the same graph report the same node each time.
    std::sort(starts.begin(), starts.end());
    // Shared by all starts, so a node finished in one search is not walked again in the next.
    std::unordered_map<std::uint32_t, Mark> marks;
    for (std::uint32_t start : starts) {
      if (auto at = find_value_cycle(start, feeders, marks)) {
        issue("These value nodes feed into each other in a loop; break the cycle.", std::nullopt, *at);
        return;
      }
    }
  }

  enum class Mark : std::uint8_t { InProgress, Done };

  // Depth-first search for a node met again while still in progress; an
  // explicit stack, since a generated diagram may chain any number of nodes.
  static std::optional<std::uint32_t> find_value_cycle(
      std::uint32_t start, const std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>& feeders,
      std::unordered_map<std::uint32_t, Mark>& marks) {
    // Static, so that the reference returned for a node without feeders stays valid while a frame
    // points to it.
    static const std::vector<std::uint32_t> kNone;
    auto enter = [&](std::uint32_t id) -> const std::vector<std::uint32_t>& {
      marks[id] = Mark::InProgress;
      auto it = feeders.find(id);
      return it == feeders.end() ? kNone : it->second;
    };
    if (auto m = marks.find(start); m != marks.end()) {
      if (m->second == Mark::InProgress) return start;
      return std::nullopt;
    }
    struct Frame {
      std::uint32_t id;
      const std::vector<std::uint32_t>* list;
      std::size_t next;
    };
    std::vector<Frame> stack;
    stack.push_back({start, &enter(start), 0});
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.list->size()) {
        marks[top.id] = Mark::Done;
        stack.pop_back();
        continue;
      }
      // The index moves on before anything is pushed, because push_back may move the frames and
      // leave top dangling.
      std::uint32_t child = (*top.list)[top.next++];
      if (auto m = marks.find(child); m != marks.end()) {
        // With wires 1 to 2 and 2 to 1, the search enters 1, then its feeder 2, and meets 1 again
        // while it is in progress, so 1 is returned. A node wired to itself is caught the same
        // way.
        if (m->second == Mark::InProgress) return child;
        // A feeder already done is shared, not looped: two nodes may both read from a third.
        continue;
      }
      const std::vector<std::uint32_t>& list = enter(child);
      stack.push_back({child, &list, 0});
    }
    return std::nullopt;
  }

  void check_triggered(const Node& n) {
    // Nodes without an exec input, such as events, have nothing to be triggered by.
    if (!pins_.at(n.id).input("exec")) return;
    if (!has_wire_into(n.id, "exec"))
      issue("Nothing triggers this node: connect an event's white wire.", "exec", n.id, true);
  }

  const Graph& graph_;
  const GameData& data_;
  std::unordered_map<std::uint32_t, NodePins> pins_;
  std::unordered_set<PinKey, PinKeyHash> wired_inputs_;
  // Value inputs that check_wire has already seen a wire for. Unlike wired_inputs_, it grows
  // during the run, which is how the second wire is told from the first.
  std::unordered_set<PinKey, PinKeyHash> fed_;
  std::vector<DiagramIssue> issues_;
};

}  // namespace

std::vector<DiagramIssue> validate_diagram(const Graph& graph, const GameData& data) {
  return Validation(graph, data).run();
}

// True for an empty list as well.
bool is_runnable(const std::vector<DiagramIssue>& issues) {
  return std::none_of(issues.begin(), issues.end(), [](const DiagramIssue& i) { return !i.warning; });
}

}  // namespace zem_diagram
