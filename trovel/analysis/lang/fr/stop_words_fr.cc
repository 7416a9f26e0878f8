/*
 * Holds the French stop-word text and turns it into a token map. Each constructor call parses the
 * text afresh into a new map; Register makes that constructor reachable by name.
 */
#include "trovel/analysis/lang/fr/stop_words_fr.h"

namespace trovel::analysis::lang::fr {

// A raw string, so quotes and line breaks stand as typed; it ends at the first )words" sequence,
// which the text must not contain.
const std::string_view FrenchStopWords =
    R"words( | French stop words: the articles, pronouns, prepositions, conjunctions and the
 | forms of "être" and "avoir" that make up most of any French sentence.
 |
 | Layout: words separated by spaces; everything after a "|" is a comment.

 | Articles and determiners
le la les un une des du au aux
ce cet cette ces
mon ma mes ton ta tes son sa ses notre nos votre vos leur leurs

 | Personal and relative pronouns
je tu il elle on nous vous ils elles
me te se lui moi toi soi eux en y
qui que quoi dont
où ou             | où, typed without its accent, is also the conjunction

 | Prepositions
à a de dans par pour sur sous avec sans chez vers entre
contre pendant depuis

 | Conjunctions and adverbs
et mais donc or ni car si ne pas plus
comme quand aussi très tres bien

 | être
être etre suis es est sommes êtes etes sont
étais etais était etait étions etions étiez etiez étaient etaient
été ete sera serai seras serons serez seront
soit soient fut

 | avoir
ai as avons avez ont
avais avait avions aviez avaient
eu aura aurai auras aurons aurez auront
aie ait
)words";

Result<std::shared_ptr<const TokenMap>> TokenMapConstructor(const ConfigMap& /*config*/,
                                                            registry::Cache& /*cache*/) {
  // Non-const while loading; callers get it only as a pointer to const, after the load succeeded.
  auto rv = std::make_shared<TokenMap>();
  // A load error is returned at once, so no half-filled map gets out.
  TROVEL_RETURN_IF_ERROR(rv->LoadBytes(FrenchStopWords));
  return std::shared_ptr<const TokenMap>(std::move(rv));
}

void Register() { registry::RegisterTokenMap(kStopName, TokenMapConstructor); }

}  // namespace trovel::analysis::lang::fr
