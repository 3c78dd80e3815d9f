// char_table.cpp: the lookup indexes of a loaded table and the lookups
// over the active table. Each index keeps the answer of the plain scan:
// the earliest pair of equal key or text, the lowest or highest byte.
#include "tables/char_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace quibex {

namespace {

// A hash of a text, read eight bytes at a time.
std::uint32_t textHash(std::string_view text) {
    // Unsigned bytes keep values from 0x80 up from being sign-extended when the short branch below
    // widens and shifts them.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // memcpy because a view into a file's text can start at any address, where a direct 64-bit
    // read would need alignment.
    auto word = [](const unsigned char* at) {
        std::uint64_t w;
        std::memcpy(&w, at, 8);
        return w;
    };
    auto half = [](const unsigned char* at) {
        std::uint32_t w;
        std::memcpy(&w, at, 4);
        return std::uint64_t{w};
    };
    // The length is part of the seed, and n + 1 keeps it from being zero for an empty text.
    std::uint64_t h = (n + 1) * 0x9E3779B97F4A7C15ull;
    auto mix = [&h](std::uint64_t w) {
        h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    };
    if (n >= 8) {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8)
            mix(word(p + i));
        // The tail is read as the last eight bytes of the text, overlapping bytes already mixed,
        // so nothing past the end is touched. With n = 13 the words start at 0 and 5. This needs n
        // >= 8, hence the branches below.
        if (i < n) mix(word(p + n - 8));
    } else if (n >= 4) {
        // Two four-byte reads cover 4 to 7 bytes, overlapping in the middle: for n = 5 they start
        // at 0 and 1.
        mix(half(p) | half(p + n - 4) << 32);
    } else if (n > 0) {
        // First, middle and last byte cover every byte of a text of 1 to 3: n = 2 reads p[0],
        // p[1], p[1].
        mix(std::uint64_t{p[0]} << 16 | std::uint64_t{p[n / 2]} << 8 | p[n - 1]);
    }
    h *= 0x94D049BB133111EBull;
    return static_cast<std::uint32_t>(h >> 32);
}

} // namespace

void PairIndex::make() {
    // calloc: memory the system gives zeroed is not written over again.
    auto* slots = static_cast<std::uint32_t*>(std::calloc(65536, sizeof(std::uint32_t)));
    if (slots == nullptr) throw std::bad_alloc();
    // Memory from calloc has to go back through free, so the default delete[] of the shared array
    // is replaced.
    first_ = std::shared_ptr<std::uint32_t[]>(slots, [](std::uint32_t* p) { std::free(p); });
}

void PairIndex::build(const std::vector<PairEntry>& pairs) {
    // This only lets go of the shared slots: copies of the table keep theirs, and the first add()
    // that needs slots makes new ones.
    clear();
    for (std::uint32_t i = 0; i < pairs.size(); ++i)
        add(i, pairs[i]);
}

void PairTextIndex::make(const std::vector<PairEntry>& pairs) const {
    // Set before the return for an empty list, so that a table without pairs is not indexed again
    // at each look-up.
    made_ = true;
    slots_.clear();
    if (pairs.empty()) return;
    std::size_t size = 16;
    // The size is a power of two, so the mask can replace a modulo, and at least twice the number
    // of pairs: 8 pairs get 16 slots, 9 get 32. At least half the slots stay free, which is what
    // ends the probing loops here and in find().
    while (size < 2 * pairs.size())
        size *= 2;
    slots_.assign(size, Slot{});
    const std::size_t mask = size - 1;
    for (std::uint32_t i = 0; i < pairs.size(); ++i) {
        const std::string_view text = pairs[i].pairText;
        const std::uint32_t hash = textHash(text);
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& s = slots_[at];
            if (s.pair == 0) {
                s = Slot{hash, i + 1};
                break;
            }
            // The earliest pair of a text holds its slot.
            if (s.hash == hash && pairs[s.pair - 1].pairText == text) break;
        }
    }
}

std::optional<std::uint32_t> PairTextIndex::find(const std::vector<PairEntry>& pairs,
                                                 std::string_view text) const {
    if (!made_) make(pairs);
    // No slots after make() means no pairs. Without this return the mask would wrap around to the
    // highest size_t and index an empty vector.
    if (slots_.empty()) return std::nullopt;
    const std::uint32_t hash = textHash(text);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& s = slots_[at];
        // Slots are never freed one by one, so a free slot on the probe path proves the text is
        // absent: make() would have put it here.
        if (s.pair == 0) return std::nullopt;
        if (s.hash == hash && pairs[s.pair - 1].pairText == text) return s.pair - 1;
    }
}

void LongEntryIndex::build(const std::vector<LongEntry>& entries,
                           std::vector<std::pair<std::uint32_t, std::uint32_t>>* duplicates) {
    // Filled only when the caller wants duplicates. The lists in longer_ keep equal keys side by
    // side and cannot report them by themselves.
    std::unordered_map<std::string, std::uint32_t> longerSeen; // only to find duplicates
    packed_.clear();
    lengths_.fill(0);
    for (auto& list : longer_)
        list.clear();
    packed_.reserve(entries.size());
    constexpr std::size_t ahead = 16; // look-ups fetched ahead: a dictionary outgrows the caches
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        if (i + ahead < entries.size()) {
            const auto later = entries[i + ahead].key;
            if (!later.empty() && later.size() <= PackedKeyMap::maxLength)
                packed_.prefetch(PackedKeyMap::pack(later.data(), later.size()), later.size());
        }
        const auto key = entries[i].key;
        // An empty key has no first byte to file it under, so it is left out of the index.
        if (key.empty()) continue;
        if (key.size() > PackedKeyMap::maxLength) {
            longer_[key[0]].push_back(i);
            if (duplicates) {
                const auto [at, fresh] = longerSeen.emplace(std::string(key.begin(), key.end()), i);
                if (!fresh) duplicates->emplace_back(i, at->second);
            }
            continue;
        }
        // The earliest entry of a key holds it.
        const auto [earlier, fresh] =
            packed_.insert(PackedKeyMap::pack(key.data(), key.size()), key.size(), i);
        if (!fresh && duplicates) duplicates->emplace_back(i, earlier);
        // One bit for each key length after this first byte: keys of 3 and 5 bytes give 8 + 32 =
        // 40. find() then probes the map only for lengths that can occur.
        lengths_[key[0]] = static_cast<std::uint16_t>(lengths_[key[0]] | 1u << key.size());
    }
    // find() takes the first match in a list, so the longest keys must lead. The sort has to be
    // stable: equal keys stay in file order and the earliest wins.
    for (auto& list : longer_)
        std::stable_sort(list.begin(), list.end(), [&entries](std::uint32_t a, std::uint32_t b) {
            return entries[a].key.size() > entries[b].key.size();
        });
}

std::optional<std::uint32_t> LongEntryIndex::find(const std::vector<LongEntry>& entries,
                                                  std::span<const std::uint8_t> bytes) const {
    if (bytes.empty()) return std::nullopt;
    const std::uint8_t first = bytes[0];
    // These keys are all longer than a packed one, so a match here beats whatever the map holds.
    for (const std::uint32_t i : longer_[first]) {
        const auto key = entries[i].key;
        if (key.size() <= bytes.size() && std::equal(key.begin(), key.end(), bytes.begin()))
            return i;
    }
    const unsigned lengths = lengths_[first];
    if (lengths == 0) return std::nullopt;
    // Tries the longest possible length first. With lengths 40 and four bytes at hand, n = 4 is
    // skipped and n = 3 is looked up. The unsigned n ends the loop at 0 without wrapping.
    for (std::size_t n = std::min(bytes.size(), PackedKeyMap::maxLength); n >= 1; --n) {
        if ((lengths >> n & 1u) == 0) continue;
        if (const std::uint32_t* i = packed_.find(PackedKeyMap::pack(bytes.data(), n), n))
            return *i;
    }
    return std::nullopt;
}

// Run this after the lists, byte texts or encoding change. A flag set in `made` skips that index,
// so it must already match its list. The text index and the trie are only dropped here and made
// again at their next use.
void CharTable::buildIndexes(MadeIndexes made) {
    if (!made.pairs) pairByBytes.build(pairs);
    pairByText.reset();
    keyTrie_.reset();
    if (!made.longKeys) longByBytes.build(longEntries);
    lowestByteByText.clear();
    highestByteByText.clear();
    // emplace() keeps the value already there, so going upward leaves the lowest byte of each
    // text, and the downward loop below the highest. If 0x41 and 0x61 both read "A", the maps hold
    // 0x41 and 0x61.
    for (int b = 0; b < 256; ++b) {
        if (isMapped(static_cast<std::uint8_t>(b)))
            lowestByteByText.emplace(byteText[b], static_cast<std::uint8_t>(b));
        // Unmapped bytes are decoded too, so no glyphs of an earlier load remain.
        byteGlyphs[b] = decodeText(encoding, byteText[b]);
    }
    longestKey = 2;
    for (const LongEntry& entry : longEntries)
        longestKey = std::max(longestKey, entry.key.size());
    startsPair.fill(false);
    // The same key-form test as PairIndex::add(), so the early exit in findPairByBytes() never
    // hides an indexed pair.
    for (const PairEntry& pair : pairs)
        if (pair.keyForm == KeyForm::hexDigits) startsPair[pair.pairKey[0]] = true;
    for (int b = 255; b >= 0; --b) {
        if (isMapped(static_cast<std::uint8_t>(b)))
            highestByteByText.emplace(byteText[b], static_cast<std::uint8_t>(b));
    }
}

const PairEntry* findPairByBytes(const TableSet& t, std::uint8_t b1, std::uint8_t b2) {
    const CharTable& table = t.active;
    // A small array answers for most first bytes of no pair, without touching the far larger slot
    // memory.
    if (!table.startsPair[b1]) return nullptr;
    const auto i = table.pairByBytes.find(static_cast<std::uint16_t>(b1 << 8 | b2));
    return i ? &table.pairs[*i] : nullptr;
}

// Unlike the look-up by bytes, this also returns pairs whose key is not hex digits, so check
// keyForm before using pairKey as bytes. The pointer holds until the table's list of pairs
// changes.
const PairEntry* findPairByText(const TableSet& t, std::string_view text) {
    const auto i = t.active.firstPairWithText(text);
    return i ? &t.active.pairs[*i] : nullptr;
}

std::optional<std::uint8_t> findByteByText(const TableSet& t, std::string_view text) {
    const auto& index = t.active.lowestByteByText;
    const auto it = index.find(std::string(text));
    if (it == index.end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint8_t> findHighestByteByText(const TableSet& t, std::string_view text) {
    const auto& index = t.active.highestByteByText;
    const auto it = index.find(std::string(text));
    if (it == index.end()) return std::nullopt;
    return it->second;
}

// Keys of other characters still count here; codeOfHexKey() turns them down as well.
std::optional<std::uint8_t> declaredCode(const std::optional<TableCode>& c) {
    if (!c || c->keyForm == KeyForm::blanks || c->keyForm == KeyForm::cutOff) return std::nullopt;
    return c->code;
}

std::optional<std::uint8_t> codeOfHexKey(const std::optional<TableCode>& c) {
    if (!c || c->keyForm != KeyForm::hexDigits) return std::nullopt;
    return c->code;
}

bool isLineBreakCode(const TableSet& t, std::uint8_t b) {
    return t.active.lineBreakByte[b];
}

const LongEntry* findLongEntry(const TableSet& t, std::span<const std::uint8_t> bytes) {
    const CharTable& table = t.active;
    const auto i = table.longByBytes.find(table.longEntries, bytes);
    return i ? &table.longEntries[*i] : nullptr;
}

bool isEndCode(const TableSet& t, std::uint8_t b) {
    return t.active.endByte[b];
}

// The contents change places, not the objects: a reference to t.active taken earlier now reads the
// other table. The numbers move along with their tables.
void switchTables(TableSet& t) {
    std::swap(t.active, t.inactive);
    std::swap(t.activeTableNumber, t.inactiveTableNumber);
}

// The pointers lead into `t`, so they last only while it lives and its linked list is not resized.
// The active table is included whatever its format.
std::vector<const CharTable*> setTables(const TableSet& t) {
    std::vector<const CharTable*> out{&t.active};
    if (t.inactive.format == TableFormat::modern) out.push_back(&t.inactive);
    for (const CharTable& linked : t.linked)
        out.push_back(&linked);
    return out;
}

bool bracketStyle(const TableSet& t) {
    bool any = false;
    for (const CharTable* table : setTables(t)) {
        if (table->format != TableFormat::modern) continue;
        for (const KeyedCode& code : table->codes) {
            if (!code.label) continue;
            // One label without the bracket, even an empty one, decides against the style; codes
            // without a label have no say.
            if (!code.label->starts_with('[')) return false;
            any = true;
        }
    }
    return any;
}

// bracketStyle() comes last because it is needed only when no table has a switch, a longer key or
// a parameter.
bool usesSwitching(const TableSet& t) {
    if (t.active.format != TableFormat::modern) return false;
    if (!t.linked.empty()) return true;
    for (const CharTable* table : setTables(t)) {
        if (!table->switches.empty()) return true;
        for (const KeyedCode& code : table->codes)
            if (code.key.size() > 1 || !code.parameters.empty()) return true;
    }
    return bracketStyle(t);
}

std::vector<std::vector<std::uint8_t>> modernEndKeys(const TableSet& t) {
    std::vector<std::vector<std::uint8_t>> keys;
    if (t.active.format != TableFormat::modern) return keys;
    // One-byte end codes come first, from the active table's array. The search in the loop below
    // keeps the same keys in `codes` from being listed twice.
    for (int b = 0; b < 256; ++b)
        if (t.active.endByte[static_cast<std::size_t>(b)])
            keys.push_back({static_cast<std::uint8_t>(b)});
    const std::vector<const CharTable*> tables =
        usesSwitching(t) ? setTables(t) : std::vector<const CharTable*>{&t.active};
    for (const CharTable* table : tables)
        for (const KeyedCode& code : table->codes)
            if (code.kind == CodeKind::end && !code.key.empty() &&
                std::find(keys.begin(), keys.end(), code.key) == keys.end())
                keys.push_back(code.key);
    return keys;
}

bool endsWithKey(std::span<const std::uint8_t> bytes,
                 const std::vector<std::vector<std::uint8_t>>& keys) {
    for (const std::vector<std::uint8_t>& key : keys)
        if (key.size() <= bytes.size() &&
            std::equal(key.begin(), key.end(), bytes.end() - static_cast<std::ptrdiff_t>(key.size())))
            return true;
    return false;
}

const ByteTrie& CharTable::keyTrie() const {
    // The first call writes a member of a const table without a lock, so it has to finish before
    // threads share the table. The reference holds until buildIndexes() drops this table's trie,
    // unless a copy still keeps it.
    if (!keyTrie_) keyTrie_ = std::make_shared<const ByteTrie>(pairs, longEntries);
    return *keyTrie_;
}

} // namespace quibex
