// Reusable buffers for building row keys and values.
#pragma once

#include <cstddef>
#include <string>

namespace trovel::index::upsidedown {

inline constexpr size_t kRowBufferSize = 4096;

// Reusable key-building buffers. A buffer taken with GetRowBuffer has at least 4096 bytes; a
// user needing more grows it and hands the bigger one back. The pool is per thread, so taking
// and returning never contends.
std::string GetRowBuffer();
void PutRowBuffer(std::string buf);

// A pooled buffer of at least n bytes, given back on scope exit. One thread uses it.
class RowBuffer {
 public:
  explicit RowBuffer(size_t n) : buf_(GetRowBuffer()) {
    if (buf_.size() < n)
      buf_.resize(2 * n);
  }
  ~RowBuffer() { PutRowBuffer(std::move(buf_)); }
  RowBuffer(const RowBuffer&) = delete;
  RowBuffer& operator=(const RowBuffer&) = delete;

  char* data() { return buf_.data(); }
  // Makes room for n bytes (the content is not kept).
  char* reserve(size_t n) {
    if (buf_.size() < n)
      buf_.resize(2 * n);
    return buf_.data();
  }

 private:
  std::string buf_;
};

}  // namespace trovel::index::upsidedown
