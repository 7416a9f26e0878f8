#include "trovel/index/upsidedown/index_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <random>

#include "trovel/analysis/space_tokenizer_testing.h"
#include "trovel/document/document.h"
#include "trovel/index/store/gtreap/store.h"
#include "trovel/index/upsidedown/upside_down.h"

namespace trovel::index::upsidedown {
namespace {

using analysis::testing::SpaceTokenizer;

struct Posting {
  std::string ID;
  uint64_t Freq;
  double Norm;
  bool operator==(const Posting&) const = default;
};

// Every posting of term in field "f" by Next, or by NextBatch; with `mixed`, batches and single
// Next calls take turns.
std::vector<Posting> scan(index::IndexReader& r, std::string_view term, bool batches, bool mixed) {
  auto tfr = r.TermFieldReader(term, "f", true, true, false);
  EXPECT_TRUE(tfr);
  std::vector<Posting> out;
  TermFieldDoc d;
  TermFieldDocBatch b;
  for (int round = 0;; ++round) {
    if (batches && (!mixed || round % 2 == 0)) {
      auto n = (*tfr)->NextBatch(b);
      EXPECT_TRUE(n);
      if (!n || *n == 0)
        break;
      EXPECT_EQ(b.IDs.substr(b.IDEnd[*n - 1], TermFieldDocBatch::kIDPadding),
                std::string(TermFieldDocBatch::kIDPadding, '\0'));
      for (size_t i = 0; i < *n; ++i) out.push_back({std::string(b.ID(i)), b.Freq[i], b.Norm[i]});
      continue;
    }
    d.Reset();
    auto p = (*tfr)->Next(&d);
    EXPECT_TRUE(p);
    if (!p || *p == nullptr)
      break;
    out.push_back({d.ID, d.Freq, d.Norm});
  }
  EXPECT_TRUE((*tfr)->Close());
  return out;
}

// Batches, Next and Advance agree on "common" (in all 700 documents "doc0".."doc699"), "some"
// and an absent term.
void readBatches(index::IndexReader& r) {
  for (std::string_view term : {"common", "some", "absent"}) {
    SCOPED_TRACE(term);
    const std::vector<Posting> want = scan(r, term, false, false);
    EXPECT_EQ(scan(r, term, true, false), want);
    EXPECT_EQ(scan(r, term, true, true), want);
    if (term == "common") {
      ASSERT_EQ(want.size(), 700u);
    }
  }
  // After an Advance, a batch starts with the posting following the one found.
  auto tfr = r.TermFieldReader("common", "f", true, true, false);
  ASSERT_TRUE(tfr);
  auto doc5 = r.InternalID("doc5");
  ASSERT_TRUE(doc5 && *doc5);
  auto p = (*tfr)->Advance(**doc5, nullptr);
  ASSERT_TRUE(p && *p != nullptr);
  EXPECT_EQ(*r.ExternalID((*p)->ID), "doc5");
  TermFieldDocBatch b;
  auto n = (*tfr)->NextBatch(b);
  ASSERT_TRUE(n && *n > 0);
  EXPECT_EQ(*r.ExternalID(b.ID(0)), "doc50");
  EXPECT_TRUE((*tfr)->Close());
  // An unknown field reads nothing.
  auto none = r.TermFieldReader("common", "nofield", true, true, false);
  ASSERT_TRUE(none);
  n = (*none)->NextBatch(b);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_TRUE((*none)->Close());
}

TEST(TermFieldReader, BatchesGiveThePostingsOfNext) {
  static std::once_flag once;
  std::call_once(once, [] {
    store::gtreap::Register();
    Register();
  });
  auto analyzer = std::make_shared<const analysis::Analyzer>(
      std::vector<std::shared_ptr<const analysis::CharFilter>>{},
      std::make_shared<const SpaceTokenizer>(),
      std::vector<std::shared_ptr<const analysis::TokenFilter>>{});
  // "common" in every document (more than two batches), "some" in about a third, with varied
  // frequencies and field lengths, so norms differ.
  std::mt19937 rng(5);
  std::vector<std::string> texts;
  for (int d = 0; d < 700; ++d) {
    std::string text = "common";
    for (unsigned k = rng() % 4; k > 0; --k) text += " common";
    if (rng() % 3 == 0)
      text += " some";
    for (unsigned k = rng() % 5; k > 0; --k) text += " filler";
    texts.push_back(std::move(text));
  }
  const auto makeDoc = [&](size_t d, document::Document& doc) {
    doc = document::Document(fmt::format("doc{}", d));
    doc.AddField(
        document::NewTextFieldCustom("f", {}, texts[d], document::IndexingOptions(3), analyzer));
    return Status();
  };
  // The rows one by one (a tree), by a bulk load (folded into the frozen layout), and a bulk
  // load with some documents written again after it (a tree over the frozen rows).
  for (const char* layout : {"updates", "bulk", "bulk then updates"}) {
    SCOPED_TRACE(layout);
    auto made = NewUpsideDownCouch("gtreap", ConfigMap{{"path", ""}}, nullptr);
    ASSERT_TRUE(made);
    std::unique_ptr<UpsideDownCouch> idx(static_cast<UpsideDownCouch*>(made->release()));
    ASSERT_TRUE(idx->Open().ok());
    if (std::string_view(layout) == "updates") {
      for (size_t d = 0; d < texts.size(); ++d) {
        document::Document doc("");
        ASSERT_TRUE(makeDoc(d, doc).ok());
        ASSERT_TRUE(idx->Update(doc).ok());
      }
    } else {
      for (const Status& st : idx->UpdateBulk(texts.size(), makeDoc)) ASSERT_TRUE(st.ok()) << st;
      if (std::string_view(layout) == "bulk then updates") {
        for (size_t d = 0; d < texts.size(); d += 3) {
          document::Document doc("");
          ASSERT_TRUE(makeDoc(d, doc).ok());
          ASSERT_TRUE(idx->Update(doc).ok());
        }
      }
    }
    // What searches read (a segment after a bulk load) and the rows themselves.
    for (bool rows : {false, true}) {
      SCOPED_TRACE(rows ? "row reader" : "reader");
      std::unique_ptr<index::IndexReader> r;
      if (rows) {
        auto rr = idx->RowReader();
        ASSERT_TRUE(rr);
        r = std::move(*rr);
      } else {
        auto rr = idx->Reader();
        ASSERT_TRUE(rr);
        r = std::move(*rr);
      }
      readBatches(*r);
      EXPECT_TRUE(r->Close());
    }
  }
}

}  // namespace
}  // namespace trovel::index::upsidedown
