/*
 * Keeps the process-wide constructor tables and builds components from them. The Register
 * functions fill the tables through registerOrDie, and the Build functions, which the kind caches
 * call, share the build template for lookup, construction and error wording. Stores and index
 * types have no Build function: callers fetch the constructor by name and call it themselves. The
 * tables carry no lock, so registration has to be finished before other threads look anything up.
 */
#include "trovel/registry/registry.h"

#include <cstdio>
#include <cstdlib>

namespace trovel::registry {

namespace {

// The tables, each a function-local static so that construction order never matters.
ConstructorTable<CharFilterConstructor>& charFilters() {
  // Built on the first call, so a registration made during static initialization still finds a
  // live table. The word given here appears in the duplicate, "no ... registered" and "error
  // building" messages.
  static ConstructorTable<CharFilterConstructor> t("char filter");
  return t;
}
ConstructorTable<TokenizerConstructor>& tokenizers() {
  static ConstructorTable<TokenizerConstructor> t("tokenizer");
  return t;
}
ConstructorTable<TokenMapConstructor>& tokenMaps() {
  static ConstructorTable<TokenMapConstructor> t("token map");
  return t;
}
ConstructorTable<TokenFilterConstructor>& tokenFilters() {
  static ConstructorTable<TokenFilterConstructor> t("token filter");
  return t;
}
ConstructorTable<AnalyzerConstructor>& analyzers() {
  static ConstructorTable<AnalyzerConstructor> t("analyzer");
  return t;
}
ConstructorTable<DateTimeParserConstructor>& dateTimeParsers() {
  static ConstructorTable<DateTimeParserConstructor> t("date time parser");
  return t;
}
ConstructorTable<FragmentFormatterConstructor>& fragmentFormatters() {
  static ConstructorTable<FragmentFormatterConstructor> t("fragment formatter");
  return t;
}
ConstructorTable<FragmenterConstructor>& fragmenters() {
  static ConstructorTable<FragmenterConstructor> t("fragmenter");
  return t;
}
ConstructorTable<HighlighterConstructor>& highlighters() {
  static ConstructorTable<HighlighterConstructor> t("highlighter");
  return t;
}
// This table and the next are never passed to build, so their words show up in the duplicate
// message alone.
ConstructorTable<KVStoreConstructor>& stores() {
  static ConstructorTable<KVStoreConstructor> t("store");
  return t;
}
ConstructorTable<IndexTypeConstructor>& indexTypes() {
  // A second registration of "x" prints "attempted to register duplicate index encoding named
  // 'x'", not "index type".
  static ConstructorTable<IndexTypeConstructor> t("index encoding");
  return t;
}

// Ctor is deduced from both the table and the constructor, so pairing a table with another kind's
// constructor does not compile. Both values are moved into the table, which then owns them.
template <typename Ctor>
void registerOrDie(ConstructorTable<Ctor>& table, std::string name, Ctor ctor) {
  Status s = table.Add(std::move(name), std::move(ctor));
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    // abort need not flush stdio buffers, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
  }
}

// T cannot be deduced from the arguments, so each caller spells it out, while Ctor follows from
// the table. Nothing is stored here: calling a Build function twice runs the constructor twice,
// and keeping the result is the kind cache's work.
template <typename T, typename Ctor>
Result<std::shared_ptr<const T>> build(const ConstructorTable<Ctor>& table,
                                       std::string_view typeName, const ConfigMap& config,
                                       Cache& cache) {
  // Points into the table, so the constructor is called without copying the std::function.
  const Ctor* ctor = table.Find(typeName);
  // The text says "name or type" because a lookup by name passes the name as the type:
  // TokenizerNamed("foo") with no such entry gives "no tokenizer with name or type 'foo'
  // registered".
  if (ctor == nullptr)
    return Status::Errorf("no {} with name or type '{}' registered", table.kind(), typeName);
  // The constructor may call back into the cache and so reach this function again for a
  // sub-component, before the outer component is stored.
  Result<std::shared_ptr<const T>> built = (*ctor)(config, cache);
  // Prefixes add up when a constructor returns a sub-component's error as it is, for instance
  // "error building analyzer: error building token filter: ...", with the outermost kind first.
  if (!built)
    return Status::Wrap(built.status(), fmt::format("error building {}: ", table.kind()));
  return built;
}

}  // namespace

// The constructor must hold a callable. An empty std::function would be stored without complaint,
// and calling it in build would throw std::bad_function_call.
void RegisterCharFilter(std::string name, CharFilterConstructor ctor) {
  registerOrDie(charFilters(), std::move(name), std::move(ctor));
}
void RegisterTokenizer(std::string name, TokenizerConstructor ctor) {
  registerOrDie(tokenizers(), std::move(name), std::move(ctor));
}
void RegisterTokenMap(std::string name, TokenMapConstructor ctor) {
  registerOrDie(tokenMaps(), std::move(name), std::move(ctor));
}
void RegisterTokenFilter(std::string name, TokenFilterConstructor ctor) {
  registerOrDie(tokenFilters(), std::move(name), std::move(ctor));
}
void RegisterAnalyzer(std::string name, AnalyzerConstructor ctor) {
  registerOrDie(analyzers(), std::move(name), std::move(ctor));
}
void RegisterDateTimeParser(std::string name, DateTimeParserConstructor ctor) {
  registerOrDie(dateTimeParsers(), std::move(name), std::move(ctor));
}
void RegisterFragmentFormatter(std::string name, FragmentFormatterConstructor ctor) {
  registerOrDie(fragmentFormatters(), std::move(name), std::move(ctor));
}
void RegisterFragmenter(std::string name, FragmenterConstructor ctor) {
  registerOrDie(fragmenters(), std::move(name), std::move(ctor));
}
void RegisterHighlighter(std::string name, HighlighterConstructor ctor) {
  registerOrDie(highlighters(), std::move(name), std::move(ctor));
}
// Store constructors take a merge operator in place of a Cache, and index type constructors a
// store name and a queue, which is why neither fits build.
void RegisterKVStore(std::string name, KVStoreConstructor ctor) {
  registerOrDie(stores(), std::move(name), std::move(ctor));
}
void RegisterIndexType(std::string name, IndexTypeConstructor ctor) {
  registerOrDie(indexTypes(), std::move(name), std::move(ctor));
}

// The result must be tested for null before it is called.
const KVStoreConstructor* KVStoreConstructorByName(std::string_view name) {
  return stores().Find(name);
}
// The constructor found here receives the store's name, not an open store.
const IndexTypeConstructor* IndexTypeConstructorByName(std::string_view name) {
  return indexTypes().Find(name);
}

// The signature has to stay equal to ConcurrentCache's BuildFunc for this kind, because the kind
// cache passes the function as a plain pointer.
Result<std::shared_ptr<const analysis::CharFilter>> CharFilterBuild(std::string_view typeName,
                                                                    const ConfigMap& config,
                                                                    Cache& cache) {
  return build<analysis::CharFilter>(charFilters(), typeName, config, cache);
}
Result<std::shared_ptr<const analysis::Tokenizer>> TokenizerBuild(std::string_view typeName,
                                                                  const ConfigMap& config,
                                                                  Cache& cache) {
  return build<analysis::Tokenizer>(tokenizers(), typeName, config, cache);
}
Result<std::shared_ptr<const analysis::TokenMap>> TokenMapBuild(std::string_view typeName,
                                                                const ConfigMap& config,
                                                                Cache& cache) {
  return build<analysis::TokenMap>(tokenMaps(), typeName, config, cache);
}
Result<std::shared_ptr<const analysis::TokenFilter>> TokenFilterBuild(std::string_view typeName,
                                                                      const ConfigMap& config,
                                                                      Cache& cache) {
  return build<analysis::TokenFilter>(tokenFilters(), typeName, config, cache);
}
// A first AnalyzerNamed("x") arrives here with "x" as the type and the empty configuration, so a
// type can be used by bare name only if its constructor accepts having no settings.
Result<std::shared_ptr<const analysis::Analyzer>> AnalyzerBuild(std::string_view typeName,
                                                                const ConfigMap& config,
                                                                Cache& cache) {
  return build<analysis::Analyzer>(analyzers(), typeName, config, cache);
}
Result<std::shared_ptr<const analysis::DateTimeParser>> DateTimeParserBuild(
    std::string_view typeName, const ConfigMap& config, Cache& cache) {
  return build<analysis::DateTimeParser>(dateTimeParsers(), typeName, config, cache);
}
// For this kind and the two below, Cache has no shorthand methods; callers go through its
// FragmentFormatters, Fragmenters and Highlighters members and pass the Cache themselves.
Result<std::shared_ptr<const FragmentFormatter>> FragmentFormatterBuild(std::string_view typeName,
                                                                        const ConfigMap& config,
                                                                        Cache& cache) {
  return build<FragmentFormatter>(fragmentFormatters(), typeName, config, cache);
}
Result<std::shared_ptr<const Fragmenter>> FragmenterBuild(std::string_view typeName,
                                                          const ConfigMap& config, Cache& cache) {
  return build<Fragmenter>(fragmenters(), typeName, config, cache);
}
Result<std::shared_ptr<const Highlighter>> HighlighterBuild(std::string_view typeName,
                                                            const ConfigMap& config, Cache& cache) {
  return build<Highlighter>(highlighters(), typeName, config, cache);
}

}  // namespace trovel::registry
