// classic_encoder.cpp: the classic encoder's reading of a script, the
// bytes held in memory through the readers of classic_encoder_runs.h and
// the rest (and everything, step by step) one character or mark at a time.
#include "scripts/classic_encoder.h"

#include <algorithm>
#include <optional>

#include "scripts/classic_encoder_runs.h"

namespace quibex {
namespace classic_encoding {
namespace {

// What the encoding takes from the table, built once for any number of
// scripts (a pointer table's pieces are each a script of their own).
template <TextEncoding encoding> struct Prepared {
    Encoder<encoding> enc;
    std::optional<OneByteRuns> runs;
#if QUIBEX_UTF8_RUNS
    std::optional<Utf8Runs> utf8Runs;
#endif
    explicit Prepared(const TableSet& tables, bool forSearch = false) : enc(tables) {
        if (forSearch) enc.longerCodes = &tables.active;
        if constexpr (Encoder<encoding>::oneByteCharacters) runs.emplace(enc);
#if QUIBEX_UTF8_RUNS
        // Zen 1 and Zen 2 cores run the bit gather in microcode, many times
        // slower; there the reading stays a character at a time.
        if constexpr (encoding == TextEncoding::utf8)
            if (__builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
                !__builtin_cpu_is("znver1") && !__builtin_cpu_is("znver2"))
                utf8Runs.emplace(enc);
#endif
    }
    Prepared(const Prepared&) = delete; // the runs hold on to enc
    Prepared& operator=(const Prepared&) = delete;
};

template <TextEncoding encoding>
EncodedScript encodeIn(const Prepared<encoding>& prepared, const ByteSource& source,
                       FilePosition start, FilePosition end, std::size_t blockSize,
                       bool stepByStep, const BlockSink* sink = nullptr) {
    EncodedScript result;
    // The block is written through an index: a script byte gives at most one
    // byte, but for a mark that the range end cuts off. With a sink, only
    // about a block's worth is held: it goes out whenever that much is made.
    std::vector<std::uint8_t> streamed;
    std::vector<std::uint8_t>& block = sink != nullptr ? streamed : result.bytes;
    const auto scriptLength = static_cast<std::size_t>(end - start + 1);
    const std::size_t pieceSize = std::max<std::size_t>(blockSize, 64);
    block.resize((sink != nullptr ? std::min(scriptLength, pieceSize) : scriptLength) + 16);
    std::size_t used = 0;
    auto handOn = [&] {
        if (used == 0) return;
        (*sink)(std::span<const std::uint8_t>(block.data(), used));
        result.length += used;
        used = 0;
    };
    auto put = [&block, &used](std::uint8_t b) {
        if (used == block.size()) block.resize(2 * used);
        block[used++] = b;
    };
    std::size_t line = 1;

    const Encoder<encoding>& enc = prepared.enc;
    const std::optional<OneByteRuns>& runs = prepared.runs;
#if QUIBEX_UTF8_RUNS
    const std::optional<Utf8Runs>& utf8Runs = prepared.utf8Runs;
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
        if (sink != nullptr && used >= pieceSize) handOn();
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
            std::span<const std::uint8_t> longer;
            if (b < 0 && enc.longerCodes != nullptr) {
                std::string text;
                for (int k = 0; k < character.length; ++k)
                    text += static_cast<char>(at(p + k));
                longer = enc.longerCodeFor(text);
            }
            if (b >= 0) {
                put(static_cast<std::uint8_t>(b));
            } else if (!longer.empty()) {
                for (const std::uint8_t k : longer)
                    put(k);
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
                // Not a mark: the "<" is a text when an entry has it, else
                // it is dropped; the letter is read as text.
                if (const int b = enc.byteFor('<'); b >= 0) put(static_cast<std::uint8_t>(b));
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
    if (sink != nullptr) {
        handOn();
        return result;
    }
    block.resize(used);
    result.length = used;
    return result;
}

template <TextEncoding encoding>
EncodedScript encodeOne(const TableSet& tables, const ByteSource& source, FilePosition start,
                        FilePosition end, std::size_t blockSize, bool stepByStep,
                        const BlockSink* sink) {
    const Prepared<encoding> prepared(tables);
    return encodeIn(prepared, source, start, end, blockSize, stepByStep, sink);
}

template <TextEncoding encoding>
std::vector<EncodedScript> encodeMany(const TableSet& tables, std::string_view script,
                                      std::span<const ScriptRange> pieces) {
    const Prepared<encoding> prepared(tables);
    const ByteSource source = memorySource(
        std::span(reinterpret_cast<const std::uint8_t*>(script.data()), script.size()));
    std::vector<EncodedScript> out;
    out.reserve(pieces.size());
    for (const ScriptRange& piece : pieces) {
        if (piece.count == 0) {
            out.emplace_back();
            continue;
        }
        const FilePosition start = toPosition(static_cast<FileOffset>(piece.offset));
        // Reads of the piece's size: a short piece takes no large buffer.
        out.push_back(encodeIn(prepared, source, start,
                               start + static_cast<FilePosition>(piece.count) - 1,
                               std::max<std::size_t>(piece.count, 256), false));
    }
    return out;
}

} // namespace
} // namespace classic_encoding

std::vector<EncodedScript> encodeClassicPieces(const TableSet& tables, std::string_view script,
                                               std::span<const ScriptRange> pieces) {
    using namespace classic_encoding;
    switch (tables.active.encoding) {
    case TextEncoding::utf8:
        return encodeMany<TextEncoding::utf8>(tables, script, pieces);
    case TextEncoding::shiftJis:
        return encodeMany<TextEncoding::shiftJis>(tables, script, pieces);
    case TextEncoding::cp437:
        break;
    }
    return encodeMany<TextEncoding::cp437>(tables, script, pieces);
}

EncodedScript encodeClassicScript(const TableSet& tables, const ByteSource& source,
                                  FilePosition start, FilePosition end, std::size_t blockSize,
                                  bool stepByStep, const BlockSink* sink) {
    using namespace classic_encoding;
    if (start > end) return {};
    switch (tables.active.encoding) {
    case TextEncoding::utf8:
        return encodeOne<TextEncoding::utf8>(tables, source, start, end, blockSize, stepByStep,
                                             sink);
    case TextEncoding::shiftJis:
        return encodeOne<TextEncoding::shiftJis>(tables, source, start, end, blockSize, stepByStep,
                                                 sink);
    case TextEncoding::cp437:
        break;
    }
    return encodeOne<TextEncoding::cp437>(tables, source, start, end, blockSize, stepByStep, sink);
}

EncodedScript encodeClassicSearchText(const TableSet& tables, std::string_view script) {
    using namespace classic_encoding;
    if (script.empty()) return {};
    const ByteSource source = memorySource(
        std::span(reinterpret_cast<const std::uint8_t*>(script.data()), script.size()));
    const auto end = static_cast<FilePosition>(script.size());
    auto encode = [&]<TextEncoding encoding>() {
        const Prepared<encoding> prepared(tables, true);
        return encodeIn(prepared, source, 1, end, scriptBlockSize, true);
    };
    switch (tables.active.encoding) {
    case TextEncoding::utf8:
        return encode.template operator()<TextEncoding::utf8>();
    case TextEncoding::shiftJis:
        return encode.template operator()<TextEncoding::shiftJis>();
    case TextEncoding::cp437:
        break;
    }
    return encode.template operator()<TextEncoding::cp437>();
}

EncodedScript encodeScriptStepByStep(const TableSet& tables, const ByteSource& source,
                                     FilePosition start, FilePosition end) {
    if (start < 1) start = 1;
    if (end > source.length) end = source.length;
    return encodeClassicScript(tables, source, start, end, scriptBlockSize, true);
}

} // namespace quibex
