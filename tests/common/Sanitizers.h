#pragma once
// MELKO_UNDER_ASAN is defined where the address sanitizer is built in, for the tests
// whose checks its allocator changes. GCC says so with __SANITIZE_ADDRESS__; clang 14
// only through __has_feature.

#if defined(__SANITIZE_ADDRESS__)
#define MELKO_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MELKO_UNDER_ASAN 1
#endif
#endif
