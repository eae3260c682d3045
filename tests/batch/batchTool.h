#pragma once
// Helpers of the batch tool tests: run the real orrelin-mls on real files in a scratch directory and
// read its output back with a parser of its own (strtod on fields), independent of the tool's reader.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace batchtest {

struct RunResult {
  int status = -1;
  std::string out, err;
};

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A scratch directory, removed afterwards.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orrelin-mls-test-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  ~Scratch() { std::filesystem::remove_all(dir_); }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// Runs orrelin-mls with the arguments (each quoted), standard input from stdinPath when given.
inline RunResult runTool(const Scratch& scratch, const std::vector<std::string>& args,
                         const std::string& stdinPath = "") {
  std::string command = quote(ORRELIN_MLS);
  for (const auto& a : args) command += " " + quote(a);
  auto outPath = scratch / "stdout.captured", errPath = scratch / "stderr.captured";
  command += " <" + quote(stdinPath.empty() ? "/dev/null" : stdinPath) + " >" + quote(outPath.string()) + " 2>" +
             quote(errPath.string());
  int raw = std::system(command.c_str());
  RunResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return r;
}

// A parsed output table: header names and rows of numbers.
struct Table {
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;
  std::vector<double> column(const std::string& name) const {
    std::vector<double> c;
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) {
        for (auto& r : rows) c.push_back(r[i]);
        return c;
      }
    ADD_FAILURE() << "no column " << name;
    return c;
  }
};

inline std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  if (separator == ' ') {
    std::istringstream s(line);
    std::string f;
    while (s >> f) fields.push_back(f);
    return fields;
  }
  std::string f;
  std::istringstream s(line);
  while (std::getline(s, f, separator)) fields.push_back(f);
  return fields;
}

// Parses a number that must be the whole field.
inline double number(const std::string& field) {
  char* end = nullptr;
  double v = std::strtod(field.c_str(), &end);
  EXPECT_TRUE(!field.empty() && *end == '\0') << "not a number: '" << field << "'";
  return v;
}

// Parses txt ("# names" then rows), csv (header then rows) or ASCII PLY.
inline Table parseOutput(const std::string& text, const std::string& format) {
  Table t;
  std::istringstream in(text);
  std::string line;
  char separator = format == "csv" ? ',' : ' ';
  std::size_t expectedRows = std::string::npos;
  if (format == "ply") {
    std::getline(in, line);
    EXPECT_EQ(line, "ply");
    while (std::getline(in, line) && line != "end_header") {
      auto f = split(line, ' ');
      if (f.size() == 3 && f[0] == "property") t.names.push_back(f[2]);
      if (f.size() == 3 && f[0] == "element") expectedRows = std::stoul(f[2]);
    }
    EXPECT_EQ(line, "end_header");
  } else {
    std::getline(in, line);
    if (format == "txt") {
      EXPECT_EQ(line.substr(0, 2), "# ");
      line = line.substr(2);
    }
    t.names = split(line, separator);
  }
  while (std::getline(in, line)) {
    auto f = split(line, separator);
    EXPECT_EQ(f.size(), t.names.size()) << line;
    std::vector<double> row;
    for (auto& field : f) row.push_back(number(field));
    t.rows.push_back(row);
  }
  if (expectedRows != std::string::npos) {
    EXPECT_EQ(t.rows.size(), expectedRows);
  }
  return t;
}

// A noisy circle of n points (seeded), written with 17 significant digits.
inline std::vector<std::pair<double, double>> noisyCircle(int n, double cx, double cy, double radius, double noise,
                                                          unsigned seed = 0) {
  std::mt19937 rng{seed};
  std::normal_distribution<double> gauss(0.0, noise);
  std::vector<std::pair<double, double>> p;
  for (int i = 0; i < n; ++i) {
    double t = 2 * M_PI * i / n, r = radius + gauss(rng);
    p.push_back({cx + r * std::cos(t), cy + r * std::sin(t)});
  }
  return p;
}

inline std::string pointText(const std::vector<std::pair<double, double>>& points) {
  std::string s;
  char buffer[64];
  for (auto [x, y] : points) {
    std::snprintf(buffer, sizeof buffer, "%.17g %.17g\n", x, y);
    s += buffer;
  }
  return s;
}

}  // namespace batchtest
