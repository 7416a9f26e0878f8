// trovel-bench: indexing and search figures of the engine on a quote corpus, through the same
// index building and request as the bot. See tools/README.md for the contract.
//
//   trovel-bench --corpus FILE.json --queries FILE [--threads T] [--dump-hits FILE]
//   trovel-bench --gen-corpus N [--words FILE] [--seed S]      (corpus JSON on standard output)
//   trovel-bench --gen-queries N [--words FILE] [--seed S]     (queries on standard output)
#include <fmt/compile.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/base/settings.h"
#include "app/index/quote_index.h"
#include "app/quote/quote.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kUsage =
    R"(Usage:
  trovel-bench --corpus FILE.json --queries FILE [--threads T] [--dump-hits FILE]
  trovel-bench --gen-corpus N [--words FILE] [--seed S]
  trovel-bench --gen-queries N [--words FILE] [--seed S]
QUOTES_SEARCH_MODE (exact or lenient, default exact) chooses the index and search, as for the bot.
)";

// A small mixed vocabulary for synthetic corpora when no word list is given: common English and
// French words, stop words included so that queries meet them as real ones do.
constexpr std::string_view kBuiltinWords[] = {
    "the",      "and",      "of",      "to",       "a",        "in",       "is",      "it",
    "you",      "that",     "he",      "was",      "for",      "on",       "are",     "with",
    "they",     "be",       "at",      "one",      "have",     "this",     "from",    "by",
    "le",       "la",       "les",     "de",       "des",      "et",       "un",      "une",
    "je",       "tu",       "il",      "nous",     "vous",     "pas",      "est",     "mais",
    "time",     "people",   "way",     "day",      "man",      "thing",    "woman",   "life",
    "child",    "world",    "school",  "family",   "student",  "group",    "country", "problem",
    "hand",     "part",     "place",   "case",     "week",     "company",  "system",  "program",
    "question", "work",     "night",   "point",    "home",     "water",    "room",    "mother",
    "area",     "money",    "story",   "fact",     "month",    "lot",      "right",   "study",
    "book",     "eye",      "job",     "word",     "business", "issue",    "side",    "kind",
    "head",     "house",    "service", "friend",   "father",   "power",    "hour",    "game",
    "line",     "end",      "member",  "law",      "car",      "city",     "name",    "team",
    "minute",   "idea",     "kid",     "body",     "back",     "parent",   "face",    "others",
    "level",    "office",   "door",    "health",   "person",   "art",      "war",     "history",
    "party",    "result",   "change",  "morning",  "reason",   "research", "girl",    "guy",
    "moment",   "air",      "teacher", "force",    "maison",   "chat",     "chien",   "soleil",
    "lune",     "mer",      "ciel",    "terre",    "feu",      "eau",      "amour",   "temps",
    "jour",     "nuit",     "ville",   "route",    "livre",    "porte",    "fenetre", "jardin",
    "arbre",    "fleur",    "oiseau",  "poisson",  "pain",     "vin",      "fromage", "pomme",
    "hello",    "goodbye",  "yes",     "no",       "maybe",    "never",    "always",  "tonight",
    "bonjour",  "merci",    "voila",   "toujours", "jamais",   "demain",   "hier",    "encore",
    "cafe",     "éléphant", "été",     "très",     "déjà",     "où",       "garçon",  "noël",
};

// splitmix64: a seeded generator whose sequence is the same on every platform and library.
struct Rng {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // In [0, n).
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  // Skewed towards small values, roughly like word frequencies: the smallest of three draws.
  size_t skewed(size_t n) { return std::min({below(n), below(n), below(n)}); }
};

struct Args {
  std::string corpus, queries, dumpHits, words;
  int threads = 4;
  long genCorpus = -1, genQueries = -1;
  uint64_t seed = 1;
};

[[noreturn]] void usage(std::string_view message) {
  std::fprintf(stderr, "trovel-bench: %.*s\n%.*s", static_cast<int>(message.size()), message.data(),
               static_cast<int>(kUsage.size()), kUsage.data());
  std::exit(2);
}

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

std::vector<std::string> loadWords(const std::string& path) {
  std::vector<std::string> words;
  if (path.empty()) {
    for (std::string_view w : kBuiltinWords) words.emplace_back(w);
    return words;
  }
  std::ifstream in(path);
  if (!in)
    usage("cannot read the word list " + path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty())
      words.push_back(line);
  }
  if (words.empty())
    usage("the word list " + path + " is empty");
  return words;
}

std::string randomText(Rng& rng, const std::vector<std::string>& words, size_t minWords,
                       size_t maxWords) {
  size_t n = minWords + rng.below(maxWords - minWords + 1);
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0)
      text += ' ';
    text += words[rng.skewed(words.size())];
  }
  return text;
}

int generate(const Args& a) {
  std::vector<std::string> words = loadWords(a.words);
  Rng rng{a.seed};
  if (a.genCorpus >= 0) {
    nlohmann::json corpus = nlohmann::json::array();
    for (long i = 0; i < a.genCorpus; ++i) corpus.push_back(randomText(rng, words, 3, 16));
    std::cout << corpus.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    for (long i = 0; i < a.genQueries; ++i) std::cout << randomText(rng, words, 1, 4) << "\n";
  }
  return 0;
}

// Resident set size now and at its peak, in MiB, from /proc/self/status (0 when unreadable).
double procStatusMB(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() &&
        line[key.size()] == ':') {
      return std::stod(line.substr(key.size() + 1)) / 1024.0;  // the value is in kB
    }
  }
  return 0;
}

// One query's hits as "id:score" pairs, scores printed so they read back exactly.
// Inside the timed loop, as the other engines' programs do theirs: the score written by a
// format compiled ahead into a buffer on the stack, the text the same as "{}" gives.
std::string hitsText(const trovel::SearchResult& r) {
  std::string s;
  // Room for the usual pair (an ID of a few digits, a score of up to 17 and a sign, point and
  // exponent), so the text is not grown again and again.
  s.reserve(r.Hits.size() * 32);
  for (const auto& h : r.Hits) {
    if (!s.empty())
      s += ' ';
    s += h.ID;
    s += ':';
    char score[64];
    s.append(score, fmt::format_to(score, FMT_COMPILE("{}"), h.Score));
  }
  return s;
}

struct Run {
  std::vector<std::string> hits;  // per query
  std::vector<int64_t> micros;    // per query (single-threaded run)
  size_t zeroHit = 0;
  uint64_t hitsTotal = 0;
  double seconds = 0;
  size_t errors = 0;
};

Run runQueries(const app::index::QuoteIndex& qi, const std::vector<std::string>& queries,
               int threads) {
  Run run;
  run.hits.resize(queries.size());
  run.micros.resize(queries.size());
  std::vector<size_t> counts(queries.size());
  std::atomic<size_t> nextQuery{0};
  std::atomic<size_t> errors{0};
  auto worker = [&] {
    for (size_t i = nextQuery.fetch_add(1); i < queries.size(); i = nextQuery.fetch_add(1)) {
      auto t0 = Clock::now();
      auto r = qi.SearchRequest(
          app::index::NewQuoteSearchRequest(queries[i], app::index::kDefaultSearchSize, qi.Mode()));
      auto t1 = Clock::now();
      run.micros[i] = std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count();
      if (!r) {
        errors.fetch_add(1);
        run.hits[i] = "error: " + r.status().message();
        continue;
      }
      counts[i] = r->Hits.size();
      run.hits[i] = hitsText(*r);
    }
  };
  auto start = Clock::now();
  if (threads <= 1) {
    worker();
  } else {
    std::vector<std::jthread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(worker);
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (size_t c : counts) {
    run.zeroHit += c == 0;
    run.hitsTotal += c;
  }
  run.errors = errors.load();
  return run;
}

int64_t percentile(std::vector<int64_t> v, double p) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  size_t idx = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(idx, v.size() - 1)];
}

int bench(const Args& a) {
  auto mode = app::base::LoadSearchMode();
  if (!mode)
    usage(mode.status().message());
  std::string corpusText;
  if (!readFile(a.corpus, corpusText))
    usage("cannot read the corpus " + a.corpus);
  nlohmann::json corpus = nlohmann::json::parse(corpusText, nullptr, false);
  if (!corpus.is_array())
    usage("the corpus must be a JSON array");
  std::vector<app::quote::Quote> quotes;
  quotes.reserve(corpus.size());
  for (size_t i = 0; i < corpus.size(); ++i) {
    const nlohmann::json& item = corpus[i];
    app::quote::Quote q;
    if (item.is_string()) {
      q.Quote = item.get<std::string>();
    } else if (item.is_object() && item.contains("quote") && item["quote"].is_string()) {
      q.Quote = item["quote"].get<std::string>();
    } else {
      usage(fmt::format("corpus entry {} is neither a string nor a quote object", i));
    }
    q.Page = std::to_string(i);
    quotes.push_back(std::move(q));
  }
  corpus = nlohmann::json();
  corpusText = std::string();

  std::vector<std::string> queries;
  {
    std::ifstream in(a.queries);
    if (!in)
      usage("cannot read the queries " + a.queries);
    std::string line;
    while (std::getline(in, line)) queries.push_back(line);
  }

  // The quotes are loaded: from here on the growth is the index's. The freed JSON tree goes back
  // to the system first, or the index would grow into its pages unseen and look smaller than it
  // is. The peak so far is forgotten, so that the peak reported is the index build's or the
  // queries'.
  malloc_trim(0);
  double loadRSS = procStatusMB("VmRSS");
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }

  auto t0 = Clock::now();
  auto qi = app::index::indexQuotes(std::move(quotes), *mode);
  double buildSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!qi) {
    std::fprintf(stderr, "trovel-bench: %s\n", qi.status().message().c_str());
    return 1;
  }
  double builtRSS = procStatusMB("VmRSS");

  Run one = runQueries(*qi, queries, 1);
  Run many = runQueries(*qi, queries, a.threads);
  size_t mismatches = 0;
  for (size_t i = 0; i < queries.size(); ++i) mismatches += one.hits[i] != many.hits[i];

  if (!a.dumpHits.empty()) {
    std::ofstream out(a.dumpHits, std::ios::binary);
    for (size_t i = 0; i < queries.size(); ++i) out << queries[i] << '\t' << one.hits[i] << '\n';
  }

  nlohmann::ordered_json j;
  j["docs"] = qi->Videos.size();
  j["queries"] = queries.size();
  j["threads"] = a.threads;
  j["index_build_s"] = buildSeconds;
  j["load_rss_mb"] = loadRSS;
  j["built_rss_mb"] = builtRSS;
  j["peak_rss_mb"] = procStatusMB("VmHWM");
  j["p50_us"] = percentile(one.micros, 0.50);
  j["p99_us"] = percentile(one.micros, 0.99);
  j["qps_1"] = one.seconds > 0 ? static_cast<double>(queries.size()) / one.seconds : 0.0;
  j["qps_T"] = many.seconds > 0 ? static_cast<double>(queries.size()) / many.seconds : 0.0;
  j["zero_hit_queries"] = one.zeroHit;
  j["hits_total"] = one.hitsTotal;
  j["mismatches"] = mismatches;
  j["errors"] = one.errors + many.errors;
  std::cout << j.dump() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc)
        usage(fmt::format("{} needs a value", arg));
      return argv[++i];
    };
    auto number = [&]() -> long {
      std::string v = value();
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || n < 0)
        usage(fmt::format("{} wants a non-negative number, not '{}'", arg, v));
      return n;
    };
    if (arg == "--corpus")
      a.corpus = value();
    else if (arg == "--queries")
      a.queries = value();
    else if (arg == "--dump-hits")
      a.dumpHits = value();
    else if (arg == "--words")
      a.words = value();
    else if (arg == "--threads")
      a.threads = static_cast<int>(std::max(1L, number()));
    else if (arg == "--seed")
      a.seed = static_cast<uint64_t>(number());
    else if (arg == "--gen-corpus")
      a.genCorpus = number();
    else if (arg == "--gen-queries")
      a.genQueries = number();
    else if (arg == "--help" || arg == "-h") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    } else
      usage(fmt::format("unknown argument {}", arg));
  }
  if (a.genCorpus >= 0 || a.genQueries >= 0)
    return generate(a);
  if (a.corpus.empty() || a.queries.empty())
    usage("--corpus and --queries are required");
  return bench(a);
}
