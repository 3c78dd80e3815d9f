// char_table.h: the loaded character tables, the settings and lists of the
// table files, and the lookups that turn bytes into text and back.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "tables/byte_trie.h"
#include "tables/packed_key_map.h"
#include "tables/table_file_encoding.h"
#include "tables/table_options.h"

namespace quibex {

// How a table file wrote a key. A key stands for the byte value that its
// characters read as (hexValue of each two of them); where bytes are
// compared with keys (the page's pairs, script extraction), only a key of
// hex digits names its bytes. Other characters come from lines a hand
// slipped on, such as "4G=x", or an accented letter typed before the "=".
enum class KeyForm : std::uint8_t {
    hexDigits, // the byte's own digits (in either case in the file)
    other,     // any other characters
    blanks,    // nothing but blanks: the key of no code, shown as blanks
    cutOff,    // no characters: a "*" or "/" that is the file's last byte
};

// The texts of pairs and long entries, and the keys of long entries, are
// views: into the bytes the table keeps (CharTable::stores) when a file was
// read, or into strings that outlive the table when a program builds one.

// An entry of three or more bytes, which only the modern format has: a word
// of a dictionary, a sequence with a name.
struct LongEntry {
    std::span<const std::uint8_t> key;
    std::string_view text;
};

// A pair's text: a view into the text the table keeps, held in 12 bytes (a
// pointer and a 32-bit length) so that a whole pair takes 16 bytes; a large
// table has hundreds of thousands of them, each loaded into fresh memory.
// It reads as a std::string_view wherever one is wanted.
class [[gnu::packed, gnu::aligned(4)]] PairText {
  public:
    constexpr PairText() = default;
    // Texts are parts of a table file, far below 4 GiB.
    constexpr PairText(std::string_view text)
        : data_(text.data()), size_(static_cast<std::uint32_t>(text.size())) {}
    // Made from whatever a string_view is made from (a view of it).
    template <class Text>
        requires(std::is_convertible_v<const Text&, std::string_view> &&
                 !std::is_same_v<Text, std::string_view>)
    constexpr PairText(const Text& text) : PairText(std::string_view(text)) {}
    constexpr operator std::string_view() const { return {data_, size_}; }
    constexpr std::string_view view() const { return {data_, size_}; }
    constexpr const char* data() const { return data_; }
    constexpr std::size_t size() const { return size_; }
    constexpr bool empty() const { return size_ == 0; }
    constexpr char operator[](std::size_t i) const { return data_[i]; }
    friend constexpr bool operator==(const PairText& a, std::string_view b) {
        return a.view() == b;
    }

  private:
    const char* data_ = nullptr;
    std::uint32_t size_ = 0;
};

struct PairEntry {
    std::array<std::uint8_t, 2> pairKey{}; // the bytes it stands for, the first byte first
    KeyForm keyForm = KeyForm::hexDigits;  // only hexDigits keys are found by their bytes
    PairText pairText;
};
static_assert(sizeof(PairEntry) == 16);

// The first pair of each two bytes: 65,536 slots, filled only for a table
// that has pairs. The slots are fresh zeroed memory, of which only the
// pages of the keys a table has are ever touched (a kanji table's keys lie
// together). Copies of a loaded table share them: they change only while
// a file is read into the table, which clears them first.
class PairIndex {
  public:
    void build(const std::vector<PairEntry>& pairs);
    // Made while a file is read: clear(), then add() with each pair as it
    // is put at the end of the list.
    void clear() { first_.reset(); }
    void add(std::uint32_t index, const PairEntry& pair) {
        if (pair.keyForm != KeyForm::hexDigits) return;
        if (!first_) make();
        std::uint32_t& slot = first_[pair.pairKey[0] << 8 | pair.pairKey[1]];
        if (slot == 0) slot = index + 1; // the earliest line wins
    }
    // The same for a pair of hex digits whose bytes (b1 << 8 | b2) the
    // reader has at hand: the index of the earlier pair with these bytes,
    // or `index` when this one is the first.
    std::uint32_t claim(std::uint16_t bytes, std::uint32_t index) {
        if (!first_) make();
        std::uint32_t& slot = first_[bytes];
        if (slot == 0) slot = index + 1;
        return slot - 1;
    }
    // The index of the first pair with these bytes (b1 << 8 | b2), or none.
    std::optional<std::uint32_t> find(std::uint16_t bytes) const {
        if (!first_ || first_[bytes] == 0) return std::nullopt;
        return first_[bytes] - 1;
    }
    std::size_t count(std::uint16_t bytes) const { return find(bytes) ? 1 : 0; }

  private:
    void make();
    std::shared_ptr<std::uint32_t[]> first_; // 1 + the pair's index; 0: none
};

// The first pair of each text: open addressing over the texts' hashes.
// Only typing and insertion look pairs up by text, so the index is made at
// the first such look-up, not while the page waits for the table.
class PairTextIndex {
  public:
    // The pairs changed: the index is made again when next used.
    void reset() {
        slots_.clear();
        made_ = false;
    }
    std::optional<std::uint32_t> find(const std::vector<PairEntry>& pairs,
                                      std::string_view text) const;

  private:
    void make(const std::vector<PairEntry>& pairs) const;
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t pair = 0; // 1 + the pair's index; 0: a free slot
    };
    mutable std::vector<Slot> slots_;
    mutable bool made_ = false;
};

// The long entries by their bytes: keys of up to eight bytes in a map of
// packed keys, with the lengths that occur after each first byte; longer
// keys in a list for each first byte, the longest first.
class LongEntryIndex {
  public:
    // `duplicates`, when given, gets each entry whose key an earlier entry
    // has, with that earlier entry.
    void build(const std::vector<LongEntry>& entries,
               std::vector<std::pair<std::uint32_t, std::uint32_t>>* duplicates = nullptr);
    // The entry with the longest key that starts `bytes`, the earliest of
    // equal keys; none when no key does.
    std::optional<std::uint32_t> find(const std::vector<LongEntry>& entries,
                                      std::span<const std::uint8_t> bytes) const;

  private:
    PackedKeyMap packed_;
    std::array<std::uint16_t, 256> lengths_{}; // bit n: a packed key of n bytes
    std::array<std::vector<std::uint32_t>, 256> longer_{};
};

// A line-break or end code of a "*" or "/" line. The page uses the code
// whatever its key; scripts and the dialogues follow the key's form: a key
// of blanks or none declares nothing to them, and only a key of hex digits
// is compared with the bytes of a script.
struct TableCode {
    std::uint8_t code = 0;
    KeyForm keyForm = KeyForm::hexDigits;
    bool operator==(const TableCode&) const = default;
};

// A parameter of a control code of a modern table whose label is in "[ ]":
// one argument byte, written inside the label as `before`, the value in
// its form, `after` ("palette=%X": "palette=", 'X', "").
struct CodeParameter {
    std::string before, after;
    char form = 'X'; // 'X': "$" and two hex digits, 'D': decimal, 'B': eight binary digits
};

// The kinds of code a modern table keys by byte sequences.
enum class CodeKind : std::uint8_t { lineBreak, end, control };

// A line-break, end or control code of a modern table, keyed by its bytes
// (one or more). One-byte codes are also in the per-byte arrays of the
// table.
struct KeyedCode {
    CodeKind kind = CodeKind::end;
    std::vector<std::uint8_t> key;
    std::optional<std::string> label; // "\n" already a line end
    int argumentCount = 0;
    std::vector<CodeParameter> parameters;
    std::size_t line = 0;
};

// A switch: its bytes put another table of the set on top ("!F8=[KATA],0").
// count: -1, the table leaves when these bytes come again; 0, it leaves
// when a key of it is not there; N, after N matches.
struct TableSwitch {
    std::vector<std::uint8_t> key;
    std::string target; // the other table's ID
    int count = 0;
    std::size_t line = 0;
};

// The indexes a reader already made for a table's lists as they are: the
// readers fill pairByBytes as they put the pairs in the list, and the
// modern reader builds longByBytes while it looks for keys defined twice.
struct MadeIndexes {
    bool pairs = false;
    bool longKeys = false;
};

// One loaded table. The one-byte entry of byte value b has the key b; the
// table keeps how the file wrote it, and an empty key for a byte with no
// entry (an unmapped byte).
struct CharTable {
    // The bytes that the entries' views point into: the text of each file
    // read into the table, and the keys of its long entries. Never changed
    // once read, and shared by copies of the table.
    std::vector<std::shared_ptr<const std::string>> stores;

    std::array<std::optional<KeyForm>, 256> byteKey{};
    std::array<std::string, 256> byteText{}; // bytes in the table's encoding
    std::vector<PairEntry> pairs;            // file order; the earliest of equal keys or texts wins

    // The encoding of the table's texts, and the form of its file (for the
    // lines appended to it).
    TextEncoding encoding = TextEncoding::cp437;
    FileForm fileForm = FileForm::plain;
    TableFormat format = TableFormat::classic;
    std::vector<LongEntry> longEntries; // modern tables; file order
    // Modern tables: the table's ID ("@HIRA"), its switches and its codes
    // of every length, in file order.
    std::string tableId;
    std::vector<TableSwitch> switches;
    std::vector<KeyedCode> codes;
    // What scripts write for a line-break, end or control code of a modern
    // table ("[nl]", "[end]\n\n"), by the code's byte; "\n" already a line end.
    std::array<std::optional<std::string>, 256> codeLabel{};
    // The line-break codes by byte: the first and the last of a classic
    // table, every one of a modern table. Set by the loader.
    std::array<bool, 256> lineBreakByte{};
    // The end codes by byte, the same way.
    std::array<bool, 256> endByte{};

    // Empty when the table's file declares no such code (also in a slot
    // that no file filled).
    std::optional<TableCode> firstLineBreak, lastLineBreak;
    std::optional<TableCode> firstEnd, lastEnd;

    // Indexes built by buildIndexes() once the table is loaded; they keep
    // the first-match and lowest/highest-value rules of the plain scans.
    PairIndex pairByBytes;                                           // hexDigits keys only
    PairTextIndex pairByText;                                        // the first pair of each text
    LongEntryIndex longByBytes;                                      // the longest key at a place
    std::unordered_map<std::string, std::uint8_t> lowestByteByText;  // mapped bytes only
    std::unordered_map<std::string, std::uint8_t> highestByteByText; // mapped bytes only
    // What the page shows for each one-byte text, decoded once from the
    // encoding (pairs and long entries are decoded as the page shows them).
    std::array<std::u32string, 256> byteGlyphs{};
    std::array<bool, 256> startsPair{}; // some pair has this first byte
    std::size_t longestKey = 2;         // bytes of the longest key

    std::size_t pairCount() const { return pairs.size(); }
    bool isMapped(std::uint8_t b) const { return byteKey[b].has_value(); }
    // The index of the first pair whose text is `text`.
    std::optional<std::uint32_t> firstPairWithText(std::string_view text) const {
        return pairByText.find(pairs, text);
    }
    void buildIndexes(MadeIndexes made = {});
    // The trie of the keys of pairs and long entries, made at its first use
    // (on the thread that decodes or encodes, before any worker starts) and
    // kept by copies of the table until buildIndexes.
    const ByteTrie& keyTrie() const;

  private:
    mutable std::shared_ptr<const ByteTrie> keyTrie_;
};

// A code that scripts and the dialogues count as declared: one whose key
// was not blanks and not cut off.
std::optional<std::uint8_t> declaredCode(const std::optional<TableCode>& c);
// A code that script extraction finds among the bytes: one whose key was
// written as its hex digits.
std::optional<std::uint8_t> codeOfHexKey(const std::optional<TableCode>& c);

struct ControlCode {
    std::uint8_t code = 0;
    int argumentCount = 0;
    std::optional<std::string> label; // modern tables: "[speed]"
    std::vector<std::uint8_t> key;    // its bytes, one or more (modern tables)
    // Filled when every argument is a parameter written inside the label.
    std::vector<CodeParameter> parameters;
};

// The lists' texts are bytes of the file they came from, in its encoding.
struct PositionEntry {
    std::int64_t offset = 0; // 0-based
    std::string description;
    TextEncoding encoding = TextEncoding::cp437;
};

struct ExtractionEntry {
    std::int64_t start = 0, end = 0; // 1-based positions
    std::string name;
    TextEncoding encoding = TextEncoding::cp437;
};

struct InsertionEntry {
    std::int64_t offset = 0; // 0-based
    std::string fileName;
    std::string name;
    TextEncoding encoding = TextEncoding::cp437;
};

// The most tables a set holds: the primary and secondary files and the
// linked ones. No table is stacked twice, so no decoding stack is deeper.
inline constexpr std::size_t maxSetTables = 8;

struct TableSet {
    static constexpr int byteScanLimit = 275;

    CharTable active;
    CharTable inactive;
    int activeTableNumber = 1;
    int inactiveTableNumber = 2;
    int maxTextLength = 1;
    std::int64_t twoByteEntriesRead = 0;

    std::vector<ControlCode> controlCodes; // slot 1 is index 0
    std::uint8_t voicedMarkCode = 0, semiVoicedMarkCode = 0;
    bool marksEnabled = false;
    bool marksAfter = false;
    bool hideUnmapped = false;
    bool compactEncoding = false; // insert scripts with the fewest bytes (classic tables too)

    std::vector<PositionEntry> positions;
    std::vector<ExtractionEntry> extractions;
    std::vector<InsertionEntry> insertions;

    // The further tables of the set, reached only by switches (modern).
    std::vector<CharTable> linked;
};

// Whether the set of tables needs the decoder and encoder of switching
// sets: a modern active table, and in the set a switch, a code of more
// than one byte, a parameter code, or the bracket style.
bool usesSwitching(const TableSet& t);
// The bracket style: every line-break, end and control label of the set's
// modern tables (at least one) begins with "[".
bool bracketStyle(const TableSet& t);
// The keys of the end codes that end a string of a modern active table as
// extraction reads it: every end code of that table, and in a switching set
// those of every table of the set, of any length. Empty for a classic
// active table (its first end code alone ends a string).
std::vector<std::vector<std::uint8_t>> modernEndKeys(const TableSet& t);
// Whether `bytes` ends with one of `keys`.
bool endsWithKey(std::span<const std::uint8_t> bytes,
                 const std::vector<std::vector<std::uint8_t>>& keys);
// The tables of a set as decoding sees them: the active one first, then
// the inactive one (when its file was modern), then the linked ones.
std::vector<const CharTable*> setTables(const TableSet& t);

// Lookups, all in the active table.
const PairEntry* findPairByBytes(const TableSet& t, std::uint8_t b1, std::uint8_t b2);
const PairEntry* findPairByText(const TableSet& t, std::string_view text);
// The lowest mapped byte value whose text equals `text`.
std::optional<std::uint8_t> findByteByText(const TableSet& t, std::string_view text);
// The highest mapped byte value whose text equals `text` (typed-key encoding).
std::optional<std::uint8_t> findHighestByteByText(const TableSet& t, std::string_view text);
bool isLineBreakCode(const TableSet& t, std::uint8_t b);
// The long entry of the active table whose key starts `bytes`, the longest
// such key; nullptr when none does.
const LongEntry* findLongEntry(const TableSet& t, std::span<const std::uint8_t> bytes);
bool isEndCode(const TableSet& t, std::uint8_t b);
void switchTables(TableSet& t);

} // namespace quibex
