// orrelin-mls: MLS projection of every point of a point file. Parses the command line and runs the
// steps (run.h); every failure ends in one line on standard error and its exit status.

#include <cstdio>
#include <exception>
#include <new>

#include "batch/errors.h"
#include "batch/interrupt.h"
#include "batch/options.h"
#include "batch/run.h"

int main(int argc, char** argv) {
  batch::interrupt::install();
  try {
    auto parsed = batch::parseOptions(argc, argv);
    if (!parsed.options) return parsed.exitStatus;
    return batch::run(*parsed.options);
  } catch (const batch::UsageError& e) {
    std::fprintf(stderr, "orrelin-mls: %s\n", e.what());
    return batch::EXIT_USAGE_ERROR;
  } catch (const batch::DataError& e) {
    std::fprintf(stderr, "orrelin-mls: %s\n", e.what());
    return batch::EXIT_DATA_ERROR;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "orrelin-mls: out of memory\n");
    return batch::EXIT_DATA_ERROR;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orrelin-mls: internal error: %s\n", e.what());
    return batch::EXIT_DATA_ERROR;
  } catch (...) {
    std::fprintf(stderr, "orrelin-mls: internal error\n");
    return batch::EXIT_DATA_ERROR;
  }
}
