#pragma once
// What a run of orrelin-mls computes and writes, decided from the command line before any input is
// read: the output columns in their order (PLY's fixed properties first), whether any needs a fit,
// and the input columns the reader must keep, with what the format needs of their fields.

#include <string>
#include <vector>

#include "batch/columns.h"
#include "batch/options.h"
#include "batch/pointTable.h"

namespace batch {

struct Plan {
  std::vector<OutputColumn> columns;
  std::vector<std::string> inputRefs;  // input columns to keep, by name or 1-based index
  bool fit = false;                    // a fit is needed (steps to take, or a column of the fit)
};

Plan makePlan(const Options& options);

// The engine's options for the run. --accuracy A sets the share of the kept sums below which the sums
// of far points are left out: the engine's default share (1e-17) keeps its fits within 1e-12 of the
// width of the full sums, allowing the solves to amplify a relative change of the sums by up to 1e5
// (the condition the engine's rule is held to); A keeps that ratio, 1e-5 A. Without --accuracy the
// engine's default stands.
mls::EngineOptions engineOptions(const Options& options);

// What the reader needs to know: the coordinates' columns and the input columns with their rules.
TableRequest tableRequest(const Options& options, const Plan& plan);

// Names the input columns in the header once the input's names are known: the input's own, unless
// that would repeat a computed name (then input_NAME).
void nameInputColumns(std::vector<OutputColumn>& columns, const PointTable& table);

}  // namespace batch
