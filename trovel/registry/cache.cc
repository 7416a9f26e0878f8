/*
 * Looks up and defines named components, building each through the registry and storing it for
 * later callers. Cache's own methods come first: they read the "type" entry when defining, then
 * pass themselves on to the matching kind cache, so that a constructor can fetch its
 * sub-components from the same Cache. The kind caches' methods are stamped out by one macro and
 * hand the kind's build function to ConcurrentCache, which does the locking and storing.
 * Constructors must be registered before the first lookup or definition that needs them; a failed
 * build stores nothing, so the same name can be tried again.
 */
#include "trovel/registry/cache.h"

#include <fmt/format.h>

namespace trovel::registry {

// One shared object, created on the first call, which ConcurrentCache returns and definedAs
// recognises through Status::Is.
const Status& ErrAlreadyDefined() {
  static const Status kErr = Status::Error("item already defined");
  return kErr;
}

namespace {

// A DefineItem result with ErrAlreadyDefined worded for the kind; other errors pass through.
template <typename T>
Result<T> definedAs(Result<T> r, std::string_view kind, std::string_view name) {
  // ConcurrentCache does not know its kind, so the wording is added here: defining a second
  // analyzer "en" gives "analyzer named 'en' already defined".
  if (!r && r.status().Is(ErrAlreadyDefined()))
    return Status::Errorf("{} named '{}' already defined", kind, name);
  return r;
}

}  // namespace

// Kind is pasted into the class, method and build function names: CharFilter yields
// CharFilterCache::CharFilterNamed, DefineCharFilter and &CharFilterBuild. T is passed separately
// because a qualified name cannot be pasted. The word is used in the duplicate message alone.
#define TROVEL_KIND_CACHE_(Kind, T, word)                                                          \
  Result<std::shared_ptr<const T>> Kind##Cache::Kind##Named(std::string_view name, Cache& cache) { \
    return cache_.ItemNamed(name, cache, &Kind##Build);                                            \
  }                                                                                                \
  Result<std::shared_ptr<const T>> Kind##Cache::Define##Kind(                                      \
      std::string_view name, std::string_view typeName, const ConfigMap& config, Cache& cache) {   \
    return definedAs(cache_.DefineItem(name, typeName, config, cache, &Kind##Build), word, name);  \
  }

// The words match those given to the constructor tables in registry.cc, so duplicate and build
// errors name a kind alike.
TROVEL_KIND_CACHE_(CharFilter, analysis::CharFilter, "char filter")
TROVEL_KIND_CACHE_(Tokenizer, analysis::Tokenizer, "tokenizer")
TROVEL_KIND_CACHE_(TokenMap, analysis::TokenMap, "token map")
TROVEL_KIND_CACHE_(TokenFilter, analysis::TokenFilter, "token filter")
TROVEL_KIND_CACHE_(Analyzer, analysis::Analyzer, "analyzer")
TROVEL_KIND_CACHE_(DateTimeParser, analysis::DateTimeParser, "date time parser")
TROVEL_KIND_CACHE_(FragmentFormatter, FragmentFormatter, "fragment formatter")
TROVEL_KIND_CACHE_(Fragmenter, Fragmenter, "fragmenter")
TROVEL_KIND_CACHE_(Highlighter, Highlighter, "highlighter")

#undef TROVEL_KIND_CACHE_

namespace {

std::string typeNameOf(const ConfigMap& v) {
  switch (v.type()) {
    case ConfigMap::value_t::null:
      return "<nil>";
    case ConfigMap::value_t::boolean:
      return "bool";
    case ConfigMap::value_t::number_integer:
      return "int";
    case ConfigMap::value_t::number_unsigned:
      return "uint";
    case ConfigMap::value_t::number_float:
      return "float64";
    case ConfigMap::value_t::array:
      return "[]interface {}";
    case ConfigMap::value_t::object:
      return "map[string]interface {}";
    case ConfigMap::value_t::binary:
      return "[]uint8";
    // Strings land here, though typeFromConfig asks only about values that are not strings.
    default:
      return "string";
  }
}

}  // namespace

Result<std::string> typeFromConfig(const ConfigMap& config) {
  // A configuration that is no object, such as null or an array, gets the same error as an object
  // without the key. A key that is present but null differs: {"type": null} gives "'type' property
  // must be a string, not <nil>".
  if (!config.is_object())
    return Status::Error("'type' property is not defined");
  auto it = config.find("type");
  if (it == config.end())
    return Status::Error("'type' property is not defined");
  if (!it->is_string())
    return Status::Errorf("'type' property must be a string, not {}", typeNameOf(*it));
  // An empty string is accepted here; whether such a type exists is decided by the table lookup in
  // build.
  return it->get<std::string>();
}

// A name not yet stored is also tried as a registered type. A successful lookup therefore takes
// the name, and a later definition under it fails as already defined.
Result<std::shared_ptr<const analysis::CharFilter>> Cache::CharFilterNamed(std::string_view name) {
  return CharFilters.CharFilterNamed(name, *this);
}
Result<std::shared_ptr<const analysis::Tokenizer>> Cache::TokenizerNamed(std::string_view name) {
  return Tokenizers.TokenizerNamed(name, *this);
}
Result<std::shared_ptr<const analysis::TokenMap>> Cache::TokenMapNamed(std::string_view name) {
  return TokenMaps.TokenMapNamed(name, *this);
}
Result<std::shared_ptr<const analysis::TokenFilter>> Cache::TokenFilterNamed(
    std::string_view name) {
  return TokenFilters.TokenFilterNamed(name, *this);
}
Result<std::shared_ptr<const analysis::Analyzer>> Cache::AnalyzerNamed(std::string_view name) {
  return Analyzers.AnalyzerNamed(name, *this);
}
Result<std::shared_ptr<const analysis::DateTimeParser>> Cache::DateTimeParserNamed(
    std::string_view name) {
  return DateTimeParsers.DateTimeParserNamed(name, *this);
}

// The type is resolved before the kind cache is asked, so a bad "type" entry is reported even when
// the name is taken. The constructor receives the whole configuration, "type" included.
Result<std::shared_ptr<const analysis::CharFilter>> Cache::DefineCharFilter(
    std::string_view name, const ConfigMap& config) {
  TROVEL_ASSIGN_OR_RETURN(std::string typ, typeFromConfig(config));
  return CharFilters.DefineCharFilter(name, typ, config, *this);
}
Result<std::shared_ptr<const analysis::Tokenizer>> Cache::DefineTokenizer(std::string_view name,
                                                                          const ConfigMap& config) {
  // Checked by hand, not with the macro, because the message carries the component's name; the
  // original status is kept as the cause.
  Result<std::string> typ = typeFromConfig(config);
  if (!typ) {
    return Status::WithCause(
        fmt::format("cannot resolve '{}' tokenizer type: {}", name, typ.status().message()),
        typ.status());
  }
  return Tokenizers.DefineTokenizer(name, *typ, config, *this);
}
Result<std::shared_ptr<const analysis::TokenMap>> Cache::DefineTokenMap(std::string_view name,
                                                                        const ConfigMap& config) {
  TROVEL_ASSIGN_OR_RETURN(std::string typ, typeFromConfig(config));
  return TokenMaps.DefineTokenMap(name, typ, config, *this);
}
Result<std::shared_ptr<const analysis::TokenFilter>> Cache::DefineTokenFilter(
    std::string_view name, const ConfigMap& config) {
  TROVEL_ASSIGN_OR_RETURN(std::string typ, typeFromConfig(config));
  return TokenFilters.DefineTokenFilter(name, typ, config, *this);
}
// Custom components that the analyzer's constructor looks up by name must be defined first, or
// their names are tried as registered types.
Result<std::shared_ptr<const analysis::Analyzer>> Cache::DefineAnalyzer(std::string_view name,
                                                                        const ConfigMap& config) {
  TROVEL_ASSIGN_OR_RETURN(std::string typ, typeFromConfig(config));
  return Analyzers.DefineAnalyzer(name, typ, config, *this);
}
Result<std::shared_ptr<const analysis::DateTimeParser>> Cache::DefineDateTimeParser(
    std::string_view name, const ConfigMap& config) {
  TROVEL_ASSIGN_OR_RETURN(std::string typ, typeFromConfig(config));
  return DateTimeParsers.DefineDateTimeParser(name, typ, config, *this);
}

// Built in place on the heap, since the mutex inside each kind cache cannot be moved.
std::unique_ptr<Cache> NewCache() { return std::make_unique<Cache>(); }

}  // namespace trovel::registry
