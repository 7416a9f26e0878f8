// Character sets of fetched pages: the web's encoding labels and conversion to UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "trovel/base/status.h"

namespace app::updater {

// The encoding a label names, as browsers resolve it (so "latin1", "ascii" and "iso-8859-1" are
// all "windows-1252"); letter case and surrounding white space are ignored. Empty for an unknown
// label.
std::optional<std::string_view> EncodingForLabel(std::string_view label);

// The charset parameter of a Content-Type value, unquoted; empty when there is none.
std::string CharsetOf(std::string_view contentType);

// `bytes` in `encoding` (a name from EncodingForLabel) as UTF-8; a byte sequence that does not
// decode becomes U+FFFD.
trovel::Result<std::string> ToUTF8(std::string_view bytes, std::string_view encoding);

}  // namespace app::updater
