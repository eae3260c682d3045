// The read step of orrelin-mls.

#include "batch/readInput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "batch/errors.h"

namespace batch {

// Opens the input, checks that the output would not replace it, and picks the rows to write. The
// stream lives as long as its InputFile, so the table must be read before that object is
// destroyed. Row selection needs only the points, not the file.
InputFile::InputFile(const std::string& path) {
  file_ = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!file_) throw DataError(path + ": cannot open: " + std::strerror(errno));
}

InputFile::~InputFile() {
  if (file_ && file_ != stdin) std::fclose(file_);
}

void InputFile::checkNotOutput(const std::string& output, const std::string& what) const {
  struct stat in, out;
  // A pipe or terminal as input has no file contents to overwrite, so it passes without a
  // comparison.
  if (fstat(fileno(file_), &in) != 0 || !S_ISREG(in.st_mode)) return;
  const int found = output == "-" ? fstat(STDOUT_FILENO, &out) : stat(output.c_str(), &out);
  // Inode numbers are unique only within a device, so both must match. An output that does not
  // exist yet makes stat fail and passes.
  if (found == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
    throw UsageError(output == "-" ? what + " is the input file (standard output is the file read)"
                                   : what + " is the input file (" + output + ")");
}

PointTable readTable(const InputFile& input, const std::string& name, const TableRequest& request) {
  return readPointTable(input.stream(), name, request);
}

Rows selectRows(const std::vector<Point2D>& points, const std::optional<Box>& only, const std::string& name) {
  const std::size_t n = points.size();
  if (n >= std::numeric_limits<std::uint32_t>::max())
    throw DataError(name + ": more than 4294967294 points: split the file into tiles (--only)");
  Rows rows;
  rows.subset = only.has_value();
  if (only)
    for (std::size_t i = 0; i < n; ++i)
      if (only->contains(points[i].x, points[i].y)) rows.input.push_back(i);
  rows.count = only ? rows.input.size() : n;
  return rows;
}

}  // namespace batch
