// compact_encoder.cpp: the reader of marks, labels and line ends, and the
// shortest spelling of the text between them. The entries' texts are kept
// in a trie of bytes; a stretch of text is spelt from its end backwards,
// each character boundary keeping the fewest bytes that spell the rest.
#include "scripts/compact_encoder.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <unordered_set>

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

// A key that spells a text, and whether a longer key begins with it (then
// what follows it decides whether decoding reads it back whole).
struct Spelling {
    Key key;
    bool extendable = false;
};

// The entries' texts as a trie of bytes; a node where a text ends holds
// every key that spells it, the best first.
class TextTrie {
  public:
    void add(std::string_view text, const Key& key) {
        if (text.empty()) return;
        std::uint32_t node = 0;
        for (const char ch : text)
            node = child(node, static_cast<std::uint8_t>(ch));
        nodes_[node].keys.push_back(Spelling{key});
    }

    void finish() {
        for (Node& n : nodes_) {
            std::sort(n.children.begin(), n.children.end());
            std::sort(n.keys.begin(), n.keys.end(),
                      [](const Spelling& a, const Spelling& b) { return betterKey(a.key, b.key); });
            n.keys.erase(
                std::unique(n.keys.begin(), n.keys.end(),
                            [](const Spelling& a, const Spelling& b) { return a.key == b.key; }),
                n.keys.end());
        }
        for (const auto& [b, index] : nodes_[0].children)
            root_[b] = index;
        // Nodes with many children look a byte up in a table of their own.
        for (Node& n : nodes_) {
            if (n.children.size() <= 8) continue;
            n.dense = static_cast<std::int32_t>(dense_.size());
            dense_.emplace_back();
            for (const auto& [b, index] : n.children)
                dense_.back()[b] = index;
        }
    }

    // The node after `b` from `node`, 0 when there is none.
    std::uint32_t next(std::uint32_t node, std::uint8_t b) const {
        if (node == 0) return root_[b];
        const Node& n = nodes_[node];
        if (n.dense >= 0) return dense_[static_cast<std::size_t>(n.dense)][b];
        for (const auto& [key, index] : n.children)
            if (key == b) return index;
        return 0;
    }
    const std::vector<Spelling>& keysAt(std::uint32_t node) const { return nodes_[node].keys; }
    template <typename F> void forEachSpelling(F&& f) {
        for (Node& n : nodes_)
            for (Spelling& s : n.keys)
                f(s);
    }

  private:
    struct Node {
        std::vector<std::pair<std::uint8_t, std::uint32_t>> children;
        std::vector<Spelling> keys;
        std::int32_t dense = -1; // its table in dense_, when it has one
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
    std::array<std::uint32_t, 256> root_{};
    std::vector<std::array<std::uint32_t, 256>> dense_;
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
        auto& codeByte = codeByte_;
        for (const ControlCode& c : t.controlCodes) {
            if (!codeByte[c.code]) arguments_[c.code] = c.argumentCount;
            codeByte[c.code] = true;
        }
        for (int b = 0; b < 256; ++b)
            if (table_.lineBreakByte[b] || table_.endByte[b]) codeByte[b] = true;
        bool anyOneCharacter = false;
        for (int b = 0; b < 256; ++b) {
            const auto byte = static_cast<std::uint8_t>(b);
            if (!table_.isMapped(byte) || (modern && codeByte[b])) continue;
            trie_.add(table_.byteText[b], keyOf({byte}));
            if (table_.byteText[b].size() == 1) anyOneCharacter = true;
        }
        // Decoding takes a code byte as its code: no spelling starts with one.
        for (const PairEntry& pair : table_.pairs)
            if (pair.keyForm == KeyForm::hexDigits && !(modern && codeByte[pair.pairKey[0]]))
                trie_.add(pair.pairText, keyOf({pair.pairKey[0], pair.pairKey[1]}));
        for (const LongEntry& entry : table_.longEntries)
            if (!codeByte[entry.key[0]])
                trie_.add(entry.text, Key(entry.key.begin(), entry.key.end()));
        trie_.finish();
        // Every proper beginning of a key that decoding may read: a key that
        // is none of them is always read back whole, whatever follows it.
        auto addPrefixes = [this](const Key& key) {
            for (std::size_t n = 1; n < key.size(); ++n) {
                prefixes_.insert(key.substr(0, n));
                if (n == 1) prefixByte_[static_cast<unsigned char>(key[0])] = true;
            }
        };
        for (const PairEntry& pair : table_.pairs)
            if (pair.keyForm == KeyForm::hexDigits)
                addPrefixes(keyOf({pair.pairKey[0], pair.pairKey[1]}));
        for (const LongEntry& entry : table_.longEntries) {
            const Key key(entry.key.begin(), entry.key.end());
            longKeys_.insert(key);
            addPrefixes(key);
        }
        trie_.forEachSpelling([this](Spelling& s) { s.extendable = prefixes_.count(s.key) != 0; });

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
                if (lineEnd_) fixed(*lineEnd_);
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
            tokens_.push_back(Token{true, false, {}, s_.substr(p, q - p), line_});
            argumentsLeft_ = 0;
            p = q;
        }
        // The runs are spelt from the last one back, each knowing the bytes
        // that follow it, so that no spelling runs into a longer entry there.
        std::vector<std::vector<std::uint8_t>> spelt(tokens_.size());
        std::vector<std::uint8_t> after;
        for (std::size_t t = tokens_.size(); t-- > 0;) {
            const Token& token = tokens_[t];
            // A byte written just before a stretch must stay a byte of its own.
            std::optional<std::uint8_t> before;
            if (t > 0 && !tokens_[t - 1].text && tokens_[t - 1].lastIsFree)
                before = tokens_[t - 1].bytes.back();
            spelt[t] = token.text ? spell(token.run, after, before, token.line) : token.bytes;
            after.insert(after.begin(), spelt[t].begin(), spelt[t].end());
            if (after.size() > lookAheadBytes) after.resize(lookAheadBytes);
        }
        for (auto& bytes : spelt)
            out_.bytes.insert(out_.bytes.end(), bytes.begin(), bytes.end());
        // The characters without a code, in script order.
        std::reverse(missing_.begin(), missing_.end());
        out_.withoutCode = missing_.size();
        if (!missing_.empty()) {
            out_.firstWithoutCode = std::string(missing_.front().text);
            out_.firstLine = missing_.front().line;
        }
        return std::move(out_);
    }

  private:
    int byteOr(std::size_t i) const {
        return i < s_.size() ? static_cast<unsigned char>(s_[i]) : -1;
    }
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

    // Bytes that a mark, a label or a line end gives.
    void fixed(std::uint8_t b) {
        if (tokens_.empty() || tokens_.back().text) tokens_.push_back(Token{});
        Token& token = tokens_.back();
        token.bytes.push_back(b);
        // Decoding takes a control code's arguments as they are, and a code
        // as its code: only another byte may start an entry with what follows.
        if (argumentsLeft_ > 0) {
            --argumentsLeft_;
            token.lastIsFree = false;
        } else {
            token.lastIsFree = !codeByte_[b];
            argumentsLeft_ = arguments_[b];
        }
    }

    // How many bytes the entry that decoding takes at `bytes` has: the
    // longest key there, as the page and extraction read them.
    std::size_t decodedLength(std::span<const std::uint8_t> bytes) const {
        const std::uint8_t b = bytes[0];
        if (table_.format == TableFormat::classic) {
            // A one-byte entry comes before a pair there.
            if (table_.byteKey[b] == KeyForm::hexDigits) return 1;
            if (bytes.size() >= 2 && table_.startsPair[b] &&
                table_.pairByBytes.count(static_cast<std::uint16_t>(b << 8 | bytes[1])) != 0)
                return 2;
            return 1;
        }
        std::size_t best = table_.isMapped(b) ? 1 : 0;
        if (bytes.size() >= 2 && table_.startsPair[b] &&
            table_.pairByBytes.count(static_cast<std::uint16_t>(b << 8 | bytes[1])) != 0)
            best = 2;
        if (longKeys_.empty()) return best;
        // The longest long key among the beginnings of `bytes`, walking up
        // while each is the beginning of some key.
        Key probe(1, static_cast<char>(b));
        for (std::size_t n = 2; n <= bytes.size(); ++n) {
            probe += static_cast<char>(bytes[n - 1]);
            if (n >= 3 && longKeys_.count(probe) != 0) best = std::max(best, n);
            if (prefixes_.count(probe) == 0) break;
        }
        return best;
    }

    // A way to spell the text from a character boundary to the end of the
    // stretch. Each boundary keeps the best one for every first byte, since
    // whether a key before it is read back whole depends on what follows.
    struct State {
        std::uint32_t missing = 0; // characters spelt as blanks: as few as can be
        std::uint32_t unsafe = 0;  // spellings a longer entry would take in: next fewest
        std::uint32_t cost = 0;
        const Key* key = nullptr; // nullptr: a blank for a character without an entry
        std::uint32_t end = 0;    // the boundary after its first spelling
        std::int32_t next = -1;   // its state there; -1: the end of the stretch
    };

    // The first bytes of the spelling from pool state `state` on, then `after`.
    void followingBytes(std::int32_t state, const std::vector<std::uint8_t>& after,
                        std::vector<std::uint8_t>& out) const {
        out.clear();
        while (state >= 0 && out.size() < lookAheadBytes) {
            const State& s = pool_[static_cast<std::size_t>(state)];
            if (s.key)
                for (const char b : *s.key)
                    out.push_back(static_cast<std::uint8_t>(b));
            else
                out.push_back(blank);
            state = s.next;
        }
        if (state < 0) out.insert(out.end(), after.begin(), after.end());
    }

    static int firstByteOf(const State& s) {
        return s.key ? static_cast<unsigned char>((*s.key)[0]) : blank;
    }

    // A is better than B: fewer bytes, then the longer text first, then lower bytes.
    static bool better(const State& a, const State& b) {
        if (a.missing != b.missing) return a.missing < b.missing;
        if (a.unsafe != b.unsafe) return a.unsafe < b.unsafe;
        if (a.cost != b.cost) return a.cost < b.cost;
        if (a.end != b.end) return a.end > b.end;
        if (!a.key || !b.key) return a.key != nullptr;
        return betterKey(*a.key, *b.key);
    }

    // Keeps `s` as the best state of its first byte among the pool's states
    // from `begin` on (those of the boundary being spelt).
    void offer(std::size_t begin, const State& s) {
        for (std::size_t i = begin; i < pool_.size(); ++i) {
            State& kept = pool_[i];
            if (firstByteOf(kept) != firstByteOf(s)) continue;
            if (better(s, kept)) kept = s;
            return;
        }
        pool_.push_back(s);
    }

    // Decoding takes `key` whole and no more when `follow` comes after it,
    // and a byte `before` it stays a byte of its own.
    bool readBackWhole(const Key& key, bool extendable, const std::vector<std::uint8_t>& follow,
                       std::optional<std::uint8_t> before) {
        const bool beforeJoins = before && !codeByte_[*before] && prefixByte_[*before];
        if (!extendable && !beforeJoins) return true;
        probe_.assign(key.begin(), key.end());
        probe_.insert(probe_.end(), follow.begin(), follow.end());
        if (decodedLength(probe_) != key.size()) return false;
        if (!before || codeByte_[*before]) return true;
        probe_.insert(probe_.begin(), *before);
        return decodedLength(probe_) <= 1;
    }

    // The fewest bytes that spell `text` with the entries, followed by `after`.
    std::vector<std::uint8_t> spell(std::string_view text, const std::vector<std::uint8_t>& after,
                                    std::optional<std::uint8_t> before, std::size_t firstLine) {
        std::vector<std::uint8_t> result;
        const std::size_t n = text.size();
        if (n == 0) return result;
        boundary_.assign(n + 1, 0);
        for (std::size_t i = 0; i < n;) {
            boundary_[i] = 1;
            i += characterLength(table_.encoding, text.substr(i));
        }
        boundary_[n] = 1;
        // The states of boundary i are pool_[first_[i], last_[i]); the end of
        // the stretch has one, after which only `after` follows.
        pool_.clear();
        first_.assign(n + 1, 0);
        last_.assign(n + 1, 0);
        pool_.push_back(State{0, 0, 0, nullptr, static_cast<std::uint32_t>(n), -1});
        first_[n] = 0;
        last_[n] = 1;
        std::vector<std::uint8_t>& follow = follow_;
        for (std::size_t i = n; i-- > 0;) {
            if (!boundary_[i]) continue;
            const std::size_t here = pool_.size();
            std::uint32_t node = 0;
            for (std::size_t k = i; k < n; ++k) {
                node = trie_.next(node, static_cast<std::uint8_t>(text[k]));
                if (node == 0) break;
                if (!boundary_[k + 1]) continue;
                const auto end = static_cast<std::uint32_t>(k + 1);
                const bool atEnd = end == n;
                for (const Spelling& spelling : trie_.keysAt(node)) {
                    const Key* key = &spelling.key;
                    for (std::uint32_t j = first_[end]; j < last_[end]; ++j) {
                        const State& there = pool_[j];
                        if (atEnd)
                            follow = after;
                        else if (spelling.extendable)
                            followingBytes(static_cast<std::int32_t>(j), after, follow);
                        else
                            follow.clear(); // nothing after it can join it
                        const bool whole = readBackWhole(*key, spelling.extendable, follow,
                                                         i == 0 ? before : std::nullopt);
                        const State st{there.missing,
                                       there.unsafe + (whole ? 0u : 1u),
                                       static_cast<std::uint32_t>(key->size()) + there.cost,
                                       key,
                                       end,
                                       atEnd ? -1 : static_cast<std::int32_t>(j)};
                        offer(here, st);
                    }
                }
            }
            if (pool_.size() == here) {
                // No entry spells this character: a blank, and counted.
                std::size_t next = i + 1;
                while (!boundary_[next])
                    ++next;
                std::uint32_t best = first_[next];
                for (std::uint32_t j = first_[next] + 1; j < last_[next]; ++j)
                    if (better(pool_[j], pool_[best])) best = j;
                const State& there = pool_[best];
                const bool atEnd = next == n;
                pool_.push_back(State{1 + there.missing, there.unsafe, 1 + there.cost, nullptr,
                                      static_cast<std::uint32_t>(next),
                                      atEnd ? -1 : static_cast<std::int32_t>(best)});
            }
            first_[i] = static_cast<std::uint32_t>(here);
            last_[i] = static_cast<std::uint32_t>(pool_.size());
        }
        // The best spelling of the whole stretch, then its chain.
        std::uint32_t best = first_[0];
        for (std::uint32_t j = first_[0] + 1; j < last_[0]; ++j)
            if (better(pool_[j], pool_[best])) best = j;
        std::size_t line = firstLine;
        std::vector<Missing> missing;
        std::size_t at = 0;
        for (auto state = static_cast<std::int32_t>(best); state >= 0;) {
            const State& s = pool_[static_cast<std::size_t>(state)];
            if (s.key) {
                for (const char b : *s.key)
                    result.push_back(static_cast<std::uint8_t>(b));
            } else {
                result.push_back(blank);
                missing.push_back(Missing{text.substr(at, s.end - at), line});
            }
            at = s.end;
            state = s.next;
        }
        // Kept last first, as the stretches are spelt from the end.
        missing_.insert(missing_.end(), missing.rbegin(), missing.rend());
        return result;
    }

    // A stretch of text to spell, or the bytes of marks, labels and line ends.
    struct Token {
        bool text = false;
        bool lastIsFree = false; // its last byte is read as the start of an entry
        std::vector<std::uint8_t> bytes;
        std::string_view run;
        std::size_t line = 0;
    };
    struct Missing {
        std::string_view text;
        std::size_t line;
    };
    // Bytes after a key that decoding may take into a longer entry.
    static constexpr std::size_t lookAheadBytes = 64;

    const CharTable& table_;
    std::string_view s_;
    TextTrie trie_;
    std::array<std::vector<Label>, 256> labelsByFirst_{};
    std::optional<std::uint8_t> lineEnd_;
    std::optional<std::uint8_t> endMarkCode_;
    EncodedScript out_;
    std::vector<Token> tokens_;
    std::array<bool, 256> codeByte_{};   // line-break, end and control codes
    std::unordered_set<Key> prefixes_;   // proper beginnings of keys decoding reads
    std::unordered_set<Key> longKeys_;   // the keys of three bytes or more
    std::array<bool, 256> prefixByte_{}; // bytes that begin a longer key
    std::array<int, 256> arguments_{};   // argument bytes of each control code
    int argumentsLeft_ = 0;
    std::vector<Missing> missing_;
    std::size_t line_ = 1;
    std::vector<std::uint8_t> boundary_; // 1 where a character begins (not vector<bool>: it is hot)
    std::vector<State> pool_;
    std::vector<std::uint32_t> first_, last_;
    std::vector<std::uint8_t> probe_, follow_;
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
