// switching_encoder.cpp: the shortest path over script position x stack.
#include "scripts/switching_encoder.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "scripts/extraction.h"
#include "tables/table_switching.h"
#include "text/encoding.h"
#include "text/numbers.h"

namespace quibex {
namespace {

// Reads texts one after another as normalizedLineEnds gives each, a
// stretch at a time.
class LineEndReader {
  public:
    explicit LineEndReader(std::initializer_list<std::string_view> texts)
        : texts_(texts), n_(texts_.size()) {}
    // The next stretch, empty at the end.
    std::string_view next() {
        while (t_ < n_) {
            const std::string_view s = texts_[t_];
            if (p_ >= s.size()) {
                ++t_;
                p_ = 0;
                continue;
            }
            if (s[p_] == '\r') {
                ++p_;
                if (p_ < s.size() && s[p_] == '\n') ++p_;
                return "\n";
            }
            const std::size_t cr = std::min(s.find('\r', p_), s.size());
            const std::string_view stretch = s.substr(p_, cr - p_);
            p_ = cr;
            return stretch;
        }
        return {};
    }

  private:
    std::vector<std::string_view> texts_;
    std::size_t n_ = 0, t_ = 0, p_ = 0;
};

} // namespace

bool sameWithLineEnds(std::string_view a, std::initializer_list<std::string_view> b) {
    LineEndReader left({a}), right(b);
    std::string_view x = left.next(), y = right.next();
    while (!x.empty() && !y.empty()) {
        const std::size_t n = std::min(x.size(), y.size());
        if (x.substr(0, n) != y.substr(0, n)) return false;
        x.remove_prefix(n);
        y.remove_prefix(n);
        if (x.empty()) x = left.next();
        if (y.empty()) y = right.next();
    }
    return x.empty() && y.empty();
}

namespace {


using Set = SwitchingSet;

// CR LF and CR as LF, copied a stretch without CR at a time.
std::string normalizedLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t cr = text.find('\r', i);
        if (cr == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, cr - i));
        out += '\n';
        i = cr + 1;
        if (i < text.size() && text[i] == '\n') ++i;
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
    // The same texts side by side, for the walk back: text c is
    // canonicalText[canonicalStart[c], canonicalStart[c + 1]).
    std::string canonicalText;
    std::vector<std::uint32_t> canonicalStart;
    bool layoutLineEnds = true;
    bool bracket;

    explicit Encoder(const Set& s) : set(s), forms(s.size()), bracket(s.bracketStyle()) {
        for (std::size_t t = 0; t < s.size(); ++t) {
            build(t);
            forms[t].trie.finish();
        }
        for (const std::string& text : canonicals) {
            canonicalStart.push_back(static_cast<std::uint32_t>(canonicalText.size()));
            canonicalText += text;
        }
        canonicalStart.push_back(static_cast<std::uint32_t>(canonicalText.size()));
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
                const std::string w = switchingCodeText(code, bracket);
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
    // Where the steps of each script line begin: offset in expected, line.
    std::vector<std::pair<std::size_t, std::size_t>> lines;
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

// A stack of tables and the keys written whose walk through their table's
// trie is still open (the bytes after them must not complete a longer
// key): what the encoder's states are told apart by, each kept once.
struct StateKey {
    Set::Stack stack;
    Walks walks;
};

struct DpState {
    std::uint32_t state = 0; // its StateKey
    std::uint64_t cost = std::numeric_limits<std::uint64_t>::max();
    std::int64_t prevPos = -1;
    std::uint32_t prevIndex = 0;
    std::uint32_t emitAt = 0, emitLength = 0; // bytes, in the segment's arena
    std::uint32_t canonical = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t expectAt = 0, expectLength = 0; // a parameter code's text, in the arena
    bool ended = false, unknown = false;
    // While the moves of a position are kept: the key of the position's
    // character the move wrote (its place among the character's keys), -1: none.
    std::int16_t tag = -1;
};

bool sameState(const DpState& a, const DpState& b) {
    return a.state == b.state;
}

// A map of 64-bit keys to small values, open addressing: the look-ups of
// the encoder's remembered moves, made at every character.
class FlatMap {
  public:
    const std::int32_t* find(std::uint64_t key) const {
        if (slots_.empty()) return nullptr;
        for (std::size_t at = slot(key);; at = (at + 1) & (slots_.size() - 1)) {
            const Slot& s = slots_[at];
            if (s.value < 0) return nullptr;
            if (s.key == key) return &s.value;
        }
    }
    void insert(std::uint64_t key, std::int32_t value) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        put(key, value);
    }

  private:
    // An empty slot holds a negative value: the values kept are >= 0.
    struct Slot {
        std::uint64_t key = 0;
        std::int32_t value = -1;
    };
    std::size_t slot(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & (slots_.size() - 1);
    }
    void put(std::uint64_t key, std::int32_t value) {
        std::size_t at = slot(key);
        while (slots_[at].value >= 0 && slots_[at].key != key)
            at = (at + 1) & (slots_.size() - 1);
        if (slots_[at].value < 0) ++count_;
        slots_[at] = Slot{key, value};
    }
    void grow() {
        std::vector<Slot> old(std::max<std::size_t>(64, slots_.size() * 2));
        old.swap(slots_);
        count_ = 0;
        for (const Slot& s : old)
            if (s.value >= 0) put(s.key, s.value);
    }
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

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
        parametersAt_ = std::string_view::npos;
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
        furthest_ = 0;
        if (sigAt_.size() < n + 1) {
            sigAt_.resize(n + 1);
            stretchRecord_.resize(n + 1);
            stretchFrom_.resize(n + 1);
            stretchClass_.resize(n + 1);
        }
        std::fill(sigAt_.begin(), sigAt_.begin() + static_cast<std::ptrdiff_t>(n + 1), -1);
        std::fill(stretchRecord_.begin(), stretchRecord_.begin() + static_cast<std::ptrdiff_t>(n + 1), -1);
        // The end of the string from a bracket on, worked out once for
        // each set of states there and each text (an end code, a
        // parameter code and the end code after it).
        std::size_t tailAt = n + 1, recordAt = n + 1, recordCount = 0;
        std::int32_t tailRecord = -1;
        std::string tailKey;
        for (std::size_t i = 0; i <= n; ++i) {
            if (!stepByStep_ && !withUnknown_ && i < n && recordAt > n && furthest_ <= i &&
                n - i <= maxTail && (s_[i] == '[' || s_[i] == '<') && !at_[i].empty()) {
                std::uint64_t base = deadCost;
                for (const DpState& st : at_[i])
                    base = std::min(base, st.cost);
                if (base != deadCost && misread_.empty()) {
                    const std::int32_t sig = signatureOf(i, base);
                    tailKey.assign(reinterpret_cast<const char*>(&sig), sizeof sig);
                    tailKey.append(s_.substr(i));
                    const auto found = tailIndex_.find(tailKey);
                    if (found != tailIndex_.end()) {
                        tailAt = i;
                        tailRecord = found->second;
                        break;
                    }
                    recordAt = i;
                    recordCount = at_[i].size();
                }
            }
            if (!stepByStep_ && !withUnknown_ && i < n && remembered(i)) {
                // Past a stretch: the places inside it hold no states.
                if (skipTo_ > i + 1) i = skipTo_ - 1;
                continue;
            }
            auto& list = at_[i];
            for (std::size_t k = 0; k < list.size(); ++k)
                expand(i, static_cast<std::uint32_t>(k));
        }
        const Tail* tail = tailRecord >= 0 ? &tails_[static_cast<std::size_t>(tailRecord)] : nullptr;
        auto& last = at_[n];
        if (!tail && last.empty()) throw Refusal(refusalAtFurthest());
        std::uint32_t best = 0;
        if (!tail)
            for (std::uint32_t k = 1; k < last.size(); ++k)
                if (last[k].cost < last[best].cost) best = k;
        // Walk back.
        std::vector<std::pair<std::size_t, std::uint32_t>>& chain = chain_;
        chain.clear();
        const std::int64_t lastAt = tail ? static_cast<std::int64_t>(tailAt) : static_cast<std::int64_t>(n);
        for (std::int64_t p = lastAt, k = tail ? tail->from : best; p >= 0;) {
            chain.emplace_back(static_cast<std::size_t>(p), static_cast<std::uint32_t>(k));
            const auto at = static_cast<std::size_t>(p);
            if (stretchRecord_[at] < 0) {
                const DpState& st = at_[at][static_cast<std::size_t>(k)];
                p = st.prevPos;
                k = st.prevIndex;
            } else {
                k = remembered_[static_cast<std::size_t>(stretchRecord_[at])]
                        .after[static_cast<std::size_t>(k)]
                        .prevIndex;
                p = stretchFrom_[at];
            }
        }
        // Kept as the end of the string from recordAt: the steps after the
        // first of the states that were there before its moves.
        if (recordAt <= n && misread_.empty() && !last.empty()) {
            std::size_t from = chain.size();
            for (std::size_t c = 0; c < chain.size(); ++c)
                if (chain[c].first == recordAt && chain[c].second < recordCount) {
                    from = c;
                    break;
                }
            if (from < chain.size()) {
                Tail t;
                t.from = chain[from].second;
                t.final = last[best];
                t.final.prevPos = -1;
                bool plain = true;
                for (std::size_t c = from; c-- > 0;) {
                    const std::uint8_t* bytes = nullptr;
                    const DpState st = entryAt(chain[c].first, chain[c].second, bytes);
                    if (st.unknown) plain = false;
                    TailStep step;
                    step.at = static_cast<std::uint32_t>(chain[c].first - recordAt);
                    step.prev = static_cast<std::uint32_t>(static_cast<std::size_t>(st.prevPos) - recordAt);
                    step.bytesAt = static_cast<std::uint32_t>(t.bytes.size());
                    step.bytesLength = st.emitLength;
                    t.bytes.insert(t.bytes.end(), bytes, bytes + st.emitLength);
                    step.canonical = st.canonical;
                    step.expectAt = static_cast<std::uint32_t>(t.expect.size());
                    step.expectLength = st.expectLength;
                    t.expect.append(expect_.data() + st.expectAt, st.expectLength);
                    step.ended = st.ended;
                    t.steps.push_back(step);
                }
                if (plain) {
                    tailIndex_.emplace(tailKey, static_cast<std::int32_t>(tails_.size()));
                    tails_.push_back(std::move(t));
                }
            }
        }
        lineOf(0); // the line ends of the string
        std::size_t lineIndex = 0;
        auto emit = [&](const DpState& st, const std::uint8_t* bytes, std::string_view expected) {
            // The script line of each step (they come in order), kept where it changes.
            while (lineEnds_[lineIndex] < static_cast<std::size_t>(st.prevPos))
                ++lineIndex;
            const std::size_t stepLine = lineBase_ + lineIndex;
            if (out.lines.empty() || out.lines.back().second != stepLine)
                out.lines.emplace_back(out.expected.size(), stepLine);
            if (st.emitLength == 1)
                out.bytes.push_back(bytes[0]);
            else
                out.bytes.insert(out.bytes.end(), bytes, bytes + st.emitLength);
            if (st.canonical != std::numeric_limits<std::uint32_t>::max())
                out.expected.append(e_.canonicalText.data() + e_.canonicalStart[st.canonical],
                                    e_.canonicalStart[st.canonical + 1] - e_.canonicalStart[st.canonical]);
            out.expected.append(expected);
            if (st.ended) ++out.endMarks;
        };
        for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
            const std::size_t p = step->first;
            const std::uint8_t* bytes = nullptr;
            const DpState st = entryAt(p, step->second, bytes);
            if (st.prevPos < 0) continue;
            emit(st, bytes, std::string_view(expect_.data() + st.expectAt, st.expectLength));
            if (st.unknown) {
                const std::size_t from = static_cast<std::size_t>(st.prevPos);
                if (out.withoutCode++ == 0) {
                    out.firstWithoutCode = std::string(s_.substr(from, p - from));
                    out.firstLine = lineOf(from);
                }
            }
        }
        if (!tail) {
            start = last[best];
            start.prevPos = -1;
            return;
        }
        for (const TailStep& step : tail->steps) {
            DpState st;
            st.prevPos = static_cast<std::int64_t>(tailAt + step.prev);
            st.emitLength = step.bytesLength;
            st.canonical = step.canonical;
            st.ended = step.ended;
            emit(st, tail->bytes.data() + step.bytesAt,
                 std::string_view(tail->expect).substr(step.expectAt, step.expectLength));
        }
        start = tail->final;
    }

  private:
    // The steps from a bracket to the end of a string, kept once (run()).
    static constexpr std::size_t maxTail = 64;
    struct TailStep {
        std::uint32_t at = 0, prev = 0; // from the bracket
        std::uint32_t bytesAt = 0, bytesLength = 0;
        std::uint32_t canonical = std::numeric_limits<std::uint32_t>::max();
        std::uint32_t expectAt = 0, expectLength = 0;
        bool ended = false;
    };
    struct Tail {
        std::uint32_t from = 0; // the state at the bracket the steps start from
        DpState final;          // the state at the end of the string
        std::vector<TailStep> steps;
        std::vector<std::uint8_t> bytes;
        std::string expect;
    };
    std::unordered_map<std::string, std::int32_t> tailIndex_;
    std::vector<Tail> tails_;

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
    bool follows(const Walks& walks, const Popped& popped, const std::uint8_t* bytes,
                 std::size_t count, std::int32_t ownTable, std::uint32_t ownNode,
                 Walks& out) const {
        if (count == 0) return false;
        out = Walks{};
        Walks open = walks;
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
        furthest_ = std::max(furthest_, pos);
        sigAt_[pos] = -1;
        if (recording_ && pos != recordTarget_) strayMove_ = true;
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
        next.state = stateId(stack, walks);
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
        next.tag = tag_;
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
        const StateKey key = stateTable_[st.state];
        Set::Stack stack = key.stack;
        Popped popped;
        for (;;) {
            expandAt(i, k, key.walks, stack, popped);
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
            push(i, k, std::min(n, i + length), Set::startAt(key.stack.frames[0].table), Walks{}, &blank, 1,
                 unknownCost, std::numeric_limits<std::uint32_t>::max(), false, {}, true);
        }
    }

    void expandAt(std::size_t i, std::uint32_t k, const Walks& openWalks, const Set::Stack& stack,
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
            if (follows(openWalks, blocked, keys + top.via, top.viaLength, -1, 0, walks)) {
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
            if (!follows(openWalks, blocked, bytes.data(), count,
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
                if (recording_) tag_ = tagOf(t, &it2);
                keyMove(*it2.action, p + 1, it2.canonical, nullptr, {},
                        it2.shortened ? shortenedCost : 0);
                tag_ = -1;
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
                // Read once at a position for all its states.
                if (parametersAt_ != i) {
                    parametersAt_ = i;
                    parameterForms_.assign(set.codes().size(), ParameterForm{});
                }
                ParameterForm& form = parameterForms_[a->index];
                if (!form.read) {
                    form.read = true;
                    form.length = parameterFormAt(s_, i, code, e_.bracket, form.args);
                    if (form.length != 0) form.text = parameterText(code, form.args.data());
                }
                const std::size_t length = form.length;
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
                keyMove(*a, i + length, std::numeric_limits<std::uint32_t>::max(), &form.args,
                        form.text);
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
                    follows(openWalks, blocked, &byte, 1, rawNode == 0 ? -1 : static_cast<std::int32_t>(t),
                            rawNode, walks))
                    push(i, k, i + 5, stack, walks,
                         &byte, 1, 0, std::numeric_limits<std::uint32_t>::max(), false,
                         switchingRawMark(e_.bracket, byte));
            }
        }
    }

    // The states at a position, one after another: the interned state, the
    // cost above the cheapest living one, or `deadCost`.
    static constexpr std::uint64_t deadCost = std::numeric_limits<std::uint64_t>::max();

  public:
    // The state of this stack and these open walks, kept once: found by a
    // hash of them first, the full key only when two states share one.
    std::uint32_t stateId(const Set::Stack& stack, const Walks& walks) {
        std::uint64_t h = 0xCBF29CE484222325ull;
        auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 0x100000001B3ull; };
        mix(stack.depth);
        for (std::uint8_t d = 0; d < stack.depth; ++d) {
            const Set::Frame& f = stack.frames[d];
            mix(static_cast<std::uint64_t>(f.table) | static_cast<std::uint64_t>(static_cast<std::uint8_t>(f.mode)) << 8 |
                static_cast<std::uint64_t>(f.left) << 16 | static_cast<std::uint64_t>(f.viaLength) << 32);
            mix(f.via);
        }
        mix(walks.count);
        for (std::uint8_t w = 0; w < walks.count; ++w)
            mix(static_cast<std::uint64_t>(walks.table[w]) << 32 | walks.node[w]);
        if (const std::int32_t* found = stateByHash_.find(h)) {
            const StateKey& known = stateTable_[static_cast<std::size_t>(*found)];
            if (known.stack == stack && known.walks == walks)
                return static_cast<std::uint32_t>(*found);
        }
        const std::uint32_t id = stateIdByKey(stack, walks);
        if (!stateByHash_.find(h)) stateByHash_.insert(h, static_cast<std::int32_t>(id));
        return id;
    }

    std::uint32_t stateIdByKey(const Set::Stack& stack, const Walks& walks) {
        std::string key;
        key.push_back(static_cast<char>(stack.depth));
        for (std::uint8_t d = 0; d < stack.depth; ++d) {
            const Set::Frame& f = stack.frames[d];
            key.append(reinterpret_cast<const char*>(&f.table), 1);
            key.append(reinterpret_cast<const char*>(&f.mode), 1);
            key.append(reinterpret_cast<const char*>(&f.left), sizeof f.left);
            key.append(reinterpret_cast<const char*>(&f.via), sizeof f.via);
            key.append(reinterpret_cast<const char*>(&f.viaLength), 1);
        }
        key.push_back(static_cast<char>(walks.count));
        for (std::uint8_t w = 0; w < walks.count; ++w) {
            key.push_back(static_cast<char>(walks.table[w]));
            key.append(reinterpret_cast<const char*>(&walks.node[w]), sizeof walks.node[w]);
        }
        const auto [it, added] =
            states_.try_emplace(std::move(key), static_cast<std::uint32_t>(stateTable_.size()));
        if (added) stateTable_.push_back(StateKey{stack, walks});
        return it->second;
    }

  private:

    // The signature of the states at `pos`, their costs taken from `base`.
    std::int32_t signatureOf(std::size_t pos, std::uint64_t base) {
        std::string key;
        for (const DpState& st : at_[pos]) {
            const std::uint32_t id = st.state;
            const std::uint64_t cost = st.cost == deadCost ? deadCost : st.cost - base;
            key.append(reinterpret_cast<const char*>(&id), sizeof id);
            key.append(reinterpret_cast<const char*>(&cost), sizeof cost);
        }
        return signatures_.try_emplace(std::move(key), static_cast<std::int32_t>(signatures_.size()))
            .first->second;
    }

    // A character that every table reads alike wherever it stands: in
    // each table's forms either nothing starts with it, or forms of keys
    // that are the character exactly and that no longer form goes on
    // from. Its class, or -1 for any other text.
    std::int32_t characterClassAt(std::size_t i) {
        const auto lead = static_cast<unsigned char>(s_[i]);
        if (lead == '\n' || lead == '[' || lead == '<') return -1;
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (i + length > s_.size()) return -1;
        // A character of three bytes (the kana and kanji of most scripts)
        // is looked up by its code point, when its bytes are well formed.
        std::size_t direct = 0;
        if (length == 3) {
            const auto b1 = static_cast<unsigned char>(s_[i + 1]), b2 = static_cast<unsigned char>(s_[i + 2]);
            if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
                direct = 1 + ((lead & 0x0Fu) << 12 | (b1 & 0x3Fu) << 6 | (b2 & 0x3Fu));
                if (threeByteClass_.empty()) threeByteClass_.assign(0x10001, 0);
                if (threeByteClass_[direct] != 0) return threeByteClass_[direct] - 1;
            }
        }
        std::uint64_t packed = length;
        for (std::size_t k = 0; k < length; ++k)
            packed = packed << 8 | static_cast<unsigned char>(s_[i + k]);
        if (const std::int32_t* found = classes_.find(packed)) {
            if (direct != 0) threeByteClass_[direct] = *found;
            return *found - 1;
        }
        std::int32_t cls = static_cast<std::int32_t>(classLength_.size());
        std::vector<std::pair<std::uint8_t, const Item*>> items;
        for (std::size_t t = 0; t < e_.forms.size(); ++t) {
            const TableForms& f = e_.forms[t];
            std::uint32_t node = f.trie.first[lead];
            for (std::size_t k = 1; node != 0; ++k) {
                const FormTrie::Node& at = f.trie.nodes[node];
                if (k < length) {
                    if (at.item >= 0) cls = -1; // a shorter form
                    node = f.trie.child(node, s_[i + k]);
                    continue;
                }
                if (!at.children.empty()) cls = -1; // a longer form goes on
                for (std::int32_t item = at.item; item >= 0;
                     item = f.trie.nextItem[static_cast<std::size_t>(item)]) {
                    const Item& it = f.trie.items[static_cast<std::size_t>(item)];
                    if (it.kind != Item::key) cls = -1;
                    items.emplace_back(static_cast<std::uint8_t>(t), &it);
                }
                break;
            }
        }
        if (cls >= 0) {
            classLength_.push_back(static_cast<std::uint8_t>(length));
            classItemStart_.push_back(static_cast<std::uint32_t>(classItems_.size()));
            classItems_.insert(classItems_.end(), items.begin(), items.end());
            for (const auto& [t, it] : items)
                classKeys_.push_back(
                    ClassKey{e_.set.keyBytes(*it->action), it->action->length, it->canonical});
            classItemStart_.push_back(static_cast<std::uint32_t>(classItems_.size()));
            classShape_.push_back(shapeOf(items));
        }
        classes_.insert(packed, cls + 1);
        if (direct != 0) threeByteClass_[direct] = cls + 1;
        return cls;
    }

    // What the moves of a position take from its character's keys when no
    // state there has a walk open: for each key, its table, kind, length
    // and whether its form is a shortened label, whether it ends inside
    // its own table's trie, how each
    // table's trie reads its bytes from the root, and which switch bytes
    // of a -1 table it begins like. Characters of one shape are written
    // by the same moves, each with its own keys. -1 when a key of it
    // goes on inside its own trie (its walk stays open).
    std::int32_t shapeOf(const std::vector<std::pair<std::uint8_t, const Item*>>& items) {
        const Set& set = e_.set;
        std::string key;
        for (const auto& [t, it] : items) {
            const Set::Action& a = *it->action;
            if (set.table(t).nodes[a.node].childCount != 0) return -1;
            key.push_back(static_cast<char>(t));
            key.push_back(static_cast<char>(a.kind));
            key.push_back(static_cast<char>(a.length));
            key.push_back(it->shortened ? 's' : 'k');
            const std::uint8_t* bytes = set.keyBytes(a);
            for (std::size_t u = 0; u < set.size(); ++u) {
                std::uint32_t node = 0;
                bool inside = false;
                const bool ok = walk(u, node, bytes, a.length, inside);
                const std::uint32_t result = !ok ? 1u : inside ? 2u + node : 0u;
                key.append(reinterpret_cast<const char*>(&result), sizeof result);
            }
            for (std::size_t u = 0; u < set.size(); ++u)
                for (const Set::Action& sw : set.table(u).actions) {
                    if (sw.kind != Set::Kind::toTable || set.switches()[sw.index].count >= 0)
                        continue;
                    const std::size_t n = std::min<std::size_t>(a.length, sw.length);
                    key.push_back(std::equal(bytes, bytes + n, set.keyBytes(sw)) ? '1' : '0');
                }
            key.push_back(';');
        }
        return shapes_.try_emplace(std::move(key), static_cast<std::int32_t>(shapes_.size()))
            .first->second;
    }

    // The place of item `it` of table `t` among the keys of the character
    // being worked out.
    std::int16_t tagOf(std::uint8_t t, const Item* it) const {
        const auto cls = static_cast<std::size_t>(recordClass_);
        for (std::uint32_t k = classItemStart_[2 * cls]; k < classItemStart_[2 * cls + 1]; ++k)
            if (classItems_[k].first == t && classItems_[k].second == it)
                return static_cast<std::int16_t>(k - classItemStart_[2 * cls]);
        return -1;
    }

    // What the moves from one position did, kept by the signature of its
    // states and the class of its character (or its shape).
    struct Remembered {
        std::vector<DpState> added;           // at the position, costs from its base
        std::vector<DpState> after;           // after the character, likewise
        std::vector<std::uint8_t> bytes;      // the moves' bytes
        std::int32_t afterSignature = -1;
        std::uint64_t rise = 0;               // the cheapest state after, above the base
        std::int32_t shape = -1;              // kept by this shape; -1: by the letter
    };

    // The bytes of a kept state for a character of class `c`: its own
    // key where the state wrote the character, else the kept bytes.
    const std::uint8_t* keptBytes(const Remembered& r, DpState& st, std::int32_t c) const {
        if (st.tag < 0) return r.bytes.data() + st.emitAt;
        const ClassKey& key = classKeys_[classItemStart_[2 * static_cast<std::size_t>(c)] +
                                         static_cast<std::size_t>(st.tag)];
        st.canonical = key.canonical;
        st.emitLength = key.length;
        return key.bytes;
    }

    // The state k at position p, made or read from the record of a
    // stretch, and its bytes.
    DpState entryAt(std::size_t p, std::uint32_t k, const std::uint8_t*& bytes) const {
        if (stretchRecord_[p] < 0) {
            const DpState& st = at_[p][k];
            bytes = arena_.data() + st.emitAt;
            return st;
        }
        const Remembered& r = remembered_[static_cast<std::size_t>(stretchRecord_[p])];
        DpState st = r.after[k];
        st.prevPos = static_cast<std::int64_t>(stretchFrom_[p]);
        bytes = keptBytes(r, st, stretchClass_[p]);
        return st;
    }

    // The moves from position i replayed, when a position with the same
    // states and a character of the same class was worked out before, or
    // worked out and kept. False when the full moves must be made.
    bool remembered(std::size_t i) {
        skipTo_ = 0;
        auto& list = at_[i];
        if (list.empty()) return true;
        const std::int32_t cls = characterClassAt(i);
        if (cls < 0) return false;
        const std::size_t j = i + classLength_[static_cast<std::size_t>(cls)];
        if (!at_[j].empty()) return false;
        std::uint64_t base = deadCost;
        for (const DpState& st : list)
            base = std::min(base, st.cost);
        if (base == deadCost) return false;
        if (sigAt_[i] < 0) sigAt_[i] = signatureOf(i, base);
        const std::uint64_t key = static_cast<std::uint64_t>(sigAt_[i]) << 32 |
                                  static_cast<std::uint32_t>(cls);
        const std::int32_t shape = classShape_[static_cast<std::size_t>(cls)];
        const std::uint64_t shapeKey = static_cast<std::uint64_t>(sigAt_[i]) << 32 | 1u << 31 |
                                       static_cast<std::uint32_t>(std::max(shape, 0));
        // A kept state made a state at the position `from` whose
        // character is of class `c`, its costs from `floor`.
        auto put = [&](const Remembered& r, const DpState& kept, std::vector<DpState>& into,
                       std::size_t from, std::int32_t c, std::uint64_t floor) {
            DpState st = kept;
            if (st.cost != deadCost) st.cost += floor;
            st.prevPos = static_cast<std::int64_t>(from);
            const auto at = static_cast<std::uint32_t>(arena_.size());
            const std::uint8_t* bytes = keptBytes(r, st, c);
            arena_.insert(arena_.end(), bytes, bytes + st.emitLength);
            st.tag = -1;
            st.emitAt = at;
            into.push_back(st);
        };
        const std::int32_t* found = shape >= 0 ? memo_.find(shapeKey) : nullptr;
        if (!found) found = memo_.find(key);
        if (found) {
            const Remembered& r = remembered_[static_cast<std::size_t>(*found)];
            for (const DpState& st : r.added)
                put(r, st, list, i, cls, base);
            // A stretch of letters written by the same moves from states
            // that come back alike: the states between are not made, the
            // walk back reads them from the record (stretchRecord_). Each
            // letter and what it lands on must hold no state yet, as no
            // position before it can give it one later.
            std::size_t from = i;
            std::int32_t fromClass = cls;
            std::uint64_t floor = base;
            bool clear = r.added.empty() && r.afterSignature == sigAt_[i];
            for (std::size_t q = i + 1; clear && q < j && q <= furthest_; ++q)
                clear = at_[q].empty();
            const bool stretch = clear;
            while (clear) {
                const std::size_t next = from + classLength_[static_cast<std::size_t>(fromClass)];
                if (next >= s_.size()) break;
                const std::int32_t nextClass = characterClassAt(next);
                if (nextClass < 0 || (r.shape >= 0 ? classShape_[static_cast<std::size_t>(nextClass)] != r.shape
                                                   : nextClass != fromClass))
                    break;
                const std::size_t lands = next + classLength_[static_cast<std::size_t>(nextClass)];
                for (std::size_t q = next + 1; clear && q <= lands && q <= furthest_; ++q)
                    clear = at_[q].empty();
                if (!clear) break;
                stretchRecord_[next] = *found;
                stretchFrom_[next] = static_cast<std::uint32_t>(from);
                stretchClass_[next] = fromClass;
                from = next;
                fromClass = nextClass;
                floor += r.rise;
            }
            const std::size_t lands = from + classLength_[static_cast<std::size_t>(fromClass)];
            for (const DpState& st : r.after)
                put(r, st, at_[lands], from, fromClass, floor);
            furthest_ = std::max(furthest_, lands);
            sigAt_[lands] = r.afterSignature;
            if (stretch) skipTo_ = lands;
            return true;
        }
        const std::size_t before = list.size();
        recording_ = true;
        recordClass_ = cls;
        strayMove_ = false;
        recordTarget_ = j;
        for (std::size_t k = 0; k < list.size(); ++k)
            expand(i, static_cast<std::uint32_t>(k));
        recording_ = false;
        // Kept by the shape of the character when no state here had a
        // walk open; by the character itself otherwise.
        bool byShape = shape >= 0;
        for (const DpState& st : list)
            if (stateTable_[st.state].walks.count != 0) byShape = false;
        if (strayMove_ || at_[j].empty()) return true;
        for (std::size_t k = before; k < list.size(); ++k)
            if (list[k].expectLength != 0 || list[k].unknown) return true;
        for (const DpState& st : at_[j])
            if (st.expectLength != 0 || st.unknown) return true;
        Remembered r;
        auto keep = [&](const DpState& done, std::vector<DpState>& into) {
            DpState st = done;
            if (st.cost != deadCost) st.cost -= base;
            if (!byShape) st.tag = -1;
            const auto at = static_cast<std::uint32_t>(r.bytes.size());
            r.bytes.insert(r.bytes.end(), arena_.begin() + st.emitAt,
                           arena_.begin() + st.emitAt + st.emitLength);
            st.emitAt = at;
            into.push_back(st);
        };
        // Only the states added here that a state after the character
        // comes from are kept (renumbered after the position's own): the
        // position is done, and the walk back follows nothing else. What
        // died here mattered only while the position was worked out.
        std::vector<std::uint32_t> renumbered(list.size(), 0);
        std::vector<bool> needed(list.size(), false);
        for (const DpState& st : at_[j])
            needed[st.prevIndex] = true;
        for (std::size_t k = list.size(); k-- > before;)
            if (needed[k]) needed[list[k].prevIndex] = true;
        for (std::size_t k = 0; k < before; ++k)
            renumbered[k] = static_cast<std::uint32_t>(k);
        std::uint32_t next = static_cast<std::uint32_t>(before);
        for (std::size_t k = before; k < list.size(); ++k) {
            if (!needed[k]) continue;
            renumbered[k] = next++;
            keep(list[k], r.added);
            r.added.back().prevIndex = renumbered[r.added.back().prevIndex];
        }
        std::uint64_t afterBase = deadCost;
        for (const DpState& st : at_[j]) {
            keep(st, r.after);
            r.after.back().prevIndex = renumbered[r.after.back().prevIndex];
            afterBase = std::min(afterBase, st.cost);
        }
        sigAt_[j] = signatureOf(j, afterBase);
        r.afterSignature = sigAt_[j];
        r.rise = afterBase - base;
        r.shape = byShape ? shape : -1;
        memo_.insert(byShape ? shapeKey : key, static_cast<std::int32_t>(remembered_.size()));
        remembered_.push_back(std::move(r));
        return true;
    }

  public:
    std::string misread_;
    bool withUnknown_ = false;
    bool stepByStep_ = false;

  private:
    Encoder& e_;
    std::string_view s_;
    std::size_t lineBase_ = 1;
    std::vector<std::vector<DpState>> at_;
    mutable std::vector<std::size_t> lineEnds_;
    std::vector<std::uint8_t> arena_;
    std::string expect_;
    // The parameter codes' forms read at one position, by code.
    struct ParameterForm {
        bool read = false;
        std::size_t length = 0;
        std::vector<std::uint8_t> args;
        std::string text;
    };
    std::size_t parametersAt_ = std::string_view::npos;
    std::size_t furthest_ = 0; // no position past it holds a state
    std::size_t skipTo_ = 0; // where the stretch remembered() went through lands
    std::vector<ParameterForm> parameterForms_;
    // The moves worked out once for the states at a position and the
    // class of its character (remembered()).
    std::vector<std::pair<std::size_t, std::uint32_t>> chain_; // the walk back
    // By position inside a stretch: the record that wrote its states, -1
    // when they are made; the position before it and its class.
    std::vector<std::int32_t> stretchRecord_;
    std::vector<std::uint32_t> stretchFrom_;
    std::vector<std::int32_t> stretchClass_;
    std::vector<std::int32_t> sigAt_; // the signature of the states at a position, -1: unknown
    std::unordered_map<std::string, std::uint32_t> states_;
    std::vector<StateKey> stateTable_;
    FlatMap stateByHash_;
    std::unordered_map<std::string, std::int32_t> signatures_;
    FlatMap classes_;
    std::vector<std::int32_t> threeByteClass_; // by code point + 1: the class + 1, 0: not known yet
    std::vector<std::uint8_t> classLength_;
    std::vector<std::int32_t> classShape_;
    std::vector<std::uint32_t> classItemStart_; // a class's first key and the one after its last
    std::vector<std::pair<std::uint8_t, const Item*>> classItems_;
    // The same keys' bytes and texts, side by side for the replays.
    struct ClassKey {
        const std::uint8_t* bytes = nullptr;
        std::uint32_t length = 0;
        std::uint32_t canonical = 0;
    };
    std::vector<ClassKey> classKeys_;
    std::unordered_map<std::string, std::int32_t> shapes_;
    std::int32_t recordClass_ = -1;
    std::int16_t tag_ = -1;
    FlatMap memo_;
    std::vector<Remembered> remembered_;
    bool recording_ = false, strayMove_ = false;
    std::size_t recordTarget_ = 0;
};

} // namespace

namespace {

// One script (or piece) through a set and its encoder made once.
EncodedScript encodeText(const TableSet& tables, const Set& set, Encoder& encoder,
                         std::string_view raw, std::uint8_t startTable = 0,
                         bool decodeBack = true, bool stepByStep = false) {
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
    // What the decoder writes back is about the script; the bytes are fewer.
    path.expected.reserve(script.size() + script.size() / 8);
    path.bytes.reserve(script.size() / 2);
    SegmentCoder coder(encoder);
    coder.stepByStep_ = stepByStep;
    DpState state;
    state.state = coder.stateId(Set::startAt(startTable), Walks{});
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
            back.reserve(path.expected.size() + path.expected.size() / 8 + 64);
            ExtractionOptions options;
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
            const bool same = sameWithLineEnds(back, {path.expected}) ||
                              sameWithLineEnds(back, {path.expected, closing});
            const std::string b = same ? std::string() : normalizedLineEnds(back);
            const std::string x = same ? std::string() : normalizedLineEnds(path.expected);
            const std::string closed = normalizedLineEnds(closing);
            if (!same && b != x &&
                !(b.size() == x.size() + closed.size() && b.starts_with(x) && b.ends_with(closed))) {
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
                                    FilePosition start, FilePosition end, bool stepByStep) {
    if (start < 1) start = 1;
    if (end > source.length) end = source.length;
    if (start > end) return {};
    std::string raw(static_cast<std::size_t>(end - start + 1), '\0');
    source.read(toOffset(start),
                std::span(reinterpret_cast<std::uint8_t*>(raw.data()), raw.size()));
    const Set set(tables);
    Encoder encoder(set);
    return encodeText(tables, set, encoder, raw, 0, true, stepByStep);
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
