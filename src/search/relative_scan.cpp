// relative_scan.cpp: the groups, the reading of a word, the test of a place
// and the scan over the file's blocks. In memory, places are first passed
// through one or two tests of a pair of values (a difference, an equality,
// an inequality) done 32 places at a time with vector compares; only the
// few that pass get the whole test.
#include "search/relative_scan.h"

#include <algorithm>
#include <array>

#include "text/utf8.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Set where the x86 vector intrinsics can be compiled. Without it the AVX2 functions are left out
// and find() runs on findScalar() alone, with the same results.
#define QUIBEX_RELATIVE_X86 1
#endif

namespace quibex {
namespace {

// A kana's position in this string is its index in the group, so the order of the characters is
// data: moving one changes the distances searched for. Both strings hold 46 kana, with matching
// sounds at matching positions.
constexpr std::u32string_view gojuonHiragana =
    U"あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをん";
constexpr std::u32string_view gojuonKatakana =
    U"アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワヲン";
// Both ends belong to the range, hence the + 1 in groupSize(): 86 places for hiragana and 90 for
// katakana.
constexpr char32_t unicodeHiraganaFirst = U'\u3041', unicodeHiraganaLast = U'\u3096';
constexpr char32_t unicodeKatakanaFirst = U'\u30A1', unicodeKatakanaLast = U'\u30FA';

// The enum's order gives the number, and it indexes both the labels in groupLabel() and the `used`
// flags in readRelativeWord(). Reordering LetterGroup means reordering the labels too.
int groupNumber(LetterGroup g) {
    return static_cast<int>(g);
}

} // namespace

// The size also decides which hits are possible, since matchesAt() demands that the whole group
// fit in the value range. The Unicode order, with its larger kana groups, therefore leaves fewer
// possible bases than gojuon.
int groupSize(LetterGroup group, KanaOrder order) {
    switch (group) {
    case LetterGroup::upper:
    case LetterGroup::lower:
        return 26;
    case LetterGroup::digit:
        return 10;
    case LetterGroup::hiragana:
        return order == KanaOrder::gojuon
                   ? static_cast<int>(gojuonHiragana.size())
                   : static_cast<int>(unicodeHiraganaLast - unicodeHiraganaFirst + 1);
    case LetterGroup::katakana:
        return order == KanaOrder::gojuon
                   ? static_cast<int>(gojuonKatakana.size())
                   : static_cast<int>(unicodeKatakanaLast - unicodeKatakanaFirst + 1);
    }
    return 0;
}

// The inverse of groupPlaceOf() when both are given the same order. The index must be from 0 to
// groupSize() - 1, as it goes straight into the kana string or is added to the first code point.
char32_t groupMember(LetterGroup group, KanaOrder order, int index) {
    const auto i = static_cast<char32_t>(index);
    switch (group) {
    case LetterGroup::upper:
        return U'A' + i;
    case LetterGroup::lower:
        return U'a' + i;
    case LetterGroup::digit:
        return U'0' + i;
    case LetterGroup::hiragana:
        return order == KanaOrder::gojuon ? gojuonHiragana[i] : unicodeHiraganaFirst + i;
    case LetterGroup::katakana:
        return order == KanaOrder::gojuon ? gojuonKatakana[i] : unicodeKatakanaFirst + i;
    }
    return 0;
}

// In Unicode order the kana labels are not the first members: the block starts with the small ぁ,
// so あ has index 1 there and index 0 only in gojuon.
char32_t groupLabel(LetterGroup group) {
    static constexpr char32_t labels[letterGroupCount] = {U'A', U'a', U'0', U'あ', U'ア'};
    return labels[groupNumber(group)];
}

// The same kana has a different index in each order: か is 5 in gojuon and 10 in Unicode, where
// small and voiced kana take places of their own. A query must therefore use one order throughout.
std::optional<GroupPlace> groupPlaceOf(char32_t c, KanaOrder order) {
    if (c >= U'A' && c <= U'Z') return GroupPlace{LetterGroup::upper, static_cast<int>(c - U'A')};
    if (c >= U'a' && c <= U'z') return GroupPlace{LetterGroup::lower, static_cast<int>(c - U'a')};
    if (c >= U'0' && c <= U'9') return GroupPlace{LetterGroup::digit, static_cast<int>(c - U'0')};
    if (order == KanaOrder::unicode) {
        if (c >= unicodeHiraganaFirst && c <= unicodeHiraganaLast)
            return GroupPlace{LetterGroup::hiragana, static_cast<int>(c - unicodeHiraganaFirst)};
        if (c >= unicodeKatakanaFirst && c <= unicodeKatakanaLast)
            return GroupPlace{LetterGroup::katakana, static_cast<int>(c - unicodeKatakanaFirst)};
        return std::nullopt;
    }
    // A voiced or small kana such as が is not in the string, so it falls through to nullopt and
    // becomes a place that matches any value.
    if (const auto i = gojuonHiragana.find(c); i != std::u32string_view::npos)
        return GroupPlace{LetterGroup::hiragana, static_cast<int>(i)};
    if (const auto i = gojuonKatakana.find(c); i != std::u32string_view::npos)
        return GroupPlace{LetterGroup::katakana, static_cast<int>(i)};
    return std::nullopt;
}

// Turns the characters into a list of distinct letters plus, for each character, an index into
// that list. "HELLO" gives the letters H, E, L, O and letterAt 0, 1, 2, 2, 3. An empty word ends
// in a refusal for either kind, so an accepted query has at least two characters and span() cannot
// wrap below zero.
QueryReading readRelativeWord(std::string_view utf8, RelativeKind kind, ValueWidth width,
                              KanaOrder kana) {
    // Checked before the loop, which relies on decodeUtf8() to find where each character ends.
    if (!isValidUtf8(utf8)) return {std::nullopt, std::string(notUtf8Message)};
    RelativeQuery q;
    q.kind = kind;
    q.width = width;
    q.kana = kana;
    q.word = std::string(utf8);
    std::array<bool, letterGroupCount> used{};
    for (std::size_t i = 0; i < utf8.size();) {
        const Utf8Character c = decodeUtf8(utf8, i);
        i += c.length;
        RelativeQuery::Letter letter{c.value};
        // For repeated letters this alone decides. In order, the group lookup below overrides it,
        // and "*" ends up as any value there too because it belongs to no group.
        bool isLetter = c.value != U'*';
        if (kind == RelativeKind::inOrder) {
            const auto place = groupPlaceOf(c.value, kana);
            isLetter = place.has_value();
            if (place) {
                letter.group = place->group;
                letter.index = place->index;
                used[static_cast<std::size_t>(groupNumber(place->group))] = true;
            }
        }
        if (!isLetter) {
            // The character still takes up an entry, so the letters after it keep their distance:
            // "A*C" needs C two values after A.
            q.letterAt.push_back(-1);
            continue;
        }
        const auto known = std::find_if(q.letters.begin(), q.letters.end(),
                                        [&](const auto& l) { return l.character == c.value; });
        // Taken before the push_back, which may invalidate `known`. For a new letter the distance
        // equals the current size, which is the index the letter gets on the next line.
        q.letterAt.push_back(static_cast<int>(known - q.letters.begin()));
        if (known == q.letters.end()) q.letters.push_back(letter);
    }
    // Walking the group numbers upwards puts the groups in enum order, whatever order the word
    // uses them in. The bases of a hit follow this same order.
    for (int g = 0; g < letterGroupCount; ++g)
        if (used[static_cast<std::size_t>(g)]) q.groups.push_back(static_cast<LetterGroup>(g));

    if (kind == RelativeKind::inOrder) {
        // One group with two different letters gives the distance that a
        // place is tested by; a group of one letter is then fixed by it.
        bool enough = false;
        // The letters are already distinct, so "AA" counts one and is refused, as is "Ab1" with
        // one letter in each of three groups. "ABc" passes because of A and B.
        for (LetterGroup g : q.groups)
            enough = enough || std::count_if(q.letters.begin(), q.letters.end(),
                                             [g](const auto& l) { return l.group == g; }) >= 2;
        if (!enough) return {std::nullopt, std::string(tooFewLettersMessage)};
    } else {
        std::vector<int> seen(q.letters.size());
        bool repeated = false;
        // Wildcards are skipped, so "A**B" has no repeat. Reaching a count of two for one letter
        // is enough.
        for (int l : q.letterAt)
            if (l >= 0 && ++seen[static_cast<std::size_t>(l)] == 2) repeated = true;
        if (!repeated) return {std::nullopt, std::string(noRepeatsMessage)};
    }
    return {std::move(q), {}};
}

// The index counts values, not bytes. The matcher passes 0 with a pointer already moved by a byte
// distance, which lets a 16-bit value start at an odd address. For 16 bits, the bytes 12 34 read
// as 3412h little endian and 1234h big endian.
std::uint32_t valueAt(const std::uint8_t* at, ValueWidth width, std::size_t index) {
    switch (width) {
    case ValueWidth::byte:
        return at[index];
    case ValueWidth::littleEndian16:
        return at[2 * index] | std::uint32_t{at[2 * index + 1]} << 8;
    case ValueWidth::bigEndian16:
        return std::uint32_t{at[2 * index]} << 8 | at[2 * index + 1];
    }
    return 0;
}

// ---- the matcher ------------------------------------------------------------

RelativeMatcher::RelativeMatcher(const RelativeQuery& q)
    : kind_(q.kind), width_(q.width), span_(q.span()), largest_(q.largestValue()) {
    letterCount_ = static_cast<int>(q.letters.size());
    groupCount_ = static_cast<int>(q.groups.size());
    for (LetterGroup g : q.groups)
        groupSizes_.push_back(groupSize(g, q.kana));
    for (const auto& l : q.letters) {
        // This is the position within q.groups, not the enum number, and it indexes groupSizes_
        // and the bases. A word using only lower case and digits numbers them 0 and 1.
        const auto g = std::find(q.groups.begin(), q.groups.end(), l.group) - q.groups.begin();
        // A repeated-letter query has no groups and its letters keep the default group value, so
        // -1 replaces it.
        letterGroup_.push_back(kind_ == RelativeKind::inOrder ? static_cast<int>(g) : -1);
        letterIndex_.push_back(l.index);
    }
    for (std::size_t k = 0; k < q.letterAt.size(); ++k) {
        const int l = q.letterAt[k];
        // Wildcards get no slot, but k has still counted them. "AB*D" in 16 bits gives slots at
        // byte distances 0, 2 and 6.
        if (l < 0) continue;
        const auto li = static_cast<std::size_t>(l);
        slots_.push_back({static_cast<std::uint32_t>(k * q.valueBytes()), l, letterGroup_[li],
                          letterIndex_[li]});
    }
    // Letters whose values the test must find different: in order, those of
    // different groups (one group's letters differ by their distance).
    for (int a = 0; a < letterCount_; ++a)
        for (int b = a + 1; b < letterCount_; ++b)
            if (kind_ == RelativeKind::repeated || letterGroup_[static_cast<std::size_t>(a)] !=
                                                       letterGroup_[static_cast<std::size_t>(b)])
                unequalLetters_.emplace_back(a, b);

    // The pair tests: two places of the word that say most at once. In
    // order, the first two pairs of different letters of one group (each a
    // difference); repeated, two letters that come twice (equal values), or
    // one and then two neighbouring different letters (unequal values), so
    // that a run of one fill byte is passed over.
    const std::uint32_t mask = largest_;
    // Further tests are dropped once two are held, so the order of the calls below sets their
    // priority.
    auto add = [&](const PairTest& t) {
        if (testCount_ < 2) tests_[testCount_++] = t;
    };
    if (kind_ == RelativeKind::inOrder) {
        std::vector<bool> taken(slots_.size());
        for (std::size_t a = 0; a < slots_.size() && testCount_ < 2; ++a) {
            for (std::size_t b = a + 1; b < slots_.size(); ++b) {
                const Slot& x = slots_[a];
                const Slot& y = slots_[b];
                // Slots are used by one pair at most, so the two tests look at separate places.
                // For "Hello", H finds no partner, then e and the first l give difference 7, and
                // the second l and o give 3. Equal indexes are skipped because a difference of 0
                // would also pass runs of one byte.
                if (taken[a] || taken[b] || x.group != y.group || x.index == y.index) continue;
                // Letters may come in falling order: for "BA" the difference is -1, stored as FFh
                // for bytes. Masking makes it comparable with the wrapped subtraction in the
                // filters; the false passes this allows are turned away by matchesAt().
                add({PairTest::Kind::difference, x.at, y.at,
                     static_cast<std::uint32_t>(y.index - x.index) & mask});
                taken[a] = taken[b] = true;
                break;
            }
        }
    } else {
        int firstLetter = -1;
        for (std::size_t a = 0; a < slots_.size() && testCount_ < 2; ++a) {
            // Keeps the second test from using the same letter again. "banana" gives a test for a
            // and one for n; in "HELLO" the second L is skipped and nothing else repeats, which
            // leaves room for the unequal test.
            if (slots_[a].letter == firstLetter) continue;
            for (std::size_t b = a + 1; b < slots_.size(); ++b)
                if (slots_[a].letter == slots_[b].letter) {
                    add({PairTest::Kind::equal, slots_[a].at, slots_[b].at, 0});
                    firstLetter = slots_[a].letter;
                    break;
                }
        }
        // Takes effect only when fewer than two equal pairs were found, as add() ignores it
        // otherwise. "HELLO" adds H against E here; a word of one repeated letter, such as "AA",
        // keeps its single test.
        for (std::size_t a = 0; a + 1 < slots_.size(); ++a)
            if (slots_[a].letter != slots_[a + 1].letter) {
                add({PairTest::Kind::unequal, slots_[a].at, slots_[a + 1].at, 0});
                break;
            }
    }
}

// The full test, which the filters only prepare for. In order, each slot's value less its index
// must give the same base for the whole group; then the range of each group and the clashes
// between groups are checked. Repeated, the first value seen for a letter is remembered and the
// later ones compared with it.
bool RelativeMatcher::matchesAt(const std::uint8_t* at) const {
    std::array<std::int64_t, letterGroupCount> bases{};
    std::array<bool, letterGroupCount> based{};
    if (kind_ == RelativeKind::inOrder) {
        for (const Slot& s : slots_) {
            const auto g = static_cast<std::size_t>(s.group);
            const std::uint32_t v = valueAt(at + s.at, width_, 0);
            // Signed and wider than the value, so that a letter too close to zero gives a negative
            // base instead of wrapping. With B at value 0 the base is -1, and the range check
            // rejects it.
            const std::int64_t b = std::int64_t{v} - s.index;
            if (!based[g]) {
                based[g] = true;
                bases[g] = b;
            } else if (bases[g] != b) {
                return false;
            }
        }
        for (int g = 0; g < groupCount_; ++g) {
            const std::int64_t b = bases[static_cast<std::size_t>(g)];
            // Members that the word does not use count as well. For 26 letters in bytes the base
            // can be at most 230, since 230 + 25 = 255.
            if (b < 0 || b + groupSizes_[static_cast<std::size_t>(g)] - 1 > largest_) return false;
        }
        // The ranges of two groups may overlap; only the letters in the word must not share a
        // value. This runs after the slot loop because it needs the bases of both groups.
        for (const auto& [x, y] : unequalLetters_) {
            const auto xi = static_cast<std::size_t>(x), yi = static_cast<std::size_t>(y);
            if (bases[static_cast<std::size_t>(letterGroup_[xi])] + letterIndex_[xi] ==
                bases[static_cast<std::size_t>(letterGroup_[yi])] + letterIndex_[yi])
                return false;
        }
        return true;
    }
    // Each letter's value, -1 until it is met; on the stack for words of
    // up to 64 letters.
    std::array<std::int64_t, 64> few;
    // Stays empty, and so allocates nothing, unless the word has more than 64 distinct letters.
    std::vector<std::int64_t> many;
    std::int64_t* values = few.data();
    if (letterCount_ > static_cast<int>(few.size())) {
        many.resize(static_cast<std::size_t>(letterCount_));
        values = many.data();
    }
    // -1 can stand for "not met yet" because real values run from 0 to FFFFh. Only the first
    // letterCount_ entries are set and read.
    std::fill(values, values + letterCount_, -1);
    for (const Slot& s : slots_) {
        const std::uint32_t v = valueAt(at + s.at, width_, 0);
        auto& known = values[s.letter];
        if (known < 0)
            known = v;
        else if (known != v)
            return false;
    }
    for (const auto& [x, y] : unequalLetters_)
        if (values[static_cast<std::size_t>(x)] == values[static_cast<std::size_t>(y)])
            return false;
    return true;
}

// Call only for a place that matchesAt() accepts: then no base is negative and the unsigned
// subtraction does not wrap, and slots sharing a letter or group write the same number again. For
// repeated letters `bases` stays empty.
RelativeHit RelativeMatcher::hitAt(const std::uint8_t* at, FileOffset offset) const {
    RelativeHit hit;
    hit.offset = offset;
    hit.values.assign(static_cast<std::size_t>(letterCount_), 0);
    hit.bases.assign(static_cast<std::size_t>(groupCount_), 0);
    for (const Slot& s : slots_) {
        const std::uint32_t v = valueAt(at + s.at, width_, 0);
        hit.values[static_cast<std::size_t>(s.letter)] = v;
        if (kind_ == RelativeKind::inOrder)
            hit.bases[static_cast<std::size_t>(s.group)] = v - static_cast<std::uint32_t>(s.index);
    }
    return hit;
}

// The scalar counterpart of the vector tests. It may pass places that do not match but must not
// drop one that does, so each test has to follow from the rules of matchesAt().
bool RelativeMatcher::passesFilter(const std::uint8_t* at) const {
    for (int t = 0; t < testCount_; ++t) {
        const PairTest& p = tests_[t];
        const std::uint32_t a = valueAt(at + p.first, width_, 0);
        const std::uint32_t b = valueAt(at + p.second, width_, 0);
        switch (p.kind) {
        case PairTest::Kind::difference:
            // The subtraction is done in 32 bits, so the mask brings it back to the width of a
            // value: 02h - 05h becomes FDh, the stored form of -3.
            if (((b - a) & largest_) != p.difference) return false;
            break;
        case PairTest::Kind::equal:
            if (a != b) return false;
            break;
        case PairTest::Kind::unequal:
            if (a == b) return false;
            break;
        }
    }
    return true;
}

// Handles the places after the last full vector step, or the whole stretch when no vector step
// ran.
std::size_t RelativeMatcher::findScalar(const std::uint8_t* data, std::size_t from,
                                        std::size_t count) const {
    for (std::size_t i = from; i < count; ++i)
        if (passesFilter(data + i) && matchesAt(data + i)) return i;
    return count;
}

#ifdef QUIBEX_RELATIVE_X86
namespace {

using Test = RelativeMatcher::PairTest;

// The places among 32 from `at` that pass one test, a bit each.
__attribute__((target("avx2"), always_inline)) inline std::uint32_t
testBytes(const std::uint8_t* at, const Test& t) {
    // Unaligned loads, as a place can begin at any byte. Byte k of `a` and of `b` are the two
    // values of place k, so one compare tests 32 places.
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + t.first));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + t.second));
    switch (t.kind) {
    case Test::Kind::difference:
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
            _mm256_sub_epi8(b, a), _mm256_set1_epi8(static_cast<char>(t.difference)))));
    case Test::Kind::equal:
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)));
    case Test::Kind::unequal:
        return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)));
    }
    return 0;
}

// The same for 16-bit values: 16 places of even distance from `at` in one
// compare, the 16 odd ones in another, their bits put side by side.
__attribute__((target("avx2"), always_inline)) inline std::uint32_t
testWords(const std::uint8_t* at, const Test& t, bool bigEndian) {
    // Swaps the two bytes of each 16-bit lane, because the compares and subtractions take lanes as
    // little endian. The shuffle works within 128-bit halves, so the pattern 0 to 15 appears
    // twice.
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1,
                                          0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    std::uint32_t bits[2];
    for (int parity = 0; parity < 2; ++parity) {
        // The odd pass reads one byte further than the even one. That still lies within the count
        // + span() bytes that find() requires, because the last value's first byte is one short of
        // the span.
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + parity + t.first));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + parity + t.second));
        if (bigEndian) {
            a = _mm256_shuffle_epi8(a, swap);
            b = _mm256_shuffle_epi8(b, swap);
        }
        std::uint32_t m = 0;
        switch (t.kind) {
        case Test::Kind::difference:
            m = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(
                _mm256_sub_epi16(b, a), _mm256_set1_epi16(static_cast<short>(t.difference)))));
            break;
        case Test::Kind::equal:
            m = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(a, b)));
            break;
        case Test::Kind::unequal:
            m = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(a, b)));
            break;
        }
        // movemask gives two equal bits per 16-bit lane; keeping the lower one leaves bit 2k for
        // lane k. Shifting the odd pass by one then makes the bit number the distance of the
        // place: lane 3 of the odd pass ends at bit 7, which is place 1 + 2 * 3.
        bits[parity] = m & 0x55555555u;
    }
    return bits[0] | bits[1] << 1;
}

// Asked at run time, once, because only the functions marked with the avx2 target may use those
// instructions. A processor without them must not reach findAvx2().
bool haveAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2;
}

} // namespace

// 32 places a step; the places that pass every pair test get the whole
// test. Returns count when none matches, or the index where the steps end
// when fewer than 32 places are left.
template <bool words, bool bigEndian>
__attribute__((target("avx2"))) std::size_t
RelativeMatcher::findAvx2(const std::uint8_t* data, std::size_t count, std::size_t& done) const {
    // With a single test `second` is just a copy of the first and is not used. At least one test
    // must exist, which find() checks before calling.
    const PairTest first = tests_[0], second = tests_[testCount_ > 1 ? 1 : 0];
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        std::uint32_t mask =
            words ? testWords(data + i, first, bigEndian) : testBytes(data + i, first);
        if (mask == 0) continue;
        if (testCount_ > 1)
            mask &= words ? testWords(data + i, second, bigEndian) : testBytes(data + i, second);
        while (mask != 0) {
            // Taking the lowest set bit first yields the earliest place, so hits come out in file
            // order.
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (matchesAt(data + at)) return at;
            mask &= mask - 1;
        }
    }
    // Set only when no match was found; on a match the caller returns at once and does not need
    // it. With count 100 the steps cover 0 to 95 and `done` is 96.
    done = i;
    return count;
}
#endif

// Chooses the template for the value width, so that the width is not decided again inside the
// vector loop, then lets findScalar() finish from where the steps ended. `i` stays 0 if the vector
// part did not run.
std::size_t RelativeMatcher::find(const std::uint8_t* data, std::size_t count) const {
    std::size_t i = 0;
#ifdef QUIBEX_RELATIVE_X86
    if (haveAvx2() && testCount_ > 0) {
        std::size_t at = count;
        switch (width_) {
        case ValueWidth::byte:
            at = findAvx2<false, false>(data, count, i);
            break;
        case ValueWidth::littleEndian16:
            at = findAvx2<true, false>(data, count, i);
            break;
        case ValueWidth::bigEndian16:
            at = findAvx2<true, true>(data, count, i);
            break;
        }
        if (at < count) return at;
    }
#endif
    return findScalar(data, i, count);
}

// ---- the scan ----------------------------------------------------------------

RelativeScanResult scanRelative(const RomFile& file, FileOffset from, const RelativeQuery& query,
                                std::size_t limit,
                                const std::function<void(const RelativeHit&)>& onHit,
                                const ScanObserver& observer, const ScanPace& pace) {
    const RelativeMatcher matcher(query);
    RelativeScanResult result;
    BlockSearch search;
    search.span = matcher.span();
    // Gathers all the hits of a block in one call instead of returning at the first. The ++at
    // after a hit moves on by a single byte, so overlapping hits are reported too.
    search.find = [&](const std::uint8_t* data, std::size_t count, std::int64_t offset) {
        for (std::size_t at = 0; at < count; ++at) {
            // find() answers relative to the pointer it is given. Its "none" is count - at, which
            // brings `at` to exactly count and ends the loop.
            at += matcher.find(data + at, count - at);
            if (at >= count) break;
            // Tested before the hit is counted, so a file with exactly `limit` hits does not set
            // the flag. With a limit of 500 it is the 501st match that sets it, and that one is
            // not passed to onHit.
            if (result.hits == limit) {
                result.moreThanLimit = true;
                return at; // the scan ends here
            }
            ++result.hits;
            if (onHit) onHit(matcher.hitAt(data + at, offset + static_cast<std::int64_t>(at)));
        }
        // The same answer as for a block without matches, since its hits have already been handed
        // over.
        return count;
    };
    const ScanResult scan = scanBlocks(file, toPosition(from), search, observer, pace);
    result.outcome = scan.outcome;
    return result;
}

} // namespace quibex
