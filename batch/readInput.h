#pragma once
// The read step of orrelin-mls: the input opened (and checked not to be the output file), read into a
// table, and the rows to write chosen (every point, or those inside the --only box, in input order).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "batch/options.h"
#include "batch/pointTable.h"

namespace batch {

// The input stream, open from construction (DataError when it cannot be opened) to destruction.
class InputFile {
 public:
  explicit InputFile(const std::string& path);  // "-": standard input
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  std::FILE* stream() const { return file_; }
  // A UsageError when the output path (or standard output, for "-") is the same file as the input,
  // through any link: writing it would replace the data being read. what names the output.
  void checkNotOutput(const std::string& output, const std::string& what = "OUTPUT") const;

 private:
  std::FILE* file_ = nullptr;
};

PointTable readTable(const InputFile& input, const std::string& name, const TableRequest& request);

// The rows of the output: the input index of each.
struct Rows {
  std::vector<std::uint32_t> input;  // input index of each row; empty when every point is a row
  bool subset = false;               // --only chose them
  std::size_t count = 0;
  std::size_t inputOf(std::size_t row) const { return subset ? input[row] : row; }
};

// Every point, or those inside the box, in input order. A DataError when there are too many points
// to index.
Rows selectRows(const std::vector<Point2D>& points, const std::optional<Box>& only, const std::string& name);

}  // namespace batch
