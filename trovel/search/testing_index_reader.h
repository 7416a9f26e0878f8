// FakeIndexReader: an in-memory IndexReader whose postings are given as data, so that tests and
// benchmarks of searchers and collectors can hand-compute every score. Only the operations
// searchers and collectors use are real; the others fail with "not supported by the fake".
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trovel/base/small_roots.h"
#include "trovel/document/document.h"
#include "trovel/index/index_reader.h"
#include "trovel/index/spelling_table.h"
#include "trovel/search/search.h"

namespace trovel::search::testing {

// One posting as data.
struct FakePosting {
  FakePosting() = default;
  FakePosting(std::string id, uint64_t freq = 1, double norm = 1.0,
              std::vector<index::TermFieldVector> vectors = {})
      : ID(std::move(id)), Freq(freq), Norm(norm), Vectors(std::move(vectors)) {}

  std::string ID;
  uint64_t Freq = 1;
  double Norm = 1.0;
  std::vector<index::TermFieldVector> Vectors;
};

class FakeIndexReader final : public index::IndexReader {
 public:
  // What the last TermFieldReader call asked for.
  struct Request {
    std::string Term, Field;
    bool IncludeFreq = false, IncludeNorm = false, IncludeTermVectors = false;
  };

  explicit FakeIndexReader(uint64_t docCount) : docCount_(docCount) {}

  // Adds postings of `term` in `field`; they are sorted by ID.
  void Add(std::string field, std::string term, std::vector<FakePosting> postings) {
    auto& list = postings_[{std::move(field), std::move(term)}];
    for (FakePosting& p : postings) list.push_back(std::move(p));
    std::sort(list.begin(), list.end(),
              [](const FakePosting& a, const FakePosting& b) { return a.ID < b.ID; });
  }
  // Makes TermFieldReader fail for `term`.
  void FailTerm(std::string term) { failTerm_ = std::move(term); }
  // Makes Next fail after `n` postings of `term`.
  void FailNextAfter(std::string term, size_t n) { failNext_ = {std::move(term), n}; }
  // Makes NextBatch say the width of a batch's IDs when they all have one, as the read segment
  // does.
  void SayWidths(bool say) { sayWidths_ = say; }
  // Makes NextBatchFiltered offer runs of `n` postings (0: none) with their greatest impact,
  // and MaxImpactIn say the greatest impact still to come in a range, as the read segment's
  // groups do.
  void SetGroups(size_t n) { groups_ = n; }
  // Makes readers of IDs of four bytes each give them as document numbers (NextNumbers), as the
  // read segment's do.
  void GiveNumbers(bool give) { giveNumbers_ = give; }
  // Makes readers of document numbers keep their lists of `atLeast` postings or more (0: none)
  // as bits too (Dense), as the read segment keeps its longest lists. REQUIRES: every frequency
  // below 256, every norm a float
  void GiveBits(size_t atLeast) { bitsAtLeast_ = atLeast; }
  // Lists handed out as bits so far.
  size_t BitsGiven() const { return bitsGiven_; }

  int OpenReaders() const { return open_; }
  // Dictionary entries read so far (by Next or Seek) through every FieldDict.
  size_t DictReads() const { return dictReads_; }
  // Makes VisitSpellings answer from a spelling table of each field's terms, as the read
  // segment's does, the first call for a field making it from the terms then added.
  void KeepSpellings(bool keep) { keepSpellings_ = keep; }
  const std::vector<Request>& Requests() const { return requests_; }

  Result<void> Close() override { return {}; }
  Result<uint64_t> DocCount() const override { return docCount_; }
  Result<std::unique_ptr<index::DocIDReader>> DocIDReaderAll() override { return unsupported(); }
  Result<std::unique_ptr<index::DocIDReader>> DocIDReaderOnly(
      const std::vector<std::string>&) override {
    return unsupported();
  }
  Result<std::unique_ptr<index::DocValueReader>> DocValueReader(
      const std::vector<std::string>&) override {
    return std::unique_ptr<index::DocValueReader>(std::make_unique<NoDocValues>());
  }
  Result<std::unique_ptr<document::Document>> Document(std::string_view) override {
    return unsupported();
  }
  Status DocumentVisitFieldTerms(std::string_view, const std::vector<std::string>&,
                                 const index::DocumentFieldTermVisitor&) override {
    return unsupported();
  }
  Result<std::string> ExternalID(std::string_view id) override { return std::string(id); }
  // The terms given to Add, counted by their postings.
  Result<std::unique_ptr<index::FieldDict>> FieldDict(std::string_view field) override {
    return std::unique_ptr<index::FieldDict>(std::make_unique<Dict>(this, field, ""));
  }
  Result<bool> VisitSpellings(std::string_view field, std::u32string_view word, int maxEdits,
                              size_t minLetters, const SpellingVisitor& visit) override {
    if (!keepSpellings_)
      return false;
    auto [it, fresh] = spellings_.try_emplace(std::string(field));
    Spellings& sp = it->second;
    if (fresh) {
      for (const auto& [key, list] : postings_) {
        if (key.first != field)
          continue;
        sp.table.Add(key.second, static_cast<uint32_t>(sp.counts.size()));
        sp.counts.push_back(list.size());
      }
      sp.table.Finish();
    }
    sp.table.Visit(word, maxEdits, minLetters,
                   [&](std::string_view term, uint32_t ref) { visit(term, sp.counts[ref], 0); });
    return true;
  }
  Result<std::unique_ptr<index::FieldDict>> FieldDictPrefix(std::string_view field,
                                                            std::string_view prefix) override {
    return std::unique_ptr<index::FieldDict>(std::make_unique<Dict>(this, field, prefix));
  }
  Result<std::unique_ptr<index::FieldDict>> FieldDictRange(
      std::string_view, std::optional<std::string_view>, std::optional<std::string_view>) override {
    return unsupported();
  }
  Result<std::vector<std::string>> Fields() override { return unsupported(); }
  Result<std::optional<std::string>> GetInternal(std::string_view) override {
    return unsupported();
  }
  Result<std::optional<index::IndexInternalID>> InternalID(std::string_view) override {
    return unsupported();
  }
  Result<std::unique_ptr<index::TermFieldReader>> TermFieldReader(
      std::string_view term, std::string_view field, bool includeFreq, bool includeNorm,
      bool includeTermVectors) override {
    requests_.push_back(
        {std::string(term), std::string(field), includeFreq, includeNorm, includeTermVectors});
    if (failTerm_ && *failTerm_ == term)
      return Status::Errorf("cannot read term {}", term);
    static const std::vector<FakePosting> kNone;
    auto it = postings_.find({std::string(field), std::string(term)});
    const std::vector<FakePosting>& list = it == postings_.end() ? kNone : it->second;
    std::optional<size_t> failAfter;
    if (failNext_ && failNext_->first == term)
      failAfter = failNext_->second;
    ++open_;
    return std::unique_ptr<index::TermFieldReader>(
        std::make_unique<Postings>(this, list, includeTermVectors, failAfter));
  }

 private:
  static Status unsupported() { return Status::Error("not supported by the fake"); }

  class NoDocValues final : public index::DocValueReader {
   public:
    Status VisitDocValues(std::string_view, const index::DocumentFieldTermVisitor&) override {
      return Status();
    }
  };

  class Postings final : public index::TermFieldReader {
   public:
    Postings(FakeIndexReader* owner, const std::vector<FakePosting>& list, bool vectors,
             std::optional<size_t> failAfter)
        : owner_(owner), list_(list), vectors_(vectors), failAfter_(failAfter) {}
    ~Postings() override { (void)Close(); }

    Result<index::TermFieldDoc*> Advance(std::string_view id, index::TermFieldDoc* into) override {
      while (pos_ < list_.size() && list_[pos_].ID < id) ++pos_;
      return Next(into);
    }
    Result<void> Close() override {
      if (!closed_) {
        closed_ = true;
        --owner_->open_;
      }
      return {};
    }
    uint64_t Count() const override { return list_.size(); }
    Result<index::TermFieldDoc*> Next(index::TermFieldDoc* into) override {
      if (failAfter_ && served_ >= *failAfter_)
        return Status::Error("postings broken");
      if (pos_ >= list_.size())
        return nullptr;
      if (into == nullptr)
        into = &own_;
      const FakePosting& p = list_[pos_++];
      ++served_;
      into->ID.append(p.ID);
      into->Freq = p.Freq;
      into->Norm = p.Norm;
      if (vectors_ && !p.Vectors.empty())
        into->Vectors = p.Vectors;
      return into;
    }
    Result<size_t> NextBatch(index::TermFieldDocBatch& batch) override {
      TROVEL_ASSIGN_OR_RETURN(const size_t n, index::TermFieldReader::NextBatch(batch));
      sayWidth(batch);
      return n;
    }
    Result<size_t> NextBatchFiltered(index::TermFieldDocBatch& batch, index::PostingFilter& filter,
                                     bool* leftOut) override {
      const size_t g = owner_->groups_;
      if (g == 0)
        return NextBatch(batch);
      batch.Clear();
      while (batch.Size < index::TermFieldDocBatch::kCapacity && pos_ < list_.size()) {
        if (pos_ % g == 0) {
          const size_t end = std::min(pos_ + g, list_.size());
          double most = 0;
          for (size_t k = pos_; k < end; ++k) most = std::max(most, impact(list_[k]));
          if (filter.PassOver(list_[pos_].ID, list_[end - 1].ID, most)) {
            pos_ = end;
            *leftOut = true;
            continue;
          }
        }
        const FakePosting& p = list_[pos_++];
        batch.Add(p.ID, p.Freq, p.Norm);
      }
      batch.Seal();
      sayWidth(batch);
      return batch.Size;
    }
    bool GivesNumbers() const override {
      return owner_->giveNumbers_ && !vectors_ &&
             std::all_of(list_.begin(), list_.end(),
                         [](const FakePosting& p) { return p.ID.size() == 4; });
    }
    Result<size_t> NextNumbers(index::NumberBatch& out, index::PostingFilter* filter,
                               bool* leftOut) override {
      auto batch = std::make_unique<index::TermFieldDocBatch>();
      TROVEL_ASSIGN_OR_RETURN(const size_t n, filter != nullptr
                                                  ? NextBatchFiltered(*batch, *filter, leftOut)
                                                  : NextBatch(*batch));
      for (size_t i = 0; i < n; ++i) {
        const std::string_view id = batch->ID(i);
        uint32_t doc = 0;
        for (char c : id) doc = doc << 8 | static_cast<uint8_t>(c);
        out.Docs[i] = doc;
        out.Values[i] = std::sqrt(static_cast<double>(batch->Freq[i])) * batch->Norm[i];
      }
      out.Size = n;
      return n;
    }
    double MaxImpactIn(std::string_view first, std::string_view last) const override {
      if (owner_->groups_ == 0)
        return std::numeric_limits<double>::infinity();
      double most = -std::numeric_limits<double>::infinity();
      for (size_t k = pos_; k < list_.size(); ++k) {
        if (list_[k].ID >= first && list_[k].ID <= last)
          most = std::max(most, impact(list_[k]));
      }
      return most;
    }
    index::DenseDocs Dense() const override {
      const size_t atLeast = owner_->bitsAtLeast_;
      if (atLeast == 0 || list_.size() < atLeast || !GivesNumbers())
        return {};
      if (bits_.empty()) {
        const uint32_t last = docOf(list_.back());
        const size_t words = last / 64 + 1;
        bits_.assign(words, 0);
        ranks_.assign(words, 0);
        maxima_.assign(words, 0);
        norms_.assign(last + 1, 0);
        for (const FakePosting& p : list_) {
          const uint32_t d = docOf(p);
          bits_[d / 64] |= uint64_t{1} << (d % 64);
          freqs_.push_back(static_cast<uint8_t>(p.Freq));
          norms_[d] = static_cast<float>(p.Norm);
          // The impact rounded up to a float, as the read segment keeps its words' maxima.
          const double at = impact(p);
          float up = static_cast<float>(at);
          if (static_cast<double>(up) < at)
            up = std::nextafter(up, std::numeric_limits<float>::infinity());
          maxima_[d / 64] = std::max(maxima_[d / 64], up);
        }
        for (size_t w = 1; w < words; ++w)
          ranks_[w] = ranks_[w - 1] + static_cast<uint32_t>(std::popcount(bits_[w - 1]));
      }
      ++owner_->bitsGiven_;
      return {bits_.data(),
              ranks_.data(),
              maxima_.data(),
              freqs_.data(),
              norms_.data(),
              SmallRoots().data(),
              static_cast<uint32_t>(bits_.size()),
              docOf(list_.back())};
    }
    size_t Size() const override { return sizeof(*this); }

   private:
    static uint32_t docOf(const FakePosting& p) {
      uint32_t doc = 0;
      for (char c : p.ID) doc = doc << 8 | static_cast<uint8_t>(c);
      return doc;
    }
    static double impact(const FakePosting& p) {
      return std::sqrt(static_cast<double>(p.Freq)) * p.Norm;
    }
    void sayWidth(index::TermFieldDocBatch& batch) const {
      if (!owner_->sayWidths_ || batch.Size == 0)
        return;
      const uint32_t width = batch.IDEnd[0];
      bool one = true;
      for (size_t i = 1; i < batch.Size; ++i)
        one = one && batch.IDEnd[i] - batch.IDEnd[i - 1] == width;
      if (one)
        batch.Width = width;
    }

    FakeIndexReader* owner_;
    const std::vector<FakePosting>& list_;
    bool vectors_;
    std::optional<size_t> failAfter_;
    size_t pos_ = 0;
    size_t served_ = 0;
    bool closed_ = false;
    index::TermFieldDoc own_;
    // The list as bits, made by the first Dense.
    mutable std::vector<uint64_t> bits_;
    mutable std::vector<uint32_t> ranks_;
    mutable std::vector<float> maxima_;
    mutable std::vector<uint8_t> freqs_;
    mutable std::vector<float> norms_;
  };

  using PostingMap = std::map<std::pair<std::string, std::string>, std::vector<FakePosting>>;

  // The terms of one field beginning with a prefix.
  class Dict final : public index::FieldDict {
   public:
    Dict(FakeIndexReader* owner, std::string_view field, std::string_view prefix)
        : owner_(owner), field_(field), prefix_(prefix) {
      it_ = owner_->postings_.lower_bound({field_, prefix_});
    }
    Result<void> Close() override { return {}; }
    Result<const index::DictEntry*> Next() override {
      if (it_ == owner_->postings_.end() || it_->first.first != field_ ||
          !it_->first.second.starts_with(prefix_))
        return nullptr;
      ++owner_->dictReads_;
      entry_.Term = it_->first.second;
      entry_.Count = it_->second.size();
      ++it_;
      return &entry_;
    }
    Result<const index::DictEntry*> Seek(std::string_view term) override {
      it_ = owner_->postings_.lower_bound({field_, std::max(std::string(term), prefix_)});
      return Next();
    }

   private:
    FakeIndexReader* owner_;
    std::string field_;
    std::string prefix_;
    PostingMap::const_iterator it_;
    index::DictEntry entry_;
  };

  uint64_t docCount_;
  PostingMap postings_;
  size_t dictReads_ = 0;
  std::optional<std::string> failTerm_;
  std::optional<std::pair<std::string, size_t>> failNext_;
  bool sayWidths_ = false;
  size_t groups_ = 0;
  bool giveNumbers_ = false;
  size_t bitsAtLeast_ = 0;
  bool keepSpellings_ = false;
  struct Spellings {
    index::SpellingTable table;
    std::vector<uint64_t> counts;  // by reference
  };
  std::map<std::string, Spellings, std::less<>> spellings_;
  size_t bitsGiven_ = 0;
  std::vector<Request> requests_;
  int open_ = 0;
};

// One hit as data.
struct Hit {
  std::string ID;
  double Score = 0;
};

// Every hit of `s` in order, each put back into a pool of `poolSize` records after reading;
// with `advanceTo`, the walk starts with Advance to it. Stops at the first error.
inline Result<std::vector<Hit>> Drain(Searcher& s, index::IndexReader& reader,
                                      std::optional<std::string> advanceTo = std::nullopt,
                                      size_t poolSize = 4) {
  DocumentMatchPool pool(poolSize, 1);
  SearchContext ctx{&pool, nullptr, &reader};
  std::vector<Hit> hits;
  Result<DocumentMatch*> d = advanceTo ? s.Advance(ctx, *advanceTo) : s.Next(ctx);
  while (true) {
    if (!d)
      return d.status();
    if (*d == nullptr)
      return hits;
    hits.push_back({(*d)->IndexInternalID, (*d)->Score});
    pool.Put(*d);
    d = s.Next(ctx);
  }
}

// Every hit of a block-read searcher, in order. Fails when a block's order key is not the key
// of its ID.
inline Result<std::vector<Hit>> DrainBlocks(Searcher& s, index::IndexReader& reader) {
  DocumentMatchPool pool(4, 1);
  SearchContext ctx{&pool, nullptr, &reader};
  std::vector<Hit> hits;
  HitBlock block;
  for (;;) {
    TROVEL_ASSIGN_OR_RETURN(size_t n, s.NextBlock(ctx, block));
    if (n == 0)
      return hits;
    for (size_t i = 0; i < n; ++i) {
      if (block.Keys[i] != IDOrderKey(std::string(block.IDs[i]) + std::string(8, '\0')))
        return Status::Errorf("block key of {} does not match its ID", block.IDs[i]);
      hits.push_back({std::string(block.IDs[i]), block.Scores[i]});
    }
  }
}

}  // namespace trovel::search::testing
