#!/usr/bin/env bash
# Runs quotes-search --json over the golden corpus and queries and compares every result line,
# scores to the last bit, with the recorded one (the "took" duration aside).
# Usage: check.sh QUOTES_SEARCH [--record]
set -euo pipefail
bin=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
got=$(mktemp)
trap 'rm -f "$got"' EXIT
"$bin" --json --file "$here/corpus.json" < "$here/queries.txt" 2>/dev/null |
  sed -E 's/"took":[0-9]+/"took":0/' > "$got"
if [ "${2:-}" = "--record" ]; then
  cp "$got" "$here/expected.jsonl"
  exit 0
fi
if ! diff -q "$here/expected.jsonl" "$got" > /dev/null; then
  echo "search results differ from tests/golden/expected.jsonl:" >&2
  diff <(head -c 100000 "$here/expected.jsonl" | tr ',' '\n') <(head -c 100000 "$got" | tr ',' '\n') | head -40 >&2
  exit 1
fi
echo "$(wc -l < "$got") queries: results identical"
