#pragma once
// Turning stored samples into Block values. A stored sample is a two's
// complement signed big-endian integer of 1, 2 or 3 bytes; its value is
// (integer / H) * volume, the division first, where the half-scale H is half
// the depth's table value: 16777216 / 2 for 24 bits, 65536 / 2 for 16 bits and
// 257 / 2 = 128.5 for 8 bits (not 128: the 8-bit scale is deliberately 257).
//
// Every engine decodes through SampleDecoder, so all four produce the same
// values bit for bit.

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace qz {

// A bit depth with no half-scale (anything but 8, 16 and 24).
class UnsupportedBitDepth : public std::runtime_error {
  public:
    explicit UnsupportedBitDepth(std::uint64_t bitdepth);
};

// Bytes per sample: 1, 2 or 3. Throws UnsupportedBitDepth otherwise.
int bytes_per_sample(std::uint64_t bitdepth);
// The half-scale H: 128.5, 32768.0 or 8388608.0. Throws UnsupportedBitDepth.
double half_scale(std::uint64_t bitdepth);

// Value of one stored sample given as `nbytes` big-endian bytes. `nbytes` may
// be less than the depth's size when the file ends inside the sample: the bytes
// that remain are read as a shorter signed integer and divided by the same H;
// no bytes at all give 0.0.
double decode_sample(const unsigned char* bytes, int nbytes, double half, double volume);

// Decodes runs of whole samples of one bit depth. Keeps the 8-bit lookup table
// for the last volume it saw, so runs at one volume cost no division.
class SampleDecoder {
  public:
    explicit SampleDecoder(std::uint64_t bitdepth);  // throws UnsupportedBitDepth

    int bytes() const { return bytes_; }
    double half() const { return half_; }

    // Decodes `count` whole samples from `src` (count * bytes() bytes) into
    // `dst`, all at `volume`.
    void decode(const unsigned char* src, std::size_t count, double volume, double* dst);

  private:
    int bytes_;
    double half_;
    bool wide_ = false;           // the CPU has AVX2: 16/24 bits decode 8 at a time
    double table_volume_ = -1.0;  // volume the 8-bit table was built for
    std::array<double, 256> table_{};
};

}  // namespace qz
