// A crawler of our own for the quote updater: fetches pages of allowed hosts over HTTP(S) with
// libcurl, following redirects hop by hop, and runs callbacks on the elements of HTML pages that
// match selectors.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/updater/html.h"
#include "trovel/base/status.h"

namespace app::updater {

struct CrawlerOptions {
  // Host names (without port) that may be requested, compared exactly.
  std::vector<std::string> AllowedDomains;
  std::string UserAgent = "quotebot/1.0 (quote updater)";
  // Most decoded bytes of a body; a longer body fails the visit (ErrBodyTooLarge), since a page
  // cut short would pass for a whole one with fewer blocks.
  size_t MaxBodySize = size_t{10} << 20;
  int MaxRedirects = 10;
  std::chrono::milliseconds ConnectTimeout{10'000};
  std::chrono::milliseconds Timeout{60'000};  // per request (each redirect hop is one)
};

// The cause of a visit's error when a body (decoded) is longer than MaxBodySize.
inline const trovel::Status ErrBodyTooLarge = trovel::Status::Error("the body is too large");

using HTMLCallback = std::function<void(const HTMLElement&)>;

// One crawler keeps one cookie jar and the set of URLs it has visited. Not thread-safe: one
// thread at a time.
class Crawler {
 public:
  // What the header callback records of a response; Response extends it.
  struct ResponseHeaders {
    std::vector<std::string> contentCodings;  // lower case, as applied; "identity" left out
  };
  struct Response;

  explicit Crawler(CrawlerOptions options);
  ~Crawler();
  Crawler(const Crawler&) = delete;
  Crawler& operator=(const Crawler&) = delete;

  // Runs `callback` on every element matching `selector` of each HTML page visited.
  trovel::Status OnHTML(std::string_view selector, HTMLCallback callback);

  // GETs `url`, following up to MaxRedirects redirects to allowed hosts; runs the HTML callbacks
  // (all of them have run when Visit returns). Errors: "Forbidden domain" (before any network
  // access), a refused redirect, a transfer failure, a body over MaxBodySize (ErrBodyTooLarge,
  // naming the limit), a status of 203 or more (its status text), a URL visited before.
  trovel::Status Visit(std::string_view url);

 private:
  static size_t keepBody(char* data, size_t size, size_t count, void* response);
  trovel::Status fetch(const std::string& url, Response& response);
  bool allowed(const std::string& url) const;

  const CrawlerOptions options_;
  void* handle_;  // the CURL easy handle, kept for its cookie jar and connections
  std::vector<std::pair<Selector, HTMLCallback>> callbacks_;
  std::set<std::string> visited_;
};

// The host name of an absolute URL, without port; empty when the URL does not parse.
std::string HostOf(std::string_view url);

}  // namespace app::updater
