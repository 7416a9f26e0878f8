// The per-mapping cache of built components: one kind cache per component kind, each building a
// named component on first use and keeping it for the life of the mapping.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "trovel/analysis/analysis.h"
#include "trovel/base/config_map.h"
#include "trovel/base/status.h"
#include "trovel/registry/registry.h"

namespace trovel::registry {

// The sentinel "item already defined".
const Status& ErrAlreadyDefined();

// A name-to-component map behind a reader/writer lock. Builds run with no lock held, so a
// constructor may re-enter any kind cache of the same Cache, and two threads may build one name
// at once: the first to store wins and both get the stored item. Entries are never replaced or
// removed. Safe for use by any number of threads.
template <typename T>
class ConcurrentCache {
 public:
  using Item = std::shared_ptr<const T>;
  using BuildFunc = Result<Item> (*)(std::string_view typeName, const ConfigMap& config,
                                     Cache& cache);

  // The item stored under `name`; when absent, builds one with `name` as the type name and no
  // configuration, and stores it. A build error is returned and nothing is stored.
  Result<Item> ItemNamed(std::string_view name, Cache& cache, BuildFunc build) {
    {
      std::shared_lock lock(mu_);
      auto it = items_.find(name);
      if (it != items_.end())
        return it->second;
    }
    static const ConfigMap kNoConfig = EmptyConfig();
    TROVEL_ASSIGN_OR_RETURN(Item item, build(name, kNoConfig, cache));
    std::scoped_lock lock(mu_);
    auto [it, inserted] = items_.try_emplace(std::string(name), std::move(item));
    return it->second;
  }

  // Builds an item of type `typeName` with `config` and stores it under `name`.
  // ErrAlreadyDefined when the name is present, before or after the build.
  Result<Item> DefineItem(std::string_view name, std::string_view typeName, const ConfigMap& config,
                          Cache& cache, BuildFunc build) {
    {
      std::shared_lock lock(mu_);
      if (items_.find(name) != items_.end())
        return ErrAlreadyDefined();
    }
    TROVEL_ASSIGN_OR_RETURN(Item item, build(typeName, config, cache));
    std::scoped_lock lock(mu_);
    auto [it, inserted] = items_.try_emplace(std::string(name), std::move(item));
    if (!inserted)
      return ErrAlreadyDefined();
    return it->second;
  }

 private:
  // Guards items_.
  std::shared_mutex mu_;
  std::unordered_map<std::string, Item, analysis::detail::StringHash, analysis::detail::StringEq>
      items_;
};

// The kind caches. Each hands out its kind only (the type parameter checks it at compile time).
class CharFilterCache {
 public:
  Result<std::shared_ptr<const analysis::CharFilter>> CharFilterNamed(std::string_view name,
                                                                      Cache& cache);
  // "char filter named '<name>' already defined" when the name is taken.
  Result<std::shared_ptr<const analysis::CharFilter>> DefineCharFilter(std::string_view name,
                                                                       std::string_view typeName,
                                                                       const ConfigMap& config,
                                                                       Cache& cache);

 private:
  ConcurrentCache<analysis::CharFilter> cache_;
};

class TokenizerCache {
 public:
  Result<std::shared_ptr<const analysis::Tokenizer>> TokenizerNamed(std::string_view name,
                                                                    Cache& cache);
  // "tokenizer named '<name>' already defined" when the name is taken.
  Result<std::shared_ptr<const analysis::Tokenizer>> DefineTokenizer(std::string_view name,
                                                                     std::string_view typeName,
                                                                     const ConfigMap& config,
                                                                     Cache& cache);

 private:
  ConcurrentCache<analysis::Tokenizer> cache_;
};

class TokenMapCache {
 public:
  Result<std::shared_ptr<const analysis::TokenMap>> TokenMapNamed(std::string_view name,
                                                                  Cache& cache);
  // "token map named '<name>' already defined" when the name is taken.
  Result<std::shared_ptr<const analysis::TokenMap>> DefineTokenMap(std::string_view name,
                                                                   std::string_view typeName,
                                                                   const ConfigMap& config,
                                                                   Cache& cache);

 private:
  ConcurrentCache<analysis::TokenMap> cache_;
};

class TokenFilterCache {
 public:
  Result<std::shared_ptr<const analysis::TokenFilter>> TokenFilterNamed(std::string_view name,
                                                                        Cache& cache);
  // "token filter named '<name>' already defined" when the name is taken.
  Result<std::shared_ptr<const analysis::TokenFilter>> DefineTokenFilter(std::string_view name,
                                                                         std::string_view typeName,
                                                                         const ConfigMap& config,
                                                                         Cache& cache);

 private:
  ConcurrentCache<analysis::TokenFilter> cache_;
};

class AnalyzerCache {
 public:
  Result<std::shared_ptr<const analysis::Analyzer>> AnalyzerNamed(std::string_view name,
                                                                  Cache& cache);
  // "analyzer named '<name>' already defined" when the name is taken.
  Result<std::shared_ptr<const analysis::Analyzer>> DefineAnalyzer(std::string_view name,
                                                                   std::string_view typeName,
                                                                   const ConfigMap& config,
                                                                   Cache& cache);

 private:
  ConcurrentCache<analysis::Analyzer> cache_;
};

class DateTimeParserCache {
 public:
  Result<std::shared_ptr<const analysis::DateTimeParser>> DateTimeParserNamed(std::string_view name,
                                                                              Cache& cache);
  // "date time parser named '<name>' already defined" when the name is taken.
  Result<std::shared_ptr<const analysis::DateTimeParser>> DefineDateTimeParser(
      std::string_view name, std::string_view typeName, const ConfigMap& config, Cache& cache);

 private:
  ConcurrentCache<analysis::DateTimeParser> cache_;
};

class FragmentFormatterCache {
 public:
  Result<std::shared_ptr<const FragmentFormatter>> FragmentFormatterNamed(std::string_view name,
                                                                          Cache& cache);
  Result<std::shared_ptr<const FragmentFormatter>> DefineFragmentFormatter(
      std::string_view name, std::string_view typeName, const ConfigMap& config, Cache& cache);

 private:
  ConcurrentCache<FragmentFormatter> cache_;
};

class FragmenterCache {
 public:
  Result<std::shared_ptr<const Fragmenter>> FragmenterNamed(std::string_view name, Cache& cache);
  Result<std::shared_ptr<const Fragmenter>> DefineFragmenter(std::string_view name,
                                                             std::string_view typeName,
                                                             const ConfigMap& config, Cache& cache);

 private:
  ConcurrentCache<Fragmenter> cache_;
};

class HighlighterCache {
 public:
  Result<std::shared_ptr<const Highlighter>> HighlighterNamed(std::string_view name, Cache& cache);
  Result<std::shared_ptr<const Highlighter>> DefineHighlighter(std::string_view name,
                                                               std::string_view typeName,
                                                               const ConfigMap& config,
                                                               Cache& cache);

 private:
  ConcurrentCache<Highlighter> cache_;
};

// One per index mapping: the nine kind caches, empty at first. Neither copyable nor movable
// (held by unique_ptr, see NewCache); safe for use by any number of threads.
class Cache {
 public:
  Cache() = default;
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // Shorthands for the kind caches' lookups, passing this cache.
  Result<std::shared_ptr<const analysis::CharFilter>> CharFilterNamed(std::string_view name);
  Result<std::shared_ptr<const analysis::Tokenizer>> TokenizerNamed(std::string_view name);
  Result<std::shared_ptr<const analysis::TokenMap>> TokenMapNamed(std::string_view name);
  Result<std::shared_ptr<const analysis::TokenFilter>> TokenFilterNamed(std::string_view name);
  Result<std::shared_ptr<const analysis::Analyzer>> AnalyzerNamed(std::string_view name);
  Result<std::shared_ptr<const analysis::DateTimeParser>> DateTimeParserNamed(
      std::string_view name);

  // Defines a named component whose type is the configuration's "type" entry. Errors of the type
  // entry: "'type' property is not defined", "'type' property must be a string, not <type>";
  // DefineTokenizer alone words them "cannot resolve '<name>' tokenizer type: <error>".
  Result<std::shared_ptr<const analysis::CharFilter>> DefineCharFilter(std::string_view name,
                                                                       const ConfigMap& config);
  Result<std::shared_ptr<const analysis::Tokenizer>> DefineTokenizer(std::string_view name,
                                                                     const ConfigMap& config);
  Result<std::shared_ptr<const analysis::TokenMap>> DefineTokenMap(std::string_view name,
                                                                   const ConfigMap& config);
  Result<std::shared_ptr<const analysis::TokenFilter>> DefineTokenFilter(std::string_view name,
                                                                         const ConfigMap& config);
  Result<std::shared_ptr<const analysis::Analyzer>> DefineAnalyzer(std::string_view name,
                                                                   const ConfigMap& config);
  Result<std::shared_ptr<const analysis::DateTimeParser>> DefineDateTimeParser(
      std::string_view name, const ConfigMap& config);

  CharFilterCache CharFilters;
  TokenizerCache Tokenizers;
  TokenMapCache TokenMaps;
  TokenFilterCache TokenFilters;
  AnalyzerCache Analyzers;
  DateTimeParserCache DateTimeParsers;
  FragmentFormatterCache FragmentFormatters;
  FragmenterCache Fragmenters;
  HighlighterCache Highlighters;
};

// A Cache with all nine kind caches empty.
std::unique_ptr<Cache> NewCache();

// The "type" entry of a component configuration.
Result<std::string> typeFromConfig(const ConfigMap& config);

}  // namespace trovel::registry
