// Text of the output formats of orrelin-mls.

#include "batch/writers.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "batch/pointTable.h"

namespace batch {

namespace {

// The longest text of a double in its shortest round-trip form ("-2.2250738585072014e-308") and of
// a 64-bit integer, with room to spare.
constexpr std::size_t MAX_NUMBER = 32;

// Writes v at `at` (MAX_NUMBER bytes free) and returns the end.
char* putNumber(double v, char* at) { return std::to_chars(at, at + MAX_NUMBER, v).ptr; }

// Integers up to 9e15 as integers, larger values and non-finite ones as doubles.
char* putInteger(double v, char* at) {
  if (!(std::fabs(v) < 9.0e15)) return putNumber(v, at);
  return std::to_chars(at, at + MAX_NUMBER, static_cast<long long>(v)).ptr;
}

bool needsQuotes(std::string_view text) {
  if (text.empty()) return false;
  if (text.front() == '#' || isBlank(text.front()) || isBlank(text.back())) return true;
  for (char c : text)
    if (c == ',' || c == '"' || c == '\n' || c == '\r') return true;
  return false;
}

// Writes a field of text at `at` (2 size + 2 bytes free), quoted where CSV needs it; returns the end.
char* putText(std::string_view text, bool csv, char* at) {
  if (!csv || !needsQuotes(text)) return std::copy(text.begin(), text.end(), at);
  *at++ = '"';
  for (char c : text) {
    if (c == '"') *at++ = '"';
    *at++ = c;
  }
  *at++ = '"';
  return at;
}

std::string csvText(std::string_view text) {
  std::string out(2 * text.size() + 2, '\0');
  out.resize(static_cast<std::size_t>(putText(text, true, out.data()) - out.data()));
  return out;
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
    out += format == Format::CSV ? csvText(columns[i].header) : columns[i].header;
  }
  out += "\n";
  return out;
}

void appendRows(Format format, const std::vector<OutputColumn>& columns, std::span<const double> values,
                std::span<const std::string_view> texts, std::string& out) {
  const bool csv = format == Format::CSV;
  const char separator = csv ? ',' : ' ';
  const std::size_t n = columns.size();
  if (n == 0) return;
  // Room for the longest text of every field and its separator, written in place; cut to the text
  // at the end.
  std::size_t textBytes = 0;
  for (std::string_view t : texts) textBytes += 2 * t.size() + 2;
  const std::size_t used = out.size();
  out.resize(used + (values.size() / n) * n * (MAX_NUMBER + 1) + textBytes);
  char* at = out.data() + used;
  std::size_t text = 0;
  for (std::size_t start = 0; start + n <= values.size(); start += n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (columns[i].quantity == Quantity::INPUT && text < texts.size()) {
        at = putText(texts[text++], csv, at);
      } else {
        at = columns[i].integer ? putInteger(values[start + i], at) : putNumber(values[start + i], at);
      }
      *at++ = i + 1 < n ? separator : '\n';
    }
  }
  out.resize(static_cast<std::size_t>(at - out.data()));
}

}  // namespace batch
