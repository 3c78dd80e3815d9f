// encoding.cpp: character boundaries and conversions of the table
// encodings. The C library's iconv converts Shift-JIS (as code page 932,
// the form Japanese tools write: ASCII stays ASCII) and UTF-16.
#include "text/encoding.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>

#include "text/cp437.h"
#include "text/utf8.h"

namespace quibex {
namespace {

// One conversion direction, opened once and reused.
class Converter {
  public:
    // Not explicit, so that the list in converter() can build each element in place from a pair of
    // names; the class cannot be copied.
    Converter(const char* to, const char* from) : handle_(::iconv_open(to, from)) {}
    ~Converter() {
        if (handle_ != reinterpret_cast<iconv_t>(-1)) ::iconv_close(handle_);
    }
    // The destructor closes the handle, so a copy would close the same one twice.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // The whole input converted, or none when any of it cannot be.
    std::optional<std::string> convert(std::string_view input) {
        // iconv_open reports an unsupported encoding name with this value, and such a converter
        // then gives none for every input. The reset that follows drops any state an earlier,
        // failed conversion left in the reused handle.
        if (handle_ == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
        ::iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        // Only a first guess at the room needed, since the loop doubles it on demand. A two-byte
        // Shift-JIS character starts with 2 * 4 + 16 = 24 bytes and needs 4 of them as UTF-32.
        std::string out(input.size() * 4 + 16, '\0');
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        char* to = out.data();
        std::size_t toLeft = out.size();
        // iconv moves both pointers and lowers both counts as it works, so a call after E2BIG
        // resumes where the last one stopped. Empty input skips the loop and gives an empty text,
        // not none.
        while (inLeft > 0) {
            if (::iconv(handle_, &in, &inLeft, &to, &toLeft) != static_cast<std::size_t>(-1))
                continue;
            // Anything but a full buffer ends the conversion: a sequence that is invalid or has no
            // form in the target, or one cut short at the end, such as an odd last byte of UTF-16.
            if (errno != E2BIG) return std::nullopt;
            // Kept as an offset because the resize may move the buffer, which would leave the old
            // output pointer dangling.
            const std::size_t used = out.size() - toLeft;
            out.resize(out.size() * 2);
            to = out.data() + used;
            toLeft = out.size() - used;
        }
        // A call without input makes iconv write out anything it still holds back; it must come
        // before the unused tail is cut off.
        if (::iconv(handle_, nullptr, nullptr, &to, &toLeft) == static_cast<std::size_t>(-1))
            return std::nullopt;
        out.resize(out.size() - toLeft);
        return out;
    }

  private:
    iconv_t handle_;
};

// The values index the list in converter(), so both must keep the same order.
enum class Conversion {
    shiftJisToUtf32,
    utf8ToShiftJis,
    utf16LittleToUtf8,
    utf16BigToUtf8,
    utf8ToUtf16Little,
    utf8ToUtf16Big
};

// The first call opens all six directions, whichever one is asked for. The UTF-16 names state
// their byte order because plain "UTF-16" would let iconv deal with a byte-order mark itself.
Converter& converter(Conversion c) {
    // Opened once for the run; the program is single-threaded.
    static Converter all[] = {{"UTF-32LE", "CP932"}, {"CP932", "UTF-8"},    {"UTF-8", "UTF-16LE"},
                              {"UTF-8", "UTF-16BE"}, {"UTF-16LE", "UTF-8"}, {"UTF-16BE", "UTF-8"}};
    return all[static_cast<int>(c)];
}

bool isShiftJisLead(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds only A-Z, so the result does not depend on the locale.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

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

std::size_t characterLength(TextEncoding encoding, std::string_view text) {
    switch (encoding) {
    case TextEncoding::cp437:
        return 1;
    case TextEncoding::utf8:
        return decodeUtf8(text, 0).length;
    case TextEncoding::shiftJis:
        // A lead byte left alone at the end counts as one byte, so a caller that advances by the
        // length never passes the end. The second byte is not checked here; decodeText finds out
        // when it converts the pair.
        return text.size() >= 2 && isShiftJisLead(static_cast<unsigned char>(text[0])) ? 2 : 1;
    }
    return 1;
}

std::u32string decodeText(TextEncoding encoding, std::string_view text) {
    std::u32string out;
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
            // Converted one character at a time, because convert() gives none for the whole input
            // when any part is bad; this way a bad character costs one U+FFFD and the rest still
            // shows.
            const std::size_t length = characterLength(encoding, text.substr(i));
            const auto wide =
                converter(Conversion::shiftJisToUtf32).convert(text.substr(i, length));
            // Four bytes are exactly one UTF-32 unit.
            if (wide && wide->size() == 4) {
                const auto* u = reinterpret_cast<const unsigned char*>(wide->data());
                // Put together from little-endian bytes, whatever the machine's own order. The
                // bytes 82 A0 come back as 42 30 00 00, which gives 0x42 | 0x30 << 8 = U+3042.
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
        // utf8Encode does not check its argument, so surrogates and values past U+10FFFF are
        // turned away here.
        if (character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF))
            return std::nullopt;
        return utf8Encode(character);
    case TextEncoding::shiftJis:
        // ASCII goes out as it is, without iconv; other characters reach it through UTF-8, the
        // source form this converter was opened with.
        if (character < 0x80) return std::string(1, static_cast<char>(character));
        return converter(Conversion::utf8ToShiftJis).convert(utf8Encode(character));
    }
    return std::nullopt;
}

std::optional<std::string> encodeUtf8Text(TextEncoding encoding, std::string_view utf8) {
    if (encoding == TextEncoding::utf8) {
        // The target form is the source form, so one check of the whole text replaces the
        // character-by-character work below.
        if (!isValidUtf8(utf8)) return std::nullopt;
        return std::string(utf8);
    }
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const Utf8Character c = decodeUtf8(utf8, i);
        // Without this test a malformed byte would go on as U+FFFD, as if the user had typed that
        // character.
        if (!c.valid) return std::nullopt;
        const auto encoded = encodeCharacter(encoding, c.value);
        if (!encoded) return std::nullopt;
        out += *encoded;
        i += c.length;
    }
    return out;
}

std::optional<std::string> utf16ToUtf8(Utf16Order order, std::string_view utf16) {
    return converter(order == Utf16Order::littleEndian ? Conversion::utf16LittleToUtf8
                                                       : Conversion::utf16BigToUtf8)
        .convert(utf16);
}

std::optional<std::string> utf8ToUtf16(Utf16Order order, std::string_view utf8) {
    return converter(order == Utf16Order::littleEndian ? Conversion::utf8ToUtf16Little
                                                       : Conversion::utf8ToUtf16Big)
        .convert(utf8);
}

} // namespace quibex
