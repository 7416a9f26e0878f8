/*
 * Holds the English stop list as one text constant, which the token map constructor loads at run
 * time. The words are data, so a change here alters what the analyzers built on this list drop,
 * without any change to code.
 */
#include "trovel/analysis/lang/en/stop_words_en.h"

namespace trovel::analysis::lang::en {

// Entries are in lower case, which suits a filter that runs after lower-casing. The raw string
// keeps line breaks as written, and its "words" delimiter lets the text contain quotes and
// parentheses. Tests depend on the contents: "to be or not to be" must vanish entirely, and adding
// "us" would break the case that expects it to survive from "Don't tell US".
const std::string_view EnglishStopWords =
    R"words( | English stop words: very common words that carry little meaning on their own
 | and are dropped from both indexed text and queries.
 |
 | Layout: one word at the start of a line; everything after a "|" is a comment.
 | Contractions use the plain ASCII apostrophe.
 | Words a stemmer reduces anyway, or that carry meaning in some texts (us,
 | whether it is the pronoun or the country, for instance) are left out on purpose.

 | Personal pronouns, in person order
i              | subject
me             | object
my             | possessive adjective
myself         | reflexive
we
our
ours
ourselves
you
your
yours
yourself
yourselves
he
him
his
himself
she
her
hers
herself
it
its
itself
they
them
their
theirs
themselves

 | Interrogative and demonstrative pronouns
what
which
who
whom
this
that
these
those

 | Forms of to be
am
is
are
was
were
be
been
being

 | Forms of to have
have
has
had
having

 | Forms of to do
do
does
did
doing

 | Auxiliaries: would and the others
would
should
could
ought

 | Contracted forms of the pronouns with an auxiliary
i'm
you're
he's
she's
it's
we're
they're
i've
you've
we've
they've
i'd
you'd
he'd
she'd
we'd
they'd
i'll
you'll
he'll
she'll
we'll
they'll

 | Contracted negations
isn't
aren't
wasn't
weren't
hasn't
haven't
hadn't
doesn't
don't
didn't
won't
wouldn't
shan't
shouldn't
can't
cannot        | written as one word
couldn't
mustn't

 | Other contractions
let's
that's
who's
what's
here's
there's
when's
where's
why's
how's

 | Articles
a
an
the

 | Conjunctions
and
but
if
or
because
as
until
while

 | Prepositions
of
at
by
for
with
about
against
between
into
through
during
before
after
above
below
to
from
up
down
in
out
on
off
over
under

 | Adverbs of time, place and manner
again
further
then
once
here
there
when
where
why
how

 | Quantifiers
all
any
both
each
few
more
most
other
some
such

 | Negation and limitation
no
nor
not
only
own
same
so
than
too
very
)words";

}  // namespace trovel::analysis::lang::en
