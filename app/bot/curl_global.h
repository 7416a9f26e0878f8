// libcurl's process-wide set-up, done once before the first handle is made.
#pragma once

#include <string>
#include <string_view>

namespace app::bot {

// Calls curl_global_init once; safe from any thread.
void EnsureCurlGlobalInit();

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string ValidUTF8(std::string_view text);

}  // namespace app::bot
