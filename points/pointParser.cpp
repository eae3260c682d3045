#include "points/pointParser.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace {

// White space as the %f conversion and the blanks of the format skip it in the "C" locale.
inline bool isScanSpace(unsigned char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') < 5; }
inline bool isDigit(unsigned char c) { return static_cast<unsigned char>(c - '0') < 10; }
inline bool isHexDigit(unsigned char c) { return isDigit(c) || static_cast<unsigned char>((c | 0x20) - 'a') < 6; }
// Lower case of a letter; only ever compared with letters, so other bytes may map anywhere.
inline unsigned char lower(unsigned char c) { return c | 0x20; }

inline const char* skipSpace(const char* p, const char* end) {
  while (p != end && isScanSpace(*p)) ++p;
  return p;
}

// Value of eight decimal digits held one per byte, the first in the lowest byte.
inline std::uint64_t eightDigitsValue(std::uint64_t digitBytes) {
  digitBytes = digitBytes * 10 + (digitBytes >> 8);  // pairs of digits
  constexpr std::uint64_t kMask = 0x000000FF000000FF;
  constexpr std::uint64_t kMul1 = 100 + (1000000ULL << 32);
  constexpr std::uint64_t kMul2 = 1 + (10000ULL << 32);
  return (((digitBytes & kMask) * kMul1) + (((digitBytes >> 16) & kMask) * kMul2)) >> 32;
}

constexpr std::uint64_t kPowersOfTenInt[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Appends the run of decimal digits at p to mantissa (mantissa * 10 + digit for each) and returns the
// end of the run. Takes eight bytes at a time while eight are left.
inline const char* gatherDigits(const char* p, const char* end, std::uint64_t& mantissa) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      std::uint64_t bytes;
      std::memcpy(&bytes, p, 8);
      // Per byte: high nibble not 3, or low nibble above 9 (adding 6 carries into bit 4).
      const std::uint64_t nonDigit = ((bytes & 0xF0F0F0F0F0F0F0F0) ^ 0x3030303030303030) |
                                     (((bytes & 0x0F0F0F0F0F0F0F0F) + 0x0606060606060606) & 0x1010101010101010);
      if (nonDigit == 0) {
        mantissa = mantissa * 100000000 + eightDigitsValue(bytes - 0x3030303030303030);
        p += 8;
        continue;
      }
      const int run = std::countr_zero(nonDigit) / 8;
      if (run == 0) return p;
      // Subtracting may borrow only upwards from the bytes after the run, which the shift drops;
      // the run lands in the top bytes, below it come zeros, read as leading zero digits.
      const std::uint64_t shifted = (bytes - 0x3030303030303030) << (64 - 8 * run);
      mantissa = mantissa * kPowersOfTenInt[run] + eightDigitsValue(shifted);
      return p + run;
    }
  }
  for (; p != end && isDigit(*p); ++p) mantissa = mantissa * 10 + static_cast<unsigned char>(*p - '0');
  return p;
}

constexpr std::int64_t kExponentLimit = 100000;

// Powers of ten from 10^kMinPower to 10^kMaxPower, each the double nearest to it: the range in which
// up to 19 significant digits can give a float that is neither subnormal nor infinite.
constexpr int kMinPower = -60;
constexpr int kMaxPower = 38;
constexpr double kPowersOfTen[] = {
    1e-60, 1e-59, 1e-58, 1e-57, 1e-56, 1e-55, 1e-54, 1e-53, 1e-52, 1e-51, 1e-50, 1e-49, 1e-48, 1e-47, 1e-46,
    1e-45, 1e-44, 1e-43, 1e-42, 1e-41, 1e-40, 1e-39, 1e-38, 1e-37, 1e-36, 1e-35, 1e-34, 1e-33, 1e-32, 1e-31,
    1e-30, 1e-29, 1e-28, 1e-27, 1e-26, 1e-25, 1e-24, 1e-23, 1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16,
    1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9,  1e-8,  1e-7,  1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,
    1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13,  1e14,
    1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22,  1e23,  1e24,  1e25,  1e26,  1e27,  1e28,  1e29,
    1e30,  1e31,  1e32,  1e33,  1e34,  1e35,  1e36,  1e37,  1e38};
static_assert(std::size(kPowersOfTen) == kMaxPower - kMinPower + 1);

// The conversion the %f directive itself applies to the characters it took: strtof on a terminated
// copy. Used for the rare numbers that the fast conversion does not cover.
float strtofCopy(const char* begin, const char* end) {
  const std::string copy(begin, end);
  return std::strtof(copy.c_str(), nullptr);
}

// Scans a hexadecimal number from its "0x" (at q, after the sign that starts at start): hex digits
// with at most one '.', then, after a digit, 'p', an optional sign and decimal digits. The prefix
// alone is not a number, but "0x." is (zero: the conversion takes the "0"). Rare, so kept out of line.
[[gnu::noinline]] const char* scanHex(const char* start, const char* q, const char* end, float& value) {
  q += 2;
  const char* const prefixEnd = q;
  bool gotDigit = false;
  bool gotDot = false;
  for (; q != end && (isHexDigit(*q) || (*q == '.' && !gotDot)); ++q) {
    gotDigit |= *q != '.';
    gotDot |= *q == '.';
  }
  if (q == prefixEnd) return nullptr;
  if (gotDigit && q != end && lower(*q) == 'p') {
    ++q;
    if (q != end && (*q == '-' || *q == '+')) ++q;
    while (q != end && isDigit(*q)) ++q;
  }
  value = strtofCopy(start, q);
  return std::isfinite(value) ? q : nullptr;
}

// Correctly rounded conversion of the decimal number [start, end) whose digits start at digits, for
// what the fast way leaves: more than 19 significant digits, large exponents, subnormal results.
// Numbers of absurd length go to strtof itself, which fscanf uses on them too.
[[gnu::noinline]] const char* convertExactly(const char* start, const char* digits, const char* end, bool negative,
                                             float& value) {
  constexpr std::ptrdiff_t kLongNumber = 1024;
  float v = 0.0f;
  if (end - start <= kLongNumber && std::from_chars(digits, end, v).ec == std::errc()) {
    value = negative ? -v : v;
    return end;
  }
  // Long, or beyond the float range: overflow ends the read, underflow gives a zero of the right sign.
  value = strtofCopy(start, end);
  return std::isfinite(value) ? end : nullptr;
}

// Scans one number at start, after the white space before it, taking exactly the characters that fscanf's
// %f takes. Returns the end of those characters when the number converts to a finite float; null when
// the conversion fails or the number is infinite, not a number or beyond the float range, all of which
// end the read.
inline const char* scanNumber(const char* const start, const char* end, float& value) {
  const char* q = start;
  if (q == end) return nullptr;
  bool negative = false;
  if (*q == '-' || *q == '+') {
    negative = *q == '-';
    if (++q == end) return nullptr;
  }
  const unsigned char first = lower(*q);
  if (first == 'i' || first == 'n') return nullptr;  // "inf", "infinity", "nan": never finite
  if (*q == '0' && q + 1 != end && lower(q[1]) == 'x') return scanHex(start, q, end, value);

  // Decimal: digits with at most one '.', then, if there was a digit, 'e', an optional sign and
  // digits. "1e" and "1e+" are taken whole and convert as 1. The digits are gathered on the way.
  const char* const digits = q;
  std::uint64_t mantissa = 0;  // wraps past 19 significant digits, which then go the exact way
  q = gatherDigits(q, end, mantissa);
  std::int64_t count = q - digits;  // digits in the mantissa, leading zeros included
  std::int64_t exponent = 0;        // the value is mantissa * 10^exponent
  if (q != end && *q == '.') {
    const char* const fraction = ++q;
    q = gatherDigits(q, end, mantissa);
    exponent = -(q - fraction);
    count += q - fraction;
  }
  if (count == 0) return nullptr;
  const char* const mantissaEnd = q;
  if (q != end && lower(*q) == 'e') {
    ++q;
    bool negativeExponent = false;
    if (q != end && (*q == '-' || *q == '+')) negativeExponent = *q++ == '-';
    std::int64_t e = 0;
    for (; q != end && isDigit(*q); ++q) {
      if (e < kExponentLimit) e = e * 10 + (*q - '0');
    }
    // A written exponent this large may still be offset by as many digits, leave it to the exact way.
    if (e >= kExponentLimit) return convertExactly(start, digits, q, negative, value);
    exponent += negativeExponent ? -e : e;
  }
  if (count > 19) {
    for (const char* z = digits; z != mantissaEnd && (*z == '0' || *z == '.'); ++z) count -= *z == '0';
    if (count > 19) return convertExactly(start, digits, q, negative, value);
  }
  if (mantissa == 0) {
    value = negative ? -0.0f : 0.0f;
    return q;
  }
  // The mantissa as a double, the power of ten and their product are each rounded once, so the
  // product lies within three units in the last place of the exact value, and rounding it to float
  // gives the correctly rounded float unless it lies that close to a point halfway between two
  // floats. That case, and results in the subnormal float range, where the halfway points lie
  // elsewhere, go the exact way.
  if (exponent < kMinPower || exponent > kMaxPower) return convertExactly(start, digits, q, negative, value);
  const double d = static_cast<double>(mantissa) * kPowersOfTen[exponent - kMinPower];
  const std::uint64_t belowFloat = std::bit_cast<std::uint64_t>(d) & 0x1FFFFFFF;  // bits a float drops
  constexpr std::uint64_t kHalfway = 0x10000000;
  constexpr std::uint64_t kMargin = 8;
  if (belowFloat - (kHalfway - kMargin) <= 2 * kMargin || d < 0x1p-126)
    return convertExactly(start, digits, q, negative, value);
  const float f = static_cast<float>(d);
  if (!std::isfinite(f)) return nullptr;
  value = negative ? -f : f;
  return q;
}

// Pairs numbers into points across pieces of text.
struct PairState {
  bool havePending = false;
  float pendingX = 0.0f;

  void add(float v, std::vector<Point2D>& out) {
    if (havePending)
      out.emplace_back(pendingX, v);
    else
      pendingX = v;
    havePending = !havePending;
  }
};

// Scans the numbers of [p, end) into points. end must lie at white space or at the end of the text,
// so that no number continues past it. Returns false once the read has ended; `failedAt`, when given,
// then receives the start of the token that ended it.
bool scanPoints(const char* p, const char* end, PairState& state, std::vector<Point2D>& out,
                const char** failedAt = nullptr) {
  float v;
  const char* q;
  if (state.havePending) {
    p = skipSpace(p, end);
    if (p == end) return true;
    if (!(q = scanNumber(p, end, v))) {
      if (failedAt) *failedAt = p;
      return false;
    }
    p = q;
    state.add(v, out);
  }
  for (;;) {
    p = skipSpace(p, end);
    if (p == end) return true;
    float x;
    if (!(q = scanNumber(p, end, x))) {
      if (failedAt) *failedAt = p;
      return false;
    }
    p = skipSpace(q, end);
    if (p == end) {
      state.add(x, out);
      return true;
    }
    if (!(q = scanNumber(p, end, v))) {
      if (failedAt) *failedAt = p;
      return false;
    }
    p = q;
    out.emplace_back(x, v);
  }
}

// The numbers of one piece, for the parallel scan.
struct Piece {
  std::vector<float> values;
  bool ended = false;  // a number failed: nothing after it counts
};

void scanValues(const char* p, const char* end, Piece& piece) {
  piece.values.reserve(static_cast<std::size_t>(end - p) / 16);
  for (;;) {
    p = skipSpace(p, end);
    if (p == end) return;
    float v;
    if (!(p = scanNumber(p, end, v))) {
      piece.ended = true;
      return;
    }
    piece.values.push_back(v);
  }
}

// scanPoints with [begin, end) cut at white space into up to `threads` pieces of at least
// minPieceBytes, scanned at the same time. No number spans white space and the scan after it starts
// afresh, so each piece scans the same numbers the whole text would. The first piece goes straight into
// points; the others into numbers, paired up afterwards, since whether a piece starts with an x or a y
// is known only once the pieces before it are done.
bool scanPointsParallel(const char* begin, const char* end, PairState& state, std::vector<Point2D>& out,
                        unsigned threads, std::size_t minPieceBytes) {
  const std::size_t length = static_cast<std::size_t>(end - begin);
  if (minPieceBytes == 0) minPieceBytes = 1;
  if (threads > length / minPieceBytes) threads = static_cast<unsigned>(length / minPieceBytes);
  if (threads < 2) return scanPoints(begin, end, state, out);

  std::vector<const char*> cuts{begin};
  for (unsigned i = 1; i < threads; ++i) {
    const char* c = std::max(begin + length / threads * i, cuts.back());
    while (c != end && !isScanSpace(*c)) ++c;
    cuts.push_back(c);
  }
  cuts.push_back(end);

  std::vector<Piece> pieces(threads);
  std::vector<std::jthread> workers;  // joined on every way out, an exception from below included
  try {
    for (unsigned i = 1; i < threads; ++i)
      workers.emplace_back([&cuts, &pieces, i] { scanValues(cuts[i], cuts[i + 1], pieces[i]); });
  } catch (const std::system_error&) {
    // No more threads to be had: the pieces without one are scanned here below.
  }
  bool going = scanPoints(cuts[0], cuts[1], state, out);
  for (std::jthread& w : workers) w.join();
  for (unsigned i = static_cast<unsigned>(workers.size()) + 1; i < threads && going; ++i)
    scanValues(cuts[i], cuts[i + 1], pieces[i]);
  for (unsigned i = 1; i < threads && going; ++i) {
    for (float v : pieces[i].values) state.add(v, out);
    going = !pieces[i].ended;
  }
  return going;
}

// Makes room for the points of the rest of a regular file, judged by how densely the first block
// held them, so that a large list is not copied over and over while it grows.
void reserveForRest(std::FILE* stream, std::vector<Point2D>& out, std::size_t points, std::size_t bytes) {
  struct stat info;
  if (points == 0 || fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode)) return;
  const long position = std::ftell(stream);
  if (position < 0 || info.st_size <= position) return;
  const double rest = static_cast<double>(info.st_size - position) * static_cast<double>(points) / bytes;
  out.reserve(out.size() + static_cast<std::size_t>(rest * 1.02) + 16);
}

}  // namespace

std::size_t parsePointText(const char* begin, const char* end, std::vector<Point2D>& out) {
  const std::size_t before = out.size();
  PairState state;
  scanPoints(begin, end, state, out);
  return out.size() - before;
}

std::size_t parsePointTextParallel(const char* begin, const char* end, std::vector<Point2D>& out, unsigned threads,
                                   std::size_t minPieceBytes) {
  const std::size_t before = out.size();
  PairState state;
  scanPointsParallel(begin, end, state, out, threads, minPieceBytes);
  return out.size() - before;
}

namespace {

std::uint64_t lineBreaks(const char* begin, const char* end) {
  std::uint64_t count = 0;
  for (const char* p = begin; p != end; ++p) count += *p == '\n';
  return count;
}

// The token at p (up to white space or end), cut for a message.
std::string tokenAt(const char* p, const char* end) {
  const char* e = p;
  while (e != end && !isScanSpace(*e) && static_cast<std::size_t>(e - p) < PointReadStop::TOKEN_BYTES) ++e;
  return std::string(p, e);
}

// Where the tokens of a stream are: the lines before the text held in the buffer, and the last token
// seen so far, for an unpaired last number.
struct StreamPlace {
  std::uint64_t linesBefore = 0;  // line breaks before the start of the buffer
  std::uint64_t lastTokenLine = 0;
  std::string lastToken;

  // Notes the last token of [begin, end) (the scanned part of the buffer, which holds `breaks` line
  // breaks), if it holds one.
  void noteLastToken(const char* begin, const char* end, std::uint64_t breaks) {
    const char* e = end;
    while (e != begin && isScanSpace(e[-1])) --e;
    if (e == begin) return;
    const char* b = e;
    while (b != begin && !isScanSpace(b[-1])) --b;
    lastToken = tokenAt(b, end);
    lastTokenLine = linesBefore + breaks - lineBreaks(b, end) + 1;
  }
  // Reports the token at `at` in [begin, end), the text read so far, as the end of the read; the
  // rest of a token cut by the end of that text is read from `stream`.
  void stopAt(PointReadStop* stop, const char* begin, const char* at, const char* end, std::FILE* stream) const {
    if (!stop) return;
    stop->early = true;
    stop->loneNumber = false;
    stop->line = linesBefore + lineBreaks(begin, at) + 1;
    stop->token = tokenAt(at, end);
    if (at + stop->token.size() != end) return;
    int c;
    while (stop->token.size() < PointReadStop::TOKEN_BYTES && (c = std::getc(stream)) != EOF &&
           !isScanSpace(static_cast<unsigned char>(c)))
      stop->token += static_cast<char>(c);
  }
};

// Scans the complete numbers at the start of [begin, end), a text without white space that may go on
// past end: a number followed by another character ends there whatever follows. Returns the start of
// the first number that may not be complete yet, or null when the read has ended (failedAt then
// receives the token that ended it).
const char* scanCompleteNumbers(const char* begin, const char* end, PairState& state, std::vector<Point2D>& out,
                                const char** failedAt) {
  const char* p = begin;
  while (p != end) {
    const unsigned char c = *p;
    // Only these may begin a number; anything else ends the read whatever follows it.
    if (!isDigit(c) && c != '-' && c != '+' && c != '.') {
      *failedAt = p;
      return nullptr;
    }
    float v;
    const char* q = scanNumber(p, end, v);
    if (!q || q == end) return p;  // may change with what follows
    state.add(v, out);
    p = q;
  }
  return p;
}

}  // namespace

std::size_t readPointStream(std::FILE* stream, std::vector<Point2D>& out, unsigned threads, std::size_t blockBytes,
                            std::size_t minPieceBytes, PointReadStop* stop) {
  const std::size_t before = out.size();
  std::size_t capacity = blockBytes > 0 ? blockBytes : 1;
  std::unique_ptr<char[]> buffer(new char[capacity]);
  std::size_t held = 0;  // bytes from the previous block not scanned yet: the start of a number
  PairState state;
  StreamPlace place;
  if (stop) *stop = PointReadStop{};
  bool reserved = false;
  // Scans [begin, end) of the buffer; on the end of the read, finds the token that ended it.
  const auto scan = [&](const char* begin, const char* end) {
    const PairState saved = state;
    if (scanPointsParallel(begin, end, state, out, threads, minPieceBytes)) return true;
    if (stop) {
      // Rare: once per read. Scanning again one piece at a time finds the token.
      std::vector<Point2D> scratch;
      PairState again = saved;
      const char* failedAt = end;
      scanPoints(begin, end, again, scratch, &failedAt);
      place.stopAt(stop, buffer.get(), failedAt, end, stream);
    }
    return false;
  };
  for (;;) {
    const std::size_t wanted = capacity - held;
    const std::size_t got = std::fread(buffer.get() + held, 1, wanted, stream);
    held += got;
    if (got < wanted) {  // end of the stream (or an error, which ends it as well)
      if (scan(buffer.get(), buffer.get() + held) && state.havePending && stop) {
        place.noteLastToken(buffer.get(), buffer.get() + held, lineBreaks(buffer.get(), buffer.get() + held));
        stop->early = true;
        stop->loneNumber = true;
        stop->line = place.lastTokenLine;
        stop->token = place.lastToken;
      }
      if (stop && std::ferror(stream)) stop->error = errno;
      break;
    }
    // Scan up to the last white space; the rest may be a number that goes on in the next block.
    const char* cut = buffer.get() + held;
    while (cut != buffer.get() && !isScanSpace(cut[-1])) --cut;
    if (cut == buffer.get()) {
      // No white space in the whole buffer: take the numbers that are complete, and make room for
      // the rest only while it may still be one number.
      const char* failedAt = nullptr;
      const char* rest = scanCompleteNumbers(buffer.get(), buffer.get() + held, state, out, &failedAt);
      if (!rest) {
        place.stopAt(stop, buffer.get(), failedAt, buffer.get() + held, stream);
        break;
      }
      if (rest == buffer.get()) {
        if (held >= MAX_NUMBER_BYTES) {
          place.stopAt(stop, buffer.get(), rest, buffer.get() + held, stream);
          break;
        }
        std::unique_ptr<char[]> larger(new char[capacity * 2]);
        std::memcpy(larger.get(), buffer.get(), held);
        buffer = std::move(larger);
        capacity *= 2;
        continue;
      }
      cut = rest;
    } else if (!scan(buffer.get(), cut)) {
      break;
    }
    if (!reserved) {
      reserveForRest(stream, out, out.size() - before, static_cast<std::size_t>(cut - buffer.get()));
      reserved = true;
    }
    const std::uint64_t breaks = stop ? lineBreaks(buffer.get(), cut) : 0;
    if (stop) place.noteLastToken(buffer.get(), cut, breaks);
    place.linesBefore += breaks;
    held = static_cast<std::size_t>(buffer.get() + held - cut);
    std::memmove(buffer.get(), cut, held);
  }
  return out.size() - before;
}
