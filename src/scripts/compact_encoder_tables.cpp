// compact_encoder_tables.cpp: what the compact encoder takes from the
// table: the keys decoding reads, the spellings of the texts, the labels
// and the codes.
#include "scripts/compact_encoding.h"

#include <algorithm>

#include "text/encoding.h"

namespace quibex::compact_encoding {

Encoder::Encoder(const TableSet& t, std::string_view script)
    : table_(t.active), s_(script), keys_(t.active.keyTrie()) {
    const bool modern = table_.format == TableFormat::modern;
    classic_ = !modern;
    // The codes as decoding takes them. A classic table's decoder knows no
    // control code 00, and takes its first and last line-break codes, its
    // first end code and its mark bytes.
    for (const ControlCode& c : t.controlCodes) {
        if (classic_ && c.code == 0) continue;
        if (!codeByte_[c.code]) arguments_[c.code] = c.argumentCount;
        codeByte_[c.code] = true;
    }
    if (modern) {
        for (int b = 0; b < 256; ++b)
            if (table_.lineBreakByte[b] || table_.endByte[b]) codeByte_[b] = true;
    } else {
        for (const auto& code : {table_.firstLineBreak, table_.lastLineBreak})
            if (const auto b = codeOfHexKey(code)) codeByte_[*b] = true;
        if (const auto end = declaredCode(table_.firstEnd)) codeByte_[*end] = true;
        if (t.marksEnabled) codeByte_[t.voicedMarkCode] = codeByte_[t.semiVoicedMarkCode] = true;
    }
    // Of two pairs with one key, decoding reads the first.
    auto firstOfItsKey = [&](const PairEntry& pair) {
        const auto first = table_.pairByBytes.find(
            static_cast<std::uint16_t>(pair.pairKey[0] << 8 | pair.pairKey[1]));
        return first && &table_.pairs[*first] == &pair;
    };

    // What decoding takes at a byte. Modern: the codes, then the longest
    // key. Classic: the end code, then a one-byte entry, then a pair
    // whose first byte is no control code or mark byte.
    std::array<bool, 256> classicLead{};
    if (classic_) {
        std::array<bool, 256> control{};
        for (const ControlCode& c : t.controlCodes)
            if (c.code != 0) control[c.code] = true;
        if (t.marksEnabled) control[t.voicedMarkCode] = control[t.semiVoicedMarkCode] = true;
        const auto end = declaredCode(table_.firstEnd);
        for (int b = 0; b < 256; ++b)
            classicLead[b] =
                table_.byteKey[b] != KeyForm::hexDigits && !control[b] && !(end && *end == b);
    }
    // The keys decoding reads by their bytes (longer than one byte).
    auto decodable = [&](std::span<const std::uint8_t> key) {
        return classic_ ? key.size() == 2 && classicLead[key[0]] : !codeByte_[key[0]];
    };
    // They are the keys of the table's trie whose first byte decoding
    // does not take as a code or a one-byte entry (in the classic format
    // pairs alone: only the modern one has long entries).
    for (int b = 0; b < 256; ++b) {
        const bool leads = classic_ ? classicLead[b] : !codeByte_[b];
        rootKey_[b] = leads ? keys_.next(0, static_cast<std::uint8_t>(b)) : 0;
    }
    for (int b = 0; b < 256; ++b)
        mapped_[b] = table_.isMapped(static_cast<std::uint8_t>(b));

    // Spellings: the texts of the entries, each with its keys.
    bool anyOneCharacter = false;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> spelt; // text node, key
    // A key of more than maxKeyLength bytes is not used to spell its text.
    auto addSpelling = [&](std::string_view entryText, std::vector<std::uint8_t> key) {
        // An entry with an empty text is written as the raw-byte marks of
        // its bytes: read back, those marks together are spelt by its key.
        std::string marks;
        if (entryText.empty() && !t.hideUnmapped)
            for (const std::uint8_t b : key)
                marks += "<$" + byteHex(b) + ">";
        const std::string_view text = entryText.empty() ? std::string_view(marks) : entryText;
        if (text.empty() || key.size() > maxKeyLength) return;
        const std::uint32_t node =
            texts_.add(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        spelt.emplace_back(node, std::move(key));
    };
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        // A code's byte is never read as a text, whatever its entry says.
        if (!table_.isMapped(byte) || codeByte_[b]) continue;
        addSpelling(table_.byteText[b], {byte});
        // One character, of however many bytes (a kana, an accented letter).
        const std::string& text = table_.byteText[b];
        if (!text.empty() && characterLength(table_.encoding, text) == text.size())
            anyOneCharacter = true;
    }
    for (const PairEntry& pair : table_.pairs)
        if (pair.keyForm == KeyForm::hexDigits && decodable(pair.pairKey) && firstOfItsKey(pair))
            addSpelling(pair.pairText, {pair.pairKey[0], pair.pairKey[1]});
    for (const LongEntry& entry : table_.longEntries)
        if (!classic_ && decodable(entry.key))
            addSpelling(entry.text, {entry.key.begin(), entry.key.end()});
    // Per text node its keys, the best first: fewer bytes, then lower.
    std::stable_sort(spelt.begin(), spelt.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        if (a.second.size() != b.second.size()) return a.second.size() < b.second.size();
        return a.second < b.second;
    });
    spelt.erase(std::unique(spelt.begin(), spelt.end()), spelt.end());
    spellingsAt_.assign(texts_.size() + 1, 0);
    for (const auto& [node, key] : spelt) {
        ++spellingsAt_[node + 1];
        Spelling s{static_cast<std::uint32_t>(keyBytes_.size()),
                   static_cast<std::uint16_t>(key.size()), false};
        keyBytes_.insert(keyBytes_.end(), key.begin(), key.end());
        // A key decoding may continue into a longer one.
        const std::uint32_t at = keyNode(key);
        if (at != 0 && keys_.hasChildren(at)) {
            s.extendable = true;
            collect(at, staticFollow_, staticDepth_);
        }
        spellings_.push_back(s);
    }
    keyBytes_.resize(keyBytes_.size() + 8); // keys are copied eight bytes at a time
    heads_.resize(spellings_.size());
    extendable_.assign(spellings_.size() / 64 + 1, 0);
    for (std::size_t i = 0; i < spellings_.size(); ++i)
        if (spellings_[i].extendable) extendable_[i / 64] |= std::uint64_t{1} << (i % 64);
    for (std::size_t i = 0; i < spellings_.size(); ++i)
        std::memcpy(&heads_[i], keyBytes_.data() + spellings_[i].offset, sizeof heads_[i]);
    for (std::size_t i = 1; i < spellingsAt_.size(); ++i)
        spellingsAt_[i] += spellingsAt_[i - 1];
    for (std::uint32_t node = 0; node < texts_.size(); ++node)
        if (spellingsAt_[node + 1] != spellingsAt_[node])
            texts_.setValues(node, spellingsAt_[node], spellingsAt_[node + 1] - spellingsAt_[node],
                             static_cast<std::uint8_t>(spellings_[spellingsAt_[node]].length));
    texts_.finish();
    // A byte written on its own (a raw-byte mark, a blank) that a key
    // begins with.
    for (int b = 0; b < 256; ++b) {
        const std::uint32_t at = rootKey_[b];
        if (at != 0) collect(at, byteFollow_[b], byteDepth_[b]);
    }
    aloneChecked_ = staticDepth_ <= Lead::capacity;

    if (modern) {
        for (int b = 0; b < 256; ++b) {
            if (!table_.codeLabel[b] || table_.codeLabel[b]->empty()) continue;
            Label label{*table_.codeLabel[b], static_cast<std::uint8_t>(b),
                        table_.endByte[b] != 0, table_.lineBreakByte[b] != 0};
            labelsByFirst_[static_cast<unsigned char>(label.text[0])].push_back(label);
        }
        for (auto& list : labelsByFirst_)
            std::stable_sort(list.begin(), list.end(), [](const Label& a, const Label& b) {
                return a.text.size() > b.text.size();
            });
        // A line end with no label before it is what a line-break code
        // without a label is written as: the first such code.
        for (int b = 0; b < 256 && !lineEnd_; ++b)
            if (table_.lineBreakByte[b] && !table_.codeLabel[b])
                lineEnd_ = static_cast<std::uint8_t>(b);
        if (table_.firstLineBreak && !table_.codeLabel[table_.firstLineBreak->code])
            lineEnd_ = table_.firstLineBreak->code;
        // "<END>" is what an end code without a label is written as.
        for (const auto& code : {table_.firstEnd, table_.lastEnd})
            if (code && !endMarkCode_ && !table_.codeLabel[code->code]) endMarkCode_ = code->code;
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
    for (int b = 0; b < 256; ++b)
        labelStart_[b] = !labelsByFirst_[b].empty();
    for (int b : {'\r', '\n', '<'})
        textStop_[b] = true;
    for (int b = 0; b < 256; ++b) {
        textEnds_[b] = textStop_[b] || labelStart_[b];
        // The first step of every walk, without the trie.
        if (const TextTrie::Cell* e = texts_.first(static_cast<std::uint8_t>(b))) {
            rootStep_[b].goesOn = TextTrie::goesOn(e);
            if (TextTrie::hasValuesAt(e)) {
                rootStep_[b].spelling = static_cast<std::int32_t>(texts_.valuesAt(e).first);
                rootStep_[b].cost = texts_.valuesAt(e).small;
                rootStep_[b].missing = 0;
            }
        }
    }
    resetSegment();
}

// The nodes a lead may be walked from: those below a spelling's key or
// a byte that a longer key continues. A lead is cut to what a walk
// from one of them may end a key in: leads that differ only after that
// are one, which keeps the states of a boundary bounded by the table
// however the keys repeat.
void Encoder::findContinuations() {
    continuationsFound_ = true;
    {
        std::vector<std::uint32_t> starts, todo;
        std::vector<bool> seen(keys_.size() + 1, false);
        auto start = [&](std::uint32_t node) {
            if (node != 0 && keys_.hasChildren(node) && !seen[node]) {
                seen[node] = true;
                todo.push_back(node);
            }
        };
        for (const Spelling& sp : spellings_)
            start(keyNode(std::span(keyBytes_.data() + sp.offset, sp.length)));
        for (int b = 0; b < 256; ++b)
            start(rootKey_[b]);
        while (!todo.empty()) {
            const std::uint32_t node = todo.back();
            todo.pop_back();
            starts.push_back(node);
            keys_.forEachChild(node, [&](std::uint8_t, std::uint32_t child) { start(child); });
        }
        exactLeads_ = continuations_.build(keys_, starts, continuationLimit);
    }
}

bool ContinuationTrie::build(const ByteTrie& keys, std::span<const std::uint32_t> starts,
                             std::size_t limit) {
    // The paths below every start, merged; each node's children gathered
    // first, then laid side by side.
    std::vector<std::vector<std::pair<std::uint8_t, std::uint32_t>>> children(1);
    std::vector<bool> ends(1, false);
    std::size_t steps = 0;
    struct Item {
        std::uint32_t key;  // a node of keys
        std::uint32_t here; // its place here
    };
    std::vector<Item> todo;
    for (const std::uint32_t from : starts) {
        todo.push_back({from, 0});
        while (!todo.empty()) {
            const Item item = todo.back();
            todo.pop_back();
            bool tooMany = false;
            keys.forEachChild(item.key, [&](std::uint8_t b, std::uint32_t child) {
                if (++steps > limit) {
                    tooMany = true;
                    return;
                }
                std::uint32_t to = 0;
                for (const auto& [byte, node] : children[item.here])
                    if (byte == b) to = node;
                if (to == 0) {
                    to = static_cast<std::uint32_t>(children.size());
                    children[item.here].emplace_back(b, to);
                    children.emplace_back();
                    ends.push_back(false);
                }
                if (keys.keyEnds(child)) ends[to] = true;
                todo.push_back({child, to});
            });
            if (tooMany) {
                *this = {};
                return false;
            }
        }
    }
    nodes_.assign(children.size(), Node{});
    root_.fill(0);
    for (const auto& [b, node] : children[0])
        root_[b] = node;
    for (std::size_t i = 1; i < children.size(); ++i) {
        nodes_[i].start = static_cast<std::uint32_t>(childByte_.size());
        nodes_[i].count = static_cast<std::uint32_t>(children[i].size());
        nodes_[i].endsKey = ends[i];
        for (const auto& [b, node] : children[i]) {
            childByte_.push_back(b);
            childNode_.push_back(node);
        }
    }
    return true;
}

} // namespace quibex::compact_encoding
