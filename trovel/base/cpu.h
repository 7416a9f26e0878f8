// What a function may ask of the processor beyond the build's baseline, chosen when the program
// is loaded.
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define TROVEL_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define TROVEL_SANITIZED 1
#endif

// Compiles the function it marks twice on x86-64, once for processors with the POPCNT
// instruction and once for any, the loader choosing: where std::popcount is on the hot path, the
// baseline build would call a library routine for each. Not in a sanitized build, whose runtime
// is not yet up when the loader runs the choice (a program built for ThreadSanitizer would crash
// before main).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(__POPCNT__) && \
    !defined(TROVEL_SANITIZED)
#define TROVEL_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define TROVEL_POPCOUNT_CLONES
#endif
