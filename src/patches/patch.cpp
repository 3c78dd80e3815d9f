// patch.cpp: choosing the format, the CRC32, and the buffers and texts both
// formats use.
#include "patches/patch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <libdeflate.h>
#include <limits>
#include <new>
#include <sys/mman.h>

#include "patches/patch_bytes.h"

namespace quibex {

namespace {

bool endsWithNoCase(std::string_view name, std::string_view ending) {
    if (name.size() < ending.size()) return false;
    const std::string_view tail = name.substr(name.size() - ending.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ending[i]) return false;
    }
    return true;
}

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view magic) {
    return bytes.size() >= magic.size() &&
           std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

} // namespace

std::optional<PatchFormat> patchFormatForName(std::string_view fileName) {
    if (endsWithNoCase(fileName, ".ips")) return PatchFormat::ips;
    if (endsWithNoCase(fileName, ".ips32")) return PatchFormat::ips32;
    if (endsWithNoCase(fileName, ".bps")) return PatchFormat::bps;
    return std::nullopt;
}

std::optional<PatchFormat> detectPatchFormat(std::span<const std::uint8_t> patch) {
    if (startsWith(patch, "PATCH")) return PatchFormat::ips;
    if (startsWith(patch, "IPS32")) return PatchFormat::ips32;
    if (startsWith(patch, "BPS1")) return PatchFormat::bps;
    return std::nullopt;
}

std::string_view patchFormatName(PatchFormat format) {
    switch (format) {
    case PatchFormat::ips:
        return "IPS";
    case PatchFormat::ips32:
        return "IPS32";
    case PatchFormat::bps:
        break;
    }
    return "BPS";
}

std::uint32_t crc32Of(PatchSource& source) {
    std::uint32_t crc = 0;
    for (std::uint64_t at = 0; at < source.size();) {
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(PatchSource::viewLimit, source.size() - at));
        crc = patch_detail::crc32Continued(crc, source.view(at, n));
        at += n;
    }
    return crc;
}

std::uint32_t crc32Of(std::span<const std::uint8_t> bytes) {
    // libdeflate folds with carry-less multiplication where the processor
    // has it: about 8 GB/s against zlib's 3 (bench/patches_bench prints
    // both), which is a third of the time of applying a large BPS patch.
    return libdeflate_crc32(0, bytes.data(), bytes.size());
}

std::vector<std::uint8_t> createPatch(PatchFormat format, std::span<const std::uint8_t> original,
                                      std::span<const std::uint8_t> modified,
                                      const PatchProgress& progress) {
    if (format == PatchFormat::ips) return createIps(original, modified, progress);
    if (format == PatchFormat::ips32) return createIps32(original, modified, progress);
    return createBps(original, modified, {}, progress);
}

PreparedPatch preparePatch(std::span<const std::uint8_t> patch, PatchSource& original) {
    const auto format = detectPatchFormat(patch);
    if (!format) throw PatchError("Il file non e' una patch IPS, IPS32 o BPS.");
    if (*format != PatchFormat::bps) return prepareIps(patch, original);
    return prepareBps(patch, original);
}

std::vector<std::uint8_t> applyPatch(std::span<const std::uint8_t> patch,
                                     std::span<const std::uint8_t> original,
                                     const PatchProgress& progress) {
    return patch_detail::applyInMemory(preparePatch, patch, original, progress);
}

namespace patch_detail {

void preferHugePages(void* start, std::size_t size) {
    constexpr std::size_t hugeFrom = std::size_t{8} << 20;
    constexpr std::size_t page = 4096;
    if (start == nullptr || size < hugeFrom) return;
    const auto at = reinterpret_cast<std::uintptr_t>(start);
    const std::uintptr_t first = (at + page - 1) / page * page;
    const std::uintptr_t last = (at + size) / page * page;
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::vector<std::uint8_t> resultBuffer(std::size_t size) {
    try {
        std::vector<std::uint8_t> buffer;
        buffer.reserve(size);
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
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string hexCrc(std::uint32_t crc) {
    char text[12];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(crc));
    return text;
}

} // namespace patch_detail

} // namespace quibex
