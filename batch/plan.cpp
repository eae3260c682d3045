// The plan of a run of orrelin-mls: output columns and input columns.

#include "batch/plan.h"

#include <utility>

namespace batch {
namespace {

// What the format needs of the fields of each input column (by slot): numbers for PLY; for plain text
// no blanks, and no '#' at the start of a row.
std::vector<FieldRule> fieldRules(const std::vector<OutputColumn>& columns, Format format, std::size_t slots) {
  std::vector<FieldRule> rules(slots, FieldRule::ANY);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].quantity != Quantity::INPUT) continue;
    FieldRule& rule = rules[columns[i].inputSlot];
    if (format == Format::PLY) {
      rule = FieldRule::NUMBER;
    } else if (format == Format::TXT) {
      rule = i == 0 ? FieldRule::FIRST_WORD : rule == FieldRule::FIRST_WORD ? rule : FieldRule::WORD;
    }
  }
  return rules;
}

}  // namespace

Plan makePlan(const Options& options) {
  Plan p;
  std::vector<OutputColumn> columns = parseColumns(options.columns, p.inputRefs);
  if (options.format == Format::PLY) {
    // x y z nx ny nz first, then every other column once.
    auto fixed = [](Quantity q, const char* name) {
      OutputColumn c;
      c.quantity = q;
      c.header = name;
      return c;
    };
    p.columns = {fixed(Quantity::X, "x"),   fixed(Quantity::Y, "y"),   fixed(Quantity::ZERO, "z"),
                 fixed(Quantity::NX, "nx"), fixed(Quantity::NY, "ny"), fixed(Quantity::ZERO, "nz")};
    for (auto& c : columns)
      if (c.quantity != Quantity::X && c.quantity != Quantity::Y && c.quantity != Quantity::NX &&
          c.quantity != Quantity::NY)
        p.columns.push_back(c);
  } else {
    p.columns = std::move(columns);
  }
  p.fit = options.iterations > 0 || needsFit(p.columns);
  return p;
}

mls::EngineOptions engineOptions(const Options& options) {
  mls::EngineOptions engine;
  engine.numerics.model = options.model;
  engine.numerics.robust = options.robust;
  // The ratio of the engine's default share of the sums to the accuracy it certifies.
  const double sharePerAccuracy = mls::Numerics{}.relativeBound / 1e-12;
  if (options.accuracy > 0.0) engine.numerics.relativeBound = options.accuracy * sharePerAccuracy;
  return engine;
}

TableRequest tableRequest(const Options& options, const Plan& plan) {
  return {options.xColumn, options.yColumn, plan.inputRefs,
          fieldRules(plan.columns, options.format, plan.inputRefs.size())};
}

void nameInputColumns(std::vector<OutputColumn>& columns, const PointTable& table) {
  for (auto& c : columns) {
    if (c.quantity != Quantity::INPUT) continue;
    std::string name = table.extraNames[c.inputSlot];
    std::vector<std::string> unused;
    bool clashes = name.empty() || parseColumns({name}, unused)[0].quantity != Quantity::INPUT;
    c.header = clashes ? "input_" + name : name;
  }
}

}  // namespace batch
