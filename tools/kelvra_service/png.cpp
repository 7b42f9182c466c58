/*
 * Writes a square RGB PNG byte by byte: the IHDR, one IDAT and IEND chunks, each framed by
 * PutChunk with its length and CRC-32. Pixel rows, each led by a filter byte, are wrapped in a
 * zlib stream of uncompressed deflate blocks, so only checksums are computed and no compression
 * library is needed.
 */
#include "kelvra_service/png.h"

#include <algorithm>
#include <array>

namespace kelvra::kelvra_service {
namespace {

std::uint32_t Crc32(std::string_view data) {
  // The CRC-32 lookup table is built once, on the first call, and reused.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

std::uint32_t Adler32(std::string_view data) {
  std::uint32_t a = 1, b = 0;
  for (unsigned char byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  // Both sums stay below 65521, so packing them into one value fits in 32 bits.
  return (b << 16) | a;
}

void PutBigEndian(std::string& out, std::uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void PutChunk(std::string& out, std::string_view type, std::string_view data) {
  // The CRC covers the type and data but not the length, hence the joined string.
  PutBigEndian(out, static_cast<std::uint32_t>(data.size()), 4);
  std::string typed(type);
  typed.append(data);
  out += typed;
  PutBigEndian(out, Crc32(typed), 4);
}

// A zlib stream of stored deflate blocks (at most 65535 bytes each).
std::string StoredZlib(std::string_view raw) {
  std::string out = "\x78\x01";
  std::size_t pos = 0;
  // The do-while emits one empty final block even when `raw` is empty.
  do {
    const std::size_t n = std::min<std::size_t>(raw.size() - pos, 65535);
    const bool last = pos + n == raw.size();
    out.push_back(last ? '\x01' : '\x00');
    out.push_back(static_cast<char>(n & 0xff));
    out.push_back(static_cast<char>(n >> 8));
    // Each stored block header holds the length and its one's complement, low byte first: n = 300
    // gives 2c 01 then d3 fe.
    out.push_back(static_cast<char>(~n & 0xff));
    out.push_back(static_cast<char>((~n >> 8) & 0xff));
    out.append(raw.substr(pos, n));
    pos += n;
  } while (pos < raw.size());
  PutBigEndian(out, Adler32(raw), 4);
  return out;
}

}  // namespace

std::string SolidPng(int size, Rgb fill, Rgb border) {
  // Sizes outside 1 to 256 are clamped, so 0 becomes 1 and 1000 becomes 256.
  size = std::clamp(size, 1, 256);
  std::string header;
  PutBigEndian(header, static_cast<std::uint32_t>(size), 4);
  PutBigEndian(header, static_cast<std::uint32_t>(size), 4);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit depth, RGB, deflate, no filter, no interlace
  std::string pixels;
  for (int y = 0; y < size; ++y) {
    pixels.push_back('\0');  // filter type: none
    for (int x = 0; x < size; ++x) {
      const bool edge = x == 0 || y == 0 || x == size - 1 || y == size - 1;
      const Rgb c = edge ? border : fill;
      pixels += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
    }
  }
  std::string png = "\x89PNG\r\n\x1a\n";
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", StoredZlib(pixels));
  PutChunk(png, "IEND", "");
  return png;
}

}  // namespace kelvra::kelvra_service
