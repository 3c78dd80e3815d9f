// switching_encoder.cpp: the shortest path over script position x stack.
#include "scripts/switching_encoder.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "scripts/extraction.h"
#include "tables/table_switching.h"
#include "text/encoding.h"
#include "text/numbers.h"

namespace quibex {
namespace {

using Set = SwitchingSet;

std::string normalizedLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool endsWithLineEnd(std::string_view t) {
    return !t.empty() && (t.back() == '\n' || t.back() == '\r');
}

// What a piece of script stands for in one table.
struct Item {
    enum Kind : std::uint8_t { key, plainControl } kind = key;
    // A label typed with fewer of the line ends it ends with: read only
    // where nothing else spells the script (it costs shortenedCost).
    bool shortened = false;
    const Set::Action* action = nullptr;
    std::uint32_t canonical = 0; // the decoder's text for it, in `canonicals`
};

// A trie of the script forms of one table's keys. Every key of a form is
// kept, the preferred first: the one the decoder would misread after some
// bytes may be the only way after others.
struct FormTrie {
    struct Node {
        std::int32_t item = -1; // the first of the form's keys in `items`
        std::map<char, std::uint32_t> children;
    };
    std::vector<Node> nodes = std::vector<Node>(1);
    std::vector<Item> items;
    std::vector<std::int32_t> nextItem; // the form's next key, or -1
    std::array<std::uint32_t, 256> first{}; // the root's children by byte, 0: none

    // The children of every node side by side, sorted, for the look-ups.
    std::vector<std::uint32_t> childStart, childCount;
    std::vector<char> childChar;
    std::vector<std::uint32_t> childNode;

    void finish() {
        for (const auto& [c, child] : nodes[0].children)
            first[static_cast<unsigned char>(c)] = child;
        childStart.resize(nodes.size());
        childCount.resize(nodes.size());
        for (std::size_t n = 0; n < nodes.size(); ++n) {
            childStart[n] = static_cast<std::uint32_t>(childChar.size());
            childCount[n] = static_cast<std::uint32_t>(nodes[n].children.size());
            for (const auto& [c, child] : nodes[n].children) {
                childChar.push_back(c);
                childNode.push_back(child);
            }
        }
    }
    std::uint32_t child(std::uint32_t n, char c) const {
        const char* at = childChar.data() + childStart[n];
        for (std::uint32_t i = 0; i < childCount[n]; ++i)
            if (at[i] == c) return childNode[childStart[n] + i];
        return 0;
    }

    template <typename Better> void add(std::string_view form, Item item, Better better) {
        if (form.empty()) return;
        std::uint32_t n = 0;
        for (char c : form) {
            auto it = nodes[n].children.find(c);
            if (it == nodes[n].children.end()) {
                const auto next = static_cast<std::uint32_t>(nodes.size());
                nodes[n].children.emplace(c, next);
                nodes.emplace_back();
                n = next;
            } else {
                n = it->second;
            }
        }
        // Into the form's list, in the order of preference.
        const auto index = static_cast<std::int32_t>(items.size());
        items.push_back(item);
        nextItem.push_back(-1);
        std::int32_t* link = &nodes[n].item;
        while (*link >= 0 && !better(item, items[static_cast<std::size_t>(*link)]))
            link = &nextItem[static_cast<std::size_t>(*link)];
        nextItem[static_cast<std::size_t>(index)] = *link;
        *link = index;
    }
};

struct TableForms {
    FormTrie trie;
    std::vector<const Set::Action*> switches;
    std::vector<const Set::Action*> parameterCodes;
};

struct Encoder {
    const Set& set;
    std::vector<TableForms> forms;
    std::vector<std::string> canonicals;
    bool layoutLineEnds = true;
    bool bracket;

    explicit Encoder(const Set& s) : set(s), forms(s.size()), bracket(s.bracketStyle()) {
        for (std::size_t t = 0; t < s.size(); ++t) {
            build(t);
            forms[t].trie.finish();
        }
        // A line end of its own is the first line-break code without a
        // label (its form is the line end), and layout when there is none.
        layoutLineEnds = true;
        for (const Set::Action& a : s.table(0).actions)
            if (a.kind == Set::Kind::lineBreak && !s.codes()[a.index].label) layoutLineEnds = false;
    }

    std::uint32_t canonical(std::string text) {
        canonicals.push_back(std::move(text));
        return static_cast<std::uint32_t>(canonicals.size() - 1);
    }

    void build(std::size_t t) {
        const Set::Table& tb = set.table(t);
        TableForms& f = forms[t];
        // Fewer bytes win, then the lower bytes.
        auto better = [this](const Item& a, const Item& b) {
            if (a.action->length != b.action->length) return a.action->length < b.action->length;
            return std::lexicographical_compare(set.keyBytes(*a.action),
                                                set.keyBytes(*a.action) + a.action->length,
                                                set.keyBytes(*b.action),
                                                set.keyBytes(*b.action) + b.action->length);
        };
        for (const Set::Action& a : tb.actions) {
            switch (a.kind) {
            case Set::Kind::toTable:
                f.switches.push_back(&a);
                break;
            case Set::Kind::text: {
                std::string text = set.texts()[a.index];
                if (text.empty()) {
                    // Extraction writes its bytes as raw-byte marks.
                    for (std::size_t k = 0; k < a.length; ++k)
                        text += switchingRawMark(bracket, set.keyBytes(a)[k]);
                }
                const std::uint32_t c = canonical(text);
                f.trie.add(normalizedLineEnds(text), Item{Item::key, false, &a, c}, better);
                break;
            }
            case Set::Kind::lineBreak:
            case Set::Kind::end:
            case Set::Kind::control: {
                const KeyedCode& code = set.codes()[a.index];
                std::string w;
                if (a.kind == Set::Kind::lineBreak) {
                    w = code.label.value_or("") + "\r\n";
                } else if (a.kind == Set::Kind::end) {
                    w = code.label.value_or(bracket ? "[END]" : "<END>");
                    if (!endsWithLineEnd(w)) w += "\r\n";
                } else if (code.label && !code.label->empty()) {
                    w = *code.label;
                } else {
                    for (std::uint8_t b : code.key)
                        w += switchingRawMark(bracket, b);
                }
                const std::uint32_t c = canonical(w);
                if (a.kind == Set::Kind::control) {
                    if (!code.parameters.empty()) f.parameterCodes.push_back(&a);
                    f.trie.add(normalizedLineEnds(w), Item{Item::plainControl, false, &a, c},
                               better);
                } else {
                    f.trie.add(normalizedLineEnds(w), Item{Item::key, false, &a, c}, better);
                    // The label alone stands for the code too; a line end
                    // after it is then read on its own.
                    const bool alone =
                        code.label && !code.label->empty() && !endsWithLineEnd(*code.label);
                    if (alone)
                        f.trie.add(normalizedLineEnds(*code.label), Item{Item::key, false, &a, c},
                                   better);
                    // The form with fewer of its last line ends, down to none.
                    std::string form = normalizedLineEnds(w);
                    while (!form.empty() && form.back() == '\n') {
                        form.pop_back();
                        if (form.find_first_not_of('\n') == std::string::npos) break;
                        if (alone && form == normalizedLineEnds(*code.label)) continue;
                        f.trie.add(form, Item{Item::key, true, &a, c}, better);
                    }
                }
                break;
            }
            }
        }
    }

};

// A raw-byte mark at `p`: its byte and length (5), or -1.
int rawMarkAt(std::string_view s, std::size_t p, bool bracket) {
    if (p + 5 > s.size()) return -1;
    if (s[p] != (bracket ? '[' : '<') || s[p + 1] != '$' || s[p + 4] != (bracket ? ']' : '>'))
        return -1;
    const int h = hexDigit(s[p + 2]), l = hexDigit(s[p + 3]);
    if ((h | l) < 0) return -1;
    return h << 4 | l;
}

// The label of a parameter code without its closing bracket and line ends.
std::string_view labelCore(const KeyedCode& code) {
    std::string_view label = *code.label;
    while (!label.empty() && (label.back() == '\n' || label.back() == '\r'))
        label.remove_suffix(1);
    return label.substr(0, label.size() - 1); // "[Color"
}

std::string parameterNames(const KeyedCode& code) {
    std::string out;
    for (std::size_t i = 0; i < code.parameters.size(); ++i) {
        const CodeParameter& p = code.parameters[i];
        if (i) out += ',';
        out += p.before + "%" + p.form + p.after;
    }
    return out;
}

// Reads one parameter value in its form at `p`; the length read, or 0.
std::size_t readValue(std::string_view s, std::size_t p, char form, std::uint8_t& value) {
    std::size_t n = 0;
    int v = 0;
    if (form == 'X') {
        if (p >= s.size() || s[p] != '$') return 0;
        while (n < 2 && p + 1 + n < s.size() && hexDigit(s[p + 1 + n]) >= 0)
            v = v * 16 + hexDigit(s[p + 1 + n++]);
        if (n == 0) return 0;
        value = static_cast<std::uint8_t>(v);
        return n + 1;
    }
    const std::size_t limit = form == 'D' ? 3 : 8;
    while (n < limit && p + n < s.size() &&
           (form == 'D' ? (s[p + n] >= '0' && s[p + n] <= '9') : (s[p + n] == '0' || s[p + n] == '1')))
        v = v * (form == 'D' ? 10 : 2) + (s[p + n++] - '0');
    if (n == 0 || v > 255) return 0;
    value = static_cast<std::uint8_t>(v);
    return n;
}

// "[Color palette=$A4 index=52]" (and the label's line ends) or
// "[Color][$A4][$34]" at `p`: the length and the argument bytes; 0 when
// neither is there.
std::size_t parameterFormAt(std::string_view s, std::size_t p, const KeyedCode& code, bool bracket,
                            std::vector<std::uint8_t>& args) {
    const std::string_view core = labelCore(code);
    if (s.substr(p, core.size()) != core) return 0;
    std::string_view lineEnds = *code.label;
    lineEnds.remove_prefix(core.size() + 1);
    const std::string ends = normalizedLineEnds(lineEnds);
    args.clear();
    std::size_t q = p + core.size();
    // The bare label and N raw bytes.
    if (q < s.size() && s[q] == ']') {
        std::size_t r = q + 1;
        for (std::size_t k = 0; k < code.parameters.size(); ++k) {
            const int b = rawMarkAt(s, r, bracket);
            if (b < 0) return 0;
            args.push_back(static_cast<std::uint8_t>(b));
            r += 5;
        }
        if (s.substr(r, ends.size()) == ends) r += ends.size();
        return r - p;
    }
    for (const CodeParameter& param : code.parameters) {
        if (q >= s.size() || s[q] != ' ') return 0;
        ++q;
        if (s.substr(q, param.before.size()) != param.before) return 0;
        q += param.before.size();
        std::uint8_t v = 0;
        const std::size_t n = readValue(s, q, param.form, v);
        if (n == 0) return 0;
        q += n;
        if (s.substr(q, param.after.size()) != param.after) return 0;
        q += param.after.size();
        args.push_back(v);
    }
    if (q >= s.size() || s[q] != ']') return 0;
    ++q;
    if (s.substr(q, ends.size()) == ends) q += ends.size();
    return q - p;
}

class Refusal : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Path {
    std::vector<std::uint8_t> bytes;
    std::string expected; // what the decoder writes back
    std::size_t endMarks = 0;
    std::size_t withoutCode = 0;
    std::string firstWithoutCode;
    std::size_t firstLine = 0;
    std::vector<std::pair<std::size_t, std::size_t>> lines; // offset in expected, script line
};

// The frames the fallback took off the stack before a move.
struct Popped {
    std::uint8_t count = 0;
    std::array<SwitchingSet::Frame, maxSetTables> frames{};
};

struct Walks {
    std::uint8_t count = 0;
    std::array<std::uint8_t, 4> table{};
    std::array<std::uint32_t, 4> node{};
    bool operator==(const Walks& o) const {
        if (count != o.count) return false;
        for (std::uint8_t i = 0; i < count; ++i)
            if (table[i] != o.table[i] || node[i] != o.node[i]) return false;
        return true;
    }
};

constexpr std::uint64_t unknownCost = std::uint64_t{1} << 32;
// Far above any spelling's bytes, far below a character without a code.
constexpr std::uint64_t shortenedCost = std::uint64_t{1} << 20;

struct DpState {
    Set::Stack stack;
    // Keys written whose walk through their table's trie is still open:
    // the bytes after them must not complete a longer key.
    Walks walks;
    std::uint64_t cost = std::numeric_limits<std::uint64_t>::max();
    std::int64_t prevPos = -1;
    std::uint32_t prevIndex = 0;
    std::uint32_t emitAt = 0, emitLength = 0; // bytes, in the segment's arena
    std::uint32_t canonical = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t expectAt = 0, expectLength = 0; // a parameter code's text, in the arena
    bool ended = false, unknown = false;
};

bool sameState(const DpState& a, const DpState& b) {
    return a.stack == b.stack && a.walks == b.walks;
}

class SegmentCoder {
  public:
    explicit SegmentCoder(Encoder& e) : e_(e) {}

    // The next string to encode; the memory of the last one is kept.
    void reset(std::string_view script, std::size_t lineBase) {
        s_ = script;
        lineBase_ = lineBase;
        misread_.clear();
        withUnknown_ = false;
        lineEnds_.clear();
        arena_.clear();
        expect_.clear();
    }

    // Encodes s_ from `start`; the final state is left in `start`.
    void run(DpState& start, Path& out) {
        const std::size_t n = s_.size();
        if (at_.size() < n + 1) at_.resize(n + 1);
        for (std::size_t i = 0; i <= n; ++i)
            at_[i].clear();
        DpState first = start;
        first.cost = 0;
        first.prevPos = -1;
        at_[0].push_back(first);
        for (std::size_t i = 0; i <= n; ++i) {
            auto& list = at_[i];
            for (std::size_t k = 0; k < list.size(); ++k)
                expand(i, static_cast<std::uint32_t>(k));
            if (i < n && list.empty()) continue;
        }
        auto& last = at_[n];
        if (last.empty()) throw Refusal(refusalAtFurthest());
        std::uint32_t best = 0;
        for (std::uint32_t k = 1; k < last.size(); ++k)
            if (last[k].cost < last[best].cost) best = k;
        // Walk back.
        std::vector<std::pair<std::size_t, std::uint32_t>> chain;
        for (std::int64_t p = static_cast<std::int64_t>(n), k = best; p >= 0;) {
            const DpState& st = at_[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)];
            chain.emplace_back(static_cast<std::size_t>(p), static_cast<std::uint32_t>(k));
            const std::int64_t pp = st.prevPos;
            k = st.prevIndex;
            p = pp;
        }
        std::reverse(chain.begin(), chain.end());
        for (const auto& [p, k] : chain) {
            const DpState& st = at_[p][k];
            if (st.prevPos < 0) continue;
            out.lines.emplace_back(out.expected.size(), lineOf(static_cast<std::size_t>(st.prevPos)));
            out.bytes.insert(out.bytes.end(), arena_.begin() + st.emitAt,
                             arena_.begin() + st.emitAt + st.emitLength);
            if (st.canonical != std::numeric_limits<std::uint32_t>::max())
                out.expected += e_.canonicals[st.canonical];
            out.expected.append(expect_.data() + st.expectAt, st.expectLength);
            if (st.ended) ++out.endMarks;
            if (st.unknown) {
                const std::size_t from = static_cast<std::size_t>(st.prevPos);
                if (out.withoutCode++ == 0) {
                    out.firstWithoutCode = std::string(s_.substr(from, p - from));
                    out.firstLine = lineOf(from);
                }
            }
        }
        start = last[best];
        start.prevPos = -1;
    }

  private:
    // The script line of position p, from the line ends before it.
    std::size_t lineOf(std::size_t p) const {
        if (lineEnds_.empty()) {
            lineEnds_.reserve(16);
            for (std::size_t i = 0; i < s_.size(); ++i)
                if (s_[i] == '\n') lineEnds_.push_back(i);
            lineEnds_.push_back(s_.size());
        }
        return lineBase_ + static_cast<std::size_t>(
                               std::lower_bound(lineEnds_.begin(), lineEnds_.end(), p) -
                               lineEnds_.begin());
    }

    std::string refusalAtFurthest() const {
        std::size_t furthest = 0;
        for (std::size_t i = 0; i <= s_.size(); ++i)
            if (!at_[i].empty()) furthest = i;
        return "Riga " + std::to_string(lineOf(furthest)) +
               ": nessun percorso delle tabelle scrive questo testo; non e' stato scritto niente.";
    }

    // Walks the trie of table `t` from `node` over `bytes`: false when a
    // key ends on the way (the decoder would read that longer key); `inside`
    // tells whether the walk is still inside the trie after them.
    bool walk(std::size_t t, std::uint32_t& node, const std::uint8_t* bytes, std::size_t count,
              bool& inside) const {
        const Set::Table& tb = e_.set.table(t);
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint32_t next = Set::child(tb, tb.nodes[node], bytes[k]);
            if (next == 0) {
                inside = false;
                return true;
            }
            node = next;
            if (tb.nodes[node].action >= 0) return false;
        }
        inside = tb.nodes[node].childCount != 0;
        return true;
    }

    // Whether `bytes` may come next: they complete no key of a table the
    // fallback left here (whose walk starts at its root), nor the bytes of
    // the switch a -1 table left so would leave by, nor a longer key of a
    // walk still open. `ownTable`/`ownNode`: the key they begin with, when
    // its own walk is still open after them (-1: none). The walks after
    // them go to `out`.
    bool follows(const DpState& st, const Popped& popped, const std::uint8_t* bytes,
                 std::size_t count, std::int32_t ownTable, std::uint32_t ownNode,
                 Walks& out) const {
        if (count == 0) return false;
        out = Walks{};
        Walks open = st.walks;
        for (std::uint8_t p = 0; p < popped.count; ++p) {
            const Set::Frame& f = popped.frames[p];
            if (f.mode == -1) {
                const std::size_t n = std::min<std::size_t>(count, f.viaLength);
                if (std::equal(bytes, bytes + n, e_.set.allKeyBytes() + f.via)) return false;
            }
            if (open.count == open.table.size()) return false; // too many open: left out
            open.table[open.count] = f.table;
            open.node[open.count++] = 0;
        }
        for (std::uint8_t w = 0; w < open.count; ++w) {
            std::uint32_t node = open.node[w];
            bool inside = false;
            if (!walk(open.table[w], node, bytes, count, inside)) return false;
            if (!inside) continue;
            out.table[out.count] = open.table[w];
            out.node[out.count++] = node;
        }
        if (ownTable >= 0) {
            if (out.count == out.table.size()) return false; // too many open: left out
            out.table[out.count] = static_cast<std::uint8_t>(ownTable);
            out.node[out.count++] = ownNode;
        }
        return true;
    }

    // A -1 top would leave at these bytes instead.
    static bool meetsLeaveKey(const Set& set, const Set::Stack& s, const std::uint8_t* bytes,
                              std::size_t length, const std::uint8_t* keys) {
        const Set::Frame& top = s.top();
        if (top.mode != -1) return false;
        const std::size_t n = std::min<std::size_t>(length, top.viaLength);
        (void)set;
        return std::equal(bytes, bytes + n, keys + top.via);
    }

    void relax(std::size_t pos, DpState next) {
        auto& list = at_[pos];
        for (DpState& old : list) {
            if (!sameState(old, next)) continue;
            if (next.cost < old.cost) old = next; // re-expanded below when at this position
            return;
        }
        list.push_back(next);
    }

    void push(std::size_t i, std::uint32_t from, std::size_t pos, const Set::Stack& stack,
              const Walks& walks, const std::uint8_t* bytes,
              std::size_t count, std::uint64_t extra, std::uint32_t canonical, bool ended,
              std::string_view expected = {}, bool unknown = false) {
        DpState next;
        next.stack = stack;
        next.walks = walks;
        next.cost = at_[i][from].cost + count + extra;
        next.prevPos = static_cast<std::int64_t>(i);
        next.prevIndex = from;
        next.emitAt = static_cast<std::uint32_t>(arena_.size());
        next.emitLength = static_cast<std::uint32_t>(count);
        arena_.insert(arena_.end(), bytes, bytes + count);
        next.canonical = canonical;
        next.expectAt = static_cast<std::uint32_t>(expect_.size());
        next.expectLength = static_cast<std::uint32_t>(expected.size());
        expect_ += expected;
        next.ended = ended;
        next.unknown = unknown;
        if (pos == i) {
            // A move that writes no text: the state at this position is
            // looked at again when it got cheaper.
            auto& list = at_[i];
            for (std::size_t k = 0; k < list.size(); ++k) {
                if (list[k].cost == std::numeric_limits<std::uint64_t>::max() ||
                    !sameState(list[k], next))
                    continue;
                if (next.cost < list[k].cost) {
                    list[k].cost = std::numeric_limits<std::uint64_t>::max(); // dead
                    list.push_back(next);
                }
                return;
            }
            list.push_back(next);
            return;
        }
        relax(pos, next);
    }

    void expand(std::size_t i, std::uint32_t k) {
        const DpState st = at_[i][k];
        if (st.cost == std::numeric_limits<std::uint64_t>::max()) return;
        const std::size_t n = s_.size();
        // Layout line ends produce nothing.
        if (i < n && s_[i] == '\n' && e_.layoutLineEnds) {
            DpState next = st;
            next.prevPos = static_cast<std::int64_t>(i);
            next.prevIndex = k;
            next.emitLength = 0;
            next.canonical = std::numeric_limits<std::uint32_t>::max();
            next.expectLength = 0;
            next.ended = next.unknown = false;
            relax(i + 1, next);
        }
        // Each depth the fallback may go down to, with the first bytes
        // that would keep a left table on.
        Set::Stack stack = st.stack;
        Popped popped;
        for (;;) {
            expandAt(i, k, st, stack, popped);
            if (stack.depth == 1) break;
            // The tables a table that leaves uncovers with their counts
            // used up leave with it, reading nothing.
            popped.frames[popped.count++] = stack.top();
            Set::leave(stack);
        }
        // A character no table spells: written as 20, and said. Tried
        // only when the script cannot be spelt otherwise.
        if (withUnknown_ && i < n && at_[i][k].cost != std::numeric_limits<std::uint64_t>::max()) {
            const std::size_t length = std::max<std::size_t>(1, characterLength(TextEncoding::utf8, s_.substr(i)));
            const std::uint8_t blank = 0x20;
            push(i, k, std::min(n, i + length), Set::startAt(st.stack.frames[0].table), Walks{}, &blank, 1,
                 unknownCost, std::numeric_limits<std::uint32_t>::max(), false, {}, true);
        }
    }

    void expandAt(std::size_t i, std::uint32_t k, const DpState& st, const Set::Stack& stack,
                  const Popped& blocked) {
        const Set& set = e_.set;
        const std::size_t n = s_.size();
        const std::uint8_t t = stack.top().table;
        const TableForms& f = e_.forms[t];
        const std::uint8_t* keys = set.allKeyBytes();
        // 1. The -1 top's switch bytes again.
        if (stack.top().mode == -1) {
            const Set::Frame& top = stack.top();
            Walks walks;
            if (follows(st, blocked, keys + top.via, top.viaLength, -1, 0, walks)) {
                Set::Stack next = stack;
                Set::leave(next);
                push(i, k, i, next, walks, keys + top.via, top.viaLength, 0,
                     std::numeric_limits<std::uint32_t>::max(), false);
            }
        }
        auto keyMove = [&](const Set::Action& a, std::size_t pos, std::uint32_t canonical,
                           const std::vector<std::uint8_t>* args, std::string_view expected,
                           std::uint64_t extra = 0) {
            const std::uint8_t* key = set.keyBytes(a);
            if (meetsLeaveKey(set, stack, key, a.length, keys)) return;
            // The key and its arguments, without a heap allocation.
            std::array<std::uint8_t, 512> bytes;
            std::size_t count = a.length;
            std::copy(key, key + a.length, bytes.begin());
            // Where the key's own walk stands after it and its arguments.
            std::uint32_t own = a.node;
            bool inside = set.table(t).nodes[own].childCount != 0;
            if (args && !args->empty()) {
                if (inside && !walk(t, own, args->data(), args->size(), inside)) return;
                if (count + args->size() > bytes.size()) return;
                std::copy(args->begin(), args->end(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
                count += args->size();
            }
            Walks walks;
            if (!follows(st, blocked, bytes.data(), count,
                         inside ? static_cast<std::int32_t>(t) : -1, own, walks))
                return;
            Set::Stack next = stack;
            set.apply(next, a);
            push(i, k, pos, next, walks, bytes.data(), count, extra, canonical,
                 a.kind == Set::Kind::end, expected);
        };
        // 2. Switches.
        for (const Set::Action* a : f.switches)
            keyMove(*a, i, std::numeric_limits<std::uint32_t>::max(), nullptr, {});
        if (i >= n) return;
        // 3. The forms of the top table's keys that the script has here.
        std::uint32_t node = 0;
        for (std::size_t p = i; p < n; ++p) {
            if (node == 0) {
                node = f.trie.first[static_cast<unsigned char>(s_[p])];
                if (node == 0) break;
            } else {
                node = f.trie.child(node, s_[p]);
                if (node == 0) break;
            }
            for (std::int32_t item = f.trie.nodes[node].item; item >= 0;
                 item = f.trie.nextItem[static_cast<std::size_t>(item)]) {
            const Item& it2 = f.trie.items[static_cast<std::size_t>(item)];
            if (it2.kind == Item::key) {
                keyMove(*it2.action, p + 1, it2.canonical, nullptr, {},
                        it2.shortened ? shortenedCost : 0);
                continue;
            }
            // A control code's label and its arguments as raw-byte marks.
            const KeyedCode& code = set.codes()[it2.action->index];
            std::vector<std::uint8_t> args;
            std::size_t q = p + 1;
            std::string expected;
            bool whole = true;
            for (int a = 0; a < code.argumentCount; ++a) {
                const int b = rawMarkAt(s_, q, e_.bracket);
                if (b < 0) {
                    whole = false;
                    break;
                }
                args.push_back(static_cast<std::uint8_t>(b));
                expected += switchingRawMark(e_.bracket, static_cast<std::uint8_t>(b));
                q += 5;
            }
            if (!whole) continue;
            if (!code.parameters.empty()) {
                // Written back in the form with the parameters inside.
                keyMove(*it2.action, q, std::numeric_limits<std::uint32_t>::max(), &args,
                        parameterText(code, args.data()));
                continue;
            }
            keyMove(*it2.action, q, it2.canonical, &args, expected);
            }
        }
        // Parameter codes written with their parameters.
        if (s_[i] == '[') {
            for (const Set::Action* a : f.parameterCodes) {
                const KeyedCode& code = set.codes()[a->index];
                std::vector<std::uint8_t> args;
                const std::size_t length = parameterFormAt(s_, i, code, e_.bracket, args);
                if (length == 0) {
                    const std::string_view core = labelCore(code);
                    if (s_.substr(i, core.size()) == core && i + core.size() < n &&
                        (s_[i + core.size()] == ' ' || s_[i + core.size()] == ']'))
                        misread_ = misread_.empty() ? "Riga " + std::to_string(lineOf(i)) + ": " +
                                                          std::string(core) + "] vuole i parametri " +
                                                          parameterNames(code) + "."
                                                    : misread_;
                    continue;
                }
                keyMove(*a, i + length, std::numeric_limits<std::uint32_t>::max(), &args,
                        parameterText(code, args.data()));
            }
        }
        // 5. A raw byte, from the starting table.
        if (stack.depth == 1) {
            const int b = rawMarkAt(s_, i, e_.bracket);
            if (b >= 0) {
                // Raw where the starting table has no key of that one
                // byte; the bytes after it must not make one of a longer key.
                const Set::Table& bottom = set.table(t);
                const auto byte = static_cast<std::uint8_t>(b);
                const std::uint32_t rawNode = bottom.root[byte];
                Walks walks;
                if ((rawNode == 0 || bottom.nodes[rawNode].action < 0) &&
                    follows(st, blocked, &byte, 1, rawNode == 0 ? -1 : static_cast<std::int32_t>(t),
                            rawNode, walks))
                    push(i, k, i + 5, stack, walks,
                         &byte, 1, 0, std::numeric_limits<std::uint32_t>::max(), false,
                         switchingRawMark(e_.bracket, byte));
            }
        }
    }

  public:
    std::string misread_;
    bool withUnknown_ = false;

  private:
    Encoder& e_;
    std::string_view s_;
    std::size_t lineBase_ = 1;
    std::vector<std::vector<DpState>> at_;
    mutable std::vector<std::size_t> lineEnds_;
    std::vector<std::uint8_t> arena_;
    std::string expect_;
};

} // namespace

namespace {

// One script (or piece) through a set and its encoder made once.
EncodedScript encodeText(const TableSet& tables, const Set& set, Encoder& encoder,
                         std::string_view raw, std::uint8_t startTable = 0,
                         bool decodeBack = true) {
    EncodedScript result;
    const std::string script = normalizedLineEnds(raw);
    // Strings: the script cut after each end code's form.
    std::vector<std::string> endForms;
    for (const KeyedCode& code : set.codes()) {
        if (code.kind != CodeKind::end) continue;
        std::string w = code.label.value_or(set.bracketStyle() ? "[END]" : "<END>");
        if (!endsWithLineEnd(w)) w += "\r\n";
        endForms.push_back(normalizedLineEnds(w));
    }
    std::vector<std::size_t> nextEnd(endForms.size(), 0);
    for (std::size_t f = 0; f < endForms.size(); ++f)
        nextEnd[f] = script.find(endForms[f]);
    Path path;
    DpState state;
    state.stack = Set::startAt(startTable);
    SegmentCoder coder(encoder);
    std::size_t from = 0, line = 1;
    try {
        while (from < script.size()) {
            std::size_t cut = script.size();
            for (std::size_t f = 0; f < endForms.size(); ++f) {
                // Each form's next place, found again only once passed.
                if (nextEnd[f] != std::string::npos && nextEnd[f] < from)
                    nextEnd[f] = script.find(endForms[f], from);
                if (nextEnd[f] != std::string::npos)
                    cut = std::min(cut, nextEnd[f] + endForms[f].size());
            }
            const std::string_view segment = std::string_view(script).substr(from, cut - from);
            coder.reset(segment, line);
            try {
                const DpState before = state;
                try {
                    coder.run(state, path);
                } catch (const Refusal&) {
                    if (!coder.misread_.empty()) throw;
                    // Again, with characters without a code written as 20.
                    state = before;
                    coder.reset(segment, line);
                    coder.withUnknown_ = true;
                    coder.run(state, path);
                }
            } catch (const Refusal&) {
                if (!coder.misread_.empty()) throw Refusal(coder.misread_);
                throw;
            }
            // A parameter code written otherwise refuses even where some
            // other path spells its letters.
            if (!coder.misread_.empty()) throw Refusal(coder.misread_);
            line += static_cast<std::size_t>(std::count(segment.begin(), segment.end(), '\n'));
            from = cut;
        }
        // Decoded back as extraction reads the block.
        if (decodeBack && path.withoutCode == 0 && !path.bytes.empty()) {
            std::string back;
            ExtractionOptions options;
            options.parallelFrom = std::numeric_limits<std::int64_t>::max();
            extractScript(tables, memorySource(path.bytes), 1,
                          static_cast<FilePosition>(path.bytes.size()),
                          [&back](std::string_view b) { back += b; }, options);
            // The last string without an end code: extraction closes it.
            const Set::Table& first = set.table(0);
            std::string closing = set.bracketStyle() ? "[END]\r\n" : "<END>\r\n";
            if (first.firstEnd >= 0) {
                const KeyedCode& code = set.codes()[static_cast<std::size_t>(first.firstEnd)];
                closing = code.label.value_or(set.bracketStyle() ? "[END]" : "<END>");
                if (!endsWithLineEnd(closing)) closing += "\r\n";
            }
            const std::string b = normalizedLineEnds(back), x = normalizedLineEnds(path.expected);
            if (b != x && b != x + normalizedLineEnds(closing)) {
                std::size_t d = 0;
                while (d < b.size() && d < x.size() && b[d] == x[d])
                    ++d;
                // The script line of the step that holds the first difference.
                std::size_t badLine = 1;
                for (const auto& [offset, stepLine] : path.lines)
                    if (offset <= d) badLine = stepLine;
                throw Refusal("Riga " + std::to_string(badLine) +
                              ": i byte scritti si rileggono come un altro testo; non e' stato "
                              "scritto niente.");
            }
        }
    } catch (const Refusal& r) {
        result.refusal = r.what();
        return result;
    }
    result.bytes = std::move(path.bytes);
    result.endMarks = path.endMarks;
    result.withoutCode = path.withoutCode;
    result.firstWithoutCode = path.firstWithoutCode;
    result.firstLine = path.firstLine;
    return result;
}

} // namespace

EncodedScript encodeScriptSwitching(const TableSet& tables, const ByteSource& source,
                                    FilePosition start, FilePosition end) {
    if (start < 1) start = 1;
    if (end > source.length) end = source.length;
    if (start > end) return {};
    std::string raw(static_cast<std::size_t>(end - start + 1), '\0');
    source.read(toOffset(start),
                std::span(reinterpret_cast<std::uint8_t*>(raw.data()), raw.size()));
    const Set set(tables);
    Encoder encoder(set);
    return encodeText(tables, set, encoder, raw);
}

std::vector<EncodedScript> encodeFromEachTable(const TableSet& tables, std::string_view script) {
    const Set set(tables);
    Encoder encoder(set);
    std::vector<EncodedScript> out;
    for (std::size_t t = 0; t < set.size(); ++t)
        out.push_back(encodeText(tables, set, encoder, script, static_cast<std::uint8_t>(t), t == 0));
    return out;
}

std::vector<EncodedScript> encodePiecesSwitching(const TableSet& tables, std::string_view script,
                                                 std::span<const ScriptRange> pieces) {
    const Set set(tables);
    Encoder encoder(set);
    std::vector<EncodedScript> out;
    out.reserve(pieces.size());
    for (const ScriptRange& piece : pieces)
        out.push_back(piece.count == 0
                          ? EncodedScript{}
                          : encodeText(tables, set, encoder, script.substr(piece.offset, piece.count)));
    return out;
}

} // namespace quibex
