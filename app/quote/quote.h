// The quote record and the quote file quotes.json, the bot's only persistent state.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "trovel/base/status.h"

namespace app::quote {

// One clip page of the quotes website. Any field may be empty.
struct Quote {
  std::string Quote;     // "quote": the quotation (the alt text of the clip's thumbnail)
  std::string Page;      // "page": the clip page's path as linked; the document ID in the index
  std::string ThumbURL;  // "thumb_url": the thumbnail image URL as found on the listing page

  // pageBaseURL + "/" + Page, as it stands: no escaping, so a Page beginning with "/" gives a
  // double slash.
  std::string VideoURL(std::string_view pageBaseURL) const;

  bool operator==(const struct Quote&) const = default;
};

// The quote file's name, relative to the working directory, in both modes.
inline constexpr std::string_view kQuoteFile = "quotes.json";

// Distinct failures of loading; each error returned by LoadQuoteFile wraps exactly one of them.
inline const trovel::Status ErrOpenQuoteFile = trovel::Status::Error("cannot open quote file");
inline const trovel::Status ErrReadQuoteFile = trovel::Status::Error("cannot read quote file");
inline const trovel::Status ErrDecodeQuoteFile = trovel::Status::Error("cannot decode quote file");

// Compact JSON: no spaces, no trailing newline; "<", ">", "&" written as \u003c, \u003e, \u0026,
// other non-ASCII as UTF-8 (invalid UTF-8 bytes become U+FFFD); an empty list is "null".
std::string EncodeQuotes(const std::vector<Quote>& quotes);

// Decodes a JSON array of quote objects. `null` gives an empty list. Keys match fields without
// regard to letter case, in document order (a later key for a field overwrites an earlier one);
// unknown keys are ignored; a missing key or a null value leaves the field as it was. Any other
// top-level value, a wrong value type, malformed JSON, trailing garbage or empty input is an
// error.
trovel::Result<std::vector<Quote>> DecodeQuotes(std::string_view json);

// Opens, reads and decodes a quote file. The error's message is the cause's own text (for
// example "open quotes.json: No such file or directory"); Is() tells which step failed:
// ErrOpenQuoteFile, ErrReadQuoteFile or ErrDecodeQuoteFile.
trovel::Result<std::vector<Quote>> LoadQuoteFile(const std::string& path);

// The start-up log line for a failure of LoadQuoteFile, one text per step:
// "Could not open quote file: ...", "Could not read quote file: ...", or
// "Could not Unmarshal  quote file: ..." (two spaces, as the bot has always written it).
std::string LoadFailureMessage(const trovel::Status& err);

// Replaces the file at `path` with the encoded list without ever leaving it half written: the
// bytes go to a temporary file in the same directory (permission bits 0666 before the umask),
// whose write, flush and close are checked, and which is then renamed over `path`. On any
// failure the existing file is untouched and the temporary file removed; so it is when a signal
// ends the process at once (app/base/signals.h) while the file is being written.
trovel::Status WriteQuoteFile(const std::string& path, const std::vector<Quote>& quotes);

// The temporary files of WriteQuoteFile(path) are named this followed by six characters.
std::string TemporaryFilePrefix(const std::string& path);

// Removes the temporary files of WriteQuoteFile(path) last written more than `age` ago: left by a
// writer that was killed outright (a writer at work keeps its file for moments only). Returns how
// many it removed; a file it cannot remove is left.
size_t RemoveStaleTemporaryFiles(const std::string& path, std::chrono::seconds age);

}  // namespace app::quote
