// patches_test.cpp: IPS and BPS patches, made by the program and applied both
// by the program and by the tests' own reader, on hand-made cases whose
// bytes are known, on the offsets IPS cannot use, on damaged and truncated
// patches, and on random pairs of files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "base/errors.h"
#include "base/rom_file.h"
#include "patches/patch.h"
#include "patches/patch_files.h"
#include "support/reference_patches.h"
#include "support/session.h"

using namespace quibex;
using namespace quibex::test;

namespace {

// A literal turns into a view that ends at its first NUL, so zero bytes cannot be written inside
// the text; the tests append them as Bytes{0, ...}.
Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The left operand is a copy that takes on the bytes of the right one, so a chain of + builds a
// patch and leaves the named parts as they were.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes repeated(std::size_t count, std::uint8_t value) {
    return Bytes(count, value);
}

// Takes one number from rng per byte and keeps its low eight bits. The generator is passed by
// reference and goes on from where it stood, so with fixed seeds the tests see the same bytes in
// each run, and an added call changes the data made after it.
Bytes randomBytes(std::size_t size, std::mt19937& rng) {
    Bytes b(size);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(rng());
    return b;
}

// A copy in a heap block of exactly its size, so that a read past its end
// is caught by the address sanitizer.
class Exact {
  public:
    // An empty block still gets one byte of heap, while size_ stays 0, so span() has a real
    // address and no length.
    explicit Exact(const Bytes& b)
        : size_(b.size()), data_(new std::uint8_t[std::max<std::size_t>(b.size(), 1)]) {
        // data() of an empty vector may be null, which memcpy does not allow even for a length of
        // 0.
        if (!b.empty()) std::memcpy(data_.get(), b.data(), b.size());
    }
    // The span borrows data_, so the Exact has to live until the applier has returned.
    std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }

  private:
    std::size_t size_;
    std::unique_ptr<std::uint8_t[]> data_;
};

// A text block of the kind a translation changes: Italian with accents,
// Cyrillic and kana, in UTF-8, with end codes between the lines.
Bytes scriptText() {
    const std::string_view lines[] = {
        "Benvenuto nella citta' di Lumeria! Perche' sei qui?",
        "\xC3\x88 tardi: la nave \xC3\xA8 gi\xC3\xA0 partita.",
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, "
        "\xD0\xB3\xD0\xB5\xD1\x80\xD0\xBE\xD0\xB9!",
        "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE3\x80\x81\xE5\x8B\x87"
        "\xE8\x80\x85\xE3\x81\x95\xE3\x81\xBE\xE3\x80\x82",
    };
    Bytes out;
    // The four lines with their end codes take 147 bytes, so forty rounds make 5880. The block
    // repeats itself, which gives a creator many matches to choose from.
    for (int round = 0; round < 40; ++round)
        for (std::string_view line : lines) {
            out = out + bytesOf(line);
            out.push_back(0x00);
        }
    return out;
}

// A ROM-like image: code-like random bytes, padding and a script block.
Bytes romImage(std::size_t size, std::mt19937& rng) {
    Bytes rom = randomBytes(size, rng);
    const Bytes text = scriptText();
    // Only an image more than four times as long as the text, that is above 23520 bytes, holds the
    // script block; it starts a third of the way in and so ends before the padding. Shorter images
    // are random bytes, with padding above 1024.
    if (size > 4 * text.size()) std::copy(text.begin(), text.end(), rom.begin() + size / 3);
    if (size > 1024) std::fill(rom.end() - 512, rom.end(), 0xFF);
    return rom;
}

// Holds a patch against two appliers. The program's own reads from blocks of the exact size; the
// reference would show a mistake that the program's creator and applier share. A refusal by the
// reference gives an empty optional, which is unequal to target.
void expectApplies(const Bytes& patch, const Bytes& original, const Bytes& target) {
    const Exact exactPatch(patch), exactOriginal(original);
    EXPECT_EQ(applyPatch(exactPatch.span(), exactOriginal.span()), target) << "program";
    EXPECT_EQ(referenceApply(patch, original), target) << "reference";
}

// Gives the message of a refusal as text to compare. Exceptions of another type are not caught
// here, so they fail the test; a patch that is accepted gives the fixed text "(no error)", which
// the truncation test looks for.
std::string errorOf(const Bytes& patch, const Bytes& original) {
    const Exact exactPatch(patch), exactOriginal(original);
    try {
        applyPatch(exactPatch.span(), exactOriginal.span());
    } catch (const PatchError& e) {
        return e.what();
    }
    return "(no error)";
}

// Eight upper-case digits with leading zeros, the form in which the expected messages write a
// CRC32.
std::string hex8(std::uint32_t v) {
    char text[12];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(v));
    return text;
}

// Puts the parts between the PATCH header and the EOF mark; ips({}) is the patch of 8 bytes that
// changes nothing. A length field goes after EOF, so cases that need one add its three bytes to
// what this returns.
Bytes ips(std::initializer_list<Bytes> parts) {
    Bytes out = bytesOf("PATCH");
    for (const Bytes& p : parts)
        out = out + p;
    return out + bytesOf("EOF");
}

// A record header: three offset bytes, two length bytes.
Bytes rec(std::size_t offset, std::size_t length) {
    // The high byte comes first: rec(20, 2) is 00 00 14 00 02. An offset keeps 24 bits and a
    // length 16; higher bits are dropped.
    return {static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 8),
            static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length)};
}

// A length of 0 marks the record as RLE; the count and the value follow, 8 bytes altogether.
// rle(10, 4, 'Z') is 00 00 0A 00 00 00 04 5A.
Bytes rle(std::size_t offset, std::size_t count, std::uint8_t value) {
    return rec(offset, 0) +
           Bytes{static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count), value};
}

// The kind is the low two bits of an action's number: 0 SourceRead, 1 TargetRead, 2 SourceCopy, 3
// TargetCopy.
int countKind(const BpsContents& c, int kind) {
    return static_cast<int>(std::count_if(c.actions.begin(), c.actions.end(),
                                          [&](const BpsAction& a) { return a.kind == kind; }));
}

// Replaces the patch CRC32 after the patch has been changed.
void resealBps(Bytes& patch) {
    // The sum covers the patch up to its own last four bytes and is stored there low byte first.
    // The patch must be at least four bytes long.
    const std::uint32_t crc = referenceCrc32(std::span(patch).first(patch.size() - 4));
    for (int i = 0; i < 4; ++i)
        patch[patch.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

} // namespace

TEST(PatchFormat, ComesFromTheNameOrTheHeader) {
    struct Case {
        std::string_view name;
        std::optional<PatchFormat> format;
    };
    // The last extension decides, in upper or lower case; a name without the dot, or with a
    // character missing from the extension, has no format.
    const Case names[] = {{"traduzione.ips", PatchFormat::ips},
                          {"T.IPS", PatchFormat::ips},
                          {"grande.ips32", PatchFormat::ips32},
                          {"G.IpS32", PatchFormat::ips32},
                          {"x.ips3", std::nullopt},
                          {"x.Bps", PatchFormat::bps},
                          {"dir.d/a b.bPS", PatchFormat::bps},
                          {"x.ups", std::nullopt},
                          {"xips", std::nullopt},
                          {"x.ips.txt", std::nullopt},
                          {"", std::nullopt}};
    for (const auto& [name, format] : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(patchFormatForName(name), format);
    }
    // The first bytes alone decide here: the rest of the patch need not be complete. A header cut
    // by a character is not recognised.
    EXPECT_EQ(detectPatchFormat(bytesOf("PATCHEOF")), PatchFormat::ips);
    EXPECT_EQ(detectPatchFormat(bytesOf("BPS1\x80")), PatchFormat::bps);
    EXPECT_EQ(detectPatchFormat(bytesOf("IPS32EEOF")), PatchFormat::ips32);
    EXPECT_EQ(detectPatchFormat(bytesOf("IPS3")), std::nullopt);
    EXPECT_EQ(detectPatchFormat(bytesOf("PATC")), std::nullopt);
    EXPECT_EQ(detectPatchFormat(bytesOf("UPS1")), std::nullopt);
    // Without a known header applyPatch stops with a message that names the formats it reads,
    // instead of trying one of them.
    EXPECT_EQ(errorOf(bytesOf("UPS1xxxxxxxxxxxxxxxx"), {}),
              "Il file non e' una patch IPS, IPS32 o BPS.");
}

TEST(PatchCrc, IsTheCrc32OfZipFiles) {
    // CBF43926 is the standard check value of this CRC32 for the nine digits, so the program's sum
    // does not rest on the reference alone.
    EXPECT_EQ(crc32Of(bytesOf("123456789")), 0xCBF43926u);
    std::mt19937 rng(5);
    const Bytes b = randomBytes(100000, rng);
    EXPECT_EQ(crc32Of(b), referenceCrc32(b));
}

TEST(IpsCreate, WritesTheRecordsOfTheChangedRuns) {
    struct Case {
        const char* name;
        Bytes original, modified, patch;
    };
    const Bytes abc = bytesOf("ABCDEFGH");
    const Bytes x40 = repeated(40, 'x');
    // Lays part over a copy of b at the given offset, lengthening the copy first when part would
    // end past it; the shared x40 stays unchanged.
    auto with = [](Bytes b, std::size_t at, const Bytes& part) {
        if (b.size() < at + part.size()) b.resize(at + part.size());
        std::copy(part.begin(), part.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    // These two stand on either side of the choice between one record and three. Carrying the 17
    // bytes of runOf13 costs 5 + 17 = 22, and splitting them costs 7 + 8 + 7 = 22 as well, so they
    // stay together; with 14 it is 23 against 22 and the run gets a record of its own.
    const Bytes runOf13 = bytesOf("AB") + repeated(13, 'Z') + bytesOf("CD");
    const Bytes runOf14 = bytesOf("AB") + repeated(14, 'Z') + bytesOf("CD");
    // A tie goes to carrying the bytes in one record. A run of 3 costs 8 either way, a run of 4
    // costs 9 against 8. After two changed bytes a run of 8 costs 15 either way, a run of 9 costs
    // 16 against 15. Changes at 2 and 8 are joined for 5 + 7 = 12, the same as two records of 6;
    // at 2 and 9 joining would cost 13.
    const Case cases[] = {
        {"identical", abc, abc, ips({})},
        {"first byte", abc, bytesOf("XBCDEFGH"), ips({rec(0, 1) + bytesOf("X")})},
        {"last byte", abc, bytesOf("ABCDEFGX"), ips({rec(7, 1) + bytesOf("X")})},
        {"growth", bytesOf("ABC"), bytesOf("ABCDE"), ips({rec(3, 2) + bytesOf("DE")})},
        // Added zeros are written too: no applier's gap filling is relied on.
        {"growth by zeros", bytesOf("ABC"), bytesOf("ABC") + repeated(6, 0), ips({rle(3, 6, 0)})},
        {"shrinkage", bytesOf("ABCDEF"), bytesOf("ABC"), ips({}) + Bytes{0, 0, 3}},
        {"shrinkage and a change", bytesOf("ABCDEF"), bytesOf("AXC"),
         ips({rec(1, 1) + bytesOf("X")}) + Bytes{0, 0, 3}},
        {"empty modified", abc, {}, ips({}) + Bytes{0, 0, 0}},
        {"empty original", {}, bytesOf("AB"), ips({rec(0, 2) + bytesOf("AB")})},
        // A run alone: RLE (8 bytes) only when shorter than carrying it (5 + n).
        {"run of 3 carried", x40, with(x40, 10, repeated(3, 'Z')),
         ips({rec(10, 3) + bytesOf("ZZZ")})},
        {"run of 4 as RLE", x40, with(x40, 10, repeated(4, 'Z')), ips({rle(10, 4, 'Z')})},
        // A run at the edge of changed bytes costs its bytes carried.
        {"run of 8 after text carried", x40, with(x40, 4, bytesOf("AB") + repeated(8, 'Z')),
         ips({rec(4, 10) + bytesOf("AB") + repeated(8, 'Z')})},
        {"run of 9 after text as RLE", x40, with(x40, 4, bytesOf("AB") + repeated(9, 'Z')),
         ips({rec(4, 2) + bytesOf("AB"), rle(6, 9, 'Z')})},
        // Inside changed bytes it also costs a new record after it.
        {"run of 13 inside carried", x40, with(x40, 4, runOf13), ips({rec(4, 17) + runOf13})},
        {"run of 14 inside as RLE", x40, with(x40, 4, runOf14),
         ips({rec(4, 2) + bytesOf("AB"), rle(6, 14, 'Z'), rec(20, 2) + bytesOf("CD")})},
        // Five unchanged bytes between two changes cost no more than a header.
        {"close changes joined", x40, with(with(x40, 2, bytesOf("A")), 8, bytesOf("B")),
         ips({rec(2, 7) + bytesOf("Axxxxx") + bytesOf("B")})},
        {"far changes apart", x40, with(with(x40, 2, bytesOf("A")), 9, bytesOf("B")),
         ips({rec(2, 1) + bytesOf("A"), rec(9, 1) + bytesOf("B")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes patch = createIps(c.original, c.modified);
        // Compared byte by byte, since a larger or differently cut patch could apply just as well.
        EXPECT_EQ(patch, c.patch);
        expectApplies(patch, c.original, c.modified);
    }
}

TEST(IpsCreate, NoRecordStartsWhereItsOffsetReadsEof) {
    // The three bytes of this offset are the letters EOF, so a record that starts there could be
    // taken for the end of the patch. The creator has to start such a record somewhere else.
    constexpr std::size_t eof = 0x454F46;
    std::mt19937 rng(11);
    Bytes original = randomBytes(eof + 0x30000, rng);
    // A fixed value other than EE, so that in the cases below the byte before the offset does not
    // continue the run.
    original[eof - 1] = 0x12;
    struct Case {
        const char* name;
        // Bytes from "from" up to runFrom are complemented, those from runFrom up to "to" are set
        // to EE. With from equal to runFrom there is just the run; with runFrom equal to to there
        // is none.
        std::size_t from, runFrom, to; // bytes changed, then a run of EE
        std::size_t patchSize;
    };
    // The sums read header, records, EOF. For "a run", a record of two bytes starts at eof - 1 and
    // costs 7, then an RLE record of 8 takes the other 39. For "a full record before", a record of
    // FFFF bytes would end just before eof, so one byte more than the changed ones is carried to
    // let the next record start elsewhere. For "full runs", 131071 bytes are left after the first
    // record, one more than two RLE records hold, hence three.
    const Case cases[] = {
        {"one byte", eof, eof + 1, eof + 1, 5 + 5 + 2 + 3},
        {"a run", eof, eof, eof + 40, 5 + 7 + 8 + 3},
        {"a run after carried bytes", eof - 6, eof, eof + 40, 5 + 12 + 8 + 3},
        {"a full record before", eof - 0xFFFF, eof + 10, eof + 10, 5 + 5 + 0xFFFF + 16 + 3},
        {"full runs", eof, eof, eof + 0x20000, 5 + 7 + 3 * 8 + 3},
        {"ending there", eof - 10, eof, eof, 5 + 15 + 3},
        {"ending one past", eof - 10, eof + 1, eof + 1, 5 + 16 + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes modified = original;
        // The complement cannot equal the original byte, so each of these bytes is a real change.
        for (std::size_t i = c.from; i < c.runFrom; ++i)
            modified[i] = static_cast<std::uint8_t>(~original[i]);
        std::fill(modified.begin() + static_cast<std::ptrdiff_t>(c.runFrom),
                  modified.begin() + static_cast<std::ptrdiff_t>(c.to), 0xEE);
        const Bytes patch = createIps(original, modified);
        EXPECT_EQ(patch.size(), c.patchSize);
        // The records are taken apart as well, since a patch could apply correctly here and still
        // hold the offset to be avoided.
        const auto contents = readIps(patch);
        ASSERT_TRUE(contents.has_value());
        for (const test::IpsRecord& r : contents->records) {
            EXPECT_NE(r.offset, eof);
            EXPECT_LE(r.length, 0xFFFFu);
        }
        expectApplies(patch, original, modified);
    }
    // A run the unchanged byte before continues starts one byte earlier.
    Bytes modified = original;
    // Both files now have EE before eof, so the creator can take that byte into the run: one RLE
    // record of 41 from eof - 1 instead of two records. original is changed here, after the cases
    // above have used it.
    modified[eof - 1] = 0xEE;
    original[eof - 1] = 0xEE;
    std::fill(modified.begin() + eof, modified.begin() + eof + 40, 0xEE);
    const Bytes patch = createIps(original, modified);
    EXPECT_EQ(patch, ips({rle(eof - 1, 41, 0xEE)}));
    expectApplies(patch, original, modified);
}

TEST(IpsCreate, RecordsHoldAtMostFFFFBytes) {
    std::mt19937 rng(3);
    const Bytes original(300000, 0x00);
    // Random bytes, which have to be carried; one long run, which suits RLE records; and growth
    // past the end of the original. 200000 bytes need four records or more, since three hold
    // 196605.
    const Bytes changed[] = {randomBytes(200000, rng) + Bytes(100000, 0x00),
                             repeated(200000, 0x41) + Bytes(100000, 0x00),
                             original + randomBytes(70000, rng)};
    for (const Bytes& modified : changed) {
        SCOPED_TRACE(modified.size());
        const Bytes patch = createIps(original, modified);
        const auto contents = readIps(patch);
        ASSERT_TRUE(contents.has_value());
        for (const test::IpsRecord& r : contents->records) {
            EXPECT_LE(r.length, 0xFFFFu);
            // An empty record would change nothing, and its length of 0 would read as the mark of
            // RLE.
            EXPECT_GT(r.length, 0u);
        }
        expectApplies(patch, original, modified);
    }
}

TEST(IpsCreate, RefusesWhatItsOffsetsAndLengthCannotHold) {
    // The first offset that three bytes cannot hold; FFFFFF is the last one they can.
    constexpr std::size_t reach = 0x1000000;
    struct Case {
        const char* name;
        std::size_t originalSize, modifiedSize;
        std::size_t changedAt; // 0: no change in the common bytes
        const char* error;     // nullptr: the patch is made
    };
    // An error names the first difference IPS cannot reach. Growth from FFFFF0 past the limit is
    // named at 1000000, while growth of a file of 1000010 bytes is named at its old end. Growth to
    // exactly 1000000 bytes still works, as its last byte lies at FFFFFF; a shortened file may be
    // one byte less, as its length itself has to fit in three bytes.
    const Case cases[] = {
        {"change at FFFFFF", reach + 16, reach + 16, reach - 1, nullptr},
        {"change at 1000000", reach + 16, reach + 16, reach,
         "I file differiscono all'offset 0x1000000: una patch IPS arriva solo fino a 0xFFFFFF; "
         "usare --ips32 o una patch .bps."},
        {"growth to 1000000 bytes", reach - 16, reach, 0, nullptr},
        {"growth past it", reach - 16, reach + 1, 0,
         "I file differiscono all'offset 0x1000000: una patch IPS arriva solo fino a 0xFFFFFF; "
         "usare --ips32 o una patch .bps."},
        {"growth of a longer file", reach + 16, reach + 17, 0,
         "I file differiscono all'offset 0x1000010: una patch IPS arriva solo fino a 0xFFFFFF; "
         "usare --ips32 o una patch .bps."},
        {"shrinkage to FFFFFF bytes", reach + 16, reach - 1, 0, nullptr},
        {"shrinkage to 1000000 bytes", reach + 16, reach, 0,
         "Il file modificato e' piu' corto ma lungo 0x1000000 byte: una patch IPS scrive "
         "lunghezze fino a 0xFFFFFF; usare BPS."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes original(c.originalSize, 0x11);
        Bytes modified(c.modifiedSize, 0x11);
        if (c.changedAt != 0) modified[c.changedAt] = 0x22;
        if (c.error == nullptr) {
            const Bytes patch = createIps(original, modified);
            // The files have about 16 MiB but differ in a few bytes, or in their length alone; a
            // patch that carried much unchanged data would be far larger.
            EXPECT_LT(patch.size(), 40u);
            expectApplies(patch, original, modified);
        } else {
            try {
                createIps(original, modified);
                ADD_FAILURE() << "no error";
            } catch (const PatchError& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
        }
    }
}

TEST(IpsApply, ReadsPatchesMadeElsewhere) {
    struct Case {
        const char* name;
        Bytes patch, original, result;
    };
    // Records are applied in the order they stand in: abcde is laid over the X written at 4 before
    // it, and the Y at 5 stays. A write past the end first lengthens the result with zeros, and a
    // length after EOF is applied last.
    const Case cases[] = {
        {"records out of order, overlapping",
         ips({rec(4, 2) + bytesOf("XY"), rec(0, 5) + bytesOf("abcde")}), bytesOf("ABCDEFGH"),
         bytesOf("abcdeYGH")},
        {"a record past the end fills the gap with zeros", ips({rec(6, 1) + bytesOf("Z")}),
         bytesOf("ABC"), bytesOf("ABC") + Bytes{0, 0, 0} + bytesOf("Z")},
        {"RLE", ips({rle(1, 3, '-')}), bytesOf("ABCDEF"), bytesOf("A---EF")},
        {"length field cuts", ips({rec(0, 1) + bytesOf("a")}) + Bytes{0, 0, 2}, bytesOf("ABCD"),
         bytesOf("aB")},
        {"length field of the result's own length",
         ips({rec(5, 1) + bytesOf("Z")}) + Bytes{0, 0, 6}, bytesOf("AB"),
         bytesOf("AB") + Bytes{0, 0, 0} + bytesOf("Z")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectApplies(c.patch, c.original, c.result);
    }
    // Some creators write a record at 454F46h: "EOF" with more than the
    // three bytes of a length after it is that record's offset.
    constexpr std::size_t eof = 0x454F46;
    Bytes original(eof + 16, 0x11);
    Bytes result = original;
    result[2] = 'a';
    result[eof] = 'E';
    result[eof + 1] = 'F';
    std::fill(result.begin() + eof + 4, result.begin() + eof + 8, '-');
    const Bytes patch =
        ips({rec(2, 1) + bytesOf("a"), rec(eof, 2) + bytesOf("EF"), rle(eof + 4, 4, '-')});
    // Makes sure that the patch really holds the difficult spot: after PATCH and a record of 6
    // bytes, the letters EOF stand at 11 where a record begins, with more than three bytes behind
    // them.
    ASSERT_EQ(Bytes(patch.begin() + 11, patch.begin() + 14), bytesOf("EOF"));
    expectApplies(patch, original, result);
    // That record, then a length field.
    const Bytes andCut = ips({rec(eof, 2) + bytesOf("EF")}) + Bytes{0x45, 0x4F, 0x47};
    result = original;
    result[eof] = 'E';
    // The field 45 4F 47 is eof + 1, so the result keeps the E at eof and loses the F.
    result.resize(eof + 1);
    expectApplies(andCut, original, result);
}

TEST(IpsApply, RefusesMalformedPatches) {
    struct Case {
        const char* name;
        Bytes patch;
        std::string_view error;
    };
    // The messages give the place in the patch where the record starts: 0x5 is just after PATCH,
    // and 0xD comes after a first record of 5 + 3 bytes. A length after EOF may not exceed the
    // result: a record of one byte at 8 makes 9 bytes, so 10 is refused.
    const Case cases[] = {
        {"no EOF", bytesOf("PATCH"), "La patch IPS e' troncata: manca la fine (EOF)."},
        {"half an EOF", bytesOf("PATCHEO"), "La patch IPS e' troncata: manca la fine (EOF)."},
        {"record header cut", bytesOf("PATCH") + Bytes{0, 0, 1, 0},
         "La patch IPS e' troncata nel record a 0x5 della patch."},
        {"record data cut", bytesOf("PATCH") + rec(0, 4) + bytesOf("abc"),
         "La patch IPS e' troncata nel record a 0x5 della patch."},
        {"RLE cut", bytesOf("PATCH") + rec(0, 3) + bytesOf("abc") + rec(9, 0) + Bytes{0, 4},
         "La patch IPS e' troncata nel record a 0xD della patch."},
        {"one byte after EOF", ips({}) + Bytes{1},
         "La patch IPS e' danneggiata: dopo EOF ha 1 byte, e la lunghezza ne vuole 3."},
        {"two bytes after EOF", ips({}) + Bytes{0, 8},
         "La patch IPS e' danneggiata: dopo EOF ha 2 byte, e la lunghezza ne vuole 3."},
        // Four bytes: a record at 454F46h, cut short.
        {"four bytes after EOF", ips({}) + Bytes{0, 0, 0, 1},
         "La patch IPS e' troncata nel record a 0x5 della patch."},
        {"an RLE count of zero", ips({rle(1, 0, '-')}),
         "La patch IPS e' danneggiata: il record RLE a 0x5 della patch ripete un byte 0 volte."},
        {"length field past the result", ips({rec(8, 1) + bytesOf("Z")}) + Bytes{0, 0, 10},
         "La patch IPS e' danneggiata: dopo EOF dichiara una lunghezza di 0xA byte, ma il "
         "risultato ne ha 0x9 (quel campo puo' solo accorciare il file)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(c.patch, bytesOf("ABCDEFGH")), c.error);
        EXPECT_FALSE(referenceApply(c.patch, bytesOf("ABCDEFGH")).has_value());
    }
}

// ---- IPS32 -----------------------------------------------------------------

namespace {

// The same frame for IPS32, 9 bytes when it holds no record. Nothing may follow EEOF, so there is
// no length field.
Bytes ips32(std::initializer_list<Bytes> parts) {
    Bytes out = bytesOf("IPS32");
    for (const Bytes& p : parts)
        out = out + p;
    return out + bytesOf("EEOF");
}

// Six bytes, one more than in IPS, as the offset has four. rec32(14, 1) is 00 00 00 0E 00 01.
Bytes rec32(std::uint64_t offset, std::size_t length) {
    return {static_cast<std::uint8_t>(offset >> 24), static_cast<std::uint8_t>(offset >> 16),
            static_cast<std::uint8_t>(offset >> 8),  static_cast<std::uint8_t>(offset),
            static_cast<std::uint8_t>(length >> 8),  static_cast<std::uint8_t>(length)};
}

// As in rle, a length of 0 announces the count and the value; the record takes 9 bytes.
Bytes rle32(std::uint64_t offset, std::size_t count, std::uint8_t value) {
    return rec32(offset, 0) +
           Bytes{static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count), value};
}

} // namespace

TEST(Ips32, WritesFourByteOffsetsAndEndsWithEeof) {
    struct Case {
        const char* name;
        Bytes original, modified, patch;
    };
    const Bytes letters = bytesOf("ABCDEFGHIJKLMNOP");
    // The longer header moves the limit for joining. Changes at 1 and 8, with six equal bytes
    // between them, cost 6 + 8 = 14 together and 7 + 7 = 14 apart, so they are joined, where IPS
    // would keep them apart at 12 against 13.
    const Case cases[] = {
        {"identical", letters, letters, ips32({})},
        {"two changes", letters, bytesOf("AxCDEFGHIJKLMNyP"),
         ips32({rec32(1, 1) + bytesOf("x"), rec32(14, 1) + bytesOf("y")})},
        // Six unchanged bytes cost no more than a record header of IPS32.
        {"close changes joined", letters, bytesOf("AxCDEFGHyJKLMNOP"),
         ips32({rec32(1, 8) + bytesOf("xCDEFGHy")})},
        {"a run as RLE", letters, bytesOf("AB") + repeated(12, '-') + bytesOf("OP"),
         ips32({rle32(2, 12, '-')})},
        {"growth", bytesOf("AB"), bytesOf("ABCDE"), ips32({rec32(2, 3) + bytesOf("CDE")})},
        {"from nothing", {}, bytesOf("\xC3\xA8"), ips32({rec32(0, 2) + bytesOf("\xC3\xA8")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes patch = createIps32(c.original, c.modified);
        EXPECT_EQ(patch, c.patch);
        EXPECT_EQ(createPatch(PatchFormat::ips32, c.original, c.modified), patch);
        const Exact exactPatch(patch), exactOriginal(c.original);
        EXPECT_EQ(applyPatch(exactPatch.span(), exactOriginal.span()), c.modified);
        EXPECT_EQ(referenceApplyIps32(patch, c.original), c.modified);
    }
    try {
        // IPS32 has no way to cut a result, so a shorter target is refused when the patch is made.
        createIps32(letters, bytesOf("ABC"));
        ADD_FAILURE() << "a shorter file needs a length field";
    } catch (const PatchError& e) {
        EXPECT_STREQ(e.what(), "Il file modificato e' piu' corto dell'originale: una patch IPS32 "
                               "non puo' accorciarlo; usare BPS.");
    }
}

TEST(Ips32, RandomPairsGiveTheTargetThroughBothReaders) {
    std::mt19937 rng(3232);
    for (int round = 0; round < 200; ++round) {
        const Bytes original = romImage(rng() % 6000, rng);
        // Bytes are changed in place or added at the end, so modified is never shorter than
        // original, which IPS32 could not express.
        Bytes modified = original;
        for (int k = 1 + static_cast<int>(rng() % 10); k > 0 && !modified.empty(); --k) {
            const std::size_t at = rng() % modified.size();
            const std::size_t length = std::min<std::size_t>(modified.size() - at, rng() % 300);
            const auto value = static_cast<std::uint8_t>(rng());
            // Odd rounds write one value throughout, which gives runs for RLE; even rounds write
            // random bytes, which are carried.
            for (std::size_t i = 0; i < length; ++i)
                modified[at + i] = round % 2 ? value : static_cast<std::uint8_t>(rng());
        }
        // Up to 69999 more bytes, so that the growth can pass the 65535 one record holds.
        if (round % 3 == 0) modified = modified + randomBytes(rng() % 70000, rng);
        SCOPED_TRACE("round " + std::to_string(round));
        const Bytes patch = createIps32(original, modified);
        const Exact exactPatch(patch), exactOriginal(original);
        EXPECT_EQ(applyPatch(exactPatch.span(), exactOriginal.span()), modified);
        EXPECT_EQ(referenceApplyIps32(patch, original), modified);
    }
}

TEST(Ips32, RefusesDamagedPatches) {
    struct Case {
        const char* name;
        Bytes patch;
        std::string_view error;
    };
    // In "record cut" the record of 9 bytes takes the letters EEOF for its own data and still
    // lacks two, so the cut is reported in the record. Bytes after EEOF are refused even when
    // there are three of them, which IPS would read as a length.
    const Case cases[] = {
        {"no EEOF", bytesOf("IPS32") + rec32(0, 1) + bytesOf("a"),
         "La patch IPS32 e' troncata: manca la fine (EEOF)."},
        {"an IPS end", bytesOf("IPS32EOF"), "La patch IPS32 e' troncata: manca la fine (EEOF)."},
        {"record cut", bytesOf("IPS32") + rec32(0, 9) + bytesOf("abcEEOF"),
         "La patch IPS32 e' troncata nel record a 0x5 della patch."},
        {"a byte after EEOF", ips32({}) + Bytes{0},
         "La patch IPS32 e' danneggiata: ha 1 byte dopo EEOF."},
        {"three bytes after EEOF", ips32({rec32(0, 1) + bytesOf("a")}) + Bytes{0, 0, 4},
         "La patch IPS32 e' danneggiata: ha 3 byte dopo EEOF."},
        {"an RLE count of zero", ips32({rle32(3, 0, 'x')}),
         "La patch IPS32 e' danneggiata: il record RLE a 0x5 della patch ripete un byte 0 volte."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(c.patch, bytesOf("ABCDEFGH")), c.error);
        EXPECT_FALSE(referenceApplyIps32(c.patch, bytesOf("ABCDEFGH")).has_value());
    }
}

namespace {

// Zero-filled memory of `size` bytes that the kernel backs only where it
// is written: two images past 45454F46h without a gigabyte of each.
class SparseBytes {
  public:
    // MAP_NORESERVE asks the kernel not to set swap space aside for the whole size. A failed
    // mapping does not throw: ok() has to be asked before data() or span() is used.
    explicit SparseBytes(std::size_t size)
        : size_(size), data_(static_cast<std::uint8_t*>(
                           ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0))) {}
    ~SparseBytes() {
        if (data_ != MAP_FAILED) ::munmap(data_, size_);
    }
    // A copy would unmap the same memory a second time.
    SparseBytes(const SparseBytes&) = delete;
    SparseBytes& operator=(const SparseBytes&) = delete;
    bool ok() const { return data_ != MAP_FAILED; }
    std::uint8_t* data() { return data_; }
    std::span<const std::uint8_t> span() const { return {data_, size_}; }

  private:
    std::size_t size_;
    std::uint8_t* data_;
};

} // namespace

TEST(Ips32, NoRecordStartsWhereItsOffsetReadsEeof) {
    // The offset whose four bytes are the letters EEOF, the end mark of IPS32.
    constexpr std::size_t eeof = 0x45454F46;
    constexpr std::size_t size = eeof + 0x1000;
    SparseBytes original(size), modified(size);
    ASSERT_TRUE(original.ok() && modified.ok());
    // The run of 40 is the whole difference between the images, and it starts exactly at the
    // offset to be avoided.
    std::memset(modified.data() + eeof, 0xEE, 40);
    const Bytes patch = createIps32(original.span(), modified.span());
    const auto records = readIps32(patch);
    ASSERT_TRUE(records.has_value());
    ASSERT_FALSE(records->empty());
    // The run starts a byte earlier, with the unchanged 00 before it.
    EXPECT_EQ(records->front().first, eeof - 1);
    EXPECT_EQ(records->front().second.front(), 0x00);
    // Stands for the bytes from eeof - 1 to eeof + 39. The records are laid into it as an applier
    // would do, so the test does not depend on how the run is split and needs no result of more
    // than a gigabyte.
    Bytes written(41, 0x00);
    for (const auto& [offset, data] : *records) {
        EXPECT_NE(offset, eeof);
        // Checked before the copy, which would otherwise write outside the 41 bytes.
        ASSERT_GE(offset, eeof - 1);
        ASSERT_LE(offset + data.size(), eeof + 40);
        std::copy(data.begin(), data.end(),
                  written.begin() + static_cast<std::ptrdiff_t>(offset - (eeof - 1)));
    }
    EXPECT_EQ(written, Bytes{0x00} + repeated(40, 0xEE));
}

TEST(BpsCreate, WritesTheHeaderNumbersAndCrcs) {
    // 300 is 2C 81: 44 in the first seven bits, and the second byte counts
    // one more unit of 128 besides its own 1 x 128. SourceRead of 300 bytes
    // is (299 << 2) = 1196 = 2C 88.
    std::mt19937 rng(8);
    const Bytes file = randomBytes(300, rng);
    const Bytes patch = createBps(file, file, "autore: io");
    // The two sizes, the metadata length 10 as 8A, the metadata, and one action. 1196 is 9 * 128 +
    // 44: the 44 goes first as 2C, and the 9 is stored as 8 with the end bit, 88.
    const Bytes expected = bytesOf("BPS1") + Bytes{0x2C, 0x81, 0x2C, 0x81, 0x8A} +
                           bytesOf("autore: io") + Bytes{0x2C, 0x88};
    // The remaining 12 bytes are three CRC32s of four bytes: source, target, patch.
    ASSERT_EQ(patch.size(), expected.size() + 12);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), patch.begin()));
    const auto contents = readBps(patch);
    ASSERT_TRUE(contents.has_value());
    EXPECT_EQ(contents->sourceCrc, referenceCrc32(file));
    EXPECT_EQ(contents->targetCrc, referenceCrc32(file));
    EXPECT_EQ(contents->metadata, "autore: io");
    expectApplies(patch, file, file);
}

TEST(BpsCreate, HandMadeCasesGiveTheTarget) {
    std::mt19937 rng(21);
    const Bytes rom = romImage(20000, rng);
    auto changed = [&](std::size_t at, std::uint8_t value) {
        Bytes b = rom;
        b[at] = value;
        return b;
    };
    struct Case {
        const char* name;
        Bytes source, target;
        // An upper limit and not an exact size, so the creator stays free in how it divides a
        // target into actions.
        std::size_t maxPatch;
    };
    // An identical file costs BPS1, two sizes of 3 bytes, an empty metadata length, one SourceRead
    // whose number also takes 3 bytes, and 12 bytes of CRC32s. Growth by 5000 bytes from the start
    // must fit in 50, so the creator has to copy them instead of carrying them.
    const Case cases[] = {
        {"identical", rom, rom, 4 + 3 + 3 + 1 + 3 + 12},
        {"first byte", rom, changed(0, static_cast<std::uint8_t>(~rom[0])), 40},
        {"last byte", rom, changed(rom.size() - 1, static_cast<std::uint8_t>(~rom.back())), 40},
        {"growth", rom, rom + bytesOf("Fine del gioco."), 50},
        {"growth by a copy of the start", rom, rom + Bytes(rom.begin(), rom.begin() + 5000), 50},
        {"shrinkage", rom, Bytes(rom.begin(), rom.begin() + 15000), 40},
        {"start cut", rom, Bytes(rom.begin() + 1000, rom.end()), 40},
        {"empty source", {}, bytesOf("Ciao"), 40},
        {"empty target", rom, {}, 30},
        {"both empty", {}, {}, 4 + 3 + 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes patch = createBps(c.source, c.target);
        EXPECT_LE(patch.size(), c.maxPatch);
        expectApplies(patch, c.source, c.target);
    }
}

TEST(BpsCreate, MovedTextGivesASmallPatch) {
    // A script block moves 100001 bytes on, and a pointer table before it
    // changes. Neither end of the block falls on a multiple of 16.
    std::mt19937 rng(4);
    Bytes rom = randomBytes(300000, rng);
    const Bytes text = scriptText();
    const std::size_t at = 100003, on = 100001;
    std::copy(text.begin(), text.end(), rom.begin() + static_cast<std::ptrdiff_t>(at));
    auto part = [&](std::size_t from, std::size_t to) {
        return Bytes(rom.begin() + static_cast<std::ptrdiff_t>(from),
                     rom.begin() + static_cast<std::ptrdiff_t>(to));
    };
    // The block and the 100001 bytes after it change places, so the target keeps the size of the
    // ROM and is equal to it again behind them. In between, the same bytes stand at other offsets,
    // where SourceRead cannot fetch them.
    Bytes target = part(0, at) + part(at + text.size(), at + text.size() + on) + text +
                   part(at + text.size() + on, rom.size());
    ASSERT_EQ(target.size(), rom.size());
    for (std::size_t i = 0; i < 32; ++i)
        target[1000 + i] = static_cast<std::uint8_t>(i * 7);

    const Bytes patch = createBps(rom, target);
    // Header and CRC32s 23 bytes, the new pointers 33, a few actions: the
    // moved bytes themselves cost nothing.
    EXPECT_LE(patch.size(), 80u) << "text of " << text.size() << " bytes";
    const auto contents = readBps(patch);
    ASSERT_TRUE(contents.has_value());
    // The two pieces that changed places come from two other offsets of the source, so at least
    // two SourceCopy actions are needed.
    EXPECT_GE(countKind(*contents, 2), 2);
    expectApplies(patch, rom, target);
}

TEST(BpsCreate, RepeatedNewBytesAreCopiedFromTheTarget) {
    std::mt19937 rng(6);
    const Bytes rom = romImage(50000, rng);
    // Random and so not to be found in rom: their first appearance in a target has to be carried.
    const Bytes fresh = randomBytes(3000, rng);
    struct Case {
        const char* name;
        Bytes target;
        std::size_t maxPatch;
    };
    // The limit for the new text is one copy of it and 60 bytes, so the second has to come from
    // the target. For the fill and the pattern the limits are far below their 20000 and 10000
    // bytes, which calls for a TargetCopy that reads bytes it has just written itself.
    const Case cases[] = {
        {"new text twice",
         Bytes(rom.begin(), rom.begin() + 20000) + fresh +
             Bytes(rom.begin() + 20000, rom.begin() + 30000) + fresh +
             Bytes(rom.begin() + 30000, rom.end()),
         fresh.size() + 60},
        {"a fill",
         Bytes(rom.begin(), rom.begin() + 10000) + repeated(20000, 0xFF) +
             Bytes(rom.begin() + 30000, rom.end()),
         60},
        {"a two-byte pattern",
         Bytes(rom.begin(), rom.begin() + 10000) +
             [] {
                 Bytes b;
                 for (int i = 0; i < 5000; ++i)
                     b = b + Bytes{0x81, 0x40};
                 return b;
             }() +
             Bytes(rom.begin() + 20000, rom.end()),
         80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes patch = createBps(rom, c.target);
        EXPECT_LE(patch.size(), c.maxPatch);
        const auto contents = readBps(patch);
        ASSERT_TRUE(contents.has_value());
        EXPECT_GE(countKind(*contents, 3), 1);
        expectApplies(patch, rom, c.target);
    }
}

TEST(BpsApply, RefusesAnotherSourceAndDamagedPatches) {
    std::mt19937 rng(9);
    const Bytes source = romImage(5000, rng);
    Bytes target = source;
    target[100] ^= 0x55;
    const Bytes patch = createBps(source, target);
    const std::string sourceCrc = hex8(referenceCrc32(source));

    Bytes other = source;
    other[4000] ^= 1;
    // One changed bit gives the original another CRC32. The message names both sums, the wanted
    // one and the one found.
    EXPECT_EQ(errorOf(patch, other), "La patch e' per un file con CRC32 " + sourceCrc +
                                         ", questo ha CRC32 " + hex8(referenceCrc32(other)) + ".");
    EXPECT_EQ(errorOf(patch, target), "La patch e' per un file con CRC32 " + sourceCrc +
                                          ", questo ha CRC32 " + hex8(referenceCrc32(target)) +
                                          ".");

    // Read before the damage is done: it stays in the last four bytes of damaged, while the sum
    // over the rest changes.
    const std::uint32_t stored = readBps(patch)->patchCrc;
    Bytes damaged = patch;
    damaged[10] ^= 0x20;
    EXPECT_EQ(errorOf(damaged, source),
              "La patch e' danneggiata: ha CRC32 " +
                  hex8(referenceCrc32(std::span(damaged).first(damaged.size() - 4))) +
                  ", ma dichiara " + hex8(stored) + ".");
    Bytes wrongCrc = patch;
    // The sum is stored low byte first, so the last byte holds its top bits, and flipping 80 there
    // changes the declared sum by 80000000.
    wrongCrc[wrongCrc.size() - 1] ^= 0x80;
    EXPECT_EQ(errorOf(wrongCrc, source), "La patch e' danneggiata: ha CRC32 " + hex8(stored) +
                                             ", ma dichiara " + hex8(stored ^ 0x80000000u) + ".");

    // A patch sealed with its own CRC32 that names a target it does not give.
    Bytes wrongTarget = patch;
    // The last twelve bytes are the source, target and patch sums, so size - 8 is the lowest byte
    // of the target's.
    wrongTarget[wrongTarget.size() - 8] ^= 0x01;
    // Without a new seal the patch would be refused as damaged before its result could be compared
    // with the target sum.
    resealBps(wrongTarget);
    const std::uint32_t named = readBps(wrongTarget)->targetCrc;
    EXPECT_EQ(errorOf(wrongTarget, source), "La patch ha dato un file con CRC32 " +
                                                hex8(referenceCrc32(target)) + " invece di " +
                                                hex8(named) + ".");
    for (const Bytes* p : {&damaged, &wrongCrc, &wrongTarget})
        EXPECT_FALSE(referenceApply(*p, source).has_value());
}

TEST(BpsApply, RefusesMalformedActions) {
    const Bytes source = bytesOf("ABCDEFGH");
    // Wraps a body in the header and the three sums. The source sum and the final seal are right,
    // so a refusal comes from the body or the target sum; the last 0 is a place for resealBps to
    // fill.
    auto sealed = [&](Bytes body, std::uint32_t targetCrc) {
        Bytes p = bytesOf("BPS1") + body;
        const std::uint32_t crcs[] = {referenceCrc32(source), targetCrc, 0};
        for (std::uint32_t v : crcs)
            for (int i = 0; i < 4; ++i)
                p.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        resealBps(p);
        return p;
    };
    // The bodies that use it are expected to fail in their own numbers or actions, so the target
    // sum does not matter to them.
    const std::uint32_t anyCrc = 0;
    struct Case {
        const char* name;
        // Sizes, metadata and actions as numbers, with 80 set on the last byte of each. An action
        // is (length - 1) * 4 + kind: 90 is 16, a SourceRead of 5 bytes for a target of 4; 8E is
        // 14, a SourceCopy of 4. The distance after a copy has its sign in the lowest bit: 83 is
        // -1, 8A is +5, and 5 + 4 runs past the 8 source bytes.
        Bytes body;
        // In the last case the target size is 2^32 + 4 and the action gives 4 bytes; a size cut to
        // 32 bits would call that complete.
        std::string_view reason;
    };
    // Sizes 8, 4, no metadata: 88 84 80.
    const Case cases[] = {
        {"metadata past the end",
         {0x88, 0x84, 0x85, 'a'},
         "i metadati vanno oltre la fine della patch"},
        {"a number cut", {0x88, 0x84, 0x80, 0x01}, "un numero e' troncato"},
        {"a number too large",
         {0x88, 0x84, 0x80, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x80},
         "un numero e' troppo grande"},
        {"more than the target",
         {0x88, 0x84, 0x80, 0x90},
         "un'azione scrive oltre la fine del risultato"},
        {"less than the target", {0x88, 0x84, 0x80, 0x84}, "le azioni danno 2 byte invece di 4"},
        {"carried bytes past the end",
         {0x88, 0x84, 0x80, 0x8D, 'a'},
         "i dati di un'azione vanno oltre la patch"},
        {"reading past the source",
         {0x88, 0x8A, 0x80, 0xA4},
         "un'azione legge oltre la fine dell'originale"},
        {"a source copy before the start",
         {0x88, 0x84, 0x80, 0x8E, 0x83},
         "una copia parte prima dell'inizio dell'originale"},
        {"a source copy past the end",
         {0x88, 0x84, 0x80, 0x8E, 0x92},
         "una copia parte oltre la fine dell'originale"},
        {"a source copy reading past the end",
         {0x88, 0x84, 0x80, 0x8E, 0x8A},
         "una copia legge oltre la fine dell'originale"},
        {"a target copy of nothing written",
         {0x88, 0x84, 0x80, 0x8F, 0x80},
         "una copia dal risultato legge byte non ancora scritti"},
        {"a target copy before the start",
         {0x88, 0x84, 0x80, 0x80, 0x8B, 0x83},
         "una copia parte prima dell'inizio del risultato"},
        // 2^32 + 4 is 04 7F 7E 7E 8E.
        {"a length past 32 bits",
         {0x88, 0x04, 0x7F, 0x7E, 0x7E, 0x8E, 0x80, 0x8C},
         "le azioni danno 4 byte invece di 4294967300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes patch = sealed(c.body, anyCrc);
        EXPECT_EQ(errorOf(patch, source),
                  "La patch BPS non e' valida: " + std::string(c.reason) + ".");
        EXPECT_FALSE(referenceApply(patch, source).has_value());
    }
    // The same kinds done right: copies that stay inside, one of them
    // repeating the bytes it writes.
    const Bytes good = bytesOf("HGBCDCDCD");
    // A distance counts from the end of the previous copy, with one count for the source and one
    // for the target. After H at 7 the source count is 8, and 8 - 2 gives G. The TargetCopy starts
    // at 3 with five bytes written, so the first two bytes it writes, CD, are read again for its
    // last two.
    const Bytes goodBody = {0x88, 0x89, 0x80, 0x82, 0x8E, // SourceCopy 1 from 0 + 7: H
                            0x82, 0x85,                   // SourceCopy 1 from 8 - 2: G
                            0x8A, 0x8D,                   // SourceCopy 3 from 7 - 6: BCD
                            0x8F, 0x86};                  // TargetCopy 4 from 0 + 3: CDCD
    expectApplies(sealed(goodBody, referenceCrc32(good)), source, good);
}

TEST(PatchApply, RefusesEveryTruncation) {
    std::mt19937 rng(12);
    const Bytes original = romImage(3000, rng);
    Bytes modified = original;
    for (std::size_t at : {0u, 400u, 401u, 402u, 1500u, 2999u})
        modified[at] ^= 0x5A;
    std::fill(modified.begin() + 2000, modified.begin() + 2100, 0x20);
    // The target is longer than the original, so the IPS patch ends with EOF. With a length field
    // after it, a cut just before the field would leave a complete patch, and the test could not
    // ask for a refusal.
    modified = modified + bytesOf("Fine.");
    const Bytes patches[] = {createIps(original, modified), createIps32(original, modified),
                             createBps(original, modified)};
    for (const Bytes& patch : patches) {
        SCOPED_TRACE(patch.size());
        // Starts at 0, the empty patch, and stops one byte before the whole.
        for (std::size_t n = 0; n < patch.size(); ++n) {
            const Bytes cut(patch.begin(), patch.begin() + static_cast<std::ptrdiff_t>(n));
            EXPECT_NE(errorOf(cut, original), "(no error)") << n << " bytes";
            EXPECT_FALSE(referenceApply(cut, original).has_value()) << n << " bytes";
        }
    }
}

TEST(PatchApply, GarbledPatchesAreRefusedOrReadAsTheReferenceReadsThem) {
    std::mt19937 rng(13);
    int refused = 0, applied = 0;
    for (int round = 0; round < 400; ++round) {
        // At least 200 bytes, so the divisor below is not 0 and cutting up to 99 bytes leaves
        // something.
        const Bytes original = romImage(200 + rng() % 2000, rng);
        Bytes modified = original;
        for (int k = 0; k < 5; ++k)
            modified[rng() % modified.size()] = static_cast<std::uint8_t>(rng());
        if (round % 3 == 0) modified.resize(modified.size() - rng() % 100);
        if (round % 3 == 1) modified = modified + randomBytes(rng() % 100, rng);
        const bool bps = round % 2 == 1;
        // IPS32 cannot shorten a file, so a round that came out shorter uses IPS instead.
        const bool wide = !bps && round % 4 == 2 && modified.size() >= original.size();
        Bytes patch = bps    ? createBps(original, modified)
                      : wide ? createIps32(original, modified)
                             : createIps(original, modified);
        // Change, insert or remove a few bytes after the header.
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits && patch.size() > 6; ++e) {
            // From the fifth byte to the last: BPS1 stays whole, while the H of PATCH and the 2 of
            // IPS32 can be hit.
            const std::size_t at = 4 + rng() % (patch.size() - 4);
            switch (rng() % 3) {
            case 0:
                patch[at] = static_cast<std::uint8_t>(rng());
                break;
            case 1:
                patch.insert(patch.begin() + static_cast<std::ptrdiff_t>(at),
                             static_cast<std::uint8_t>(rng()));
                break;
            default:
                patch.erase(patch.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            }
        }
        // Most garbled BPS patches would fail their own CRC32: seal half of
        // them again so that the actions themselves are read.
        if (bps && round % 4 == 1 && patch.size() >= 16) resealBps(patch);
        const Exact exactPatch(patch), exactOriginal(original);
        // The reference settles first what the patch means, if anything; the program must then
        // either give the same bytes or refuse as well.
        const auto expected = referenceApply(patch, original);
        try {
            const Bytes result = applyPatch(exactPatch.span(), exactOriginal.span());
            ASSERT_TRUE(expected.has_value()) << "round " << round;
            EXPECT_EQ(result, *expected) << "round " << round;
            ++applied;
        } catch (const PatchError&) {
            EXPECT_FALSE(expected.has_value()) << "round " << round;
            ++refused;
        }
    }
    // Both outcomes were met, so the comparison covered both.
    EXPECT_GT(refused, 50);
    // Without this limit the test could pass with next to nothing accepted, and hardly a result
    // would have been compared.
    EXPECT_GE(applied, 10);
}

TEST(PatchProperty, RandomPairsGiveTheTargetThroughBothAppliers) {
    std::mt19937 rng(2024);
    // Picks a piece of fewer than 600 bytes that ends within b. The 1 added to the bytes left lets
    // the piece reach the end; an empty b gives an empty piece, as there is nothing to divide by.
    auto piece = [&](const Bytes& b) {
        const std::size_t from = b.empty() ? 0 : rng() % b.size();
        const std::size_t length =
            b.empty() ? 0 : rng() % std::min<std::size_t>(b.size() - from + 1, 600);
        return std::pair{from, length};
    };
    for (int round = 0; round < 300; ++round) {
        // Six of the 300 rounds use a large image, the size at which romImage also places the
        // script text. As 50 leaves 1 when divided by 7, they fall on shapes 0 to 5.
        const std::size_t size = round % 50 == 0 ? 150000 : rng() % 5000;
        const Bytes original = romImage(size, rng);
        Bytes modified = original;
        const int shape = round % 7;
        const int edits = 1 + static_cast<int>(rng() % 12);
        for (int e = 0; e < edits; ++e) {
            auto [from, length] = piece(modified);
            // Valid until modified changes its length; the cases that take a second step work from
            // a copy or count from begin() again.
            const auto at = modified.begin() + static_cast<std::ptrdiff_t>(from);
            switch (shape) {
            case 0: // unrelated bytes
                modified = randomBytes(rng() % 5000, rng);
                break;
            case 1: // bytes replaced in place
                for (std::size_t i = 0; i < length; ++i)
                    modified[from + i] = static_cast<std::uint8_t>(rng());
                break;
            case 2: // bytes inserted or removed
                if (rng() % 2)
                    modified.insert(at, length, static_cast<std::uint8_t>(rng()));
                else
                    modified.erase(at, at + static_cast<std::ptrdiff_t>(length));
                break;
            case 3: { // a piece copied elsewhere
                // Taken out first, because insert must not be given a range of the vector it
                // inserts into.
                const Bytes copy(at, at + static_cast<std::ptrdiff_t>(length));
                const std::size_t to = modified.empty() ? 0 : rng() % modified.size();
                modified.insert(modified.begin() + static_cast<std::ptrdiff_t>(to), copy.begin(),
                                copy.end());
                break;
            }
            case 4: // a fill
                std::fill(at, at + static_cast<std::ptrdiff_t>(length),
                          static_cast<std::uint8_t>(rng() % 2 ? 0x00 : 0xFF));
                break;
            case 5: { // a translated line of another length
                const Bytes text = scriptText();
                const std::size_t take = rng() % 200;
                // The text has 5880 bytes and take stays below 200, so start + take ends inside
                // it.
                const std::size_t start = rng() % (text.size() - take);
                modified.erase(at, at + static_cast<std::ptrdiff_t>(length));
                // The erase has made the iterator at invalid, so the place is counted from the
                // start again.
                modified.insert(modified.begin() + static_cast<std::ptrdiff_t>(from),
                                text.begin() + static_cast<std::ptrdiff_t>(start),
                                text.begin() + static_cast<std::ptrdiff_t>(start + take));
                break;
            }
            default: // the end cut or extended
                if (rng() % 2)
                    modified.resize(modified.size() - std::min(modified.size(), length));
                else
                    modified = modified + randomBytes(length, rng);
                break;
            }
        }
        SCOPED_TRACE("round " + std::to_string(round) + ", shape " + std::to_string(shape) + ", " +
                     std::to_string(original.size()) + " -> " + std::to_string(modified.size()) +
                     " bytes");
        const Bytes ipsPatch = createIps(original, modified);
        expectApplies(ipsPatch, original, modified);
        const Bytes bpsPatch = createBps(original, modified);
        expectApplies(bpsPatch, original, modified);
        // Carrying every byte costs the target and a few headers; the
        // matches only ever save.
        EXPECT_LE(bpsPatch.size(), modified.size() + 30);
    }
}

TEST(PatchProgress, ReportsEachMebibyteAndTheEnd) {
    // Three full mebibytes and a rest, so the end does not fall on a step.
    constexpr std::size_t size = (std::size_t{3} << 20) + 12345;
    std::mt19937 rng(1);
    const Bytes original = randomBytes(size, rng);
    Bytes modified = original;
    for (std::size_t at = 0; at < size; at += 100000)
        modified[at] ^= 0xFF;
    // Runs one operation with a callback that notes the bytes done. The total must be the file
    // size in each call, the values must not go back, and the last one must be the size.
    auto check = [&](const char* name, auto&& run) {
        SCOPED_TRACE(name);
        std::vector<std::uint64_t> seen;
        run([&](std::uint64_t done, std::uint64_t total) {
            EXPECT_EQ(total, size);
            seen.push_back(done);
        });
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), size);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_GE(seen.size(), 3u);
        EXPECT_LE(seen.size(), 4u);
    };
    Bytes patch;
    // Also fills patch, which the next check applies, so the order of the two matters.
    check("create", [&](const PatchProgress& p) { patch = createBps(original, modified, {}, p); });
    check("apply",
          [&](const PatchProgress& p) { EXPECT_EQ(applyPatch(patch, original, p), modified); });
    check("create IPS", [&](const PatchProgress& p) { createIps(original, modified, p); });
}

// ---- applied into files -----------------------------------------------------

namespace {

// Applies the patch as patch applica does: the original read from its file
// a block at a time, the result written into a file of its own.
Bytes applyThroughFiles(const Bytes& patch, const std::string& originalName) {
    // source works on the descriptor of original, so original has to live until the result is
    // written.
    const RomFile original = RomFile::open(originalName);
    FileSource source(original.fd(), originalName);
    // Prepared before the output is opened; the length it announces is compared with the finished
    // file below.
    const PreparedPatch prepared = preparePatch(patch, source);
    const std::string outName = originalName + ".out";
    // O_TRUNC empties what an earlier case left under the same name, since a longer old result
    // would otherwise show behind a shorter one.
    const int fd = ::open(outName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
    EXPECT_GE(fd, 0);
    {
        // The inner block ends the lives of output and out before the file is read back.
        RomFile out = RomFile::adopt(fd, outName);
        FileOutput output(out, source);
        prepared.write(output, {});
        EXPECT_EQ(prepared.resultLength, static_cast<std::uint64_t>(out.length()));
    }
    return readBytes(outName);
}

} // namespace

TEST(PatchFiles, WriteTheBytesTheMemoryApplierGives) {
    TempDir dir;
    std::mt19937 rng(31);
    const Bytes rom = romImage(3 << 20, rng);
    const Bytes fresh = randomBytes(300 << 10, rng);
    auto part = [&](std::size_t from, std::size_t to) {
        return Bytes(rom.begin() + static_cast<std::ptrdiff_t>(from),
                     rom.begin() + static_cast<std::ptrdiff_t>(to));
    };
    Bytes scattered = romImage(9 << 20, rng);
    const Bytes scatteredOriginal = scattered;
    for (std::size_t at = 1000; at < scattered.size(); at += 77777)
        scattered[at] ^= 0x3C;
    struct Case {
        const char* name;
        Bytes original, modified;
        PatchFormat format;
    };
    // Beyond growth and shrinkage, the cases stretch single actions: a block of 700000 bytes that
    // changes places with the 1200000 after it, a fill of 600000 bytes, and 300 KiB of new bytes
    // that come again after 1490000 others.
    const Case cases[] = {
        {"IPS growth", rom, rom + fresh, PatchFormat::ips},
        {"IPS shrinkage", rom, part(0, 600000), PatchFormat::ips},
        {"IPS past several hand-offs to the disk", scatteredOriginal, scattered, PatchFormat::ips},
        {"IPS32 growth", rom, rom + fresh, PatchFormat::ips32},
        {"IPS32 past several hand-offs to the disk", scatteredOriginal, scattered,
         PatchFormat::ips32},
        {"BPS past several hand-offs to the disk", scatteredOriginal, scattered, PatchFormat::bps},
        {"BPS, a moved block longer than a read", rom,
         part(0, 100000) + part(800000, 2000000) + part(100000, 800000) + part(2000000, rom.size()),
         PatchFormat::bps},
        {"BPS, a fill longer than the copy buffer", rom,
         part(0, 50000) + repeated(600000, 0xFF) + part(650000, rom.size()), PatchFormat::bps},
        {"BPS, new bytes twice, far apart", rom,
         part(0, 10000) + fresh + part(10000, 1500000) + fresh + part(1500000, rom.size()),
         PatchFormat::bps},
        {"BPS shrinkage", rom, part(5, 1000000), PatchFormat::bps},
        {"BPS from nothing", {}, fresh, PatchFormat::bps},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("originale.gb", c.original);
        const Bytes patch = createPatch(c.format, c.original, c.modified);
        EXPECT_EQ(applyThroughFiles(patch, "originale.gb"), c.modified);
        EXPECT_EQ(applyPatch(patch, c.original), c.modified);
    }
    // A record past the end leaves zeros before it.
    writeFile("originale.gb", part(0, 1000));
    const Bytes far = ips({rle(5000, 2, 0x41)});
    // 1000 bytes of the original, 4000 zeros up to offset 5000, then the two bytes of the record.
    const Bytes lengthened = part(0, 1000) + repeated(4000, 0x00) + repeated(2, 0x41);
    EXPECT_EQ(applyThroughFiles(far, "originale.gb"), lengthened);
    EXPECT_EQ(applyPatch(far, part(0, 1000)), lengthened);
}

TEST(PatchFiles, AnOriginalCutWhileItIsReadIsNamed) {
    TempDir dir;
    std::mt19937 rng(32);
    const Bytes rom = romImage(1 << 20, rng);
    Bytes modified = rom;
    modified[500000] ^= 1;
    for (PatchFormat format : {PatchFormat::ips, PatchFormat::bps}) {
        SCOPED_TRACE(format == PatchFormat::ips ? "IPS" : "BPS");
        writeFile("originale.gb", rom);
        const Bytes patch = createPatch(format, rom, modified);
        const RomFile original = RomFile::open("originale.gb");
        FileSource source(original.fd(), "originale.gb");
        // Cut after source has been set up on the full file, so the 1048576 bytes it was opened
        // with are no longer there. The change at 500000 lies past the new end too.
        ASSERT_EQ(::truncate("originale.gb", 300000), 0);
        std::string message;
        try {
            // Both steps stand inside the try, so the test leaves open which of them meets the cut
            // first.
            const PreparedPatch prepared = preparePatch(patch, source);
            RomFile out = RomFile::adopt(
                ::open("uscita.gb", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), "uscita.gb");
            FileOutput output(out, source);
            prepared.write(output, {});
        } catch (const CommandFileError& e) {
            message = e.what();
        }
        EXPECT_EQ(message, "Il file \"originale.gb\" e' cambiato mentre veniva letto (era di "
                           "1048576 byte, ora ne ha 300000).");
    }
}

TEST(PatchFiles, AWrongLargeOriginalIsRefusedBeforeAnyOtherFailure) {
    // Its CRC32 is computed while the result is written; whatever stops the
    // writing, the wrong original is what is named.
    TempDir dir;
    std::mt19937 rng(33);
    const Bytes rom = romImage(3 << 20, rng);
    Bytes modified = rom;
    // The patch changes a byte at 2 MiB, and other differs from rom at 1.5 MiB, so the start of
    // the file gives no hint that it is the wrong one.
    modified[2 << 20] ^= 0x77;
    Bytes other = rom;
    other[3 << 19] ^= 0x01;
    const Bytes patch = createBps(rom, modified);
    // A patch for the same source whose one action copies bytes of the
    // result not yet written.
    Bytes malformedPatch = bytesOf("BPS1");
    // Appends a number as BPS writes it: seven bits at a time, the lowest first, with 80 on the
    // last byte. The 1 taken off before the next round keeps a number from having two spellings:
    // 300 gives 2C, then 2 - 1 = 1 as 81.
    auto number = [&](std::uint64_t v) {
        for (;; v = (v >> 7) - 1) {
            if (v < 0x80) {
                malformedPatch.push_back(static_cast<std::uint8_t>(0x80 | v));
                return;
            }
            malformedPatch.push_back(static_cast<std::uint8_t>(v & 0x7F));
        }
    };
    number(rom.size());
    number(4);
    number(0);
    // The number is 15, stored as 8F. The 0 after it is the distance, so the copy would start at
    // the first byte of a result that has none yet.
    number((4 - 1) << 2 | 3); // TargetCopy of 4 bytes
    number(0);
    // The source sum is the true one, so other is recognised as wrong and rom gets as far as the
    // action. The target sum is 0, and the last 0 is replaced by the seal.
    for (std::uint32_t crc : {referenceCrc32(rom), 0u, 0u})
        for (int i = 0; i < 4; ++i)
            malformedPatch.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    resealBps(malformedPatch);

    const std::string wrongSource = "La patch e' per un file con CRC32 " +
                                    hex8(referenceCrc32(rom)) + ", questo ha CRC32 " +
                                    hex8(referenceCrc32(other)) + ".";
    // Not a message of the program but a mark for a FatalError, whose wording this test leaves
    // open.
    const std::string unwritable = "(the output's own failure)";
    auto failureOf = [&](const Bytes& p, const Bytes& original, bool writableOutput) {
        writeFile("originale.gb", original);
        const RomFile file = RomFile::open("originale.gb");
        FileSource source(file.fd(), "originale.gb");
        // The file has to exist already, since it is opened without O_CREAT; opened for reading
        // alone, it cannot be written.
        writeFile("uscita.gb", "");
        const int fd = ::open("uscita.gb", (writableOutput ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        RomFile out = RomFile::adopt(fd, "uscita.gb");
        try {
            const PreparedPatch prepared = preparePatch(p, source);
            FileOutput output(out, source);
            prepared.write(output, {});
        } catch (const PatchError& e) {
            return std::string(e.what());
        } catch (const FatalError&) {
            return unwritable;
        }
        return std::string("(no error)");
    };
    struct Case {
        const char* name;
        // References, as the images have 3 MiB; the patches and images are declared above and
        // outlive the cases.
        const Bytes& patch;
        const Bytes& original;
        bool writableOutput;
        std::string failure;
    };
    // With the wrong original its message wins over an unwritable output and over a malformed
    // action. The same two failures with rom show that they do occur, each with its own report.
    const Case cases[] = {
        {"another original", patch, other, true, wrongSource},
        {"another original, an output that cannot be written", patch, other, false, wrongSource},
        {"the original, an output that cannot be written", patch, rom, false, unwritable},
        {"another original, a malformed action", malformedPatch, other, true, wrongSource},
        {"the original, a malformed action", malformedPatch, rom, true,
         "La patch BPS non e' valida: una copia dal risultato legge byte non ancora scritti."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(c.patch, c.original, c.writableOutput), c.failure);
        // In memory there is no output that could fail, so those cases are left out there.
        if (c.writableOutput) {
            EXPECT_EQ(errorOf(c.patch, c.original), c.failure) << "in memory";
        }
    }
    // Counts on the last case having left rom in originale.gb; another order of the cases could
    // leave the wrong original there.
    EXPECT_EQ(applyThroughFiles(patch, "originale.gb"), modified) << "the right original";
}

// ---- P in the editor --------------------------------------------------------

namespace {

using namespace quibex::test::k;

// Three bytes typed over the cursor's bytes: Space, two steps, Space, the
// text, Esc (the insertion editor writes the working copy).
Keys editThreeBytes(std::string_view letters) {
    using quibex::test::operator+;
    // The operator for Bytes in this unnamed namespace hides the one for Keys, hence the using
    // declaration. From 97h two steps right reach 99h, so three bytes are marked for the three
    // letters.
    return Keys{" ", right, right, " "} + text(letters) + Keys{esc};
}

// A ROM with text in it, as translators' ROMs have: strings between counting bytes.
Bytes textRom() {
    Bytes rom = countingRom(2000);
    const std::string_view line = "The Princess is waiting.";
    // 151 is 97h, where the cursor starts, so the edits of the tests below overwrite the word The.
    std::copy(line.begin(), line.end(), rom.begin() + 151);
    return rom;
}

// The whole prompt with its final space; the tests look for it on row 1 to tell whether a name was
// asked for.
const std::string patchPrompt = "Nome della patch (.ips o .bps)?: ";

} // namespace

TEST(PatchCommand, WritesThePatchOfTheWorkingCopyAgainstTheRomFile) {
    // The extension counts in upper and lower case, and a name may lead into a folder with a space
    // in it.
    for (const char* name :
         {"traduzione.ips", "traduzione.BPS", "Tr.Ips", "grande.IPS32", "sub dir/t.bps"}) {
        SCOPED_TRACE(name);
        Session s;
        s.rom(textRom());
        // The folder has to be there first, since a missing one is a reason for refusal.
        if (std::string_view(name).starts_with("sub dir/"))
            std::filesystem::create_directory(s.path("sub dir"));
        s.keys(editThreeBytes("Una")).key("p").answer(name).run();
        ASSERT_TRUE(s.result().exhausted) << s.result().err;
        const Bytes edited = s.workingCopy();
        // Without this check an edit that failed would still give a patch, between two equal
        // files, and the comparisons below could hold.
        ASSERT_NE(edited, s.romGiven()) << "the edit was made";
        EXPECT_EQ(s.bytes("game.gb"), s.romGiven()) << "P only reads the ROM file";

        const Bytes patch = s.bytes(name);
        EXPECT_EQ(detectPatchFormat(patch),
                  patchFormatForName(name)); // the extension gives the format
        EXPECT_EQ(referenceApply(patch, s.romGiven()), edited);

        const Screen* prompt = s.screenWith(1, patchPrompt);
        ASSERT_NE(prompt, nullptr);
        const std::string message = "Patch scritta: " + std::to_string(patch.size()) + " byte.";
        // The row is compared over its full 80 columns, so remains of an earlier text would be
        // noticed.
        EXPECT_EQ(rowText(s.screen(), 22), message + std::string(80 - message.size(), ' '));
        EXPECT_EQ(foregroundRow(s.screen(), 22).substr(0, message.size()),
                  std::string(message.size(), 'E'));
        // The page drawn again from the state: the cursor where the edit left it.
        EXPECT_EQ(rowText(s.screen(), 1).substr(0, 1), "[");
        // 151 + 2: the two steps right of the edit.
        EXPECT_EQ(positionLine(s.screen()), "99 ( 153 )");
    }
}

TEST(PatchCommand, AnUndoneSessionGivesAPatchThatChangesNothing) {
    Session s;
    // The keys after the edit undo it, with s and Enter as the answer, before p asks for the
    // patch.
    s.rom(textRom()).keys(editThreeBytes("Una")).keys({"u", "s", enter, "p"}).answer("vuota.bps");
    s.run();
    ASSERT_TRUE(s.result().exhausted) << s.result().err;
    ASSERT_EQ(s.workingCopy(), s.romGiven());
    EXPECT_EQ(referenceApply(s.bytes("vuota.bps"), s.romGiven()), s.romGiven());
}

TEST(PatchCommand, RefusalsAreShownAndTheEditorCarriesOn) {
    struct Case {
        const char* name;
        std::string answer;
        std::string message;
    };
    // The names with a valid extension get past the first check and fail for another reason: the
    // ROM itself, a folder that does not exist, and a folder in place of a file.
    const Case cases[] = {
        {"another extension", "prova.txt",
         "Il nome \"prova.txt\" non finisce in .ips, .ips32 o .bps: nessuna patch scritta."},
        {"no name", "", "Il nome \"\" non finisce in .ips, .ips32 o .bps: nessuna patch scritta."},
        {"a name with accents, as typed", "città.txt",
         "Il nome \"città.txt\" non finisce in .ips, .ips32 o .bps: nessuna patch scritta."},
        {"the ROM file", "./rom.ips",
         "Il file \"./rom.ips\" e' la ROM in modifica: scegliere un altro nome."},
        {"a missing folder", "manca/t.ips",
         "Impossibile usare il file \"manca/t.ips\": il file o la cartella non esiste."},
        {"a folder", "cartella.bps",
         "Impossibile usare il file \"cartella.bps\": e' una cartella."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        // The ROM has the extension of a patch, so ./rom.ips is not refused for its ending and
        // must be recognised as the same file despite its other spelling.
        s.rom(textRom(), "rom.ips").commandLine({"rom.ips", "game.tbl"});
        std::filesystem::create_directory(s.path("cartella.bps"));
        // The x is the key that the message waits for, so the last screen is the page again and
        // the message has to be looked for on an earlier one.
        s.keys(editThreeBytes("Una")).key("p").answer(c.answer).key("x").run();
        ASSERT_TRUE(s.result().exhausted) << s.result().err;
        const Screen* shown = s.screenWith(2, c.message);
        ASSERT_NE(shown, nullptr) << screenText(s.screen());
        EXPECT_EQ(foregroundRow(*shown, 2).substr(0, 1), "C") << "in light red";
        EXPECT_EQ(rowText(*shown, 4).substr(0, 52),
                  "Premi un qualsiasi tasto per tornare all'editor. . .");
        // A key goes back to the page; nothing was written.
        EXPECT_EQ(rowText(s.screen(), 21).substr(0, 20), "[D]-Estrarre Script ");
        EXPECT_EQ(rowText(s.screen(), 22), std::string(80, ' '));
        // The ROM under its patch-like name must not have been overwritten.
        EXPECT_EQ(s.bytes("rom.ips"), s.romGiven());
        EXPECT_TRUE(std::filesystem::is_directory(s.path("cartella.bps")));
        EXPECT_FALSE(std::filesystem::exists(s.path("prova.txt")));
        EXPECT_NE(s.workingCopy(), s.romGiven()) << "the edits are kept";
    }
}

TEST(PatchCommand, WithoutAWorkingCopyThereIsNoOriginal) {
    Session s;
    // No answer is scripted after p, as no prompt is expected.
    s.rom(textRom()).args({"-noback"}).keys(editThreeBytes("Una")).key("p").run();
    ASSERT_TRUE(s.result().exhausted) << s.result().err;
    const std::string message = "Senza copia di lavoro non c'e' un originale per la patch.";
    EXPECT_EQ(rowText(s.screen(), 22), message + std::string(80 - message.size(), ' '));
    EXPECT_EQ(foregroundRow(s.screen(), 22).substr(0, message.size()),
              std::string(message.size(), 'E'));
    EXPECT_EQ(s.screenWith(1, patchPrompt), nullptr) << "no name is asked for";
    // Two entries in the folder mean that neither a patch nor a working copy is there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(s.dir().path()),
                            std::filesystem::directory_iterator{}),
              2) // the ROM and the table
    ;
}
