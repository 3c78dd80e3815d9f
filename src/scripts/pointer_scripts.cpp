// pointer_scripts.cpp: extraction, placement and repointing through a
// pointer table.
#include "scripts/pointer_scripts.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <unordered_map>

#include "text/numbers.h"
#include "pointers/free_space.h"
#include "scripts/insertion.h"

namespace quibex {
namespace {

std::string hexOffset(std::int64_t value) {
    return value < 0 ? "-0x" + hexText(-value) : "0x" + hexText(value);
}

// An address of a window as the messages show it: "4000h".
std::string addressText(std::int64_t value) {
    std::string digits = hexText(value);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return digits + "h";
}

// The end codes that end a string as extraction reads it: the first one of
// a classic table; every one of a modern table, of any length, and in a
// switching set those of every table of the set.
std::vector<std::vector<std::uint8_t>> endCodes(const TableSet& tables) {
    if (tables.active.format == TableFormat::modern) return modernEndKeys(tables);
    std::vector<std::vector<std::uint8_t>> keys;
    if (const auto end = declaredCode(tables.active.firstEnd)) keys.push_back({*end});
    return keys;
}

// The length of the string at `offset` through its end code, as extraction
// reads it: the arguments of a control code, the second byte of a pair and
// the later bytes of a long entry are never its end, whatever their value.
// None when no end code comes within `maxLength` bytes.
std::optional<std::int64_t> lengthThroughEnd(const TableSet& tables, const ByteSource& rom,
                                             FileOffset offset, std::int64_t maxLength) {
    const std::int64_t stop = std::min(rom.length, offset + maxLength);
    if (offset >= stop) return std::nullopt;
    struct Reached {
        FilePosition last;
        bool endCode;
    };
    ExtractionOptions options;
    options.blockSize = static_cast<std::size_t>(std::min<std::int64_t>(maxLength, 4096));
    options.stringEnd = [](FilePosition last, bool endCode, std::size_t) {
        throw Reached{last, endCode};
    };
    try {
        extractScript(tables, rom, toPosition(offset), toPosition(stop - 1),
                      [](std::string_view) {}, options);
    } catch (const Reached& reached) {
        // A string the range cuts off has no end code within reach; one
        // whose last byte (an argument, a pair's second byte) lies past the
        // reach is too long as well.
        const std::int64_t length = toOffset(reached.last) + 1 - offset;
        if (reached.endCode && length <= maxLength) return length;
    }
    return std::nullopt;
}

std::string noEndText(const PointerRead& p, std::int64_t maxLength) {
    return "La stringa del puntatore #" + std::to_string(p.index) + " a " +
           hexOffset(p.target.offset) + " non finisce entro " + std::to_string(maxLength) +
           " byte: formato o base sbagliati?";
}

constexpr const char* noEndCodesText =
    "La tabella non ha codici di fine: servono per i testi dei puntatori.";

// The strings of a table read from the file: each distinct offset with
// its pointers and its length. Every pointer is checked first.
struct StringRead {
    FileOffset offset = 0;
    std::vector<std::int64_t> indexes; // ascending
    std::int64_t length = 0;
};

std::vector<StringRead> readStrings(const TableSet& tables, const ByteSource& rom,
                                    const PointerTable& table, const PointerTableRead& read,
                                    const std::string& inTable) {
    for (const PointerRead& p : read.pointers)
        if (const std::string bad = badPointerText(read.layout, p); !bad.empty())
            throw PointerError(inTable + bad);
    const std::vector<std::vector<std::uint8_t>> endKeys = endCodes(tables);
    if (endKeys.empty()) throw PointerError(noEndCodesText);
    std::vector<StringRead> strings;
    std::unordered_map<FileOffset, std::size_t> byOffset;
    for (const PointerRead& p : read.pointers) {
        if (p.isNull) continue;
        const auto [it, added] = byOffset.try_emplace(p.target.offset, strings.size());
        if (added) {
            const auto length = lengthThroughEnd(tables, rom, p.target.offset, table.maxLength);
            if (!length) throw PointerError(inTable + noEndText(p, table.maxLength));
            strings.push_back(StringRead{p.target.offset, {}, *length});
        }
        strings[it->second].indexes.push_back(p.index);
    }
    return strings;
}

// A mark line "<#0,2>" at `at` (a line's start): its indexes and the
// offset after its line end; none when the line is not one.
struct MarkLine {
    std::vector<std::int64_t> indexes;
    std::size_t next = 0;
};

std::optional<MarkLine> markLineAt(std::string_view s, std::size_t at) {
    if (s.substr(at, 2) != "<#") return std::nullopt;
    MarkLine mark;
    std::size_t i = at + 2;
    while (true) {
        const std::size_t digits = i;
        std::int64_t value = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (value < (std::int64_t{1} << 40)) value = value * 10 + (s[i] - '0');
            ++i;
        }
        if (i == digits) return std::nullopt;
        mark.indexes.push_back(value);
        if (i < s.size() && s[i] == ',') {
            ++i;
            continue;
        }
        break;
    }
    if (i >= s.size() || s[i] != '>') return std::nullopt;
    ++i;
    if (i == s.size()) {
        mark.next = i;
        return mark;
    }
    if (s[i] == '\r') {
        ++i;
        if (i < s.size() && s[i] == '\n') ++i;
    } else if (s[i] == '\n') {
        ++i;
    } else {
        return std::nullopt; // more on the line: it is text
    }
    mark.next = i;
    return mark;
}

// The line from `at`: where its text ends and where the next line
// begins (a line ends at CR LF, LF or CR, or at the end of the script).
struct LineSpan {
    std::size_t textEnd = 0, next = 0;
};

LineSpan lineFrom(std::string_view s, std::size_t at) {
    std::size_t i = at;
    while (i < s.size() && s[i] != '\r' && s[i] != '\n')
        ++i;
    LineSpan line{i, i};
    if (i < s.size()) line.next = s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n' ? i + 2 : i + 1;
    return line;
}

// The pieces of a pointer script: the mark's indexes, the text's bytes
// (from `first`, `count` long) and the lines of the mark and the text.
struct Piece {
    std::vector<std::int64_t> indexes;
    std::size_t first = 0, count = 0;
    std::size_t markLine = 0, textLine = 0;
};

// Where a pointer script's first line begins: after the UTF-8 byte-order
// mark some editors put first. It is no text (a pointer script has none
// before its first mark).
std::size_t scriptStart(std::string_view s) {
    return s.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
}

std::vector<Piece> splitScript(std::string_view s) {
    std::vector<Piece> pieces;
    std::size_t line = 1;
    for (std::size_t at = scriptStart(s); at < s.size();) {
        if (auto mark = markLineAt(s, at)) {
            if (!pieces.empty()) pieces.back().count = at - pieces.back().first;
            Piece p;
            p.indexes = std::move(mark->indexes);
            p.markLine = line;
            p.first = mark->next;
            p.textLine = line + 1;
            pieces.push_back(std::move(p));
            at = mark->next;
            ++line;
            continue;
        }
        // Any other line: text of the piece before it.
        const LineSpan text = lineFrom(s, at);
        if (pieces.empty() && s.substr(at, 2) == "<#")
            throw PointerError("Riga " + std::to_string(line) +
                               ": comincia con \"<#\" ma non e' una riga di segno: il segno sta da "
                               "solo sulla sua riga.");
        if (pieces.empty() && text.textEnd > at)
            throw PointerError("Riga " + std::to_string(line) +
                               ": c'e' testo prima del primo segno di puntatore (<#0>): ogni "
                               "testo va dopo il segno dei suoi puntatori.");
        at = text.next;
        ++line;
    }
    if (!pieces.empty()) pieces.back().count = s.size() - pieces.back().first;
    return pieces;
}

// A line that begins as a mark but has more on it (a blank after the ">",
// a blank inside) is text, and its pointer then has none: the first such
// line is named.
std::string brokenMarkHint(std::string_view s) {
    std::size_t line = 1;
    for (std::size_t at = scriptStart(s); at < s.size(); ++line) {
        if (s.substr(at, 2) == "<#" && !markLineAt(s, at))
            return " (la riga " + std::to_string(line) +
                   " comincia con \"<#\" ma non e' una riga di segno: il segno sta da solo sulla sua "
                   "riga)";
        at = lineFrom(s, at).next;
    }
    return {};
}

// Runs of bytes to write, ascending; touching runs become one.
std::vector<std::pair<FileOffset, std::vector<std::uint8_t>>>
mergedWrites(std::vector<std::pair<FileOffset, std::vector<std::uint8_t>>> writes) {
    std::sort(writes.begin(), writes.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<FileOffset, std::vector<std::uint8_t>>> out;
    for (auto& w : writes) {
        if (w.second.empty()) continue;
        if (!out.empty() &&
            out.back().first + static_cast<FileOffset>(out.back().second.size()) == w.first) {
            out.back().second.insert(out.back().second.end(), w.second.begin(), w.second.end());
        } else {
            out.push_back(std::move(w));
        }
    }
    return out;
}

} // namespace

PointerTableRead readPointerTable(const PointerTable& table, const ByteSource& rom) {
    std::array<std::uint8_t, 4> head{};
    const auto headCount = static_cast<std::size_t>(std::min<std::int64_t>(rom.length, 4));
    rom.read(0, std::span(head.data(), headCount));
    PointerTableRead read;
    read.layout = layoutIn(table, rom.length, std::span(head.data(), headCount));
    const PointerLayout& l = read.layout;
    const std::int64_t size = l.high ? 1 : pointerSize(l.format);
    const std::int64_t last = l.count - 1;
    // Every slot inside the file, or the table is declared wrong.
    for (FileOffset at : {slotOffset(l, last) + size - 1, l.high ? *l.high + last * l.stride : 0}) {
        if (at >= rom.length)
            throw PointerError("La tabella \"" + table.name + "\" va oltre la fine del file (" +
                               hexOffset(rom.length) + "): il puntatore #" +
                               std::to_string(last) + " sarebbe a " +
                               hexOffset(slotOffset(l, last)) + ".");
    }
    auto readRun = [&](FileOffset first, std::int64_t bytes) {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(bytes));
        rom.read(first, out);
        return out;
    };
    const std::vector<std::uint8_t> low = readRun(l.start, last * l.stride + size);
    std::vector<std::uint8_t> high;
    if (l.high) high = readRun(*l.high, last * l.stride + 1);
    read.pointers.resize(static_cast<std::size_t>(l.count));
    for (std::int64_t i = 0; i < l.count; ++i) {
        PointerRead& p = read.pointers[static_cast<std::size_t>(i)];
        p.index = i;
        p.slot = slotOffset(l, i);
        const std::size_t at = static_cast<std::size_t>(i * l.stride);
        p.value = valueFromBytes(l, std::span(low.data() + at, static_cast<std::size_t>(size)),
                                 l.high ? high[at] : std::uint8_t{0});
        p.isNull = isNullPointer(l, p.value);
        if (!p.isNull) p.target = targetOf(l, p.value, p.slot);
    }
    return read;
}

std::string badPointerText(const PointerLayout& l, const PointerRead& p) {
    if (p.isNull || p.target.kind == PointerTarget::Kind::offset) return {};
    const std::string who = "Il puntatore #" + std::to_string(p.index) + " (a " +
                            hexOffset(p.slot) + ", valore " + valueText(l, p.value) + ") porta ";
    switch (p.target.kind) {
    case PointerTarget::Kind::outsideWindow:
        return who + "fuori dalla finestra " + addressText(p.target.window.first) + "-" +
               addressText(p.target.window.last) + ".";
    case PointerTarget::Kind::beforeFile:
        return who + "a " + hexOffset(p.target.offset) + ", prima dell'inizio del file.";
    case PointerTarget::Kind::pastEnd:
        return who + "a " + hexOffset(p.target.offset) + ", oltre la fine del file (" +
               hexOffset(l.fileLength) + ").";
    default:
        return {};
    }
}

std::optional<std::int64_t> stringLength(const TableSet& tables, const ByteSource& rom,
                                         FileOffset offset, std::int64_t maxLength) {
    return lengthThroughEnd(tables, rom, offset, maxLength);
}

void extractPointerScript(const TableSet& tables, const ByteSource& rom, const PointerTable& table,
                          const ScriptSink& sink) {
    const PointerTableRead read = readPointerTable(table, rom);
    const std::vector<StringRead> strings = readStrings(tables, rom, table, read, "");
    std::string mark;
    for (const StringRead& s : strings) {
        mark = "<#";
        for (std::size_t i = 0; i < s.indexes.size(); ++i) {
            if (i > 0) mark += ',';
            mark += std::to_string(s.indexes[i]);
        }
        mark += ">\r\n";
        sink(mark);
        ExtractionOptions options;
        options.blockSize = static_cast<std::size_t>(std::max<std::int64_t>(s.length, 256));
        extractScript(tables, rom, toPosition(s.offset), toPosition(s.offset + s.length - 1), sink,
                      options);
    }
}

namespace {

// The line ends in `s` (CR LF, LF or CR each one), where `s` does not end
// with the CR of a CR LF.
std::size_t lineEndsIn(std::string_view s) {
    // Every CR and every LF, less the LF of each CR LF: loops the compiler
    // runs many bytes at a time.
    std::size_t n = 0;
    for (const char c : s)
        n += static_cast<std::size_t>(c == '\r') + static_cast<std::size_t>(c == '\n');
    for (std::size_t i = 1; i < s.size(); ++i)
        n -= static_cast<std::size_t>(s[i] == '\n') & static_cast<std::size_t>(s[i - 1] == '\r');
    return n;
}

} // namespace

namespace {

// The line of the first mark line in `s`, whose first line begins at
// `start`. A mark line starts with "<#" at a line's start: only the "#"
// bytes, few in a script, are looked at.
std::optional<std::size_t> firstMarkLineFrom(std::string_view s, std::size_t start) {
    for (std::size_t i = start;;) {
        if (i >= s.size()) return std::nullopt;
        const void* hash = std::memchr(s.data() + i, '#', s.size() - i);
        if (hash == nullptr) return std::nullopt;
        const auto h = static_cast<std::size_t>(static_cast<const char*>(hash) - s.data());
        if (h > start && s[h - 1] == '<' &&
            (h - 1 == start || s[h - 2] == '\r' || s[h - 2] == '\n') && markLineAt(s, h - 1))
            return 1 + lineEndsIn(s.substr(0, h - 1));
        i = h + 1;
    }
}

} // namespace

std::optional<std::size_t> firstPointerMarkLine(std::string_view script) {
    return firstMarkLineFrom(script, scriptStart(script));
}

std::optional<std::size_t> firstPointerMarkLine(const ByteSource& script, std::size_t blockSize) {
    blockSize = std::max<std::size_t>(blockSize, 1);
    // The whole lines read so far are looked at; the last one, maybe cut
    // off by the block, waits for the next block.
    std::string held;
    // The whole lines looked at before `held`: their line ends are only
    // counted once a mark line is found (mostly never), read again.
    FileOffset before = 0;
    const auto linesBefore = [&]() {
        std::size_t lines = 0;
        std::string again;
        bool carriedCr = false; // the block before ended with a CR
        for (FileOffset from = 0; from < before;) {
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(before - from, static_cast<std::int64_t>(blockSize)));
            again.resize(n);
            script.read(from, std::span(reinterpret_cast<std::uint8_t*>(again.data()), n));
            from += static_cast<FileOffset>(n);
            // A CR LF cut by the blocks is one line end.
            lines += lineEndsIn(again) - static_cast<std::size_t>(carriedCr && again[0] == '\n');
            carriedCr = again.back() == '\r';
        }
        return lines;
    };
    bool atScriptStart = true; // held begins with the script's first bytes
    for (FileOffset at = 0;;) {
        const bool last = at >= script.length;
        if (!last) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(
                script.length - at, static_cast<std::int64_t>(blockSize)));
            const std::size_t old = held.size();
            held.resize(old + n);
            script.read(at, std::span(reinterpret_cast<std::uint8_t*>(held.data() + old), n));
            at += static_cast<FileOffset>(n);
        }
        // A byte-order mark is looked for once its three bytes are read.
        if (atScriptStart && held.size() < 3 && !last) continue;
        std::size_t cut = held.size();
        if (!last) {
            // Through the last line end; a CR at the very end may be the
            // first half of a CR LF, so its line waits too.
            std::size_t end = held.size();
            if (end > 0 && held[end - 1] == '\r') --end;
            const std::size_t lineEnd = std::string_view(held).substr(0, end).find_last_of("\r\n");
            cut = lineEnd == std::string_view::npos ? 0 : lineEnd + 1;
        }
        const std::string_view lines = std::string_view(held).substr(0, cut);
        const std::size_t start = atScriptStart ? scriptStart(held) : 0;
        if (const auto line = firstMarkLineFrom(lines, std::min(start, lines.size())))
            return linesBefore() + *line;
        if (last) return std::nullopt;
        if (cut == 0) continue;
        atScriptStart = false;
        before += static_cast<FileOffset>(cut);
        held.erase(0, cut);
    }
}

std::string pointerMarksText(std::size_t line) {
    return "Lo script ha segni di puntatore (riga " + std::to_string(line) +
           "): va inserito con --puntatori.";
}

PointerInsertion planPointerInsertion(const TableSet& tables, const ByteSource& rom,
                                      const Project& project, const PointerTable& table,
                                      std::string_view script) {
    const PointerTableRead read = readPointerTable(table, rom);
    const PointerLayout& l = read.layout;
    const std::vector<std::vector<std::uint8_t>> endKeys = endCodes(tables);
    if (endKeys.empty()) throw PointerError(noEndCodesText);

    // The pieces, each index once, of a pointer that has a string.
    const std::vector<Piece> pieces = splitScript(script);
    std::vector<std::size_t> pieceOf(static_cast<std::size_t>(l.count), SIZE_MAX);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const std::string at = "Riga " + std::to_string(pieces[k].markLine) + ": il puntatore #";
        for (std::int64_t i : pieces[k].indexes) {
            if (i >= l.count)
                throw PointerError(at + std::to_string(i) + " non c'e': la tabella \"" + table.name +
                                   "\" ne ha " + std::to_string(l.count) + " (da #0 a #" +
                                   std::to_string(l.count - 1) + ").");
            std::size_t& slot = pieceOf[static_cast<std::size_t>(i)];
            if (slot != SIZE_MAX)
                throw PointerError(at + std::to_string(i) + " c'e' gia' alla riga " +
                                   std::to_string(pieces[slot].markLine) + ".");
            if (read.pointers[static_cast<std::size_t>(i)].isNull)
                throw PointerError(at + std::to_string(i) + " e' nullo: non ha un testo.");
            slot = k;
        }
    }
    for (const PointerRead& p : read.pointers)
        if (!p.isNull && pieceOf[static_cast<std::size_t>(p.index)] == SIZE_MAX)
            throw PointerError("Il puntatore #" + std::to_string(p.index) +
                               " non ha un testo nello script" + brokenMarkHint(script) + ".");

    // Each piece encoded as a list insertion encodes it; equal blocks are
    // one string.
    PointerInsertion plan;
    struct Block {
        std::vector<std::uint8_t> bytes;
        std::vector<std::int64_t> indexes;
        std::size_t textLine = 0;
    };
    std::vector<Block> blocks;
    std::unordered_map<std::string, std::size_t> blockByBytes;
    std::vector<std::size_t> blockOfPiece(pieces.size());
    std::vector<ScriptRange> ranges;
    ranges.reserve(pieces.size());
    for (const Piece& piece : pieces)
        ranges.push_back(ScriptRange{piece.first, piece.count});
    std::vector<EncodedScript> encodedPieces = encodePiecesWithReport(tables, script, ranges);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const Piece& piece = pieces[k];
        EncodedScript encoded = std::move(encodedPieces[k]);
        if (!encoded.refusal.empty()) {
            // "Riga N: ..." of the piece, told by the script's own line.
            std::string text = encoded.refusal;
            if (text.rfind("Riga ", 0) == 0) {
                const std::size_t colon = text.find(':');
                const std::size_t line = std::stoul(text.substr(5, colon - 5));
                text = "Riga " + std::to_string(piece.textLine + line - 1) + text.substr(colon);
            }
            throw PointerError(text);
        }
        if (!endsWithKey(encoded.bytes, endKeys)) {
            // Blank lines left after the end code (a hand-edited script) are
            // named on their line, where the user sees them.
            const std::string_view text = script.substr(piece.first, piece.count);
            const std::size_t kept = text.find_last_not_of("\r\n") + 1;
            if (kept > 0 && kept < text.size()) {
                const ScriptRange trimmed{piece.first, kept};
                const std::vector<EncodedScript> shorter =
                    encodePiecesWithReport(tables, script, std::span(&trimmed, 1));
                const std::vector<std::uint8_t>& bytes = shorter.front().bytes;
                if (endsWithKey(bytes, endKeys)) {
                    std::size_t line = piece.textLine + 1;
                    for (std::size_t i = 0; i < kept; ++i)
                        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= kept || text[i + 1] != '\n')))
                            ++line;
                    throw PointerError("Riga " + std::to_string(line) +
                                       ": una riga vuota dopo il codice di fine del puntatore #" +
                                       std::to_string(piece.indexes[0]) + ": va tolta.");
                }
            }
            throw PointerError("Riga " + std::to_string(piece.textLine) +
                               ": il testo del puntatore #" + std::to_string(piece.indexes[0]) +
                               " non finisce con un codice di fine.");
        }
        if (static_cast<std::int64_t>(encoded.bytes.size()) > table.maxLength)
            throw PointerError("Riga " + std::to_string(piece.textLine) + ": il testo del puntatore #" +
                               std::to_string(piece.indexes[0]) + " e' di " +
                               std::to_string(encoded.bytes.size()) + " byte, oltre \"massimo\" (" +
                               std::to_string(table.maxLength) +
                               "): l'estrazione non lo rileggerebbe.");
        if (encoded.withoutCode > 0) {
            if (plan.withoutCode == 0) {
                plan.firstWithoutCode = encoded.firstWithoutCode;
                plan.firstLine = piece.textLine + encoded.firstLine - 1;
            }
            plan.withoutCode += encoded.withoutCode;
        }
        std::string key(encoded.bytes.begin(), encoded.bytes.end());
        const auto [it, added] = blockByBytes.try_emplace(std::move(key), blocks.size());
        if (added) blocks.push_back(Block{std::move(encoded.bytes), {}, piece.textLine});
        blockOfPiece[k] = it->second;
    }
    // Each block's pointers, ascending; blocks go in the order of their
    // lowest pointer.
    for (std::int64_t i = 0; i < l.count; ++i) {
        const std::size_t k = pieceOf[static_cast<std::size_t>(i)];
        if (k != SIZE_MAX) blocks[blockOfPiece[k]].indexes.push_back(i);
    }
    std::vector<std::size_t> order(blocks.size());
    for (std::size_t b = 0; b < blocks.size(); ++b)
        order[b] = b;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return blocks[a].indexes.front() < blocks[b].indexes.front();
    });

    // The free space: the table's spaces, then the shared ones, without
    // the strings the other tables still point to. (The project file was
    // refused if a space held a pointer slot.)
    std::vector<Span> taken;
    for (const PointerTable& other : project.tables) {
        if (&other == &table) continue;
        const PointerTableRead otherRead = readPointerTable(other, rom);
        for (const StringRead& s :
             readStrings(tables, rom, other, otherRead, "Nella tabella \"" + other.name + "\": "))
            taken.push_back(Span{s.offset, s.offset + s.length - 1});
    }
    // Bytes past the end of the file are no free space: nothing is placed
    // there and they are not counted as left.
    taken.push_back(Span{rom.length, std::numeric_limits<FileOffset>::max() / 2});
    std::vector<std::vector<Span>> spaces;
    for (const DeclaredSpace& d : table.spaces)
        spaces.push_back(withoutTaken({d.span}, taken));
    for (const DeclaredSpace& d : project.shared)
        spaces.push_back(withoutTaken({d.span}, taken));
    FreeSpace space(spaces, bankSize(l), bankOrigin(l));

    std::vector<std::pair<FileOffset, std::vector<std::uint8_t>>> writes;
    // Pointers of one table reach the same offsets unless they count from
    // their own place.
    const bool sameReach = !(isLinearFormat(l.format) && l.relative == RelativeTo::pointer);
    // A pointer can reach its offsets except the one its `nullo` value
    // points to: a string there would read back as no string.
    auto reachFrom = [&l](FileOffset slot) {
        std::vector<Span> spans = reachOf(l, slot);
        if (l.nullValue) {
            const PointerTarget null = targetOf(l, *l.nullValue, slot);
            if (null.kind == PointerTarget::Kind::offset)
                spans = withoutTaken(std::move(spans), {Span{null.offset, null.offset}});
        }
        return spans;
    };
    const std::vector<Span> tableReach = reachFrom(l.start);
    std::vector<Span> reach;
    for (std::size_t b : order) {
        Block& block = blocks[b];
        const auto length = static_cast<std::int64_t>(block.bytes.size());
        if (sameReach) {
            reach = tableReach;
        } else {
            reach = reachFrom(slotOffset(l, block.indexes[0]));
            for (std::size_t j = 1; j < block.indexes.size(); ++j) {
                const std::vector<Span> more = reachFrom(slotOffset(l, block.indexes[j]));
                reach = intersection(reach, more);
            }
        }
        const std::optional<FileOffset> at = space.place(length, table.align, reach);
        if (!at) {
            const FreeSpace::Left left = space.leftWithin(reach);
            throw PointerError("Non c'e' posto per il testo del puntatore #" +
                               std::to_string(block.indexes[0]) + " (riga " +
                               std::to_string(block.textLine) + ", " + std::to_string(length) +
                               " byte): nello spazio che raggiunge restano " +
                               std::to_string(left.bytes) + " byte, in pezzi di al piu' " +
                               std::to_string(left.largest) + ".");
        }
        for (std::int64_t i : block.indexes) {
            const PointerRead& p = read.pointers[static_cast<std::size_t>(i)];
            const std::optional<std::uint64_t> value = valueFor(l, *at, p.value, p.slot);
            // Read back through the format: the pointer must give the place.
            const PointerTarget back =
                value ? targetOf(l, *value, p.slot) : PointerTarget{PointerTarget::Kind::pastEnd, 0, {}};
            if (!value || back.kind != PointerTarget::Kind::offset || back.offset != *at ||
                isNullPointer(l, *value))
                throw PointerError("Il puntatore #" + std::to_string(i) + " non si puo' scrivere per " +
                                   hexOffset(*at) + ": riletto non porta li'.");
            const PointerBytes bytes = bytesFromValue(l, *value);
            const std::uint8_t* lowBytes = bytes.low.data();
            const std::vector<std::uint8_t> check(lowBytes, lowBytes + bytes.low.size());
            if (valueFromBytes(l, check, bytes.high) != *value)
                throw PointerError("Il puntatore #" + std::to_string(i) + " non si puo' scrivere per " +
                                   hexOffset(*at) + ": riletto non porta li'.");
            writes.emplace_back(p.slot, bytes.low);
            if (l.high) writes.emplace_back(*l.high + i * l.stride, std::vector<std::uint8_t>{bytes.high});
            ++plan.pointers;
        }
        plan.textBytes += length;
        ++plan.texts;
        writes.emplace_back(*at, std::move(block.bytes));
    }
    plan.freeLeft = space.freeBytes();
    plan.writes = mergedWrites(std::move(writes));
    return plan;
}

std::string pointerInsertedText(const PointerInsertion& p) {
    return "Inseriti " + std::to_string(p.texts) + (p.texts == 1 ? " testo" : " testi") + " in " +
           std::to_string(p.textBytes) + " byte, " + std::to_string(p.pointers) +
           (p.pointers == 1 ? " puntatore riscritto" : " puntatori riscritti") +
           "; restano liberi " + std::to_string(p.freeLeft) + " byte.";
}

std::string pointerTableSummary(const Project& project, const PointerTable& table,
                                const PointerTableRead& read) {
    const PointerLayout& l = read.layout;
    std::vector<FileOffset> targets;
    for (const PointerRead& p : read.pointers)
        if (!p.isNull && p.target.kind == PointerTarget::Kind::offset)
            targets.push_back(p.target.offset);
    std::sort(targets.begin(), targets.end());
    const auto texts = std::unique(targets.begin(), targets.end()) - targets.begin();
    std::vector<Span> declared;
    for (const DeclaredSpace& d : table.spaces)
        declared.push_back(d.span);
    for (const DeclaredSpace& d : project.shared)
        declared.push_back(d.span);
    std::int64_t bytes = 0, pieces = 0;
    for (const Span& s : merged(declared)) {
        bytes += s.size();
        ++pieces;
    }
    std::string line = table.name + ": " + std::to_string(l.count) +
                       (l.count == 1 ? " puntatore " : " puntatori ") +
                       std::string(pointerFormatName(l.format)) + " da " + hexOffset(l.start);
    if (l.high) line += " (alti da " + hexOffset(*l.high) + ")";
    line += ", passo " + std::to_string(l.stride) + "; " + std::to_string(texts) +
            (texts == 1 ? " testo" : " testi") + "; spazio " + std::to_string(bytes) + " byte in " +
            std::to_string(pieces) + (pieces == 1 ? " pezzo" : " pezzi");
    return line;
}

std::string pointerLine(const PointerLayout& l, const PointerRead& p) {
    std::string line = "#" + std::to_string(p.index) + " " + hexOffset(p.slot) + " " +
                       valueText(l, p.value) + " -> ";
    if (p.isNull) return line + "nullo";
    switch (p.target.kind) {
    case PointerTarget::Kind::offset:
        return line + hexOffset(p.target.offset);
    case PointerTarget::Kind::outsideWindow:
        return line + "FUORI";
    default:
        return line + hexOffset(p.target.offset) + " FUORI";
    }
}

} // namespace quibex
