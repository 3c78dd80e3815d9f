// reference_patches.cpp: the tests' own IPS and BPS reader and applier.
#include "support/reference_patches.h"

#include <algorithm>
#include <cstring>

namespace quibex::test {

// Works bit by bit with no lookup table: the register starts as all ones, shifts right with the
// reflected polynomial and is inverted at the end. Empty input therefore gives 0, and the ASCII
// digits "123456789" give CBF43926h.
std::uint32_t referenceCrc32(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// Walks the patch front to back and gives nullopt at the first record that is cut short. A patch
// that runs out before an "EOF" marker is refused too, so a result means the end was reached.
std::optional<IpsContents> readIps(std::span<const std::uint8_t> patch) {
    if (patch.size() < 5 || std::memcmp(patch.data(), "PATCH", 5) != 0) return std::nullopt;
    IpsContents contents;
    std::size_t pos = 5;
    auto byte = [&](std::size_t at) { return static_cast<std::size_t>(patch[at]); };
    for (;;) {
        if (pos + 3 > patch.size()) return std::nullopt;
        // "EOF" ends the records, with or without the three bytes of the
        // length; followed by more it is a record at 454F46h.
        if (patch[pos] == 'E' && patch[pos + 1] == 'O' && patch[pos + 2] == 'F') {
            const std::size_t after = patch.size() - pos - 3;
            if (after == 3)
                contents.newLength = byte(pos + 3) * 65536 + byte(pos + 4) * 256 + byte(pos + 5);
            // Three trailing bytes can be read as a length without doubt: a real record at that
            // offset needs at least two size bytes and one data byte, and then a marker of its
            // own, six bytes in all.
            if (after == 0 || after == 3) return contents;
            if (after < 3) return std::nullopt;
        }
        if (pos + 5 > patch.size()) return std::nullopt;
        IpsRecord r;
        // Offsets and sizes are big-endian: 00 01 02 gives offset 258.
        r.offset = byte(pos) * 65536 + byte(pos + 1) * 256 + byte(pos + 2);
        r.length = byte(pos + 3) * 256 + byte(pos + 4);
        pos += 5;
        // A size of zero marks a run: a two-byte count and one fill byte follow. `data` stays
        // empty for it, so users of the record must look at `rle` before indexing `data`.
        if (r.length == 0) {
            if (pos + 3 > patch.size()) return std::nullopt;
            r.rle = true;
            r.length = byte(pos) * 256 + byte(pos + 1);
            r.value = patch[pos + 2];
            pos += 3;
            if (r.length == 0) return std::nullopt; // an RLE record of nothing is damage
        } else {
            if (pos + r.length > patch.size()) return std::nullopt;
            for (std::size_t i = 0; i < r.length; ++i)
                r.data.push_back(patch[pos + i]);
            pos += r.length;
        }
        contents.records.push_back(r);
    }
}

// Records are written in file order, so where two overlap the later one wins. One that reaches
// past the end grows the output, and a gap it leaves is filled with zeros.
std::optional<Bytes> referenceApplyIps(std::span<const std::uint8_t> patch,
                                       std::span<const std::uint8_t> original) {
    const auto contents = readIps(patch);
    if (!contents) return std::nullopt;
    Bytes out(original.begin(), original.end());
    for (const IpsRecord& r : contents->records) {
        if (out.size() < r.offset + r.length) out.resize(r.offset + r.length, 0);
        for (std::size_t i = 0; i < r.length; ++i)
            out[r.offset + i] = r.rle ? r.value : r.data[i];
    }
    // The length field only cuts.
    if (contents->newLength && *contents->newLength > out.size()) return std::nullopt;
    // A length equal to the current size changes nothing; a larger one has already been refused
    // above.
    if (contents->newLength) out.resize(*contents->newLength);
    return out;
}

// Runs are expanded while reading, so each record comes out as an offset with its literal bytes
// and the applier needs no case for them.
std::optional<std::vector<Ips32Record>> readIps32(std::span<const std::uint8_t> patch) {
    if (patch.size() < 5 || std::memcmp(patch.data(), "IPS32", 5) != 0) return std::nullopt;
    std::vector<Ips32Record> records;
    std::size_t at = 5;
    // `at` never passes the end of the patch, because each advance follows a check for that many
    // bytes; the subtraction cannot wrap.
    auto has = [&](std::size_t n) { return patch.size() - at >= n; };
    for (;;) {
        if (!has(4)) return std::nullopt;
        // These four bytes are tested before an offset is read, so they end the list wherever a
        // record could start. Anything after them makes the patch invalid.
        if (std::memcmp(patch.data() + at, "EEOF", 4) == 0) {
            if (at + 4 != patch.size()) return std::nullopt;
            return records;
        }
        if (!has(6)) return std::nullopt;
        std::uint64_t offset = 0;
        for (int i = 0; i < 4; ++i)
            offset = offset * 256 + patch[at + i];
        const std::size_t size = patch[at + 4] * 256u + patch[at + 5];
        at += 6;
        Bytes data;
        if (size == 0) {
            if (!has(3)) return std::nullopt;
            const std::size_t count = patch[at] * 256u + patch[at + 1];
            if (count == 0) return std::nullopt;
            data.assign(count, patch[at + 2]);
            at += 3;
        } else {
            if (!has(size)) return std::nullopt;
            data.assign(patch.begin() + static_cast<std::ptrdiff_t>(at),
                        patch.begin() + static_cast<std::ptrdiff_t>(at + size));
            at += size;
        }
        records.emplace_back(offset, std::move(data));
    }
}

std::optional<Bytes> referenceApplyIps32(std::span<const std::uint8_t> patch,
                                         std::span<const std::uint8_t> original) {
    const auto records = readIps32(patch);
    if (!records) return std::nullopt;
    Bytes result(original.begin(), original.end());
    for (const auto& [offset, data] : *records) {
        if (result.size() < offset + data.size()) result.resize(offset + data.size(), 0);
        std::copy(data.begin(), data.end(), result.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return result;
}

namespace {

// A read position inside `bytes` that stops at `end`, not at the end of the span. readBps sets
// `end` to the start of the checksums, so no number can run into them.
struct Cursor {
    std::span<const std::uint8_t> bytes;
    std::size_t pos, end;

    // A BPS number; nullopt when it runs past the end or past 62 bits.
    std::optional<std::uint64_t> number() {
        std::uint64_t data = 0, shift = 1;
        // Seven bits per byte, lowest group first; the high bit marks the last byte. Adding
        // `shift` after each unfinished byte gives every value a single encoding: 80h is 0, FFh is
        // 127, and 00h 80h is 128. Nine bytes at most keep the sum within 64 bits.
        for (int i = 0; i < 9; ++i) {
            if (pos >= end) return std::nullopt;
            const std::uint8_t x = bytes[pos++];
            data += (x & 0x7F) * shift;
            if (x & 0x80) return data;
            shift <<= 7;
            data += shift;
        }
        return std::nullopt;
    }
};

std::uint32_t little32(std::span<const std::uint8_t> b, std::size_t at) {
    // The top byte is widened to unsigned before its shift, since a value of 80h or more would not
    // fit in a signed int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

} // namespace

// Checks the patch's own checksum and structure only. Whether the actions fit the source and the
// target size is left to referenceApplyBps.
std::optional<BpsContents> readBps(std::span<const std::uint8_t> patch) {
    if (patch.size() < 4 + 12 || std::memcmp(patch.data(), "BPS1", 4) != 0) return std::nullopt;
    BpsContents c;
    const std::size_t footer = patch.size() - 12;
    c.sourceCrc = little32(patch, footer);
    c.targetCrc = little32(patch, footer + 4);
    c.patchCrc = little32(patch, footer + 8);
    // The patch checksum covers everything before itself, including the source and target
    // checksums.
    if (referenceCrc32(patch.first(patch.size() - 4)) != c.patchCrc) return std::nullopt;
    Cursor in{patch, 4, footer};
    // The declarators are evaluated left to right, which matches the order of the fields in the
    // patch; reordering them would swap the sizes.
    const auto sourceSize = in.number(), targetSize = in.number(), metadataSize = in.number();
    if (!sourceSize || !targetSize || !metadataSize) return std::nullopt;
    c.sourceSize = *sourceSize;
    c.targetSize = *targetSize;
    // Compared with the bytes left rather than added to the position, so a huge size cannot
    // overflow.
    if (*metadataSize > footer - in.pos) return std::nullopt;
    for (std::uint64_t i = 0; i < *metadataSize; ++i)
        c.metadata.push_back(static_cast<char>(patch[in.pos++]));
    while (in.pos < footer) {
        const auto data = in.number();
        if (!data) return std::nullopt;
        BpsAction a;
        // The low two bits are the kind and the rest is the length less one: 13 is kind 1 with
        // length 4. An action is thus never empty.
        a.kind = static_cast<int>(*data & 3);
        a.length = (*data >> 2) + 1;
        if (a.kind == 1) {
            if (a.length > footer - in.pos) return std::nullopt;
            for (std::uint64_t i = 0; i < a.length; ++i)
                a.data.push_back(patch[in.pos++]);
        } else if (a.kind >= 2) {
            const auto move = in.number();
            if (!move) return std::nullopt;
            // The lowest bit is the sign: 4 moves by +2, 5 by -2.
            const auto distance = static_cast<std::int64_t>(*move >> 1);
            a.move = (*move & 1) ? -distance : distance;
        }
        c.actions.push_back(std::move(a));
    }
    return c;
}

std::optional<Bytes> referenceApplyBps(std::span<const std::uint8_t> patch,
                                       std::span<const std::uint8_t> source) {
    const auto c = readBps(patch);
    if (!c || c->sourceSize != source.size() || c->sourceCrc != referenceCrc32(source))
        return std::nullopt;
    Bytes out;
    // Each copy position lasts from one action to the next; a move is relative to where the
    // previous copy of the same kind stopped.
    std::int64_t sourceRel = 0, targetRel = 0;
    for (const BpsAction& a : c->actions) {
        // Keeps the output from ever exceeding the target size, so this subtraction cannot wrap on
        // the next action either.
        if (a.length > c->targetSize - out.size()) return std::nullopt;
        for (std::uint64_t i = 0; i < a.length; ++i) {
            const std::size_t at = out.size();
            switch (a.kind) {
            case 0:
                if (at >= source.size()) return std::nullopt;
                out.push_back(source[at]);
                break;
            case 1:
                out.push_back(a.data[i]);
                break;
            case 2:
                if (i == 0) sourceRel += a.move;
                if (sourceRel < 0 || sourceRel >= static_cast<std::int64_t>(source.size()))
                    return std::nullopt;
                out.push_back(source[static_cast<std::size_t>(sourceRel++)]);
                break;
            // Copies from the output itself one byte at a time, so the range may overlap what is
            // being written. With a single byte A in the output, position 0 and length 4 give
            // AAAAA.
            case 3:
                if (i == 0) targetRel += a.move;
                if (targetRel < 0 || targetRel >= static_cast<std::int64_t>(at))
                    return std::nullopt;
                out.push_back(out[static_cast<std::size_t>(targetRel++)]);
                break;
            }
        }
    }
    // The loop only prevents too much output; actions that stop short of the target size are
    // caught here.
    if (out.size() != c->targetSize || referenceCrc32(out) != c->targetCrc) return std::nullopt;
    return out;
}

// Picks the format by its first five bytes. Everything else goes to the BPS path, which checks its
// own signature, so an unknown format ends as nullopt.
std::optional<Bytes> referenceApply(std::span<const std::uint8_t> patch,
                                    std::span<const std::uint8_t> original) {
    if (patch.size() >= 5 && std::memcmp(patch.data(), "PATCH", 5) == 0)
        return referenceApplyIps(patch, original);
    if (patch.size() >= 5 && std::memcmp(patch.data(), "IPS32", 5) == 0)
        return referenceApplyIps32(patch, original);
    return referenceApplyBps(patch, original);
}

} // namespace quibex::test
