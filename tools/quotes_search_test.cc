// The built quotes-search run as a child process over small quote files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/process.h"
#include "trovel/search/scoring_testing.h"

namespace {

using trovel::search::testing::Coord;
using trovel::search::testing::Idf;
using trovel::search::testing::QueryNorm;
using trovel::search::testing::TermScore;

// Three quotes whose scores for "hello friend" are worked out by hand: "hello" is in 2 of the 3
// indexed documents, "friend" in 1; a field's norm is 1/sqrt(its length in terms), rounded to
// single precision.
constexpr char kFixture[] = R"([
  {"quote": "Hello world", "page": "/a", "thumb_url": ""},
  {"quote": "Goodbye world", "page": "/b", "thumb_url": ""},
  {"quote": "Hello hello friend", "page": "/c", "thumb_url": ""},
  {"quote": "no page", "page": "", "thumb_url": ""}
])";
// The cast drops the norm to float before it widens back to double. For a field of 3 terms that
// moves the value by up to about 3e-8, far beyond the 1e-12 the score checks allow, so the
// expected scores must carry the same rounding.
double fieldNorm(int length) {
  return static_cast<float>(1 / std::sqrt(static_cast<double>(length)));
}
// The first argument counts indexed documents, hence 3 and not the fixture's 4: the entry with an
// empty page stays out of the index.
const double kIdfHello = Idf(3, 2), kIdfFriend = Idf(3, 1);
// Built from both query terms, and so used for kScoreA as well, where just one term matches. These
// constants are initialised in order of definition, so the idfs must stand above the norm and the
// norm above the scores.
const double kQueryNorm = QueryNorm({kIdfHello, kIdfFriend});
// "Hello hello friend": both terms, "hello" twice.
const double kScoreC = (TermScore(kIdfHello, kQueryNorm, 2, fieldNorm(3)) +
                        TermScore(kIdfFriend, kQueryNorm, 1, fieldNorm(3))) *
                       Coord(2, 2);
// "Hello world": one of the two terms.
const double kScoreA = TermScore(kIdfHello, kQueryNorm, 1, fieldNorm(2)) * Coord(1, 2);

class QuotesSearch : public ::testing::Test {
 protected:
  // The process ID and test name give each test a directory of its own, so tests run in parallel
  // processes do not overwrite each other's files.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quotes_search_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // Runs that give no --file take their hits from this file.
    write("quotes.json", kFixture);
  }
  // GoogleTest calls this after a failed ASSERT too, so the directory does not stay behind.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the content is on disk before a
    // child process starts. Binary mode keeps carriage returns as given.
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  // Arguments go to the program one by one with no shell between, so they need no quoting.
  tests::ProcessResult run(const std::vector<std::string>& args) {
    return tests::RunProcess(QUOTES_SEARCH_PATH, args, dir_.string());
  }
  // Runs with standard input read from `input`.
  tests::ProcessResult runWithInput(const std::string& input, const std::string& options) {
    // A shell does the redirection, and `exec` puts the program in its place, so the exit status
    // is the program's own. `options` is pasted in unquoted and the shell splits it into words.
    write("input.txt", input);
    return tests::RunProcess(
        "/bin/sh",
        {"-c", std::string("exec \"") + QUOTES_SEARCH_PATH + "\" " + options + " < input.txt"},
        dir_.string());
  }

  std::filesystem::path dir_;
};

// A final line feed adds no empty last line, but empty lines in between are kept: "a\n\nb\n" gives
// three.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST_F(QuotesSearch, JSONScoresMatchTheHandComputedOnes) {
  auto r = run({"--json", "hello", "friend"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  ASSERT_EQ(lines(r.out).size(), 1u) << r.out;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["request"]["query"]["match"], "hello friend");
  EXPECT_EQ(j["total_hits"], 2);
  // Fatal, because the checks below index both hits.
  ASSERT_EQ(j["hits"].size(), 2u);
  EXPECT_EQ(j["hits"][0]["id"], "/c");
  EXPECT_NEAR(j["hits"][0]["score"].get<double>(), kScoreC, 1e-12);
  EXPECT_EQ(j["hits"][1]["id"], "/a");
  EXPECT_NEAR(j["hits"][1]["score"].get<double>(), kScoreA, 1e-12);
  // Exact equality holds only if both fields print the same double.
  EXPECT_EQ(j["max_score"].get<double>(), j["hits"][0]["score"].get<double>());
  // The empty page could not be indexed; the log says so on standard error.
  EXPECT_NE(r.err.find("Error indexing no page"), std::string::npos) << r.err;
}

TEST_F(QuotesSearch, HumanOutputRanksScoresPagesQuotes) {
  auto r = run({"hello", "friend"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "1\t1.134523\t/c\tHello hello friend\n2\t0.204969\t/a\tHello world\n");
  auto one = run({"--size", "1", "hello", "friend"});
  EXPECT_EQ(one.out, "1\t1.134523\t/c\tHello hello friend\n");
  // None of these words is in the fixture. Finding nothing is an answer, not a failure, so the
  // status stays 0.
  auto none = run({"the", "and", "of"});
  EXPECT_EQ(none.out, "Quote not found\n");
  EXPECT_EQ(none.exitStatus, 0);
}

TEST_F(QuotesSearch, ExplainAddsTheTreeUnderEachHit) {
  auto r = run({"--explain", "--size", "1", "friend"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  auto out = lines(r.out);
  ASSERT_GT(out.size(), 2u) << r.out;
  EXPECT_EQ(out[0].rfind("1\t", 0), 0u);
  // On an empty line, index 0 reads the terminating null, so such a line fails the check instead
  // of reading out of bounds.
  for (size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i][0], '\t') << out[i];
  auto j = nlohmann::json::parse(run({"--json", "--explain", "friend"}).out);
  EXPECT_TRUE(j["hits"][0].contains("explanation")) << j.dump();
}

TEST_F(QuotesSearch, StandardInputGivesOneQueryPerLine) {
  // The last line has no line feed; the empty line and the carriage return are kept as given.
  auto r = runWithInput("hello\n\nthe and of\nfriend\r\nfriend", "--json");
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), 5u) << r.out;
  const std::vector<std::string> matches = {"hello", "", "the and of", "friend\r", "friend"};
  // An empty query and one without matches still give a line each, and the carriage return does
  // not stop "friend" from matching.
  const std::vector<int> totals = {2, 0, 0, 1, 1};
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    auto j = nlohmann::json::parse(out[i]);
    EXPECT_EQ(j["request"]["query"]["match"], matches[i]);
    EXPECT_EQ(j["total_hits"], totals[i]);
    EXPECT_EQ(j["hits"].size(), static_cast<size_t>(totals[i]));
    // The size check alone would let a null pass, since its size is 0 too; no hits must come out
    // as an empty array.
    EXPECT_TRUE(j["hits"].is_array());
  }
  // One term: the query norm cancels its idf, leaving n3 * idf(friend) = 0.57735 * 1.40547.
  auto human = runWithInput("\nfriend\n", "");
  EXPECT_EQ(human.out, "Quote not found\n1\t0.811446\t/c\tHello hello friend\n");
}

TEST_F(QuotesSearch, LoadFailuresExitOneWithTheBotsMessages) {
  // Valid JSON of the wrong type, so the failure comes from decoding the quote and not from
  // parsing.
  write("bad.json", "[{\"quote\": 12}]");
  // A directory can be opened but not read, which reaches the read error rather than the open
  // error.
  std::filesystem::create_directories(dir_ / "dir.json");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> kCases = {
      {{"x"}, "Could not open quote file: open missing.json: No such file or directory"},
      {{"--file", "bad.json", "x"}, "Could not Unmarshal  quote file: "},
      {{"--file", "dir.json", "x"}, "Could not read quote file: "},
  };
  std::filesystem::remove(dir_ / "quotes.json");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = c.args;
    // A case with the query alone gets the missing file put in front: {"x"} becomes --file
    // missing.json x.
    if (args.size() == 1)
      args.insert(args.begin(), {"--file", "missing.json"});
    auto r = run(args);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // quotes.json is gone by now, yet 2 is expected and not 1: a bad argument has to be reported
  // ahead of a failed load.
  auto usage = run({"--size", "many"});
  EXPECT_EQ(usage.exitStatus, 2);
}

TEST_F(QuotesSearch, SearchModeSettingChoosesTheSearch) {
  const auto withMode = [this](const std::string& mode, const std::string& query) {
    // The assignment before `exec` sets the mode for the child alone; the test's own environment
    // is untouched.
    return tests::RunProcess(
        "/bin/sh",
        {"-c", "QUOTES_SEARCH_MODE=" + mode + " exec \"" + QUOTES_SEARCH_PATH + "\" " + query},
        dir_.string());
  };
  // "goodby" lacks the last letter of "goodbye", so only the lenient search may find /b.
  auto exact = withMode("exact", "goodby");
  EXPECT_EQ(exact.exitStatus, 0);
  EXPECT_EQ(exact.out, "Quote not found\n");
  auto lenient = withMode("lenient", "goodby");
  EXPECT_EQ(lenient.exitStatus, 0);
  EXPECT_EQ(lines(lenient.out).size(), 1u);
  // Page and quote are checked but not the score, which this test leaves open.
  EXPECT_NE(lenient.out.find("\t/b\tGoodbye world"), std::string::npos) << lenient.out;
  auto bad = withMode("fuzzy", "goodby");
  EXPECT_EQ(bad.exitStatus, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("QUOTES_SEARCH_MODE: \"fuzzy\" is not one of: exact, lenient"),
            std::string::npos)
      << bad.err;
}

}  // namespace
