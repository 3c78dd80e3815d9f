// relative_scan.h: the search for a word in a ROM that has no table yet.
// Nothing is known of the game's encoding but that letters of one group
// (A-Z, a-z, 0-9, hiragana, katakana) most often follow each other in
// their order, one value apart; or, for any script, that a word's equal
// letters have equal values. A hit tells where the word is and the values
// its letters have, from which a starter table follows (starter_table.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_position.h"
#include "base/rom_file.h"
#include "search/scan.h"

namespace quibex {

// How the values of the file are read: one byte each, at every offset; or
// two bytes each (little or big endian), a value at p, p + 2, p + 4 ...
// from any offset p.
enum class ValueWidth { byte, littleEndian16, bigEndian16 };

// The two orders of the kana groups: the 46 kana of the syllabary (voiced,
// semi-voiced and small kana are then no letters), or the Unicode blocks
// with every kana in its place.
enum class KanaOrder { gojuon, unicode };

// The letter groups, in the order in which they take values in a starter
// table.
enum class LetterGroup { upper, lower, digit, hiragana, katakana };
inline constexpr int letterGroupCount = 5;

struct GroupPlace {
    LetterGroup group;
    int index; // 0 for the group's first member
};

// The group and place of a character; nothing for a character of no group
// (it matches any value).
std::optional<GroupPlace> groupPlaceOf(char32_t character, KanaOrder order);
int groupSize(LetterGroup group, KanaOrder order);
char32_t groupMember(LetterGroup group, KanaOrder order, int index);
// The letter whose value tells where a group lies: A, a, 0, あ or ア.
char32_t groupLabel(LetterGroup group);

// Letters in order (the groups), or repeated letters (equal characters).
enum class RelativeKind { inOrder, repeated };

// A word made ready for the search.
struct RelativeQuery {
    RelativeKind kind = RelativeKind::inOrder;
    ValueWidth width = ValueWidth::byte;
    KanaOrder kana = KanaOrder::gojuon;
    std::string word; // UTF-8, as typed

    struct Letter {
        char32_t character = 0;
        // In order only: the letter's group and place.
        LetterGroup group = LetterGroup::upper;
        int index = 0;
    };
    std::vector<Letter> letters;     // the distinct letters, as they first come
    std::vector<int> letterAt;       // each character's letter, -1 for any value
    std::vector<LetterGroup> groups; // in order only: the groups used, in group order

    std::size_t valueCount() const { return letterAt.size(); }
    std::size_t valueBytes() const { return width == ValueWidth::byte ? 1 : 2; }
    // The bytes a hit covers after its first one.
    std::size_t span() const { return valueCount() * valueBytes() - 1; }
    std::uint32_t largestValue() const { return width == ValueWidth::byte ? 0xFF : 0xFFFF; }
};

// A word read for the search, or why it cannot be searched for.
struct QueryReading {
    std::optional<RelativeQuery> query;
    std::string refusal; // code page 437 text (plain letters)
};

inline constexpr std::string_view tooFewLettersMessage =
    "Servono almeno due lettere dello stesso gruppo.";
inline constexpr std::string_view noRepeatsMessage =
    "La parola non ha lettere ripetute: niente da confrontare.";

inline constexpr std::string_view notUtf8Message = "La parola non e' testo UTF-8 valido.";

// In order, a word needs two different letters of one group; repeated
// letters, one character ("*" aside) that comes twice. Every character but
// "*" is a letter of the repeated kind. A word that is no valid UTF-8 is
// refused first.
QueryReading readRelativeWord(std::string_view utf8, RelativeKind kind, ValueWidth width,
                              KanaOrder kana);

struct RelativeHit {
    FileOffset offset = 0;
    std::vector<std::uint32_t> values; // each letter's value, as `letters`
    // In order: the value of each used group's first member, as `groups`.
    std::vector<std::uint32_t> bases;
};

// The value `index` (0-based) of a stretch of bytes read as `width`.
std::uint32_t valueAt(const std::uint8_t* at, ValueWidth width, std::size_t index);

// The test of a place in memory. In order: the letters of each group
// differ in value by their distance in the group; different letters have
// different values; each used group, from its first member over its whole
// size, has values from 0 to FFh (FFFFh). Repeated: equal letters have
// equal values, different ones different values.
class RelativeMatcher {
  public:
    explicit RelativeMatcher(const RelativeQuery& query);

    // `at` holds span() + 1 bytes.
    bool matchesAt(const std::uint8_t* at) const;
    // The values of a place that matches.
    RelativeHit hitAt(const std::uint8_t* at, FileOffset offset) const;
    // The index of the first place among data[0, count) that matches, or
    // count; data holds count + span() bytes. Two cheap tests of pairs of
    // values (vector compares) pass few places on to the whole test.
    std::size_t find(const std::uint8_t* data, std::size_t count) const;
    std::size_t span() const { return span_; }

    // A test of the values at two byte distances from a place: their
    // difference (modulo the value range), or whether they are equal.
    struct PairTest {
        enum class Kind { difference, equal, unequal };
        Kind kind = Kind::equal;
        std::size_t first = 0, second = 0; // byte distances from the place
        std::uint32_t difference = 0;      // second - first, modulo the range
    };

  private:
    struct Slot {
        std::uint32_t at; // byte distance from the place
        int letter;
        int group; // in order: the group's number among `groups`
        int index;
    };
    bool passesFilter(const std::uint8_t* at) const;
    std::size_t findScalar(const std::uint8_t* data, std::size_t from, std::size_t count) const;
    // The vector steps (x86 with AVX2); `done` is where they stopped.
    template <bool words, bool bigEndian>
    std::size_t findAvx2(const std::uint8_t* data, std::size_t count, std::size_t& done) const;

    RelativeKind kind_;
    ValueWidth width_;
    std::size_t span_;
    std::uint32_t largest_;
    std::vector<Slot> slots_;
    std::vector<int> groupSizes_;
    std::vector<std::pair<int, int>> unequalLetters_; // letters whose values must differ
    std::vector<int> letterGroup_, letterIndex_;
    int groupCount_ = 0, letterCount_ = 0;
    PairTest tests_[2];
    int testCount_ = 0;
};

struct RelativeScanResult {
    ScanResult::Outcome outcome = ScanResult::Outcome::notFound; // stopped by the observer, or not
    std::size_t hits = 0;
    bool moreThanLimit = false; // a hit after the first `limit` was seen
};

// Every hit from offset `from` on, each given to `onHit` as it is found,
// reading the file in the scan's blocks with its observer (Esc, the
// position reached). After `limit` hits the scan ends at the next one,
// which only sets moreThanLimit. Values cut off by the end of the file are
// no hit.
RelativeScanResult scanRelative(const RomFile& file, FileOffset from, const RelativeQuery& query,
                                std::size_t limit,
                                const std::function<void(const RelativeHit&)>& onHit,
                                const ScanObserver& observer, const ScanPace& pace = {});

} // namespace quibex
