#pragma once
// Test helpers for files: temporary directories, whole-file reads and writes.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <memory>
#include <span>
#include <string>

#include "points/point2DList.h"
#include "util/geometry.h"

namespace testsupport {

// The points of a list as the fits take them.
inline std::span<const Point2D> pointsOf(const Point2DList& list) {
  return {list.data(), static_cast<std::size_t>(list.size())};
}

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// A fresh temporary directory, removed with its contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline TempDir::TempDir() {
  char pattern[] = "/tmp/orrelin-test-XXXXXX";
  const char* made = mkdtemp(pattern);
  path_ = made ? made : "/tmp";
}

inline TempDir::~TempDir() {
  std::error_code ignored;
  if (path_ != "/tmp") std::filesystem::remove_all(path_, ignored);
}

// Whole content of a file as bytes; empty when it cannot be read.
inline std::string readFile(const std::string& name) {
  std::string out;
  if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

inline void writeFile(const std::string& name, const std::string& content) {
  if (std::FILE* f = std::fopen(name.c_str(), "wb")) {
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
}

}  // namespace testsupport
