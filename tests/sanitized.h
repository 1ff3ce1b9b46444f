// ZELK_SANITIZED where the tests are built under AddressSanitizer or
// ThreadSanitizer (GCC's macros, or Clang's features): then a limit on the
// address space or a preloaded operator new would stop the sanitizer's own
// runtime first, and the tests that use them are left out.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELK_SANITIZED
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZELK_SANITIZED
#endif
#endif
