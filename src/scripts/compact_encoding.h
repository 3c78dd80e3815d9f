// compact_encoding.h: the compact encoder's state, behind compact_encoder.h.
//
// The script is read forward into units: a character of text, or a byte
// that a mark, a label or a line end gives. Units are gathered into
// segments and each segment is spelt from its end backwards, every unit
// boundary keeping the fewest bytes that spell the rest. Whether decoding
// reads a key back whole can depend on the bytes after it (a longer key
// may begin with it), so a boundary keeps one way to spell the rest for
// each distinct beginning that some longer key could continue, cut after
// the last byte where such a walk could end a key (so the ways a boundary
// keeps are bounded by the table, however its keys repeat); when no key
// of the table can be continued, every boundary keeps one. Of ways that
// cost alike, the one whose first step takes the longer text, then the
// lower bytes, wins, step after step. A segment ends before a code byte
// that no longer key can run into, so the bytes before it never depend on
// those after it: segments stay small and the block is written as the
// script is read. A stretch of text with nothing pending before it is
// first spelt on its own; that spelling stands when decoding reads each
// of its keys back whole and none may run into what follows (no other
// way can then be shorter, nor come first at equal length), and the
// stretch is gathered as above when it does not.
//
// The encoder is made from the table (compact_encoder_tables.cpp), reads
// the script into units and segments (compact_encoder.cpp) and spells
// each segment (compact_spelling.cpp).
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scripts/compact_encoder.h"
#include "scripts/compact_text_trie.h"
#include "scripts/mark_bytes.h"
#include "tables/byte_trie.h"
#include "tables/char_table.h"

namespace quibex::compact_encoding {

using ByteSet = std::bitset<256>;

// The bytes that follow a boundary, as far as a longer key could run into
// them: at most `capacity` bytes, cut before the first byte that no
// continuation of a key holds, and after the last byte at which a walk
// into them could end a key (what lies after it cannot make a key before
// the boundary read otherwise). Open: cut at the capacity, with more that
// a walk may take in.
struct Lead {
    static constexpr std::size_t capacity = 15;
    std::uint8_t length = 0;
    bool open = false;
    std::array<std::uint8_t, capacity> bytes{};
    bool operator==(const Lead&) const = default;
};

// Every way a walk through the table's keys may go on from a node that a
// key written before a boundary leaves it at: the paths below those nodes
// as one trie, each node marked where one of those walks ends a key.
class ContinuationTrie {
  public:
    // The child of `node` by `b` (0: the root), or 0.
    std::uint32_t next(std::uint32_t node, std::uint8_t b) const {
        if (node == 0) return root_[b];
        const Node& n = nodes_[node];
        for (std::uint32_t i = n.start; i < n.start + n.count; ++i)
            if (childByte_[i] == b) return childNode_[i];
        return 0;
    }
    bool endsKey(std::uint32_t node) const { return nodes_[node].endsKey; }

    // Built from `starts` below which walks go in `keys`; false (and
    // empty) when the paths would take more than `limit` steps.
    bool build(const ByteTrie& keys, std::span<const std::uint32_t> starts, std::size_t limit);

  private:
    struct Node {
        std::uint32_t start = 0;
        std::uint32_t count = 0;
        bool endsKey = false;
    };
    std::array<std::uint32_t, 256> root_{};
    std::vector<Node> nodes_;
    std::vector<std::uint8_t> childByte_;
    std::vector<std::uint32_t> childNode_;
};

// The longest key a spelling may have.
inline constexpr std::size_t maxKeyLength = 48;

struct Label {
    std::string text; // "\r\n" in it matches any line end
    std::uint8_t code = 0;
    bool endCode = false;
    bool lineBreak = false;
};

class Encoder {
  public:
    Encoder(const TableSet& t, std::string_view script);

    EncodedScript run(std::size_t limit);
    // The most states one boundary of a run kept.
    std::size_t mostStates() const { return mostStates_; }

    // Makes the encoder ready for another script through the same table:
    // what it built from the table is kept, nothing of the last run.
    void restart(std::string_view script) {
        s_ = script;
        out_ = {};
        used_ = 0;
        withoutCode_ = 0;
        argumentsLeft_ = 0;
        line_ = 1;
        pool_.clear();
        rank_.clear();
        steps_.clear();
        boundary_.clear();
        first_.clear();
        last_.clear();
        resetSegment();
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
        std::uint32_t lead;    // in leads_; 0: none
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
            if ((node = keyStep(node, b)) == 0) return 0;
        return node;
    }
    // The child of `node` by `b` among the keys decoding reads, or 0.
    std::uint32_t keyStep(std::uint32_t node, std::uint8_t b) const {
        return node == 0 ? rootKey_[b] : keys_.next(node, b);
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
    // when none is there. Writes the code when `write`, and tells it in
    // `code` when given. A label that ends with line ends is read with
    // fewer of them where no label is there whole; `shortCore`, when
    // given, is then the length of the label before those line ends (0 for
    // a whole label).
    std::size_t label(std::size_t p, bool write = true, std::size_t* shortCore = nullptr,
                      std::uint8_t* code = nullptr);

    // What the script holds at `p`: a mark or a label that is read as one,
    // or text. At a "<" or a label's first character the longest of a
    // mark, a label and a text of the table is read; a mark wins a tie,
    // then a label. A text that wins is kept whole: no mark or label is
    // looked for inside it.
    enum class Syntax { none, mark, label };
    Syntax syntaxAt(std::size_t p);
    // The length of the mark at `p`, 0 when none starts there.
    std::size_t markLength(std::size_t p) const;
    // The length of the longest text of the table that starts at `p`.
    std::size_t textLength(std::size_t p) const;
    // Whether texts of the table, one after another, spell the `length`
    // bytes from `p` exactly.
    bool textsSpell(std::size_t p, std::size_t length) const;

    // A mark at `p` (a "<"); the position after it.
    std::size_t mark(std::size_t p);

    // A byte that a mark, a label or a line end gives.
    void fixed(std::uint8_t b);

    // Whether units are being gathered into a segment: while a byte or key
    // before may depend on what comes.
    bool gathering() const { return !units_.empty() || (staticDepth_ > 0 && !aloneChecked_); }

    // Spells the text from p to q (characters of one byte, or of as many as
    // the table's encoding says) when nothing around it depends on it;
    // false, with nothing written, when a key of it may run into a longer
    // one with what is around it.
    bool spellAlone(std::size_t p, std::size_t q, bool everyByte);
    // The byte the script gives at q (a line end, a label, a mark), when
    // it is plain from there; none at the end or when it is not.
    std::optional<std::uint8_t> byteAfter(std::size_t q);

    // The shortest spelling of the script's text from p to q, when nothing
    // around it depends on it. Its characters: each byte one, or UTF-8
    // without a fault (a character begins at each byte that does not go
    // on one), or where boundary_ marks them.
    static constexpr int oneByteChars = 0, wellFormedUtf8 = 1, markedChars = 2;
    template <int chars> void spellStretch(std::size_t p, std::size_t q);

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
        std::uint32_t node = rootKey_[b];
        for (std::size_t n = 1; node != 0 && n < bytes.size(); ++n) {
            node = keys_.next(node, bytes[n]);
            if (node == 0) break;
            if (keys_.keyEnds(node)) best = std::max(best, n + 1);
        }
        return best;
    }

    // The lead of `first` (of `count` bytes) followed by the lead `thenId`.
    // Read byte by byte where they lie: no lead is made unless it is new.
    std::uint32_t leadOf(const std::uint8_t* first, std::size_t count, std::uint32_t thenId) {
        if (exactLeads_ && continuations_.next(0, first[0]) == 0)
            return 0; // no walk takes in its first byte
        const Lead& then = leads_[thenId];
        // Up to a byte no key continues, or the capacity (then open).
        std::size_t own = 0;
        while (own < count && follow_[first[own]])
            ++own;
        std::size_t n;
        bool open;
        if (own < count) {
            open = own > depth_;
            n = open ? depth_ : own;
        } else if (count + then.length > depth_) {
            open = true;
            n = depth_;
        } else {
            open = then.open;
            n = count + then.length;
        }
        auto at = [&](std::size_t i) { return i < count ? first[i] : then.bytes[i - count]; };
        if (exactLeads_) {
            // Up to the last byte where a walk from a node a key may leave
            // ends a key; all of it when open and a walk takes it all in.
            std::uint32_t node = 0;
            std::size_t keep = 0, i = 0;
            for (; i < n && (node = continuations_.next(node, at(i))) != 0; ++i)
                if (continuations_.endsKey(node)) keep = i + 1;
            if (open && i == n)
                keep = n;
            else
                open = false;
            n = keep;
        }
        if (n == 0) return 0;
        std::uint64_t lo = 0, hi = 0;
        for (std::size_t i = 0; i < n; ++i)
            (i < 8 ? lo : hi) |= static_cast<std::uint64_t>(at(i)) << (8 * (i & 7));
        hi |= static_cast<std::uint64_t>(n | (open ? 0x80 : 0)) << 56;
        const auto [found, added] =
            leadIds_.try_emplace(LeadKey{lo, hi}, static_cast<std::uint32_t>(leads_.size()));
        if (added) {
            Lead lead;
            for (std::size_t i = 0; i < n; ++i)
                lead.bytes[i] = at(i);
            lead.length = static_cast<std::uint8_t>(n);
            lead.open = open;
            leads_.push_back(lead);
        }
        return found->second;
    }

    // Decoding takes `count` bytes at `first` followed by `then` as
    // `wanted` bytes (0 or 1 for a byte on its own).
    bool readsBack(const std::uint8_t* first, std::size_t count, std::uint32_t thenId,
                   std::size_t wanted) const {
        const Lead& then = leads_[thenId];
        std::array<std::uint8_t, 64> probe{};
        const std::size_t n = std::min<std::size_t>(count, probe.size() - Lead::capacity);
        std::memcpy(probe.data(), first, n);
        std::memcpy(probe.data() + n, then.bytes.data(), then.length);
        const std::size_t taken = decodedLength(std::span(probe.data(), n + then.length));
        if (!(wanted <= 1 ? taken <= 1 : taken == wanted)) return false;
        // A lead cut at its capacity hides what a key longer than it may
        // still take in: a walk that is inside a key at its end may not be
        // read back.
        if (then.open) {
            std::uint32_t node = rootKey_[probe[0]];
            for (std::size_t i = 1; node != 0 && i < n + then.length; ++i)
                node = keys_.next(node, probe[i]);
            if (node != 0 && keys_.hasChildren(node)) return false;
        }
        return true;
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
    // fewer bytes, then the longer text first, then the lower bytes, and
    // so on step by step (the better rest, by the ranks of the states the
    // first steps lead to).
    bool better(const State& a, const State& b) const {
        if (a.missing != b.missing) return a.missing < b.missing;
        if (a.unsafe != b.unsafe) return a.unsafe < b.unsafe;
        if (a.cost != b.cost) return a.cost < b.cost;
        if (a.end != b.end) return a.end > b.end;
        if (a.spelling != b.spelling) return lowerSpelling(a.spelling, b.spelling);
        return a.next >= 0 && b.next >= 0 &&
               rank_[static_cast<std::size_t>(a.next)] < rank_[static_cast<std::size_t>(b.next)];
    }
    // Ranks the states of one boundary, pool_[from, pool_.size()), best first.
    void rankFrom(std::size_t from);

    // Keeps `s` as the best state of its lead among those of the boundary
    // being spelt (from `begin` on).
    void offer(std::size_t begin, const State& s) {
        for (std::size_t i = begin; i < pool_.size(); ++i) {
            State& kept = pool_[i];
            if (kept.lead != s.lead) continue;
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

    void solveSimple();

    void emit(std::int32_t step, const Unit& unit) {
        if (step >= 0)
            emitSpelling(step);
        else if (step == blankStep)
            emitBlank(unit.at, unit.length, unit.line);
        else
            put(unit.byte);
    }

    // Spells the segment gathered so far and writes it out.
    void solve();

    const CharTable& table_;
    std::string_view s_;
    std::size_t limit_ = 0; // the script's bytes to read: s_ holds a few after them
    bool classic_ = false;
    const ByteTrie& keys_; // the table's keys of two bytes or more
    // The first step into keys_ of the keys decoding reads by their bytes.
    std::array<std::uint32_t, 256> rootKey_{};
    std::array<bool, 256> mapped_{};
    TextTrie texts_;                         // the entries' texts
    std::vector<std::uint32_t> spellingsAt_; // node -> its spellings [at[node], at[node + 1])
    std::vector<Spelling> spellings_;
    std::vector<std::uint8_t> keyBytes_;
    std::vector<std::uint64_t> heads_; // per spelling: its key's first eight bytes
    std::vector<std::uint64_t> extendable_; // per spelling a bit: it is extendable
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
    // The walks a lead is cut by; without them (a table whose keys would
    // make too many), leads are cut by follow_ alone.
    static constexpr std::size_t continuationLimit = std::size_t{1} << 20;
    ContinuationTrie continuations_;
    bool exactLeads_ = false;
    bool continuationsFound_ = false; // made when a segment first needs them
    void findContinuations();
    // Whether a stretch of text is tried alone before it is gathered: when
    // no key goes on for more bytes than a lead holds, so that reading its
    // keys back in the bytes written says what the states would.
    bool aloneChecked_ = false;
    std::size_t textUntil_ = 0; // a text that won over a mark or a label runs to here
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
    std::size_t mostStates_ = 1;
    std::vector<std::uint32_t> rank_; // per state of pool_: its place among those of its boundary
    // The leads of the segment's states, each once; 0 is the empty one.
    struct LeadKey {
        std::uint64_t a, b;
        bool operator==(const LeadKey&) const = default;
    };
    struct LeadHash {
        std::size_t operator()(const LeadKey& k) const {
            return static_cast<std::size_t>((k.a * 0x9E3779B97F4A7C15ull) ^ (k.b + (k.a >> 29)));
        }
    };
    std::vector<Lead> leads_ = std::vector<Lead>(1);
    std::unordered_map<LeadKey, std::uint32_t, LeadHash> leadIds_;
    std::vector<std::uint32_t> order_;
    std::vector<Step> steps_;
    std::vector<std::uint8_t> boundary_; // 1 where a character of the stretch begins
    std::vector<std::uint32_t> first_,
        last_; // the states of boundary k: pool_[first_[k], last_[k])
};

} // namespace quibex::compact_encoding
