// text_encoding.cpp: detection, character boundaries and conversions. The
// C library's iconv converts Shift-JIS (as code page 932, the form Japanese
// tools write: ASCII stays ASCII) and UTF-16.
#include "tables/text_encoding.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <stdexcept>

#include "console/cp437.h"
#include "console/utf8.h"
#include "tables/byte_vectors.h"

namespace quibex {
namespace {

// One conversion direction, opened once and reused.
class Converter {
  public:
    // A failed open leaves the handle at -1 instead of throwing; convert then returns none for
    // that direction.
    Converter(const char* to, const char* from) : handle_(::iconv_open(to, from)) {}
    ~Converter() {
        if (handle_ != reinterpret_cast<iconv_t>(-1)) ::iconv_close(handle_);
    }
    // The object owns its handle; a copy would close the same one twice.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // The whole input converted, or none when any of it cannot be.
    std::optional<std::string> convert(std::string_view input) {
        if (handle_ == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
        ::iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        // Four bytes for one is what a one-byte character takes in UTF-32, so two input bytes get
        // 24 bytes of room and growth below is rare.
        std::string out(input.size() * 4 + 16, '\0');
        // iconv's signature wants a non-const pointer, though it only moves the pointer and leaves
        // the input bytes alone.
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        char* to = out.data();
        std::size_t toLeft = out.size();
        while (inLeft > 0) {
            if (::iconv(handle_, &in, &inLeft, &to, &toLeft) != static_cast<std::size_t>(-1))
                continue;
            // Only a full output buffer can be mended. An invalid sequence or one cut off at the
            // end makes the whole conversion fail, and what was converted so far is dropped.
            if (errno != E2BIG) return std::nullopt;
            // Resizing may move the buffer, so the write position is kept as an offset and the
            // pointer rebuilt from it. The input pointer has already advanced, so the loop resumes
            // where it stopped.
            const std::size_t used = out.size() - toLeft;
            out.resize(out.size() * 2);
            to = out.data() + used;
            toLeft = out.size() - used;
        }
        // A call without input writes out whatever the converter still holds back; it must come
        // before the trim, as it may add bytes.
        if (::iconv(handle_, nullptr, nullptr, &to, &toLeft) == static_cast<std::size_t>(-1))
            return std::nullopt;
        out.resize(out.size() - toLeft);
        return out;
    }

  private:
    iconv_t handle_;
};

// The values index the array in converter(), so both must keep the same order.
enum class Conversion {
    shiftJisToUtf32,
    utf8ToShiftJis,
    utf16LittleToUtf8,
    utf16BigToUtf8,
    utf8ToUtf16Little,
    utf8ToUtf16Big
};

// The first call opens all six directions. Callers share the returned object, which is possible
// because convert resets its state at the start.
Converter& converter(Conversion c) {
    // Opened once for the run; the program is single-threaded.
    static Converter all[] = {{"UTF-32LE", "CP932"}, {"CP932", "UTF-8"},    {"UTF-8", "UTF-16LE"},
                              {"UTF-8", "UTF-16BE"}, {"UTF-16LE", "UTF-8"}, {"UTF-16BE", "UTF-8"}};
    return all[static_cast<int>(c)];
}

bool isShiftJisLead(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Changes ASCII letters only and ignores the locale, so bytes of 80 or more compare as they are.
char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

// Whether a text holds a byte of 80 or more and, if so, whether every
// byte belongs to a well-formed UTF-8 sequence (as isValidUtf8 says), in
// one pass that takes runs of ASCII eight bytes at a time.
struct HighBytes {
    // Without high bytes validUtf8 stays true, so a caller that wants to know whether UTF-8 is
    // really in use must test both fields.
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
            // Steps to the first high byte, the lowest in the word: if that is byte 2, the lowest
            // set bit is 23, and 23 >> 3 = 2.
            p += __builtin_ctzll(w & 0x8080808080808080ull) >> 3;
        } else if (*p < 0x80) {
            ++p;
            continue;
        }
        out.any = true;
        const Utf8Lead lead = utf8Lead(*p);
        const std::size_t length = lead.length;
        char32_t value = lead.value;
        // Either this byte can start no sequence, or the text ends inside one. Checking here also
        // keeps the loop below from reading past the end.
        if (length == 0 || static_cast<std::size_t>(end - p) < length) {
            out.validUtf8 = false;
            return out;
        }
        for (std::size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                out.validUtf8 = false;
                return out;
            }
            // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 82 hex, then
            // 20AC.
            value = value << 6 | (p[i] & 0x3Fu);
        }
        // Correct continuation bytes are not enough: the value must also be allowed for a lead of
        // this length, given the smallest value it may carry.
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
    // A three-byte lead at bit 5 calls for continuation bits 6 and 7; one at bit 63 calls for bits
    // 0 and 1 of the next block.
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
    // The processor is asked once, on the first call, and the answer kept.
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

std::string_view encodingName(TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::cp437:
        return "cp437";
    case TextEncoding::utf8:
        return "utf-8";
    case TextEncoding::shiftJis:
        return "shift-jis";
    }
    return "cp437";
}

std::optional<TextEncoding> encodingFromName(std::string_view name) {
    if (sameName(name, "cp437")) return TextEncoding::cp437;
    if (sameName(name, "utf-8") || sameName(name, "utf8")) return TextEncoding::utf8;
    if (sameName(name, "shift-jis") || sameName(name, "sjis")) return TextEncoding::shiftJis;
    return std::nullopt;
}

// Takes the bytes by value so that the text can be moved out without a copy. An empty file with no
// choice made ends as plain cp437 with empty text.
std::optional<DecodedTableFile> decodeTableFile(std::string bytes,
                                                std::optional<TextEncoding> chosen) {
    DecodedTableFile out;
    const std::string_view view = bytes;
    const bool littleEndian = view.starts_with("\xFF\xFE");
    if (littleEndian || view.starts_with("\xFE\xFF")) {
        out.form = littleEndian ? FileForm::utf16LittleEndian : FileForm::utf16BigEndian;
        // The mark is cut off first, since a converter with a named byte order would keep it as a
        // character of the text. An odd byte left at the end makes the conversion fail.
        auto text =
            converter(littleEndian ? Conversion::utf16LittleToUtf8 : Conversion::utf16BigToUtf8)
                .convert(view.substr(2));
        if (!text) return std::nullopt;
        out.text = std::move(*text);
        out.encoding = TextEncoding::utf8;
        return out;
    }
    const bool utf8Mark = view.starts_with("\xEF\xBB\xBF");
    // A choice beats the UTF-8 mark: with cp437 chosen, the three mark bytes stay in the text and
    // the form stays plain.
    if (chosen) {
        out.encoding = *chosen;
    } else if (utf8Mark) {
        out.encoding = TextEncoding::utf8;
    } else {
        const HighBytes high = highBytes(view);
        // Pure ASCII counts as cp437, and so does a file with a single malformed sequence: C3 A9
        // alone gives utf-8, a lone 82 gives cp437.
        out.encoding = high.any && high.validUtf8 ? TextEncoding::utf8 : TextEncoding::cp437;
    }
    if (utf8Mark && out.encoding == TextEncoding::utf8) {
        out.form = FileForm::utf8WithMark;
        // `view` still refers to these bytes and must not be used from here on.
        bytes.erase(0, 3);
    }
    out.text = std::move(bytes);
    return out;
}

std::size_t characterLength(TextEncoding encoding, std::string_view text) {
    switch (encoding) {
    case TextEncoding::cp437:
        return 1;
    case TextEncoding::utf8:
        return decodeUtf8(text, 0).length;
    case TextEncoding::shiftJis:
        // The second byte is not checked here, so an impossible pair still counts as one character
        // of two bytes. 82 A0 gives 2; a lead byte at the very end gives 1.
        return text.size() >= 2 && isShiftJisLead(static_cast<unsigned char>(text[0])) ? 2 : 1;
    }
    return 1;
}

std::u32string decodeText(TextEncoding encoding, std::string_view text) {
    std::u32string out;
    // One character for each byte is the most that can come out.
    out.reserve(text.size());
    switch (encoding) {
    case TextEncoding::cp437:
        for (char c : text)
            out += cp437Glyph(static_cast<std::uint8_t>(c));
        break;
    case TextEncoding::utf8:
        for (std::size_t i = 0; i < text.size();) {
            const Utf8Character c = decodeUtf8(text, i);
            out += c.value;
            i += c.length;
        }
        break;
    case TextEncoding::shiftJis:
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t length = characterLength(encoding, text.substr(i));
            // Characters are converted one at a time because convert fails as a whole: this way a
            // bad one costs a single replacement character and not the entire text.
            const auto wide =
                converter(Conversion::shiftJisToUtf32).convert(text.substr(i, length));
            if (wide && wide->size() == 4) {
                const auto* u = reinterpret_cast<const unsigned char*>(wide->data());
                // The converter writes the low byte first: 82 A0 comes back as 42 30 00 00, which
                // makes 3042 hex.
                out += static_cast<char32_t>(u[0] | u[1] << 8 | u[2] << 16 | u[3] << 24);
            } else {
                out += replacementCharacter;
            }
            i += length;
        }
        break;
    }
    return out;
}

std::optional<std::string> encodeCharacter(TextEncoding encoding, char32_t character) {
    switch (encoding) {
    case TextEncoding::cp437:
        if (const auto b = cp437Byte(character)) return std::string(1, static_cast<char>(*b));
        return std::nullopt;
    case TextEncoding::utf8:
        // Surrogates and values above 10FFFF are no characters, so they have no UTF-8 form.
        if (character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF))
            return std::nullopt;
        return utf8Encode(character);
    case TextEncoding::shiftJis:
        // ASCII keeps its own byte without asking the converter, so it also works when the
        // converter could not be opened.
        if (character < 0x80) return std::string(1, static_cast<char>(character));
        return converter(Conversion::utf8ToShiftJis).convert(utf8Encode(character));
    }
    return std::nullopt;
}

std::optional<std::string> encodeUtf8Text(TextEncoding encoding, std::string_view utf8) {
    if (encoding == TextEncoding::utf8) {
        // UTF-8 needs no conversion, only a check of the whole text before it is copied.
        if (!isValidUtf8(utf8)) return std::nullopt;
        return std::string(utf8);
    }
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const Utf8Character c = decodeUtf8(utf8, i);
        // One invalid or unencodable character rejects the whole text, so a caller does not get a
        // partly encoded result.
        if (!c.valid) return std::nullopt;
        const auto encoded = encodeCharacter(encoding, c.value);
        if (!encoded) return std::nullopt;
        out += *encoded;
        i += c.length;
    }
    return out;
}

std::optional<std::string> toFileForm(FileForm form, std::string_view text) {
    switch (form) {
    case FileForm::plain:
    case FileForm::utf8WithMark:
        // No mark is added, since the text is to be appended to a file that already begins with
        // its own.
        return std::string(text);
    case FileForm::utf16LittleEndian:
        // Naming the byte order keeps iconv from writing a mark, which would otherwise land in the
        // middle of the file.
        return converter(Conversion::utf8ToUtf16Little).convert(text);
    case FileForm::utf16BigEndian:
        return converter(Conversion::utf8ToUtf16Big).convert(text);
    }
    return std::string(text);
}

} // namespace quibex
