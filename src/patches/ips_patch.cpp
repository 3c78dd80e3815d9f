// ips_patch.cpp: IPS patches. After "PATCH" come records: a three-byte
// offset and a two-byte length (both high byte first) and that many bytes,
// or a length of 0, a two-byte count and one byte repeated that many times
// (RLE). "EOF" ends them; three more bytes, when present, are the length of
// the result. A record cannot start at 454F46h: its offset would read as
// "EOF".
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "patches/patch.h"
#include "patches/patch_bytes.h"

namespace quibex {

using namespace patch_detail;

namespace {

// Offsets go up to FFFFFFh.
constexpr std::size_t ipsReach = std::size_t{1} << 24;
constexpr std::size_t eofOffset = 0x454F46;
constexpr std::size_t maxRecord = 0xFFFF;
constexpr std::size_t recordHeader = 5;
constexpr std::size_t rleRecord = 8;

struct Range {
    std::size_t start, end;
};

// One record to write: `length` bytes of the modified file from `start`, or
// (rle) `length` times the byte at `start`.
struct Piece {
    std::size_t start, length;
    bool rle;
    std::size_t end() const { return start + length; }
};

// The runs of bytes that differ, every byte past the original's end
// counting as different (so the result never depends on how an applier
// fills a gap). Runs closer than a record header are joined: the bytes
// between cost less than a new record.
std::vector<Range> changedRuns(std::span<const std::uint8_t> original,
                               std::span<const std::uint8_t> modified, ProgressSteps& steps) {
    std::vector<Range> runs;
    auto add = [&](std::size_t start, std::size_t end) {
        if (!runs.empty() && start - runs.back().end <= recordHeader)
            runs.back().end = end;
        else
            runs.push_back({start, end});
    };
    const std::size_t common = std::min(original.size(), modified.size());
    const std::uint8_t* a = original.data();
    const std::uint8_t* b = modified.data();
    for (std::size_t i = 0; i < common;) {
        i += matchLength(a + i, b + i, common - i);
        if (i == common) break;
        std::size_t j = i + 1;
        while (j < common && a[j] != b[j])
            ++j;
        add(i, j);
        i = j;
        steps.reached(i);
    }
    if (modified.size() > common) add(common, modified.size());
    return runs;
}

void addSplit(std::vector<Piece>& pieces, std::size_t start, std::size_t end, bool rle) {
    for (std::size_t p = start; p < end; p += maxRecord)
        pieces.push_back({p, std::min(maxRecord, end - p), rle});
}

// Splits a changed range into literal and RLE records. A run of one byte
// becomes an RLE record when that is shorter than carrying it: inside a
// literal stretch it also costs the header of the literal record after it.
void addRecords(std::vector<Piece>& pieces, const std::uint8_t* bytes, Range range) {
    std::size_t literalStart = range.start;
    for (std::size_t p = range.start; p < range.end;) {
        std::size_t q = p + 1;
        while (q < range.end && bytes[q] == bytes[p])
            ++q;
        const bool before = p > literalStart, after = q < range.end;
        const std::size_t extra = before && after ? recordHeader : 0;
        // Carried, the run costs its bytes, plus a header when it stands alone.
        const std::size_t carried = (q - p) + (before || after ? 0 : recordHeader);
        if (rleRecord + extra < carried) {
            addSplit(pieces, literalStart, p, false);
            addSplit(pieces, p, q, true);
            literalStart = q;
        }
        p = q;
    }
    addSplit(pieces, literalStart, range.end, false);
}

// Moves the record that would start at 454F46h one byte later, into the
// record before it, or one byte earlier, rewriting the modified byte at
// 454F45h; both write only bytes of the modified file.
void avoidEofOffset(std::vector<Piece>& pieces, std::span<const std::uint8_t> modified) {
    const auto it = std::find_if(pieces.begin(), pieces.end(),
                                 [](const Piece& p) { return p.start == eofOffset; });
    if (it == pieces.end()) return;
    Piece& piece = *it;
    const std::uint8_t value = modified[piece.start];
    if (it != pieces.begin()) {
        Piece& before = *(it - 1);
        if (before.end() == eofOffset && before.length < maxRecord &&
            (!before.rle || modified[before.start] == value)) {
            ++before.length;
            ++piece.start;
            --piece.length;
            if (piece.length == 0) pieces.erase(it);
            return;
        }
    }
    if (piece.length < maxRecord && (!piece.rle || modified[eofOffset - 1] == value)) {
        --piece.start;
        ++piece.length;
        return;
    }
    // A full record, or a run the byte before does not continue: the two
    // bytes 454F45h-454F46h go in a record of their own.
    ++piece.start;
    --piece.length;
    const Piece two{eofOffset - 1, 2, false};
    if (piece.length == 0)
        *it = two;
    else
        pieces.insert(it, two);
}

void put24(std::vector<std::uint8_t>& out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put16(std::vector<std::uint8_t>& out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

std::size_t get24(const std::uint8_t* p) {
    return std::size_t{p[0]} << 16 | std::size_t{p[1]} << 8 | p[2];
}

std::size_t get16(const std::uint8_t* p) {
    return std::size_t{p[0]} << 8 | p[1];
}

} // namespace

std::vector<std::uint8_t> createIps(std::span<const std::uint8_t> original,
                                    std::span<const std::uint8_t> modified,
                                    const PatchProgress& progress) {
    ProgressSteps steps(progress, modified.size());
    const std::vector<Range> runs = changedRuns(original, modified, steps);
    if (!runs.empty() && runs.back().end > ipsReach) {
        const auto first =
            std::find_if(runs.begin(), runs.end(), [](const Range& r) { return r.end > ipsReach; });
        throw PatchError("I file differiscono all'offset " +
                         hexOffset(std::max(first->start, ipsReach)) +
                         ": una patch IPS arriva solo fino a 0xFFFFFF.");
    }
    const bool shorter = modified.size() < original.size();
    if (shorter && modified.size() >= ipsReach)
        throw PatchError("Il file modificato e' piu' corto ma lungo " + hexOffset(modified.size()) +
                         " byte: una patch IPS scrive lunghezze fino a 0xFFFFFF.");

    std::vector<Piece> pieces;
    for (const Range& r : runs)
        addRecords(pieces, modified.data(), r);
    avoidEofOffset(pieces, modified);

    std::vector<std::uint8_t> out = {'P', 'A', 'T', 'C', 'H'};
    for (const Piece& p : pieces) {
        put24(out, p.start);
        if (p.rle) {
            put16(out, 0);
            put16(out, p.length);
            out.push_back(modified[p.start]);
        } else {
            put16(out, p.length);
            out.insert(out.end(), modified.begin() + static_cast<std::ptrdiff_t>(p.start),
                       modified.begin() + static_cast<std::ptrdiff_t>(p.end()));
        }
    }
    out.insert(out.end(), {'E', 'O', 'F'});
    if (shorter) put24(out, modified.size());
    steps.finished();
    return out;
}

namespace {

// One record of a patch being applied: `length` bytes of the patch from
// `data`, or (rle) `length` times the byte at `data`.
struct Record {
    std::size_t offset, length, data;
    bool rle;
};

// The original is copied into the output this much at a time, so that
// progress can be told.
constexpr std::uint64_t copyStep = std::uint64_t{8} << 20;

} // namespace

PreparedPatch prepareIps(std::span<const std::uint8_t> patch, PatchSource& original) {
    if (detectPatchFormat(patch) != PatchFormat::ips)
        throw PatchError("Il file non e' una patch IPS.");
    const std::uint8_t* p = patch.data();
    std::size_t pos = 5;
    auto left = [&] { return patch.size() - pos; };
    auto records = std::make_shared<std::vector<Record>>();
    std::uint64_t length = original.size();
    std::optional<std::uint64_t> cut;
    for (;;) {
        if (left() < 3) throw PatchError("La patch IPS e' troncata: manca la fine (EOF).");
        if (std::memcmp(p + pos, "EOF", 3) == 0) {
            pos += 3;
            if (left() == 3)
                cut = get24(p + pos);
            else if (left() != 0)
                throw PatchError("La patch IPS ha " + std::to_string(left()) +
                                 " byte dopo EOF: ne sono ammessi 3 (la lunghezza) o nessuno.");
            break;
        }
        const std::size_t recordAt = pos;
        auto truncated = [&] {
            return PatchError("La patch IPS e' troncata nel record a " + hexOffset(recordAt) +
                              " della patch.");
        };
        if (left() < 5) throw truncated();
        const std::size_t offset = get24(p + pos);
        const std::size_t count = get16(p + pos + 3);
        pos += 5;
        if (count != 0) {
            if (left() < count) throw truncated();
            records->push_back({offset, count, pos, false});
            pos += count;
        } else {
            if (left() < 3) throw truncated();
            records->push_back({offset, get16(p + pos), pos + 2, true});
            pos += 3;
        }
        length = std::max<std::uint64_t>(length, offset + records->back().length);
    }
    if (cut) length = *cut;

    PreparedPatch prepared;
    prepared.resultLength = length;
    prepared.checkOriginal = [] {}; // an IPS patch names no original
    const std::uint64_t originalSize = original.size();
    prepared.write = [patch, records, cut, length, originalSize](PatchOutput& out,
                                                                 const PatchProgress& progress) {
        ProgressSteps steps(progress, length);
        for (std::uint64_t at = 0; at < originalSize;) {
            const std::uint64_t n = std::min(copyStep, originalSize - at);
            out.copyOriginal(at, at, n);
            at += n;
            steps.reached(at);
        }
        std::vector<std::uint8_t> run;
        for (const Record& r : *records) {
            if (!r.rle) {
                out.write(r.offset, patch.subspan(r.data, r.length));
                continue;
            }
            run.assign(r.length, patch[r.data]);
            out.write(r.offset, run);
        }
        if (cut) out.resize(*cut);
        steps.finished();
    };
    return prepared;
}

std::vector<std::uint8_t> applyIps(std::span<const std::uint8_t> patch,
                                   std::span<const std::uint8_t> original,
                                   const PatchProgress& progress) {
    return applyInMemory(prepareIps, patch, original, progress);
}

} // namespace quibex
