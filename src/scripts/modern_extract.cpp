// modern_extract.cpp: extraction through a modern table. At each byte the
// codes come first (an end code ends the string, a line-break code writes
// its label and a line end, a control code its label and its argument
// bytes as raw-byte marks); then the longest entry whose bytes are there;
// a byte that starts none is a raw-byte mark. No byte of the range is
// left out.
#include "scripts/modern_extract.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace quibex {
namespace {

constexpr int noByte = ByteWindow::noByte;

// The keys of the long entries as a trie of bytes, to find the longest key
// at a position in as many steps as it has bytes.
class KeyTrie {
  public:
    explicit KeyTrie(const CharTable& table) {
        nodes_.emplace_back();
        for (std::uint32_t i = 0; i < table.longEntries.size(); ++i) {
            std::uint32_t node = 0;
            for (const std::uint8_t b : table.longEntries[i].key)
                node = child(node, b, true);
            // The earliest line with a key holds.
            if (nodes_[node].entry < 0) nodes_[node].entry = static_cast<std::int32_t>(i);
        }
        for (Node& n : nodes_) {
            std::sort(n.children.begin(), n.children.end());
            // Nodes with many children look a byte up in a table of their own.
            if (n.children.size() <= 8) continue;
            n.dense = static_cast<std::int32_t>(dense_.size());
            dense_.emplace_back();
            dense_.back().fill(noChild);
            for (const auto& [b, index] : n.children)
                dense_.back()[b] = index;
        }
    }

    // The entry with the longest key that the bytes from `p` start, or -1;
    // `length` gets its key's length.
    template <typename ByteAt>
    int longest(ByteAt&& byteAt, FilePosition p, std::size_t& length) const {
        std::uint32_t node = 0;
        int found = -1;
        for (std::size_t k = 0;; ++k) {
            const int b = byteAt(p + static_cast<FilePosition>(k));
            if (b == noByte) break;
            const auto next = find(node, static_cast<std::uint8_t>(b));
            if (!next) break;
            node = *next;
            if (nodes_[node].entry >= 0) {
                found = nodes_[node].entry;
                length = k + 1;
            }
        }
        return found;
    }

  private:
    struct Node {
        std::vector<std::pair<std::uint8_t, std::uint32_t>> children;
        std::int32_t entry = -1;
        std::int32_t dense = -1; // its table in dense_, when it has one
    };

    static constexpr std::uint32_t noChild = 0xFFFFFFFF;

    std::optional<std::uint32_t> find(std::uint32_t node, std::uint8_t b) const {
        if (const std::int32_t d = nodes_[node].dense; d >= 0) {
            const std::uint32_t child = dense_[static_cast<std::size_t>(d)][b];
            if (child == noChild) return std::nullopt;
            return child;
        }
        const auto& c = nodes_[node].children;
        if (c.size() <= 8) {
            for (const auto& [key, index] : c)
                if (key == b) return index;
            return std::nullopt;
        }
        const auto at =
            std::lower_bound(c.begin(), c.end(), std::pair<std::uint8_t, std::uint32_t>{b, 0});
        if (at == c.end() || at->first != b) return std::nullopt;
        return at->second;
    }

    std::uint32_t child(std::uint32_t node, std::uint8_t b, bool create) {
        for (const auto& [key, index] : nodes_[node].children)
            if (key == b) return index;
        if (!create) return 0;
        const auto index = static_cast<std::uint32_t>(nodes_.size());
        nodes_.emplace_back();
        nodes_[node].children.emplace_back(b, index);
        return index;
    }

    std::vector<Node> nodes_;
    std::vector<std::array<std::uint32_t, 256>> dense_;
};

std::string rawMark(int b) {
    return "<$" + byteHex(static_cast<std::uint8_t>(b)) + ">";
}

bool endsWithLineEnd(std::string_view text) {
    return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

// What the table gives extraction, by byte.
struct ModernDecoder {
    enum class Kind : std::uint8_t { text, end, lineBreak, control };
    std::array<Kind, 256> kind{};
    std::array<int, 256> arguments{};
    std::array<std::string, 256> written{};    // text, label, or raw-byte mark
    std::array<std::string, 256> endWritten{}; // what an end code closes its string with
    std::array<bool, 256> startsLong{};
    const CharTable& table;
    KeyTrie keys;
    std::vector<std::uint32_t> pairSlot;     // b1 << 8 | b2 -> 1 + pair index, 0: none
    std::string firstEndClose = "<END>\r\n"; // closes a string cut off by the range

    explicit ModernDecoder(const TableSet& t)
        : table(t.active), keys(t.active), pairSlot(65536, 0) {
        for (int b = 0; b < 256; ++b)
            written[b] = table.byteKey[b] ? table.byteText[b] : rawMark(b);
        for (const ControlCode& c : t.controlCodes) {
            if (kind[c.code] == Kind::control) continue; // the first slot with the code holds
            kind[c.code] = Kind::control;
            arguments[c.code] = c.argumentCount;
            written[c.code] = c.label ? *c.label : rawMark(c.code);
        }
        for (int b = 0; b < 256; ++b) {
            if (!table.lineBreakByte[b]) continue;
            kind[b] = Kind::lineBreak;
            written[b] = table.codeLabel[b].value_or("") + "\r\n";
        }
        // Every end code of a modern table ends a string with its label.
        for (int b = 0; b < 256; ++b) {
            if (!table.endByte[b]) continue;
            kind[b] = Kind::end;
            const std::string label = table.codeLabel[b].value_or("<END>");
            endWritten[b] = endsWithLineEnd(label) ? label : label + "\r\n";
        }
        if (table.firstEnd) firstEndClose = endWritten[table.firstEnd->code];
        for (std::uint32_t i = 0; i < table.pairs.size(); ++i) {
            const PairEntry& pair = table.pairs[i];
            auto& slot = pairSlot[pair.pairKey[0] << 8 | pair.pairKey[1]];
            if (slot == 0) slot = i + 1;
        }
        for (const LongEntry& entry : table.longEntries)
            startsLong[entry.key[0]] = true;
    }
};

} // namespace

void extractModernScript(const TableSet& tables, const ByteSource& source, FilePosition start,
                         FilePosition end, const ScriptSink& sink, std::size_t blockSize) {
    const ModernDecoder d(tables);
    ByteWindow window(source, blockSize);
    HeldBytes bytes(window);
    auto byteAt = [&bytes](FilePosition q) { return bytes.at(q); };
    // The script goes out in blocks of about flushAt bytes; each piece is
    // copied into the block, which never needs to grow for a short one.
    const std::size_t flushAt = std::max<std::size_t>(blockSize, 64);
    std::vector<char> block(flushAt + 256);
    std::size_t used = 0;
    auto flush = [&] {
        sink(std::string_view(block.data(), used));
        used = 0;
    };
    auto put = [&](std::string_view text) {
        if (used + text.size() > block.size()) {
            flush();
            if (text.size() > block.size()) return sink(text);
        }
        std::memcpy(block.data() + used, text.data(), text.size());
        used += text.size();
        if (used >= flushAt) flush();
    };
    if (start < 1) start = 1;
    if (end > source.length) end = source.length;

    while (start <= end) {
        FilePosition p = start;
        bool ended = false;
        while (p <= end) {
            const int b = byteAt(p);
            if (b == noByte) break;
            const auto kind = d.kind[b];
            if (kind == ModernDecoder::Kind::end) {
                put(d.endWritten[b]);
                ended = true;
                break;
            }
            if (kind == ModernDecoder::Kind::control) {
                put(d.written[b]);
                ++p;
                // The arguments are not decoded and stop at the end of the file.
                for (int k = 0; k < d.arguments[b]; ++k, ++p) {
                    const int argument = byteAt(p);
                    if (argument == noByte) break;
                    put(rawMark(argument));
                }
                continue;
            }
            if (kind == ModernDecoder::Kind::lineBreak) {
                put(d.written[b]);
                ++p;
                continue;
            }
            if (d.startsLong[b]) {
                std::size_t length = 0;
                const int entry = d.keys.longest(byteAt, p, length);
                if (entry >= 0) {
                    put(d.table.longEntries[static_cast<std::size_t>(entry)].text);
                    p += static_cast<FilePosition>(length);
                    continue;
                }
            }
            if (d.table.startsPair[b]) {
                const int next = byteAt(p + 1);
                if (next != noByte) {
                    if (const std::uint32_t slot = d.pairSlot[b << 8 | next]; slot != 0) {
                        put(d.table.pairs[slot - 1].pairText);
                        p += 2;
                        continue;
                    }
                }
            }
            put(d.written[b]);
            ++p;
        }
        if (!ended) put(d.firstEndClose);
        start = p + 1;
    }
    if (used != 0) flush();
}

} // namespace quibex
