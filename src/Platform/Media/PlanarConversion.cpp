#include "Platform/Media/PlanarConversion.h"

#include "Runtime/BlockingPool.h"

#include <immintrin.h>
#include <sched.h>

#include <algorithm>
#include <latch>

namespace obrisk::media {

namespace {

// Luma is (66 R + 129 G + 25 B + 128) / 256 + 16. Chroma comes from the block averaged as the
// vector code averages it, rows first and then the pair, each rounding half up, so both paths give
// the same bytes.
inline std::uint8_t average(int a, int b) {
    return static_cast<std::uint8_t>((a + b + 1) >> 1);
}

void lumaPlain(const std::uint8_t* pixels, int from, int to, std::uint8_t* luma) {
    for (int x = from; x < to; ++x) {
        const std::uint8_t* p = pixels + 4 * x;
        luma[x] = static_cast<std::uint8_t>(((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16);
    }
}

void chromaPlain(const std::uint8_t* top, const std::uint8_t* bottom, int from, int to, std::uint8_t* u,
                 std::uint8_t* v) {
    for (int x = from; x < to; ++x) {
        const std::uint8_t* a = top + 8 * x;
        const std::uint8_t* b = bottom + 8 * x;
        int channel[3];
        for (int c = 0; c < 3; ++c) {
            channel[c] = average(average(a[c], b[c]), average(a[c + 4], b[c + 4]));
        }
        const int blue = channel[0], green = channel[1], red = channel[2];
        u[x] = static_cast<std::uint8_t>(((112 * blue - 74 * green - 38 * red + 128) >> 8) + 128);
        v[x] = static_cast<std::uint8_t>(((-18 * blue - 94 * green + 112 * red + 128) >> 8) + 128);
    }
}

// 32 pixels a step. Luma: each pixel less 128 is a signed byte, so one multiply-add of bytes by the
// (unsigned) weights gives the two halves of its sum without saturating; the 128s come back as a
// constant (220 × 128, plus the rounding and the 16 of studio range: 32384).
[[gnu::target("avx2")]] inline __m256i lumaStep(const std::uint8_t* pixels) {
    const __m256i weights = _mm256_set1_epi32(0x00428119); // B 25, G 129, R 66, A 0
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i offset = _mm256_set1_epi16(32384);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i sums[4];
    for (int part = 0; part < 4; ++part) {
        __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 32 * part));
        sums[part] = _mm256_maddubs_epi16(weights, _mm256_xor_si256(p, flip));
    }
    __m256i low = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(sums[0], sums[1]), offset), 8);
    __m256i high = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(sums[2], sums[3]), offset), 8);
    return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high), order);
}

// A row that is not a whole number of steps ends with one step over its last 32 pixels, again over
// some already done: the same bytes, for a fraction of what the plain loop costs on the rest (a
// phone's 1170 leaves 18 pixels a row).
[[gnu::target("avx2")]] void lumaWide(const std::uint8_t* pixels, int width, std::uint8_t* luma) {
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(luma + x), lumaStep(pixels + 4 * x));
    }
    if (x < width && width >= 32) {
        const int last = width - 32;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(luma + last), lumaStep(pixels + 4 * last));
        return;
    }
    lumaPlain(pixels, x, width, luma);
}

// 32 pixels of two rows a step, into 16 U (the low half of the answer) and 16 V (the high half): the
// rows averaged, then each pair; the U weights on the even pixels of the result and the V weights on
// the odd ones, so one multiply-add gives both.
[[gnu::target("avx2")]] inline __m256i chromaStep(const std::uint8_t* top, const std::uint8_t* bottom) {
    const __m256i weights =
        _mm256_setr_epi8(112, -74, -38, 0, -18, -94, 112, 0, 112, -74, -38, 0, -18, -94, 112, 0, 112, -74,
                         -38, 0, -18, -94, 112, 0, 112, -74, -38, 0, -18, -94, 112, 0);
    const __m256i rounding = _mm256_set1_epi16(128);
    const __m256i middle = _mm256_set1_epi16(128);
    // U to the first half of each lane, V to the second; then the 16-bit pairs of the two lanes
    // interleaved, once the halves have been brought together.
    const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6,
                                           8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    const __m256i weave = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9,
                                           2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    __m256i sums[4];
    for (int part = 0; part < 4; ++part) {
        const std::size_t at = 32 * static_cast<std::size_t>(part);
        __m256i rows = _mm256_avg_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + at)),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + at)));
        __m256i both = _mm256_avg_epu8(rows, _mm256_shuffle_epi32(rows, _MM_SHUFFLE(2, 3, 0, 1)));
        sums[part] = _mm256_maddubs_epi16(both, weights);
    }
    __m256i low = _mm256_add_epi16(_mm256_hadd_epi16(sums[0], sums[1]), rounding);
    __m256i high = _mm256_add_epi16(_mm256_hadd_epi16(sums[2], sums[3]), rounding);
    low = _mm256_add_epi16(_mm256_srai_epi16(low, 8), middle);
    high = _mm256_add_epi16(_mm256_srai_epi16(high, 8), middle);
    __m256i bytes = _mm256_packus_epi16(low, high);
    bytes = _mm256_shuffle_epi8(bytes, split);
    bytes = _mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0));
    return _mm256_shuffle_epi8(bytes, weave);
}

[[gnu::target("avx2")]] inline void storeChroma(__m256i bytes, std::uint8_t* u, std::uint8_t* v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm256_castsi256_si128(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm256_extracti128_si256(bytes, 1));
}

// As luma, a row of blocks that is not a whole number of steps ends with one over its last 16.
[[gnu::target("avx2")]] void chromaWide(const std::uint8_t* top, const std::uint8_t* bottom, int pairs,
                                        std::uint8_t* u, std::uint8_t* v) {
    int x = 0;
    for (; x + 16 <= pairs; x += 16) {
        storeChroma(chromaStep(top + 8 * x, bottom + 8 * x), u + x, v + x);
    }
    if (x < pairs && pairs >= 16) {
        const int last = pairs - 16;
        storeChroma(chromaStep(top + 8 * last, bottom + 8 * last), u + last, v + last);
        return;
    }
    chromaPlain(top, bottom, x, pairs, u, v);
}

template <bool wide>
void convertFrame(const std::uint8_t* pixels, std::size_t bytesPerRow, int width, int height,
                  const PlanarTarget& target) {
    const auto row = static_cast<std::ptrdiff_t>(bytesPerRow);
    for (int y = 0; y + 1 < height; y += 2) {
        const std::uint8_t* top = pixels + row * y;
        const std::uint8_t* bottom = top + row;
        std::uint8_t* lumaTop = target.planes[0] + target.strides[0] * y;
        std::uint8_t* lumaBottom = lumaTop + target.strides[0];
        std::uint8_t* u = target.planes[1] + target.strides[1] * (y / 2);
        std::uint8_t* v = target.planes[2] + target.strides[2] * (y / 2);
        if constexpr (wide) {
            lumaWide(top, width, lumaTop);
            lumaWide(bottom, width, lumaBottom);
            chromaWide(top, bottom, width / 2, u, v);
        } else {
            lumaPlain(top, 0, width, lumaTop);
            lumaPlain(bottom, 0, width, lumaBottom);
            chromaPlain(top, bottom, 0, width / 2, u, v);
        }
    }
}

} // namespace

void bgraToPlanar(const std::uint8_t* pixels, std::size_t bytesPerRow, int width, int height,
                  const PlanarTarget& target) {
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) {
        convertFrame<true>(pixels, bytesPerRow, width, height, target);
    } else {
        convertFrame<false>(pixels, bytesPerRow, width, height, target);
    }
}

namespace planar_detail {

void bgraToPlanarPlain(const std::uint8_t* pixels, std::size_t bytesPerRow, int width, int height,
                       const PlanarTarget& target) {
    convertFrame<false>(pixels, bytesPerRow, width, height, target);
}

void bgraToPlanarInBands(const std::uint8_t* pixels, std::size_t bytesPerRow, int width, int height,
                         const PlanarTarget& target, int bands) {
    bands = std::min(bands, height / 2);
    if (bands < 2) {
        bgraToPlanar(pixels, bytesPerRow, width, height, target);
        return;
    }
    // Every band starts on an even row: a row of chroma comes from two of pixels.
    const int rows = (height / bands + 1) & ~1;
    auto convertBand = [&](int band) {
        const int first = band * rows;
        const int count = std::min(rows, height - first);
        if (count <= 0) {
            return;
        }
        PlanarTarget part = target;
        part.planes[0] += target.strides[0] * first;
        part.planes[1] += target.strides[1] * (first / 2);
        part.planes[2] += target.strides[2] * (first / 2);
        bgraToPlanar(pixels + static_cast<std::ptrdiff_t>(bytesPerRow) * first, bytesPerRow, width, count,
                     part);
    };
    // The bands refer to this frame's locals: it returns only once every one is done, and a band the
    // pool could not take is converted here.
    std::latch done(bands - 1);
    for (int band = 1; band < bands; ++band) {
        try {
            BlockingPool::shared().start(
                [&convertBand, &done, band] {
                    convertBand(band);
                    done.count_down();
                },
                "media.bands");
        } catch (...) {
            convertBand(band);
            done.count_down();
        }
    }
    convertBand(0);
    done.wait();
}

} // namespace planar_detail

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    return std::max(1, CPU_COUNT(&set));
}

void bgraToPlanarInBands(const std::uint8_t* pixels, std::size_t bytesPerRow, int width, int height,
                         const PlanarTarget& target) {
    // Past four the bands only share the same memory; a band of fewer pixels than this (a quarter of
    // a million, a tenth of a millisecond) costs more in its hand-over than it saves, so the
    // testbed's small screen is converted in one go.
    constexpr int mostBands = 4;
    constexpr long fewestPixels = 1L << 18;
    const long byPixels = static_cast<long>(width) * height / fewestPixels;
    planar_detail::bgraToPlanarInBands(
        pixels, bytesPerRow, width, height, target,
        static_cast<int>(std::min<long>({usableCores(), mostBands, byPixels})));
}

} // namespace obrisk::media
