#pragma once
// Where orrelin-mls writes: standard output, or a file that appears under its name only once it is
// complete. A file is written to a temporary file in the same directory and renamed over the target
// by commit(); when anything fails before (or the object is destroyed without commit), the temporary
// file is removed and an existing target is left as it was. An existing device or pipe (/dev/null, a
// named pipe) is written in place instead. The file replaced keeps its permission bits. A directory,
// or a file that cannot be created, fails in the constructor: make it before the work. Write errors
// are DataErrors. On SIGINT or SIGTERM the temporary file is removed (interrupt.h).

#include <cstdio>
#include <string>
#include <string_view>

namespace batch {

class OutputFile {
 public:
  // Opens path for writing ("-": standard output).
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(std::string_view text);
  // Flushes and closes (standard output: flushes); throws DataError on a write error. Two outputs are
  // both closed before either is committed, so that a write error leaves neither in place.
  void close();
  // Closes, if not yet closed, and renames into place; throws DataError on any failure.
  void commit();

 private:
  [[noreturn]] void fail(const char* what);
  std::string path_, temporary_;
  std::FILE* file_ = nullptr;
  bool standardOutput_ = false;
  bool closed_ = false;
};

}  // namespace batch
