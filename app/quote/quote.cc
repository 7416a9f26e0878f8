/*
 * Reads and writes the quote file, converting between its JSON text and a list of quotes. Loading
 * reads to the end of the file and feeds the bytes to an event-driven reader that uses nesting
 * depth to decide where a value belongs; the failed step travels as the status cause, from which
 * the log line is chosen. Writing encodes the list into a temporary file beside the target, syncs
 * it and renames it over, so readers see the old or the new content. Writer and cleanup agree on
 * temporary names through one shared prefix.
 */
#include "app/quote/quote.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/base/ascii.h"
#include "app/base/signals.h"
#include "trovel/base/utf8.h"

namespace app::quote {
namespace {

using trovel::Result;
using trovel::Status;

// Appends s as a JSON string: the escapes of the quote file's writer.
void appendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
          out += "\\u003c";
          break;
        case '>':
          out += "\\u003e";
          break;
        case '&':
          out += "\\u0026";
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // A well-formed multi-byte sequence is copied; an ill-formed one becomes U+FFFD.
    const trovel::utf8::Decoded d = trovel::utf8::Decode(s.substr(i));
    if (d.Valid)
      out.append(s.substr(i, d.Width));
    else
      out += trovel::utf8::kReplacementUTF8;
    // Decode has to report a width of at least 1 for ill-formed input as well, or the loop would
    // not advance.
    i += d.Width;
  }
  out += '"';
}

// A SAX reader for the quote list: it keeps keys in document order (a DOM would sort them) and
// reports the first value of the wrong type.
class QuoteListReader : public nlohmann::json::json_sax_t {
 public:
  std::vector<Quote> quotes;
  std::string error;

  bool null() override { return scalar("null", nullptr); }
  bool boolean(bool) override { return scalar("bool", nullptr); }
  bool number_integer(number_integer_t) override { return scalar("number", nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar("number", nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar("number", nullptr); }
  bool string(string_t& val) override { return scalar("string", &val); }
  bool binary(binary_t&) override { return fail("binary value"); }

  bool start_object(std::size_t) override {
    if (depth_ == 1) {  // a quote
      // Growing the vector may move earlier quotes, so the pointer into the previous one is
      // dropped at once.
      quotes.emplace_back();
      field_ = nullptr;
      ++depth_;
      return true;
    }
    if (depth_ == 0)
      return fail("cannot decode an object into a quote list");
    return skipContainer("object");
  }
  bool key(string_t& val) override {
    // Keys inside a skipped value lie deeper: within a quote, "x":{"page":"p"} delivers the inner
    // key at depth 3, and it must not redirect field_.
    if (depth_ != 2)
      return true;
    Quote& q = quotes.back();
    // Matching ignores ASCII case, so "Page" fills Page. When a key is repeated, the later string
    // replaces the earlier one.
    if (base::EqualFoldASCII(val, "quote"))
      field_ = &q.Quote;
    else if (base::EqualFoldASCII(val, "page"))
      field_ = &q.Page;
    else if (base::EqualFoldASCII(val, "thumb_url"))
      field_ = &q.ThumbURL;
    else
      field_ = nullptr;
    fieldName_ = val;
    return true;
  }
  bool end_object() override {
    --depth_;
    // An unknown key's container opened at depth 2 sets skipping_ to 3. One nested in it closes
    // from 4 to 3 and changes nothing; its own end goes from 3 to 2 and ends the skip.
    if (skipping_ > 0 && depth_ < skipping_)
      skipping_ = 0;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      ++depth_;
      return true;
    }
    return skipContainer("array");
  }
  bool end_array() override {
    --depth_;
    if (skipping_ > 0 && depth_ < skipping_)
      skipping_ = 0;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) override {
    return fail(ex.what());
  }

 private:
  // A value at the current depth: the whole document, an element of the list or a quote's field.
  bool scalar(const char* kind, string_t* val) {
    if (skipping_ > 0)
      return true;
    // A null document is an empty list, which is how EncodeQuotes writes one.
    if (depth_ == 0)
      return std::strcmp(kind, "null") == 0
                 ? true
                 : fail(std::string("cannot decode a ") + kind + " into a quote list");
    if (depth_ == 1) {
      if (std::strcmp(kind, "null") == 0) {
        quotes.emplace_back();  // a null element is an empty quote
        return true;
      }
      return fail(std::string("cannot decode a ") + kind + " into a quote");
    }
    // depth 2: a field value.
    if (field_ == nullptr || std::strcmp(kind, "null") == 0)
      return true;
    // Only strings pass a pointer, so a number or bool for a known key stops here: "page":7 fails,
    // naming the kind and the key as spelled in the file.
    if (val == nullptr)
      return fail(std::string("cannot decode a ") + kind + " into the string field \"" +
                  fieldName_ + "\"");
    *field_ = std::move(*val);
    return true;
  }
  bool skipContainer(const char* kind) {
    // While skipping, only depth is counted. Otherwise a container is an error as a list element
    // or as a known field's value; start_object handles quote objects before they get here.
    if (skipping_ == 0) {
      if (depth_ == 1)
        return fail(std::string("cannot decode an ") + kind + " into a quote");
      if (field_ != nullptr)
        return fail(std::string("cannot decode an ") + kind + " into the string field \"" +
                    fieldName_ + "\"");
      skipping_ = depth_ + 1;  // an unknown key's container: ignored whole
    }
    ++depth_;
    return true;
  }
  bool fail(std::string why) {
    if (error.empty())
      error = std::move(why);
    return false;
  }

  int depth_ = 0;     // 0 outside, 1 inside the list, 2 inside a quote, more inside skipped values
  int skipping_ = 0;  // depth below which a skipped container ends; 0 when not skipping
  // Points into the last element of quotes, at the string the next value fills; null when the key
  // is unknown.
  std::string* field_ = nullptr;
  std::string fieldName_;
};

std::string errnoText(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}

}  // namespace

std::string Quote::VideoURL(std::string_view pageBaseURL) const {
  std::string url(pageBaseURL);
  url += '/';
  url += Page;
  return url;
}

std::string EncodeQuotes(const std::vector<Quote>& quotes) {
  if (quotes.empty())
    return "null";
  std::string out = "[";
  for (const Quote& q : quotes) {
    if (out.size() > 1)
      out += ',';
    out += "{\"quote\":";
    appendJSONString(out, q.Quote);
    out += ",\"page\":";
    appendJSONString(out, q.Page);
    out += ",\"thumb_url\":";
    appendJSONString(out, q.ThumbURL);
    out += '}';
  }
  out += ']';
  return out;
}

Result<std::vector<Quote>> DecodeQuotes(std::string_view json) {
  QuoteListReader reader;
  bool ok = false;
  try {
    // Parsing is strict by default, so further text after the list is an error.
    ok = nlohmann::json::sax_parse(json.begin(), json.end(), &reader);
  } catch (const std::exception& ex) {
    reader.error = ex.what();
  }
  if (!ok) {
    if (reader.error.empty())
      reader.error = "invalid JSON";
    return Status::Error(reader.error);
  }
  return std::move(reader.quotes);
}

Result<std::vector<Quote>> LoadQuoteFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return Status::WithCause(errnoText("open", path, errno), ErrOpenQuoteFile);
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      // Saved first, since close may overwrite errno.
      int err = errno;
      ::close(fd);
      return Status::WithCause(errnoText("read", path, err), ErrReadQuoteFile);
    }
    if (n == 0)
      break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  auto quotes = DecodeQuotes(data);
  if (!quotes)
    return Status::WithCause(quotes.status().message(), ErrDecodeQuoteFile);
  return quotes;
}

std::string LoadFailureMessage(const Status& err) {
  const char* step = err.Is(ErrOpenQuoteFile)   ? "Could not open quote file: "
                     : err.Is(ErrReadQuoteFile) ? "Could not read quote file: "
                                                : "Could not Unmarshal  quote file: ";
  return step + err.message() + "\n";
}

Status WriteQuoteFile(const std::string& path, const std::vector<Quote>& quotes) {
  const std::string bytes = EncodeQuotes(quotes);
  std::string dir = ".";
  // Needed for the directory sync at the end: "data/q.json" gives "data", "/q.json" gives "/", and
  // "q.json" stays ".".
  if (auto slash = path.rfind('/'); slash != std::string::npos)
    dir = slash == 0 ? "/" : path.substr(0, slash);
  // Placed in the target's own directory, since rename cannot move a file across filesystems.
  std::string tmp = std::string(TemporaryFilePrefix(path)) + "XXXXXX";
  // A stop signal ends the process at once; the half-written file goes with it, however soon
  // after its creation the signal comes. Released when this returns: by then the file is renamed
  // into place or removed.
  int fd = -1;
  int createErr = 0;
  app::base::RemoveOnSignalExit removeOnSignal([&] {
    // mkostemp writes the chosen name into tmp, and the path is returned only if the file was
    // created. errno is copied here before later calls can change it.
    fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    createErr = errno;
    return fd < 0 ? std::string() : tmp;
  });
  if (fd < 0)
    return Status::Error(errnoText("create temporary file for", path, createErr));
  auto failWith = [&](const char* op, int err) {
    // fd is -1 after the close further down, so it isn't closed twice; err was taken by value
    // before these calls can alter errno.
    if (fd >= 0)
      ::close(fd);
    ::unlink(tmp.c_str());
    return Status::Error(errnoText(op, tmp, err));
  };
  // mkostemp makes the file 0600; a new quote file gets 0666 before the umask.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // With a umask of 022 this gives 0644.
  if (::fchmod(fd, 0666 & ~mask) != 0)
    return failWith("chmod", errno);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return failWith("write", errno);
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // The data must reach the disk before the rename; after a crash the name could otherwise point
  // at incomplete content.
  if (::fsync(fd) != 0)
    return failWith("sync", errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0)
    return failWith("close", errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    return failWith("rename", errno);
  // Make the rename itself durable; a failure here no longer risks the old content.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Status();
}

// Used for creating and for finding temporary files; after a change here, leftovers with the old
// prefix are no longer found.
std::string TemporaryFilePrefix(const std::string& path) { return path + ".tmp-"; }

size_t RemoveStaleTemporaryFiles(const std::string& path, std::chrono::seconds age) {
  namespace fs = std::filesystem;
  const fs::path prefix(TemporaryFilePrefix(path));
  fs::path dir = prefix.parent_path();
  if (dir.empty())
    dir = ".";
  // For "data/q.json" the prefix splits into directory "data" and name start "q.json.tmp-".
  const std::string name = prefix.filename().string();
  const auto cutoff = fs::file_time_type::clock::now() - age;
  size_t removed = 0;
  std::error_code ec;
  // An error opening or advancing the directory ends the sweep with the count so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.size() <= name.size() || entry.compare(0, name.size(), name) != 0)
      continue;
    std::error_code statError;
    if (!it->is_regular_file(statError) || statError)
      continue;
    const auto written = it->last_write_time(statError);
    // Younger files stay, since a writer may still be filling them; one written exactly at the
    // cutoff is removed.
    if (statError || written > cutoff)
      continue;
    // False when the file is already gone, so only files removed here are counted.
    if (fs::remove(it->path(), statError))
      ++removed;
  }
  return removed;
}

}  // namespace app::quote
