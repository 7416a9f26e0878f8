#!/usr/bin/env python3
"""Writes the seeded synthetic quote corpus and query list of the search golden test.

The corpus mixes a Zipf-like vocabulary of made-up words with English stop words, capitals,
punctuation, accented French words, numbers, dates and repeated pages, so that results exercise
idf, norms, coordination, ties and replacement of documents.
Usage: make_corpus.py OUT_QUOTES_JSON OUT_QUERIES [N_QUOTES] [N_QUERIES] [SEED]
"""
import json
import random
import sys

out_quotes, out_queries = sys.argv[1], sys.argv[2]
n_quotes = int(sys.argv[3]) if len(sys.argv) > 3 else 3000
n_queries = int(sys.argv[4]) if len(sys.argv) > 4 else 300
seed = int(sys.argv[5]) if len(sys.argv) > 5 else 7
rng = random.Random(seed)

syllables = ["ka", "lo", "mi", "ra", "te", "su", "no", "vi", "pe", "da", "chu", "ren", "bo", "lai",
             "qui", "zo", "fa", "ne", "to", "gri"]
vocab = []
while len(vocab) < 4000:
    w = "".join(rng.choice(syllables) for _ in range(rng.randint(1, 4)))
    if w not in vocab:
        vocab.append(w)
stop = ["the", "and", "of", "to", "a", "in", "is", "it", "you", "that", "he", "was", "for", "on",
        "are", "with", "as", "i", "his", "they", "be", "at", "don't", "us"]
french = ["été", "café", "garçon", "où", "déjà", "Élève", "forêt", "noël", "ÇA", "cœur"]
weights = [1.0 / (i + 1) ** 1.1 for i in range(len(vocab))]


def word():
    r = rng.random()
    if r < 0.25:
        return rng.choice(stop)
    if r < 0.29:
        return rng.choice(french)
    if r < 0.31:
        return str(rng.randint(0, 2000))
    w = rng.choices(vocab, weights)[0]
    if rng.random() < 0.1:
        w = w.capitalize()
    if rng.random() < 0.02:
        w = w.upper()
    return w


def sentence():
    words = [word() for _ in range(rng.randint(1, 16))]
    s = ""
    for i, w in enumerate(words):
        s += w
        if i + 1 < len(words):
            s += rng.choice([" ", " ", " ", ", ", " - ", "... ", " "])
    return s + rng.choice(["", ".", "!", " ?", "..."])


quotes = []
for i in range(n_quotes):
    page = "/clip/%d" % (i if rng.random() > 0.03 else rng.randint(0, max(i, 1)))
    text = sentence() if rng.random() > 0.005 else "20%02d-0%d-1%d" % (rng.randint(0, 30), rng.randint(1, 9), rng.randint(0, 9))
    quotes.append({"quote": text, "page": page, "thumb_url": "https://img.test/%d.jpg" % i})
with open(out_quotes, "w", encoding="utf-8") as f:
    json.dump(quotes, f, ensure_ascii=False)

with open(out_queries, "w", encoding="utf-8") as f:
    for _ in range(n_queries):
        f.write(" ".join(word() for _ in range(rng.randint(1, 4))) + "\n")
    f.write("\n")
    f.write("the and of\n")
