// Output column names of orrelin-mls.

#include "batch/columns.h"

#include <algorithm>
#include <utility>

namespace batch {
namespace {

// Turns the list of requested column names into OutputColumn records and answers what those
// records demand of the rest of the run. A name is first looked up in this table; a name without
// an entry becomes an input column, whose slot is its position in the caller's inputRefs. The
// queries then look at the quantities alone, so they work on any list of columns, parsed or built
// by hand.
const std::pair<const char*, Quantity> COMPUTED[] = {
    {"x", Quantity::X},
    {"y", Quantity::Y},
    {"nx", Quantity::NX},
    {"ny", Quantity::NY},
    {"curvature", Quantity::CURVATURE},
    {"residual", Quantity::RESIDUAL},
    {"neighbours", Quantity::NEIGHBOURS},
    {"weight", Quantity::WEIGHT},
    {"width", Quantity::WIDTH},
    {"stable", Quantity::STABLE},
    {"steps", Quantity::STEPS},
    {"piece", Quantity::PIECE},
};

}  // namespace

std::vector<OutputColumn> parseColumns(const std::vector<std::string>& names, std::vector<std::string>& inputRefs) {
  std::vector<OutputColumn> columns;
  for (const std::string& name : names) {
    OutputColumn c;
    auto computed = std::find_if(std::begin(COMPUTED), std::end(COMPUTED), [&](auto& e) { return name == e.first; });
    if (computed != std::end(COMPUTED)) {
      c.quantity = computed->second;
      c.header = name;
      c.integer = c.quantity == Quantity::STABLE || c.quantity == Quantity::STEPS || c.quantity == Quantity::PIECE;
    } else {
      // The prefix skips the table above, since "input:x" as a whole matches no entry, and
      // substr(6) drops it. Both spellings of a column thus share one slot. The header stays empty
      // here.
      c.inputRef = name.rfind("input:", 0) == 0 ? name.substr(6) : name;
      auto known = std::find(inputRefs.begin(), inputRefs.end(), c.inputRef);
      // The slot is taken before push_back, which may invalidate the iterator. For a new name it
      // equals the old size, exactly where push_back puts it: label, input:x, label give slots 0,
      // 1, 0 from an empty list.
      c.inputSlot = known - inputRefs.begin();
      if (known == inputRefs.end()) inputRefs.push_back(c.inputRef);
    }
    columns.push_back(std::move(c));
  }
  return columns;
}

bool needsFit(const std::vector<OutputColumn>& columns) {
  return std::any_of(columns.begin(), columns.end(), [](const OutputColumn& c) {
    return c.quantity != Quantity::X && c.quantity != Quantity::Y && c.quantity != Quantity::INPUT &&
           c.quantity != Quantity::ZERO;
  });
}

bool wants(const std::vector<OutputColumn>& columns, Quantity q) {
  return std::any_of(columns.begin(), columns.end(), [q](const OutputColumn& c) { return c.quantity == q; });
}

}  // namespace batch
