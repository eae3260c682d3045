#pragma once
// The write step of orrelin-mls: the header and the rows, formatted in blocks on all threads and
// written in order. Two sets of texts: while the other threads format one round of blocks, the
// calling thread writes the round before. On a write error the formatting threads are joined before
// the error leaves (the output file then removes its temporary file). Closes the output; the caller
// commits it.

#include <vector>

#include "batch/columns.h"
#include "batch/options.h"
#include "batch/outputFile.h"
#include "batch/pointTable.h"
#include "batch/readInput.h"
#include "batch/results.h"

namespace batch {

void writeTable(OutputFile& output, const Options& options, const std::vector<OutputColumn>& columns,
                const PointTable& table, const Rows& rows, const Results& results);

}  // namespace batch
