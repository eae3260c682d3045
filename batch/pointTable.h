#pragma once
// Reader of the input of orrelin-mls: the viewer's point file or a table with a header.
//
// Detection, from the first line that is neither blank nor a comment ('#' as its first non-blank
// character; comment lines may appear anywhere):
// - A comma in that line makes the input CSV: fields separated by commas, blanks around them ignored,
//   a field in double quotes may hold commas and blanks ("" for a quote; a field may not span lines).
//   Otherwise fields are separated by white space (double quotes around header names ignored).
// - A field that is not a number makes that line the header row, naming the columns. Without one, the
//   last comment line before the first data line names the columns when it holds as many names as
//   the data lines hold fields and one of them is not a number (so the tool's own text output reads
//   back by column name); otherwise the columns have no names and are chosen by 1-based index.
// - White-space input without a header is the viewer's point file: numbers taken in pairs whatever the
//   line breaks (many pairs on one line included), except that a first data line of one field is an
//   error (a one-column file), a first line of three or more fields is a table when the request names
//   input columns (by index, there being no names), and first and second data lines of the same count
//   of three or more fields without such a request are an error naming the second line (a headerless
//   table or pairs: either reading could lose or mix values). Every other input is a table: each row
//   has as many fields as the first one.
// - A UTF-8 byte-order mark at the start is skipped; UTF-16 and UTF-32 text (by byte-order mark or by
//   the NUL bytes between ASCII characters) is a DataError that says so.
// x and y come from the columns named by --x / --y (a header name, else a 1-based index), by default
// from the columns named x and y (any case), else from the first two. A column chosen by a name that
// two columns share is a UsageError naming both positions. Numbers are read as doubles,
// correctly rounded. Any field that is read and does not parse, a row of the wrong length, a
// coordinate that is not finite or a lone last number of a point file is a DataError naming the file,
// the line and the token; a column that does not exist is a UsageError.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "util/geometry.h"

namespace batch {

// The blanks that separate the fields of white-space input and that are trimmed around CSV fields
// (the CSV writer quotes a text that begins or ends with one, so that it reads back whole).
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// What the output needs of the fields of a column it passes through.
enum class FieldRule {
  ANY,         // any text (CSV output quotes what needs it)
  NUMBER,      // a number (PLY properties)
  WORD,        // not empty, no blanks (plain text output separates fields by blanks)
  FIRST_WORD,  // a WORD that does not start with '#' (the first field of a plain text row)
};

struct TableRequest {
  std::string xColumn, yColumn;       // name or 1-based index; empty: automatic
  std::vector<std::string> extra;     // further columns to keep, by name or 1-based index
  std::vector<FieldRule> extraRules;  // the rule of each of them (ANY where not given)
};

// The fields of one column, row by row, as written in the input.
class TextColumn {
 public:
  void add(std::string_view field) {
    text_.append(field);
    ends_.push_back(text_.size());
  }
  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t row) const {
    const std::size_t begin = row == 0 ? 0 : ends_[row - 1];
    return std::string_view(text_).substr(begin, ends_[row] - begin);
  }

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
};

struct PointTable {
  std::vector<std::string> columnNames;  // names of the input's columns (empty without a header)
  std::size_t columnCount = 0;           // fields per row (2 for a point file)
  std::vector<Point2D> points;           // one per row, in input order
  std::vector<TextColumn> extra;         // per requested extra column, one field per row
  std::vector<std::string> extraNames;   // the header name of each extra column ("column3" without one)
};

// Reads the whole stream. name is the file name used in messages ("-" reads as "standard input").
PointTable readPointTable(std::FILE* stream, const std::string& name, const TableRequest& request);

}  // namespace batch
