// Text of the output formats of orrelin-mls.

#include "batch/writers.h"

#include <charconv>
#include <cmath>

namespace batch {

void appendNumber(double v, std::string& out) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, result.ptr);
}

namespace {

void appendInteger(double v, std::string& out) {
  if (!(std::fabs(v) < 9.0e15)) {
    appendNumber(v, out);
    return;
  }
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(v));
  out.append(buffer, result.ptr);
}

}  // namespace

std::string formatHeader(Format format, const std::vector<OutputColumn>& columns, std::size_t rows) {
  std::string out;
  if (format == Format::PLY) {
    out = "ply\nformat ascii 1.0\ncomment orrelin-mls\nelement vertex " + std::to_string(rows) + "\n";
    for (const auto& c : columns) out += std::string("property ") + (c.integer ? "int " : "double ") + c.header + "\n";
    out += "end_header\n";
    return out;
  }
  out = format == Format::TXT ? "# " : "";
  const char* separator = format == Format::CSV ? "," : " ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += separator;
    out += columns[i].header;
  }
  out += "\n";
  return out;
}

void appendRows(Format format, const std::vector<OutputColumn>& columns, std::span<const double> values,
                std::string& out) {
  const char separator = format == Format::CSV ? ',' : ' ';
  const std::size_t n = columns.size();
  out.reserve(out.size() + values.size() * 20);
  for (std::size_t start = 0; start + n <= values.size(); start += n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out += separator;
      if (columns[i].integer)
        appendInteger(values[start + i], out);
      else
        appendNumber(values[start + i], out);
    }
    out += '\n';
  }
}

}  // namespace batch
