// modern_extract.cpp: extraction through a modern table. At each byte the
// codes come first (an end code ends the string, a line-break code writes
// its label and a line end, a control code its label and its argument
// bytes as raw-byte marks); then the longest entry whose bytes are there;
// a byte that starts none is a raw-byte mark. No byte of the range is
// left out.
//
// As with classic tables, runs of characters whose bytes are all held in
// memory are decoded straight into the output block; a character near the
// end of the held bytes, or with a text too long for a run, is decoded one
// at a time through the byte window.
#include "scripts/modern_extract.h"

#include "scripts/chunked_extraction.h"
#include "scripts/script_block.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace quibex {
namespace {

constexpr int noByte = ByteWindow::noByte;

// The keys of the long entries as a trie of bytes, to find the longest key
// at a position in as many steps as it has bytes. Its nodes sit in one
// array; a node with many children finds a byte in a table of 256, the
// others in a short list.
class KeyTrie {
  public:
    explicit KeyTrie(const CharTable& table) {
        // Built as lists of children first, then laid out flat.
        std::vector<std::vector<std::pair<std::uint8_t, std::uint32_t>>> children(1);
        std::vector<std::int32_t> entries(1, -1);
        for (std::uint32_t i = 0; i < table.longEntries.size(); ++i) {
            std::uint32_t node = 0;
            const auto& key = table.longEntries[i].key;
            longestKey_ = std::max(longestKey_, key.size());
            for (const std::uint8_t b : key) {
                std::uint32_t next = 0;
                for (const auto& [childByte, index] : children[node])
                    if (childByte == b) next = index;
                if (next == 0) {
                    next = static_cast<std::uint32_t>(children.size());
                    children[node].emplace_back(b, next);
                    children.emplace_back();
                    entries.push_back(-1);
                }
                node = next;
            }
            // The earliest line with a key holds.
            if (entries[node] < 0) entries[node] = static_cast<std::int32_t>(i);
        }
        nodes_.resize(children.size());
        for (std::size_t n = 0; n < children.size(); ++n) {
            Node& node = nodes_[n];
            node.entry = entries[n];
            auto& list = children[n];
            std::sort(list.begin(), list.end());
            node.count = static_cast<std::uint32_t>(list.size());
            // The root always has a table: every lookup starts there.
            node.dense = n == 0 || list.size() > 8;
            if (node.dense) {
                node.first = static_cast<std::uint32_t>(dense_.size());
                dense_.resize(dense_.size() + 256, 0);
                for (const auto& [b, index] : list)
                    dense_[node.first + b] = index;
            } else {
                node.first = static_cast<std::uint32_t>(childBytes_.size());
                for (const auto& [b, index] : list) {
                    childBytes_.push_back(b);
                    childNodes_.push_back(index);
                }
            }
        }
    }

    // The longest key of any entry.
    std::size_t longestKey() const { return longestKey_; }

    // The entry with the longest key that the bytes from `p` start, or -1;
    // `length` gets its key's length.
    template <typename ByteAt>
    int longest(ByteAt&& byteAt, FilePosition p, std::size_t& length) const {
        std::uint32_t node = 0;
        int found = -1;
        for (std::size_t k = 0;; ++k) {
            const int b = byteAt(p + static_cast<FilePosition>(k));
            if (b == noByte) break;
            node = child(node, static_cast<std::uint8_t>(b));
            if (node == 0) break;
            if (nodes_[node].entry >= 0) {
                found = nodes_[node].entry;
                length = k + 1;
            }
        }
        return found;
    }

    // The same over bytes in memory, of which longestKey() can be read.
    int longestIn(const std::uint8_t* bytes, std::size_t& length) const {
        std::uint32_t node = 0;
        int found = -1;
        for (std::size_t k = 0; k < longestKey_; ++k) {
            node = child(node, bytes[k]);
            if (node == 0) break;
            if (nodes_[node].entry >= 0) {
                found = nodes_[node].entry;
                length = k + 1;
            }
        }
        return found;
    }

  private:
    struct Node {
        std::int32_t entry = -1;
        std::uint32_t first = 0; // where its children start in dense_ or the lists
        std::uint32_t count = 0;
        bool dense = false;
    };

    // The child of `node` by `b`; 0 (the root, never a child) for none.
    std::uint32_t child(std::uint32_t node, std::uint8_t b) const {
        const Node& n = nodes_[node];
        if (n.dense) return dense_[n.first + b];
        for (std::uint32_t i = n.first; i < n.first + n.count; ++i)
            if (childBytes_[i] == b) return childNodes_[i];
        return 0;
    }

    std::vector<Node> nodes_;
    std::vector<std::uint32_t> dense_;
    std::vector<std::uint8_t> childBytes_;
    std::vector<std::uint32_t> childNodes_;
    std::size_t longestKey_ = 0;
};

std::string rawMark(int b) {
    return "<$" + byteHex(static_cast<std::uint8_t>(b)) + ">";
}

bool endsWithLineEnd(std::string_view text) {
    return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

// A character of a run: its text and its bytes (0 for a first byte of
// pairs that has no pair with the byte after it).
struct RunPiece {
    std::uint32_t offset = 0;
    std::uint16_t length = 0;
    std::uint16_t width = 1;
};

// What the table gives extraction, by byte, with every text in one pool.
struct ModernDecoder : TextPool {
    // Bytes readable past the end of any text of the pool.
    static constexpr std::size_t slack = 16;
    // The longest text a run copies.
    static constexpr std::size_t runTextLimit = 4096;
    static constexpr int runArgumentLimit = 16;

    enum class Kind : std::uint8_t { text, end, lineBreak, control };
    std::array<Kind, 256> kind{};
    std::array<int, 256> arguments{};
    std::array<Piece, 256> written{};    // text, label, or raw-byte mark
    std::array<Piece, 256> endWritten{}; // what an end code closes its string with
    std::array<Piece, 256> raw{};
    Piece firstEndClose; // closes a string cut off by the range
    std::array<bool, 256> startsLong{};
    std::array<bool, 256> startsPair{}; // the first byte of a pair found by its bytes
    KeyTrie keys;
    std::vector<Piece> longText;         // by long entry
    std::vector<std::uint32_t> pairSlot; // b1 << 8 | b2 -> 1 + pair index, 0: none
    std::vector<Piece> pairText;         // by pair

    // For runs: runRow[b] holds the index of the byte's piece in its low
    // bits (its own, or the row of 256 pieces of the pairs it starts) and
    // says what else it is.
    static constexpr std::uint32_t pairRow = 1u << 24, longRow = 1u << 25, controlRow = 1u << 26,
                                   endRow = 1u << 27, outOfRuns = 1u << 28;
    static constexpr std::uint32_t rowMask = pairRow - 1;
    static constexpr std::uint32_t specialRow = longRow | controlRow | endRow | outOfRuns;
    std::array<std::uint32_t, 256> runRow{};
    std::vector<RunPiece> runPieces;
    std::array<std::array<char, 8>, 256> rawMark8{}; // raw-byte marks; five bytes count

    explicit ModernDecoder(const TableSet& t) : keys(t.active), pairSlot(65536, 0) {
        const CharTable& table = t.active;
        for (int b = 0; b < 256; ++b) {
            raw[b] = add(rawMark(b));
            // An entry with an empty text keeps its byte in the script.
            written[b] = table.byteKey[b] && !table.byteText[b].empty() ? add(table.byteText[b])
                                                                         : raw[b];
        }
        for (const ControlCode& c : t.controlCodes) {
            if (kind[c.code] == Kind::control) continue; // the first slot with the code holds
            kind[c.code] = Kind::control;
            arguments[c.code] = c.argumentCount;
            written[c.code] = c.label ? add(*c.label) : raw[c.code];
        }
        for (int b = 0; b < 256; ++b) {
            if (!table.lineBreakByte[b]) continue;
            kind[b] = Kind::lineBreak;
            written[b] = add(table.codeLabel[b].value_or("") + "\r\n");
        }
        // Every end code of a modern table ends a string with its label.
        for (int b = 0; b < 256; ++b) {
            if (!table.endByte[b]) continue;
            kind[b] = Kind::end;
            const std::string label = table.codeLabel[b].value_or("<END>");
            endWritten[b] = add(endsWithLineEnd(label) ? label : label + "\r\n");
        }
        firstEndClose = table.firstEnd ? endWritten[table.firstEnd->code] : add("<END>\r\n");
        pairText.reserve(table.pairs.size());
        for (std::uint32_t i = 0; i < table.pairs.size(); ++i) {
            const PairEntry& pair = table.pairs[i];
            pairText.push_back(add(pair.pairText.empty() ? rawMark(pair.pairKey[0]) +
                                                               rawMark(pair.pairKey[1])
                                                         : std::string(pair.pairText)));
            auto& slot = pairSlot[pair.pairKey[0] << 8 | pair.pairKey[1]];
            if (slot == 0) slot = i + 1;
            if (pair.keyForm == KeyForm::hexDigits) startsPair[pair.pairKey[0]] = true;
        }
        longText.reserve(table.longEntries.size());
        for (const LongEntry& entry : table.longEntries) {
            startsLong[entry.key[0]] = true;
            std::string marks;
            if (entry.text.empty())
                for (const std::uint8_t b : entry.key)
                    marks += rawMark(b);
            longText.push_back(add(entry.text.empty() ? marks : std::string(entry.text)));
        }
        pool.append(slack, '\0');
        buildRuns();
    }

    void buildRuns() {
        runPieces.resize(256);
        auto runPiece = [](Piece text, int width, bool& fits) {
            fits = fits && text.length <= runTextLimit;
            return RunPiece{text.offset, static_cast<std::uint16_t>(fits ? text.length : 0),
                            static_cast<std::uint16_t>(width)};
        };
        for (int b = 0; b < 256; ++b) {
            bool fits = true;
            runPieces[b] = runPiece(written[b], 1, fits);
            runRow[b] = static_cast<std::uint32_t>(b);
            switch (kind[b]) {
            case Kind::end:
                fits = fits && endWritten[b].length <= runTextLimit;
                runRow[b] = endRow;
                break;
            case Kind::control:
                runRow[b] = arguments[b] <= runArgumentLimit ? controlRow : outOfRuns;
                break;
            case Kind::lineBreak:
                break;
            case Kind::text:
                if (startsPair[b]) {
                    const auto row = static_cast<std::uint32_t>(runPieces.size());
                    for (int b2 = 0; b2 < 256; ++b2) {
                        const std::uint32_t slot = pairSlot[b << 8 | b2];
                        // No pair: the full rules write the byte's own text.
                        runPieces.push_back(slot != 0 ? runPiece(pairText[slot - 1], 2, fits)
                                                      : RunPiece{0, 0, 0});
                    }
                    runRow[b] = row | pairRow;
                }
                if (startsLong[b]) runRow[b] |= longRow;
                break;
            }
            if (!fits) runRow[b] = outOfRuns;
            std::memcpy(rawMark8[b].data(), data(raw[b]), raw[b].length);
        }
    }
};

// Copies a text of the pool to `w`, which has room for it and `slack` more.
inline char* copyText(char* w, const char* text, std::size_t length) {
    std::memcpy(w, text, ModernDecoder::slack);
    if (length > ModernDecoder::slack) std::memcpy(w, text, length);
    return w + length;
}

// Decodes the run of characters from `p` whose bytes are all held: texts,
// pairs, long entries, line breaks, control codes with their arguments and
// the ends of strings after which another starts before `end`. Returns
// where it stopped: at the end of the range, at the end code of the last
// string the range starts, or at a character that the full rules decode.
FilePosition decodeRun(const ModernDecoder& d, HeldBytes& bytes, FilePosition p, FilePosition end,
                       ScriptBlock& out) {
    const char* const pool = d.pool.data();
    const RunPiece* const pieces = d.runPieces.data();
    // How far after a character's first byte a run may look.
    const auto ahead = static_cast<FilePosition>(std::max<std::size_t>(d.keys.longestKey(), 2));
    for (;;) {
        if (bytes.at(p) == noByte) return p;
        const ByteWindow::Held& held = bytes.held();
        const std::uint8_t* const heldEnd = held.data + held.count;
        const FilePosition last =
            std::min(end, held.first + static_cast<FilePosition>(held.count) - ahead);
        if (p > last) return p;
        const std::uint8_t* const from = held.data + (p - held.first);
        const std::uint8_t* q = from;
        const std::uint8_t* const qLast = held.data + (last - held.first);
        const std::ptrdiff_t lastEnd = end - 2 - held.first; // a string starts after it
        char* w = out.cursor();
        char* const wLimit = out.limit();
        while (q <= qLast && w < wLimit) {
            const std::uint32_t row = d.runRow[q[0]];
            if (row & ModernDecoder::specialRow) [[unlikely]] {
                if (row & ModernDecoder::longRow) {
                    std::size_t length = 0;
                    const int entry = d.keys.longestIn(q, length);
                    if (entry >= 0) {
                        const Piece text = d.longText[static_cast<std::size_t>(entry)];
                        if (text.length > ModernDecoder::runTextLimit) break;
                        w = copyText(w, pool + text.offset, text.length);
                        q += length;
                        continue;
                    }
                    // No long entry: a pair or the byte's own text.
                } else if (row & ModernDecoder::controlRow) {
                    const int arguments = d.arguments[q[0]];
                    if (heldEnd - q <= arguments) break;
                    const Piece label = d.written[q[0]];
                    w = copyText(w, pool + label.offset, label.length);
                    for (int i = 1; i <= arguments; ++i, w += 5)
                        std::memcpy(w, d.rawMark8[q[i]].data(), 8);
                    q += 1 + arguments;
                    continue;
                } else if ((row & ModernDecoder::endRow) && q - held.data <= lastEnd) {
                    const Piece close = d.endWritten[q[0]];
                    w = copyText(w, pool + close.offset, close.length);
                    ++q;
                    continue;
                } else {
                    break;
                }
            }
            RunPiece piece;
            unsigned width = 1;
            if (row & ModernDecoder::pairRow) {
                piece = pieces[(row & ModernDecoder::rowMask) + q[1]];
                if (piece.width == 0) [[unlikely]]
                    break;
                width = 2;
            } else {
                piece = pieces[row & ModernDecoder::rowMask];
            }
            w = copyText(w, pool + piece.offset, piece.length);
            q += width;
        }
        p += q - from;
        const bool full = w >= wLimit;
        out.moveTo(w);
        if (!full) return p;
    }
}

// Decodes the character at `p` (not an end code) through the window;
// returns the position after it.
FilePosition decodeCharacter(const ModernDecoder& d, HeldBytes& bytes, FilePosition p,
                             ScriptBlock& out) {
    auto byteAt = [&bytes](FilePosition q) { return bytes.at(q); };
    const int b = byteAt(p);
    const auto kind = d.kind[b];
    if (kind == ModernDecoder::Kind::control) {
        out.put(d.view(d.written[b]));
        ++p;
        // The arguments are not decoded and stop at the end of the file.
        for (int k = 0; k < d.arguments[b]; ++k, ++p) {
            const int argument = byteAt(p);
            if (argument == noByte) break;
            out.put(d.view(d.raw[argument]));
        }
        return p;
    }
    if (kind == ModernDecoder::Kind::lineBreak) {
        out.put(d.view(d.written[b]));
        return p + 1;
    }
    if (d.startsLong[b]) {
        std::size_t length = 0;
        const int entry = d.keys.longest(byteAt, p, length);
        if (entry >= 0) {
            out.put(d.view(d.longText[static_cast<std::size_t>(entry)]));
            return p + static_cast<FilePosition>(length);
        }
    }
    if (d.startsPair[b]) {
        const int next = byteAt(p + 1);
        if (next != noByte) {
            if (const std::uint32_t slot = d.pairSlot[b << 8 | next]; slot != 0) {
                out.put(d.view(d.pairText[slot - 1]));
                return p + 2;
            }
        }
    }
    out.put(d.view(d.written[b]));
    return p + 1;
}

// The decoder's moves for the extraction driver: its state is the
// position alone.
struct ModernEngine {
    const ModernDecoder& d;
    FilePosition end;
    const std::function<void(FilePosition, bool)>* stringEnd = nullptr;

    struct State {
        FilePosition p = 0;
        bool operator==(const State&) const = default;
    };

    State begin(FilePosition p) const { return State{p}; }
    // The window keeps behind the furthest byte read as much as a key may
    // have looked ahead.
    std::size_t lookBehind() const { return d.keys.longestKey(); }
    // A run writes at most a text, or a control code's label and its
    // arguments, before it looks at the limit again.
    std::size_t reach() const {
        return ModernDecoder::runTextLimit + 5 * ModernDecoder::runArgumentLimit +
               ModernDecoder::slack;
    }

    // A string cut off by the range is closed as the first end code closes one.
    bool close(const State& s, ScriptBlock& out) const {
        if (stringEnd) (*stringEnd)(s.p - 1, false);
        out.put(d.view(d.firstEndClose));
        return true;
    }

    bool step(State& s, HeldBytes& bytes, ScriptBlock& out) const {
        const int b = bytes.at(s.p);
        if (d.kind[b] != ModernDecoder::Kind::end) {
            s.p = decodeCharacter(d, bytes, s.p, out);
            return s.p > end && close(s, out);
        }
        if (stringEnd) (*stringEnd)(s.p, true);
        out.put(d.view(d.endWritten[b]));
        ++s.p;
        return s.p > end;
    }

    bool span(State& s, FilePosition stopAt, HeldBytes& bytes, ScriptBlock& out) const {
        while (s.p < stopAt) {
            // Runs pass string ends by themselves: when those are told, each
            // character takes the rules the runs are tested against.
            if (!stringEnd) {
                s.p = decodeRun(d, bytes, s.p, std::min(end, stopAt - 1), out);
                if (s.p > end) return close(s, out);
                if (s.p >= stopAt) break;
            }
            if (step(s, bytes, out)) return true;
        }
        return false;
    }
};

} // namespace

void extractModernScript(const TableSet& tables, const ByteSource& source, FilePosition start,
                         FilePosition end, const ScriptSink& sink,
                         const ExtractionOptions& options) {
    const ModernDecoder d(tables);
    if (start < 1) start = 1;
    if (end > source.length) end = source.length;
    runExtraction(ModernEngine{d, end, options.stringEnd ? &options.stringEnd : nullptr}, source,
                  start, end, sink, options);
}

} // namespace quibex
