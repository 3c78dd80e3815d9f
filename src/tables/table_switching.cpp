// table_switching.cpp: the tries of a set of linked tables and the stack
// rules of decoding through them.
#include "tables/table_switching.h"

#include <bitset>
#include <map>

#include "text/numbers.h"

namespace quibex {
namespace {

// A trie under construction: children in maps, flattened at the end.
struct Building {
    struct Node {
        // Index into the owning table's actions, or -1 where no key ends at this node.
        std::int32_t action = -1;
        // An ordered map, so that flattening writes each node's children in byte order without
        // sorting them.
        std::map<std::uint8_t, std::uint32_t> children;
    };
    // Node 0 is the root and exists from the start, so an insert can begin there even in an empty
    // trie.
    std::vector<Node> nodes = std::vector<Node>(1);

    // False when the key is already there (the first holds).
    bool insert(std::span<const std::uint8_t> key, std::int32_t action) {
        std::uint32_t node = 0;
        for (std::uint8_t b : key) {
            auto it = nodes[node].children.find(b);
            if (it == nodes[node].children.end()) {
                // Nodes refer to each other by index, since adding a node may move the whole
                // vector.
                const auto next = static_cast<std::uint32_t>(nodes.size());
                nodes[node].children.emplace(b, next);
                nodes.emplace_back();
                node = next;
            } else {
                node = it->second;
            }
        }
        // A refused key adds no nodes: its whole path was already there from the first insert.
        if (nodes[node].action >= 0) return false;
        nodes[node].action = action;
        return true;
    }
};

} // namespace

int SwitchingSet::tableById(const std::string& id) const {
    // An empty id matches nothing, and of tables sharing an id the first is found.
    for (std::size_t i = 0; i < tables_.size(); ++i)
        if (!id.empty() && tables_[i].id == id) return static_cast<int>(i);
    return -1;
}

SwitchingSet::SwitchingSet(const TableSet& t) : bracket_(quibex::bracketStyle(t)) {
    const std::vector<const CharTable*> set = setTables(t);
    tables_.resize(set.size());
    // All the ids are filled in before any table is built, because a switch may name a table that
    // comes later in the set.
    for (std::size_t i = 0; i < set.size(); ++i) {
        tables_[i].table = set[i];
        tables_[i].id = set[i]->tableId;
    }
    for (std::size_t i = 0; i < set.size(); ++i)
        build(i, *set[i]);
}

// The order of the loops decides who gets a key: the first to claim it holds, and later claims are
// dropped. Key bytes, codes, switches and texts go into pools shared by the whole set, while
// actions and nodes belong to this table.
void SwitchingSet::build(std::size_t t, const CharTable& table) {
    Table& tb = tables_[t];
    Building trie;
    auto add = [&](std::span<const std::uint8_t> key, Kind kind, std::uint32_t index) {
        // The length is kept in one byte, hence the limit of 255.
        if (key.empty() || key.size() > 255) return;
        Action a{kind, static_cast<std::uint8_t>(key.size()), index,
                 static_cast<std::uint32_t>(keyBytes_.size())};
        // The trie must accept the key before its bytes and action are appended; the action number
        // given here is the place the push below fills.
        if (!trie.insert(key, static_cast<std::int32_t>(tb.actions.size()))) return;
        keyBytes_.insert(keyBytes_.end(), key.begin(), key.end());
        tb.actions.push_back(a);
    };
    // Codes and switches first: their keys were claimed in the file before
    // any entry could take them, and a long entry with a code's bytes is
    // the later line.
    for (const KeyedCode& code : table.codes) {
        const auto index = static_cast<std::uint32_t>(codes_.size());
        codes_.push_back(code);
        const Kind kind = code.kind == CodeKind::end         ? Kind::end
                          : code.kind == CodeKind::lineBreak ? Kind::lineBreak
                                                             : Kind::control;
        const std::size_t before = tb.actions.size();
        add(code.key, kind, index);
        // An unchanged count means the key was refused, so the first end and first line break are
        // always codes that reading can reach.
        if (tb.actions.size() == before) continue;
        if (kind == Kind::end && tb.firstEnd < 0) tb.firstEnd = static_cast<std::int32_t>(index);
        if (kind == Kind::lineBreak && tb.firstLineBreak < 0)
            tb.firstLineBreak = static_cast<std::int32_t>(index);
    }
    for (const TableSwitch& sw : table.switches) {
        const int target = tableById(sw.target);
        // A switch to an unknown table claims no key, which leaves its bytes free for an entry
        // below.
        if (target < 0) continue;
        const auto index = static_cast<std::uint32_t>(switches_.size());
        switches_.push_back(Switch{static_cast<std::uint8_t>(target), sw.count});
        add(sw.key, Kind::toTable, index);
    }
    for (int b = 0; b < 256; ++b) {
        // Bytes that serve as a line break, an end or a labelled code give no text, whatever entry
        // they have.
        if (!table.byteKey[b] || table.lineBreakByte[b] || table.endByte[b] ||
            table.codeLabel[b])
            continue;
        const std::uint8_t key[1] = {static_cast<std::uint8_t>(b)};
        texts_.push_back(table.byteText[b]);
        add(key, Kind::text, static_cast<std::uint32_t>(texts_.size() - 1));
    }
    for (const PairEntry& pair : table.pairs) {
        if (pair.keyForm != KeyForm::hexDigits) continue;
        texts_.emplace_back(pair.pairText);
        add(pair.pairKey, Kind::text, static_cast<std::uint32_t>(texts_.size() - 1));
    }
    for (const LongEntry& entry : table.longEntries) {
        texts_.emplace_back(entry.text);
        add(entry.key, Kind::text, static_cast<std::uint32_t>(texts_.size() - 1));
    }
    // Each action knows the node where its key ends.
    for (std::size_t n = 0; n < trie.nodes.size(); ++n)
        if (trie.nodes[n].action >= 0)
            tb.actions[static_cast<std::size_t>(trie.nodes[n].action)].node =
                static_cast<std::uint32_t>(n);
    // Flattened: children side by side, sorted by byte.
    tb.nodes.resize(trie.nodes.size());
    for (std::size_t n = 0; n < trie.nodes.size(); ++n) {
        Table::Node& out = tb.nodes[n];
        out.action = trie.nodes[n].action;
        // A node's children are the childCount places from childStart in both childByte and
        // childNode: a root with children 41 and 82 has start 0 and count 2, and the next node
        // starts at 2.
        out.childStart = static_cast<std::uint32_t>(tb.childByte.size());
        out.childCount = static_cast<std::uint32_t>(trie.nodes[n].children.size());
        for (const auto& [b, child] : trie.nodes[n].children) {
            tb.childByte.push_back(b);
            tb.childNode.push_back(child);
        }
    }
    // The root's children are also indexed directly by byte.
    for (const auto& [b, child] : trie.nodes[0].children) {
        tb.root[b] = child;
        tb.starts[b] = true;
    }
}

// Updates the stack for a key just read in the top table.
void SwitchingSet::apply(Stack& s, const Action& a) const {
    Frame& top = s.top();
    if (a.kind == Kind::end) {
        // An end goes back to the bottom table, whatever was stacked above it.
        s.depth = 1;
        return;
    }
    // A switch key counts as one of the reads too, and is taken off before the new table goes on
    // top. A frame brought to 0 by a switch that pushes stays beneath the new one.
    if (top.mode == 1 && top.left > 0) --top.left;
    if (a.kind != Kind::toTable) {
        popUsedUp(s);
        return;
    }
    const Switch& sw = switches_[a.index];
    // A table already on the stack is returned to, dropping those above it, so no switch puts the
    // same table there twice. With tables 0, 1, 2 stacked, a switch to 1 leaves 0, 1.
    for (std::uint8_t i = 0; i < s.depth; ++i) {
        if (s.frames[i].table == sw.target) {
            s.depth = static_cast<std::uint8_t>(i + 1);
            popUsedUp(s);
            return;
        }
    }
    Frame f;
    f.table = sw.target;
    // A negative count lasts until the key that opened the table is met again, so the frame
    // remembers where that key's bytes lie. A positive count is the number of reads; zero keeps
    // the frame's defaults.
    if (sw.count < 0) {
        f.mode = -1;
        f.via = a.keyAt;
        f.viaLength = a.length;
    } else if (sw.count > 0) {
        f.mode = 1;
        f.left = static_cast<std::uint16_t>(sw.count);
    }
    s.frames[s.depth++] = f;
}

// Reads one step at `bytes` and changes the stack to match. `count` must be at least 1, as a raw
// result has length 1 without checking it.
SwitchingSet::Read SwitchingSet::read(Stack& s, const std::uint8_t* bytes,
                                      std::size_t count) const {
    for (;;) {
        const Frame& top = s.top();
        // The closing key is tried before the table's own entries, so it wins even over a longer
        // entry starting with the same bytes.
        if (top.mode == -1 && top.viaLength <= count &&
            std::equal(bytes, bytes + top.viaLength, keyBytes_.data() + top.via)) {
            // Copied before leaving, since `top` refers into the stack that the call changes.
            const std::size_t length = top.viaLength;
            leave(s);
            return Read{Read::leave, nullptr, 0, length};
        }
        // Kept from before apply, so that the result names the table the key was found in, not the
        // one switched to.
        const std::uint8_t t = top.table;
        if (const Action* a = longest(t, bytes, count)) {
            apply(s, *a);
            return Read{Read::key, a, t, a->length};
        }
        // Only the bottom table gives up a byte as raw; above it, the table is left and the same
        // bytes are tried again with nothing consumed.
        if (s.depth == 1) return Read{Read::raw, nullptr, t, 1};
        leave(s);
    }
}

std::string switchingRawMark(bool bracket, std::uint8_t b) {
    return bracket ? "[$" + byteHex(b) + "]" : "<$" + byteHex(b) + ">";
}

std::string switchingCodeText(const KeyedCode& code, bool bracket) {
    std::string w;
    if (code.kind == CodeKind::lineBreak) {
        // The line break is added even if the label already ends in one; an end code below gets it
        // only when its text lacks one.
        w = code.label.value_or("") + "\r\n";
    } else if (code.kind == CodeKind::end) {
        w = code.label.value_or(bracket ? "[END]" : "<END>");
        if (w.empty() || (w.back() != '\n' && w.back() != '\r')) w += "\r\n";
    } else if (code.label && !code.label->empty()) {
        w = *code.label;
    } else {
        // Without a label, or with an empty one, each key byte gets its own mark: 12 34 gives
        // "<$12><$34>".
        for (std::uint8_t b : code.key)
            w += switchingRawMark(bracket, b);
    }
    return w;
}

// Needs a label that is set and ends in "]", apart from line breaks after it, and one argument
// byte for each parameter. "[Color]\n" with a decimal parameter whose `before` is "c=" and value
// 18 gives "[Color c=18]\n".
std::string parameterText(const KeyedCode& code, const std::uint8_t* arguments) {
    std::string_view label = *code.label;
    std::size_t bare = label.size();
    // Trailing line breaks are set aside here and put back after the closing bracket.
    while (bare > 0 && (label[bare - 1] == '\n' || label[bare - 1] == '\r'))
        --bare;
    // "[Color]": the parameters go before the closing bracket.
    std::string out(label.substr(0, bare - 1));
    for (std::size_t i = 0; i < code.parameters.size(); ++i) {
        const CodeParameter& p = code.parameters[i];
        const std::uint8_t v = arguments[i];
        out += ' ';
        out += p.before;
        // Any form other than X and D is written as eight binary digits: 5 gives "00000101".
        if (p.form == 'X')
            out += "$" + byteHex(v);
        else if (p.form == 'D')
            out += std::to_string(v);
        else
            out += std::bitset<8>(v).to_string();
        out += p.after;
    }
    out += ']';
    out += label.substr(bare);
    return out;
}

} // namespace quibex
