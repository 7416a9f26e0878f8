// The dynamic value the document walk reads: every kind of application value the mapping tells
// apart, held explicitly so the walk needs no reflection.
//
// Kinds: absent; string; signed and unsigned integers; 64- and 32-bit floats; boolean; instant;
// list; map with string keys; map with keys of another kind (walked as nothing); record (ordered
// fields, each with a name, tags, and whether it is exported and embedded); reference (to one
// target, or null); and "other", a value of a kind the walk does not read. Besides its kind a
// value may carry three hooks: a type name under TrovelType, a type name under Type (the two
// classifiers the mapping consults, in that order), and a renderer that gives the value as text.
//
// Values are immutable once built and cheap to copy: scalars are held inline (a string owns its
// bytes, so Value("text") is one string), composites share one node. Nothing can refer back to a
// value built later, so values form no cycles. A value may be read by many threads at once.
// Destroying a deeply nested value does not recurse.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "trovel/analysis/analysis.h"

namespace trovel::mapping {

struct RecordField;

class Value {
 public:
  enum class Kind : uint8_t {
    kAbsent,
    kString,
    kInt,
    kUint,
    kFloat64,
    kFloat32,
    kBool,
    kInstant,
    kList,
    kMap,       // string keys
    kOtherMap,  // keys of another kind
    kRecord,
    kReference,  // Target() is null for a null reference
    kOther,
  };

  // Absent.
  Value() = default;
  Value(const char* s) : Value(std::string(s)) {}  // NOLINT: implicit by design
  Value(std::string s) : kind_(Kind::kString), scalar_(std::move(s)) {}  // NOLINT
  Value(std::string_view s) : Value(std::string(s)) {}                   // NOLINT
  Value(bool b) : kind_(Kind::kBool), scalar_(b) {}                      // NOLINT
  template <std::signed_integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Value(T i) : kind_(Kind::kInt), scalar_(static_cast<int64_t>(i)) {}  // NOLINT
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Value(T u) : kind_(Kind::kUint), scalar_(static_cast<uint64_t>(u)) {}       // NOLINT
  Value(double f) : kind_(Kind::kFloat64), scalar_(f) {}                      // NOLINT
  Value(float f) : kind_(Kind::kFloat32), scalar_(static_cast<double>(f)) {}  // NOLINT
  Value(analysis::Instant t) : kind_(Kind::kInstant), scalar_(t) {}           // NOLINT

  static Value List(std::vector<Value> items);
  // Entries in the given order; keys should be distinct (a lookup takes the first match).
  static Value Map(std::vector<std::pair<std::string, Value>> entries);
  static Value OtherMap(std::vector<std::pair<Value, Value>> entries);
  static Value Record(std::vector<RecordField> fields);
  static Value Reference(Value target);
  static Value NullReference();
  static Value Other();

  Kind kind() const { return kind_; }
  bool IsAbsent() const { return kind_ == Kind::kAbsent; }

  // Scalar accessors. REQUIRES: the matching kind.
  std::string_view AsString() const { return std::get<std::string>(scalar_); }
  int64_t AsInt() const { return std::get<int64_t>(scalar_); }
  uint64_t AsUint() const { return std::get<uint64_t>(scalar_); }
  // The value of a float of either width.
  double AsFloat() const { return std::get<double>(scalar_); }
  bool AsBool() const { return std::get<bool>(scalar_); }
  analysis::Instant AsInstant() const { return std::get<analysis::Instant>(scalar_); }

  // Composite accessors: empty for other kinds. Views live as long as this value (or a copy).
  std::span<const Value> Items() const;
  std::span<const std::pair<std::string, Value>> Entries() const;
  std::span<const std::pair<Value, Value>> OtherEntries() const;
  std::span<const RecordField> Fields() const;
  // The target of a reference; null for a null reference and for other kinds.
  const Value* Target() const;

  // Hooks. The setters return *this for chaining: Value::Record({...}).SetType("quote").
  Value& SetTrovelType(std::string typeName);
  Value& SetType(std::string typeName);
  Value& SetTextRenderer(std::function<std::optional<std::string>()> render);
  std::optional<std::string_view> TrovelType() const;
  std::optional<std::string_view> Type() const;
  bool RendersText() const;
  // The renderer's text; none without a renderer or when it gives none.
  std::optional<std::string> RenderText() const;

 private:
  struct Node;
  struct Hooks;
  Hooks& mutableHooks();

  Kind kind_ = Kind::kAbsent;
  std::variant<std::monostate, std::string, int64_t, uint64_t, double, bool, analysis::Instant>
      scalar_;
  std::shared_ptr<Node> node_;          // composites only; never changed after construction
  std::shared_ptr<const Hooks> hooks_;  // null when the value has no hooks
};

// One field of a record.
struct RecordField {
  std::string Name;
  // Tags by key, e.g. {"json", "title,omitempty"}: the mapping reads the tag under its struct
  // tag key and takes the part before the first ",".
  std::vector<std::pair<std::string, std::string>> Tags;
  bool Exported = true;
  bool Embedded = false;
  mapping::Value Value;

  // The tag under `key`, or none.
  std::optional<std::string_view> Tag(std::string_view key) const;
};

}  // namespace trovel::mapping
