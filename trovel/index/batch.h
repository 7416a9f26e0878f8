// A batch of document and internal-value changes, for index types that apply several at once.
// The "upside_down" index applies documents one by one, so nothing on this program's road builds
// one. One thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "trovel/base/status.h"

namespace trovel::document {
class Document;
}  // namespace trovel::document

namespace trovel::index {

class Batch {
 public:
  // Indexes `doc` under `id` (replacing an earlier op of that ID).
  void Update(std::string id, std::shared_ptr<document::Document> doc) {
    IndexOps[std::move(id)] = std::move(doc);
  }
  void Delete(std::string id) { IndexOps[std::move(id)] = nullptr; }
  void SetInternal(std::string key, std::string value) {
    InternalOps[std::move(key)] = std::move(value);
  }
  void DeleteInternal(std::string key) { InternalOps[std::move(key)] = std::nullopt; }
  void SetPersistedCallback(std::function<void(Status)> cb) { persistedCallback_ = std::move(cb); }
  const std::function<void(Status)>& PersistedCallback() const { return persistedCallback_; }

  // Empties both maps and clears the callback.
  void Reset();
  // "Batch (%d ops, %d internal ops)\n", then one line per op: "\tINDEX - '%s'\n",
  // "\tDELETE - '%s'\n", "\tSET INTERNAL - '%s'\n", "\tDELETE INTERNAL - '%s'\n".
  std::string String() const;

  // Document ID to its document; null means delete.
  std::unordered_map<std::string, std::shared_ptr<document::Document>> IndexOps;
  // Key to its value; an empty optional means delete.
  std::unordered_map<std::string, std::optional<std::string>> InternalOps;

 private:
  std::function<void(Status)> persistedCallback_;
};

}  // namespace trovel::index
