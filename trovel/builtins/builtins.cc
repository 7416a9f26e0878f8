/*
 * Fills the engine's registries by running one registration call per component package, grouped by
 * kind. A once flag guards the whole sequence, so repeated or concurrent callers share a single
 * completed run.
 */
#include "trovel/builtins/builtins.h"

#include <mutex>

#include "trovel/analysis/analyzer/lenient/lenient.h"
#include "trovel/analysis/analyzer/standard/standard.h"
#include "trovel/analysis/datetime/flexible/flexible.h"
#include "trovel/analysis/datetime/optional/optional.h"
#include "trovel/analysis/lang/en/stop_words_en.h"
#include "trovel/analysis/lang/fr/stop_words_fr.h"
#include "trovel/analysis/token/elision/elision.h"
#include "trovel/analysis/token/fold/fold.h"
#include "trovel/analysis/token/lightstem/lightstem.h"
#include "trovel/analysis/token/lowercase/lowercase.h"
#include "trovel/analysis/token/stop/stop.h"
#include "trovel/analysis/tokenizer/unicode/unicode.h"
#include "trovel/index/store/gtreap/store.h"
#include "trovel/index/upsidedown/upside_down.h"

// Component packages: one include and one call each, in the order below.

namespace trovel::builtins {

// Concurrent first callers wait in call_once until the running one finishes, so none returns with
// the tables half filled. If a registration throws, the flag stays unset and the next call starts
// again from the first registration. A Register function must not call back into this one, as it
// would wait on the flag it is running under.
void RegisterBuiltins() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Analysis components.
    analysis::tokenizer::unicode::Register();
    analysis::token::lowercase::Register();
    analysis::token::stop::Register();
    analysis::lang::en::Register();
    analysis::analyzer::standard::Register();
    // Lenient search's components.
    analysis::token::elision::Register();
    analysis::token::fold::Register();
    analysis::token::lightstem::Register();
    analysis::lang::fr::Register();
    analysis::analyzer::lenient::Register();
    // Date-time parsers.
    analysis::datetime::flexible::Register();
    analysis::datetime::optional::Register();
    // Key-value stores.
    index::store::gtreap::Register();
    // Index types.
    index::upsidedown::Register();
  });
}

}  // namespace trovel::builtins
