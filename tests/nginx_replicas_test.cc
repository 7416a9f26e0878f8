// Three replicas of the built bot in webhook mode behind a real load balancer (Debian's nginx, run
// as a child of this test on loopback ports with its own prefix, configuration and error log). A
// fake Telegram delivers a few thousand updates to nginx and, like Telegram, delivers again any
// update not answered 2xx; one replica is killed in the middle of the run and started again.
// Every update must be answered, once, or twice only when the killed replica had answered it
// before it died.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/serving_thread.h"

extern char** environ;

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kToken = "123456789:AAF-nginx-token-value_XYZ";
constexpr std::string_view kSecret = "replica-Secret_42";
constexpr int64_t kUpdates = 3000;
constexpr int kDeliverers = 8;  // posts Telegram has in flight at once

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A free loopback port: bound, read, released (the kernel does not hand it out again at once).
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// A child process with this process's environment plus `env`, output to `log`.
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::filesystem::path& dir, const std::map<std::string, std::string>& env,
            const std::filesystem::path& log) {
  std::vector<std::string> strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    if (!env.contains(kv.substr(0, kv.find('='))))
      strings.push_back(kv);
  }
  for (const auto& [k, v] : env) strings.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  for (auto& s : strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = {program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const std::string d = dir.string();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    if (chdir(d.c_str()) != 0)
      _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  ::close(out);
  return pid;
}

// The exit status of `pid` (128 + signal), waiting at most `timeout`; -1 if it still runs.
int reap(pid_t pid, std::chrono::milliseconds timeout = 30s) {
  for (auto deadline = std::chrono::steady_clock::now() + timeout;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return -1;
}

// Telegram, as far as the replicas and nginx see it: the Bot API (each replica instance at a base
// URL of its own, /NAME/bot<token>/<method>, so that every answer names who sent it) and the
// delivery of updates to the webhook.
class FakeTelegram {
 public:
  FakeTelegram() {
    api_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    api_.set_tcp_nodelay(true);
    port_ = api_.bind_to_any_port("127.0.0.1");
    api_.Post(R"(/(\w+)/bot([^/]+)/(\w+))",
              [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    serving_.emplace(api_);
  }
  ~FakeTelegram() {
    {
      std::scoped_lock lock(mu_);
      closing_ = true;
    }
    cv_.notify_all();
    for (auto& t : deliverers_) t.join();
    serving_.reset();
  }

  // The Bot API base URL for one replica instance.
  std::string APIURL(std::string_view instance) const {
    return fmt::format("http://127.0.0.1:{}/{}", port_, instance);
  }

  // Starts delivering updates to the webhook (nginx's port and path), each again until a 2xx:
  // new ones until StopNewUpdates, then those not yet answered 2xx.
  void Deliver(int port, std::string path) {
    for (int i = 0; i < kDeliverers; ++i) {
      deliverers_.emplace_back([this, port, path] {
        httplib::Client http("127.0.0.1", port);
        http.set_keep_alive(true);
        http.set_tcp_nodelay(true);
        http.set_read_timeout(30s);
        const httplib::Headers headers = {
            {"X-Telegram-Bot-Api-Secret-Token", std::string(kSecret)}};
        for (;;) {
          int64_t id;
          {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [&] { return closing_ || !queue_.empty() || generating_; });
            if (closing_)
              return;
            if (!queue_.empty()) {
              id = queue_.front();
              queue_.pop_front();
            } else {
              id = ++total_;
            }
          }
          auto res = http.Post(path, headers, updateBody(id), "application/json");
          const bool ok = res && res->status >= 200 && res->status <= 299;
          {
            std::scoped_lock lock(mu_);
            if (ok) {
              ++delivered_;
            } else {
              ++redeliveries_;
              queue_.push_back(id);
            }
          }
          cv_.notify_all();
        }
      });
    }
  }

  // Waits until `done` holds (checked on every change), at most `timeout`.
  bool WaitFor(const std::function<bool()>& done, std::chrono::seconds timeout = 60s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, done);
  }
  void StopNewUpdates() {
    {
      std::scoped_lock lock(mu_);
      generating_ = false;
    }
    cv_.notify_all();
  }
  // Read from WaitFor's `done`, under its lock.
  int64_t Delivered() const { return delivered_; }
  int64_t Total() const { return total_; }
  int64_t AnsweredBy(const std::string& instance) const {
    int64_t n = 0;
    for (const auto& [id, who] : answers_) n += std::count(who.begin(), who.end(), instance);
    return n;
  }
  size_t Answered() const { return answers_.size(); }

  struct Outcome {
    std::map<int64_t, std::vector<std::string>> answers;  // update ID -> instances that answered
    int64_t total = 0;                                    // updates sent
    int64_t redeliveries = 0;
    std::map<std::string, int> setWebhooks;  // instance -> calls
    std::vector<std::string> badRequests;
  };
  Outcome Result() {
    std::scoped_lock lock(mu_);
    return {answers_, total_, redeliveries_, setWebhooks_, badRequests_};
  }

 private:
  // Odd IDs are inline queries, even ones /cite messages (in a chat of the same number).
  static std::string updateBody(int64_t id) {
    const json from = {{"id", 5}, {"is_bot", false}, {"first_name", "Ann"}};
    if (id % 2 == 1) {
      return json{
          {"update_id", id},
          {"inline_query",
           {{"id", std::to_string(id)}, {"from", from}, {"query", "cheese"}, {"offset", ""}}}}
          .dump();
    }
    return json{{"update_id", id},
                {"message",
                 {{"message_id", 1},
                  {"from", from},
                  {"chat", {{"id", id}, {"type", "private"}}},
                  {"date", 1700000000},
                  {"text", "/cite cheese"}}}}
        .dump();
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    const std::string instance = req.matches[1], token = req.matches[2], method = req.matches[3];
    auto reply = [&res](int status, const json& body) {
      res.status = status;
      res.set_content(body.dump(), "application/json");
    };
    if (token != kToken) {
      reply(401, {{"ok", false}, {"error_code", 401}, {"description", "Unauthorized"}});
      return;
    }
    const json body = json::parse(req.body, nullptr, false);
    std::optional<int64_t> answered;
    if (method == "answerInlineQuery" && body.is_object())
      answered = std::stoll(body.value("inline_query_id", "0"));
    if (method == "sendMessage" && body.is_object())
      answered = std::stoll(body.value("chat_id", "0"));
    {
      std::scoped_lock lock(mu_);
      if (method == "setWebhook")
        ++setWebhooks_[instance];
      if (answered)
        answers_[*answered].push_back(instance);
      if (method == "getUpdates" || (method != "getMe" && method != "setWebhook" && !answered))
        badRequests_.push_back(method + " " + req.body);
    }
    cv_.notify_all();
    if (method == "getMe") {
      reply(200, {{"ok", true},
                  {"result",
                   {{"id", 42}, {"is_bot", true}, {"first_name", "Q"}, {"username", "QuoteBot"}}}});
    } else if (method == "setWebhook" || method == "answerInlineQuery") {
      reply(200, {{"ok", true}, {"result", true}});
    } else if (method == "sendMessage") {
      reply(200, {{"ok", true}, {"result", {{"message_id", 8}}}});
    } else {
      reply(404, {{"ok", false}, {"error_code", 404}, {"description", "Not Found"}});
    }
  }

  httplib::Server api_;
  int port_ = 0;
  std::optional<tests::ServingThread> serving_;
  std::vector<std::thread> deliverers_;

  // Guards everything below; cv_ wakes deliverers and WaitFor on each change.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<int64_t> queue_;  // updates to deliver again
  int64_t total_ = 0;          // updates made so far, IDs 1 to total_
  bool generating_ = true;
  int64_t delivered_ = 0;
  int64_t redeliveries_ = 0;
  std::map<int64_t, std::vector<std::string>> answers_;
  std::map<std::string, int> setWebhooks_;
  std::vector<std::string> badRequests_;
  bool closing_ = false;
};

class NginxReplicas : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(NGINX_PATH).empty())
      GTEST_SKIP() << "nginx is not installed (Debian package nginx)";
    dir_ = std::filesystem::temp_directory_path() / ("quotebot_nginx_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "nginx");
    std::ofstream(dir_ / "quotes.json")
        << R"([{"quote":"a cheese","page":"/a"},{"quote":"more cheese","page":"/b"}])";
  }
  void TearDown() override {
    for (pid_t pid : pids_) {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    if (!HasFailure())
      std::filesystem::remove_all(dir_);
  }

  pid_t startReplica(FakeTelegram& telegram, std::string_view instance, int port,
                     const std::string& webhookURL) {
    const std::map<std::string, std::string> env = {
        {"TELEGRAM_TOKEN", std::string(kToken)},
        {"TELEGRAM_API_URL", telegram.APIURL(instance)},
        {"TELEGRAM_WEBHOOK_URL", webhookURL},
        {"TELEGRAM_WEBHOOK_SECRET", std::string(kSecret)},
        {"TELEGRAM_WEBHOOK_LISTEN", fmt::format("127.0.0.1:{}", port)},
    };
    pid_t pid = spawn(QUOTEBOT_PATH, {}, dir_, env, dir_ / fmt::format("{}.log", instance));
    pids_.push_back(pid);
    return pid;
  }
  // Waits until the replica logged "Bot started" (its webhook set and its listener serving);
  // returns the port it listens on, 0 if it did not start.
  int started(std::string_view instance) {
    const std::string needle = "Serving webhook posts on 127.0.0.1:";
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
      const std::string log = readFile(dir_ / fmt::format("{}.log", instance));
      const size_t at = log.find(needle);
      if (at != std::string::npos && log.find("Bot started") != std::string::npos)
        return std::atoi(log.c_str() + at + needle.size());
    }
    return 0;
  }
  void forget(pid_t pid) {
    for (pid_t& p : pids_) {
      if (p == pid)
        p = -1;
    }
  }
  // The deployment section's location block, on loopback and without TLS.
  std::string nginxConfig(int listenPort, const std::vector<int>& replicaPorts) {
    const std::string d = (dir_ / "nginx").string();
    std::string servers;
    for (int p : replicaPorts)
      servers += fmt::format("    server 127.0.0.1:{} max_fails=1 fail_timeout=2s;\n", p);
    return fmt::format(R"(daemon off;
master_process off;
worker_processes 1;
pid {d}/nginx.pid;
error_log {d}/error.log warn;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path {d}/body;
  proxy_temp_path {d}/proxy;
  fastcgi_temp_path {d}/fastcgi;
  uwsgi_temp_path {d}/uwsgi;
  scgi_temp_path {d}/scgi;
  upstream quotebot {{
{servers}    keepalive 16;
  }}
  server {{
    listen 127.0.0.1:{port};
    location = /telegram/hook {{
      proxy_pass http://quotebot;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      client_max_body_size 1m;
      proxy_next_upstream error http_503 non_idempotent;
      proxy_read_timeout 60s;
    }}
  }}
}}
)",
                       fmt::arg("d", d), fmt::arg("servers", servers),
                       fmt::arg("port", listenPort));
  }

  std::filesystem::path dir_;
  std::vector<pid_t> pids_;
};

TEST_F(NginxReplicas, EveryUpdateIsAnsweredOnceThoughAReplicaDies) {
  FakeTelegram telegram;
  const int nginxPort = freePort();
  const std::string webhookURL = fmt::format("http://127.0.0.1:{}/telegram/hook", nginxPort);
  ASSERT_GT(nginxPort, 0);
  // Each replica takes a free port of its own and logs it; nginx learns them from its file.
  const pid_t victim = startReplica(telegram, "r1", 0, webhookURL);
  startReplica(telegram, "r2", 0, webhookURL);
  startReplica(telegram, "r3", 0, webhookURL);
  std::vector<int> ports;
  for (const char* r : {"r1", "r2", "r3"}) {
    ports.push_back(started(r));
    ASSERT_GT(ports.back(), 0) << r << ":\n" << readFile(dir_ / fmt::format("{}.log", r));
  }

  std::ofstream(dir_ / "nginx" / "nginx.conf") << nginxConfig(nginxPort, ports);
  const std::string nginxDir = (dir_ / "nginx").string() + "/";
  const pid_t nginx = spawn(
      NGINX_PATH, {"-p", nginxDir, "-c", nginxDir + "nginx.conf", "-e", nginxDir + "error.log"},
      dir_, {}, dir_ / "nginx.out");
  pids_.push_back(nginx);
  // nginx serves once its port answers at all (a 404 for a GET of / will do).
  bool nginxUp = false;
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       !nginxUp && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms))
    nginxUp = static_cast<bool>(httplib::Client("127.0.0.1", nginxPort).Get("/"));
  ASSERT_TRUE(nginxUp) << readFile(dir_ / "nginx.out") << readFile(dir_ / "nginx" / "error.log");

  telegram.Deliver(nginxPort, "/telegram/hook");
  // A third of the way through, the first replica dies at once, handlers and posts in flight.
  ASSERT_TRUE(telegram.WaitFor([&] { return telegram.Answered() >= kUpdates / 3; }));
  kill(victim, SIGKILL);
  EXPECT_EQ(reap(victim), 128 + SIGKILL);
  forget(victim);
  // Back again on the same port, as a supervisor would restart it.
  ASSERT_TRUE(telegram.WaitFor([&] { return telegram.Answered() >= kUpdates / 2; }));
  startReplica(telegram, "r1again", ports[0], webhookURL);
  ASSERT_EQ(started("r1again"), ports[0]) << readFile(dir_ / "r1again.log");

  // New updates keep coming until there were a few thousand and the restarted replica, once the
  // balancer tries it again, has taken its share; then the rest is delivered.
  ASSERT_TRUE(telegram.WaitFor([&] {
    return telegram.Total() >= kUpdates && telegram.AnsweredBy("r1again") >= 100;
  })) << readFile(dir_ / "r1again.log");
  telegram.StopNewUpdates();
  ASSERT_TRUE(telegram.WaitFor([&] { return telegram.Delivered() == telegram.Total(); }));
  const FakeTelegram::Outcome outcome = telegram.Result();

  int64_t twice = 0;
  std::map<std::string, int64_t> byInstance;
  EXPECT_EQ(outcome.answers.size(), static_cast<size_t>(outcome.total));
  for (int64_t id = 1; id <= outcome.total; ++id) {
    auto it = outcome.answers.find(id);
    ASSERT_NE(it, outcome.answers.end()) << "update " << id << " was never answered";
    const std::vector<std::string>& who = it->second;
    for (const auto& w : who) ++byInstance[w];
    if (who.size() == 1)
      continue;
    // Answered again only because the killed replica answered first and died before its 2xx.
    ASSERT_EQ(who.size(), 2u) << "update " << id;
    EXPECT_EQ(who[0], "r1") << "update " << id << " answered by " << who[0] << " and " << who[1];
    ++twice;
  }
  EXPECT_TRUE(outcome.badRequests.empty()) << outcome.badRequests.front();
  for (const char* r : {"r1", "r2", "r3", "r1again"}) {
    SCOPED_TRACE(r);
    EXPECT_EQ(outcome.setWebhooks.at(r), 1);
    EXPECT_GT(byInstance[r], 0);  // the balancer spread the load, the restarted one included
  }
  // Only posts in flight at the killed replica can be answered twice: at most one per deliverer.
  EXPECT_LE(twice, kDeliverers);
  std::cerr << fmt::format("{} updates, {} answered twice, {} deliveries again; per replica:",
                           outcome.total, twice, outcome.redeliveries);
  for (const auto& [r, n] : byInstance) std::cerr << " " << r << "=" << n;
  std::cerr << "\n";

  // SIGTERM: each replica stops accepting, finishes and exits 0, leaving the webhook set.
  for (pid_t& pid : pids_) {
    if (pid <= 0 || pid == nginx)
      continue;
    kill(pid, SIGTERM);
    EXPECT_EQ(reap(pid), 0);
    pid = -1;
  }
  kill(nginx, SIGTERM);
  reap(nginx);
  forget(nginx);
  EXPECT_EQ(telegram.Result().badRequests.size(), 0u);
  for (const char* r : {"r1", "r2", "r3", "r1again"}) {
    const std::string log = readFile(dir_ / fmt::format("{}.log", r));
    EXPECT_EQ(log.find(kSecret), std::string::npos) << r;
    EXPECT_EQ(log.find(kToken), std::string::npos) << r;
  }
}

}  // namespace
