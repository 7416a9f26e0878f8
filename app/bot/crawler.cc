/*
 * Fetches web pages with one reused libcurl handle and runs callbacks on the elements that match
 * their selectors. Visit drives it: it checks the domain, follows redirects itself one fetch at a
 * time, converts the body to UTF-8 and hands the parsed document to the callbacks. OnHTML has to
 * come before Visit, since a page fetched with no callback registered is not parsed. The handle,
 * the visited set and the callbacks are used without a lock, so a Crawler must not be used by two
 * threads at once.
 */
#include "app/bot/crawler.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>

#include "app/bot/charset.h"
#include "app/bot/curl_global.h"

namespace app::bot {

using trovel::Status;

namespace {

// Null for a code not listed; Visit then writes the number instead, as in "HTTP status 418".
const char* statusText(long code) {
  switch (code) {
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return nullptr;
  }
}

// 300 and 304 are left out, so Visit reports them as errors even when they carry a location.
bool isRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Folds A to Z alone, whatever the locale, so "Text/HTML" contains "html".
bool containsFoldASCII(std::string_view haystack, std::string_view needle) {
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                        [](char a, char b) {
                          auto lower = [](char c) {
                            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                          };
                          return lower(a) == lower(b);
                        });
  return it != haystack.end();
}

}  // namespace

// Holds one request's result. `limit` must be set before the transfer, since 0 refuses the first
// byte.
struct Crawler::Response {
  long status = 0;
  std::string contentType;
  std::string location;  // the absolute redirect target, empty when none
  std::string body;
  size_t limit = 0;
  bool truncated = false;  // the body reached the limit; the rest was refused
};

// libcurl's write callback: returning less than it was given makes the transfer end with
// CURLE_WRITE_ERROR, which fetch accepts when `truncated` is set. With a limit of 100, 90 bytes
// held and 25 arriving, 10 are kept and the rest refused. A body of exactly 100 bytes is not
// marked truncated.
size_t Crawler::keepBody(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Response*>(user);
  const size_t n = size * count;
  const size_t room = r->limit - std::min(r->limit, r->body.size());
  if (n > room) {
    r->body.append(data, room);
    r->truncated = true;
    return 0;  // ends the transfer; the cut body is kept
  }
  r->body.append(data, n);
  return n;
}

std::string HostOf(std::string_view url) {
  CURLU* u = curl_url();
  std::string host;
  if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    char* h = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h != nullptr)
      host = h;
    curl_free(h);
  }
  curl_url_cleanup(u);
  return host;
}

Crawler::Crawler(CrawlerOptions options) : options_(std::move(options)) {
  EnsureCurlGlobalInit();
  CURL* h = curl_easy_init();
  handle_ = h;
  // The constructor cannot return an error, so the null handle is kept and fetch reports it.
  if (h == nullptr)
    return;
  // Keeps libcurl from using signals for its timeouts, which a process with several threads needs.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // each hop is checked here, never by curl
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_USERAGENT, options_.UserAgent.c_str());
  // libcurl unpacks the body before keepBody sees it, so MaxBodySize limits the unpacked size.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // an empty jar of this crawler's own
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.ConnectTimeout.count()));
  // Applies to each request, so a visit with redirects may take several times as long.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.Timeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Crawler::keepBody);
}

Crawler::~Crawler() {
  if (handle_ != nullptr)
    curl_easy_cleanup(static_cast<CURL*>(handle_));
}

Status Crawler::OnHTML(std::string_view selector, HTMLCallback callback) {
  auto sel = Selector::Parse(selector);
  if (!sel)
    return sel.status();
  callbacks_.emplace_back(std::move(*sel), std::move(callback));
  return Status();
}

bool Crawler::allowed(const std::string& url) const {
  const std::string host = HostOf(url);
  return !host.empty() && std::find(options_.AllowedDomains.begin(), options_.AllowedDomains.end(),
                                    host) != options_.AllowedDomains.end();
}

Status Crawler::fetch(const std::string& url, Response& r) {
  CURL* h = static_cast<CURL*>(handle_);
  if (h == nullptr)
    return Status::Error("could not make an HTTP handle");
  r = Response();
  r.limit = options_.MaxBodySize;
  char errorText[CURL_ERROR_SIZE] = {0};
  struct curl_slist* headers = curl_slist_append(nullptr, "Accept: */*");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  CURLcode rc = curl_easy_perform(h);
  // The handle outlives this call, while the header list and errorText do not. Both are detached
  // here, or the next use of the handle would reach freed or dead memory.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && r.truncated))
    return Status::Errorf("Get \"{}\": {}", url, errorText[0] ? errorText : curl_easy_strerror(rc));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  char* type = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr)
    r.contentType = type;
  char* location = nullptr;
  // With following switched off, libcurl still works out the target, made absolute. The string
  // belongs to the handle, hence the copy.
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
    r.location = location;
  return Status();
}

Status Crawler::Visit(std::string_view rawURL) {
  std::string url(rawURL);
  if (!allowed(url))
    return Status::Error("Forbidden domain");
  // Recorded before the fetch, so a URL that failed is not tried again either. Redirect targets
  // are not recorded and can still be visited directly.
  if (!visited_.insert(url).second)
    return Status::Errorf("URL already visited: {}", url);
  Response r;
  for (int redirects = 0;; ++redirects) {
    TROVEL_RETURN_IF_ERROR(fetch(url, r));
    // With MaxRedirects 2, two redirects are followed; a third ends the loop and fails the status
    // check below, for example as "Found".
    if (!isRedirect(r.status) || r.location.empty() || redirects >= options_.MaxRedirects)
      break;
    // Checked for each hop before it is requested, so an allowed page cannot lead the crawler to
    // another domain.
    if (!allowed(r.location))
      return Status::Errorf(
          "Get \"{}\": Not following redirect to {} because its not in "
          "AllowedDomains",
          url, r.location);
    url = r.location;
  }
  // Accepts 200, 201 and 202.
  if (r.status >= 203 || r.status < 200) {
    const char* text = statusText(r.status);
    return Status::Error(text ? std::string(text) : fmt::format("HTTP status {}", r.status));
  }
  if (!containsFoldASCII(r.contentType, "html") || callbacks_.empty())
    return Status();
  std::string charset = CharsetOf(r.contentType);
  // Without a declared charset the body is parsed as it came.
  if (!charset.empty()) {
    auto encoding = EncodingForLabel(charset);
    if (!encoding)
      return Status::Errorf("unknown charset {} of {}", charset, url);
    if (*encoding != "UTF-8") {
      auto utf8 = ToUTF8(r.body, *encoding);
      if (!utf8)
        return utf8.status();
      r.body = std::move(*utf8);
    }
  }
  HTMLDocument doc(r.body);
  // Callbacks run in the order they were registered, each over the whole document before the next
  // begins.
  for (const auto& [selector, callback] : callbacks_) doc.ForEach(selector, callback);
  return Status();
}

}  // namespace app::bot
