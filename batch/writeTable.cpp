// The write step of orrelin-mls.

#include "batch/writeTable.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>

#include "batch/writers.h"

namespace batch {

// Formats the rows in parallel yet writes them in row order. Each round gives every thread at most
// one block of 32768 rows, and thread t puts its text in slot t of one of two sets. The sets swap
// after each round, so the calling thread writes one while workers fill the other. Number and
// field buffers are per thread, so formatting needs no lock.
void writeTable(OutputFile& output, const Options& options, const std::vector<OutputColumn>& cols,
                const PointTable& table, const Rows& rows, const Results& r) {
  const std::size_t count = rows.count;
  output.write(formatHeader(options.format, cols, count));
  const unsigned threads = options.threads > 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  constexpr std::size_t BLOCK = 1 << 15;
  std::vector<std::string> texts[2] = {std::vector<std::string>(threads), std::vector<std::string>(threads)};
  std::vector<std::vector<double>> values(threads);
  std::vector<std::vector<std::string_view>> fields(threads);  // the texts of input columns, row by row
  std::size_t written[2] = {0, 0};                             // blocks of each set waiting to be written
  auto format = [&](std::vector<std::string>& set, unsigned t, std::size_t first) {
    const std::size_t last = std::min(count, first + BLOCK);
    auto& v = values[t];
    auto& f = fields[t];
    v.clear();
    f.clear();
    for (std::size_t row = first; row < last; ++row) {
      for (const auto& c : cols) {
        if (c.quantity == Quantity::INPUT) f.push_back(table.extra[c.inputSlot][rows.inputOf(row)]);
        // Input columns push a 0 as well: appendRows finds a number by its column's position, so
        // each row needs a full set.
        v.push_back(value(c, row, r));
      }
    }
    set[t].clear();
    appendRows(options.format, cols, v, f, set[t]);
  };
  auto writeSet = [&](int s) {
    for (std::size_t t = 0; t < written[s]; ++t) output.write(texts[s][t]);
    written[s] = 0;
  };
  int current = 0;
  for (std::size_t first = 0; first < count; first += threads * BLOCK, current ^= 1) {
    std::vector<std::jthread> workers;  // joined however this round ends, a write error included
    // With 100000 rows and 4 threads, blocks start at 0, 32768, 65536 and 98304, the last holding
    // 1696 rows.
    for (unsigned t = 1; t < threads && first + t * BLOCK < count; ++t)
      workers.emplace_back(format, std::ref(texts[current]), t, first + t * BLOCK);
    writeSet(current ^ 1);
    format(texts[current], 0, first);
    // The next round writes this set, so every slot must be complete first.
    for (auto& w : workers) w.join();
    written[current] = 1 + workers.size();
  }
  // The loop has already swapped the sets, so this is the last round's text; with no rows it
  // writes nothing.
  writeSet(current ^ 1);
  output.close();
}

}  // namespace batch
