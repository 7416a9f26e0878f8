// What a function may ask of the processor beyond the build's baseline, chosen when the program
// is loaded.
#pragma once

// Compiles the function it marks twice on x86-64, once for processors with the POPCNT
// instruction and once for any, the loader choosing: where std::popcount is on the hot path, the
// baseline build would call a library routine for each.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(__POPCNT__)
#define TROVEL_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define TROVEL_POPCOUNT_CLONES
#endif
