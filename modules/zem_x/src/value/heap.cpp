// The cycle collector of an interpreter's lists, objects and script objects.
#include <algorithm>
#include <limits>
#include <vector>

#include "zem_x/value.hpp"

namespace zem_x::value {

namespace {

// The heap records join on this thread: the interpreter that is running.
thread_local Heap* current_heap = nullptr;

// Fewest records made between two collections; after a collection the
// threshold is the number that survived, so the work stays in proportion to
// the records made.
constexpr std::size_t kMinThreshold = 20'000;
constexpr std::int64_t kReachable = std::numeric_limits<std::int64_t>::max();

// The record a value holds directly, when it is one that can join a cycle.
GcRecord* record_of(const XValue& v) {
  switch (v.kind()) {
    case ValueKind::Index:
      return v.as_list().get();
    case ValueKind::Object:
      return v.as_object().get();
    case ValueKind::Instance:
      return v.as_instance().get();
    case ValueKind::BoundMethod:
      return v.as_bound_method().instance.get();
    default:
      return nullptr;
  }
}

}  // namespace

GcRecord::GcRecord(Kind kind) : gc_kind_(kind) {
  if (kind != Kind::None && current_heap) current_heap->link(*this);
}

Heap::Heap() : threshold_(kMinThreshold) { head_.prev_ = head_.next_ = &head_; }

Heap::~Heap() {
  // Records still held by the host outlive the heap as plain counted records.
  while (head_.next_ != &head_) head_.next_->unlink();
  head_.prev_ = head_.next_ = nullptr;
  if (current_heap == this) current_heap = nullptr;
}

Heap* Heap::make_current(Heap* heap) { return std::exchange(current_heap, heap); }

void Heap::link(GcRecord& r) {
  r.prev_ = head_.prev_;
  r.next_ = &head_;
  head_.prev_->next_ = &r;
  head_.prev_ = &r;
  ++made_;
}

std::size_t Heap::tracked() const {
  std::size_t n = 0;
  for (const GcRecord* r = head_.next_; r != &head_; r = r->next_) ++n;
  return n;
}

namespace {

// Calls `visit` for every value a record holds.
template <class F>
void each_child(GcRecord& r, GcRecord::Kind kind, F&& visit) {
  switch (kind) {
    case GcRecord::Kind::List:
      for (const XValue& v : static_cast<XList&>(r).items) visit(v);
      break;
    case GcRecord::Kind::Object:
      for (const auto& e : static_cast<XObject&>(r).entries) visit(e.second);
      break;
    case GcRecord::Kind::Instance:
      for (const XField& f : static_cast<XInstance&>(r).fields) visit(f.value);
      break;
    case GcRecord::Kind::None:
      break;
  }
}

}  // namespace

std::size_t Heap::collect() {
  made_ = 0;
  // 1. Every record starts with all its holders; holders inside the heap
  //    are taken away, leaving those from outside (variables, the host).
  std::size_t count = 0;
  for (GcRecord* r = head_.next_; r != &head_; r = r->next_) {
    r->gc_refs_ = r->holders();
    ++count;
  }
  for (GcRecord* r = head_.next_; r != &head_; r = r->next_)
    each_child(*r, r->gc_kind_, [](const XValue& v) {
      if (GcRecord* c = record_of(v); c && c->tracked()) --c->gc_refs_;
    });
  // 2. Whatever a record held from outside reaches is live.
  std::vector<GcRecord*> work;
  for (GcRecord* r = head_.next_; r != &head_; r = r->next_) {
    if (r->gc_refs_ <= 0 || r->gc_refs_ == kReachable) continue;
    r->gc_refs_ = kReachable;
    work.push_back(r);
    while (!work.empty()) {
      GcRecord* x = work.back();
      work.pop_back();
      each_child(*x, x->gc_kind_, [&](const XValue& v) {
        GcRecord* c = record_of(v);
        if (c && c->tracked() && c->gc_refs_ != kReachable) {
          c->gc_refs_ = kReachable;
          work.push_back(c);
        }
      });
    }
  }
  // 3. The rest are held only by each other. Hold each once more, empty
  //    them all, then let go: every one is freed with its contents gone.
  std::vector<XValue> garbage;
  for (GcRecord* r = head_.next_; r != &head_; r = r->next_) {
    if (r->gc_refs_ == kReachable) continue;
    switch (r->gc_kind_) {
      case GcRecord::Kind::List:
        garbage.push_back(XValue::index(Rc<XList>(static_cast<XList*>(r))));
        break;
      case GcRecord::Kind::Object:
        garbage.push_back(XValue::object(Rc<XObject>(static_cast<XObject*>(r))));
        break;
      case GcRecord::Kind::Instance:
        garbage.push_back(XValue::instance(Rc<XInstance>(static_cast<XInstance*>(r))));
        break;
      case GcRecord::Kind::None:
        break;
    }
  }
  std::size_t freed = garbage.size();
  {
    std::vector<XValue> contents;
    for (XValue& g : garbage) {
      switch (g.kind()) {
        case ValueKind::Index: {
          auto& items = g.as_list()->items;
          for (XValue& v : items) contents.push_back(std::move(v));
          items.clear();
          break;
        }
        case ValueKind::Object: {
          XObject& o = *g.as_object();
          for (auto& e : o.entries) contents.push_back(std::move(e.second));
          o.clear();
          break;
        }
        default: {
          auto& fields = g.as_instance()->fields;
          for (XField& f : fields) contents.push_back(std::move(f.value));
          fields.clear();
          break;
        }
      }
    }
  }
  garbage.clear();
  threshold_ = std::max(kMinThreshold, count - freed);
  return freed;
}

}  // namespace zem_x::value
