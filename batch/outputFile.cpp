// Atomic output file of orrelin-mls: temporary file, then rename.

#include "batch/outputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "batch/errors.h"
#include "batch/interrupt.h"

namespace batch {

OutputFile::OutputFile(const std::string& path) : path_(path) {
  if (path == "-") {
    standardOutput_ = true;
    file_ = stdout;
    return;
  }
  // A device or pipe (/dev/null, a named pipe) is written in place: it cannot be replaced by a file.
  struct stat existing;
  const bool exists = stat(path.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) {
    errno = EISDIR;
    fail("cannot create");
  }
  if (exists && !S_ISREG(existing.st_mode)) {
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) fail("cannot open");
    return;
  }
  std::size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  temporary_ = directory + "." + base + ".partial-XXXXXX";
  int fd = mkstemp(temporary_.data());
  if (fd < 0) {
    temporary_.clear();
    fail("cannot create");
  }
  interrupt::addTemporary(temporary_);
  // mkstemp creates the file for its owner only: give it the permissions of the file it replaces, else
  // the usual ones of a new file.
  if (exists) {
    fchmod(fd, existing.st_mode & 07777);
  } else {
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  file_ = fdopen(fd, "w");
  if (!file_) {
    const int error = errno;
    ::close(fd);
    std::remove(temporary_.c_str());
    interrupt::removeTemporary(temporary_);
    errno = error;
    fail("cannot open");
  }
}

OutputFile::~OutputFile() {
  if (standardOutput_) return;
  if (file_) std::fclose(file_);
  if (!temporary_.empty()) {
    std::remove(temporary_.c_str());
    interrupt::removeTemporary(temporary_);
  }
}

void OutputFile::fail(const char* what) {
  int error = errno;
  throw DataError((standardOutput_ ? std::string("standard output") : path_) + ": " + what + ": " +
                  std::strerror(error));
}

void OutputFile::write(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) fail("write error");
}

void OutputFile::close() {
  if (closed_) return;
  if (std::fflush(file_) != 0 || std::ferror(file_)) fail("write error");
  closed_ = true;
  if (standardOutput_) return;
  std::FILE* file = file_;
  file_ = nullptr;
  if (std::fclose(file) != 0) fail("write error");
}

void OutputFile::commit() {
  close();
  if (standardOutput_) return;
  if (!temporary_.empty() && interrupt::renameAndClear(temporary_, path_) != 0)
    fail("cannot rename the finished file into place");
  temporary_.clear();
}

}  // namespace batch
