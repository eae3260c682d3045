#pragma once
// Writers of the output formats of orrelin-mls. Numbers are written in the shortest form that reads
// back to the same double (std::to_chars), integer columns as integers; input columns as the input
// wrote them (the reader has checked that the format can hold them: pointTable.h).
// - txt: a '#' line naming the columns, then one row a line, fields separated by one blank.
// - csv: a header row naming the columns, then one row a line, fields separated by commas; a text
//   that holds a comma or a double quote, starts with '#' or has blanks at either end is quoted
//   ("" for a quote), so that it reads back the same here and in other CSV readers.
// - ply: ASCII PLY 1.0 with one vertex element: properties x y z nx ny nz (z = nz = 0) and then the
//   other columns, as double (int for integer columns); the caller puts the columns in that order.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/columns.h"
#include "batch/options.h"

namespace batch {

// The header of a table of `rows` rows with these columns.
std::string formatHeader(Format format, const std::vector<OutputColumn>& columns, std::size_t rows);

// Appends rows given row by row (values.size() a multiple of columns.size()), each number in its
// shortest round-trip form (integer columns as integers). texts holds the fields of the input columns
// (Quantity::INPUT), row by row, and they are written instead of their values.
void appendRows(Format format, const std::vector<OutputColumn>& columns, std::span<const double> values,
                std::span<const std::string_view> texts, std::string& out);

}  // namespace batch
