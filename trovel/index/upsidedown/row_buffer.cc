/*
 * Keeps returned row buffers in a thread-local stack, so a thread that builds many rows reuses the
 * last buffer it gave back instead of allocating.
 */
#include "trovel/index/upsidedown/row_buffer.h"

#include <utility>
#include <vector>

namespace trovel::index::upsidedown {

namespace {
std::vector<std::string>& rowBufferPool() {
  thread_local std::vector<std::string> pool;
  return pool;
}
}  // namespace

std::string GetRowBuffer() {
  auto& pool = rowBufferPool();
  if (pool.empty())
    return std::string(kRowBufferSize, '\0');
  std::string b = std::move(pool.back());
  pool.pop_back();
  return b;
}

void PutRowBuffer(std::string buf) {
  auto& pool = rowBufferPool();
  // Undersized buffers are dropped, since GetRowBuffer hands out pooled ones without checking
  // their size.
  if (pool.size() < 8 && buf.size() >= kRowBufferSize)
    pool.push_back(std::move(buf));
}

}  // namespace trovel::index::upsidedown
