// Fuzz target of the table reader of orrelin-mls and of its CSV writer, two properties on any bytes:
// - Reading them as an input file, with three further columns asked for under a rule the first byte
//   chooses, either succeeds or ends in one of the tool's two errors (no crash, no other exception),
//   and a table read keeps one field per row of every column asked for.
// - Cut at line breaks into texts, written as a column of CSV and read back, they give the same texts:
//   whatever a field holds (commas, quotes, blanks at its ends, a leading '#', control bytes), the
//   writer's quoting and the reader's unquoting undo each other.
// Either failing aborts with what differs.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "batch/columns.h"
#include "batch/errors.h"
#include "batch/pointTable.h"
#include "batch/writers.h"

namespace {

void failWith(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: '%.*s'\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Reads text as a file into table; false when the reader ends in one of the tool's errors.
bool readText(const std::string& text, const batch::TableRequest& request, batch::PointTable& table) {
  std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
  if (!file) std::abort();
  bool ok = true;
  try {
    table = batch::readPointTable(file, "fuzz", request);
  } catch (const batch::DataError&) {
    ok = false;
  } catch (const batch::UsageError&) {
    ok = false;
  }
  std::fclose(file);
  return ok;
}

void readAnything(std::string_view data) {
  if (data.empty()) return;  // fmemopen refuses an empty buffer
  batch::TableRequest request;
  request.extra = {"1", "2", "3"};
  request.extraRules.assign(3, static_cast<batch::FieldRule>(static_cast<unsigned char>(data[0]) % 4));
  batch::PointTable table;
  if (!readText(std::string(data), request, table)) return;
  for (const batch::TextColumn& column : table.extra)
    if (column.size() != table.points.size()) failWith("a column lost or gained fields", std::string(data));
}

void roundTrip(std::string_view data) {
  std::vector<std::string_view> texts;
  for (std::size_t start = 0;;) {
    const std::size_t end = data.find('\n', start);
    texts.push_back(data.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::vector<batch::OutputColumn> columns(3);
  columns[0].quantity = batch::Quantity::X;
  columns[0].header = "x";
  columns[1].quantity = batch::Quantity::Y;
  columns[1].header = "y";
  columns[2].quantity = batch::Quantity::INPUT;
  columns[2].header = "t";
  const std::vector<double> values(3 * texts.size(), 0.0);
  std::string csv = batch::formatHeader(batch::Format::CSV, columns, texts.size());
  batch::appendRows(batch::Format::CSV, columns, values, texts, csv);

  batch::TableRequest request;
  request.extra = {"t"};
  batch::PointTable table;
  if (!readText(csv, request, table)) failWith("the writer's CSV does not read", csv);
  if (table.extra.size() != 1 || table.extra[0].size() != texts.size()) failWith("rows lost or gained", csv);
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (table.extra[0][i] != texts[i]) failWith("a text came back different", texts[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  readAnything(bytes);
  roundTrip(bytes);
  return 0;
}
