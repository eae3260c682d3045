#pragma once
// Uncompressed 24-bit BMP writer: 14-byte file header, 40-byte information header, then the rows
// bottom-up, blue-green-red, each padded with zeros to a multiple of 4 bytes. All numbers
// little-endian.

#include <cstdio>

#include "util/image.h"

inline constexpr int BMP_BF_TYPE = 0x4D42;   // "BM"
inline constexpr int BMP_BF_OFF_BITS = 54;   // file header + information header
inline constexpr int BMP_BI_SIZE = 40;       // size of the information header

// Writes the complete file at the stream's current position; the stream is left open.
// Returns 1 when every byte reached the stream without a stream error, 0 otherwise.
int writeBmp(const Image& image, std::FILE* stream);
