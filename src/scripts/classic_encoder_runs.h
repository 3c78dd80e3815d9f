// classic_encoder_runs.h: the classic encoder's readers of the bytes held
// in memory: a plain loop for any encoding, and readers of whole chunks
// for one-byte characters and for UTF-8 that take runs of plain
// characters with vector instructions. They give the bytes the
// step-by-step reading gives (classic_encoder.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "scripts/classic_encoder.h"

namespace quibex::classic_encoding {

// Encodes the script bytes at `d` outside pair mode: characters from the
// first `starts` bytes (of `readable` in memory), marks and line ends whose
// bytes are all there, into `out`; stops before anything else. Kept apart
// from the block and the window, so that its counters stay in registers.
template <TextEncoding encoding>
HeldRun encodeHeld(const Encoder<encoding>& enc, const std::uint8_t* d, std::size_t readable,
                   std::size_t starts, std::uint8_t* out, std::size_t line);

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
            const int v = hexDigitValues[static_cast<std::size_t>(c)];
            digit[c] = static_cast<std::uint8_t>(v < 0 ? 16 : v);
        }
        const std::uint8_t ends = enc.endDeclared ? 1 : 0;
        const StopStep lineEnd{1, 1, 2, enc.lineEnd, 0, 1, 0};
        const StopStep crLf{2, 1, 2, enc.lineEnd, 0, 1, 0};
        for (int c = 0; c < 256; ++c) {
            byFirstTwo[('\r' & 3) << 8 | c] = c == '\n' ? crLf : lineEnd;
            byFirstTwo[('\n' & 3) << 8 | c] = lineEnd;
            // Not a mark: the "<" is a text when an entry has it, else it
            // is dropped; the letter after it is read as text.
            byFirstTwo[('<' & 3) << 8 | c] =
                enc.byteMissing['<'] ? StopStep{1, 0, 2, 0, 0, 0, 0}
                                     : StopStep{1, 1, 2, enc.byteOrBlank['<'], 0, 0, 0};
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

// encodeHeld for one-byte characters, the same bytes through the chunks.
HeldRun encodeHeldOneByte(const OneByteRuns& runs, const std::uint8_t* d, std::size_t readable,
                          std::size_t starts, std::uint8_t* out, std::size_t line);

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

// encodeHeld for UTF-8, the same bytes through the chunks.
[[gnu::target("popcnt,bmi,bmi2")]] HeldRun encodeHeldUtf8(const Utf8Runs& runs,
                                                          const std::uint8_t* d,
                                                          std::size_t readable, std::size_t starts,
                                                          std::uint8_t* out, std::size_t line);
#endif

} // namespace quibex::classic_encoding
