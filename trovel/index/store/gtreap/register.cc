/*
 * Registers New under kName, so the registry can create this store by name.
 */
#include "trovel/index/store/gtreap/store.h"
#include "trovel/registry/registry.h"

namespace trovel::index::store::gtreap {

void Register() { registry::RegisterKVStore(std::string(kName), &New); }

}  // namespace trovel::index::store::gtreap
