/*
 * Fetches one page per Visit and hands its matching elements to the registered callbacks. Visit
 * checks the host, then calls fetch for each redirect hop; fetch runs the transfer on the one curl
 * handle, during which keepHeader notes the content codings and keepBody unpacks and stores the
 * body within the size limit. keepBody cannot return a Status, so it leaves its errors in the
 * Response for fetch to report. Only a complete HTML page with an accepted status is converted to
 * UTF-8 and parsed. OnHTML has to be called before the Visit that should run its callback.
 */
#include "app/updater/crawler.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "app/base/ascii.h"
#include "app/http/curl_global.h"
#include "app/updater/charset.h"

namespace app::updater {

using trovel::Status;

namespace {

using base::LowerASCII;

// Null for a code without a text here; Visit then reports the number itself.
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

bool isRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

bool containsFoldASCII(std::string_view haystack, std::string_view needle) {
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                        [](char a, char b) { return LowerASCII(a) == LowerASCII(b); });
  return it != haystack.end();
}

}  // namespace

// Inflates a gzip-encoded body as it arrives. Decoding is ours rather than libcurl's because
// libcurl takes a gzip stream that stops short (with a matching Content-Length) for a whole body,
// and a page cut that way would replace the quote file with part of the list.
class GzipDecoder {
 public:
  // Adding 16 to the window bits makes zlib accept the gzip format only. A constructor has no
  // status to return, so a failure is kept in ok_ and reported by the first Feed.
  GzipDecoder() { ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK; }
  ~GzipDecoder() {
    if (ok_)
      inflateEnd(&z_);
  }
  // A copy would share zlib's internal state, and both destructors would call inflateEnd on it.
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Appends what `in` decodes to onto `out`, at most up to `limit` bytes of `out`; sets *full when
  // the limit stopped it. False, with error(), when the bytes are no gzip stream.
  bool Feed(std::string_view in, std::string& out, size_t limit, bool* full) {
    if (!ok_)
      return fail("could not start the gzip decoder");
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    char buf[64 * 1024];
    while (z_.avail_in > 0) {
      if (ended_) {
        // Another gzip member follows the one that ended.
        if (inflateReset(&z_) != Z_OK)
          return fail("could not restart the gzip decoder");
        // Cleared only when more bytes arrive, not at the member's end, so a body that stops
        // exactly there still counts as ended.
        ended_ = false;
      }
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = sizeof buf;
      int rc = inflate(&z_, Z_NO_FLUSH);
      // Z_BUF_ERROR only says that no progress was possible with the bytes at hand, which is no
      // fault of the stream.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        return fail(z_.msg != nullptr ? z_.msg : "invalid data");
      const size_t n = sizeof buf - z_.avail_out;
      // The min keeps the subtraction from wrapping below zero. With a limit of 100, 90 bytes in
      // out and 30 decoded, room is 10: ten are appended and *full is set. A body of exactly the
      // limit passes.
      const size_t room = limit - std::min(limit, out.size());
      out.append(buf, std::min(n, room));
      if (n > room) {
        *full = true;
        return true;
      }
      if (rc == Z_STREAM_END)
        ended_ = true;
      else if (rc == Z_BUF_ERROR && n == 0)
        break;  // needs more input
    }
    return true;
  }
  // Whether the bytes so far end on the end of a gzip member.
  bool Ended() const { return ended_; }
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  z_stream z_{};
  bool ok_ = false;
  bool ended_ = false;
  std::string error_;
};

struct Crawler::Response : ResponseHeaders {
  long status = 0;
  std::string contentType;
  std::string location;  // the absolute redirect target, empty when none
  std::string body;      // decoded
  size_t limit = 0;
  bool truncated = false;  // the body went past the limit; the transfer was ended there
  // One per gzip coding, outermost first; made at the first body bytes.
  std::vector<std::unique_ptr<GzipDecoder>> gzip;
  std::string decodeError;  // why the body was refused, when it was
};

namespace {

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// libcurl calls this once per header line, line end included and without a terminating null. Any
// return value but n would abort the transfer.
size_t keepHeader(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Crawler::ResponseHeaders*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    r->contentCodings.clear();  // a new header block (after 1xx) starts over
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    if (LowerASCII(trimSpace(line.substr(0, colon))) == "content-encoding") {
      // Codings in the order they were applied, over as many header lines as there are.
      std::string_view list = line.substr(colon + 1);
      while (!list.empty()) {
        // "gzip, identity" leaves just "gzip"; with no comma left, substr takes the rest and the
        // list becomes empty, which ends the loop.
        size_t comma = list.find(',');
        std::string coding = LowerASCII(trimSpace(list.substr(0, comma)));
        if (!coding.empty() && coding != "identity")
          r->contentCodings.push_back(std::move(coding));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      }
    }
  }
  return n;
}

}  // namespace

// Returning less than n makes libcurl end the transfer with a write error. decodeError or
// truncated is set before each such return, so fetch can tell the real cause.
size_t Crawler::keepBody(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Response*>(user);
  const size_t n = size * count;
  if (!r->contentCodings.empty()) {
    // The header block is complete once body bytes arrive, so the layers can be made here; later
    // chunks go on with the same decoders and their state.
    if (r->gzip.empty()) {
      for (const std::string& coding : r->contentCodings) {
        if (coding != "gzip" && coding != "x-gzip") {
          r->decodeError = "unsupported Content-Encoding " + coding;
          return 0;
        }
        r->gzip.push_back(std::make_unique<GzipDecoder>());
      }
    }
    // The last coding applied is undone first; only the innermost output counts against the
    // limit.
    std::string in(data, n), out;
    // With two layers, index 1 unpacks the chunk into out and index 0 unpacks that into the body;
    // with one, the chunk goes straight to the body.
    for (size_t i = r->gzip.size(); i-- > 0;) {
      GzipDecoder& layer = *r->gzip[i];
      std::string& to = i == 0 ? r->body : out;
      const size_t limit = i == 0 ? r->limit : SIZE_MAX;
      if (!layer.Feed(in, to, limit, &r->truncated)) {
        r->decodeError = "the gzip body does not decompress: " + layer.error();
        return 0;
      }
      if (i > 0) {
        in = std::move(out);
        // A moved-from string has no guaranteed content, and Feed appends, so it must be emptied
        // for the next layer.
        out.clear();
      }
    }
    return r->truncated ? 0 : n;  // a body past the limit ends the transfer
  }
  const size_t room = r->limit - std::min(r->limit, r->body.size());
  if (n > room) {
    r->body.append(data, room);
    r->truncated = true;
    return 0;  // ends the transfer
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

// Sets the options that hold for the crawler's whole life; fetch sets those of a single request.
// If no handle can be made, handle_ stays null and each fetch reports it.
Crawler::Crawler(CrawlerOptions options) : options_(std::move(options)) {
  app::http::EnsureCurlGlobalInit();
  CURL* h = curl_easy_init();
  handle_ = h;
  if (h == nullptr)
    return;
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // each hop is checked here, never by curl
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_USERAGENT, options_.UserAgent.c_str());
  // Accept-Encoding is sent by fetch and the body decoded by keepBody, never by libcurl.
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &keepHeader);
  // Setting this option also turns libcurl's cookie handling on, so a cookie set by one redirect
  // hop is sent with the next.
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // an empty jar of this crawler's own
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.ConnectTimeout.count()));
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

// HostOf keeps letter case, so "Example.org" does not match an entry "example.org". A URL without
// a readable host is refused.
bool Crawler::allowed(const std::string& url) const {
  const std::string host = HostOf(url);
  return !host.empty() && std::find(options_.AllowedDomains.begin(), options_.AllowedDomains.end(),
                                    host) != options_.AllowedDomains.end();
}

Status Crawler::fetch(const std::string& url, Response& r) {
  CURL* h = static_cast<CURL*>(handle_);
  if (h == nullptr)
    return Status::Error("could not make an HTTP handle");
  // Drops the body, codings and decoders of the previous hop; Visit passes the same Response each
  // time.
  r = Response();
  r.limit = options_.MaxBodySize;
  char errorText[CURL_ERROR_SIZE] = {0};
  struct curl_slist* headers = curl_slist_append(nullptr, "Accept: */*");
  headers = curl_slist_append(headers, "Accept-Encoding: gzip");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, static_cast<ResponseHeaders*>(&r));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  CURLcode rc = curl_easy_perform(h);
  // The handle outlives this call, so it must let go of the header list and the local error buffer
  // before they are gone.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);
  // These two come before rc: in both cases keepBody stopped the transfer, and rc would only tell
  // of a failed write.
  if (!r.decodeError.empty())
    return Status::Errorf("Get \"{}\": {}", url, r.decodeError);
  if (r.truncated)
    return Status::WithCause(
        fmt::format("Get \"{}\": the body is larger than the limit of {} bytes", url, r.limit),
        ErrBodyTooLarge);
  if (rc != CURLE_OK)
    return Status::Errorf("Get \"{}\": {}", url, errorText[0] ? errorText : curl_easy_strerror(rc));
  const bool allEnded =
      std::all_of(r.gzip.begin(), r.gzip.end(), [](const auto& layer) { return layer->Ended(); });
  if (!r.gzip.empty() && !r.truncated && !allEnded)
    return Status::Errorf("Get \"{}\": the gzip body ends before its gzip stream does", url);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  char* type = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr)
    r.contentType = type;
  // Because libcurl does not follow redirects itself, it gives the target here already made
  // absolute.
  char* location = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
    r.location = location;
  return Status();
}

Status Crawler::Visit(std::string_view rawURL) {
  std::string url(rawURL);
  if (!allowed(url))
    return Status::Error("Forbidden domain");
  // Recorded before the request, so a URL whose visit failed is refused next time too. Redirect
  // targets are not recorded, only the URL asked for.
  if (!visited_.insert(url).second)
    return Status::Errorf("URL already visited: {}", url);
  Response r;
  // With MaxRedirects at 10, up to 11 requests are made; an eleventh redirect ends the loop
  // unfollowed, and its status, such as 302, becomes the error below.
  for (int redirects = 0;; ++redirects) {
    TROVEL_RETURN_IF_ERROR(fetch(url, r));
    if (!isRedirect(r.status) || r.location.empty() || redirects >= options_.MaxRedirects)
      break;
    if (!allowed(r.location))
      return Status::Errorf(
          "Get \"{}\": Not following redirect to {} because its not in "
          "AllowedDomains",
          url, r.location);
    url = r.location;
  }
  // Accepts 200, 201 and 202 only. A redirect without a target or over the count ends here as
  // well.
  if (r.status >= 203 || r.status < 200) {
    const char* text = statusText(r.status);
    return Status::Error(text ? std::string(text) : fmt::format("HTTP status {}", r.status));
  }
  if (!containsFoldASCII(r.contentType, "html") || callbacks_.empty())
    return Status();
  std::string charset = CharsetOf(r.contentType);
  // Without a charset parameter the body goes to the parser as it came.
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
  for (const auto& [selector, callback] : callbacks_) doc.ForEach(selector, callback);
  return Status();
}

}  // namespace app::updater
