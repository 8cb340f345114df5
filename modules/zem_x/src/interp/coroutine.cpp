// Coroutines: a function body run across several resumes on an explicit
// resume stack, so a WAIT deep inside IF, LOOP and GRAB can suspend it.
#include <cmath>

#include <fmt/format.h>

#include "interp/engine.hpp"
#include "unicode.hpp"

namespace zem_x::interp {

using detail::Engine;
using detail::Flow;
using detail::state_of;
using value::ValueKind;

// Runs a function body as a loop over a stack of entries, one for each open block, LOOP or GRAB,
// instead of nested native calls. start_coroutine finds the function, checks the arguments and
// pushes the body as the first entry; nothing runs until resume_coroutine calls Engine::resume.
// That works on the top entry until a WAIT returns with the stack left in place, or the stack is
// empty and the coroutine is done. GrabItems::next feeds GRAB one item at a time. Entries and
// frame scopes must be removed together, which the scope_pushed flags keep track of.
bool GrabItems::next(XValue& out) {
  switch (kind_) {
    case Kind::List:
      if (pos_ >= items_.size()) return false;
      out = items_[pos_++];
      return true;
    case Kind::Count:
      if (pos_ >= count_) return false;
      // Counts from zero: a count of 3 gives 0, 1, 2 and then false.
      out = XValue::integer(static_cast<std::int64_t>(pos_++));
      return true;
    case Kind::Text: {
      std::string_view s = text_.view();
      if (pos_ >= s.size()) return false;
      std::size_t start = pos_;
      // Moves pos_ past one character, so the item is the bytes between start and the new pos_; a
      // two-byte character at 0 leaves pos_ at 2.
      unicode::decode_utf8(s, pos_);
      out = XValue::string(SharedText(s.substr(start, pos_ - start)));
      return true;
    }
  }
  return false;
}

Coroutine::Coroutine() = default;
Coroutine::Coroutine(std::unique_ptr<detail::CoroutineState> state) : state_(std::move(state)) {}
Coroutine::Coroutine(Coroutine&&) noexcept = default;
Coroutine& Coroutine::operator=(Coroutine&&) noexcept = default;
Coroutine::~Coroutine() = default;

XResult<Coroutine> start_coroutine(Interpreter& interp, const XValue& target, std::string_view name,
                                   std::vector<XValue> args) {
  auto failure = [&](std::string message) {
    return std::unexpected(with_source_name(interp, make_error(std::move(message), 0, 0)));
  };
  auto state = std::make_unique<detail::CoroutineState>();
  detail::CoroutineState& co = *state;
  if (target.is(ValueKind::Instance)) {
    const Rc<XInstance>& inst = target.as_instance();
    auto fn = value::find_method(*inst->cls, name);
    if (!fn) return failure(fmt::format("`{}` has no method `{}`", inst->cls->name().view(), name));
    co.function = *fn;
    co.frame.self = inst;
  } else {
    auto it = state_of(interp).globals.find(name);
    // A global that holds something other than a function gets the same error as a missing one.
    if (it == state_of(interp).globals.end() || !it->second.value.is(ValueKind::Function))
      return failure(fmt::format("no function `{}`", name));
    co.function = it->second.value.as_function();
  }
  const FunctionDecl& fn = *co.function;
  // Must come before the loop below, which indexes fn.params by argument position.
  if (args.size() != fn.params.size())
    return failure(fmt::format("`{}` expects {} argument(s), got {}", fn.name.view(), fn.params.size(), args.size()));
  // This scope holds the parameters and belongs to no stack entry, so the unwinding routines leave
  // it in place; the body gets a scope of its own on the first resume.
  co.frame.push_scope();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Param& p = fn.params[i];
    auto accepted = value::check_declared(p.type, std::move(args[i]), fn.line, p.name.view());
    if (!accepted) return std::unexpected(with_source_name(interp, std::move(accepted.error())));
    detail::push_var(co.frame, p.name.view(), p.type, std::move(*accepted));
  }
  co.stack.push_back(BlockEntry{&fn.body});
  return Coroutine(std::move(state));
}

namespace detail {

namespace {

// Removes the innermost entries up to the nearest LOOP or GRAB, popping the
// scopes they pushed. Exit removes that loop too. False when none encloses.
bool unwind(CoroutineState& co, bool exit) {
  while (!co.stack.empty()) {
    ResumeEntry& top = co.stack.back();
    if (auto* b = std::get_if<BlockEntry>(&top)) {
      if (b->scope_pushed) co.frame.pop_scope();
      co.stack.pop_back();
      continue;
    }
    // SKIP leaves the loop's entry on top, so resume goes on with its next test or item. A GRAB
    // then drops the old item's scope itself; for EXIT that has to happen here.
    if (exit) {
      if (auto* g = std::get_if<GrabEntry>(&top); g && g->scope_pushed) co.frame.pop_scope();
      co.stack.pop_back();
    }
    return true;
  }
  // The stack is empty by now, so a resume after this error reports done.
  return false;
}

void unwind_all(CoroutineState& co) {
  while (!co.stack.empty()) {
    ResumeEntry& top = co.stack.back();
    if (auto* b = std::get_if<BlockEntry>(&top); b && b->scope_pushed) co.frame.pop_scope();
    if (auto* g = std::get_if<GrabEntry>(&top); g && g->scope_pushed) co.frame.pop_scope();
    co.stack.pop_back();
  }
}

}  // namespace

bool Engine::resume(CoroutineState& co, ResumeResult& result) {
  Frame& f = co.frame;
  while (!co.stack.empty()) {
    if (auto* b = std::get_if<BlockEntry>(&co.stack.back())) {
      // The scope is pushed on the block's first turn only; a block entered again after a WAIT
      // keeps its variables.
      if (!b->scope_pushed) {
        f.push_scope();
        b->scope_pushed = true;
      }
      if (b->next >= b->stmts->size()) {
        f.pop_scope();
        co.stack.pop_back();
        continue;
      }
      // The index moves on before the statement runs, so a WAIT at index 2 resumes at 3, and a
      // failed statement is not tried again.
      const Stmt& s = (*b->stmts)[b->next++];
      if (!count_step(s.line())) return false;
      switch (s.kind()) {
        case StmtKind::If: {
          const auto& x = std::get<stmt::If>(s.node);
          const Block* chosen = nullptr;
          for (const IfBranch& br : x.branches) {
            bool c;
            if (!eval_truth(br.cond, f, c)) return false;
            if (c) {
              chosen = &br.body;
              break;
            }
          }
          if (!chosen && x.else_body) chosen = &*x.else_body;
          if (chosen) co.stack.push_back(BlockEntry{chosen});
          break;
        }
        case StmtKind::Loop: {
          const auto& l = std::get<stmt::Loop>(s.node);
          // Nothing is tested yet: the next turn of the outer loop finds this entry on top and
          // evaluates the condition.
          co.stack.push_back(LoopEntry{&l.cond, &l.body, l.line});
          break;
        }
        case StmtKind::Grab: {
          const auto& g = std::get<stmt::Grab>(s.node);
          XValue v;
          // The iterable is evaluated once, on entry; later turns only draw from entry.items.
          if (!eval(g.iterable, f, v)) return false;
          GrabEntry entry{GrabItems{}, g.var.view(), &g.body, g.line, false};
          if (!grab_items(std::move(v), g.line, entry.items)) return false;
          co.stack.push_back(std::move(entry));
          break;
        }
        case StmtKind::Give:
          unwind_all(co);
          result = ResumeResult::done();
          return true;
        case StmtKind::Exit:
        case StmtKind::Skip:
          if (!unwind(co, s.kind() == StmtKind::Exit)) return fail(s.line(), "EXIT/SKIP used outside of LOOP or GRAB");
          break;
        case StmtKind::Wait: {
          const auto& w = std::get<stmt::Wait>(s.node);
          XValue v;
          if (!eval(w.seconds, f, v)) return false;
          if (!v.is_number()) return fail(w.line, "WAIT needs a number of seconds");
          double seconds = v.to_float();
          // NaN compares false with everything, so it needs its own test; both NaN and a negative
          // number such as -2 become a wait of 0.
          result = ResumeResult::suspended(std::isnan(seconds) || seconds < 0 ? 0.0 : seconds);
          return true;
        }
        default:
          // Other statements run to their end within this call, so they need no entry on the
          // stack.
          if (exec(s, f) == Flow::Error) return false;
          break;
      }
      continue;
    }
    if (auto* l = std::get_if<LoopEntry>(&co.stack.back())) {
      // An empty body counts no steps of its own, so without this a LOOP over one would never
      // reach the step limit.
      if (!count_step(l->line)) return false;
      bool c;
      const Block* body = l->body;
      if (!eval_truth(*l->cond, f, c)) return false;
      if (!c)
        co.stack.pop_back();
      else
        co.stack.push_back(BlockEntry{body});
      continue;
    }
    auto& g = std::get<GrabEntry>(co.stack.back());
    if (g.scope_pushed) {
      f.pop_scope();
      // Cleared at once, so that a failure or the end of the items below cannot lead to the same
      // scope being popped twice.
      g.scope_pushed = false;
    }
    if (!count_step(g.line)) return false;
    XValue item;
    if (!g.items.next(item)) {
      co.stack.pop_back();
      continue;
    }
    // Each item gets a new scope around the body's own, so the variable does not carry over to the
    // next item.
    f.push_scope();
    push_var(f, g.var, kAnyType, std::move(item));
    g.scope_pushed = true;
    const Block* body = g.body;
    co.stack.push_back(BlockEntry{body});
  }
  // Reached when the body runs off its end, and again on each resume of a finished coroutine.
  result = ResumeResult::done();
  return true;
}

}  // namespace detail

XResult<ResumeResult> resume_coroutine(Interpreter& interp, Coroutine& co, ScriptHost& host) {
  // Gives every resume a full step allowance. It must come before guarded, whose Engine works out
  // its first step check from this count: from 0 with a limit of 1000, that is step 64.
  interp.steps = 0;
  return detail::guarded<ResumeResult>(interp, host, [&](Engine& e) -> XResult<ResumeResult> {
    ResumeResult result;
    // A default-constructed or moved-from Coroutine holds no state and counts as finished.
    if (!co.state()) return ResumeResult::done();
    // A later resume goes on after the failed statement, which may have been
    // a declaration that never happened: the variables then no longer sit
    // where the parser placed them.
    struct MarkOnFailure {
      Frame& frame;
      bool ok = false;
      // A destructor does this so that the frame is also marked when a C++ exception passes
      // through on its way to guarded.
      ~MarkOnFailure() {
        if (!ok) frame.make_irregular();
      }
    } mark{co.state()->frame};
    if (!e.resume(*co.state(), result)) return std::unexpected(with_source_name(interp, e.take_error()));
    mark.ok = true;
    return result;
  });
}

}  // namespace zem_x::interp
