#pragma once
// Table sizes for the few tests whose cost is arithmetic on big inputs. Under the sanitizers, where the
// same arithmetic costs several times as much and finds nothing new in a longer table, such a test
// runs a smaller table through the same code paths; the optimised build runs the whole one.
// tests/CMakeLists.txt defines ORRELIN_TESTS_SANITIZED in the sanitizer builds.

namespace testsize {

#ifdef ORRELIN_TESTS_SANITIZED
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif

// `full` in the optimised build, `small` under the sanitizers.
template <class T>
constexpr T pick(T full, T small) {
  return sanitized ? small : full;
}

}  // namespace testsize
