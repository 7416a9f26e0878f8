// The global tables of named component constructors, filled once at start-up by each component
// package's registration function (see trovel/builtins) and read-only afterwards, so lookups need
// no lock. Registration happens on the start-up thread only.
//
// The store and index-type tables only name the index packages' types: the registry sits below
// them and must not include them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "trovel/analysis/analysis.h"
#include "trovel/base/config_map.h"
#include "trovel/base/status.h"

namespace trovel::index::store {
class KVStore;
class MergeOperator;
}  // namespace trovel::index::store

namespace trovel::index {
class InvertedIndex;
class AnalysisQueue;
}  // namespace trovel::index

namespace trovel::registry {

class Cache;

// Highlighting components. Nothing on this program's road builds one; the kinds exist so that the
// tables and caches have their full shape.
class FragmentFormatter {
 public:
  virtual ~FragmentFormatter() = default;
};
class Fragmenter {
 public:
  virtual ~Fragmenter() = default;
};
class Highlighter {
 public:
  virtual ~Highlighter() = default;
};

// Constructors of the cached kinds take the component's configuration and the Cache they may
// fetch sub-components from (re-entering it is safe: no cache lock is held while building).
template <typename T>
using ComponentConstructor =
    std::function<Result<std::shared_ptr<const T>>(const ConfigMap& config, Cache& cache)>;

using CharFilterConstructor = ComponentConstructor<analysis::CharFilter>;
using TokenizerConstructor = ComponentConstructor<analysis::Tokenizer>;
using TokenMapConstructor = ComponentConstructor<analysis::TokenMap>;
using TokenFilterConstructor = ComponentConstructor<analysis::TokenFilter>;
using AnalyzerConstructor = ComponentConstructor<analysis::Analyzer>;
using DateTimeParserConstructor = ComponentConstructor<analysis::DateTimeParser>;
using FragmentFormatterConstructor = ComponentConstructor<FragmentFormatter>;
using FragmenterConstructor = ComponentConstructor<Fragmenter>;
using HighlighterConstructor = ComponentConstructor<Highlighter>;

// A key-value store over a merge operator, which is borrowed and outlives the store.
using KVStoreConstructor = std::function<Result<std::unique_ptr<index::store::KVStore>>(
    const index::store::MergeOperator* mo, const ConfigMap& config)>;

// An index over the named store; the analysis queue is borrowed and outlives the index.
using IndexTypeConstructor = std::function<Result<std::unique_ptr<index::InvertedIndex>>(
    const std::string& storeName, const ConfigMap& storeConfig, index::AnalysisQueue* queue)>;

// A table from name to constructor. The global tables are instances of it; tests may make their
// own to exercise duplicate handling without stopping the process.
template <typename Ctor>
class ConstructorTable {
 public:
  // `kind` is the word used in the duplicate message ("analyzer", "index encoding", ...).
  explicit ConstructorTable(std::string kind) : kind_(std::move(kind)) {}

  // Adds `ctor` under `name`. A name already present is refused with
  // "attempted to register duplicate <kind> named '<name>'" and the table is unchanged.
  Status Add(std::string name, Ctor ctor) {
    if (table_.find(name) != table_.end())
      return Status::Errorf("attempted to register duplicate {} named '{}'", kind_, name);
    table_.emplace(std::move(name), std::move(ctor));
    return Status();
  }

  // The constructor registered under `name`, or null. The pointer stays valid for the life of the
  // table (entries are never removed).
  const Ctor* Find(std::string_view name) const {
    auto it = table_.find(name);
    return it == table_.end() ? nullptr : &it->second;
  }

  const std::string& kind() const { return kind_; }
  size_t size() const { return table_.size(); }

 private:
  std::string kind_;
  std::unordered_map<std::string, Ctor, analysis::detail::StringHash, analysis::detail::StringEq>
      table_;
};

// Registration, called only from start-up code (the packages' Register functions). A duplicate
// name prints "attempted to register duplicate <kind> named '<name>'" on standard error and
// aborts the process: it is a programming fault found at start-up.
void RegisterCharFilter(std::string name, CharFilterConstructor ctor);
void RegisterTokenizer(std::string name, TokenizerConstructor ctor);
void RegisterTokenMap(std::string name, TokenMapConstructor ctor);
void RegisterTokenFilter(std::string name, TokenFilterConstructor ctor);
void RegisterAnalyzer(std::string name, AnalyzerConstructor ctor);
void RegisterDateTimeParser(std::string name, DateTimeParserConstructor ctor);
void RegisterFragmentFormatter(std::string name, FragmentFormatterConstructor ctor);
void RegisterFragmenter(std::string name, FragmenterConstructor ctor);
void RegisterHighlighter(std::string name, HighlighterConstructor ctor);
void RegisterKVStore(std::string name, KVStoreConstructor ctor);
void RegisterIndexType(std::string name, IndexTypeConstructor ctor);

// Lookups of the store and index-type tables; null when the name is not registered (callers
// word their own errors). The pointers stay valid for the life of the process.
const KVStoreConstructor* KVStoreConstructorByName(std::string_view name);
const IndexTypeConstructor* IndexTypeConstructorByName(std::string_view name);

// Builds a component of the registered type `typeName` with `config`, fetching sub-components
// from `cache`. Errors: "no <kind> with name or type '<typeName>' registered"; a constructor
// error comes back as "error building <kind>: <its text>" with the constructor's error as cause.
Result<std::shared_ptr<const analysis::CharFilter>> CharFilterBuild(std::string_view typeName,
                                                                    const ConfigMap& config,
                                                                    Cache& cache);
Result<std::shared_ptr<const analysis::Tokenizer>> TokenizerBuild(std::string_view typeName,
                                                                  const ConfigMap& config,
                                                                  Cache& cache);
Result<std::shared_ptr<const analysis::TokenMap>> TokenMapBuild(std::string_view typeName,
                                                                const ConfigMap& config,
                                                                Cache& cache);
Result<std::shared_ptr<const analysis::TokenFilter>> TokenFilterBuild(std::string_view typeName,
                                                                      const ConfigMap& config,
                                                                      Cache& cache);
Result<std::shared_ptr<const analysis::Analyzer>> AnalyzerBuild(std::string_view typeName,
                                                                const ConfigMap& config,
                                                                Cache& cache);
Result<std::shared_ptr<const analysis::DateTimeParser>> DateTimeParserBuild(
    std::string_view typeName, const ConfigMap& config, Cache& cache);
Result<std::shared_ptr<const FragmentFormatter>> FragmentFormatterBuild(std::string_view typeName,
                                                                        const ConfigMap& config,
                                                                        Cache& cache);
Result<std::shared_ptr<const Fragmenter>> FragmenterBuild(std::string_view typeName,
                                                          const ConfigMap& config, Cache& cache);
Result<std::shared_ptr<const Highlighter>> HighlighterBuild(std::string_view typeName,
                                                            const ConfigMap& config, Cache& cache);

}  // namespace trovel::registry
