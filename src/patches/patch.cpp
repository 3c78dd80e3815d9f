// patch.cpp: choosing the format, the CRC32, and the doors to both formats.
#include "patches/patch.h"

#include <algorithm>
#include <cstring>
#include <libdeflate.h>

#include "patches/patch_bytes.h"

namespace quibex {

namespace {

// Only the letters of `name` are folded, and only A to Z, so `ending` must be given in lower case:
// "GAME.IPS" matches ".ips", but nothing in capitals would match ".IPS".
bool endsWithNoCase(std::string_view name, std::string_view ending) {
    // Without this test the unsigned subtraction below would wrap for a short name, and substr
    // would throw.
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
    // The size is tested first, so memcmp never reads past a patch shorter than its magic.
    return bytes.size() >= magic.size() &&
           std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

} // namespace

std::optional<PatchFormat> patchFormatForName(std::string_view fileName) {
    if (endsWithNoCase(fileName, ".ips")) return PatchFormat::ips;
    // The order of these tests is free: the last four characters of "a.ips32" are "ps32", so it
    // has already failed the ".ips" test.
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
        // The minimum is taken in 64 bits before narrowing, so a huge source cannot wrap the
        // count. A source of 600 KiB goes in blocks of 256, 256 and 88 KiB.
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(PatchSource::viewLimit, source.size() - at));
        // Each block continues the CRC32 of those before it, and is used up before the next view()
        // call invalidates it. An empty source gives 0.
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
    // IPS and IPS32 share one path: prepareIps reads the header again to pick the offset width.
    if (*format != PatchFormat::bps) return prepareIps(patch, original);
    return prepareBps(patch, original);
}

std::vector<std::uint8_t> applyPatch(std::span<const std::uint8_t> patch,
                                     std::span<const std::uint8_t> original,
                                     const PatchProgress& progress) {
    // The format is chosen inside preparePatch, so its refusal of an unknown header holds here
    // too.
    return patch_detail::applyInMemory(preparePatch, patch, original, progress);
}

} // namespace quibex
