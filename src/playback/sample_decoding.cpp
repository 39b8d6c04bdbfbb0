#include "playback/sample_decoding.h"

#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qz {

UnsupportedBitDepth::UnsupportedBitDepth(std::uint64_t bitdepth)
    : std::runtime_error("Unsupported bit depth " + std::to_string(bitdepth) +
                         ": only 8, 16 and 24 bits can be played") {}

int bytes_per_sample(std::uint64_t bitdepth) {
    switch (bitdepth) {
        case 8:
            return 1;
        case 16:
            return 2;
        case 24:
            return 3;
        default:
            throw UnsupportedBitDepth(bitdepth);
    }
}

double half_scale(std::uint64_t bitdepth) {
    switch (bitdepth) {
        case 8:
            return 257.0 / 2.0;
        case 16:
            return 65536.0 / 2.0;
        case 24:
            return 16777216.0 / 2.0;
        default:
            throw UnsupportedBitDepth(bitdepth);
    }
}

double decode_sample(const unsigned char* bytes, int nbytes, double half, double volume) {
    if (nbytes <= 0) return 0.0;
    // Assemble the big-endian value at the top of 32 bits, then shift back
    // arithmetically: that sign-extends whatever the width.
    std::uint32_t raw = 0;
    for (int i = 0; i < nbytes; ++i) raw |= std::uint32_t{bytes[i]} << (24 - 8 * i);
    const std::int32_t value = static_cast<std::int32_t>(raw) >> (32 - 8 * nbytes);
    return (static_cast<double>(value) / half) * volume;
}

namespace {

// The 16- and 24-bit half-scales are powers of two, so (x / H) * v equals
// x * (v / H) exactly (both are x * v * 2^-k rounded once): one multiply per
// sample, same bits as the divide-then-multiply rule. 128.5 is not a power of
// two, so 8-bit samples go through a table of the exact rule instead.

void decode16_portable(const unsigned char* src, std::size_t count, double scale, double* dst) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto v = static_cast<std::int16_t>(
            static_cast<std::uint16_t>((src[2 * i] << 8) | src[2 * i + 1]));
        dst[i] = static_cast<double>(v) * scale;
    }
}

void decode24_portable(const unsigned char* src, std::size_t count, double scale, double* dst) {
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* p = src + 3 * i;
        const std::uint32_t raw =
            (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8);
        dst[i] = static_cast<double>(static_cast<std::int32_t>(raw) >> 8) * scale;
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QZ_HAVE_AVX2_DECODERS 1

// The same arithmetic eight samples at a time: a byte shuffle puts each
// big-endian sample into the top of a 32-bit lane, an arithmetic shift
// sign-extends it, and int-to-double conversion and the multiply are exact
// IEEE operations, so the results are bit-identical to the loops above. The
// tail of a run goes through those loops.

__attribute__((target("avx2"))) void decode16_avx2(const unsigned char* src, std::size_t count,
                                                   double scale, double* dst) {
    // Eight samples (16 bytes): swap each byte pair, widen to 32 bits.
    const __m128i swap = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    const __m256d k = _mm256_set1_pd(scale);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
        const __m256i wide = _mm256_cvtepi16_epi32(_mm_shuffle_epi8(raw, swap));
        const __m256d lo = _mm256_cvtepi32_pd(_mm256_castsi256_si128(wide));
        const __m256d hi = _mm256_cvtepi32_pd(_mm256_extracti128_si256(wide, 1));
        _mm256_storeu_pd(dst + i, _mm256_mul_pd(lo, k));
        _mm256_storeu_pd(dst + i + 4, _mm256_mul_pd(hi, k));
    }
    decode16_portable(src + 2 * i, count - i, scale, dst + i);
}

__attribute__((target("avx2"))) void decode24_avx2(const unsigned char* src, std::size_t count,
                                                   double scale, double* dst) {
    // Four samples from 12 of 16 loaded bytes: bytes b0 b1 b2 of a sample go
    // to lane bytes 3 2 1; lane byte 0 is zero (-1 in the mask).
    const __m128i spread = _mm_setr_epi8(-1, 2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9);
    const __m256d k = _mm256_set1_pd(scale);
    std::size_t i = 0;
    // The second load reads bytes 3i+12 .. 3i+27, so a pass needs 10 samples.
    for (; i + 8 + 2 <= count; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i + 12));
        const __m128i va = _mm_srai_epi32(_mm_shuffle_epi8(a, spread), 8);
        const __m128i vb = _mm_srai_epi32(_mm_shuffle_epi8(b, spread), 8);
        _mm256_storeu_pd(dst + i, _mm256_mul_pd(_mm256_cvtepi32_pd(va), k));
        _mm256_storeu_pd(dst + i + 4, _mm256_mul_pd(_mm256_cvtepi32_pd(vb), k));
    }
    decode24_portable(src + 3 * i, count - i, scale, dst + i);
}

bool cpu_has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

}  // namespace

SampleDecoder::SampleDecoder(std::uint64_t bitdepth)
    : bytes_(bytes_per_sample(bitdepth)), half_(half_scale(bitdepth)) {
#ifdef QZ_HAVE_AVX2_DECODERS
    wide_ = cpu_has_avx2();
#endif
}

void SampleDecoder::decode(const unsigned char* src, std::size_t count, double volume,
                           double* dst) {
    switch (bytes_) {
        case 2:
#ifdef QZ_HAVE_AVX2_DECODERS
            if (wide_) return decode16_avx2(src, count, volume / half_, dst);
#endif
            return decode16_portable(src, count, volume / half_, dst);
        case 3:
#ifdef QZ_HAVE_AVX2_DECODERS
            if (wide_) return decode24_avx2(src, count, volume / half_, dst);
#endif
            return decode24_portable(src, count, volume / half_, dst);
        default: {
            if (volume != table_volume_) {
                for (int b = 0; b < 256; ++b) {
                    const auto v = static_cast<std::int8_t>(static_cast<std::uint8_t>(b));
                    table_[static_cast<std::size_t>(b)] = (static_cast<double>(v) / half_) * volume;
                }
                table_volume_ = volume;
            }
            for (std::size_t i = 0; i < count; ++i) dst[i] = table_[src[i]];
            return;
        }
    }
}

}  // namespace qz
