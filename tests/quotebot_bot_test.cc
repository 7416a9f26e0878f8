// The built quotebot as a child process: bot mode against the fake Bot API server (start-up
// order, serving, exit statuses, signals) and update mode against a loopback site.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/fake_bot_api.h"
#include "tests/process.h"
#include "tests/serving_thread.h"

// POSIX leaves this declaration to the program; spawn() walks the array to build the child's
// environment.
extern char** environ;

namespace {

using tests::FakeBotAPI;
using namespace std::chrono_literals;

// A file that does not exist reads as an empty string, so the wait loops can poll a log before it
// is there.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Fixture that runs one quotebot child at a time in a directory of its own. spawn() stores the
// child in pid_, and wait() reaps it and resets pid_ to -1, so a test calls them in pairs. The
// fake API outlives the children: its request list grows over the whole test, while the stdout and
// stderr files start empty at each spawn.
class QuotebotProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test programs running in parallel out of each other's
    // files.
    dir_ = std::filesystem::temp_directory_path() /
           ("quotebot_proc_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The guard matters: kill(-1, SIGKILL) would signal every process this user may signal. A
    // positive value here means the test ended without reaping its child.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }

  // Starts quotebot in dir_ with this process's environment plus `env`; output to files.
  // `errFd`, when given, is the child's standard error instead of the file.
  void spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
             int errFd = -1) {
    std::vector<std::string> envStrings;
    // Inherited variables that `env` replaces are left out, since with two entries of one name it
    // is unclear which the child would see.
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv(*e);
      if (!env.contains(kv.substr(0, kv.find('='))))
        envStrings.push_back(kv);
    }
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    // The pointers refer to the buffers of envStrings, program and argsCopy, so none of these may
    // change before execve. Everything is allocated before the fork because the child of a
    // threaded process may only make async-signal-safe calls.
    std::vector<char*> envp, argv;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = QUOTEBOT_PATH;
    argv.push_back(program.data());
    std::vector<std::string> argsCopy = args;
    for (auto& a : argsCopy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The close-on-exec flag does not carry over to dup2's copies, so the program keeps its
    // standard streams but not these extra descriptors.
    int out = ::open((dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string dir = dir_.string();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out, STDOUT_FILENO);
      dup2(errFd >= 0 ? errFd : err, STDERR_FILENO);
      // Status 126 means the directory could not be entered and 127 that the program could not be
      // executed, which keeps both apart from the 0 and 1 the tests expect.
      if (chdir(dir.c_str()) != 0)
        _exit(126);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    ::close(out);
    ::close(err);
  }
  // The child's exit status (128 + signal when killed), or -1 if it still runs after `timeout`.
  int wait(std::chrono::milliseconds timeout = 30s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG returns 0 while the child runs, which lets the loop keep to its deadline instead
      // of blocking.
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // Once reaped, the process id may be reused, so TearDown must not signal it. After a
        // timeout pid_ stays set and TearDown kills the child.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  std::string err() { return readFile(dir_ / "stderr"); }
  // Waits until the log holds `text` (false after `timeout`).
  bool waitForLog(std::string_view text, std::chrono::milliseconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The whole file is read again on each round, and the text is looked for before the clock, so
    // a line already logged is found whatever the timeout.
    while (err().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  bool waitForPoll() {
    // Looks at the requests of the whole test, so after a second spawn an earlier child's
    // getUpdates would satisfy it too.
    return api_.WaitFor([](const auto& rs) {
      for (const auto& r : rs) {
        if (r.Method == "getUpdates")
          return true;
      }
      return false;
    });
  }
  bool waitForMethod(std::string_view method) {
    return api_.WaitFor([method](const auto& rs) {
      for (const auto& r : rs) {
        if (r.Method == method)
          return true;
      }
      return false;
    });
  }
  std::string out() { return readFile(dir_ / "stdout"); }
  std::map<std::string, std::string> botEnv(std::string_view token = FakeBotAPI::kToken) {
    return {{"TELEGRAM_TOKEN", std::string(token)}, {"TELEGRAM_API_URL", api_.URL()}};
  }
  // Until the program builds its quote index, bot mode stops before connecting.
  bool indexMissing(int status) {
    // Both the status and the message are required, so another start-up failure that exits with 1
    // is still reported as a failure and not skipped.
    return status == 1 &&
           err().find("the quote index is not built into this program yet") != std::string::npos;
  }

  FakeBotAPI api_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

TEST_F(QuotebotProcess, ServesThenEndsCleanlyOnSIGTERMOrSIGINT) {
  // JSON null is accepted as a quote file without quotes; /cite then answers with the fixed text
  // compared at the end.
  std::ofstream(dir_ / "quotes.json") << "null";
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    // The first run's requests remain in the list, so the second run's search for getUpdates has
    // to start behind them.
    size_t before = api_.Requests().size();
    spawn({}, botEnv());
    bool polling = api_.WaitFor(
        [&](const auto& rs) {
          for (size_t i = before; i < rs.size(); ++i) {
            if (rs[i].Method == "getUpdates")
              return true;
          }
          return false;
        },
        5s);
    // Without a poll the child has either exited, perhaps for the missing index, or hangs, in
    // which case wait() gives -1.
    if (!polling) {
      int status = wait(5s);
      if (indexMissing(status))
        GTEST_SKIP() << "quotebot does not build its quote index yet";
      FAIL() << "no getUpdates; status " << status << "; log:\n" << err();
    }
    ASSERT_EQ(api_.Requests()[before].Method, "getMe");
    // An empty index finds nothing.
    const int64_t chat = 55 + sig;
    const int64_t id = api_.AddMessage("/cite hello", chat);
    ASSERT_TRUE(api_.WaitFor([&](const auto& rs) {
      for (const auto& r : rs) {
        if (r.Method == "sendMessage" && r.JSON().value("chat_id", "") == std::to_string(chat))
          return true;
      }
      return false;
    }));
    kill(pid_, sig);
    // The long poll is cut short, the update confirmed, and the process gone well within 5 s.
    EXPECT_EQ(wait(5s), 0) << err();
    auto reqs = api_.Requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().Method, "getUpdates");
    // An offset one past the last update tells the Bot API that this update is done with, and
    // timeout 0 makes that last call return without a long poll.
    EXPECT_EQ(reqs.back().Body, fmt::format(R"({{"offset":"{}","timeout":"0"}})", id + 1));
    const std::string log = err();
    EXPECT_NE(log.find("Bot started"), std::string::npos) << log;
    // Request URLs of the Bot API contain the token, so a logged URL or error text could give it
    // away.
    EXPECT_EQ(log.find(FakeBotAPI::kToken), std::string::npos) << log;
    EXPECT_EQ(out(), "");
  }
  // Each message answered once: the second run was not sent the first run's again.
  std::vector<std::string> sends;
  for (const auto& r : api_.RequestsFor("sendMessage")) sends.push_back(r.Body);
  // The comparison covers number, order and text: an update left unconfirmed by the first run
  // would appear here as an additional answer.
  EXPECT_EQ(sends,
            (std::vector<std::string>{
                fmt::format(R"({{"chat_id":"{}","text":"Pas de fichier de citations trouvé"}})",
                            55 + SIGTERM),
                fmt::format(R"({{"chat_id":"{}","text":"Pas de fichier de citations trouvé"}})",
                            55 + SIGINT)}));
}

TEST_F(QuotebotProcess, ConnectionFailureExitsOne) {
  std::ofstream(dir_ / "quotes.json") << "[]";
  for (std::string token : {"", "7:another-secret-token", "7:another-secret-token with space\n"}) {
    SCOPED_TRACE(token);
    spawn({}, botEnv(token));
    int status = wait();
    if (indexMissing(status))
      GTEST_SKIP() << "quotebot does not build its quote index yet";
    EXPECT_EQ(status, 1);
    const std::string log = err();
    EXPECT_NE(log.find("Could not connect to telegram: "), std::string::npos) << log;
    // The search leaves out the "7:" prefix, so the secret part is found even when it is logged
    // without its number.
    EXPECT_EQ(log.find("another-secret-token"), std::string::npos) << log;
    EXPECT_EQ(log.find("Bot started"), std::string::npos) << log;
  }
  // Checked after the loop because the fake API collects the requests of all the runs: no token
  // got as far as polling.
  EXPECT_TRUE(api_.RequestsFor("getUpdates").empty());
}

TEST_F(QuotebotProcess, SIGHUPReloadsTheQuoteFileAndABrokenOneKeepsTheOld) {
  auto writeQuotes = [&](std::string_view text) {
    // The temporary stream closes at the end of the statement, so the text is complete before the
    // rename. The rename then swaps the file in one step, and a reload cannot read half of it.
    std::ofstream(dir_ / "quotes.json.tmp") << text;
    std::filesystem::rename(dir_ / "quotes.json.tmp", dir_ / "quotes.json");
  };
  auto logHas = [&](std::string_view needle, size_t times) {
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
      const std::string log = err();
      size_t n = 0;
      for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
        ++n;
      if (n >= times)
        return true;
    }
    return false;
  };
  // The text /cite answers with, once `count` answers have been sent.
  auto citeAnswer = [&](std::string_view words, size_t count) {
    // `count` is the total since the test began, not since this message: the first call passes 1,
    // the next 2, then 3. The last sendMessage is then the answer to this message.
    api_.AddMessage(fmt::format("/cite {}", words), 77);
    EXPECT_TRUE(api_.WaitFor([&](const auto& rs) {
      size_t n = 0;
      for (const auto& r : rs) n += r.Method == "sendMessage";
      return n >= count;
    }));
    auto sends = api_.RequestsFor("sendMessage");
    return sends.empty() ? std::string() : sends.back().JSON().value("text", "");
  };
  writeQuotes(R"([{"quote":"alpha cheese","page":"/a"}])");
  spawn({}, botEnv());
  // The first request is getMe, so a second one shows that start-up has moved past it before
  // SIGHUP is sent.
  ASSERT_TRUE(api_.WaitFor([](const auto& rs) { return rs.size() >= 2; }, 10s)) << err();
  EXPECT_EQ(citeAnswer("cheese", 1), "alpha cheese");

  // Two quotes instead of one make the logged counts differ from the first load, and "beta" shows
  // which file answers.
  writeQuotes(R"([{"quote":"beta cheese","page":"/b"},{"quote":"x","page":"/x"}])");
  kill(pid_, SIGHUP);
  ASSERT_TRUE(logHas("Reloaded the quote file: 2 quotes, 2 documents, in ", 1)) << err();
  EXPECT_EQ(citeAnswer("cheese", 2), "beta cheese");

  // The array and its object are not closed, so parsing fails and the two quotes from before must
  // stay in use.
  writeQuotes(R"([{"quote":"gamma cheese")");
  kill(pid_, SIGHUP);
  ASSERT_TRUE(logHas("still serving the previous 2 quotes", 1)) << err();
  EXPECT_NE(err().find("Could not Unmarshal  quote file: "), std::string::npos) << err();
  EXPECT_EQ(citeAnswer("cheese", 3), "beta cheese");

  kill(pid_, SIGTERM);
  EXPECT_EQ(wait(), 0) << err();
}

// The port a listener of the bot logged ("Serving WHAT on 127.0.0.1:PORT"), once it has.
int loggedPort(const std::function<std::string()>& log, std::string_view what) {
  const std::string needle = fmt::format("Serving {} on 127.0.0.1:", what);
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
    const std::string text = log();
    if (size_t at = text.find(needle); at != std::string::npos)
      return std::atoi(text.c_str() + at + needle.size());
  }
  // No listener reports port 0, so callers can take it as "not logged".
  return 0;
}

// The value of one series of an exposition ("name{labels} value"), or -1 when it is missing.
double seriesValue(const std::string& text, std::string_view series) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The space after the name rules out longer names that start the same way. For
    // "quotebot_quotes_loaded 1" the number begins one character past the name and the result is
    // 1.
    if (line.starts_with(series) && line.size() > series.size() && line[series.size()] == ' ')
      return std::atof(line.c_str() + series.size() + 1);
  }
  // Distinct from 0, which is an expected value for some series.
  return -1;
}

TEST_F(QuotebotProcess, MetricsAndHealthAreServedAndPassPromtool) {
  std::ofstream(dir_ / "quotes.json") << R"([{"quote":"alpha cheese","page":"/a"}])";
  auto env = botEnv();
  // Port 0 lets the kernel pick a free port, which the test then learns from the log.
  env["QUOTEBOT_METRICS_ADDR"] = "127.0.0.1:0";
  spawn({}, env);
  const int port = loggedPort([&] { return err(); }, "/metrics and /healthz");
  ASSERT_GT(port, 0) << err();
  httplib::Client http("127.0.0.1", port);

  api_.AddInlineQuery("q1", "cheese");
  api_.AddInlineQuery("q2", "nothing matches this");
  api_.AddMessage("/cite cheese", 9);
  // Two answers are expected from three updates, since the query without a match is counted as
  // received but gets no answerInlineQuery. Waiting for a third would time out.
  ASSERT_TRUE(api_.WaitFor([](const auto& rs) {
    size_t answers = 0;
    for (const auto& r : rs)
      answers += r.Method == "answerInlineQuery" || r.Method == "sendMessage";
    return answers >= 2;
  }));
  ASSERT_TRUE(api_.WaitUntilAllFetched());
  // An unclosed array is invalid JSON, so this SIGHUP produces the one failed reload expected
  // below.
  std::ofstream(dir_ / "quotes.json") << "[";
  kill(pid_, SIGHUP);
  // Running out of time is not reported here; the reload counter in the table would then fail.
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < deadline &&
       err().find("Reload failed after ") == std::string::npos;)
    std::this_thread::sleep_for(20ms);

  auto health = http.Get("/healthz");
  ASSERT_TRUE(health) << err();
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "ok\n");

  struct Want {
    std::string_view series;
    double value;
  };
  // The figures follow from the steps above: two inline queries and one message make three
  // searches, and the load at start-up does not count as a successful reload.
  const Want kWant[] = {
      {R"(quotebot_updates_received_total{kind="inline_query"})", 2},
      {R"(quotebot_updates_received_total{kind="message"})", 1},
      {R"(quotebot_answers_total{method="answerInlineQuery",outcome="sent"})", 1},
      {R"(quotebot_answers_total{method="sendMessage",outcome="sent"})", 1},
      {R"(quotebot_reloads_total{outcome="failure"})", 1},
      {R"(quotebot_reloads_total{outcome="success"})", 0},
      {"quotebot_quotes_loaded", 1},
      {"quotebot_index_documents", 1},
      {"quotebot_search_duration_seconds_count", 3},
      {"quotebot_handler_queue_depth", 0},
  };
  // A handler counts its answer once the fake's reply is read, so the scrape waits for it.
  std::string text;
  // Scrapes until the whole table holds or time runs out. The last text is kept, so the loop below
  // can name the series that are off.
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
    auto scraped = http.Get("/metrics");
    ASSERT_TRUE(scraped) << err();
    ASSERT_EQ(scraped->status, 200);
    text = scraped->body;
    if (std::all_of(std::begin(kWant), std::end(kWant),
                    [&](const Want& w) { return seriesValue(text, w.series) == w.value; }))
      break;
  }
  for (const Want& w : kWant) {
    SCOPED_TRACE(w.series);
    EXPECT_EQ(seriesValue(text, w.series), w.value) << text;
  }
  // The bound is a fairly recent Unix time in seconds, so a gauge still at 0 or a missing series
  // (-1) fails.
  EXPECT_GT(seriesValue(text, "quotebot_last_poll_success_timestamp_seconds"), 1.7e9) << text;

  // Prometheus's own checker reads it: the format and the lint rules (exit 3 on lint problems).
  if (std::string(PROMTOOL_PATH).empty())
    GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
  std::ofstream(dir_ / "scraped.txt") << text;
  // RunProcess has no parameter for standard input, so a shell redirects it from the file. With
  // exec, promtool takes the shell's place, and a kill on timeout reaches it directly.
  auto checked = tests::RunProcess(
      "/bin/sh", {"-c", "exec " PROMTOOL_PATH " check metrics < scraped.txt"}, dir_.string());
  EXPECT_EQ(checked.exitStatus, 0) << checked.out << checked.err;
  // Output is compared as well as the status, so a remark that does not change the exit code also
  // fails the test.
  EXPECT_EQ(checked.out + checked.err, "");
  kill(pid_, SIGTERM);
  EXPECT_EQ(wait(), 0) << err();
}

TEST_F(QuotebotProcess, UpdateModeExitsZeroOnlyWhenTheFileIsWritten) {
  httplib::Server site;
  // Binding comes before serving because the port is needed for the URLs handed to the child.
  int port = site.bind_to_any_port("127.0.0.1");
  site.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<div class=thumb><a href='/v/1'><img alt='Hi' data-original='t.jpg'></a></div>",
        "text/html");
  });
  site.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  tests::ServingThread serving(site);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  // Known content makes it visible if the failed update below touches the file.
  std::ofstream(dir_ / "quotes.json") << "[]";
  spawn({"--update"}, {{"QUOTES_SITE_HOST", "127.0.0.1"}, {"QUOTES_LISTING_URL", base + "/gone"}});
  EXPECT_EQ(wait(), 1);
  EXPECT_EQ(out(), "Updating quotes\n");
  EXPECT_NE(err().find("Not Found"), std::string::npos) << err();
  EXPECT_EQ(readFile(dir_ / "quotes.json"), "[]");

  // Left by an update killed outright an hour ago: removed before the update runs.
  std::ofstream(dir_ / "quotes.json.tmp-Ab12Cd") << "partial";
  // A fresh temporary file could belong to an update still running, so the time is set back an
  // hour to make this one count as stale.
  std::filesystem::last_write_time(dir_ / "quotes.json.tmp-Ab12Cd",
                                   std::filesystem::file_time_type::clock::now() - 1h);
  // The additional argument after --update must not change the outcome.
  spawn({"--update", "ignored"}, {{"QUOTES_SITE_HOST", "127.0.0.1"}, {"QUOTES_LISTING_URL", base}});
  EXPECT_EQ(wait(), 0) << err();
  EXPECT_EQ(out(), "Updating quotes\n");
  // The one thumb of the page becomes one entry: alt gives the quote, href the page and
  // data-original the thumb_url.
  EXPECT_EQ(readFile(dir_ / "quotes.json"),
            R"([{"quote":"Hi","page":"/v/1","thumb_url":"t.jpg"}])");
  EXPECT_NE(err().find("Wrote 1 quote to quotes.json"), std::string::npos) << err();
  EXPECT_NE(err().find("Removed 1 stale temporary file(s) of quotes.json"), std::string::npos)
      << err();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "quotes.json.tmp-Ab12Cd"));

  // A site host with a port: the error names the host and where the port goes.
  spawn({"--update"}, {{"QUOTES_SITE_HOST", "127.0.0.1:" + std::to_string(port)}});
  EXPECT_EQ(wait(), 1);
  EXPECT_NE(err().find("a port belongs in QUOTES_LISTING_URL"), std::string::npos) << err();
  // The message must show the host with its port removed, in quotes.
  EXPECT_NE(err().find("(\"127.0.0.1\")"), std::string::npos) << err();

  // A page over the limit, or a limit that is no number, fails without touching the file.
  for (const char* limit : {"20", "ten"}) {
    SCOPED_TRACE(limit);
    spawn({"--update"}, {{"QUOTES_SITE_HOST", "127.0.0.1"},
                         {"QUOTES_LISTING_URL", base},
                         {"QUOTES_LISTING_MAX_BYTES", limit}});
    EXPECT_EQ(wait(), 1);
    EXPECT_NE(err().find("QUOTES_LISTING_MAX_BYTES"), std::string::npos) << err();
    EXPECT_EQ(readFile(dir_ / "quotes.json"),
              R"([{"quote":"Hi","page":"/v/1","thumb_url":"t.jpg"}])");
  }
}

TEST_F(QuotebotProcess, StopSignalDuringStartUpEndsItAtOnce) {
  std::ofstream(dir_ / "quotes.json") << "null";
  // A Bot API that accepts the connection and never answers: getMe hangs, start-up with it.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // Zero initialisation leaves the port at 0, so bind picks a free one and getsockname has to
  // fetch it for the URL.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    spawn({}, {{"TELEGRAM_TOKEN", std::string(FakeBotAPI::kToken)}, {"TELEGRAM_API_URL", url}});
    // Waiting here bounds the accept below, which would block for good if the child never
    // connected.
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20'000), 1) << err();
    int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(conn, 0);
    // The accepted connection stays open without a reply until the child is gone, so the signal
    // arrives while start-up is under way.
    kill(pid_, sig);
    EXPECT_EQ(wait(10s), 0) << err();
    const std::string log = err();
    EXPECT_NE(log.find("during start-up"), std::string::npos) << log;
    EXPECT_EQ(log.find("Bot started"), std::string::npos) << log;
    ::close(conn);
  }
  ::close(listener);
}

TEST_F(QuotebotProcess, SecondStopSignalDuringShutdownExitsAtOnce) {
  std::ofstream(dir_ / "quotes.json")
      << R"([{"quote":"hello world","page":"v/1","thumb_url":"t"}])";
  // The inline answer is held, so shutdown waits for its handler.
  api_.HoldAnswersUntil(2);
  spawn({}, botEnv());
  ASSERT_TRUE(waitForPoll()) << err();
  api_.AddInlineQuery("q1", "hello");
  // Once the request has arrived, a handler is known to be waiting for its reply when SIGTERM
  // comes.
  ASSERT_TRUE(waitForMethod("answerInlineQuery")) << err();
  kill(pid_, SIGTERM);
  // Without this wait both signals could be pending together, and which one the bot sees first
  // would not be certain.
  ASSERT_TRUE(waitForLog("Stopping on SIGTERM")) << err();
  kill(pid_, SIGINT);
  // Status 1 tells the forced exit from a completed shutdown, which gives 0.
  EXPECT_EQ(wait(10s), 1) << err();
  EXPECT_NE(err().find("Second stop signal (SIGINT): exiting at once"), std::string::npos) << err();
}

TEST_F(QuotebotProcess, KeepsServingWhenItsLogPipeHasNoReader) {
  std::ofstream(dir_ / "quotes.json")
      << R"([{"quote":"hello world","page":"v/1","thumb_url":"t"}])";
  int fds[2];
  // Close-on-exec also keeps the read end out of the child; with a reader left anywhere, writes
  // would not fail.
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  // With the read end closed, a write raises SIGPIPE, whose default action ends the process, or
  // fails with EPIPE if that signal is ignored.
  spawn({}, botEnv(), fds[1]);
  ::close(fds[1]);
  // No log is attached to the checks from here on, because the child's standard error goes to the
  // pipe and the file stays empty.
  ASSERT_TRUE(waitForPoll());
  // Each of these logs a line, into the pipe without reader.
  api_.AddInlineQuery("q1", "nothing matches this");
  api_.AddInlineQuery("q2", "hello");
  ASSERT_TRUE(waitForMethod("answerInlineQuery"));
  api_.AddMessage("/cite hello", 55);
  ASSERT_TRUE(waitForMethod("sendMessage"));
  kill(pid_, SIGTERM);
  EXPECT_EQ(wait(), 0);
  auto sends = api_.RequestsFor("sendMessage");
  // The single /cite must be answered once, so failed log writes neither lose nor repeat an
  // answer.
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].Body, R"({"chat_id":"55","text":"hello world"})");
}

}  // namespace
