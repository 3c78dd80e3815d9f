// patch_bytes.cpp: the buffers, the results in memory and the texts both
// patch formats use.
#include "patches/patch_bytes.h"

#include <cstring>
#include <libdeflate.h>
#include <limits>
#include <new>
#include <sys/mman.h>

#include "text/numbers.h"

namespace quibex::patch_detail {

// Builds a patch result in a byte vector and turns running out of memory into PatchError.
// applyInMemory prepares the patch against the original, then lets the prepared patch write
// through MemoryOutput, whose vector grows to cover each write and is handed out by take() at the
// end. The first growth gets its buffer from resultBuffer, which gives the huge-page hint before
// the bytes are touched.
void preferHugePages(void* start, std::size_t size) {
    constexpr std::size_t hugeFrom = std::size_t{8} << 20;
    constexpr std::size_t page = 4096;
    if (start == nullptr || size < hugeFrom) return;
    const auto at = reinterpret_cast<std::uintptr_t>(start);
    // madvise needs a page-aligned start and the hint must not spill over into neighbouring
    // memory, so the range shrinks inward: a start of 0x1010 becomes 0x2000, an end of 0x801010
    // becomes 0x801000.
    const std::uintptr_t first = (at + page - 1) / page * page;
    const std::uintptr_t last = (at + size) / page * page;
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::vector<std::uint8_t> resultBuffer(std::size_t size) {
    try {
        std::vector<std::uint8_t> buffer;
        buffer.reserve(size);
        // The hint has to stand between reserve and resize: resize writes the zeros, and that
        // first write is when the kernel picks the pages.
        preferHugePages(buffer.data(), size);
        buffer.resize(size);
        return buffer;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    throw PatchError("Memoria insufficiente per un risultato di " + std::to_string(size) +
                     " byte.");
}

std::uint32_t crc32Continued(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

void MemoryOutput::copyOriginal(std::uint64_t at, std::uint64_t from, std::uint64_t length) {
    // Growing may move the vector, so bytes_.data() is taken only after this call.
    reach(at + length);
    if (length != 0)
        std::memcpy(bytes_.data() + at, original_.data() + from, static_cast<std::size_t>(length));
}

void MemoryOutput::write(std::uint64_t at, std::span<const std::uint8_t> bytes) {
    reach(at + bytes.size());
    if (!bytes.empty()) std::memcpy(bytes_.data() + at, bytes.data(), bytes.size());
}

void MemoryOutput::read(std::uint64_t at, std::span<std::uint8_t> out) {
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + at, out.size());
}

void MemoryOutput::resize(std::uint64_t length) {
    if (length > std::numeric_limits<std::size_t>::max())
        throw PatchError("Memoria insufficiente per un risultato di " + std::to_string(length) +
                         " byte.");
    const auto size = static_cast<std::size_t>(length);
    // resultBuffer gives a new buffer, so it serves only while nothing is held; later growth goes
    // through the vector's own resize, which keeps the bytes already written and zero-fills the
    // new ones.
    if (bytes_.capacity() == 0) {
        bytes_ = resultBuffer(size);
        return;
    }
    try {
        bytes_.resize(size);
    } catch (const std::bad_alloc&) {
        throw PatchError("Memoria insufficiente per un risultato di " + std::to_string(size) +
                         " byte.");
    } catch (const std::length_error&) {
        throw PatchError("Memoria insufficiente per un risultato di " + std::to_string(size) +
                         " byte.");
    }
}

std::vector<std::uint8_t>
applyInMemory(PreparedPatch (*prepare)(std::span<const std::uint8_t>, PatchSource&),
              std::span<const std::uint8_t> patch, std::span<const std::uint8_t> original,
              const PatchProgress& progress) {
    MemorySource source(original);
    const PreparedPatch prepared = prepare(patch, source);
    MemoryOutput out(original);
    prepared.write(out, progress);
    return out.take();
}

std::string hexOffset(std::uint64_t value) {
    return "0x" + hexText(value, 1);
}

std::string hexCrc(std::uint32_t crc) {
    return hexText(crc, 8);
}

} // namespace quibex::patch_detail
