// The updater against a quotes website that misbehaves at the byte level (hangs, resets, short
// bodies, broken compression) and against a quote file it cannot replace (a directory in its
// place, a read-only folder, a full disk): each time Update says why, and quotes.json keeps every
// byte it had.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "app/base/settings.h"
#include "app/updater/gzip_testing.h"
#include "app/updater/updater.h"
#include "tests/nobody.h"

namespace app::updater {
namespace {

using namespace std::chrono_literals;

using testing::Gzip;

// A complete quote block comes first in every faulty body: a crawler that took a cut body for a
// whole one would write it.
const std::string kPage =
    "<html><body><div class=\"thumb\"><a href=\"/v/1\"><img alt=\"Partial\" "
    "data-original=\"t\"></a></div>" +
    std::string(4000, ' ') +
    "<div class=\"thumb\"><a href=\"/v/2\"><img alt=\"Rest\" data-original=\"u\"></a></div>"
    "</body></html>";

// What a connection gets: the response bytes, then how it ends.
struct Script {
  std::string bytes;
  enum class End { kClose, kReset, kHang } end = End::kClose;
};

// A loopback HTTP server written at the socket level, so that replies can break the protocol in
// ways a real server library will not. One thread; one connection at a time; each request's path
// picks its script.
class RawSite {
 public:
  explicit RawSite(std::map<std::string, Script> scripts) : scripts_(std::move(scripts)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (::pipe2(wake_, O_CLOEXEC) != 0)
      wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { serve(); });
  }
  ~RawSite() {
    if (::write(wake_[1], "x", 1) < 0) {
      // The thread then ends at its next accept timeout.
    }
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  // Waits for `fd` to be readable or the site to stop; false on stop.
  bool waitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, 2, 1000);
      if (n < 0 && errno == EINTR)
        continue;
      if (fds[1].revents != 0)
        return false;
      if (n > 0)
        return true;
    }
  }
  void serve() {
    while (waitReadable(listener_)) {
      int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0)
        continue;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos && waitReadable(c)) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0)
          break;
        request.append(buf, static_cast<size_t>(n));
      }
      const size_t sp = request.find(' ');
      const std::string path =
          sp == std::string::npos ? "" : request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
      auto it = scripts_.find(path);
      Script script = it != scripts_.end()
                          ? it->second
                          : Script{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
      std::string_view rest = script.bytes;
      while (!rest.empty()) {
        ssize_t n = ::send(c, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0)
          break;
        rest.remove_prefix(static_cast<size_t>(n));
      }
      if (script.end == Script::End::kHang) {
        // Keeps the connection open and silent until the client gives up or the site stops.
        while (waitReadable(c)) {
          if (::read(c, buf, sizeof buf) <= 0)
            break;
        }
      } else if (script.end == Script::End::kReset) {
        linger l{1, 0};  // close with a reset, not a normal end of stream
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      }
      ::close(c);
    }
  }

  const std::map<std::string, Script> scripts_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

std::string response(const std::string& headers, const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n" +
         headers + "\r\n" + body;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const std::string kExisting =
    R"([{"quote":"keep me","page":"/k","thumb_url":""},{"quote":"me too","page":"/m","thumb_url":""}])";

class UpdaterFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quotebot_faults_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "quotes.json").string();
  }
  void TearDown() override {
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(dir_);
  }
  static app::base::Settings settings(const std::string& url) {
    app::base::Settings s;
    s.SiteHost = "127.0.0.1";
    s.ListingURL = url;
    return s;
  }
  // Nothing but quotes.json (or what stands in its place) is left in the folder.
  void expectNoLeftovers() {
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      EXPECT_EQ(e.path().filename(), "quotes.json") << "left behind: " << e.path();
  }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(UpdaterFaults, BrokenTransfersFailWithTheirReasonAndKeepTheFile) {
  const std::string zipped = Gzip(kPage);
  std::string corrupt = zipped;
  for (size_t i = 20; i < 60 && i < corrupt.size(); ++i)
    corrupt[i] = static_cast<char>(~corrupt[i]);
  const std::string half = kPage.substr(0, kPage.size() / 2);
  const std::string zippedHalf = zipped.substr(0, zipped.size() / 2);
  const std::string announced = "Content-Length: " + std::to_string(kPage.size()) + "\r\n";
  const std::string gzipHeader = "Content-Encoding: gzip\r\n";
  RawSite site({
      {"/hang", {response(announced, half), Script::End::kHang}},
      {"/reset", {response(announced, half), Script::End::kReset}},
      {"/short", {response(announced, half), Script::End::kClose}},
      {"/gzip-corrupt",
       {response(gzipHeader + "Content-Length: " + std::to_string(corrupt.size()) + "\r\n",
                 corrupt)}},
      {"/gzip-cut",
       {response(gzipHeader + "Content-Length: " + std::to_string(zippedHalf.size()) + "\r\n",
                 zippedHalf)}},
      {"/gzip-garbage", {response(gzipHeader + "Content-Length: 9\r\n", "not gzip!")}},
      {"/chunked-cut",
       {response("Transfer-Encoding: chunked\r\n", "100\r\n" + kPage.substr(0, 256) + "\r\n")}},
      {"/ok", {response("Content-Length: " + std::to_string(kPage.size()) + "\r\n", kPage)}},
  });
  UpdateOptions options;
  options.Timeout = 1500ms;  // the hang ends here, not after a minute

  struct Case {
    std::string path;
    std::string error;  // found in the error text
  };
  const Case kCases[] = {
      {"/hang", "timed out"},
      {"/reset", "reset"},
      {"/short", "bytes remaining"},
      {"/gzip-corrupt", "does not decompress"},
      {"/gzip-cut", "ends before its gzip stream does"},
      {"/gzip-garbage", "does not decompress"},
      {"/chunked-cut", "transfer closed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    std::ofstream(path_, std::ios::binary) << kExisting;
    const auto start = std::chrono::steady_clock::now();
    trovel::Status st = Update(settings(site.URL(c.path)), path_, options);
    ASSERT_FALSE(st.ok()) << "a broken transfer was taken for a whole page";
    EXPECT_NE(st.message().find(c.error), std::string::npos) << st.message();
    EXPECT_NE(st.message().find("could not fetch the listing page"), std::string::npos)
        << st.message();
    EXPECT_NE(st.message().find("is unchanged"), std::string::npos) << st.message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(readFile(path_), kExisting);
    expectNoLeftovers();
  }
  // The same site's whole page goes through: the failures above are the faults' own.
  ASSERT_TRUE(Update(settings(site.URL("/ok")), path_, options).ok());
  EXPECT_EQ(readFile(path_), R"([{"quote":"Partial","page":"/v/1","thumb_url":"t"},)"
                             R"({"quote":"Rest","page":"/v/2","thumb_url":"u"}])");
}

TEST_F(UpdaterFaults, AListingPageOverTheLimitFailsTheUpdateAndKeepsTheFile) {
  // The limit falls inside the second block: a page cut there would still give the first.
  const std::string zipped = Gzip(kPage);
  RawSite site({
      {"/plain", {response("Content-Length: " + std::to_string(kPage.size()) + "\r\n", kPage)}},
      {"/gzip",
       {response(
           "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(zipped.size()) + "\r\n",
           zipped)}},
      {"/chunked",
       {response("Transfer-Encoding: chunked\r\n",
                 fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", kPage.size(), kPage))}},
  });
  for (const char* target : {"/plain", "/gzip", "/chunked"}) {
    SCOPED_TRACE(target);
    for (size_t limit : {kPage.size() - 40, size_t{1}}) {
      std::ofstream(path_, std::ios::binary) << kExisting;
      app::base::Settings s = settings(site.URL(target));
      s.ListingMaxBytes = limit;
      trovel::Status st = Update(s, path_);
      ASSERT_FALSE(st.ok()) << "a cut page was taken for a whole one";
      EXPECT_NE(st.message().find(fmt::format("larger than the limit of {} bytes", limit)),
                std::string::npos)
          << st.message();
      EXPECT_NE(st.message().find("QUOTES_LISTING_MAX_BYTES"), std::string::npos) << st.message();
      EXPECT_NE(st.message().find("is unchanged"), std::string::npos) << st.message();
      EXPECT_EQ(readFile(path_), kExisting);
      expectNoLeftovers();
    }
    // A page of exactly the limit is whole.
    app::base::Settings s = settings(site.URL(target));
    s.ListingMaxBytes = kPage.size();
    trovel::Status st = Update(s, path_);
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(readFile(path_), R"([{"quote":"Partial","page":"/v/1","thumb_url":"t"},)"
                               R"({"quote":"Rest","page":"/v/2","thumb_url":"u"}])");
  }
}

class UnwritableQuoteFile : public UpdaterFaults {
 protected:
  void SetUp() override {
    UpdaterFaults::SetUp();
    site_ = std::make_unique<RawSite>(std::map<std::string, Script>{
        {"/", {response("Content-Length: " + std::to_string(kPage.size()) + "\r\n", kPage)}}});
  }
  // Runs the update in a forked child once `prepare` (which takes rights from the child) has
  // succeeded; the child's exit status (0 updated, 1 failed, 2 could not prepare) and the
  // update's error text.
  std::pair<int, std::string> updateInChild(const std::function<bool()>& prepare) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
      return {-1, "no pipe"};
    const std::string url = site_->URL("/");
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipeFds[0]);
      if (!prepare())
        _exit(2);
      trovel::Status st = Update(settings(url), path_);
      const std::string text = st.ok() ? "ok" : st.message();
      if (::write(pipeFds[1], text.data(), text.size()) < 0)
        _exit(3);
      _exit(st.ok() ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string message;
    char buf[1024];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
      message.append(buf, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
      return {-1, "no child"};
    if (!WIFEXITED(status))
      return {128 + WTERMSIG(status), message};
    return {WEXITSTATUS(status), message};
  }
  std::unique_ptr<RawSite> site_;
};

TEST_F(UnwritableQuoteFile, ADirectoryInItsPlaceStays) {
  std::filesystem::create_directories(path_);
  std::ofstream(std::filesystem::path(path_) / "inside", std::ios::binary) << "x";
  trovel::Status st = Update(settings(site_->URL("/")), path_);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message().rfind("could not create quotes files: ", 0), 0u) << st.message();
  EXPECT_NE(st.message().find("Is a directory"), std::string::npos) << st.message();
  ASSERT_TRUE(std::filesystem::is_directory(path_));
  EXPECT_EQ(readFile(path_ + "/inside"), "x");
  expectNoLeftovers();
}

TEST_F(UnwritableQuoteFile, AReadOnlyFolderKeepsTheOldFile) {
  // Run as an unprivileged user (as root, "nobody"): permission bits do not bind root. The
  // folder is that user's own, and it may not write in it.
  const auto as = tests::UnprivilegedAccount();
  if (!as)
    GTEST_SKIP() << "running as root, and there is no user \"nobody\" to run as";
  std::ofstream(path_, std::ios::binary) << kExisting;
  ASSERT_EQ(::chown(dir_.c_str(), as->uid, as->gid), 0);
  std::filesystem::permissions(
      dir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  auto [status, message] = updateInChild([&] { return tests::BecomeAccount(*as); });
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
  EXPECT_EQ(status, 1) << message;
  EXPECT_NE(message.find("Permission denied"), std::string::npos) << message;
  EXPECT_EQ(readFile(path_), kExisting);
  expectNoLeftovers();
}

TEST_F(UnwritableQuoteFile, AFullDiskKeepsTheOldFile) {
  // A child process whose files may not grow past 16 bytes stands for a full disk: with SIGXFSZ
  // ignored, the write past the limit fails with EFBIG.
  std::ofstream(path_, std::ios::binary) << kExisting;
  auto [status, message] = updateInChild([] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16, 16};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  });
  EXPECT_EQ(status, 1) << message;
  EXPECT_EQ(message.rfind("could not create quotes files: ", 0), 0u) << message;
  EXPECT_NE(message.find("File too large"), std::string::npos) << message;
  EXPECT_EQ(readFile(path_), kExisting);
  expectNoLeftovers();
}

}  // namespace
}  // namespace app::updater
