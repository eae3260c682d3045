/*
 * Reports a failed check on standard error, flushing standard output first so earlier output is
 * not lost, then aborts.
 */
#include "util/check.h"

#include <cstdio>
#include <cstdlib>

namespace orrelin::detail {

void fatalCheckFailed(const char* expression, const char* file, int line) {
  std::fflush(stdout);
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace orrelin::detail
