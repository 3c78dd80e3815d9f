// compact_encoder.cpp: the reader of marks, labels and line ends, and the
// shortest spelling of the text between them. The entries' texts are kept
// in a trie of bytes; a stretch of text is spelt from its end backwards,
// each character boundary keeping the fewest bytes that spell the rest.
#include "scripts/compact_encoder.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "tables/text_encoding.h"

namespace quibex {
namespace {

constexpr std::uint8_t blank = 0x20;
constexpr std::uint8_t lMarkByte = 0x18;

int hexValueOf(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The value of the leading hex digits of up to two characters; none gives 0.
std::uint8_t twoDigitValue(int first, int second) {
    const int high = first < 0 ? -1 : hexValueOf(first);
    if (high < 0) return 0;
    const int low = second < 0 ? -1 : hexValueOf(second);
    return static_cast<std::uint8_t>(low < 0 ? high : high << 4 | low);
}

// A spelling's bytes.
using Key = std::string;

Key keyOf(std::initializer_list<std::uint8_t> bytes) {
    Key k;
    for (std::uint8_t b : bytes)
        k += static_cast<char>(b);
    return k;
}

// A is a better spelling of the same text than B: fewer bytes, then lower.
bool betterKey(const Key& a, const Key& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

// The entries' texts as a trie of bytes; a node where a text ends holds the
// best key that spells it.
class TextTrie {
  public:
    void add(std::string_view text, const Key& key) {
        if (text.empty()) return;
        std::uint32_t node = 0;
        for (const char ch : text)
            node = child(node, static_cast<std::uint8_t>(ch));
        Node& n = nodes_[node];
        if (n.key < 0 || betterKey(key, keys_[static_cast<std::size_t>(n.key)])) {
            if (n.key < 0) {
                n.key = static_cast<std::int32_t>(keys_.size());
                keys_.push_back(key);
            } else {
                keys_[static_cast<std::size_t>(n.key)] = key;
            }
        }
    }

    void finish() {
        for (Node& n : nodes_)
            std::sort(n.children.begin(), n.children.end());
        for (const auto& [b, index] : nodes_[0].children)
            root_[b] = index;
    }

    // The node after `b` from `node`, 0 when there is none.
    std::uint32_t next(std::uint32_t node, std::uint8_t b) const {
        if (node == 0) return root_[b];
        const auto& c = nodes_[node].children;
        if (c.size() <= 8) {
            for (const auto& [key, index] : c)
                if (key == b) return index;
            return 0;
        }
        const auto at = std::lower_bound(c.begin(), c.end(), std::pair<std::uint8_t, std::uint32_t>{b, 0});
        return at != c.end() && at->first == b ? at->second : 0;
    }
    const Key* keyAt(std::uint32_t node) const {
        const std::int32_t k = nodes_[node].key;
        return k < 0 ? nullptr : &keys_[static_cast<std::size_t>(k)];
    }

  private:
    struct Node {
        std::vector<std::pair<std::uint8_t, std::uint32_t>> children;
        std::int32_t key = -1;
    };

    std::uint32_t child(std::uint32_t node, std::uint8_t b) {
        for (const auto& [key, index] : nodes_[node].children)
            if (key == b) return index;
        const auto index = static_cast<std::uint32_t>(nodes_.size());
        nodes_.emplace_back();
        nodes_[node].children.emplace_back(b, index);
        return index;
    }

    std::vector<Node> nodes_ = std::vector<Node>(1);
    std::vector<Key> keys_;
    std::array<std::uint32_t, 256> root_{};
};

struct Label {
    std::string text; // "\r\n" in it matches any line end
    std::uint8_t code = 0;
    bool endCode = false;
};

class Reader {
  public:
    Reader(const TableSet& t, std::string_view script) : table_(t.active), s_(script) {
        const bool modern = table_.format == TableFormat::modern;
        std::array<bool, 256> codeByte{};
        for (const ControlCode& c : t.controlCodes)
            codeByte[c.code] = true;
        for (int b = 0; b < 256; ++b)
            if (table_.lineBreakByte[b] || table_.endByte[b]) codeByte[b] = true;
        bool anyOneCharacter = false;
        for (int b = 0; b < 256; ++b) {
            const auto byte = static_cast<std::uint8_t>(b);
            if (!table_.isMapped(byte) || (modern && codeByte[b])) continue;
            trie_.add(table_.byteText[b], keyOf({byte}));
            if (table_.byteText[b].size() == 1) anyOneCharacter = true;
        }
        for (const PairEntry& pair : table_.pairs)
            if (pair.keyForm == KeyForm::hexDigits)
                trie_.add(pair.pairText, keyOf({pair.pairKey[0], pair.pairKey[1]}));
        for (const LongEntry& entry : table_.longEntries)
            trie_.add(entry.text, Key(entry.key.begin(), entry.key.end()));
        trie_.finish();

        if (modern) {
            for (int b = 0; b < 256; ++b) {
                if (!table_.codeLabel[b] || table_.codeLabel[b]->empty()) continue;
                Label label{*table_.codeLabel[b], static_cast<std::uint8_t>(b), table_.endByte[b] != 0};
                labelsByFirst_[static_cast<unsigned char>(label.text[0])].push_back(label);
            }
            for (auto& list : labelsByFirst_)
                std::stable_sort(list.begin(), list.end(), [](const Label& a, const Label& b) {
                    return a.text.size() > b.text.size();
                });
            const bool lineBreakLabelled =
                table_.firstLineBreak && table_.codeLabel[table_.firstLineBreak->code];
            if (table_.firstLineBreak && !lineBreakLabelled)
                lineEnd_ = table_.firstLineBreak->code;
            // "<END>" is what an end code without a label is written as.
            for (const auto& code : {table_.firstEnd, table_.lastEnd})
                if (code && !endMarkCode_ && !table_.codeLabel[code->code]) endMarkCode_ = code->code;
            if (!endMarkCode_)
                for (int b = 0; b < 256 && !endMarkCode_; ++b)
                    if (table_.endByte[b] && !table_.codeLabel[b]) endMarkCode_ = static_cast<std::uint8_t>(b);
            if (!endMarkCode_ && table_.firstEnd) endMarkCode_ = table_.firstEnd->code;
        } else {
            lineEnd_ = anyOneCharacter ? (table_.firstLineBreak ? table_.firstLineBreak->code : 0)
                                       : blank;
            if (const auto end = declaredCode(table_.firstEnd)) endMarkCode_ = *end;
        }
    }

    EncodedScript run(std::size_t count) {
        // Marks cut off by the range are completed from the bytes after it.
        const std::size_t limit = count;
        std::size_t p = 0;
        while (p < limit) {
            if (const std::size_t taken = label(p)) {
                p += taken;
                continue;
            }
            const unsigned char c = byte(p);
            if (c == '\r' || c == '\n') {
                p += lineEndLength(p);
                ++line_;
                if (lineEnd_) out_.bytes.push_back(*lineEnd_);
                continue;
            }
            if (c == '<') {
                p = mark(p);
                continue;
            }
            // Text up to the next mark, label or line end.
            std::size_t q = p;
            while (q < limit) {
                const unsigned char d = byte(q);
                if (d == '\r' || d == '\n' || d == '<') break;
                if (q > p && !labelsByFirst_[d].empty() && label(q, false) != 0) break;
                q += characterLength(table_.encoding, s_.substr(q));
            }
            spell(s_.substr(p, q - p));
            p = q;
        }
        return std::move(out_);
    }

  private:
    int byteOr(std::size_t i) const { return i < s_.size() ? static_cast<unsigned char>(s_[i]) : -1; }
    unsigned char byte(std::size_t i) const { return static_cast<unsigned char>(s_[i]); }

    std::size_t lineEndLength(std::size_t p) const {
        if (byteOr(p) == '\r') return byteOr(p + 1) == '\n' ? 2 : 1;
        return byteOr(p) == '\n' ? 1 : 0;
    }

    // The length a label takes at `p` (its line ends matching any line end,
    // and for an end code's label without one, the line end after it), 0
    // when none is there. Writes the code when `write`.
    std::size_t label(std::size_t p, bool write = true) {
        if (p >= s_.size()) return 0;
        for (const Label& l : labelsByFirst_[byte(p)]) {
            std::size_t q = p, lineEnds = 0;
            bool match = true;
            for (std::size_t i = 0; i < l.text.size() && match; ++i) {
                if (l.text.compare(i, 2, "\r\n") == 0) {
                    const std::size_t n = lineEndLength(q);
                    match = n != 0;
                    q += n;
                    ++lineEnds;
                    ++i;
                } else {
                    match = byteOr(q) == static_cast<unsigned char>(l.text[i]);
                    ++q;
                }
            }
            if (!match) continue;
            if (l.endCode && lineEnds == 0) {
                const std::size_t n = lineEndLength(q);
                if (n != 0) ++lineEnds;
                q += n;
            }
            if (write) {
                out_.bytes.push_back(l.code);
                if (l.endCode) ++out_.endMarks;
                line_ += lineEnds;
            }
            return q - p;
        }
        return 0;
    }

    // A mark at `p` (a "<"); the position after it.
    std::size_t mark(std::size_t p) {
        const int kind = byteOr(p + 1);
        auto skipLineEnd = [&](std::size_t q) {
            const std::size_t n = lineEndLength(q);
            if (n) ++line_;
            return q + n;
        };
        switch (kind) {
        case '$':
            if (byteOr(p + 2) >= 0) out_.bytes.push_back(twoDigitValue(byteOr(p + 2), byteOr(p + 3)));
            return p + 5;
        case 'E':
            if (byteOr(p + 4) >= 0 && endMarkCode_) {
                out_.bytes.push_back(*endMarkCode_);
                ++out_.endMarks;
            }
            return skipLineEnd(p + 5);
        case 'L':
            if (byteOr(p + 8) >= 0) {
                out_.bytes.push_back(lMarkByte);
                out_.bytes.push_back(twoDigitValue(byteOr(p + 6), byteOr(p + 7)));
            }
            return p + 9;
        case 'D':
            return skipLineEnd(p + 5);
        default:
            return p + 1; // no mark: the "<" is dropped
        }
    }

    // The fewest bytes that spell `text` with the entries.
    void spell(std::string_view text) {
        const std::size_t n = text.size();
        if (n == 0) return;
        constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
        boundary_.assign(n + 1, false);
        for (std::size_t i = 0; i < n;) {
            boundary_[i] = true;
            i += characterLength(table_.encoding, text.substr(i));
        }
        boundary_[n] = true;
        cost_.assign(n + 1, none);
        choice_.assign(n + 1, Choice{});
        cost_[n] = 0;
        for (std::size_t i = n; i-- > 0;) {
            if (!boundary_[i]) continue;
            Choice best;
            std::uint32_t bestCost = none;
            std::uint32_t node = 0;
            for (std::size_t k = i; k < n; ++k) {
                node = trie_.next(node, static_cast<std::uint8_t>(text[k]));
                if (node == 0) break;
                const Key* key = trie_.keyAt(node);
                if (!key || !boundary_[k + 1] || cost_[k + 1] == none) continue;
                const auto total = static_cast<std::uint32_t>(key->size()) + cost_[k + 1];
                // Equal lengths: the longer text first (a later k), then lower bytes.
                if (total < bestCost || (total == bestCost && k + 1 > best.end) ||
                    (total == bestCost && k + 1 == best.end && betterKey(*key, *best.key))) {
                    bestCost = total;
                    best = Choice{key, k + 1};
                }
            }
            if (!best.key) {
                // No entry spells this character: a blank, and counted.
                std::size_t next = i + 1;
                while (!boundary_[next])
                    ++next;
                best = Choice{nullptr, next};
                bestCost = 1 + cost_[next];
            }
            cost_[i] = bestCost;
            choice_[i] = best;
        }
        for (std::size_t i = 0; i < n; i = choice_[i].end) {
            if (const Key* key = choice_[i].key) {
                for (const char b : *key)
                    out_.bytes.push_back(static_cast<std::uint8_t>(b));
                continue;
            }
            out_.bytes.push_back(blank);
            if (out_.withoutCode++ == 0) {
                out_.firstWithoutCode = std::string(text.substr(i, choice_[i].end - i));
                out_.firstLine = line_;
            }
        }
    }

    struct Choice {
        const Key* key = nullptr; // nullptr: a character without an entry
        std::size_t end = 0;      // where the text it spells ends
    };

    const CharTable& table_;
    std::string_view s_;
    TextTrie trie_;
    std::array<std::vector<Label>, 256> labelsByFirst_{};
    std::optional<std::uint8_t> lineEnd_;
    std::optional<std::uint8_t> endMarkCode_;
    EncodedScript out_;
    std::size_t line_ = 1;
    std::vector<bool> boundary_;
    std::vector<std::uint32_t> cost_;
    std::vector<Choice> choice_;
};

} // namespace

EncodedScript encodeScriptCompact(const TableSet& tables, const ByteSource& source,
                                  FilePosition start, FilePosition end) {
    if (start < 1) start = 1;
    if (end > source.length) end = source.length;
    if (start > end) return {};
    // The range, and the few bytes after it that complete a mark it cuts off.
    const auto count = static_cast<std::size_t>(end - start + 1);
    const auto extra = static_cast<std::size_t>(std::min<std::int64_t>(16, source.length - end));
    std::string script(count + extra, '\0');
    source.read(toOffset(start),
                std::span(reinterpret_cast<std::uint8_t*>(script.data()), script.size()));
    Reader reader(tables, script);
    return reader.run(count);
}

} // namespace quibex
