// ips_patch.cpp: IPS patches and their wide form, IPS32. After "PATCH" come
// records: a three-byte offset and a two-byte length (both high byte first)
// and that many bytes, or a length of 0, a two-byte count and one byte
// repeated that many times (RLE). "EOF" ends them; three more bytes, when
// present, are the length of the result. A record cannot start at 454F46h:
// its offset would read as "EOF". IPS32 is the same with "IPS32", four-byte
// offsets and "EEOF" (so no record at 45454F46h), and no length field.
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

constexpr std::size_t maxRecord = 0xFFFF;

// What the two forms differ in.
struct Width {
    PatchFormat format;
    const char* name;
    std::string_view magic, end;
    std::size_t offsetBytes;
    std::uint64_t reach;     // offsets stay below it
    std::uint64_t endOffset; // the offset that reads as the end
    std::size_t recordHeader() const { return offsetBytes + 2; }
    std::size_t rleRecord() const { return offsetBytes + 5; }
};

constexpr Width ipsWidth{PatchFormat::ips,       "IPS",   "PATCH", "EOF", 3,
                         std::uint64_t{1} << 24, 0x454F46};
constexpr Width ips32Width{PatchFormat::ips32,     "IPS32",   "IPS32", "EEOF", 4,
                           std::uint64_t{1} << 32, 0x45454F46};

const Width& widthOf(PatchFormat format) {
    return format == PatchFormat::ips32 ? ips32Width : ipsWidth;
}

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
                               std::span<const std::uint8_t> modified, std::size_t recordHeader,
                               ProgressSteps& steps) {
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
void addRecords(std::vector<Piece>& pieces, const std::uint8_t* bytes, Range range,
                const Width& width) {
    const std::size_t recordHeader = width.recordHeader(), rleRecord = width.rleRecord();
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

// Moves the record that would start at the offset that reads as the end
// (454F46h, 45454F46h) one byte later, into the record before it, or one
// byte earlier, rewriting the modified byte before it; both write only
// bytes of the modified file.
void avoidEofOffset(std::vector<Piece>& pieces, std::span<const std::uint8_t> modified,
                    std::size_t eofOffset) {
    const auto it = std::find_if(pieces.begin(), pieces.end(),
                                 [eofOffset](const Piece& p) { return p.start == eofOffset; });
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
    // bytes before and at the offset go in a record of their own.
    ++piece.start;
    --piece.length;
    const Piece two{eofOffset - 1, 2, false};
    if (piece.length == 0)
        *it = two;
    else
        pieces.insert(it, two);
}

// `count` bytes of `v`, high byte first.
void putHigh(std::vector<std::uint8_t>& out, std::uint64_t v, std::size_t count) {
    for (std::size_t i = count; i-- > 0;)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put16(std::vector<std::uint8_t>& out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

std::uint64_t getHigh(const std::uint8_t* p, std::size_t count) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < count; ++i)
        v = v << 8 | p[i];
    return v;
}

std::size_t get16(const std::uint8_t* p) {
    return std::size_t{p[0]} << 8 | p[1];
}

} // namespace

namespace {

std::vector<std::uint8_t> createWithWidth(std::span<const std::uint8_t> original,
                                          std::span<const std::uint8_t> modified,
                                          const PatchProgress& progress, const Width& width) {
    ProgressSteps steps(progress, modified.size());
    const bool shorter = modified.size() < original.size();
    if (shorter && width.format == PatchFormat::ips32)
        throw PatchError("Il file modificato e' piu' corto dell'originale: una patch IPS32 non "
                         "puo' accorciarlo; usare BPS.");
    const std::vector<Range> runs = changedRuns(original, modified, width.recordHeader(), steps);
    if (!runs.empty() && runs.back().end > width.reach) {
        const auto first = std::find_if(runs.begin(), runs.end(),
                                        [&](const Range& r) { return r.end > width.reach; });
        const std::uint64_t at = std::max<std::uint64_t>(first->start, width.reach);
        if (width.format == PatchFormat::ips32)
            throw PatchError("I file differiscono all'offset " + hexOffset(at) +
                             ": una patch IPS32 arriva solo fino a 0xFFFFFFFF; usare BPS.");
        throw PatchReachError("I file differiscono all'offset " + hexOffset(at) +
                                  ": una patch IPS arriva solo fino a 0xFFFFFF; usare --ips32 o "
                                  "una patch .bps.",
                              at);
    }
    if (shorter && modified.size() >= width.reach)
        throw PatchError("Il file modificato e' piu' corto ma lungo " + hexOffset(modified.size()) +
                         " byte: una patch IPS scrive lunghezze fino a 0xFFFFFF; usare BPS.");

    std::vector<Piece> pieces;
    for (const Range& r : runs)
        addRecords(pieces, modified.data(), r, width);
    avoidEofOffset(pieces, modified, width.endOffset);

    std::vector<std::uint8_t> out(width.magic.begin(), width.magic.end());
    for (const Piece& p : pieces) {
        putHigh(out, p.start, width.offsetBytes);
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
    out.insert(out.end(), width.end.begin(), width.end.end());
    if (shorter) putHigh(out, modified.size(), 3);
    steps.finished();
    return out;
}

} // namespace

std::vector<std::uint8_t> createIps(std::span<const std::uint8_t> original,
                                    std::span<const std::uint8_t> modified,
                                    const PatchProgress& progress) {
    return createWithWidth(original, modified, progress, ipsWidth);
}

std::vector<std::uint8_t> createIps32(std::span<const std::uint8_t> original,
                                      std::span<const std::uint8_t> modified,
                                      const PatchProgress& progress) {
    return createWithWidth(original, modified, progress, ips32Width);
}

// ---- reading ---------------------------------------------------------------

IpsContents readIpsContents(std::span<const std::uint8_t> patch) {
    const auto format = detectPatchFormat(patch);
    if (format != PatchFormat::ips && format != PatchFormat::ips32)
        throw PatchError("Il file non e' una patch IPS.");
    const Width& width = widthOf(*format);
    const std::string name = width.name;
    const std::uint8_t* p = patch.data();
    std::size_t pos = width.magic.size();
    auto left = [&] { return patch.size() - pos; };
    IpsContents contents;
    contents.format = *format;
    for (;;) {
        if (left() < width.end.size())
            throw PatchError("La patch " + name + " e' troncata: manca la fine (" +
                             std::string(width.end) + ").");
        if (std::memcmp(p + pos, width.end.data(), width.end.size()) == 0) {
            const std::size_t after = left() - width.end.size();
            if (after == 0) break;
            if (width.format == PatchFormat::ips32)
                throw PatchError("La patch IPS32 e' danneggiata: ha " + std::to_string(after) +
                                 " byte dopo EEOF.");
            if (after == 3) {
                contents.lengthField = getHigh(p + pos + 3, 3);
                break;
            }
            if (after < 3)
                throw PatchError("La patch IPS e' danneggiata: dopo EOF ha " +
                                 std::to_string(after) + " byte, e la lunghezza ne vuole 3.");
            // More: a record at 454F46h, as some creators write one.
        }
        const std::size_t recordAt = pos;
        auto truncated = [&] {
            return PatchError("La patch " + name + " e' troncata nel record a " +
                              hexOffset(recordAt) + " della patch.");
        };
        if (left() < width.recordHeader()) throw truncated();
        const std::uint64_t offset = getHigh(p + pos, width.offsetBytes);
        const std::size_t count = get16(p + pos + width.offsetBytes);
        pos += width.recordHeader();
        if (count != 0) {
            if (left() < count) throw truncated();
            contents.records.push_back({offset, count, pos, false});
            pos += count;
        } else {
            if (left() < 3) throw truncated();
            const std::size_t repeat = get16(p + pos);
            if (repeat == 0)
                throw PatchError("La patch " + name + " e' danneggiata: il record RLE a " +
                                 hexOffset(recordAt) + " della patch ripete un byte 0 volte.");
            contents.records.push_back({offset, repeat, pos + 2, true});
            pos += 3;
        }
    }
    return contents;
}

std::uint64_t IpsContents::resultLength(std::uint64_t originalSize) const {
    std::uint64_t length = originalSize;
    for (const IpsRecord& r : records)
        length = std::max(length, r.end());
    if (!lengthField) return length;
    if (*lengthField > length)
        throw PatchError("La patch IPS e' danneggiata: dopo EOF dichiara una lunghezza di " +
                         hexOffset(*lengthField) + " byte, ma il risultato ne ha " +
                         hexOffset(length) + " (quel campo puo' solo accorciare il file).");
    return *lengthField;
}

IpsResult::IpsResult(const IpsContents& contents, std::span<const std::uint8_t> patch,
                     const PatchSource& original)
    : contents_(contents), patch_(patch), original_(original),
      size_(contents.resultLength(original.size())) {
    const std::vector<IpsRecord>& records = contents.records;
    byOffset_.resize(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        byOffset_[i] = i;
    std::stable_sort(byOffset_.begin(), byOffset_.end(), [&](std::size_t x, std::size_t y) {
        return records[x].offset < records[y].offset;
    });
    for (const std::size_t i : byOffset_) {
        const std::uint64_t start = records[i].offset;
        const std::uint64_t end = std::min(records[i].end(), size_);
        if (start >= end) continue;
        if (!written_.empty() && start <= written_.back().end)
            written_.back().end = std::max(written_.back().end, end);
        else
            written_.push_back({start, end});
    }
}

void IpsResult::read(std::uint64_t from, std::span<std::uint8_t> out) const {
    const std::uint64_t to = from + out.size();
    // The original's bytes, 00 past its end.
    const std::uint64_t held = std::min(to, std::max(from, original_.size()));
    if (held > from) original_.read(from, out.first(static_cast<std::size_t>(held - from)));
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(held - from), out.end(), 0);
    // Then the records that reach into the piece, in the patch's order.
    const std::vector<IpsRecord>& records = contents_.records;
    const std::uint64_t earliest = from > maxRecord ? from - maxRecord : 0;
    auto it = std::lower_bound(
        byOffset_.begin(), byOffset_.end(), earliest,
        [&](std::size_t i, std::uint64_t value) { return records[i].offset < value; });
    std::vector<std::size_t> reaching;
    for (; it != byOffset_.end() && records[*it].offset < to; ++it)
        if (records[*it].end() > from) reaching.push_back(*it);
    std::sort(reaching.begin(), reaching.end());
    for (const std::size_t i : reaching) {
        const IpsRecord& r = records[i];
        const std::uint64_t start = std::max(r.offset, from), end = std::min(r.end(), to);
        std::uint8_t* at = out.data() + (start - from);
        const auto n = static_cast<std::size_t>(end - start);
        if (r.rle)
            std::memset(at, patch_[r.data], n);
        else
            std::memcpy(at, patch_.data() + r.data + (start - r.offset), n);
    }
}

bool IpsResult::writes(std::uint64_t from, std::uint64_t to) const {
    const auto it =
        std::upper_bound(written_.begin(), written_.end(), from,
                         [](std::uint64_t value, const Stretch& s) { return value < s.end; });
    return it != written_.end() && it->start <= from && it->end >= to;
}

// ---- applying ----------------------------------------------------------------

namespace {

// The original is copied into the output this much at a time, so that
// progress can be told.
constexpr std::uint64_t copyStep = std::uint64_t{8} << 20;

} // namespace

PreparedPatch prepareIps(std::span<const std::uint8_t> patch, PatchSource& original) {
    auto contents = std::make_shared<const IpsContents>(readIpsContents(patch));
    const std::uint64_t length = contents->resultLength(original.size());
    const std::optional<std::uint64_t> cut = contents->lengthField;

    PreparedPatch prepared;
    prepared.resultLength = length;
    prepared.checkOriginal = [] {}; // an IPS patch names no original
    const std::uint64_t originalSize = original.size();
    prepared.write = [patch, contents, cut, length, originalSize](PatchOutput& out,
                                                                  const PatchProgress& progress) {
        ProgressSteps steps(progress, length);
        for (std::uint64_t at = 0; at < originalSize;) {
            const std::uint64_t n = std::min(copyStep, originalSize - at);
            out.copyOriginal(at, at, n);
            at += n;
            steps.reached(at);
        }
        std::vector<std::uint8_t> run;
        for (const IpsRecord& r : contents->records) {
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
