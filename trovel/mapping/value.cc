/*
 * Builds and reads the tree of application values that a mapping walks. A container factory makes
 * a new node and moves the children into the vector for its kind; the accessors return views into
 * that node, valid only while some Value still holds it. Type names and the text renderer are kept
 * apart from the node, in hooks that the setters copy before changing. Freeing a tree is
 * iterative, so its depth does not use up the stack.
 */
#include "trovel/mapping/value.h"

namespace trovel::mapping {

// The optionals keep "not set" apart from a name set to the empty string; an empty render function
// means there is no renderer.
struct Value::Hooks {
  std::optional<std::string> trovelType;
  std::optional<std::string> type;
  std::function<std::optional<std::string>()> render;
};

struct Value::Node {
  std::vector<Value> items;  // list elements; the target of a reference
  std::vector<std::pair<std::string, Value>> entries;
  std::vector<std::pair<Value, Value>> otherEntries;
  std::vector<RecordField> fields;

  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Children that only this node holds are taken out and freed from a work list, so a value
  // nested ten thousand levels deep does not recurse ten thousand destructor frames. A node
  // shared with another value is left to that value (use_count of 1 means no other owner can
  // appear meanwhile: copying needs an owner).
  ~Node() {
    std::vector<std::shared_ptr<Node>> pending;
    auto steal = [&pending](Node& n) {
      auto grab = [&pending](Value& v) {
        // Values without a node, such as a null reference, have nothing to free and are passed
        // over.
        if (v.node_ != nullptr && v.node_.use_count() == 1)
          pending.push_back(std::move(v.node_));
      };
      for (Value& v : n.items) grab(v);
      for (auto& e : n.entries) grab(e.second);
      for (auto& e : n.otherEntries) {
        grab(e.first);
        grab(e.second);
      }
      for (RecordField& f : n.fields) grab(f.Value);
    };
    steal(*this);
    while (!pending.empty()) {
      std::shared_ptr<Node> n = std::move(pending.back());
      pending.pop_back();
      // Has to happen before n goes out of scope at the end of this round. For a list in a list in
      // a list, the outer node queues the middle one, and this call queues the inner one before
      // the middle is freed, so destructor calls do not nest with depth.
      steal(*n);
    }
  }
};

Value Value::List(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::kList;
  v.node_ = std::make_shared<Node>();
  v.node_->items = std::move(items);
  return v;
}

Value Value::Map(std::vector<std::pair<std::string, Value>> entries) {
  Value v;
  v.kind_ = Kind::kMap;
  v.node_ = std::make_shared<Node>();
  v.node_->entries = std::move(entries);
  return v;
}

Value Value::OtherMap(std::vector<std::pair<Value, Value>> entries) {
  Value v;
  v.kind_ = Kind::kOtherMap;
  v.node_ = std::make_shared<Node>();
  v.node_->otherEntries = std::move(entries);
  return v;
}

Value Value::Record(std::vector<RecordField> fields) {
  Value v;
  v.kind_ = Kind::kRecord;
  v.node_ = std::make_shared<Node>();
  v.node_->fields = std::move(fields);
  return v;
}

// The target is stored as the single element of items, the vector that lists use too.
Value Value::Reference(Value target) {
  Value v;
  v.kind_ = Kind::kReference;
  v.node_ = std::make_shared<Node>();
  v.node_->items.push_back(std::move(target));
  return v;
}

// No node is made, which is how Target tells a null reference from one that has a target.
Value Value::NullReference() {
  Value v;
  v.kind_ = Kind::kReference;
  return v;
}

Value Value::Other() {
  Value v;
  v.kind_ = Kind::kOther;
  return v;
}

std::span<const Value> Value::Items() const {
  // The kind is checked because a reference also fills items; without it, a reference would look
  // like a list of one element.
  if (kind_ != Kind::kList || node_ == nullptr)
    return {};
  return node_->items;
}

// No kind check is needed: only Map fills entries, so other kinds give an empty span.
std::span<const std::pair<std::string, Value>> Value::Entries() const {
  if (node_ == nullptr)
    return {};
  return node_->entries;
}

std::span<const std::pair<Value, Value>> Value::OtherEntries() const {
  if (node_ == nullptr)
    return {};
  return node_->otherEntries;
}

std::span<const RecordField> Value::Fields() const {
  if (node_ == nullptr)
    return {};
  return node_->fields;
}

const Value* Value::Target() const {
  if (kind_ != Kind::kReference || node_ == nullptr || node_->items.empty())
    return nullptr;
  return &node_->items.front();
}

// Copies the hooks before a change, so another Value sharing the old ones keeps its settings. The
// returned reference stays valid after the move because hooks_ then owns the same object.
Value::Hooks& Value::mutableHooks() {
  auto copy = hooks_ ? std::make_shared<Hooks>(*hooks_) : std::make_shared<Hooks>();
  Hooks& rv = *copy;
  hooks_ = std::move(copy);
  return rv;
}

Value& Value::SetTrovelType(std::string typeName) {
  mutableHooks().trovelType = std::move(typeName);
  return *this;
}

Value& Value::SetType(std::string typeName) {
  mutableHooks().type = std::move(typeName);
  return *this;
}

Value& Value::SetTextRenderer(std::function<std::optional<std::string>()> render) {
  mutableHooks().render = std::move(render);
  return *this;
}

// The view points into the current hooks, and a later setter call on this Value replaces them, so
// do not keep it across one.
std::optional<std::string_view> Value::TrovelType() const {
  if (hooks_ == nullptr || !hooks_->trovelType)
    return std::nullopt;
  return std::string_view(*hooks_->trovelType);
}

std::optional<std::string_view> Value::Type() const {
  if (hooks_ == nullptr || !hooks_->type)
    return std::nullopt;
  return std::string_view(*hooks_->type);
}

bool Value::RendersText() const { return hooks_ != nullptr && hooks_->render != nullptr; }

// An empty result means either no renderer or a renderer that gave no text; RendersText tells the
// two apart. The renderer runs again on each call.
std::optional<std::string> Value::RenderText() const {
  if (!RendersText())
    return std::nullopt;
  return hooks_->render();
}

// The first tag with this key is used if there are duplicates. A tag with empty text gives an
// empty view, not nullopt.
std::optional<std::string_view> RecordField::Tag(std::string_view key) const {
  for (const auto& [k, v] : Tags) {
    if (k == key)
      return std::string_view(v);
  }
  return std::nullopt;
}

}  // namespace trovel::mapping
