#pragma once
// An RGBA raster of 8-bit channels, the in-memory picture between the frame-buffer capture and the
// image writers. Row 0 is the top row. Storage is column-major: pixel (x, y) is the four bytes
// red, green, blue, alpha at offset 4 * (x * height + y).

#include <cstdio>

class Image {
 public:
  // Pixels are left uninitialised. Running out of memory is a fatal check ("pixels").
  Image(int width, int height);
  Image(const Image& other);  // deep copy
  Image& operator=(const Image&) = delete;
  ~Image();

  // The four bytes of pixel (x, y); outside the image is a fatal check.
  unsigned char* pixel(int x, int y);
  const unsigned char* pixel(int x, int y) const;

  int getWidth() const { return width; }
  int getHeight() const { return height; }

 private:
  int width;
  int height;
  unsigned char* pixels;
};

// Encodes the image as a baseline JPEG (JFIF) into a stream opened for binary writing; the stream is
// left open. Returns 0 when the library could not write to the stream (a full disk), 1 otherwise; the
// stream's own buffer may still fail to reach the file when it is flushed or closed. Other errors
// detected by the JPEG library end the process with its message and status 1.
int writeJpeg(const Image& image, std::FILE* stream, int quality);
