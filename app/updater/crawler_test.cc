// The updater and its crawler against HTTP sites of our own on the loopback interface.
#include "app/updater/crawler.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "app/base/settings.h"
#include "app/updater/gzip_testing.h"
#include "app/updater/updater.h"
#include "tests/serving_thread.h"

namespace app::updater {
namespace {

using testing::Gzip;

// One loopback HTTP server on its own thread, counting the requests it gets. A request is
// recorded before it is routed, so before its answer is sent: once a client has its answer, the
// record is there (the server's logger runs only after the answer went out).
class Site {
 public:
  // The port is bound before the serving thread starts, so port() is valid as soon as the
  // constructor returns, and the recording handler is in place before the first request.
  Site() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::scoped_lock lock(mu_);
      requests_.push_back(req);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    serving_.emplace(server_);
  }
  httplib::Server& server() { return server_; }
  int port() const { return port_; }
  // Returns a copy made under the lock, so the caller can read it while requests still come in.
  std::vector<httplib::Request> requests() {
    std::scoped_lock lock(mu_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::mutex mu_;  // guards requests_
  std::vector<httplib::Request> requests_;
  std::optional<tests::ServingThread> serving_;  // last: stopped before the rest goes
};

constexpr const char* kListing = R"(<!DOCTYPE html><html><head><title>Quotes</title></head><body>
<div class="thumb"><a href="/v/1"><img alt="First" data-original="http://img/1.jpg"></a></div>
<div class="thumb"><a href="/v/2"><img alt=" Second  " data-original=" http://img/2.jpg "></a>
  <img alt="Other" data-original="http://img/x.jpg"></div>
<div class="thumbnail"><a href="/v/no"><img alt="No" data-original="no"></a></div>
<div class="big	thumb"><img alt="Ça — oui &amp; non"><a href="/v/3">x</a><a href="/v/9">y</a></div>
<div class="thumb"><p><a href="/v/4"><img alt="Unclosed" data-original="http://img/4.jpg"></p>
</body>)";

constexpr const char* kListingFile =
    R"([{"quote":"First","page":"/v/1","thumb_url":"http://img/1.jpg"},)"
    R"({"quote":"Second","page":"/v/2","thumb_url":"http://img/2.jpg"},)"
    R"({"quote":"Ça — oui \u0026 non","page":"/v/3","thumb_url":""},)"
    R"({"quote":"Unclosed","page":"/v/4","thumb_url":"http://img/4.jpg"}])";

// Puts alt in unescaped, so tests can pass raw bytes of any charset. The block yields one entry
// with page "/p" and thumb_url "t".
std::string oneBlock(const std::string& alt) {
  return "<div class=\"thumb\"><a href=\"/p\"><img alt=\"" + alt +
         "\" data-original=\"t\"></a></div>";
}

// Runs Update against a loopback site whose routes each provoke one behaviour. A test calls update
// with a route, then compares the quote file with what it expects; the sites' request lists show
// what went over the network.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = site_.server();
    s.Get("/", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(kListing, "text/html; charset=utf-8");
      res.set_header("X-Seen-Accept", req.get_header_value("Accept"));
    });
    s.Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(oneBlock("caf\xe9 \x80"), "text/html; charset=ISO-8859-1");
    });
    s.Get("/gzip", [](const httplib::Request& req, httplib::Response& res) {
      // Answers 406 unless the client offers gzip, so the test fails if the crawler stops sending
      // Accept-Encoding.
      if (req.get_header_value("Accept-Encoding").find("gzip") == std::string::npos) {
        res.status = 406;
        return;
      }
      res.set_header("Content-Encoding", "gzip");
      res.set_content(Gzip(oneBlock("zipped")), "text/html");
    });
    // More than 10 MiB once decoded, though far less on the wire.
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      // The padding alone is 10485760 bytes, the default MaxBodySize, so the blocks push the body
      // over it. Cut at the limit, the page would still hold "before" and look like a shorter
      // list.
      std::string body =
          oneBlock("before") + std::string(10 * 1024 * 1024, ' ') + oneBlock("after");
      res.set_header("Content-Encoding", "gzip");
      res.set_content(Gzip(body), "text/html");
    });
    s.Get(R"(/hops/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // /hops/3 takes three redirects, down through 2 and 1 to 0, and so four requests.
      int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content(oneBlock("arrived"), "text/html");
        return;
      }
      res.set_redirect("/hops/" + std::to_string(n - 1));
    });
    s.Get("/away", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://localhost:" + std::to_string(outside_.port()) + "/");
    });
    s.Get("/cookie", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "session=42; Path=/");
      res.set_redirect("/members");
    });
    s.Get("/members", [](const httplib::Request& req, httplib::Response& res) {
      // Only a client that kept the cookie from /cookie gets the page; any other gets 403 and the
      // update fails.
      if (req.get_header_value("Cookie").find("session=42") == std::string::npos) {
        res.status = 403;
        return;
      }
      res.set_content(oneBlock("member"), "text/html");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      // The error page holds a valid block, so a crawler that ignored the status would replace the
      // quote file.
      res.status = 404;
      res.set_content(oneBlock("404 page"), "text/html");
    });
    s.Get("/partial", [](const httplib::Request&, httplib::Response& res) {
      res.status = 203;
      res.set_content(oneBlock("203 page"), "text/html");
    });
    s.Get("/plain", [](const httplib::Request&, httplib::Response& res) {
      // A valid block again, but the type is not HTML, so no callback runs and no block is found.
      res.set_content(oneBlock("plain"), "text/plain");
    });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
      // The type in capitals still counts as HTML; the update fails because "thumbnail" is not the
      // class "thumb".
      res.set_content("<html><body><div class=thumbnail></div></body></html>", "TEXT/HTML");
    });
    outside_.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(oneBlock("outside"), "text/html");
    });

    // Process id and test name keep tests that run at the same time out of each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("quotebot_updater_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "quotes.json").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  trovel::Status update(const std::string& target, const std::string& host = "127.0.0.1") {
    app::base::Settings s;
    s.SiteHost = host;
    s.ListingURL = "http://127.0.0.1:" + std::to_string(site_.port()) + target;
    return Update(s, path_);
  }
  std::string file() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The temporary stream is closed at the end of the statement, so the content is in the file
  // before the update starts.
  void writeFile(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }

  Site site_;
  Site outside_;  // "localhost": never an allowed host, so it must see no request
  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(UpdaterTest, WritesOneQuotePerThumbBlockInPageOrder) {
  // First img and first a of each block, trimmed values, a multi-class block, malformed markup,
  // UTF-8 text; "div.thumbnail" is not a "thumb" block.
  ASSERT_TRUE(update("/").ok());
  EXPECT_EQ(file(), kListingFile);
  auto reqs = site_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].get_header_value("Accept"), "*/*");
  EXPECT_EQ(reqs[0].get_header_value("User-Agent").rfind("quotebot/", 0), 0u);
}

TEST_F(UpdaterTest, DecodesBodies) {
  struct Case {
    std::string target;
    std::string quote;
  };
  // ISO-8859-1 reads as windows-1252, as browsers do: 0x80 is the euro sign.
  const Case kCases[] = {{"/latin1", "café €"}, {"/gzip", "zipped"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    trovel::Status st = update(c.target);
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(file(), R"([{"quote":")" + c.quote + R"(","page":"/p","thumb_url":"t"}])");
  }
}

TEST_F(UpdaterTest, FollowsRedirectsOnTheAllowedHostUpToTen) {
  ASSERT_TRUE(update("/hops/10").ok());
  EXPECT_EQ(file(), R"([{"quote":"arrived","page":"/p","thumb_url":"t"}])");
  // The first request and ten redirects, the default MaxRedirects.
  EXPECT_EQ(site_.requests().size(), 11u);
  // The cookie set on the first hop is sent on the second.
  ASSERT_TRUE(update("/cookie").ok());
  EXPECT_EQ(file(), R"([{"quote":"member","page":"/p","thumb_url":"t"}])");
}

TEST_F(UpdaterTest, FailuresKeepTheQuoteFileByteForByte) {
  struct Case {
    std::string target;
    std::string host;
    std::string error;  // found in the error text
  };
  // Errors come from different stages: the first two are refused before any request, /hops/11 runs
  // out of redirects and reports the status text of the last 302, and the block errors arise after
  // a successful fetch.
  const Case kCases[] = {
      {"/", "localhost",
       "Forbidden domain: its host \"127.0.0.1\" is not the allowed host \"localhost\" "
       "(QUOTES_SITE_HOST)"},
      {"/", "127.0.0.1:8080",
       "QUOTES_SITE_HOST \"127.0.0.1:8080\" holds a port: it names the one host the updater "
       "visits (\"127.0.0.1\"), and a port belongs in QUOTES_LISTING_URL"},
      {"/away", "127.0.0.1", "because its not in AllowedDomains"},
      {"/hops/11", "127.0.0.1", "Found"},
      {"/missing", "127.0.0.1", "Not Found"},
      {"/partial", "127.0.0.1", "Non-Authoritative Information"},
      {"/plain", "127.0.0.1", "no \"div.thumb\" block"},
      {"/empty", "127.0.0.1", "no \"div.thumb\" block"},
      {"/big", "127.0.0.1", "larger than the limit of 10485760 bytes"},
  };
  const std::string existing = "[{\"quote\":\"keep me\",\"page\":\"/k\",\"thumb_url\":\"\"}]";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    // Written anew for each case, so damage done by one cannot show up in the next.
    writeFile(existing);
    trovel::Status st = update(c.target, c.host);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.message().find(c.error), std::string::npos) << st.message();
    EXPECT_EQ(file(), existing);
  }
  // The redirect of /away was refused before a request to the other host was made.
  EXPECT_TRUE(outside_.requests().empty());
  // The forbidden visit made no request either.
  for (const auto& r : site_.requests())
    EXPECT_NE(r.path, "/") << "a request was made for the forbidden visit";
  // An unreachable site fails the same way.
  writeFile(existing);
  app::base::Settings s;
  s.SiteHost = "127.0.0.1";
  // Relies on nothing listening on port 9 of the loopback interface, so that connecting fails.
  s.ListingURL = "http://127.0.0.1:9/";
  EXPECT_FALSE(Update(s, path_).ok());
  EXPECT_EQ(file(), existing);
}

TEST(Crawler, VisitsAURLOnce) {
  Site site;
  site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(oneBlock("x"), "text/html");
  });
  CrawlerOptions options;
  options.AllowedDomains = {"127.0.0.1"};
  Crawler crawler(options);
  int blocks = 0;
  ASSERT_TRUE(crawler.OnHTML("div.thumb", [&](const HTMLElement&) { ++blocks; }).ok());
  const std::string url = "http://127.0.0.1:" + std::to_string(site.port()) + "/";
  EXPECT_TRUE(crawler.Visit(url).ok());
  // Refused from the set of visited URLs, before any network access: both the block count and the
  // request count stay at one.
  EXPECT_FALSE(crawler.Visit(url).ok());
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(site.requests().size(), 1u);
}

TEST(Crawler, HostOfDropsPortAndUserInfo) {
  EXPECT_EQ(HostOf("http://127.0.0.1:8080/x"), "127.0.0.1");
  // User name, password and path are dropped too, and letter case is kept.
  EXPECT_EQ(HostOf("http://user:pw@Example.org/"), "Example.org");
  // Has no scheme, so it does not parse as an absolute URL.
  EXPECT_EQ(HostOf("not a url"), "");
}

}  // namespace
}  // namespace app::updater
