// byte_vectors.h: the byte tests the table readers make 16 or 32 bytes at a
// time. Both sets have the same names, so one block reader, written once as
// a template over its set, serves both widths; a true lane is all ones, and
// bits() gives one bit a byte, the first byte lowest.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
// The 32-byte set is compiled for processors that have it and chosen at run
// time (__builtin_cpu_supports("avx2")).
#define QUIBEX_WIDE_BYTE_VECTORS 1
#endif

namespace quibex::byte_vectors {

#if defined(__SSE2__)
struct Sse2 {
    using Vector = __m128i;
    static constexpr int width = 16;
    static Vector load(const char* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static std::uint64_t bits(Vector x) { return static_cast<std::uint16_t>(_mm_movemask_epi8(x)); }
    // Byte equal to `value` (0-255, or a char).
    static Vector is(Vector v, int value) {
        return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(value)));
    }
    // Byte below `limit`, the bytes taken as signed.
    static Vector below(Vector v, int limit) {
        return _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(limit)));
    }
    static Vector plus(Vector v, int n) {
        return _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(n)));
    }
    static Vector withBits(Vector v, int n) {
        return _mm_or_si128(v, _mm_set1_epi8(static_cast<char>(n)));
    }
    static Vector andNot(Vector a, Vector b) { return _mm_andnot_si128(a, b); }
    static Vector either(Vector a, Vector b) { return _mm_or_si128(a, b); }
};
#endif

#if defined(QUIBEX_WIDE_BYTE_VECTORS)
#pragma GCC push_options
#pragma GCC target("avx2")
struct Avx2 {
    using Vector = __m256i;
    static constexpr int width = 32;
    static Vector load(const char* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static std::uint64_t bits(Vector x) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(x));
    }
    static Vector is(Vector v, int value) {
        return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(value)));
    }
    static Vector below(Vector v, int limit) {
        return _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(limit)), v);
    }
    static Vector plus(Vector v, int n) {
        return _mm256_add_epi8(v, _mm256_set1_epi8(static_cast<char>(n)));
    }
    static Vector withBits(Vector v, int n) {
        return _mm256_or_si256(v, _mm256_set1_epi8(static_cast<char>(n)));
    }
    static Vector andNot(Vector a, Vector b) { return _mm256_andnot_si256(a, b); }
    static Vector either(Vector a, Vector b) { return _mm256_or_si256(a, b); }
};
#pragma GCC pop_options
#endif

} // namespace quibex::byte_vectors
