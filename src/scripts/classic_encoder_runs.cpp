// classic_encoder_runs.cpp: the classic encoder's readers of the bytes
// held in memory.
#include "scripts/classic_encoder_runs.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quibex::classic_encoding {

// Reads characters, line ends and marks one after another until `starts` is reached or something
// must be left to the caller. What starts before `starts` is read whole, so `read` can end beyond
// it. `readable` is the limit for looking ahead: where too few bytes are left, the loop breaks
// with i still on the unread character. Each turn writes at most as many bytes as it reads, so
// `out` needs no more room than the bytes read.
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
            // Bytes below 80 are whole characters in every encoding here, so the encoder's two
            // 256-entry arrays answer for them without decoding. In cp437 that holds for all
            // bytes.
            if (Encoder<encoding>::oneByteCharacters || first < 0x80) {
                // Without a branch on whether the character has an entry.
                const std::uint8_t missing = byteMissing[first];
                out[o++] = byteOrBlank[first];
                // Tested before the count is raised, so only the first character without an entry
                // sets the three values. They mean nothing while withoutCode is 0.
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
                // The lambda below reads d without a check and never gives noByte, so the four
                // bytes of the longest UTF-8 character must be readable first. A character nearer
                // the end is left unread, even a short one.
                if (i + 4 > readable) break;
                const Character character =
                    characterAt<encoding>(first, [d, i](int k) { return int{d[i + k]}; });
                b = enc.byteFor(character.key);
                length = static_cast<std::size_t>(character.length);
            }
            if (b >= 0) {
                out[o++] = static_cast<std::uint8_t>(b);
            } else {
                // One blank stands for the whole character, whatever its length: a three-byte
                // character without an entry writes one byte and moves i by three.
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
            // A CR as the last readable byte could be the first half of a CR LF, so it is left
            // unread rather than counted as a line end of its own.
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
            // Without a declared end code the mark writes nothing and is not counted, but its
            // bytes and the line end after it are still passed over.
            if (endDeclared) {
                out[o++] = endByte;
                ++endMarks;
            }
            i += 5;
            // A line end right after the mark belongs to it: it counts as a line but writes no
            // lineEndByte. With the mark at 100 and CR LF at 105, i goes to 107 and lineHere rises
            // by one.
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
            // i stays on the "<", so the caller gets the whole pair-mode mark; nothing here takes
            // two characters together.
            break;
        } else {
            // Not a mark: the "<" is a text when an entry has it, else it
            // is dropped; the letter is read as text.
            if (const int b = enc.byteFor('<'); b >= 0) out[o++] = static_cast<std::uint8_t>(b);
            // Only the "<" is passed, so a line end or another "<" behind it is still seen as a
            // stop on the next turn. A dropped "<" does not count in withoutCode, unlike other
            // characters without an entry.
            ++i;
        }
    }
    // The values are matched to HeldRun's members by position, so a change in the order of either
    // must be made in both, here and in the other readers.
    return HeldRun{i, o, withoutCode, firstAt, firstLength, firstLine, endMarks, lineHere};
}

// The template's body is in this source file, so other files can link only to the encodings
// instantiated here; a new encoding needs its own line.
template HeldRun encodeHeld<TextEncoding::cp437>(const Encoder<TextEncoding::cp437>&,
                                                 const std::uint8_t*, std::size_t, std::size_t,
                                                 std::uint8_t*, std::size_t);
template HeldRun encodeHeld<TextEncoding::utf8>(const Encoder<TextEncoding::utf8>&,
                                                const std::uint8_t*, std::size_t, std::size_t,
                                                std::uint8_t*, std::size_t);
template HeldRun encodeHeld<TextEncoding::shiftJis>(const Encoder<TextEncoding::shiftJis>&,
                                                    const std::uint8_t*, std::size_t, std::size_t,
                                                    std::uint8_t*, std::size_t);

namespace {

// Takes the line end or mark at d[i], whose bytes are all in memory, into
// out[o]; false for a pair-mode mark, which the reader leaves to the steps.
[[gnu::always_inline]] inline bool takeStop(const StopSteps& runs, const std::uint8_t* d,
                                            std::size_t& i, std::uint8_t* out, std::size_t& o,
                                            std::size_t& endMarks, std::size_t& lineHere) {
    // One table entry is chosen by both bytes, in place of the chain of tests in encodeHeld. "<"
    // (3C) gives 0, CR (0D) gives 1 and LF (0A) gives 2, so "<E" finds entry 0x045 and CR LF finds
    // entry 0x10A. Any other first byte would land on a wrong entry, so d[i] must be one of the
    // three.
    const std::uint8_t c0 = d[i], c1 = d[i + 1];
    // '<', CR and LF differ in their two lowest bits.
    const StopStep& step = runs.byFirstTwo[(c0 & 3u) << 8 | c1];
    if (step.pairMode) return false;
    // The digits are looked up for each kind of stop, even one that has none, which is why the
    // bytes ahead must be readable in all cases.
    const unsigned high = runs.digit[d[i + step.digitsAt]],
                   low = runs.digit[d[i + step.digitsAt + 1]];
    // A value of 16 or more counts as no digit. Values 1 and 15 give 0x1F; a first digit 1 with no
    // second gives 1; with no first digit the result is 0.
    const unsigned both = low < 16 ? high << 4 | low : high;
    const auto value = static_cast<std::uint8_t>(high < 16 ? both : 0);
    // Both bytes are stored every time and step.written decides how many are kept; a surplus one
    // is overwritten by what comes next. So `out` needs two bytes of room at o even for a stop
    // that writes less.
    out[o] = static_cast<std::uint8_t>(step.fixed | (value & step.valueMask));
    out[o + 1] = value;
    o += step.written;
    endMarks += step.endMarks;
    // The line end after an end mark is part of it.
    const std::uint8_t e = d[i + 5], e1 = d[i + 6];
    // The bracket gives 0 for no line end, 1 for a lone LF or CR and 2 for CR LF. endMark is used
    // as a mask on it, so for an end mark it must have both low bits set: a plain 1 would turn the
    // 2 of CR LF into 0.
    const std::size_t after =
        step.endMark & ((e == '\n') + (e == '\r') * (std::size_t{1} + (e1 == '\n')));
    lineHere += step.lines + (after != 0);
    i += step.skip + after;
    return true;
}

// One chunk: the translated bytes and the two bitmaps.
struct Chunk {
    std::size_t first = 0, count = 0; // where it starts in the held bytes, and how long
    // The spare 64 bytes let a copy of fixed size begin near the end of the chunk without leaving
    // the array.
    alignas(64) std::array<std::uint8_t, chunkBytes + 64> bytes;
    // Bit k of a bitmap tells of byte first + k: here whether it is "<", CR or LF, and in
    // `missing` whether it has no entry. Neither array is set until translateChunk fills it.
    alignas(64) std::array<std::uint8_t, bitmapBytes> stops;
    alignas(64) std::array<std::uint8_t, bitmapBytes> missing;
};

// Gives the bits from position `at` on, with bit 0 for `at` itself. For at = 13 it loads from byte
// 1 and shifts by 5, which leaves 59 true bits with zeros above; the fewest is 57, so callers must
// not look further. It reads eight bytes whatever is left, and counts on little-endian order.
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
    // Each entry holds the byte to write in its low half and, in its top bit, whether the
    // character has no entry, so one lookup gives both.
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
        // The top bit must be masked off first: the pack saturates signed words, so a word such as
        // 0x8020 would become 0 rather than 0x20.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(chunk.bytes.data() + g),
                         _mm_packus_epi16(_mm_and_si128(w0, low), _mm_and_si128(w1, low)));
        // The signed pack keeps each word's sign, so the sixteen top bits come out as one bit for
        // each byte: 0x8020 gives 1, 0x00FF gives 0.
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
    // bitsFrom can load up to eight bytes beyond the last group, and the chunk is used again for
    // shorter counts, so the tail is filled each time to keep old bits out.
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
    // Chunks end at least 16 bytes before the end of the readable bytes, which leaves room to look
    // ahead at a mark. With readable 100 and starts 200 this is 84: the first chunk takes 80 bytes
    // (if chunkBytes allows), the next count is 4 rounded down to 0, and the loop ends with the
    // rest unread.
    const std::size_t groupsEnd = std::min(starts, readable > 16 ? readable - 16 : 0);
    std::size_t chunkEnd = 0;
    while (i < starts) {
        // A mark can carry i beyond chunkEnd, so the next chunk starts at i itself and not at the
        // old end.
        if (i >= chunkEnd) {
            const std::size_t count =
                std::min(chunkBytes, groupsEnd > i ? groupsEnd - i : 0) & ~std::size_t{15};
            if (count == 0) break;
            translateChunk(runs, d, chunk, i, count);
            chunkEnd = i + count;
        }
        const std::size_t q = i - chunk.first;
        // The extra bit at runMove caps the run and keeps the word from being zero, for which
        // __builtin_ctzll has no defined result.
        const std::uint64_t stopWord = bitsFrom(chunk.stops.data(), q) | std::uint64_t{1}
                                                                             << runMove;
        const auto run = static_cast<std::size_t>(__builtin_ctzll(stopWord));
        // Copies runMove bytes however short the run is; those after the run are overwritten by
        // later output. `out` therefore needs runMove bytes of room at o, more than the final
        // count may suggest.
        std::memcpy(out + o, chunk.bytes.data() + q, runMove);
        // Bits from the stop onward are cut off, so a stop is not counted as a character without
        // an entry. A run of 5 keeps the mask 0x1F, a run of 0 keeps nothing.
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
        // In neither case is a stop known to be at i: the run met its cap, or the filling after
        // the chunk's end. A real stop that stands just at the cap is found on the next turn as a
        // run of 0.
        if (run == runMove || i >= chunkEnd) continue;

        // A line end or a mark at i, all in memory.
        if (i + 12 > readable || !takeStop(runs, d, i, out, o, endMarks, lineHere)) break;
    }
    return HeldRun{i, o, withoutCode, firstAt, firstLength, firstLine, endMarks, lineHere};
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The body is force-inlined here so that its bit counting is compiled for these instructions; it
// may run only on a processor that has them.
[[gnu::target("popcnt,bmi")]] HeldRun
encodeHeldOneByteWide(const OneByteRuns& runs, const std::uint8_t* d, std::size_t readable,
                      std::size_t starts, std::uint8_t* out, std::size_t line) {
    return encodeHeldOneByteBody(runs, d, readable, starts, out, line);
}
#endif

} // namespace

HeldRun encodeHeldOneByte(const OneByteRuns& runs, const std::uint8_t* d, std::size_t readable,
                          std::size_t starts, std::uint8_t* out, std::size_t line) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // The processor is asked once, on the first call, and the answer is kept for the later ones.
    static const bool wide = __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
    if (wide) return encodeHeldOneByteWide(runs, d, readable, starts, out, line);
#endif
    return encodeHeldOneByteBody(runs, d, readable, starts, out, line);
}

#if QUIBEX_UTF8_RUNS
namespace {

// As Chunk, with two more bitmaps: `covered` marks bytes that belong to a valid character begun
// earlier, `continuation` marks all bytes 80-BF, covered or not. A character's byte to write
// stands in the slot of its first byte.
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
    // coverIn starts at 0, so a chunk must begin where a character begins; encodeHeldUtf8 sees to
    // that by stepping over covered bytes before it asks for a new chunk.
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
            // An unsigned range test: less C2, the lead bytes become 0 to 32 hex and lower bytes
            // wrap to large values. E3 gives 21 and passes; C1 gives FF and fails.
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
            // Loads the lead byte lowest and the next three above it. This can read three bytes
            // beyond the chunk, which the margin in groupsEnd keeps readable.
            std::memcpy(&w, from + j, sizeof w);
            const bool continues =
                (((w & 0xC0C0C0C0u) ^ 0x80808080u) & runs.continuing[length]) == 0;
            // Puts the bits together as if the character had four bytes; the shift below then
            // drops six for each byte it lacks. For E3 81 82 that is 3 << 18, 1 << 12, 2 << 6 and
            // six stray bits, and after a shift by 6 it is 0x3042.
            const std::uint32_t all = (lead & std::uint32_t{runs.leadBits[length]}) << 18 |
                                      (w >> 8 & 0x3Fu) << 12 | (w >> 16 & 0x3Fu) << 6 |
                                      (w >> 24 & 0x3Fu);
            const std::uint32_t value = all >> (6 * (4 - length));
            // These tests must agree with characterAt, or the two readers would split the text
            // differently. The last one refuses D800-DFFF: the subtraction gives 0 to 7FF for
            // those, and smaller values wrap far above.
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
            // Only the first byte's slot is changed. The continuation bytes keep their own
            // translation, which is needed when a mark has taken the lead byte and they are read
            // alone.
            chunk.bytes[j] = static_cast<std::uint8_t>(none ? blank : static_cast<unsigned>(b));
            // Replaces the bit that the one-byte table set for the lead byte alone.
            missing = (missing & ~(std::uint64_t{1} << k)) | none << k;
            const std::uint64_t covers = (std::uint64_t{1} << (length - 1)) - 1;
            cover |= covers << k;
            // The same as covers >> (64 - k), split in two because a shift by 64 is undefined when
            // k is 0.
            past |= (covers >> 1) >> (63 - k);
        }
        const std::uint64_t covered = cover << 1 | coverIn;
        // Hands the covered bytes of the next block on to it. A four-byte character whose lead is
        // at k = 63 sets cover bit 63 and past = 3, so coverIn is 7: the next block's first three
        // bytes.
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
    // Must come after the clearing. It marks the bytes of a last character that reaches beyond the
    // chunk, so that the reader can step over them.
    std::memcpy(chunk.covered.data() + count / 8, &coverIn, 8);
}

} // namespace

// Finds runs as encodeHeldOneByteBody does, but writes only the bytes at character starts. It does
// not ask the processor itself: the caller must know that popcnt, bmi and bmi2 are there. Chunks
// are multiples of 64, so a longer tail can stay unread.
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
        // A mark may have taken a lead byte whose continuation bytes are still marked covered;
        // those must start characters here. The second term picks the unbroken ones from bit 0 up:
        // continuation 1011 gives 0011, and 0110 gives 0.
        const std::uint64_t startWord =
            ~bitsFrom(chunk.covered.data(), q) | (continuation & ~(continuation + 1) & afterStop);
        const std::uint64_t startBits = startWord & ((std::uint64_t{1} << run) - 1);
        // The bytes of the characters that start in the run, eight at a time.
        for (std::size_t k = 0; k < runMove; k += 8) {
            std::uint64_t eight;
            std::memcpy(&eight, chunk.bytes.data() + q + k, sizeof eight);
            const std::uint64_t chosen = startBits >> k & 0xFF;
            // Widens each chosen bit to a whole byte and gathers those bytes at the bottom. Chosen
            // 101 makes the mask 0xFF00FF, so bytes 0 and 2 become the first two of `packed` and o
            // rises by 2. Eight bytes are stored each time, so `out` needs that room at o.
            const std::uint64_t packed =
                _pext_u64(eight, _pdep_u64(chosen, 0x0101010101010101ull) * 0xFF);
            std::memcpy(out + o, &packed, sizeof packed);
            o += static_cast<std::size_t>(std::popcount(chosen));
        }
        const std::uint64_t missingWord = bitsFrom(chunk.missing.data(), q) & startBits;
        if (missingWord != 0 && withoutCode == 0) {
            firstAt = i + static_cast<std::size_t>(__builtin_ctzll(missingWord));
            // The bitmaps do not keep the length, so the character is decoded again, once at most
            // in a call. A byte that is a character of its own gives 1.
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
        // Set only once a stop has been taken, and cleared by the next run, since the bytes right
        // after the stop are the ones in doubt.
        afterStop = ~std::uint64_t{0};
    }
    return HeldRun{i, o, withoutCode, firstAt, firstLength, firstLine, endMarks, lineHere};
}
#endif

} // namespace quibex::classic_encoding
