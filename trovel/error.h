// The engine facade's numbered errors. Each code's fixed text makes one Status sentinel, so a
// caller tests a failure with Is(ErrorIndexClosed()) (or Is(ErrorOf(Error::kIndexClosed))), and
// a wrapped failure still answers to its code.
#pragma once

#include "trovel/base/status.h"

namespace trovel {

enum class Error : int {
  kIndexExists = 0,              // "cannot create new index, path already exists"
  kIndexNotExists = 1,           // "cannot open index, path does not exist"
  kIndexMetaMissing = 2,         // "cannot open index, metadata missing"
  kIndexMetaCorrupt = 3,         // "cannot open index, metadata corrupt"
  kUnknownStorageType = 4,       // "unknown storage type"
  kIndexClosed = 5,              // "index is closed"
  kAliasMulti = 6,               // "cannot perform single index operation on multiple index alias"
  kAliasEmpty = 7,               // "cannot perform operation on empty alias"
  kUnknownIndexType = 8,         // "unknown index type"
  kEmptyID = 9,                  // "document ID cannot be empty"
  kIndexReadInconsistency = 10,  // "index read inconsistency detected"
};

// The sentinel of a code. The same object for every call, for the life of the process.
const Status& ErrorOf(Error code);

inline const Status& ErrorUnknownStorageType() { return ErrorOf(Error::kUnknownStorageType); }
inline const Status& ErrorIndexClosed() { return ErrorOf(Error::kIndexClosed); }
inline const Status& ErrorUnknownIndexType() { return ErrorOf(Error::kUnknownIndexType); }
inline const Status& ErrorEmptyID() { return ErrorOf(Error::kEmptyID); }

}  // namespace trovel
