// The document walk: MapDocument of IndexMappingImpl and the helpers that turn the leaves of a
// value into fields.

#include <utility>
#include <vector>

#include "trovel/document/document.h"
#include "trovel/mapping/index_mapping.h"

namespace trovel::mapping {

namespace {

using Kind = Value::Kind;

// One per MapDocument call, on the caller's thread. The path elements view names held by the
// walked value (map keys, record field names and tags), which outlives the walk.
struct walkContext {
  // Keeps references only, so the document, the index mapping and the chosen document mapping must
  // all outlive the context.
  walkContext(document::Document& d, const IndexMappingImpl& m, const DocumentMapping& root)
      : doc(d), im(m), dm(root) {}

  document::Document& doc;
  const IndexMappingImpl& im;
  const DocumentMapping& dm;
  // Names of fields the "_all" composite must not take. It is seeded with "_id", grows during the
  // walk and is moved into the composite at the end of MapDocument.
  std::vector<std::string> excludedFromAll{"_id"};
  // Names from the root to the current value. List positions do not appear here; they go to
  // indexes.
  std::vector<std::string_view> path;
  // Positions in the enclosing lists, outermost first: the first item of the second inner list of
  // "grid" has path {"grid"} and indexes {1, 0}. Each field built gets the current contents.
  std::vector<uint64_t> indexes;
  // Levels of walkDocument now active; processProperty does not count.
  int depth = 0;
};

// Joins the elements with dots and escapes nothing: {"a.b"} and {"a", "b"} both give "a.b", two
// empty names give ".", and an empty path gives "".
std::string encodePath(std::span<const std::string_view> path) {
  std::string rv;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0)
      rv += '.';
    rv += path[i];
  }
  return rv;
}

// A mapping's own Name replaces the last path element only: path {"meta", "title"} with Name
// "headline" gives "meta.headline". With one element or none, the result is Name alone.
std::string getFieldName(const std::string& pathString, std::span<const std::string_view> path,
                         const FieldMapping& fm) {
  if (fm.Name.empty())
    return pathString;
  std::string rv;
  if (path.size() > 1) {
    rv = encodePath(path.first(path.size() - 1));
    rv += '.';
  }
  rv += fm.Name;
  return rv;
}

// Builds the mapping for a leaf no explicit mapping covers. Name and Analyzer are left unset, so
// the field is named by its path and its analyzer comes from the defaults in analyzerForField.
FieldMapping dynamicFieldMapping(const IndexMappingImpl& im, std::string type, bool termVectors) {
  FieldMapping fm;
  fm.Type = std::move(type);
  fm.Store = im.StoreDynamic;
  fm.Index = im.IndexDynamic;
  fm.DocValues = im.DocValuesDynamic;
  fm.IncludeTermVectors = termVectors;
  fm.IncludeInAll = true;
  return fm;
}

// Exclusion goes by field name, not by value, so it covers each field that ends up with that name.
// Items of one list share a name and may add it repeatedly.
void excludeIfNeeded(walkContext& ctx, const FieldMapping& fm, std::string fieldName) {
  if (!fm.IncludeInAll)
    ctx.excludedFromAll.push_back(std::move(fieldName));
}

// The first non-empty name wins: the field mapping's, then the one the document mapping gives for
// this path, then the index default. The result is null when the named analyzer cannot be built.
std::shared_ptr<const analysis::Analyzer> analyzerForField(walkContext& ctx,
                                                           const FieldMapping& fm) {
  std::string name = fm.Analyzer;
  if (name.empty())
    name = ctx.dm.defaultAnalyzerName(ctx.path);
  if (name.empty())
    name = ctx.im.DefaultAnalyzer;
  return ctx.im.AnalyzerNamed(name);
}

// Takes instants both from instant values and from strings that parsed as dates. Mappings of
// another type ignore the value.
void processTime(walkContext& ctx, const FieldMapping& fm, analysis::Instant instant,
                 const std::string& pathString) {
  if (fm.Type != "datetime")
    return;
  std::string fieldName = getFieldName(pathString, ctx.path, fm);
  auto field =
      document::NewDateTimeFieldWithIndexingOptions(fieldName, ctx.indexes, instant, fm.Options());
  // Parsing can succeed for an instant the field cannot represent. Such a value is logged and
  // dropped; it does not fall back to text, and the document still maps with an OK status.
  if (field.ok())
    ctx.doc.AddField(std::move(field).value());
  else
    logf("could not build date {}", field.status().message());
  excludeIfNeeded(ctx, fm, std::move(fieldName));
}

// Serves text and datetime mappings; a string under a mapping of another type, such as number,
// adds nothing.
void processString(walkContext& ctx, const FieldMapping& fm, std::string_view text,
                   const std::string& pathString) {
  if (fm.Type == "text") {
    std::string fieldName = getFieldName(pathString, ctx.path, fm);
    ctx.doc.AddField(document::NewTextFieldCustom(fieldName, ctx.indexes, std::string(text),
                                                  fm.Options(), analyzerForField(ctx, fm)));
    excludeIfNeeded(ctx, fm, std::move(fieldName));
  } else if (fm.Type == "datetime") {
    auto parser = ctx.im.DateTimeParserNamed(fm.DateFormat);
    if (parser == nullptr)
      return;
    // A string that does not parse under an explicit datetime mapping is dropped without a log
    // line, unlike an instant out of range, which processTime logs.
    auto instant = parser->ParseDateTime(text);
    if (instant.ok())
      processTime(ctx, fm, *instant, pathString);
  }
}

void processFloat64(walkContext& ctx, const FieldMapping& fm, double number,
                    const std::string& pathString) {
  if (fm.Type != "number")
    return;
  std::string fieldName = getFieldName(pathString, ctx.path, fm);
  ctx.doc.AddField(
      document::NewNumericFieldWithIndexingOptions(fieldName, ctx.indexes, number, fm.Options()));
  excludeIfNeeded(ctx, fm, std::move(fieldName));
}

void processBoolean(walkContext& ctx, const FieldMapping& fm, bool flag,
                    const std::string& pathString) {
  if (fm.Type != "boolean")
    return;
  std::string fieldName = getFieldName(pathString, ctx.path, fm);
  ctx.doc.AddField(
      document::NewBooleanFieldWithIndexingOptions(fieldName, ctx.indexes, flag, fm.Options()));
  excludeIfNeeded(ctx, fm, std::move(fieldName));
}

// REQUIRES: a numeric kind, since the default branch reads the double and std::get throws on a
// mismatch. Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
double asFloat64(const Value& v) {
  switch (v.kind()) {
    case Kind::kInt:
      return static_cast<double>(v.AsInt());
    case Kind::kUint:
      return static_cast<double>(v.AsUint());
    default:
      return v.AsFloat();
  }
}

// Declared early because the two functions recurse into each other: processProperty hands
// composites to walkDocument, which hands each child back.
void walkDocument(walkContext& ctx, const Value& value);

// Applies the mapping to the value at the current path. A mapping found exactly at that path
// decides alone for a leaf: its Fields are tried in turn, and with no Fields the leaf adds nothing
// even where the surroundings are dynamic. Without one, the closest mapping's Dynamic flag decides
// whether a field is made up.
void processProperty(walkContext& ctx, const Value& value) {
  std::string pathString = encodePath(ctx.path);
  const DocumentMapping* sub = ctx.dm.documentMappingForPath(pathString);
  const DocumentMapping& closest = ctx.dm.closestDocMapping(pathString);
  // Returning before the switch cuts off the whole subtree: with "secret" disabled, "secret.pin"
  // is never visited.
  if (sub != nullptr && !sub->Enabled)
    return;

  switch (value.kind()) {
    case Kind::kString: {
      std::string_view text = value.AsString();
      if (sub != nullptr) {
        for (const FieldMapping& fm : sub->Fields) processString(ctx, fm, text, pathString);
      } else if (closest.Dynamic) {
        auto parser = ctx.im.DateTimeParserNamed(ctx.im.DefaultDateTimeParser);
        if (parser == nullptr)
          return;
        auto instant = parser->ParseDateTime(text);
        // Dates are tried before text. "2021-02-30" does not parse and becomes text, while
        // "2300-01-01" parses, goes to processTime and is dropped there as out of range.
        if (!instant.ok()) {
          processString(ctx, dynamicFieldMapping(ctx.im, "text", true), text, pathString);
        } else {
          processTime(ctx, dynamicFieldMapping(ctx.im, "datetime", false), *instant, pathString);
        }
      }
      return;
    }
    case Kind::kInt:
    case Kind::kUint:
    case Kind::kFloat64:
    case Kind::kFloat32: {
      double number = asFloat64(value);
      if (sub != nullptr) {
        for (const FieldMapping& fm : sub->Fields) processFloat64(ctx, fm, number, pathString);
      } else if (closest.Dynamic) {
        processFloat64(ctx, dynamicFieldMapping(ctx.im, "number", false), number, pathString);
      }
      return;
    }
    case Kind::kBool: {
      bool flag = value.AsBool();
      if (sub != nullptr) {
        for (const FieldMapping& fm : sub->Fields) processBoolean(ctx, fm, flag, pathString);
      } else if (closest.Dynamic) {
        processBoolean(ctx, dynamicFieldMapping(ctx.im, "boolean", false), flag, pathString);
      }
      return;
    }
    case Kind::kInstant: {
      analysis::Instant instant = value.AsInstant();
      if (sub != nullptr) {
        for (const FieldMapping& fm : sub->Fields) processTime(ctx, fm, instant, pathString);
      } else if (closest.Dynamic) {
        processTime(ctx, dynamicFieldMapping(ctx.im, "datetime", false), instant, pathString);
      }
      return;
    }
    case Kind::kRecord:
    case Kind::kMap:
    case Kind::kList:
    case Kind::kReference: {
      // Geo points are not read by this engine, so "geopoint" field mappings take nothing here.
      if (sub != nullptr && value.RendersText()) {
        std::optional<std::string> text;
        bool rendered = false;
        // The renderer runs at most once, and only when a text mapping wants it; its result,
        // including none, is reused for further text mappings.
        for (const FieldMapping& fm : sub->Fields) {
          if (fm.Type != "text")
            continue;
          if (!rendered) {
            text = value.RenderText();
            rendered = true;
          }
          if (text)
            processString(ctx, fm, *text, pathString);
        }
      }
      // Rendering does not replace the walk: a rendered map at "where" with a "lat" entry can
      // yield both "where" and "where.lat".
      walkDocument(ctx, value);
      return;
    }
    default:
      walkDocument(ctx, value);
      return;
  }
}

// Picks a path name for each exported field and processes its value there. The name comes from the
// tag if it gives one, else from the field; a field left unnamed is processed at the record's own
// path.
void walkRecord(walkContext& ctx, const Value& value) {
  std::string_view tagKey = ctx.dm.StructTagKey;
  if (tagKey.empty())
    tagKey = "json";
  for (const RecordField& field : value.Fields()) {
    if (!field.Exported)
      continue;
    std::string_view name = field.Name;
    // Only a record embedded directly loses its name, so its "City" surfaces as "City". An
    // embedded reference to a record keeps its field name and gives "Ptr.City".
    bool embeddedRecord = field.Embedded && field.Value.kind() == Kind::kRecord;
    if (embeddedRecord)
      name = {};
    if (std::optional<std::string_view> tag = field.Tag(tagKey)) {
      // With no comma, find returns npos and substr takes the whole tag. "title,omitempty" gives
      // "title"; ",omitempty" gives an empty name, so a plain field keeps its own.
      std::string_view tagName = tag->substr(0, tag->find(','));
      if (tagName == "-")
        continue;
      if (!tagName.empty() || field.Embedded)
        name = tagName;
    }
    // Remembered so that the pop matches the push; an unbalanced path would misname the fields
    // that follow.
    bool pushed = !name.empty();
    if (pushed)
      ctx.path.push_back(name);
    processProperty(ctx, field.Value);
    if (pushed)
      ctx.path.pop_back();
  }
}

void walkDocument(walkContext& ctx, const Value& value) {
  // Values nested beyond the limit are skipped silently, which bounds the stack. The check
  // precedes the increment, so this return leaves depth balanced.
  if (ctx.depth >= kMaxWalkDepth)
    return;
  ++ctx.depth;
  switch (value.kind()) {
    case Kind::kMap:
      for (const auto& [key, entry] : value.Entries()) {
        // The key is one element whatever it contains, dots included. The path holds a view of it,
        // valid because the map outlives the walk.
        ctx.path.push_back(key);
        processProperty(ctx, entry);
        ctx.path.pop_back();
      }
      break;
    case Kind::kRecord:
      walkRecord(ctx, value);
      break;
    case Kind::kList: {
      std::span<const Value> items = value.Items();
      for (size_t i = 0; i < items.size(); ++i) {
        ctx.indexes.push_back(i);
        processProperty(ctx, items[i]);
        ctx.indexes.pop_back();
      }
      break;
    }
    case Kind::kReference:
      // The target is processed at the same path and indexes, so references do not show in field
      // names. A null reference adds nothing.
      if (const Value* target = value.Target())
        processProperty(ctx, *target);
      break;
    // Reached for a scalar root only, as processProperty handles nested scalars itself. The path
    // is then empty, and so is the dynamic field's name.
    case Kind::kString:
    case Kind::kInt:
    case Kind::kUint:
    case Kind::kFloat64:
    case Kind::kFloat32:
    case Kind::kBool:
      processProperty(ctx, value);
      break;
    default:
      break;
  }
  // Each case must break to here; a return inside the switch would leave depth raised and cut
  // later siblings short.
  --ctx.depth;
}

// The type name of a value: its classifiers first, then the type field, then the default type.
std::string determineType(const IndexMappingImpl& im, const Value& value) {
  if (auto t = value.TrovelType())
    return std::string(*t);
  if (auto t = value.Type())
    return std::string(*t);
  // References are followed on the way to the type field, but not at its end: a reference to a
  // string is not a string, so the default type applies.
  const Value* typeValue = lookupPropertyPath(value, im.TypeField);
  if (typeValue != nullptr && typeValue->kind() == Kind::kString)
    return std::string(typeValue->AsString());
  return im.DefaultType;
}

// Takes one step of a lookup, or returns null. References are followed first; lists, scalars and
// maps with other keys have no parts.
const Value* lookupPropertyPathPart(const Value* value, std::string_view part) {
  while (value != nullptr && value->kind() == Kind::kReference) value = value->Target();
  if (value == nullptr)
    return nullptr;
  if (value->kind() == Kind::kMap) {
    for (const auto& [key, entry] : value->Entries()) {
      if (key == part)
        return &entry;
    }
  } else if (value->kind() == Kind::kRecord) {
    for (const RecordField& field : value->Fields()) {
      // Matches the field's Name and ignores tags, unlike walkRecord, and does not search embedded
      // records.
      if (field.Exported && field.Name == part)
        return &field.Value;
    }
  }
  return nullptr;
}

}  // namespace

// The result points into `value` and must not be used after it is gone.
const Value* lookupPropertyPath(const Value& value, std::string_view path) {
  const Value* current = &value;
  for (std::string_view part : decodePath(path)) {
    current = lookupPropertyPathPart(current, part);
    if (current == nullptr)
      return nullptr;
  }
  return current;
}

// Chooses a document mapping by type name, walks the value and then adds "_all". State that
// changes lives in the per-call context, which lets threads share one mapping as long as nobody
// alters it meanwhile. A type without its own mapping uses DefaultMapping; a disabled mapping
// gives an OK status and no fields, not even "_all".
Status IndexMappingImpl::MapDocument(document::Document& doc, const Value& value) const {
  std::string typeName = determineType(*this, value);
  auto it = TypeMapping.find(typeName);
  const DocumentMapping& dm = it != TypeMapping.end() ? it->second : DefaultMapping;
  if (!dm.Enabled)
    return Status();

  walkContext ctx(doc, *this, dm);
  walkDocument(ctx, value);

  const DocumentMapping* allMapping = dm.documentMappingForPath("_all");
  if (allMapping == nullptr || allMapping->Enabled) {
    // Must follow the walk, which collects the exclusions moved in here. The composite takes each
    // field by default except the names listed.
    doc.AddField(document::NewCompositeFieldWithIndexingOptions(
        "_all", true, {}, std::move(ctx.excludedFromAll),
        document::OptionIndexed | document::OptionTermVectors));
  }
  return Status();
}

}  // namespace trovel::mapping
