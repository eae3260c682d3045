// Reading the input table of orrelin-mls: blocks of the stream split into lines, each line into
// fields, the fields that are used parsed with std::from_chars.

#include "batch/pointTable.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "batch/errors.h"

namespace batch {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The whole token as a double, or false. A leading '+' is accepted; "nan" and "inf" parse (and are
// refused later where a finite value is needed).
bool parseNumber(std::string_view token, double& value) {
  const char* p = token.data();
  const char* end = p + token.size();
  if (p != end && *p == '+') ++p;
  if (p == end || *p == '+') return false;
  auto [next, ec] = std::from_chars(p, end, value);
  return ec == std::errc() && next == end;
}

bool isNumber(std::string_view token) {
  double v;
  return parseNumber(token, v);
}

// Splits a line into fields at runs of white space.
void splitBlanks(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  std::size_t i = 0, n = line.size();
  for (;;) {
    while (i < n && isBlank(line[i])) ++i;
    if (i == n) return;
    std::size_t start = i;
    while (i < n && !isBlank(line[i])) ++i;
    fields.push_back(line.substr(start, i - start));
  }
}

std::string unquote(std::string_view s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return std::string(s);
}

// A token as an error message quotes it: cut to 40 bytes, control bytes and bytes beyond ASCII as \xNN,
// so that nothing of the input reaches the terminal raw or ends the message early.
std::string shown(std::string_view token) {
  constexpr std::size_t MAX = 40;
  std::string t;
  for (unsigned char c : token.substr(0, MAX)) {
    if (c >= 0x20 && c < 0x7f) {
      t += static_cast<char>(c);
    } else {
      static const char HEX[] = "0123456789abcdef";
      t += "\\x";
      t += HEX[c >> 4];
      t += HEX[c & 15];
    }
  }
  if (token.size() > MAX) t += "...";
  return "'" + t + "'";
}

// Splits a CSV line into fields at commas, blanks around each field removed. A field that starts with
// a double quote runs to the matching one and may hold commas and blanks ("" stands for a quote; the
// unescaped text of such a field is kept in scratch). quoted, when given, receives whether each field
// was quoted.
// Returns an error message for an unterminated quote or text after a closing one, else "".
std::string splitCsv(std::string_view line, std::vector<std::string_view>& fields, std::vector<bool>* quoted,
                     std::deque<std::string>& scratch) {
  fields.clear();
  if (quoted) quoted->clear();
  scratch.clear();
  const std::size_t n = line.size();
  std::size_t i = 0;
  for (;;) {
    while (i < n && isBlank(line[i])) ++i;
    if (i < n && line[i] == '"') {
      const std::size_t open = i++;
      std::string* unescaped = nullptr;
      std::size_t segment = i;
      for (;;) {
        const std::size_t q = line.find('"', i);
        if (q == std::string_view::npos)
          return "unterminated quoted field " + shown(line.substr(open)) + " (a field may not span lines)";
        if (q + 1 < n && line[q + 1] == '"') {
          if (!unescaped) unescaped = &scratch.emplace_back();
          unescaped->append(line.substr(segment, q + 1 - segment));
          i = segment = q + 2;
          continue;
        }
        if (unescaped) unescaped->append(line.substr(segment, q - segment));
        fields.push_back(unescaped ? std::string_view(*unescaped) : line.substr(open + 1, q - open - 1));
        if (quoted) quoted->push_back(true);
        i = q + 1;
        break;
      }
      while (i < n && isBlank(line[i])) ++i;
      if (i < n && line[i] != ',')
        return "text " + shown(line.substr(i, line.find(',', i) - i)) + " after the closing quote of a field";
    } else {
      const std::size_t comma = line.find(',', i);
      fields.push_back(trim(line.substr(i, comma == std::string_view::npos ? comma : comma - i)));
      if (quoted) quoted->push_back(false);
      i = comma == std::string_view::npos ? n : comma;
    }
    if (i >= n) return "";
    ++i;  // the comma
  }
}

// Whether a field of the first line can be a column name: it does not start like a number (a digit,
// or a sign or point before a digit or point) and holds no control bytes. A line of such fields is a
// header; any other first line is data, so a number that does not parse there (an overflow, a cut
// token) is an error rather than a header that silently drops the row.
bool nameLike(std::string_view field) {
  if (field.empty()) return true;
  for (unsigned char c : field) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  if (field[0] == '"' || field[0] == '\'') i = 1;  // a quoted name
  if (i < field.size() && digit(field[i])) return false;
  if (i + 1 < field.size() && (field[i] == '+' || field[i] == '-' || field[i] == '.') &&
      (digit(field[i + 1]) || field[i + 1] == '.'))
    return false;
  return true;
}

// The text encoding of the start of the input when it is one that this reader cannot take: UTF-16 or
// UTF-32, by their byte-order marks or by the NUL bytes that interleave their ASCII text. Empty for
// anything else (ASCII, UTF-8, Latin-1, garbage: those are read, or refused field by field).
std::string wideEncoding(std::string_view start) {
  const auto begins = [&](std::string_view mark) { return start.substr(0, mark.size()) == mark; };
  using namespace std::string_view_literals;
  if (begins("\x00\x00\xfe\xff"sv)) return "UTF-32 (big-endian byte-order mark)";
  if (begins("\xff\xfe\x00\x00"sv)) return "UTF-32 (little-endian byte-order mark)";
  if (begins("\xfe\xff"sv)) return "UTF-16 (big-endian byte-order mark)";
  if (begins("\xff\xfe"sv)) return "UTF-16 (little-endian byte-order mark)";
  // ASCII text in a wide encoding: in each unit of 2 or 4 bytes, every byte but one is 0.
  const std::size_t n = std::min<std::size_t>(start.size(), 64);
  for (const std::size_t unit : {std::size_t{4}, std::size_t{2}}) {
    if (n < 2 * unit) continue;
    for (std::size_t at : {std::size_t{0}, unit - 1}) {  // the byte that holds the character
      bool matches = true;
      for (std::size_t i = 0; i + unit <= n && matches; ++i) matches = (start[i] == '\0') != (i % unit == at);
      if (matches)
        return std::string(unit == 4 ? "UTF-32" : "UTF-16") + (at == 0 ? " (little-endian)" : " (big-endian)");
    }
  }
  return "";
}

class Reader {
 public:
  // Reads 64 KiB first, then 4 MiB at a time: a small file allocates little.
  static constexpr std::size_t FIRST_BLOCK_BYTES = std::size_t{1} << 16;
  static constexpr std::size_t BLOCK_BYTES = std::size_t{1} << 22;

  Reader(std::FILE* stream, std::string name, const TableRequest& request)
      : stream_(stream), name_(std::move(name)), request_(request) {}

  PointTable run() {
    std::string carry;
    // Left uninitialised: only the pages a read fills are touched.
    std::size_t blockBytes = FIRST_BLOCK_BYTES;
    std::unique_ptr<char[]> block(new char[blockBytes]);
    for (bool first = true;; first = false) {
      std::size_t got = std::fread(block.get(), 1, blockBytes, stream_);
      if (got == 0) break;
      std::string_view text(block.get(), got);
      std::size_t start = 0;
      if (first) {
        const std::string wide = wideEncoding(text);
        if (!wide.empty())
          throw DataError(name_ + ": the text is " + wide + ", which is not read: save it as UTF-8 or ASCII");
        if (text.substr(0, 3) == "\xef\xbb\xbf") start = 3;  // a UTF-8 byte-order mark says only that
      }
      for (;;) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
          carry.append(text.substr(start));
          break;
        }
        if (carry.empty()) {
          line(text.substr(start, nl - start));
        } else {
          carry.append(text.substr(start, nl - start));
          line(carry);
          carry.clear();
        }
        start = nl + 1;
      }
      if (got == blockBytes && blockBytes < BLOCK_BYTES) {  // a large input: larger blocks from now on
        blockBytes = BLOCK_BYTES;
        block.reset(new char[blockBytes]);
      }
    }
    if (std::ferror(stream_)) throw DataError(name_ + ": read error: " + std::strerror(errno));
    if (!carry.empty()) line(carry);
    if (pairMode_ && havePending_)
      fail(pendingLine_, shown(pendingToken_) + " has no partner: a point file needs an even count of numbers");
    return std::move(table_);
  }

 private:
  [[noreturn]] void fail(std::size_t lineNumber, const std::string& what) const {
    throw DataError(name_ + ":" + std::to_string(lineNumber) + ": " + what);
  }

  void line(std::string_view text) {
    ++lineNumber_;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    std::string_view content = trim(text);
    if (content.empty()) return;
    if (content.front() == '#') {
      if (!started_) lastComment_ = std::string(content.substr(1));
      return;
    }
    if (!started_) {
      start(content);
      if (headerRow_) return;
    }
    if (pairMode_) {
      pairs(content);
      return;
    }
    split(content);
    if (fields_.size() != table_.columnCount) {
      if (fields_.size() > table_.columnCount)
        fail(lineNumber_, "unexpected field " + shown(fields_[table_.columnCount]) + ": rows have " +
                              std::to_string(table_.columnCount) + " fields");
      fail(lineNumber_, "row has " + std::to_string(fields_.size()) + " fields " + shown(content) + ", expected " +
                            std::to_string(table_.columnCount));
    }
    row(fields_, lineNumber_, lineNumber_);
  }

  // The first data line: CSV or white space, header or not, point file or table; resolves columns.
  void start(std::string_view content) {
    csv_ = content.find(',') != std::string_view::npos;
    split(content);  // with quoted_, as the first line
    started_ = true;
    table_.columnCount = fields_.size();
    // A quoted field of CSV is text: a name, whatever it starts with.
    bool anyText = false, allNames = true;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (isNumber(fields_[i])) continue;
      anyText = true;
      allNames = allNames && ((csv_ && quoted_[i]) || nameLike(fields_[i]));
    }
    headerRow_ = anyText && allNames;
    const auto name = [this](std::string_view f) { return csv_ ? std::string(f) : unquote(f); };
    if (headerRow_) {
      for (auto f : fields_) table_.columnNames.push_back(name(f));
    } else if (!lastComment_.empty()) {
      std::vector<std::string_view> names;
      std::deque<std::string> scratch;
      const bool split = csv_ ? splitCsv(trim(lastComment_), names, nullptr, scratch).empty()
                              : (splitBlanks(trim(lastComment_), names), true);
      if (split && names.size() == fields_.size() &&
          std::any_of(names.begin(), names.end(), [](std::string_view f) { return !isNumber(f); }))
        for (auto f : names) table_.columnNames.push_back(name(f));
    }
    // White space and no names: the viewer's point file, numbers in pairs, unless the first line holds
    // one field (a one-column table: an error below) or the command line names input columns (a
    // headerless table). A first line of three or more numbers is checked against the second: rows of
    // one length are a table that nothing names, and reading it either way could lose or mix values.
    const bool namesColumns = !request_.xColumn.empty() || !request_.yColumn.empty() || !request_.extra.empty();
    pairMode_ = !csv_ && table_.columnNames.empty() && fields_.size() >= 2 && (fields_.size() == 2 || !namesColumns);
    if (pairMode_ && fields_.size() > 2) {
      firstPairLine_ = lineNumber_;
      firstPairCount_ = fields_.size();
      table_.columnCount = 2;
    }
    resolveColumns();
  }

  // A column chosen by name must be the only one of that name.
  void unique(const std::string& what, const std::string& name, std::size_t first,
              const std::function<bool(const std::string&)>& matches) const {
    for (std::size_t i = first + 1; i < table_.columnNames.size(); ++i)
      if (matches(table_.columnNames[i]))
        throw UsageError(what + ": " + name_ + " has two columns named '" + name + "' (columns " +
                         std::to_string(first + 1) + " and " + std::to_string(i + 1) + "): pick one by index");
  }

  std::size_t column(const std::string& ref, const char* what) const {
    for (std::size_t i = 0; i < table_.columnNames.size(); ++i)
      if (table_.columnNames[i] == ref) {
        unique(std::string(what) + " '" + ref + "'", ref, i, [&](const std::string& n) { return n == ref; });
        return i;
      }
    std::size_t index = 0;
    auto [p, ec] = std::from_chars(ref.data(), ref.data() + ref.size(), index);
    if (ec == std::errc() && p == ref.data() + ref.size() && index >= 1 && index <= table_.columnCount)
      return index - 1;
    std::string names;
    for (auto& n : table_.columnNames) names += (names.empty() ? "" : ", ") + n;
    throw UsageError(std::string(what) + " '" + ref + "': " + name_ + " has no such column (" +
                     std::to_string(table_.columnCount) + " columns" + (names.empty() ? "" : ": " + names) + ")");
  }

  // The column named lower or upper, else fallback; with check, an error when two columns are.
  std::size_t automatic(const char* lower, const char* upper, std::size_t fallback, bool check = true) const {
    const auto matches = [&](const std::string& n) { return n == lower || n == upper; };
    for (std::size_t i = 0; i < table_.columnNames.size(); ++i)
      if (matches(table_.columnNames[i])) {
        if (check)
          unique(std::string("--") + lower + " (by default the column named " + lower + ")", table_.columnNames[i], i,
                 matches);
        return i;
      }
    return fallback;
  }

  void resolveColumns() {
    if (table_.columnCount < 2 && (request_.xColumn.empty() || request_.yColumn.empty()))
      fail(lineNumber_, "expected at least two columns (x and y), found " + std::to_string(table_.columnCount));
    bool named = automatic("x", "X", npos, false) != npos && automatic("y", "Y", npos, false) != npos;
    xIndex_ = !request_.xColumn.empty() ? column(request_.xColumn, "--x") : named ? automatic("x", "X", 0) : 0;
    yIndex_ = !request_.yColumn.empty() ? column(request_.yColumn, "--y") : named ? automatic("y", "Y", 1) : 1;
    for (auto& ref : request_.extra) {
      std::size_t i = column(ref, "column");
      extraIndex_.push_back(i);
      table_.extraNames.push_back(i < table_.columnNames.size() ? table_.columnNames[i]
                                                                : "column" + std::to_string(i + 1));
    }
    table_.extra.resize(extraIndex_.size());
  }

  // Splits a line of the table into fields_ (a quote that does not close fails).
  void split(std::string_view content) {
    if (!csv_) {
      splitBlanks(content, fields_);
      return;
    }
    // Whether fields were quoted matters only in the first line (a quoted field there is a name).
    const std::string error = splitCsv(content, fields_, started_ ? nullptr : &quoted_, scratch_);
    if (!error.empty()) fail(lineNumber_, error);
  }

  // Point-file mode: numbers in pairs across line breaks.
  void pairs(std::string_view content) {
    splitBlanks(content, fields_);
    if (firstPairCount_ > 0 && lineNumber_ != firstPairLine_) {
      if (fields_.size() == firstPairCount_)
        fail(lineNumber_, "this line and line " + std::to_string(firstPairLine_) + " hold " +
                              std::to_string(firstPairCount_) +
                              " numbers each and nothing names the columns: give the table a header line, or pick "
                              "its columns with --x and --y; a point file of the viewer holds its numbers two a line "
                              "or in lines of different lengths");
      firstPairCount_ = 0;
    }
    for (auto f : fields_) {
      if (!havePending_) {
        pendingToken_ = std::string(f);
        pendingLine_ = lineNumber_;
        havePending_ = true;
        continue;
      }
      std::string_view pair[2] = {pendingToken_, f};
      row(std::span<const std::string_view>(pair, 2), pendingLine_, lineNumber_);
      havePending_ = false;
    }
  }

  double number(std::string_view token, std::size_t lineNumber, const char* column) const {
    double v;
    if (!parseNumber(token, v)) fail(lineNumber, shown(token) + " is not a number (" + column + ")");
    return v;
  }

  // One row; firstLine and lastLine differ only for a pair split across lines.
  void row(std::span<const std::string_view> fields, std::size_t firstLine, std::size_t lastLine) {
    std::size_t xLine = xIndex_ == 0 ? firstLine : lastLine, yLine = yIndex_ == 0 ? firstLine : lastLine;
    double x = number(fields[xIndex_], xLine, "x");
    double y = number(fields[yIndex_], yLine, "y");
    if (!std::isfinite(x)) fail(xLine, "coordinate " + shown(fields[xIndex_]) + " is not finite");
    if (!std::isfinite(y)) fail(yLine, "coordinate " + shown(fields[yIndex_]) + " is not finite");
    table_.points.emplace_back(x, y);
    for (std::size_t e = 0; e < extraIndex_.size(); ++e) {
      const std::size_t i = extraIndex_[e];
      check(fields[i], e, i == 0 ? firstLine : lastLine);
      table_.extra[e].add(fields[i]);
    }
  }

  // A field of extra column e against the rule the output sets for it.
  void check(std::string_view field, std::size_t e, std::size_t lineNumber) const {
    const FieldRule rule = e < request_.extraRules.size() ? request_.extraRules[e] : FieldRule::ANY;
    const std::string& column = table_.extraNames[e];
    const char* plainText = ": plain text output separates fields by blanks; write CSV to pass it through";
    switch (rule) {
      case FieldRule::ANY:
        return;
      case FieldRule::NUMBER:
        if (!isNumber(field))
          fail(lineNumber, shown(field) + " is not a number (" + column +
                               "): PLY properties are numbers; write CSV or plain text to pass text through");
        return;
      case FieldRule::FIRST_WORD:
        if (!field.empty() && field.front() == '#')
          fail(lineNumber, shown(field) + " starts with '#' (" + column +
                               "): as the first field of a plain text row it would read as a comment; write CSV or "
                               "move the column");
        [[fallthrough]];
      case FieldRule::WORD:
        if (field.empty()) fail(lineNumber, "empty field (" + column + ")" + plainText);
        if (std::any_of(field.begin(), field.end(), isBlank))
          fail(lineNumber, shown(field) + " holds blanks (" + column + ")" + plainText);
        return;
    }
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::FILE* stream_;
  std::string name_;
  const TableRequest& request_;
  PointTable table_;
  std::size_t lineNumber_ = 0;
  bool started_ = false, csv_ = false, headerRow_ = false, pairMode_ = false;
  std::string lastComment_;
  std::vector<std::string_view> fields_;
  std::vector<bool> quoted_;         // per field of the first CSV line: whether it was quoted
  std::deque<std::string> scratch_;  // unescaped text of quoted fields of the current line
  std::size_t xIndex_ = 0, yIndex_ = 1;
  std::vector<std::size_t> extraIndex_;
  std::size_t firstPairLine_ = 0, firstPairCount_ = 0;  // a first line of more than two numbers
  bool havePending_ = false;
  std::string pendingToken_;
  std::size_t pendingLine_ = 0;
};

}  // namespace

PointTable readPointTable(std::FILE* stream, const std::string& name, const TableRequest& request) {
  return Reader(stream, name == "-" ? "standard input" : name, request).run();
}

}  // namespace batch
