#pragma once
// Fast reader for the point file. It yields exactly the points of the plain loop of Point2D::read
// (one fscanf " %f %f " per point, two 32-bit floats widened to double, stopping at the first pair
// that does not give two finite numbers), for every input, at a fraction of the cost.
//
// The numbers follow the %f conversion of the C library in the "C" locale: white space is
// ' ', '\t', '\n', '\v', '\f' and '\r'; a number is an optional sign and then either decimal digits
// with at most one '.' and an optional exponent ("1e" and "1e+" count as 1, the dangling exponent
// being consumed), or a hexadecimal number "0x...p..." ("0x." counts as 0, a bare "0x" fails).
// "inf", "infinity", "nan" and values beyond the float range end the read like a word does; values
// below the float range round to a subnormal or to zero. Two numbers may touch ("1-2" is 1 and -2,
// "1.5.5" is 1.5 and 0.5). Any other byte, NUL included, ends the read.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "util/geometry.h"

// Appends the points of the text [begin, end) to out and returns how many were appended.
std::size_t parsePointText(const char* begin, const char* end, std::vector<Point2D>& out);

// Same result as parsePointText, with the text cut at white space into up to `threads` pieces of at
// least minPieceBytes each, scanned at the same time. Pays off for large texts when cores are idle.
std::size_t parsePointTextParallel(const char* begin, const char* end, std::vector<Point2D>& out, unsigned threads = 2,
                                   std::size_t minPieceBytes = std::size_t{1} << 20);

// Where a stream read ended, when it ended before the end of the stream.
struct PointReadStop {
  bool early = false;       // reading ended at a token that gives no point, before the end of the stream
  bool loneNumber = false;  // that token is a last number without a partner
  std::uint64_t line = 0;   // 1-based line of the token
  std::string token;        // the token up to the next white space, at most TOKEN_BYTES bytes of it
  int error = 0;            // errno of a read that failed (a directory gives EISDIR); 0 for none
  static constexpr std::size_t TOKEN_BYTES = 40;
};

// A run of bytes without white space longer than this ends the read as a word does, so that the
// memory the reader takes stays bounded whatever the input (fscanf would read on without end).
constexpr std::size_t MAX_NUMBER_BYTES = std::size_t{1} << 20;

// Reads the rest of an open stream and appends its points, exactly as parsePointText would for the
// whole rest of the stream; returns how many were appended. The stream is read in blocks of blockBytes
// (more while a single number is longer), each scanned as parsePointTextParallel does with `threads`
// and minPieceBytes; a small file is thus scanned by the calling thread alone. For a regular file,
// room for the expected number of points is reserved after the first block. The stream is left open;
// since it is read in blocks, its position afterwards may lie past the last number that was used.
// Reading ends at the first token that gives no point: the rest of the stream is not read. Memory
// beyond the points is bounded by a block and MAX_NUMBER_BYTES. When `stop` is given it tells where
// reading ended early (early false: the whole stream gave points).
std::size_t readPointStream(std::FILE* stream, std::vector<Point2D>& out, unsigned threads = 2,
                            std::size_t blockBytes = std::size_t{4} << 20,
                            std::size_t minPieceBytes = std::size_t{1} << 20, PointReadStop* stop = nullptr);
