// script_insert.cpp: the insertion core. The reader takes one character
// at a time, a character being one encoded character of the active
// table's encoding (a byte in cp437; a UTF-8 sequence; a Shift-JIS lead
// byte with the byte after it); "<" starts a mark chosen by the letter
// after it, and any other letter drops the "<". In pair mode, switched by
// "<D" marks, two characters that form the text of a one-byte entry are
// taken together before single characters. Scripts written on any system
// read the same: CR LF, a lone LF and a lone CR are each one line end.
#include "scripts/script_insert.h"

#include "scripts/compact_encoder.h"
#include "text/utf8.h"

#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quibex {
namespace {

constexpr int noByte = ByteWindow::noByte;
constexpr std::uint8_t blank = 0x20;
constexpr std::uint8_t lMarkByte = 0x18;

int hexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The value of the leading hex digits of one or two characters (noByte
// for a missing one); no digits gives 0.
std::uint8_t twoDigitValue(int first, int second) {
    const int high = first == noByte ? -1 : hexDigit(first);
    if (high < 0) return 0;
    const int low = second == noByte ? -1 : hexDigit(second);
    return static_cast<std::uint8_t>(low < 0 ? high : high << 4 | low);
}

// One encoded character and the number that stands for it: a character of
// one byte is that byte's value; a longer one is firstWideKey plus its code
// point (UTF-8) or its lead byte << 8 | its trail byte (Shift-JIS).
struct Character {
    std::uint32_t key = 0;
    int length = 1;
};

constexpr std::uint32_t firstWideKey = 0x100;
// Keys below this have a slot in the encoder's arrays; the rest (UTF-8
// characters past U+FFFF) are looked up in a map.
constexpr std::uint32_t arrayKeyLimit = firstWideKey + 0x10000;

// The character whose first byte `first` (not noByte) stands at `p`;
// `byteAt(i)` is the byte i places after it, noByte past the end. The same
// boundaries as characterLength: a byte that starts no valid UTF-8
// sequence, or a Shift-JIS lead byte with nothing after it, is a character
// of its own.
template <TextEncoding encoding, class ByteAt>
[[gnu::always_inline]] inline Character characterAt(int first, ByteAt byteAt) {
    if constexpr (encoding == TextEncoding::utf8) {
        if (first < 0x80) return {static_cast<std::uint32_t>(first), 1};
        const Utf8Lead lead = utf8Lead(static_cast<unsigned>(first));
        const int length = static_cast<int>(lead.length);
        if (length == 0) return {static_cast<std::uint32_t>(first), 1};
        std::uint32_t value = lead.value;
        for (int i = 1; i < length; ++i) {
            const int b = byteAt(i);
            if (b == noByte || (b & 0xC0) != 0x80) return {static_cast<std::uint32_t>(first), 1};
            value = value << 6 | (static_cast<std::uint32_t>(b) & 0x3Fu);
        }
        if (!utf8ValueAllowed(value, lead.smallest)) return {static_cast<std::uint32_t>(first), 1};
        return {firstWideKey + value, length};
    } else if constexpr (encoding == TextEncoding::shiftJis) {
        if ((first >= 0x81 && first <= 0x9F) || (first >= 0xE0 && first <= 0xFC)) {
            const int trail = byteAt(1);
            if (trail != noByte)
                return {firstWideKey + (static_cast<std::uint32_t>(first) << 8 |
                                        static_cast<std::uint32_t>(trail)),
                        2};
        }
        return {static_cast<std::uint32_t>(first), 1};
    } else {
        (void)byteAt;
        return {static_cast<std::uint32_t>(first), 1};
    }
}

// The character at `at` of a table text (not past its end).
template <TextEncoding encoding> Character characterIn(std::string_view text, std::size_t at) {
    return characterAt<encoding>(static_cast<unsigned char>(text[at]), [&](int i) {
        const std::size_t q = at + static_cast<std::size_t>(i);
        return q < text.size() ? static_cast<int>(static_cast<unsigned char>(text[q])) : noByte;
    });
}

std::uint64_t pairKey(std::uint32_t first, std::uint32_t second) {
    return static_cast<std::uint64_t>(first) << 32 | second;
}

template <TextEncoding encoding> struct Encoder {
    static constexpr bool oneByteCharacters = encoding == TextEncoding::cp437;

    // The byte of a one-character entry, or -1: in cp437 by the byte; in
    // the other encodings by the character's key, up to arrayKeyLimit.
    std::array<std::int16_t, 256> byteForChar{};
    std::vector<std::int16_t> byteForKey;
    std::unordered_map<std::uint32_t, std::uint8_t> byteForRare; // the keys past those
    // Two one-byte characters: c1 << 8 | c2 -> byte, or -1 (cp437 only).
    std::vector<std::int16_t> byteForPair;
    // Two characters of any length, by pairKey (the other encodings).
    std::unordered_map<std::uint64_t, std::uint8_t> byteForCharacters;
    std::uint8_t lineEnd = blank;
    bool endDeclared = false;
    std::uint8_t endCode = 0;

    explicit Encoder(const TableSet& t) {
        const CharTable& table = t.active;
        byteForChar.fill(-1);
        if (oneByteCharacters)
            byteForPair.assign(65536, -1);
        else
            byteForKey.assign(arrayKeyLimit, -1);
        bool anyOneCharacter = false;
        // Ascending byte values, so the lowest of equal texts wins; bytes
        // without a key take no part.
        for (int b = 0; b < 256; ++b) {
            if (!table.isMapped(static_cast<std::uint8_t>(b))) continue;
            const std::string& text = table.byteText[b];
            if (text.empty()) continue;
            const auto value = static_cast<std::uint8_t>(b);
            const Character first = characterIn<encoding>(text, 0);
            const auto firstLength = static_cast<std::size_t>(first.length);
            if (firstLength == text.size()) {
                anyOneCharacter = true;
                claim(first.key, value);
            } else {
                const Character second = characterIn<encoding>(text, firstLength);
                if (firstLength + static_cast<std::size_t>(second.length) != text.size()) continue;
                if (oneByteCharacters)
                    claimSlot(byteForPair[first.key << 8 | second.key], value);
                else
                    byteForCharacters.emplace(pairKey(first.key, second.key), value);
            }
        }
        // A table without a line-break code gives 00 for a line end.
        if (anyOneCharacter) lineEnd = table.firstLineBreak ? table.firstLineBreak->code : 0;
        if (const auto end = declaredCode(table.firstEnd)) {
            endDeclared = true;
            endCode = *end;
        }
        for (std::uint32_t c = 0; c < 256; ++c) {
            const int b = byteFor(c);
            byteOrBlank[c] = b >= 0 ? static_cast<std::uint8_t>(b) : blank;
            byteMissing[c] = b < 0;
        }
    }

    // For a character of one byte (any in cp437, below 80 in the others):
    // the byte it gives, blank when it has none, and whether it has none.
    std::array<std::uint8_t, 256> byteOrBlank{};
    std::array<std::uint8_t, 256> byteMissing{};

    static void claimSlot(std::int16_t& slot, std::uint8_t value) {
        if (slot < 0) slot = value;
    }
    void claim(std::uint32_t key, std::uint8_t value) {
        if (oneByteCharacters)
            claimSlot(byteForChar[key], value);
        else if (key < arrayKeyLimit)
            claimSlot(byteForKey[key], value);
        else
            byteForRare.emplace(key, value);
    }

    // The byte for one character: its entry's, or -1 when none has it.
    int byteFor(std::uint32_t key) const {
        int b;
        if (oneByteCharacters) {
            b = byteForChar[key];
        } else if (key < arrayKeyLimit) {
            b = byteForKey[key];
        } else {
            const auto it = byteForRare.find(key);
            b = it == byteForRare.end() ? -1 : it->second;
        }
        return b;
    }

    // The byte for two characters taken together, or -1.
    int byteForTwo(std::uint32_t first, std::uint32_t second) const {
        if (oneByteCharacters) return byteForPair[first << 8 | second];
        if (byteForCharacters.empty()) return -1;
        const auto it = byteForCharacters.find(pairKey(first, second));
        return it == byteForCharacters.end() ? -1 : it->second;
    }
};

// What a run of held bytes gave: how many bytes it read and wrote, the
// characters without an entry (the first at firstAt, firstLength bytes
// long, on line firstLine), the end codes, and the line after it.
struct HeldRun {
    std::size_t read = 0, written = 0;
    std::size_t withoutCode = 0, firstAt = 0, firstLength = 0, firstLine = 0;
    std::size_t endMarks = 0, line = 0;
};

// Encodes the script bytes at `d` outside pair mode: characters from the
// first `starts` bytes (of `readable` in memory), marks and line ends whose
// bytes are all there, into `out`; stops before anything else. Kept apart
// from the block and the window, so that its counters stay in registers.
template <TextEncoding encoding>
HeldRun encodeHeld(const Encoder<encoding>& enc, const std::uint8_t* d, std::size_t readable,
                   std::size_t starts, std::uint8_t* out, std::size_t line) {
    std::array<bool, 256> stop{};
    stop['<'] = stop['\r'] = stop['\n'] = true;
    std::size_t i = 0, o = 0;
    std::size_t withoutCode = 0, endMarks = 0, lineHere = line;
    std::size_t firstAt = 0, firstLength = 0, firstLine = 0;
    const std::uint8_t* const byteOrBlank = enc.byteOrBlank.data();
    const std::uint8_t* const byteMissing = enc.byteMissing.data();
    const std::uint8_t lineEndByte = enc.lineEnd, endByte = enc.endCode;
    const bool endDeclared = enc.endDeclared;
    while (i < starts) {
        const std::uint8_t first = d[i];
        if (!stop[first]) {
            if (Encoder<encoding>::oneByteCharacters || first < 0x80) {
                // Without a branch on whether the character has an entry.
                const std::uint8_t missing = byteMissing[first];
                out[o++] = byteOrBlank[first];
                if (withoutCode == 0 && missing) {
                    firstAt = i;
                    firstLength = 1;
                    firstLine = lineHere;
                }
                withoutCode += missing;
                ++i;
                continue;
            }
            int b;
            std::size_t length = 1;
            {
                if (i + 4 > readable) break;
                const Character character =
                    characterAt<encoding>(first, [d, i](int k) { return int{d[i + k]}; });
                b = enc.byteFor(character.key);
                length = static_cast<std::size_t>(character.length);
            }
            if (b >= 0) {
                out[o++] = static_cast<std::uint8_t>(b);
            } else {
                out[o++] = blank;
                if (withoutCode++ == 0) {
                    firstAt = i;
                    firstLength = length;
                    firstLine = lineHere;
                }
            }
            i += length;
            continue;
        }
        if (first != '<') {
            if (i + 1 >= readable) break;
            out[o++] = lineEndByte;
            ++lineHere;
            i += first == '\r' && d[i + 1] == '\n' ? 2 : 1;
            continue;
        }
        // A mark, with the line end after it, is all in memory.
        if (i + 12 > readable) break;
        const std::uint8_t kind = d[i + 1];
        if (kind == 'L') {
            out[o++] = lMarkByte;
            out[o++] = twoDigitValue(d[i + 6], d[i + 7]);
            i += 9;
        } else if (kind == 'E') {
            if (endDeclared) {
                out[o++] = endByte;
                ++endMarks;
            }
            i += 5;
            if (d[i] == '\n') {
                ++i;
                ++lineHere;
            } else if (d[i] == '\r') {
                ++lineHere;
                i += d[i + 1] == '\n' ? 2 : 1;
            }
        } else if (kind == '$') {
            out[o++] = twoDigitValue(d[i + 2], d[i + 3]);
            i += 5;
        } else if (kind == 'D') {
            break;
        } else {
            ++i; // not a mark: the "<" is dropped and the letter read as text
        }
    }
    return HeldRun{i, o, withoutCode, firstAt, firstLength, firstLine, endMarks, lineHere};
}

// Plain runs of one-byte characters, read a chunk at a time. A chunk is
// first translated whole through the byte table, with a bit per byte for
// the line-end and mark bytes and one for the bytes without an entry; the
// walk then copies each run between two of those in one move, and takes
// each line end or mark without branching on which one it is.
constexpr std::size_t chunkBytes = 4096;
// The longest run a single move copies; a longer one takes a few.
constexpr std::size_t runMove = 32;
// The bitmaps are read 64 bits at a time from any byte of them.
constexpr std::size_t bitmapBytes = chunkBytes / 8 + 16;

// What a line end or a mark gives.
struct StopStep {
    std::uint8_t skip = 1;      // bytes read, before a line end after an end mark
    std::uint8_t written = 0;   // bytes written
    std::uint8_t digitsAt = 2;  // where the two hex digits are
    std::uint8_t fixed = 0;     // the first byte written, or 0 where it is the digits' value
    std::uint8_t valueMask = 0; // FF where the first byte is the digits' value
    std::uint8_t lines = 0;     // line ends read, before one after an end mark
    std::uint8_t endMarks = 0;
    std::uint8_t endMark = 0; // 3 for an end mark, which takes the line end after it
    bool pairMode = false;    // a pair-mode mark, left to the steps
};

// The steps of the line ends and marks, for the readers of runs.
struct StopSteps {
    // By the two lowest bits of '<', CR or LF and the byte after it.
    std::array<StopStep, 3 * 256> byFirstTwo{};
    std::array<std::uint8_t, 256> digit{}; // a hex digit's value, 16 for other bytes

    template <class Enc> explicit StopSteps(const Enc& enc) {
        for (int c = 0; c < 256; ++c) {
            const int v = hexDigit(c);
            digit[c] = static_cast<std::uint8_t>(v < 0 ? 16 : v);
        }
        const std::uint8_t ends = enc.endDeclared ? 1 : 0;
        const StopStep lineEnd{1, 1, 2, enc.lineEnd, 0, 1, 0};
        const StopStep crLf{2, 1, 2, enc.lineEnd, 0, 1, 0};
        for (int c = 0; c < 256; ++c) {
            byFirstTwo[('\r' & 3) << 8 | c] = c == '\n' ? crLf : lineEnd;
            byFirstTwo[('\n' & 3) << 8 | c] = lineEnd;
            // Not a mark: the "<" is dropped and the letter read as text.
            byFirstTwo[('<' & 3) << 8 | c] = {1, 0, 2, 0, 0, 0, 0};
        }
        byFirstTwo[('<' & 3) << 8 | '$'] = {5, 1, 2, 0, 0xFF, 0, 0};
        byFirstTwo[('<' & 3) << 8 | 'E'] = {5, ends, 2, enc.endCode, 0, 0, ends, 3};
        byFirstTwo[('<' & 3) << 8 | 'L'] = {9, 2, 6, lMarkByte, 0, 0, 0};
        byFirstTwo[('<' & 3) << 8 | 'D'].pairMode = true;
    }
};

struct OneByteRuns : StopSteps {
    // byteOrBlank | 8000 for a character without an entry.
    std::array<std::uint16_t, 256> translated{};
    std::array<bool, 256> stop{};

    explicit OneByteRuns(const Encoder<TextEncoding::cp437>& enc) : StopSteps(enc) {
        for (int c = 0; c < 256; ++c)
            translated[c] =
                static_cast<std::uint16_t>(enc.byteOrBlank[c] | (enc.byteMissing[c] ? 0x8000 : 0));
        stop['<'] = stop['\r'] = stop['\n'] = true;
    }
};

// Takes the line end or mark at d[i], whose bytes are all in memory, into
// out[o]; false for a pair-mode mark, which the reader leaves to the steps.
[[gnu::always_inline]] inline bool takeStop(const StopSteps& runs, const std::uint8_t* d,
                                            std::size_t& i, std::uint8_t* out, std::size_t& o,
                                            std::size_t& endMarks, std::size_t& lineHere) {
    const std::uint8_t c0 = d[i], c1 = d[i + 1];
    // '<', CR and LF differ in their two lowest bits.
    const StopStep& step = runs.byFirstTwo[(c0 & 3u) << 8 | c1];
    if (step.pairMode) return false;
    const unsigned high = runs.digit[d[i + step.digitsAt]],
                   low = runs.digit[d[i + step.digitsAt + 1]];
    const unsigned both = low < 16 ? high << 4 | low : high;
    const auto value = static_cast<std::uint8_t>(high < 16 ? both : 0);
    out[o] = static_cast<std::uint8_t>(step.fixed | (value & step.valueMask));
    out[o + 1] = value;
    o += step.written;
    endMarks += step.endMarks;
    // The line end after an end mark is part of it.
    const std::uint8_t e = d[i + 5], e1 = d[i + 6];
    const std::size_t after =
        step.endMark & ((e == '\n') + (e == '\r') * (std::size_t{1} + (e1 == '\n')));
    lineHere += step.lines + (after != 0);
    i += step.skip + after;
    return true;
}

// One chunk: the translated bytes and the two bitmaps.
struct Chunk {
    std::size_t first = 0, count = 0; // where it starts in the held bytes, and how long
    alignas(64) std::array<std::uint8_t, chunkBytes + 64> bytes;
    alignas(64) std::array<std::uint8_t, bitmapBytes> stops;
    alignas(64) std::array<std::uint8_t, bitmapBytes> missing;
};

std::uint64_t bitsFrom(const std::uint8_t* bitmap, std::size_t at) {
    std::uint64_t word;
    std::memcpy(&word, bitmap + at / 8, sizeof word);
    return word >> (at % 8);
}

// Fills `chunk` from d[first..first+count) (count a multiple of 16).
[[gnu::always_inline]] inline void translateChunk(const OneByteRuns& runs, const std::uint8_t* d,
                                                  Chunk& chunk, std::size_t first,
                                                  std::size_t count) {
    chunk.first = first;
    chunk.count = count;
    const std::uint16_t* const translated = runs.translated.data();
    const std::uint8_t* const from = d + first;
    for (std::size_t g = 0; g < count; g += 16) {
        std::uint16_t wide[16];
        for (std::size_t k = 0; k < 16; ++k)
            wide[k] = translated[from[g + k]];
#if defined(__SSE2__)
        const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide));
        const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide + 8));
        const __m128i low = _mm_set1_epi16(0xFF);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(chunk.bytes.data() + g),
                         _mm_packus_epi16(_mm_and_si128(w0, low), _mm_and_si128(w1, low)));
        const auto missingBits =
            static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_packs_epi16(w0, w1)));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + g));
        const __m128i s = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
        const auto stopBits = static_cast<std::uint16_t>(_mm_movemask_epi8(s));
#else
        std::uint16_t missingBits = 0, stopBits = 0;
        for (std::size_t k = 0; k < 16; ++k) {
            chunk.bytes[g + k] = static_cast<std::uint8_t>(wide[k]);
            missingBits = static_cast<std::uint16_t>(missingBits | (wide[k] >> 15) << k);
            stopBits = static_cast<std::uint16_t>(stopBits | runs.stop[from[g + k]] << k);
        }
#endif
        std::memcpy(chunk.stops.data() + g / 8, &stopBits, 2);
        std::memcpy(chunk.missing.data() + g / 8, &missingBits, 2);
    }
    // Past the end every byte stops a run.
    std::memset(chunk.stops.data() + count / 8, 0xFF, 16);
    std::memset(chunk.missing.data() + count / 8, 0, 16);
}

// encodeHeld for one-byte characters, the same bytes through the chunks.
[[gnu::always_inline]] inline HeldRun
encodeHeldOneByteBody(const OneByteRuns& runs, const std::uint8_t* d, std::size_t readable,
                      std::size_t starts, std::uint8_t* out, std::size_t line) {
    Chunk chunk;
    std::size_t i = 0, o = 0;
    std::size_t withoutCode = 0, endMarks = 0, lineHere = line;
    std::size_t firstAt = 0, firstLength = 0, firstLine = 0;
    const std::size_t groupsEnd = std::min(starts, readable > 16 ? readable - 16 : 0);
    std::size_t chunkEnd = 0;
    while (i < starts) {
        if (i >= chunkEnd) {
            const std::size_t count =
                std::min(chunkBytes, groupsEnd > i ? groupsEnd - i : 0) & ~std::size_t{15};
            if (count == 0) break;
            translateChunk(runs, d, chunk, i, count);
            chunkEnd = i + count;
        }
        const std::size_t q = i - chunk.first;
        const std::uint64_t stopWord = bitsFrom(chunk.stops.data(), q) | std::uint64_t{1}
                                                                             << runMove;
        const auto run = static_cast<std::size_t>(__builtin_ctzll(stopWord));
        std::memcpy(out + o, chunk.bytes.data() + q, runMove);
        const std::uint64_t missingWord =
            bitsFrom(chunk.missing.data(), q) & ((std::uint64_t{1} << run) - 1);
        if (missingWord != 0 && withoutCode == 0) {
            firstAt = i + static_cast<std::size_t>(__builtin_ctzll(missingWord));
            firstLength = 1;
            firstLine = lineHere;
        }
        withoutCode += static_cast<std::size_t>(std::popcount(missingWord));
        o += run;
        i += run;
        if (run == runMove || i >= chunkEnd) continue;

        // A line end or a mark at i, all in memory.
        if (i + 12 > readable || !takeStop(runs, d, i, out, o, endMarks, lineHere)) break;
    }
    return HeldRun{i, o, withoutCode, firstAt, firstLength, firstLine, endMarks, lineHere};
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("popcnt,bmi")]] HeldRun
encodeHeldOneByteWide(const OneByteRuns& runs, const std::uint8_t* d, std::size_t readable,
                      std::size_t starts, std::uint8_t* out, std::size_t line) {
    return encodeHeldOneByteBody(runs, d, readable, starts, out, line);
}
#endif

HeldRun encodeHeldOneByte(const OneByteRuns& runs, const std::uint8_t* d, std::size_t readable,
                          std::size_t starts, std::uint8_t* out, std::size_t line) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool wide = __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
    if (wide) return encodeHeldOneByteWide(runs, d, readable, starts, out, line);
#endif
    return encodeHeldOneByteBody(runs, d, readable, starts, out, line);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUIBEX_UTF8_RUNS 1

// Runs of UTF-8 characters, read as the one-byte ones are. A chunk gives
// each byte the byte it would be written as if a character started there
// (the character it starts, or itself as a character of its own), and
// marks the bytes inside a character that starts before them: a lead byte
// whose sequence is valid covers its continuation bytes, and every other
// byte starts a character. A run writes the bytes of the characters that
// start in it, packed together.
struct Utf8Runs : StopSteps {
    // Each byte as a character of its own: its byte | 8000 when none.
    std::array<std::uint16_t, 256> translated{};
    // For lead bytes of 2 to 4: the length, the bits of the lead byte, and
    // the smallest code point of that length.
    std::array<std::uint8_t, 256> leadLength{};
    std::array<std::uint8_t, 5> leadBits{0, 0, 0x1F, 0x0F, 0x07};
    std::array<std::uint32_t, 5> smallest{0, 0, 0x80, 0x800, 0x10000};
    std::array<std::uint32_t, 5> continuing{0, 0, 0x0000FF00u, 0x00FFFF00u, 0xFFFFFF00u};
    const Encoder<TextEncoding::utf8>& enc;

    explicit Utf8Runs(const Encoder<TextEncoding::utf8>& e) : StopSteps(e), enc(e) {
        for (int c = 0; c < 256; ++c) {
            const int b = enc.byteFor(static_cast<std::uint32_t>(c));
            translated[c] = static_cast<std::uint16_t>(b >= 0 ? b : blank | 0x8000);
            leadLength[c] = static_cast<std::uint8_t>(utf8Lead(static_cast<unsigned>(c)).length);
        }
    }
};

struct Utf8Chunk {
    std::size_t first = 0, count = 0;
    alignas(64) std::array<std::uint8_t, chunkBytes + 64> bytes;
    alignas(64) std::array<std::uint8_t, bitmapBytes> stops;
    alignas(64) std::array<std::uint8_t, bitmapBytes> missing;
    alignas(64) std::array<std::uint8_t, bitmapBytes> covered;
    alignas(64) std::array<std::uint8_t, bitmapBytes> continuation;
};

// The byte of a character past U+FFFF, or -1.
[[gnu::noinline]] int rareByte(const Encoder<TextEncoding::utf8>& enc, std::uint32_t key) {
    return enc.byteFor(key);
}

// Fills `chunk` from d[first..first+count) (count a multiple of 64).
[[gnu::always_inline]] inline void translateUtf8Chunk(const Utf8Runs& runs, const std::uint8_t* d,
                                                      Utf8Chunk& chunk, std::size_t first,
                                                      std::size_t count) {
    chunk.first = first;
    chunk.count = count;
    const std::uint16_t* const translated = runs.translated.data();
    const std::int16_t* const byteForKey = runs.enc.byteForKey.data();
    const std::uint8_t* const from = d + first;
    // Bit k of `cover`: whether byte block + 1 + k is covered; `carry`,
    // the bytes past the block's 64 + 1.
    std::uint64_t coverIn = 0;
    for (std::size_t block = 0; block < count; block += 64) {
        std::uint64_t leads = 0, missing = 0, stops = 0, continuation = 0;
        for (std::size_t g = 0; g < 64; g += 16) {
            std::uint16_t wide[16];
            for (std::size_t k = 0; k < 16; ++k)
                wide[k] = translated[from[block + g + k]];
            const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide));
            const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide + 8));
            const __m128i low = _mm_set1_epi16(0xFF);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(chunk.bytes.data() + block + g),
                             _mm_packus_epi16(_mm_and_si128(w0, low), _mm_and_si128(w1, low)));
            auto bits = [g](__m128i m) {
                return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(m)))
                       << g;
            };
            missing |= bits(_mm_packs_epi16(w0, w1));
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + block + g));
            stops |= bits(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')))));
            // Continuation bytes are 80-BF, below C0 as signed bytes; lead
            // bytes C2-F4.
            continuation |= bits(_mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(0xC0))));
            const __m128i fromC2 = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(0xC2)));
            leads |= bits(_mm_cmpeq_epi8(_mm_min_epu8(fromC2, _mm_set1_epi8(0xF4 - 0xC2)), fromC2));
        }
        // Bit k: byte block + 1 + k is covered; `past`, the bytes after those.
        std::uint64_t cover = 0, past = 0;
        for (; leads != 0; leads &= leads - 1) {
            const auto k = static_cast<unsigned>(__builtin_ctzll(leads));
            const std::size_t j = block + k;
            const std::uint8_t lead = from[j];
            const std::size_t length = runs.leadLength[lead];
            std::uint32_t w;
            std::memcpy(&w, from + j, sizeof w);
            const bool continues =
                (((w & 0xC0C0C0C0u) ^ 0x80808080u) & runs.continuing[length]) == 0;
            const std::uint32_t all = (lead & std::uint32_t{runs.leadBits[length]}) << 18 |
                                      (w >> 8 & 0x3Fu) << 12 | (w >> 16 & 0x3Fu) << 6 |
                                      (w >> 24 & 0x3Fu);
            const std::uint32_t value = all >> (6 * (4 - length));
            const bool valid = continues & (value >= runs.smallest[length]) & (value <= 0x10FFFF) &
                               (value - 0xD800 >= 0x800);
            if (!valid) continue; // the lead byte is a character of its own
            const std::uint32_t key = firstWideKey + value;
            int b;
            if (key < arrayKeyLimit) [[likely]]
                b = byteForKey[key];
            else
                b = rareByte(runs.enc, key);
            // Without a branch on whether the character has an entry.
            const std::uint64_t none = static_cast<std::uint32_t>(b) >> 31;
            chunk.bytes[j] = static_cast<std::uint8_t>(none ? blank : static_cast<unsigned>(b));
            missing = (missing & ~(std::uint64_t{1} << k)) | none << k;
            const std::uint64_t covers = (std::uint64_t{1} << (length - 1)) - 1;
            cover |= covers << k;
            past |= (covers >> 1) >> (63 - k);
        }
        const std::uint64_t covered = cover << 1 | coverIn;
        coverIn = cover >> 63 | past << 1;
        std::memcpy(chunk.covered.data() + block / 8, &covered, 8);
        std::memcpy(chunk.missing.data() + block / 8, &missing, 8);
        std::memcpy(chunk.stops.data() + block / 8, &stops, 8);
        std::memcpy(chunk.continuation.data() + block / 8, &continuation, 8);
    }
    std::memset(chunk.stops.data() + count / 8, 0xFF, 16);
    std::memset(chunk.missing.data() + count / 8, 0, 16);
    std::memset(chunk.continuation.data() + count / 8, 0, 16);
    std::memset(chunk.covered.data() + count / 8, 0, 16);
    std::memcpy(chunk.covered.data() + count / 8, &coverIn, 8);
}

[[gnu::target("popcnt,bmi,bmi2")]] HeldRun encodeHeldUtf8(const Utf8Runs& runs,
                                                          const std::uint8_t* d,
                                                          std::size_t readable, std::size_t starts,
                                                          std::uint8_t* out, std::size_t line) {
    Utf8Chunk chunk;
    std::size_t i = 0, o = 0;
    std::size_t withoutCode = 0, endMarks = 0, lineHere = line;
    std::size_t firstAt = 0, firstLength = 0, firstLine = 0;
    const std::size_t groupsEnd = std::min(starts, readable > 16 ? readable - 16 : 0);
    std::size_t chunkEnd = 0;
    // After a line end or a mark, continuation bytes are characters of
    // their own until the first byte that is none.
    std::uint64_t afterStop = 0;
    while (i < starts) {
        if (i >= chunkEnd) {
            const std::size_t count =
                std::min(chunkBytes, groupsEnd > i ? groupsEnd - i : 0) & ~std::size_t{63};
            if (count == 0) break;
            translateUtf8Chunk(runs, d, chunk, i, count);
            chunkEnd = i + count;
        }
        const std::size_t q = i - chunk.first;
        const std::uint64_t stopWord = bitsFrom(chunk.stops.data(), q) | std::uint64_t{1}
                                                                             << runMove;
        const auto run = static_cast<std::size_t>(__builtin_ctzll(stopWord));
        const std::uint64_t continuation = bitsFrom(chunk.continuation.data(), q);
        const std::uint64_t startWord =
            ~bitsFrom(chunk.covered.data(), q) | (continuation & ~(continuation + 1) & afterStop);
        const std::uint64_t startBits = startWord & ((std::uint64_t{1} << run) - 1);
        // The bytes of the characters that start in the run, eight at a time.
        for (std::size_t k = 0; k < runMove; k += 8) {
            std::uint64_t eight;
            std::memcpy(&eight, chunk.bytes.data() + q + k, sizeof eight);
            const std::uint64_t chosen = startBits >> k & 0xFF;
            const std::uint64_t packed =
                _pext_u64(eight, _pdep_u64(chosen, 0x0101010101010101ull) * 0xFF);
            std::memcpy(out + o, &packed, sizeof packed);
            o += static_cast<std::size_t>(std::popcount(chosen));
        }
        const std::uint64_t missingWord = bitsFrom(chunk.missing.data(), q) & startBits;
        if (missingWord != 0 && withoutCode == 0) {
            firstAt = i + static_cast<std::size_t>(__builtin_ctzll(missingWord));
            firstLength = static_cast<std::size_t>(
                characterAt<TextEncoding::utf8>(d[firstAt], [d, firstAt](int k) {
                    return int{d[firstAt + k]};
                }).length);
            firstLine = lineHere;
        }
        withoutCode += static_cast<std::size_t>(std::popcount(missingWord));
        afterStop = 0;
        i += run;
        if (run == runMove || i >= chunkEnd) {
            // A run cut short ends after the character it cuts.
            i +=
                static_cast<std::size_t>(__builtin_ctzll(~bitsFrom(chunk.covered.data(), q + run)));
            continue;
        }

        if (i + 12 > readable || !takeStop(runs, d, i, out, o, endMarks, lineHere)) break;
        afterStop = ~std::uint64_t{0};
    }
    return HeldRun{i, o, withoutCode, firstAt, firstLength, firstLine, endMarks, lineHere};
}
#endif

template <TextEncoding encoding>
EncodedScript encodeIn(const TableSet& tables, const ByteSource& source, FilePosition start,
                       FilePosition end, std::size_t blockSize, bool stepByStep) {
    EncodedScript result;
    // The block is written through an index: a script byte gives at most one
    // byte, but for a mark that the range end cuts off.
    std::vector<std::uint8_t>& block = result.bytes;
    block.resize(static_cast<std::size_t>(end - start + 1) + 16);
    std::size_t used = 0;
    auto put = [&block, &used](std::uint8_t b) {
        if (used == block.size()) block.resize(2 * used);
        block[used++] = b;
    };
    std::size_t line = 1;

    const Encoder<encoding> enc(tables);
    std::optional<OneByteRuns> runs;
    if constexpr (Encoder<encoding>::oneByteCharacters) runs.emplace(enc);
#if QUIBEX_UTF8_RUNS
    std::optional<Utf8Runs> utf8Runs;
    // Zen 1 and Zen 2 cores run the bit gather in microcode, many times
    // slower; there the reading stays a character at a time.
    if constexpr (encoding == TextEncoding::utf8)
        if (__builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
            !__builtin_cpu_is("znver1") && !__builtin_cpu_is("znver2"))
            utf8Runs.emplace(enc);
#endif
    ByteWindow in(source, blockSize);
    HeldBytes bytes(in);
    auto at = [&bytes](FilePosition q) { return bytes.at(q); };
    bool pairMode = false;

    // One line end at `p`, if one is there.
    auto skipLineEnd = [&](FilePosition& p) {
        const int c = at(p);
        if (c == '\n') {
            ++p;
            ++line;
        } else if (c == '\r') {
            ++p;
            ++line;
            if (at(p) == '\n') ++p;
        }
    };
    // The character that starts with `first` at `p`; one that the range
    // end cuts off is completed from the bytes after it.
    auto characterAtP = [&](int first, FilePosition p) {
        if (Encoder<encoding>::oneByteCharacters || first < 0x80)
            return Character{static_cast<std::uint32_t>(first), 1};
        // Mostly its bytes are all in memory already.
        const ByteWindow::Held& held = bytes.held();
        const auto i = static_cast<std::uint64_t>(p - held.first);
        if (i + 4 <= held.count) {
            const std::uint8_t* here = held.data + i;
            return characterAt<encoding>(first, [here](int k) { return int{here[k]}; });
        }
        return characterAt<encoding>(first, [&](int k) { return at(p + k); });
    };

    FilePosition p = start;
    int current = at(p);
    while (p <= end) {
        if (!pairMode && !stepByStep) {
            // The bytes held in memory are read here, marks and line ends
            // too; what is left (the last bytes of a block, pair mode) takes
            // the steps below, which give the same bytes.
            const ByteWindow::Held& held = bytes.held();
            const auto offset = static_cast<std::uint64_t>(p - held.first);
            if (offset < held.count) {
                const std::uint8_t* d = held.data + offset;
                const std::size_t readable = held.count - offset;
                const std::size_t starts =
                    std::min<std::size_t>(readable, static_cast<std::size_t>(end - p + 1));
                // What a run writes is never more than what it reads, but
                // it may write a few dozen bytes past its end.
                if (block.size() - used < starts + 64) block.resize(used + starts + 64);
                HeldRun run;
                if constexpr (Encoder<encoding>::oneByteCharacters)
                    run = encodeHeldOneByte(*runs, d, readable, starts, block.data() + used, line);
#if QUIBEX_UTF8_RUNS
                else if (encoding == TextEncoding::utf8 && utf8Runs)
                    run = encodeHeldUtf8(*utf8Runs, d, readable, starts, block.data() + used, line);
#endif
                else
                    run = encodeHeld<encoding>(enc, d, readable, starts, block.data() + used, line);
                if (run.withoutCode != 0 && result.withoutCode == 0) {
                    result.firstWithoutCode.assign(reinterpret_cast<const char*>(d + run.firstAt),
                                                   run.firstLength);
                    result.firstLine = run.firstLine;
                }
                result.withoutCode += run.withoutCode;
                result.endMarks += run.endMarks;
                line = run.line;
                const std::size_t i = run.read, o = run.written;
                if (i != 0) {
                    used += o;
                    p += static_cast<FilePosition>(i);
                    current = at(p);
                    continue;
                }
            }
        }
        const int c = current;
        if (c == '\r' || c == '\n') {
            ++p;
            ++line;
            if (c == '\r' && at(p) == '\n') ++p;
            put(enc.lineEnd);
        } else if (c != '<') {
            const Character character = characterAtP(c, p);
            const int b = enc.byteFor(character.key);
            if (b >= 0) {
                put(static_cast<std::uint8_t>(b));
            } else {
                // No entry has this character: a blank, and counted.
                put(blank);
                if (result.withoutCode++ == 0) {
                    for (int k = 0; k < character.length; ++k)
                        result.firstWithoutCode += static_cast<char>(at(p + k));
                    result.firstLine = line;
                }
            }
            p += character.length;
        } else {
            ++p;
        }
        current = at(p);

        if (c == '<') {
            // A mark cut off by the end of the file yields what it has read.
            switch (current) {
            case 'L':
                if (at(p + 7) != noByte) {
                    put(lMarkByte);
                    put(twoDigitValue(at(p + 5), at(p + 6)));
                }
                p += 8;
                break;
            case 'E':
                if (at(p + 3) != noByte && enc.endDeclared) {
                    put(enc.endCode);
                    ++result.endMarks;
                }
                p += 4;
                skipLineEnd(p);
                break;
            case '$':
                if (at(p + 1) != noByte) put(twoDigitValue(at(p + 1), at(p + 2)));
                p += 4;
                break;
            case 'D':
                pairMode = !pairMode;
                p += 4;
                skipLineEnd(p);
                break;
            default:
                // Not a mark: the "<" is dropped and the letter read as text.
                break;
            }
            current = at(p);
        }

        while (pairMode) {
            const int firstByte = at(p);
            if (firstByte == noByte) break;
            const Character first = characterAtP(firstByte, p);
            const FilePosition q = p + first.length;
            const int secondByte = at(q);
            if (secondByte == noByte) break;
            const Character second = characterAtP(secondByte, q);
            const int b = enc.byteForTwo(first.key, second.key);
            if (b < 0) break;
            put(static_cast<std::uint8_t>(b));
            p = q + second.length;
            current = at(p);
        }
    }
    block.resize(used);
    return result;
}

} // namespace

std::vector<std::uint8_t> encodeScript(const TableSet& tables, const ByteSource& source,
                                       FilePosition start, FilePosition end,
                                       std::size_t blockSize) {
    return encodeScriptWithReport(tables, source, start, end, blockSize).bytes;
}

namespace {

EncodedScript encodeClassic(const TableSet& tables, const ByteSource& source, FilePosition start,
                            FilePosition end, std::size_t blockSize, bool stepByStep) {
    if (start < 1) start = 1;
    if (end > source.length) end = source.length;
    if (start > end) return {};
    switch (tables.active.encoding) {
    case TextEncoding::utf8:
        return encodeIn<TextEncoding::utf8>(tables, source, start, end, blockSize, stepByStep);
    case TextEncoding::shiftJis:
        return encodeIn<TextEncoding::shiftJis>(tables, source, start, end, blockSize, stepByStep);
    case TextEncoding::cp437:
        break;
    }
    return encodeIn<TextEncoding::cp437>(tables, source, start, end, blockSize, stepByStep);
}

} // namespace

EncodedScript encodeScriptWithReport(const TableSet& tables, const ByteSource& source,
                                     FilePosition start, FilePosition end, std::size_t blockSize) {
    if (usesCompactEncoding(tables)) return encodeScriptCompact(tables, source, start, end);
    return encodeClassic(tables, source, start, end, blockSize, false);
}

EncodedScript encodeScriptStepByStep(const TableSet& tables, const ByteSource& source,
                                     FilePosition start, FilePosition end) {
    return encodeClassic(tables, source, start, end, scriptBlockSize, true);
}

} // namespace quibex
