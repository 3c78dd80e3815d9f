// table_switching.h: a set of linked modern tables as decoding walks it.
// Each table of the set has one trie of all its keys (entries of every
// length, line-break, end and control codes, switches); the longest key of
// any kind wins at each byte. Decoding keeps a stack of tables, the
// starting table at the bottom:
//   1. a top that came in by a -1 switch leaves when that switch's bytes
//      are here again (they are consumed);
//   2. otherwise the longest key of the top table is read; with none, the
//      top leaves and the same bytes are tried again; at the bottom the
//      byte is raw;
//   3. a switch counts one match of the top and puts its table on top, or,
//      when that table is already stacked, cuts the stack back to it (no
//      table is stacked twice);
//   4. any other key counts one match of the top; a top counted by N
//      leaves after its N-th match, and so, at once, does each table under
//      it whose N is reached;
//   5. an end code ends the string: the stack returns to the start.
// Extraction, the page and the encoder's check all read through read().
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tables/char_table.h"

namespace quibex {

class SwitchingSet {
  public:
    enum class Kind : std::uint8_t { text, lineBreak, end, control, toTable };
    // What a key does.
    struct Action {
        Kind kind = Kind::text;
        std::uint8_t length = 0;  // the key's bytes (keys of up to 255 bytes)
        std::uint32_t index = 0;  // text: texts; codes: codes; toTable: switches
        std::uint32_t keyAt = 0;  // the key's bytes in keyBytes
        std::uint32_t node = 0;   // the trie node where the key ends
    };
    struct Switch {
        std::uint8_t target = 0; // the table it puts on top
        int count = 0;           // -1, 0 or N
    };
    struct Table {
        const CharTable* table = nullptr;
        std::string id;
        // Node 0 is the root; children of a node are sorted bytes.
        struct Node {
            std::int32_t action = -1;
            std::uint32_t childStart = 0;
            std::uint32_t childCount = 0;
        };
        std::vector<Node> nodes;
        std::vector<std::uint8_t> childByte;
        std::vector<std::uint32_t> childNode;
        std::array<std::uint32_t, 256> root{}; // node by first byte, 0: none
        std::array<bool, 256> starts{};        // some key starts with the byte
        std::vector<Action> actions;
        std::int32_t firstEnd = -1;       // the first end code, in codes
        std::int32_t firstLineBreak = -1; // the first line-break code
    };

    // A frame of the stack: a table and how it leaves.
    struct Frame {
        std::uint8_t table = 0;
        std::int8_t mode = 0;        // 0: when no key of it is here; -1: by its switch's bytes; 1: counted
        std::uint16_t left = 0;      // counted: matches left
        std::uint32_t via = 0;       // -1 mode: the key of the switch that brought it (keyAt)
        std::uint8_t viaLength = 0;
        bool operator==(const Frame&) const = default;
    };
    struct Stack {
        std::uint8_t depth = 1;
        std::array<Frame, maxSetTables> frames{};
        Frame& top() { return frames[depth - 1]; }
        const Frame& top() const { return frames[depth - 1]; }
        bool operator==(const Stack& o) const {
            if (depth != o.depth) return false;
            for (std::uint8_t i = 0; i < depth; ++i)
                if (!(frames[i] == o.frames[i])) return false;
            return true;
        }
    };

    // What read() found.
    struct Read {
        enum What : std::uint8_t { key, raw, leave } what = raw;
        const Action* action = nullptr; // key
        std::uint8_t table = 0;         // the table whose key it is
        std::size_t length = 1;         // bytes consumed
    };

    explicit SwitchingSet(const TableSet& t);

    std::size_t size() const { return tables_.size(); }
    const Table& table(std::size_t i) const { return tables_[i]; }
    const std::vector<KeyedCode>& codes() const { return codes_; }
    const std::vector<Switch>& switches() const { return switches_; }
    const std::vector<std::string>& texts() const { return texts_; }
    const std::uint8_t* keyBytes(const Action& a) const { return keyBytes_.data() + a.keyAt; }
    // All keys' bytes; a frame's `via` is an offset into them.
    const std::uint8_t* allKeyBytes() const { return keyBytes_.data(); }
    bool bracketStyle() const { return bracket_; }
    // The index of the table with this ID in the set, or -1.
    int tableById(const std::string& id) const;

    // A clean stack with table `start` at the bottom.
    static Stack startAt(std::uint8_t start) {
        Stack s;
        s.frames[0] = Frame{start, 0, 0, 0, 0};
        return s;
    }

    // The longest key of table `t` that the `count` bytes at `bytes` start,
    // or nullptr.
    const Action* longest(std::size_t t, const std::uint8_t* bytes, std::size_t count) const {
        const Table& tb = tables_[t];
        std::uint32_t node = tb.root[bytes[0]];
        if (node == 0) return nullptr;
        const Action* found = nullptr;
        for (std::size_t k = 1;; ++k) {
            const Table::Node& n = tb.nodes[node];
            if (n.action >= 0) found = &tb.actions[static_cast<std::size_t>(n.action)];
            if (n.childCount == 0 || k >= count) break;
            node = child(tb, n, bytes[k]);
            if (node == 0) break;
        }
        return found;
    }

    // Reads at `bytes` (count > 0 of them held, the rest of the file after
    // them unknown to this call) by the five rules, changing `s`.
    Read read(Stack& s, const std::uint8_t* bytes, std::size_t count) const;

    // Applies a key of the top table to the stack (rules 3 to 5).
    void apply(Stack& s, const Action& a) const;
    // Pops the top, and each table under it whose count is used up.
    static void leave(Stack& s) {
        --s.depth;
        popUsedUp(s);
    }
    static void popUsedUp(Stack& s) {
        while (s.depth > 1 && s.top().mode == 1 && s.top().left == 0)
            --s.depth;
    }

    // The child of node `n` of table `tb` by `b`, or 0.
    static std::uint32_t child(const Table& tb, const Table::Node& n, std::uint8_t b) {
        const std::uint8_t* first = tb.childByte.data() + n.childStart;
        if (n.childCount <= 8) {
            for (std::uint32_t i = 0; i < n.childCount; ++i)
                if (first[i] == b) return tb.childNode[n.childStart + i];
            return 0;
        }
        std::uint32_t lo = 0, hi = n.childCount;
        while (lo < hi) {
            const std::uint32_t mid = (lo + hi) / 2;
            if (first[mid] < b)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo < n.childCount && first[lo] == b ? tb.childNode[n.childStart + lo] : 0;
    }

  private:
    void build(std::size_t t, const CharTable& table);

    std::vector<Table> tables_;
    std::vector<KeyedCode> codes_;
    std::vector<Switch> switches_;
    std::vector<std::string> texts_;
    std::vector<std::uint8_t> keyBytes_;
    bool bracket_ = false;
};

// The raw-byte mark of `b` in the set's style: "[$XX]" or "<$XX>".
std::string switchingRawMark(bool bracket, std::uint8_t b);
// What a code writes in the script, parameters aside: a line break its
// label and a line end; an end code its label (or "[END]"/"<END>") ending
// in a line end; a control code its label, or the raw-byte marks of its
// key when it has none.
std::string switchingCodeText(const KeyedCode& code, bool bracket);
// A parameter code's text for its argument bytes ("[Color palette=$A4
// index=52]" and the label's line ends).
std::string parameterText(const KeyedCode& code, const std::uint8_t* arguments);

} // namespace quibex
