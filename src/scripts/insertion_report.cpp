// insertion_report.cpp: the space measure and the report texts.
#include "scripts/insertion_report.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "scripts/chunked_extraction.h"
#include "scripts/extraction.h"
#include "text/numbers.h"
#include "text/utf8.h"

namespace quibex {

namespace {

// The string ends a region notes past its end, to join it with the region
// after it.
constexpr std::size_t joinEnds = 64;
// The string ends a region notes from its start: to join it with the region
// before it and to find the one asked for without reading it again.
constexpr std::size_t notedEnds = std::size_t{1} << 18;

struct Stopped {};

// The position of the `count`-th string end by an end code from `from`
// (a character start) on, among those before `before`; or how many there
// were and the last of them.
struct Walk {
    std::optional<FilePosition> found;
    std::size_t counted = 0;
    FilePosition last = 0;
};
Walk walkEnds(const TableSet& tables, const ByteSource& source, FilePosition from,
              FilePosition before, std::size_t count) {
    Walk w;
    if (from > source.length) return w;
    ExtractionOptions options;
    options.stringEnd = [&](FilePosition last, bool endCode, std::size_t) {
        if (!endCode) return;
        if (last >= before) throw Stopped{};
        ++w.counted;
        w.last = last;
        if (w.counted == count) {
            w.found = last;
            throw Stopped{};
        }
    };
    try {
        extractScript(tables, source, from, source.length, [](std::string_view) {}, options);
    } catch (const Stopped&) {
    }
    return w;
}

// A region read from a clean state at its first byte: its string ends
// before `before` (how many, the first few, the last) and the first few at
// or after it.
struct RegionEnds {
    std::size_t count = 0;
    std::vector<FilePosition> first, beyond;
    FilePosition last = 0;
    std::exception_ptr error;
};
void readRegion(const TableSet& tables, const ByteSource& source, FilePosition from,
                FilePosition before, RegionEnds& r) {
    ExtractionOptions options;
    options.stringEnd = [&](FilePosition last, bool endCode, std::size_t) {
        if (!endCode) return;
        if (last < before) {
            ++r.count;
            r.last = last;
            if (r.first.size() < notedEnds) r.first.push_back(last);
            return;
        }
        r.beyond.push_back(last);
        if (r.beyond.size() == joinEnds) throw Stopped{};
    };
    try {
        extractScript(tables, source, from, source.length, [](std::string_view) {}, options);
    } catch (const Stopped&) {
    } catch (...) {
        r.error = std::current_exception();
    }
}

// The `count`-th string end from `from` (a character start), on threads.
std::optional<FilePosition> sharedWalk(const TableSet& tables, const ByteSource& source,
                                       FilePosition from, std::size_t count,
                                       const SpaceMeasureOptions& options) {
    const Walk head =
        walkEnds(tables, source, from, from + std::max<std::int64_t>(1, options.firstStretch),
                 count);
    if (head.found) return head.found;
    const unsigned threads =
        options.threads != 0 ? options.threads : std::min(usableCpus(), 8u);
    // A string longer than the first stretch, or one CPU: on this thread.
    if (head.counted == 0 || threads < 2)
        return walkEnds(tables, source, from, source.length + 1, count).found;
    count -= head.counted;
    FilePosition p = head.last + 1; // a character start: the one after an end code
    const std::int64_t regionBytes = std::max<std::int64_t>(1, options.regionBytes);
    while (p <= source.length) {
        const std::int64_t window = std::min<std::int64_t>(source.length - p + 1,
                                                           regionBytes * threads);
        const auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(
            (window + regionBytes / 4) / (regionBytes / 4 + 1), 1, threads));
        std::vector<FilePosition> starts(n + 1);
        for (std::size_t j = 0; j <= n; ++j)
            starts[j] = p + window * static_cast<std::int64_t>(j) / static_cast<std::int64_t>(n);
        std::vector<RegionEnds> regions(n);
        {
            std::vector<std::thread> running;
            try {
                for (std::size_t j = 1; j < n; ++j)
                    running.emplace_back([&, j] {
                        readRegion(tables, source, starts[j], starts[j + 1], regions[j]);
                    });
            } catch (const std::system_error&) {
                for (std::thread& t : running)
                    t.join();
                return walkEnds(tables, source, p, source.length + 1, count).found;
            }
            readRegion(tables, source, starts[0], starts[1], regions[0]);
            for (std::thread& t : running)
                t.join();
        }
        for (const RegionEnds& r : regions)
            if (r.error) std::rethrow_exception(r.error);
        // Region 0 is read from a true state; each next one joins the true
        // reading at the first end code both take, or the rest is read on
        // this thread from the true state before the region.
        FilePosition lastTrue = 0;
        const std::vector<FilePosition>* trueBeyond = nullptr;
        for (std::size_t j = 0; j < n; ++j) {
            const RegionEnds& r = regions[j];
            std::size_t before = 0, joinedAt = 0; // true ends before the join, its index in r
            if (j > 0) {
                const auto& beyond = *trueBeyond;
                bool joined = false;
                for (std::size_t a = 0, b = 0; a < beyond.size() && b < r.first.size();) {
                    if (beyond[a] == r.first[b]) {
                        before = a;
                        joinedAt = b;
                        joined = true;
                        break;
                    }
                    if (beyond[a] < r.first[b])
                        ++a;
                    else
                        ++b;
                }
                if (!joined) {
                    // The true reading from the last end before the region.
                    const FilePosition at = lastTrue != 0 ? lastTrue + 1 : p;
                    return walkEnds(tables, source, at, source.length + 1, count).found;
                }
            }
            const std::size_t here = before + (r.count - joinedAt);
            if (count <= here) {
                if (count <= before) return (*trueBeyond)[count - 1];
                const std::size_t k = joinedAt + (count - before); // of the region's own
                if (k <= r.first.size()) return r.first[k - 1];
                return walkEnds(tables, source, starts[j], starts[j + 1], k).found;
            }
            count -= here;
            if (here > 0) lastTrue = r.count > joinedAt ? r.last : (*trueBeyond)[before - 1];
            trueBeyond = &r.beyond;
        }
        if (lastTrue == 0) return walkEnds(tables, source, p, source.length + 1, count).found;
        p = lastTrue + 1;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::int64_t> spaceForStrings(const ByteSource& source, const TableSet& tables,
                                            FileOffset offset, std::size_t endMarks,
                                            const SpaceMeasureOptions& options) {
    if (endMarks == 0) return std::nullopt;
    const CharTable& table = tables.active;
    // A modern table's end codes may have several bytes, and in a switching
    // set those of the other tables end a string too.
    const bool declared = table.format == TableFormat::modern
                              ? !modernEndKeys(tables).empty()
                              : codeOfHexKey(table.firstEnd).has_value();
    if (!declared || offset >= source.length) return std::nullopt;
    // The strings from the offset on, as extraction reads them: the
    // arguments of a control code, the second byte of a pair and the later
    // bytes of a long entry are never string ends, whatever their value.
    // Through a classic table the reading after an end code does not depend
    // on what came before it, so that regions can be joined there.
    const bool classic = !usesSwitching(tables) && table.format != TableFormat::modern;
    const std::optional<FilePosition> last =
        classic ? sharedWalk(tables, source, toPosition(offset), endMarks, options)
                : walkEnds(tables, source, toPosition(offset), source.length + 1, endMarks).found;
    if (!last) return std::nullopt;
    return toOffset(*last) + 1 - offset;
}

std::optional<std::int64_t> spaceForStrings(const RomFile& file, const TableSet& tables,
                                            FileOffset offset, std::size_t endMarks) {
    // Every byte read must still be in the file it was measured on.
    const std::int64_t length = file.length();
    const ByteSource source{length, [&file, length](FileOffset at, std::span<std::uint8_t> out) {
                                file.readInside(toPosition(at), out, length);
                            }};
    return spaceForStrings(source, tables, offset, endMarks);
}

std::string tooLongText(std::size_t bytes, std::int64_t space) {
    // The cast keeps the subtraction signed; 120 bytes for a space of 100 give 20 over.
    return "Il testo occupa " + std::to_string(bytes) + " byte, lo spazio e' di " +
           std::to_string(space) + " (" + std::to_string(static_cast<std::int64_t>(bytes) - space) +
           " byte oltre).";
}

std::string insertedText(FileOffset first, std::size_t count) {
    // An empty range has no last byte: the formula below would give `first` - 1.
    if (count == 0) return "Inseriti 0 byte.";
    // Both ends are included, so 4 bytes from offset 16 end at 19.
    return "Inseriti " + std::to_string(count) + " byte da 0x" + hexText(first) + " a 0x" +
           hexText(first + static_cast<FileOffset>(count) - 1) + ".";
}

std::string withoutCodeCount(const EncodedScript& e, TextEncoding encoding) {
    if (e.withoutCode == 0) return {};
    std::string character;
    for (const char32_t c : decodeText(encoding, e.firstWithoutCode))
        character += utf8Encode(c);
    return std::to_string(e.withoutCode) + (e.withoutCode == 1 ? " carattere" : " caratteri") +
           " senza codice (il primo: \xC2\xAB" + character + "\xC2\xBB, riga " +
           std::to_string(e.firstLine) + ")";
}

std::string withoutCodeText(const EncodedScript& e, TextEncoding encoding) {
    if (e.withoutCode == 0) return {};
    return " " + withoutCodeCount(e, encoding) + ".";
}

} // namespace quibex
