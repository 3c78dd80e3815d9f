// starter_table.cpp: the table a hit implies, and its texts.
#include "search/starter_table.h"

#include <algorithm>
#include <map>

#include "text/utf8.h"

namespace quibex {
namespace {

// Fills the text from its last place backwards, four bits a step, so a small value keeps its
// leading zeros and bits past the digits asked for are dropped: 0x1A in 4 digits gives "001A",
// 0x1234 in 2 gives "34".
std::string hexDigits(std::uint32_t value, int digits) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = hex[value & 0xF];
    return text;
}

int valueDigits(const RelativeQuery& q) {
    return q.width == ValueWidth::byte ? 2 : 4;
}

// A value's key as the file holds it: its bytes in the file's order.
std::string keyText(const RelativeQuery& q, std::uint32_t value) {
    switch (q.width) {
    case ValueWidth::byte:
        return hexDigits(value, 2);
    case ValueWidth::littleEndian16:
        // Low byte first: 0x1234 gives "3412" here and "1234" in the big endian case.
        return hexDigits(value & 0xFF, 2) + hexDigits(value >> 8, 2);
    case ValueWidth::bigEndian16:
        return hexDigits(value, 4);
    }
    return {};
}

} // namespace

StarterTable starterTable(const RelativeQuery& q, const RelativeHit& hit) {
    StarterTable table;
    // The map refuses a value a second time and also sorts the values; characterOf needs that
    // order for its binary search.
    std::map<std::uint32_t, char32_t> taken;
    auto take = [&](std::int64_t value, char32_t c) {
        if (value < 0 || value > q.largestValue() ||
            !taken.emplace(static_cast<std::uint32_t>(value), c).second)
            ++table.leftOut;
    };
    if (q.kind == RelativeKind::inOrder) {
        // Where two groups overlap the earlier one keeps the value: with A at 80h and a at 90h,
        // the first ten small letters (90h-99h) only raise leftOut.
        for (std::size_t g = 0; g < q.groups.size(); ++g) {
            const LetterGroup group = q.groups[g];
            // The sum is made in 64 bits, so a high base runs past the largest value instead of
            // wrapping: with a largest value of FFh and a base of F0h, the members from index 16
            // on are left out.
            for (int i = 0; i < groupSize(group, q.kana); ++i)
                take(std::int64_t{hit.bases[g]} + i, groupMember(group, q.kana, i));
        }
    } else {
        for (std::size_t l = 0; l < q.letters.size(); ++l)
            take(hit.values[l], q.letters[l].character);
    }
    for (const auto& [value, c] : taken)
        table.entries.push_back({value, c});
    return table;
}

std::optional<char32_t> characterOf(const StarterTable& table, std::uint32_t value) {
    // Finds the first entry that is not below the value. That may be a larger one or the end,
    // hence both tests after it: with entries 80h and 82h, asking for 81h lands on 82h and gives
    // nothing.
    const auto at =
        std::lower_bound(table.entries.begin(), table.entries.end(), value,
                         [](const StarterEntry& e, std::uint32_t v) { return e.value < v; });
    if (at == table.entries.end() || at->value != value) return std::nullopt;
    return at->character;
}

std::string hitValuesText(const RelativeQuery& q, const RelativeHit& hit) {
    std::string text;
    auto add = [&](char32_t c, std::uint32_t value) {
        if (!text.empty()) text += ' ';
        text += utf8Encode(c) + "=" + hexDigits(value, valueDigits(q));
    };
    if (q.kind == RelativeKind::inOrder) {
        for (std::size_t g = 0; g < q.groups.size(); ++g) {
            const LetterGroup group = q.groups[g];
            // The group's letter stands where the order puts it (ぁ comes
            // before あ in the Unicode order).
            int labelIndex = 0;
            // Relies on the label being a member of its group, since nothing else ends the walk.
            // With あ second in the order the index is 1, and the value shown is the base plus 1.
            while (groupMember(group, q.kana, labelIndex) != groupLabel(group))
                ++labelIndex;
            add(groupLabel(group), hit.bases[g] + static_cast<std::uint32_t>(labelIndex));
        }
    } else {
        for (std::size_t l = 0; l < q.letters.size(); ++l)
            add(q.letters[l].character, hit.values[l]);
    }
    return text;
}

std::string hitPreview(const RelativeQuery& q, const StarterTable& table,
                       std::span<const std::uint8_t> bytes) {
    std::string text;
    // Counts whole values only: 7 bytes of 16-bit values give 3, and the last byte is not read.
    const std::size_t count = std::min(previewValues, bytes.size() / q.valueBytes());
    for (std::size_t k = 0; k < count; ++k) {
        const auto c = characterOf(table, valueAt(bytes.data(), q.width, k));
        text += c ? utf8Encode(*c) : "\u00B7";
    }
    return text;
}

std::string starterTableText(const RelativeQuery& q, const StarterTable& table, FileOffset offset) {
    std::string text;
    for (const StarterEntry& e : table.entries)
        text += keyText(q, e.value) + "=" + utf8Encode(e.character) + "\n";
    std::string hex;
    // Testing for an empty text makes the loop run once for offset 0, which gives "0"; other
    // offsets get no leading zeros.
    for (FileOffset o = offset; hex.empty() || o != 0; o >>= 4)
        hex.insert(hex.begin(), "0123456789ABCDEF"[o & 0xF]);
    // The word stays on the bookmark's line: a line end in it (a batch
    // argument may hold one) would start a line of its own.
    std::string word = q.word;
    std::replace_if(
        word.begin(), word.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    text += "(" + hex + "h)Ricerca: " + word + "\n";
    return text;
}

std::string starterTableMessage(const StarterTable& table) {
    // The two counts agree in number separately: 1 entry with 2 left out gives "1 voce (2 lasciate
    // fuori)".
    const std::size_t n = table.entries.size();
    std::string text = "Tabella scritta: " + std::to_string(n) + (n == 1 ? " voce" : " voci");
    if (table.leftOut == 1) text += " (1 lasciata fuori)";
    if (table.leftOut > 1) text += " (" + std::to_string(table.leftOut) + " lasciate fuori)";
    return text + ".";
}

} // namespace quibex
