#pragma once
// Fatal checks for preconditions that correct callers never break.
//
// FATAL_CHECK(expr) prints "Assertion failed: <expr>, file <module>, line <n>" on standard error and
// ends the process abnormally when expr is false. The module is the source path relative to the
// project root (the build strips the prefix from __FILE__).
//
// INDEX_CHECK(expr) guards component and element indices of the small geometry types. It is compiled
// only when ORRELIN_INDEX_CHECKS is defined, which no build does by default.

namespace orrelin::detail {
[[noreturn]] void fatalCheckFailed(const char* expression, const char* file, int line);
}

#define FATAL_CHECK(expr) \
  ((expr) ? static_cast<void>(0) : ::orrelin::detail::fatalCheckFailed(#expr, __FILE__, __LINE__))

#ifdef ORRELIN_INDEX_CHECKS
#define INDEX_CHECK(expr) FATAL_CHECK(expr)
#else
#define INDEX_CHECK(expr) static_cast<void>(0)
#endif
