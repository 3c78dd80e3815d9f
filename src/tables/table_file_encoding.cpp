// table_file_encoding.cpp: how a table file's bytes tell their encoding,
// and the form of the lines appended to it.
#include "tables/table_file_encoding.h"

#include <cstdint>
#include <cstring>

#include "tables/byte_vectors.h"
#include "text/utf8.h"

namespace quibex {
namespace {

// Whether a text holds a byte of 80 or more and, if so, whether every
// byte belongs to a well-formed UTF-8 sequence (as isValidUtf8 says), in
// one pass that takes runs of ASCII eight bytes at a time.
struct HighBytes {
    bool any = false;
    bool validUtf8 = true;
};

[[maybe_unused]] HighBytes highBytesOneByOne(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    HighBytes out;
    while (p < end) {
        if (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if ((w & 0x8080808080808080ull) == 0) {
                p += 8;
                continue;
            }
            p += __builtin_ctzll(w & 0x8080808080808080ull) >> 3;
        } else if (*p < 0x80) {
            ++p;
            continue;
        }
        out.any = true;
        const Utf8Lead lead = utf8Lead(*p);
        const std::size_t length = lead.length;
        char32_t value = lead.value;
        if (length == 0 || static_cast<std::size_t>(end - p) < length) {
            out.validUtf8 = false;
            return out;
        }
        for (std::size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                out.validUtf8 = false;
                return out;
            }
            value = value << 6 | (p[i] & 0x3Fu);
        }
        if (!utf8ValueAllowed(value, lead.smallest)) {
            out.validUtf8 = false;
            return out;
        }
        p += length;
    }
    return out;
}

#if defined(__SSE2__)
// The same answer, 64 bytes at a time. Bit i of each mask tells of byte i
// of the block; a sequence's expected continuation bytes are the lead
// bits moved up by one to three places, and must be exactly the
// continuation bytes there are. The bits moved past the block are carried
// into the next one.
struct Utf8Masks {
    std::uint64_t high = 0, continuation = 0, lead2 = 0, lead3 = 0, lead4 = 0, bad = 0;
    // The leads with a rule for the byte after them, and the ranges of
    // that byte; found only near such a lead, as they are rare.
    std::uint64_t e0 = 0, ed = 0, f0 = 0, f4 = 0, upTo9F = 0, upTo8F = 0;
};

namespace narrow {
using byte_vectors::Sse2;
#include "tables/utf8_blocks.inc"
} // namespace narrow

#if defined(QUIBEX_WIDE_BYTE_VECTORS)
// The same with 32 bytes at a time, where the processor has them.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace wide {
using byte_vectors::Avx2;
#include "tables/utf8_blocks.inc"
} // namespace wide
#pragma GCC pop_options
#endif

HighBytes highBytes(std::string_view text) {
#if defined(QUIBEX_WIDE_BYTE_VECTORS)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return wide::highBytesInBlocks<wide::Avx2>(text);
#endif
    return narrow::highBytesInBlocks<narrow::Sse2>(text);
}
#else
HighBytes highBytes(std::string_view text) {
    return highBytesOneByOne(text);
}
#endif

} // namespace

std::optional<DecodedTableFile> decodeUtf16TableFile(std::string_view bytes) {
    DecodedTableFile out;
    const bool littleEndian = bytes.starts_with("\xFF\xFE");
    if (!littleEndian && !bytes.starts_with("\xFE\xFF")) return std::nullopt;
    out.form = littleEndian ? FileForm::utf16LittleEndian : FileForm::utf16BigEndian;
    auto text = utf16ToUtf8(littleEndian ? Utf16Order::littleEndian : Utf16Order::bigEndian,
                            bytes.substr(2));
    if (!text) return std::nullopt;
    out.text = std::move(*text);
    out.encoding = TextEncoding::utf8;
    return out;
}

std::optional<DecodedTableFile> decodeTableFile(std::string bytes,
                                                std::optional<TextEncoding> chosen) {
    const std::string_view view = bytes;
    if (view.starts_with("\xFF\xFE") || view.starts_with("\xFE\xFF"))
        return decodeUtf16TableFile(view);
    DecodedTableFile out;
    const TableFileKind kind = *tableFileKind(view, chosen);
    out.encoding = kind.encoding;
    out.form = kind.form;
    bytes.erase(0, kind.textStart);
    out.text = std::move(bytes);
    return out;
}

std::optional<TableFileKind> tableFileKind(std::string_view bytes,
                                           std::optional<TextEncoding> chosen) {
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) return std::nullopt;
    TableFileKind out;
    const bool utf8Mark = bytes.starts_with("\xEF\xBB\xBF");
    if (chosen) {
        out.encoding = *chosen;
    } else if (utf8Mark) {
        out.encoding = TextEncoding::utf8;
    } else {
        const HighBytes high = highBytes(bytes);
        out.encoding = high.any && high.validUtf8 ? TextEncoding::utf8 : TextEncoding::cp437;
    }
    if (utf8Mark && out.encoding == TextEncoding::utf8) {
        out.form = FileForm::utf8WithMark;
        out.textStart = 3;
    }
    return out;
}

std::optional<std::string> toFileForm(FileForm form, std::string_view text) {
    switch (form) {
    case FileForm::plain:
    case FileForm::utf8WithMark:
        return std::string(text);
    case FileForm::utf16LittleEndian:
        return utf8ToUtf16(Utf16Order::littleEndian, text);
    case FileForm::utf16BigEndian:
        return utf8ToUtf16(Utf16Order::bigEndian, text);
    }
    return std::string(text);
}

} // namespace quibex
