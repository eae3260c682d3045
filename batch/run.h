#pragma once
// One run of orrelin-mls over parsed options, as named steps: read -> scale -> index -> project ->
// orient -> trace (with --curve) -> write, with the output files (points, curve) created before the
// input is read (so that an output that cannot be written fails before the work) and a summary, and a warning when most fits are unstable,
// on standard error. Returns the exit status; UsageError and DataError leave it for main to report.

#include "batch/options.h"

namespace batch {

int run(const Options& options);

}  // namespace batch
