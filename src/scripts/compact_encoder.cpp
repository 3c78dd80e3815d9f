// compact_encoder.cpp: the reader of marks, labels and line ends, and the
// shortest spelling of the text between them.
//
// The script is read forward into units: a character of text, or a byte
// that a mark, a label or a line end gives. Units are gathered into
// segments and each segment is spelt from its end backwards, every unit
// boundary keeping the fewest bytes that spell the rest. Whether decoding
// reads a key back whole can depend on the bytes after it (a longer key
// may begin with it), so a boundary keeps one way to spell the rest for
// each distinct beginning that some longer key could continue; when no
// key of the table can be continued, every boundary keeps one. A segment
// ends before a code byte that no longer key can run into, so the bytes
// before it never depend on those after it: segments stay small and the
// block is written as the script is read.
#include "scripts/compact_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "text/encoding.h"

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

using ByteSet = std::bitset<256>;

// A trie over byte strings. Node 0 is the root; 0 as a child means none.
// Once finished, a node's children are bytes side by side in one array,
// and the root and nodes of many children look a byte up in a table.
class ByteTrie {
  public:
    std::uint32_t add(std::span<const std::uint8_t> bytes) {
        std::uint32_t node = 0;
        for (const std::uint8_t b : bytes)
            node = child(node, b);
        return node;
    }

    // Builds the lookup arrays; no add() after it.
    void finish() {
        flat_.assign(building_.size(), Flat{});
        for (std::size_t i = 0; i < building_.size(); ++i) {
            auto& children = building_[i];
            std::sort(children.begin(), children.end());
            Flat& f = flat_[i];
            f.count = static_cast<std::uint16_t>(children.size());
            if (i == 0 || children.size() > 16) {
                f.dense = static_cast<std::int32_t>(dense_.size());
                dense_.emplace_back();
                dense_.back().fill(0);
                for (const auto& [b, index] : children)
                    dense_.back()[b] = index;
            }
            f.start = static_cast<std::uint32_t>(childByte_.size());
            for (const auto& [b, index] : children) {
                childByte_.push_back(b);
                childNode_.push_back(index);
            }
        }
        childByte_.resize(childByte_.size() + 16); // read eight at a time
        root_ = dense_.front();
        building_.clear();
        building_.shrink_to_fit();
    }

    std::uint32_t next(std::uint32_t node, std::uint8_t b) const {
        if (node == 0) return root_[b];
        const Flat& f = flat_[node];
        if (f.dense >= 0) return dense_[static_cast<std::size_t>(f.dense)][b];
        // Up to 16 children: the first of their bytes equal to b, eight at
        // a time (the lowest zero byte of x is found exactly).
        const std::uint8_t* bytes = childByte_.data() + f.start;
        const std::uint64_t spread = 0x0101010101010101ull * b;
        for (std::uint32_t base = 0; base < f.count; base += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + base, sizeof word);
            const std::uint64_t x = word ^ spread;
            const std::uint64_t zero = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
            if (zero != 0) {
                const auto i = base + static_cast<std::uint32_t>(std::countr_zero(zero) / 8);
                return i < f.count ? childNode_[f.start + i] : 0;
            }
        }
        return 0;
    }
    bool hasChildren(std::uint32_t node) const { return flat_[node].count != 0; }
    // Numbers kept with each node for its user: where its values start, how
    // many (up to 255), and a small number of the first one's.
    void setValues(std::uint32_t node, std::uint32_t first, std::uint32_t count,
                   std::uint8_t small) {
        flat_[node].firstValue = first;
        flat_[node].values = static_cast<std::uint8_t>(std::min<std::uint32_t>(count, 0xFF));
        flat_[node].small = small;
    }
    std::uint32_t firstValue(std::uint32_t node) const { return flat_[node].firstValue; }
    std::uint32_t values(std::uint32_t node) const { return flat_[node].values; }
    std::uint32_t small(std::uint32_t node) const { return flat_[node].small; }
    std::size_t size() const { return flat_.size(); }
    template <typename F> void forEachChild(std::uint32_t node, F&& f) const {
        const Flat& n = flat_[node];
        for (std::uint32_t i = 0; i < n.count; ++i)
            f(childByte_[n.start + i], childNode_[n.start + i]);
    }

  private:
    struct Flat {
        std::uint32_t start = 0; // its children in childByte_ and childNode_
        std::uint16_t count = 0;
        std::uint8_t values = 0;
        std::uint8_t small = 0;
        std::int32_t dense = -1; // its table in dense_, when it has one
        std::uint32_t firstValue = 0;
    };

    std::uint32_t child(std::uint32_t node, std::uint8_t b) {
        for (const auto& [key, index] : building_[node])
            if (key == b) return index;
        const auto index = static_cast<std::uint32_t>(building_.size());
        building_.emplace_back();
        building_[node].emplace_back(b, index);
        return index;
    }

    std::vector<std::vector<std::pair<std::uint8_t, std::uint32_t>>> building_ =
        std::vector<std::vector<std::pair<std::uint8_t, std::uint32_t>>>(1);
    std::vector<Flat> flat_;
    std::vector<std::uint8_t> childByte_;
    std::vector<std::uint32_t> childNode_;
    std::array<std::uint32_t, 256> root_{};
    std::vector<std::array<std::uint32_t, 256>> dense_;
};

// The entries' texts as a trie of bytes in one array of cells (a double
// array): the children of a cell sit at its base plus their byte, each
// naming its parent, so a step of a walk reads one cell, and that cell
// holds what the walk needs there (its spellings, whether it goes on).
class TextTrie {
  public:
    struct Values {
        std::uint32_t first = 0; // its spellings
        std::uint8_t count = 0;  // how many, up to 255
        std::uint8_t small = 0;  // a small number of the first one's (its key's length)
    };
    // A cell holds its spellings too (none: a count of 0), so a step that
    // finds some reads no second line of memory.
    struct alignas(16) Cell {
        std::uint32_t base = 0;   // its children are at base + byte; 0: it has none
        std::uint32_t parent = 0; // 1 + the parent's cell; 0: a free cell
        Values values;
    };

    std::uint32_t add(std::span<const std::uint8_t> bytes) {
        std::uint32_t node = 0;
        for (const std::uint8_t b : bytes)
            node = child(node, b);
        return node;
    }
    std::size_t size() const { return building_.size(); }
    void setValues(std::uint32_t node, std::uint32_t first, std::uint32_t count,
                   std::uint8_t small) {
        info_[node] =
            Values{first, static_cast<std::uint8_t>(std::min<std::uint32_t>(count, 0xFF)), small};
    }

    // Places the nodes, those near the root first; no add() after it.
    void finish() {
        cells_.assign(512, Cell{});
        cells_[0].parent = rootMark;
        // The first free cell at or after each cell, found by jumps that
        // shorten as they are taken.
        std::vector<std::uint32_t> freeFrom(cells_.size());
        for (std::uint32_t i = 0; i < freeFrom.size(); ++i)
            freeFrom[i] = i;
        auto grow = [&](std::size_t size) {
            if (cells_.size() >= size) return;
            const std::size_t old = cells_.size();
            cells_.resize(std::max(size, 2 * old));
            freeFrom.resize(cells_.size());
            for (std::size_t i = old; i < freeFrom.size(); ++i)
                freeFrom[i] = static_cast<std::uint32_t>(i);
        };
        auto firstFreeFrom = [&](std::size_t i) {
            grow(i + 1);
            std::size_t at = i;
            while (freeFrom[at] != at) {
                freeFrom[at] = freeFrom[freeFrom[at]];
                at = freeFrom[at];
                grow(at + 1);
            }
            return at;
        };
        auto take = [&](std::size_t i) { freeFrom[i] = static_cast<std::uint32_t>(i + 1); };
        take(0);
        std::vector<std::uint32_t> cell(building_.size(), 0);
        std::vector<std::uint32_t> order{0};
        std::size_t top = 1; // past the last cell in use
        for (std::size_t i = 0; i < order.size(); ++i) {
            const std::uint32_t node = order[i];
            auto& children = building_[node];
            if (children.empty()) continue;
            std::sort(children.begin(), children.end());
            // The first base from which every child's cell is free.
            const std::size_t low = children.front().first;
            std::size_t base = firstFreeFrom(low + 1) - low;
            for (int tries = 0;; ++tries) {
                grow(base + 257);
                bool fits = true;
                for (const auto& [b, index] : children)
                    if (cells_[base + b].parent != 0) {
                        fits = false;
                        break;
                    }
                if (fits) break;
                // Past the cells in use every base fits: a crowded stretch
                // is not searched for long.
                base = tries < 16 ? firstFreeFrom(base + 1 + low) - low : top;
            }
            top = std::max(top, base + children.back().first + 1);
            const std::uint32_t here = cell[node];
            cells_[here].base |= static_cast<std::uint32_t>(base);
            for (const auto& [b, index] : children) {
                const std::size_t at = base + b;
                Cell& c = cells_[at];
                c.parent = here + 1;
                c.values = info_[index];
                take(at);
                cell[index] = static_cast<std::uint32_t>(at);
                order.push_back(index);
            }
        }
        // Every base plus any byte stays inside.
        std::size_t highest = 0;
        for (const Cell& c : cells_)
            highest = std::max<std::size_t>(highest, c.base);
        cells_.resize(std::max(cells_.size(), highest + 257));
        building_.clear();
        building_.shrink_to_fit();
    }

    const Cell* first(std::uint8_t b) const { return next(&cells_[0], b); }

    // The cell for `b` after `from`, or none.
    const Cell* next(const Cell* from, std::uint8_t b) const {
        const Cell* c = &cells_[from->base + b];
        return c->parent == static_cast<std::uint32_t>(from - cells_.data()) + 1 ? c : nullptr;
    }
    static bool hasValuesAt(const Cell* c) { return c->values.count != 0; }
    static bool goesOn(const Cell* c) { return c->base != 0; }
    static const Values& valuesAt(const Cell* c) { return c->values; }

  private:
    static constexpr std::uint32_t rootMark = 0xFFFFFFFF;

    std::uint32_t child(std::uint32_t node, std::uint8_t b) {
        for (const auto& [key, index] : building_[node])
            if (key == b) return index;
        const auto index = static_cast<std::uint32_t>(building_.size());
        building_.emplace_back();
        info_.emplace_back();
        building_[node].emplace_back(b, index);
        return index;
    }

    std::vector<std::vector<std::pair<std::uint8_t, std::uint32_t>>> building_ =
        std::vector<std::vector<std::pair<std::uint8_t, std::uint32_t>>>(1);
    std::vector<Values> info_ = std::vector<Values>(1);
    std::vector<Cell> cells_;
};

// The bytes that follow a boundary, as far as a longer key could run into
// them: at most `capacity` bytes, cut before the first byte that no
// continuation of a key holds.
struct Lead {
    static constexpr std::size_t capacity = 15;
    std::uint8_t length = 0;
    std::array<std::uint8_t, capacity> bytes{};
    bool operator==(const Lead&) const = default;
};

// The longest key a spelling may have.
constexpr std::size_t maxKeyLength = 48;

struct Label {
    std::string text; // "\r\n" in it matches any line end
    std::uint8_t code = 0;
    bool endCode = false;
};

class Encoder {
  public:
    Encoder(const TableSet& t, std::string_view script) : table_(t.active), s_(script) {
        const bool modern = table_.format == TableFormat::modern;
        classic_ = !modern;
        for (const ControlCode& c : t.controlCodes) {
            if (!codeByte_[c.code]) arguments_[c.code] = c.argumentCount;
            codeByte_[c.code] = true;
        }
        for (int b = 0; b < 256; ++b)
            if (table_.lineBreakByte[b] || table_.endByte[b]) codeByte_[b] = true;

        // What decoding takes at a byte. Modern: the codes, then the longest
        // key. Classic: the end code, then a one-byte entry, then a pair
        // whose first byte is no control code or mark byte.
        std::array<bool, 256> classicLead{};
        if (classic_) {
            std::array<bool, 256> control{};
            for (const ControlCode& c : t.controlCodes)
                if (c.code != 0) control[c.code] = true;
            if (t.marksEnabled) control[t.voicedMarkCode] = control[t.semiVoicedMarkCode] = true;
            const auto end = declaredCode(table_.firstEnd);
            for (int b = 0; b < 256; ++b)
                classicLead[b] =
                    table_.byteKey[b] != KeyForm::hexDigits && !control[b] && !(end && *end == b);
        }
        // The keys decoding reads by their bytes (longer than one byte).
        auto decodable = [&](std::span<const std::uint8_t> key) {
            return classic_ ? key.size() == 2 && classicLead[key[0]] : !codeByte_[key[0]];
        };
        std::vector<std::uint32_t> keyNodes;
        for (const PairEntry& pair : table_.pairs)
            if (pair.keyForm == KeyForm::hexDigits && decodable(pair.pairKey))
                keyNodes.push_back(keys_.add(pair.pairKey));
        for (const LongEntry& entry : table_.longEntries)
            if (!classic_ && decodable(entry.key)) keyNodes.push_back(keys_.add(entry.key));
        keys_.finish();
        keyEnd_.assign(keys_.size(), 0);
        for (const std::uint32_t node : keyNodes)
            keyEnd_[node] = 1;
        for (int b = 0; b < 256; ++b)
            mapped_[b] = table_.isMapped(static_cast<std::uint8_t>(b));

        // Spellings: the texts of the entries, each with its keys.
        bool anyOneCharacter = false;
        std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> spelt; // text node, key
        // A key of more than maxKeyLength bytes is not used to spell its text.
        auto addSpelling = [&](std::string_view text, std::vector<std::uint8_t> key) {
            if (text.empty() || key.size() > maxKeyLength) return;
            const std::uint32_t node = texts_.add(
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            spelt.emplace_back(node, std::move(key));
        };
        for (int b = 0; b < 256; ++b) {
            const auto byte = static_cast<std::uint8_t>(b);
            if (!table_.isMapped(byte) || (modern && codeByte_[b])) continue;
            addSpelling(table_.byteText[b], {byte});
            if (table_.byteText[b].size() == 1) anyOneCharacter = true;
        }
        for (const PairEntry& pair : table_.pairs)
            if (pair.keyForm == KeyForm::hexDigits && decodable(pair.pairKey))
                addSpelling(pair.pairText, {pair.pairKey[0], pair.pairKey[1]});
        for (const LongEntry& entry : table_.longEntries)
            if (!classic_ && decodable(entry.key))
                addSpelling(entry.text, {entry.key.begin(), entry.key.end()});
        // Per text node its keys, the best first: fewer bytes, then lower.
        std::stable_sort(spelt.begin(), spelt.end(), [](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first < b.first;
            if (a.second.size() != b.second.size()) return a.second.size() < b.second.size();
            return a.second < b.second;
        });
        spelt.erase(std::unique(spelt.begin(), spelt.end()), spelt.end());
        spellingsAt_.assign(texts_.size() + 1, 0);
        for (const auto& [node, key] : spelt) {
            ++spellingsAt_[node + 1];
            Spelling s{static_cast<std::uint32_t>(keyBytes_.size()),
                       static_cast<std::uint16_t>(key.size()), false};
            keyBytes_.insert(keyBytes_.end(), key.begin(), key.end());
            // A key decoding may continue into a longer one.
            const std::uint32_t at = keyNode(key);
            if (at != 0 && keys_.hasChildren(at)) {
                s.extendable = true;
                collect(at, staticFollow_, staticDepth_);
            }
            spellings_.push_back(s);
        }
        keyBytes_.resize(keyBytes_.size() + 8); // keys are copied eight bytes at a time
        heads_.resize(spellings_.size());
        for (std::size_t i = 0; i < spellings_.size(); ++i)
            std::memcpy(&heads_[i], keyBytes_.data() + spellings_[i].offset, sizeof heads_[i]);
        for (std::size_t i = 1; i < spellingsAt_.size(); ++i)
            spellingsAt_[i] += spellingsAt_[i - 1];
        for (std::uint32_t node = 0; node < texts_.size(); ++node)
            if (spellingsAt_[node + 1] != spellingsAt_[node])
                texts_.setValues(node, spellingsAt_[node],
                                 spellingsAt_[node + 1] - spellingsAt_[node],
                                 static_cast<std::uint8_t>(spellings_[spellingsAt_[node]].length));
        texts_.finish();
        // A byte written on its own (a raw-byte mark, a blank) that a key
        // begins with.
        for (int b = 0; b < 256; ++b) {
            const std::uint32_t at = keys_.next(0, static_cast<std::uint8_t>(b));
            if (at != 0) collect(at, byteFollow_[b], byteDepth_[b]);
        }

        if (modern) {
            for (int b = 0; b < 256; ++b) {
                if (!table_.codeLabel[b] || table_.codeLabel[b]->empty()) continue;
                Label label{*table_.codeLabel[b], static_cast<std::uint8_t>(b),
                            table_.endByte[b] != 0};
                labelsByFirst_[static_cast<unsigned char>(label.text[0])].push_back(label);
            }
            for (auto& list : labelsByFirst_)
                std::stable_sort(list.begin(), list.end(), [](const Label& a, const Label& b) {
                    return a.text.size() > b.text.size();
                });
            const bool lineBreakLabelled =
                table_.firstLineBreak && table_.codeLabel[table_.firstLineBreak->code];
            if (table_.firstLineBreak && !lineBreakLabelled) lineEnd_ = table_.firstLineBreak->code;
            // "<END>" is what an end code without a label is written as.
            for (const auto& code : {table_.firstEnd, table_.lastEnd})
                if (code && !endMarkCode_ && !table_.codeLabel[code->code])
                    endMarkCode_ = code->code;
            if (!endMarkCode_)
                for (int b = 0; b < 256 && !endMarkCode_; ++b)
                    if (table_.endByte[b] && !table_.codeLabel[b])
                        endMarkCode_ = static_cast<std::uint8_t>(b);
            if (!endMarkCode_ && table_.firstEnd) endMarkCode_ = table_.firstEnd->code;
        } else {
            lineEnd_ =
                anyOneCharacter ? (table_.firstLineBreak ? table_.firstLineBreak->code : 0) : blank;
            if (const auto end = declaredCode(table_.firstEnd)) endMarkCode_ = *end;
        }
        for (int b = 0; b < 256; ++b)
            labelStart_[b] = !labelsByFirst_[b].empty();
        for (int b : {'\r', '\n', '<'})
            textStop_[b] = true;
        for (int b = 0; b < 256; ++b) {
            textEnds_[b] = textStop_[b] || labelStart_[b];
            // The first step of every walk, without the trie.
            if (const TextTrie::Cell* e = texts_.first(static_cast<std::uint8_t>(b))) {
                rootStep_[b].goesOn = TextTrie::goesOn(e);
                if (TextTrie::hasValuesAt(e)) {
                    rootStep_[b].spelling = static_cast<std::int32_t>(texts_.valuesAt(e).first);
                    rootStep_[b].cost = texts_.valuesAt(e).small;
                    rootStep_[b].missing = 0;
                }
            }
        }
        resetSegment();
    }

    EncodedScript run(std::size_t limit) {
        out_.bytes.resize(limit / 2 + 64);
        // Marks cut off by the range are completed from the bytes after it.
        std::size_t p = 0;
        const bool oneByteCharacters = table_.encoding == TextEncoding::cp437;
        while (p < limit) {
            if (labelStart_[byte(p)])
                if (const std::size_t taken = label(p)) {
                    p += taken;
                    continue;
                }
            const unsigned char c = byte(p);
            if (c == '\r' || c == '\n') {
                p += lineEndLength(p);
                ++line_;
                if (lineEnd_) fixed(*lineEnd_);
                continue;
            }
            if (c == '<') {
                p = mark(p);
                continue;
            }
            const std::size_t stretch = p;
            if (!gathering()) {
                // Nothing before the text depends on it: spelt at once.
                std::size_t q = p;
                if (oneByteCharacters) {
                    // The byte at p is text and starts no label.
                    for (++q; q < limit; ++q) {
                        const unsigned char d = byte(q);
                        if (textEnds_[d] && (textStop_[d] || label(q, false) != 0)) break;
                    }
                    spellStretch<true>(stretch, q);
                } else {
                    boundary_.clear();
                    while (q < limit && !textStop_[byte(q)] &&
                           !(q > stretch && labelStart_[byte(q)] && label(q, false) != 0)) {
                        const std::size_t length =
                            byte(q) < 0x80 ? 1 : characterLength(table_.encoding, s_.substr(q));
                        boundary_.push_back(1);
                        boundary_.insert(boundary_.end(), length - 1, 0);
                        q += length;
                    }
                    boundary_.push_back(1);
                    spellStretch<false>(stretch, q);
                }
                p = q;
                argumentsLeft_ = 0;
                continue;
            }
            // Text up to the next mark, label or line end: one unit a character.
            std::uint8_t kind = Unit::textStart;
            for (std::size_t q = p; q < limit;) {
                const unsigned char d = byte(q);
                if (textStop_[d]) break;
                if (q > stretch && labelStart_[d] && label(q, false) != 0) break;
                const std::size_t length = oneByteCharacters || d < 0x80
                                               ? 1
                                               : characterLength(table_.encoding, s_.substr(q));
                units_.push_back(Unit{static_cast<std::uint32_t>(q),
                                      static_cast<std::uint32_t>(line_),
                                      static_cast<std::uint8_t>(length), kind, 0});
                kind = Unit::text;
                q += length;
                p = q;
            }
            argumentsLeft_ = 0;
        }
        solve();
        out_.bytes.resize(used_);
        out_.withoutCode = withoutCode_;
        return std::move(out_);
    }

  private:
    // A character of text, or a byte of a mark, label or line end.
    struct Unit {
        static constexpr std::uint8_t textStart = 0, text = 1, fixedFree = 2, fixedCode = 3;
        std::uint32_t at;    // text: where the character starts in the script
        std::uint32_t line;  // text: its line
        std::uint8_t length; // text: its bytes
        std::uint8_t kind;
        std::uint8_t byte; // fixed: the byte
    };

    struct Spelling {
        std::uint32_t offset; // its key in keyBytes_
        std::uint16_t length;
        bool extendable; // a longer key that decoding reads begins with it
    };

    // A way to spell the units from a boundary to the end of the segment.
    struct State {
        std::uint32_t missing; // characters spelt as blanks: as few as can be
        std::uint32_t unsafe;  // keys decoding would not read back whole: next fewest
        std::uint32_t cost;    // bytes
        std::uint32_t end;     // the boundary after its first step
        std::int32_t next;     // its state there; -1: the end of the segment
        std::int32_t spelling; // the first step: a spelling, or one of these
        Lead lead;
    };
    static constexpr std::int32_t blankStep = -1, fixedStep = -2;

    int byteOr(std::size_t i) const {
        return i < s_.size() ? static_cast<unsigned char>(s_[i]) : -1;
    }
    unsigned char byte(std::size_t i) const { return static_cast<unsigned char>(s_[i]); }

    std::size_t lineEndLength(std::size_t p) const {
        if (byteOr(p) == '\r') return byteOr(p + 1) == '\n' ? 2 : 1;
        return byteOr(p) == '\n' ? 1 : 0;
    }

    std::uint32_t keyNode(std::span<const std::uint8_t> key) const {
        std::uint32_t node = 0;
        for (const std::uint8_t b : key)
            if ((node = keys_.next(node, b)) == 0) return 0;
        return node;
    }
    // The bytes below `node` and how deep they go.
    void collect(std::uint32_t node, ByteSet& bytes, std::size_t& depth) const {
        struct Item {
            std::uint32_t node;
            std::size_t depth;
        };
        std::vector<Item> todo{{node, 0}};
        while (!todo.empty()) {
            const Item item = todo.back();
            todo.pop_back();
            depth = std::max(depth, item.depth);
            keys_.forEachChild(item.node, [&](std::uint8_t b, std::uint32_t child) {
                bytes.set(b);
                todo.push_back({child, item.depth + 1});
            });
        }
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
                fixed(l.code);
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
            if (byteOr(p + 2) >= 0) fixed(twoDigitValue(byteOr(p + 2), byteOr(p + 3)));
            return p + 5;
        case 'E':
            if (byteOr(p + 4) >= 0 && endMarkCode_) {
                fixed(*endMarkCode_);
                ++out_.endMarks;
            }
            return skipLineEnd(p + 5);
        case 'L':
            if (byteOr(p + 8) >= 0) {
                fixed(lMarkByte);
                fixed(twoDigitValue(byteOr(p + 6), byteOr(p + 7)));
            }
            return p + 9;
        case 'D':
            return skipLineEnd(p + 5);
        default:
            return p + 1; // no mark: the "<" is dropped
        }
    }

    // A byte that a mark, a label or a line end gives.
    void fixed(std::uint8_t b) {
        // Decoding takes a control code's arguments as they are, and a code
        // as its code: only another byte may start an entry with what follows.
        bool free = false;
        if (argumentsLeft_ > 0) {
            --argumentsLeft_;
        } else {
            free = !codeByte_[b];
            argumentsLeft_ = arguments_[b];
        }
        if (free) {
            // What follows it decides whether it stays a byte of its own.
            if (byteFollow_[b].any()) {
                follow_ |= byteFollow_[b];
                depth_ = std::min(std::max(depth_, byteDepth_[b]), Lead::capacity);
            }
        } else if (!follow_[b]) {
            // No key before it runs into this byte: what comes before it
            // is spelt whatever comes after.
            solve();
        }
        if (!gathering() && !(free && byteFollow_[b].any())) {
            put(b);
            return;
        }
        units_.push_back(Unit{0, static_cast<std::uint32_t>(line_), 1,
                              free ? Unit::fixedFree : Unit::fixedCode, b});
    }

    // Whether units are being gathered into a segment: while a byte or key
    // before may depend on what comes.
    bool gathering() const { return !units_.empty() || staticDepth_ > 0; }

    // The shortest spelling of the script's text from p to q, when nothing
    // around it depends on it. With `everyByte` each byte is a character,
    // else boundary_ marks where characters begin.
    template <bool everyByte> void spellStretch(std::size_t p, std::size_t q) {
        const std::size_t m = q - p;
        if (m == 0) return;
        if (steps_.size() < m + 1) steps_.resize(m + 1);
        steps_[m] = Step{0, 0, static_cast<std::uint32_t>(m), fixedStep};
        const auto* t = reinterpret_cast<const std::uint8_t*>(s_.data()) + p;
        // With every byte a character, the step after a byte is the one
        // just found: it is kept at hand rather than read back.
        Step next = steps_[m];
        for (std::size_t i = m; i-- > 0;) {
            if constexpr (everyByte) {
                // A byte no longer text begins with: its own spelling, or a blank.
                const RootStep& r = rootStep_[t[i]];
                if (!r.goesOn) {
                    next = Step{next.missing + r.missing, next.cost + r.cost,
                                static_cast<std::uint32_t>(i + 1), r.spelling};
                    steps_[i] = next;
                    continue;
                }
            }
            if (!everyByte && !boundary_[i]) continue;
            std::size_t following = i + 1;
            if (!everyByte)
                while (!boundary_[following])
                    ++following;
            const Step& after = everyByte ? next : steps_[following];
            Step best{after.missing + 1, after.cost + 1, static_cast<std::uint32_t>(following),
                      blankStep};
            bool found = false;
            const TextTrie::Cell* e = texts_.first(t[i]);
            for (std::size_t k = i; e != nullptr;) {
                ++k;
                if ((everyByte || boundary_[k]) && TextTrie::hasValuesAt(e)) {
                    const TextTrie::Values& v = texts_.valuesAt(e);
                    const Step& there = steps_[k];
                    const Step st{there.missing, there.cost + v.small,
                                  static_cast<std::uint32_t>(k),
                                  static_cast<std::int32_t>(v.first)};
                    if (!found || betterStep(st, best)) best = st;
                    found = true;
                }
                if (!TextTrie::goesOn(e) || k == m) break;
                e = texts_.next(e, t[k]);
            }
            steps_[i] = best;
            next = best;
        }
        // A key's length is what its step costs beyond the next one; the
        // whole stretch costs what its first step does (and a key is
        // copied eight bytes at a time).
        room(steps_[0].cost + 8);
        for (std::size_t i = 0; i < m;) {
            const Step& step = steps_[i];
            const std::uint32_t length = step.cost - steps_[step.end].cost;
            if (step.spelling == blankStep) {
                emitBlank(p + i, step.end - i, line_);
            } else if (length <= 8) {
                std::memcpy(out_.bytes.data() + used_,
                            &heads_[static_cast<std::size_t>(step.spelling)], 8);
                used_ += length;
            } else {
                emitSpelling(step.spelling);
            }
            i = step.end;
        }
    }

    void emitSpelling(std::int32_t step) {
        const Spelling& spelling = spellings_[static_cast<std::size_t>(step)];
        const std::uint8_t* key = keyBytes_.data() + spelling.offset;
        if (spelling.length <= 8) {
            room(8);
            std::memcpy(out_.bytes.data() + used_, key, 8);
            used_ += spelling.length;
        } else {
            room(spelling.length);
            std::memcpy(out_.bytes.data() + used_, key, spelling.length);
            used_ += spelling.length;
        }
    }
    // Room for n more bytes of the block.
    void room(std::size_t n) {
        if (used_ + n > out_.bytes.size()) out_.bytes.resize(2 * (used_ + n));
    }
    void put(std::uint8_t b) {
        room(1);
        out_.bytes[used_++] = b;
    }
    void emitBlank(std::size_t at, std::size_t length, std::size_t line) {
        put(blank);
        if (withoutCode_++ == 0) {
            out_.firstWithoutCode = std::string(s_.substr(at, length));
            out_.firstLine = line;
        }
    }

    void resetSegment() {
        units_.clear();
        follow_ = staticFollow_;
        depth_ = std::min(staticDepth_, Lead::capacity);
    }

    // How many bytes decoding takes at the start of `bytes` (0: a byte
    // that starts nothing, written as a raw-byte mark).
    std::size_t decodedLength(std::span<const std::uint8_t> bytes) const {
        const std::uint8_t b = bytes[0];
        std::size_t best = mapped_[b] ? 1 : 0;
        if (classic_ && table_.byteKey[b] == KeyForm::hexDigits) return 1;
        std::uint32_t node = 0;
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            node = keys_.next(node, bytes[n]);
            if (node == 0) break;
            if (keyEnd_[node]) best = std::max(best, n + 1);
        }
        return best;
    }

    // The lead of `first` (of `count` bytes) followed by the lead `then`.
    Lead leadOf(const std::uint8_t* first, std::size_t count, const Lead& then) const {
        Lead lead;
        std::size_t n = 0;
        for (std::size_t i = 0; i < count && n < depth_; ++i) {
            if (!follow_[first[i]]) return finishLead(lead, n);
            lead.bytes[n++] = first[i];
        }
        for (std::size_t i = 0; i < then.length && n < depth_; ++i)
            lead.bytes[n++] = then.bytes[i];
        return finishLead(lead, n);
    }
    static Lead finishLead(Lead& lead, std::size_t n) {
        lead.length = static_cast<std::uint8_t>(n);
        return lead;
    }

    // Decoding takes `count` bytes at `first` followed by `then` as
    // `wanted` bytes (0 or 1 for a byte on its own).
    bool readsBack(const std::uint8_t* first, std::size_t count, const Lead& then,
                   std::size_t wanted) const {
        std::array<std::uint8_t, 64> probe{};
        const std::size_t n = std::min<std::size_t>(count, probe.size() - Lead::capacity);
        std::memcpy(probe.data(), first, n);
        std::memcpy(probe.data() + n, then.bytes.data(), then.length);
        const std::size_t taken = decodedLength(std::span(probe.data(), n + then.length));
        return wanted <= 1 ? taken <= 1 : taken == wanted;
    }

    // The last tie-break of two ways that end alike, by their first steps:
    // a spelling before the other steps (negative, the higher first), then
    // the shorter key, then the lower bytes.
    bool lowerSpelling(std::int32_t a, std::int32_t b) const {
        if (a < 0 || b < 0) return a > b;
        const Spelling& x = spellings_[static_cast<std::size_t>(a)];
        const Spelling& y = spellings_[static_cast<std::size_t>(b)];
        if (x.length != y.length) return x.length < y.length;
        return std::memcmp(keyBytes_.data() + x.offset, keyBytes_.data() + y.offset, x.length) < 0;
    }

    // A is better than B: fewer blanks, fewer keys read back otherwise,
    // fewer bytes, then the longer text first, then the lower bytes.
    bool better(const State& a, const State& b) const {
        if (a.missing != b.missing) return a.missing < b.missing;
        if (a.unsafe != b.unsafe) return a.unsafe < b.unsafe;
        if (a.cost != b.cost) return a.cost < b.cost;
        if (a.end != b.end) return a.end > b.end;
        return lowerSpelling(a.spelling, b.spelling);
    }

    // Keeps `s` as the best state of its lead among those of the boundary
    // being spelt (from `begin` on).
    void offer(std::size_t begin, const State& s) {
        for (std::size_t i = begin; i < pool_.size(); ++i) {
            State& kept = pool_[i];
            if (!(kept.lead == s.lead)) continue;
            if (better(s, kept)) kept = s;
            return;
        }
        pool_.push_back(s);
    }

    // One way to spell the rest, when no key of the segment can be read
    // into a longer one: then each boundary needs only the best.
    struct Step {
        std::uint32_t missing;
        std::uint32_t cost;
        std::uint32_t end;
        std::int32_t spelling;
    };

    bool betterStep(const Step& a, const Step& b) const {
        if (a.missing != b.missing) return a.missing < b.missing;
        if (a.cost != b.cost) return a.cost < b.cost;
        if (a.end != b.end) return a.end > b.end;
        return lowerSpelling(a.spelling, b.spelling);
    }

    // Walks the text trie from `e` (none: the root) through the bytes of
    // the character `c`; false when no text goes on with them.
    bool walk(const TextTrie::Cell*& e, const Unit& c, const std::uint8_t* text) const {
        const std::uint8_t* at = text + c.at;
        for (std::size_t i = 0; i < c.length; ++i) {
            if (e == nullptr)
                e = texts_.first(at[i]);
            else
                e = TextTrie::goesOn(e) ? texts_.next(e, at[i]) : nullptr;
            if (e == nullptr) return false;
        }
        return true;
    }

    void solveSimple() {
        const std::size_t n = units_.size();
        if (steps_.size() < n + 1) steps_.resize(n + 1);
        steps_[n] = Step{0, 0, static_cast<std::uint32_t>(n), fixedStep};
        const auto* text = reinterpret_cast<const std::uint8_t*>(s_.data());
        for (std::size_t k = n; k-- > 0;) {
            const Unit& unit = units_[k];
            const Step& after = steps_[k + 1];
            if (unit.kind >= Unit::fixedFree) {
                steps_[k] = Step{after.missing, after.cost + 1, static_cast<std::uint32_t>(k + 1),
                                 fixedStep};
                continue;
            }
            Step best{after.missing + 1, after.cost + 1, static_cast<std::uint32_t>(k + 1),
                      blankStep};
            bool found = false;
            const TextTrie::Cell* e = nullptr;
            for (std::size_t u = k;;) {
                if (!walk(e, units_[u], text)) break;
                ++u;
                if (TextTrie::hasValuesAt(e)) {
                    const std::uint32_t sp = texts_.valuesAt(e).first;
                    const Step& there = steps_[u];
                    const Step st{there.missing, there.cost + spellings_[sp].length,
                                  static_cast<std::uint32_t>(u), static_cast<std::int32_t>(sp)};
                    if (!found || betterStep(st, best)) best = st;
                    found = true;
                }
                if (u == n || units_[u].kind != Unit::text || !TextTrie::goesOn(e)) break;
            }
            steps_[k] = best;
        }
        for (std::size_t k = 0; k < n;) {
            const Step& s = steps_[k];
            emit(s.spelling, units_[k]);
            k = s.end;
        }
        resetSegment();
    }

    void emit(std::int32_t step, const Unit& unit) {
        if (step >= 0)
            emitSpelling(step);
        else if (step == blankStep)
            emitBlank(unit.at, unit.length, unit.line);
        else
            put(unit.byte);
    }

    // Spells the segment gathered so far and writes it out.
    void solve() {
        const std::size_t n = units_.size();
        if (n == 0) return resetSegment();
        if (depth_ == 0) return solveSimple();
        pool_.clear();
        first_.resize(n + 1);
        last_.resize(n + 1);
        pool_.push_back(State{0, 0, 0, static_cast<std::uint32_t>(n), -1, fixedStep, Lead{}});
        first_[n] = 0;
        last_[n] = 1;
        const bool tracking = depth_ > 0;
        const auto* text = reinterpret_cast<const std::uint8_t*>(s_.data());
        for (std::size_t k = n; k-- > 0;) {
            const std::size_t here = pool_.size();
            const Unit& unit = units_[k];
            const std::uint32_t nextFirst = first_[k + 1];
            const std::uint32_t nextLast = last_[k + 1];
            if (unit.kind >= Unit::fixedFree) {
                for (std::uint32_t j = nextFirst; j < nextLast; ++j) {
                    const State& there = pool_[j];
                    State st{there.missing,
                             there.unsafe,
                             there.cost + 1,
                             static_cast<std::uint32_t>(k + 1),
                             static_cast<std::int32_t>(j),
                             fixedStep,
                             Lead{}};
                    if (tracking) {
                        if (unit.kind == Unit::fixedFree && byteFollow_[unit.byte].any() &&
                            !readsBack(&unit.byte, 1, there.lead, 1))
                            ++st.unsafe;
                        st.lead = leadOf(&unit.byte, 1, there.lead);
                    }
                    offer(here, st);
                }
                first_[k] = static_cast<std::uint32_t>(here);
                last_[k] = static_cast<std::uint32_t>(pool_.size());
                continue;
            }
            // The texts that begin here, through the characters after it
            // in the same stretch.
            const TextTrie::Cell* e = nullptr;
            std::size_t u = k;
            for (;;) {
                if (!walk(e, units_[u], text)) break;
                ++u;
                const std::uint32_t from = texts_.valuesAt(e).first;
                const std::uint32_t to =
                    TextTrie::hasValuesAt(e) ? from + texts_.valuesAt(e).count : from;
                if (from != to) {
                    const std::uint32_t endFirst = first_[u];
                    const std::uint32_t endLast = last_[u];
                    for (std::uint32_t sp = from; sp < (tracking ? to : from + 1); ++sp) {
                        const Spelling& spelling = spellings_[sp];
                        const std::uint8_t* key = keyBytes_.data() + spelling.offset;
                        for (std::uint32_t j = endFirst; j < endLast; ++j) {
                            const State& there = pool_[j];
                            State st{there.missing,
                                     there.unsafe,
                                     there.cost + spelling.length,
                                     static_cast<std::uint32_t>(u),
                                     static_cast<std::int32_t>(j),
                                     static_cast<std::int32_t>(sp),
                                     Lead{}};
                            if (tracking) {
                                if (spelling.extendable &&
                                    !readsBack(key, spelling.length, there.lead, spelling.length))
                                    ++st.unsafe;
                                st.lead = leadOf(key, spelling.length, there.lead);
                            }
                            if (pool_.size() == here + 1 && !tracking) {
                                if (better(st, pool_[here])) pool_[here] = st;
                            } else {
                                offer(here, st);
                            }
                        }
                    }
                }
                if (u == n || units_[u].kind != Unit::text || !TextTrie::goesOn(e)) break;
            }
            if (pool_.size() == here) {
                // No entry spells this character: a blank, and counted.
                for (std::uint32_t j = nextFirst; j < nextLast; ++j) {
                    const State& there = pool_[j];
                    State st{there.missing + 1,
                             there.unsafe,
                             there.cost + 1,
                             static_cast<std::uint32_t>(k + 1),
                             static_cast<std::int32_t>(j),
                             blankStep,
                             Lead{}};
                    if (tracking) st.lead = leadOf(&blank, 1, there.lead);
                    offer(here, st);
                }
            }
            first_[k] = static_cast<std::uint32_t>(here);
            last_[k] = static_cast<std::uint32_t>(pool_.size());
        }
        // The best spelling of the whole segment, then its chain.
        std::uint32_t best = first_[0];
        for (std::uint32_t j = first_[0] + 1; j < last_[0]; ++j)
            if (better(pool_[j], pool_[best])) best = j;
        std::size_t k = 0;
        for (auto state = static_cast<std::int32_t>(best); state >= 0 && k < n;) {
            const State& s = pool_[static_cast<std::size_t>(state)];
            emit(s.spelling, units_[k]);
            k = s.end;
            state = s.next;
        }
        resetSegment();
    }

    const CharTable& table_;
    std::string_view s_;
    bool classic_ = false;
    ByteTrie keys_;                    // the keys decoding reads, of two bytes or more
    std::vector<std::uint8_t> keyEnd_; // per node of keys_: 1 where a key ends
    std::array<bool, 256> mapped_{};
    TextTrie texts_;                         // the entries' texts
    std::vector<std::uint32_t> spellingsAt_; // node -> its spellings [at[node], at[node + 1])
    std::vector<Spelling> spellings_;
    std::vector<std::uint8_t> keyBytes_;
    std::vector<std::uint64_t> heads_; // per spelling: its key's first eight bytes
    // The bytes a longer key may continue a spelling with, and how far.
    ByteSet staticFollow_;
    std::size_t staticDepth_ = 0;
    // The same for a byte written on its own.
    std::array<ByteSet, 256> byteFollow_{};
    std::array<std::size_t, 256> byteDepth_{};
    std::array<std::vector<Label>, 256> labelsByFirst_{};
    std::array<bool, 256> labelStart_{};
    std::array<bool, 256> textStop_{};
    std::array<bool, 256> textEnds_{}; // a stop, or a byte a label may begin with
    // What a walk of the text trie finds at its first byte: the spelling
    // of that byte's text (blankStep: none) and whether longer texts begin
    // with it.
    struct RootStep {
        std::int32_t spelling = blankStep;
        std::uint8_t cost = 1;
        std::uint8_t missing = 1; // 1 for a blank
        bool goesOn = false;
    };
    std::array<RootStep, 256> rootStep_{};
    std::optional<std::uint8_t> lineEnd_;
    std::optional<std::uint8_t> endMarkCode_;
    EncodedScript out_;
    std::size_t used_ = 0; // bytes of out_.bytes written
    std::size_t withoutCode_ = 0;
    std::array<bool, 256> codeByte_{}; // line-break, end and control codes
    std::array<int, 256> arguments_{}; // argument bytes of each control code
    int argumentsLeft_ = 0;
    std::size_t line_ = 1;
    // The segment being gathered: its units, the bytes that a key in it
    // may run into, and how far.
    std::vector<Unit> units_;
    ByteSet follow_;
    std::size_t depth_ = 0;
    std::vector<State> pool_;
    std::vector<Step> steps_;
    std::vector<std::uint8_t> boundary_; // 1 where a character of the stretch begins
    std::vector<std::uint32_t> first_,
        last_; // the states of boundary k: pool_[first_[k], last_[k])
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
    // Read in one go, into memory that is not cleared first.
    const std::unique_ptr<char[]> script(new char[count + extra]);
    source.read(toOffset(start),
                std::span(reinterpret_cast<std::uint8_t*>(script.get()), count + extra));
    Encoder encoder(tables, std::string_view(script.get(), count + extra));
    return encoder.run(count);
}

} // namespace quibex
