// checksum.cpp: summing the image and correcting its global checksum.
#include "gameboy/checksum.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <string>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "base/errors.h"
#include "base/file_descriptor.h"

namespace quibex {
namespace {

// The image is read in blocks that stay in the processor's second-level
// cache while they are summed, into a page-aligned buffer: the kernel
// copies into one about three times as fast as into a buffer that starts
// a few bytes into a page.
constexpr std::size_t sumBlockSize = std::size_t{256} << 10;
constexpr std::size_t sumBlockAlignment = 4096;
// Progress is told once a mebibyte (a whole number of blocks) and at the end.
constexpr std::int64_t progressStep = std::int64_t{1} << 20;
static_assert(progressStep % sumBlockSize == 0);

std::uint64_t tailSum(const std::uint8_t* data, std::size_t count) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < count; ++i)
        total += data[i];
    return total;
}

#if defined(__x86_64__) || defined(__i386__)
// The sum of absolute differences with zero adds eight bytes into each
// 64-bit lane of the register: sixteen bytes an instruction with SSE2,
// thirty-two with AVX2. Two running sums keep two additions in flight.
__attribute__((target("sse2"))) std::uint64_t byteSumSse2(const std::uint8_t* data,
                                                          std::size_t count) {
    const __m128i zero = _mm_setzero_si128();
    __m128i even = zero, odd = zero;
    std::size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        const auto* at = reinterpret_cast<const __m128i*>(data + i);
        const __m128i a = _mm_sad_epu8(_mm_loadu_si128(at), zero);
        const __m128i b = _mm_sad_epu8(_mm_loadu_si128(at + 1), zero);
        const __m128i c = _mm_sad_epu8(_mm_loadu_si128(at + 2), zero);
        const __m128i d = _mm_sad_epu8(_mm_loadu_si128(at + 3), zero);
        even = _mm_add_epi64(even, _mm_add_epi64(a, b));
        odd = _mm_add_epi64(odd, _mm_add_epi64(c, d));
    }
    std::uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), _mm_add_epi64(even, odd));
    return lanes[0] + lanes[1] + tailSum(data + i, count - i);
}

// The bytes after the last whole 128 go through the SSE2 form.
__attribute__((target("avx2"))) std::uint64_t byteSumAvx2(const std::uint8_t* data,
                                                          std::size_t count) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i even = zero, odd = zero;
    std::size_t i = 0;
    for (; i + 128 <= count; i += 128) {
        const auto* at = reinterpret_cast<const __m256i*>(data + i);
        const __m256i a = _mm256_sad_epu8(_mm256_loadu_si256(at), zero);
        const __m256i b = _mm256_sad_epu8(_mm256_loadu_si256(at + 1), zero);
        const __m256i c = _mm256_sad_epu8(_mm256_loadu_si256(at + 2), zero);
        const __m256i d = _mm256_sad_epu8(_mm256_loadu_si256(at + 3), zero);
        even = _mm256_add_epi64(even, _mm256_add_epi64(a, b));
        odd = _mm256_add_epi64(odd, _mm256_add_epi64(c, d));
    }
    std::uint64_t lanes[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), _mm256_add_epi64(even, odd));
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + byteSumSse2(data + i, count - i);
}

using ByteSum = std::uint64_t (*)(const std::uint8_t*, std::size_t);

// The widest form this processor runs, chosen once.
ByteSum chooseByteSum() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return byteSumAvx2;
    if (__builtin_cpu_supports("sse2")) return byteSumSse2;
    return tailSum;
}

std::uint64_t byteSum(const std::uint8_t* data, std::size_t count) {
    static const ByteSum sum = chooseByteSum();
    return sum(data, count);
}
#else
std::uint64_t byteSum(const std::uint8_t* data, std::size_t count) {
    return tailSum(data, count);
}
#endif

struct AlignedFree {
    void operator()(std::uint8_t* p) const {
        ::operator delete[](p, std::align_val_t{sumBlockAlignment});
    }
};

} // namespace

bool isGameBoyName(std::string_view romFileName) {
    if (romFileName.size() < 3) return false;
    std::string ending(romFileName.substr(romFileName.size() - 3));
    for (char& c : ending)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return ending == "GBC" || ending == ".GB";
}

bool hasCartridgeHeader(const RomFile& file) {
    return file.length() >= cartridgeHeaderEnd;
}

GlobalChecksum computeGlobalChecksum(const RomFile& file, const ChecksumProgress& progress) {
    const std::int64_t length = file.length();
    const std::unique_ptr<std::uint8_t[], AlignedFree> block(static_cast<std::uint8_t*>(
        ::operator new[](sumBlockSize, std::align_val_t{sumBlockAlignment})));
    std::uint64_t total = 0;
    for (FileOffset offset = 0; offset < length;) {
        const auto count = static_cast<std::size_t>(
            std::min<std::int64_t>(length - offset, static_cast<std::int64_t>(sumBlockSize)));
        const ReadResult r =
            readAllAt(file.fd(), offset, std::span<std::uint8_t>(block.get(), count));
        if (r.error != 0) throwFileError(r.error, "lettura di", file.name());
        // A sum over bytes that are no longer there would be no checksum.
        if (r.count < count) throw FileChangedError(file.name(), length, file.fd());
        total += byteSum(block.get(), r.count);
        offset += static_cast<std::int64_t>(count);
        if (progress && (offset % progressStep == 0 || offset >= length)) progress(offset);
    }
    file.requireLength(length);
    std::array<std::uint8_t, 2> stored{};
    file.read(toPosition(globalChecksumOffset), stored);
    return globalChecksumOf(total, stored[0], stored[1]);
}

std::uint64_t byteSumOf(std::span<const std::uint8_t> bytes) {
    return byteSum(bytes.data(), bytes.size());
}

GlobalChecksum globalChecksumOf(std::uint64_t sumOfEveryByte, std::uint8_t storedHigh,
                                std::uint8_t storedLow) {
    GlobalChecksum checksum;
    checksum.storedHigh = storedHigh;
    checksum.storedLow = storedLow;
    checksum.computed = static_cast<std::uint16_t>(sumOfEveryByte - storedHigh - storedLow);
    return checksum;
}

HeaderChecksum headerChecksumOf(std::span<const std::uint8_t, 0x1A> bytes) {
    constexpr auto covered = static_cast<std::size_t>(headerChecksumLast - headerChecksumFirst + 1);
    static_assert(covered + 1 == 0x1A);
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < covered; ++i)
        x = static_cast<std::uint8_t>(x - bytes[i] - 1);
    return HeaderChecksum{bytes[covered], x};
}

bool correctGlobalChecksum(RomFile& file, const GlobalChecksum& checksum) {
    // Never lengthen a file that has no complete header.
    if (checksum.isCorrect() || !hasCartridgeHeader(file)) return false;
    file.write(toPosition(globalChecksumOffset), checksum.computedBytes());
    return true;
}

HeaderChecksum computeHeaderChecksum(const RomFile& file) {
    // The covered bytes and, right after them, the stored checksum.
    constexpr auto covered = static_cast<std::size_t>(headerChecksumLast - headerChecksumFirst + 1);
    static_assert(headerChecksumLast + 1 == headerChecksumOffset);
    const std::vector<std::uint8_t> bytes = file.read(toPosition(headerChecksumFirst), covered + 1);
    return headerChecksumOf(std::span<const std::uint8_t, covered + 1>(bytes.data(), covered + 1));
}

bool correctHeaderChecksum(RomFile& file, const HeaderChecksum& checksum) {
    if (checksum.isCorrect() || !hasCartridgeHeader(file)) return false;
    const std::array<std::uint8_t, 1> byte = {checksum.computed};
    file.write(toPosition(headerChecksumOffset), byte);
    return true;
}

GlobalChecksum withCorrectedHeader(const GlobalChecksum& global, const HeaderChecksum& header) {
    GlobalChecksum after = global;
    after.computed = static_cast<std::uint16_t>(global.computed - header.stored + header.computed);
    return after;
}

} // namespace quibex
