// libcurl's process-wide set-up, done once before the first handle is made: shared by the
// Telegram client and the quotes website's crawler.
#pragma once

namespace app::http {

// Calls curl_global_init once; safe from any thread.
void EnsureCurlGlobalInit();

}  // namespace app::http
