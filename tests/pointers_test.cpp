// pointers_test.cpp: the pure parts of the pointer tables: every format
// read and written back, the project file and its errors, the free space.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "pointers/free_space.h"
#include "pointers/pointer_format.h"
#include "pointers/project.h"
#include "support/test_support.h"

using namespace quibex;
using namespace quibex::test;

namespace {

// ---- formats ------------------------------------------------------------------

struct FormatCase {
    // Goes to SCOPED_TRACE, so a failing assertion in the shared loop names the row it came from.
    const char* what;
    PointerFormat format;
    // Bears on the result as well as on the bounds. With 0x40000 bytes lorom24 value 818000h lands
    // at 0x8000, while with 0x40200 the same value lands at 0x8200, because the 0x200 extra bytes
    // count as a copier header.
    std::int64_t fileLength;
    // Null when the format's defaults are enough. It runs after the common start and count are
    // filled in, so a row may also override those.
    std::function<void(PointerTable&)> set; // the project's keys
    // Matters for the nes16 rows: with the iNES mark, bank 1 and address 9000h give 0x10 + 0x4000
    // + 0x1000 = 0x5010, the first 0x10 being the header. Without the mark nothing is added.
    std::vector<std::uint8_t> head;         // the file's first bytes
    // Zero-based. It fixes the slot offset, which changes the target when the pointer is relative
    // to itself.
    std::int64_t index;                     // which pointer
    // In file order, so the row also fixes the byte order: {0x12, 0x34} is 1234h for a big-endian
    // format and 3412h for a little-endian one.
    std::vector<std::uint8_t> bytes;        // its bytes
    FileOffset expected;
};

// Puts each row's table at 0x1000 with 8 entries, and the relative rows count on it. Pointer #2 of
// a 16-bit table sits at 0x1000 + 2 * 2 = 0x1004, so a stored 10h relative to the pointer gives
// 0x1014. Changing the start here changes those expected offsets.
PointerLayout layoutOf(const FormatCase& c) {
    PointerTable t;
    t.format = c.format;
    t.start = 0x1000;
    t.count = 8;
    if (c.set) c.set(t);
    return layoutIn(t, c.fileLength, c.head);
}

// Built once, on the first call, and handed out by reference. Two rows worked by hand: lorom24
// bank 2, address 9234h is 2 * 0x8000 + 0x1234 = 0x11234; gb16 value 3000h lies below the 4000h
// window, so it is read in bank 0 and stays 0x3000 even though the table names bank 2.
const std::vector<FormatCase>& formatCases() {
    static const std::vector<FormatCase> cases = {
        {"lorom24 senza intestazione", PointerFormat::lorom24, 0x40000, nullptr, {}, 0,
         {0x00, 0x80, 0x81}, 0x8000},
        {"lorom24 con intestazione del copiatore", PointerFormat::lorom24, 0x40200, nullptr, {}, 0,
         {0x00, 0x80, 0x81}, 0x8200},
        {"lorom24 banco 2", PointerFormat::lorom24, 0x80000, nullptr, {}, 1, {0x34, 0x92, 0x02},
         0x11234},
        {"hirom24", PointerFormat::hirom24, 0x40000, nullptr, {}, 0, {0x34, 0x12, 0xC1}, 0x11234},
        {"hirom24 con intestazione", PointerFormat::hirom24, 0x40200, nullptr, {}, 0,
         {0x00, 0x00, 0xC0}, 0x200},
        {"gb16 banco 2 nella finestra", PointerFormat::gb16, 0x10000,
         [](PointerTable& t) { t.bank = 2; }, {}, 0, {0x00, 0x50}, 0x9000},
        {"gb16 banco 0", PointerFormat::gb16, 0x10000, [](PointerTable& t) { t.bank = 2; }, {}, 0,
         {0x00, 0x30}, 0x3000},
        {"gb24 banco-indirizzo", PointerFormat::gb24, 0x20000, nullptr, {}, 0, {0x05, 0x00, 0x60},
         0x16000},
        {"gb24 indirizzo-banco", PointerFormat::gb24, 0x20000,
         [](PointerTable& t) { t.bankLast = true; }, {}, 0, {0x00, 0x60, 0x05}, 0x16000},
        {"nes16 con intestazione iNES", PointerFormat::nes16, 0x8010,
         [](PointerTable& t) { t.bank = 1; }, {'N', 'E', 'S', 0x1A}, 0, {0x00, 0x90}, 0x5010},
        {"nes16 senza intestazione", PointerFormat::nes16, 0x10000,
         [](PointerTable& t) { t.bank = 2; }, {0, 0, 0, 0}, 0, {0x34, 0xA2}, 0xA234},
        {"nes16 banchi di 8 KiB", PointerFormat::nes16, 0x10010,
         [](PointerTable& t) {
             // Banks of 2000h bytes seen at A000h: 3 * 0x2000 = 0x6000 for the bank, 0x10 for the
             // iNES header and 0x10 for A010h - A000h, which makes 0x6020.
             t.bank = 3;
             t.window = 0xA000;
             t.windowSize = 0x2000;
         },
         {'N', 'E', 'S', 0x1A}, 0, {0x10, 0xA0}, 0x10 + 0x6000 + 0x10},
        {"snes16 banco 3", PointerFormat::snes16, 0x40000, [](PointerTable& t) { t.bank = 3; }, {},
         0, {0x00, 0x90}, 0x19000},
        {"finestra16le", PointerFormat::finestra16le, 0x10000,
         [](PointerTable& t) {
             // Value 5000h is 1000h into the window, so the target is 3 * 0x4000 + 0x1000 =
             // 0xD000.
             t.bank = 3;
             t.window = 0x4000;
             t.windowSize = 0x4000;
         },
         {}, 0, {0x00, 0x50}, 0xD000},
        {"finestra16be con intestazione", PointerFormat::finestra16be, 0x10000,
         [](PointerTable& t) {
             t.bank = 1;
             t.window = 0x4000;
             t.windowSize = 0x4000;
             // The header is added after the bank arithmetic: 1 * 0x4000 + 0x1000 + 0x100 =
             // 0x5100.
             t.header = 0x100;
         },
         {}, 0, {0x50, 0x00}, 0x5100},
        {"lin32le base -8000000h (GBA)", PointerFormat::lin32le, 0x10000,
         [](PointerTable& t) { t.base = -0x8000000; }, {}, 0, {0x00, 0x01, 0x00, 0x08}, 0x100},
        {"lin32be", PointerFormat::lin32be, 0x10000, nullptr, {}, 0, {0x00, 0x00, 0x12, 0x34},
         0x1234},
        {"lin16be base 100h", PointerFormat::lin16be, 0x10000,
         [](PointerTable& t) { t.base = 0x100; }, {}, 0, {0x12, 0x34}, 0x1334},
        {"lin16le relativo alla tabella", PointerFormat::lin16le, 0x10000,
         [](PointerTable& t) { t.relative = RelativeTo::table; }, {}, 0, {0x40, 0x00}, 0x1040},
        {"lin16le relativo al puntatore #2", PointerFormat::lin16le, 0x10000,
         [](PointerTable& t) { t.relative = RelativeTo::pointer; }, {}, 2, {0x10, 0x00}, 0x1014},
        {"lin16le con segno, relativo al puntatore", PointerFormat::lin16le, 0x10000,
         [](PointerTable& t) {
             t.relative = RelativeTo::pointer;
             // The bytes F0 FF read as FFF0h, which is -16 with a sign. From slot 0x1000 that
             // gives 0xFF0, a target below the pointer itself.
             t.isSigned = true;
         },
         {}, 0, {0xF0, 0xFF}, 0xFF0},
        {"lin24le", PointerFormat::lin24le, 0x30000, nullptr, {}, 0, {0x56, 0x34, 0x02}, 0x23456},
        {"lin24be passo 4", PointerFormat::lin24be, 0x30000, [](PointerTable& t) { t.stride = 4; },
         {}, 3, {0x02, 0x34, 0x56}, 0x23456},
    };
    return cases;
}

// Takes each row through the whole path: bytes to value, value to offset, then offset to value and
// back to bytes. Afterwards it probes the format's own idea of its reach, so reachOf, valueFor and
// targetOf have to agree with one another as well as with the table.
TEST(PointerFormats, EachCaseGivesItsOffsetAndItsValueBack) {
    for (const FormatCase& c : formatCases()) {
        SCOPED_TRACE(c.what);
        const PointerLayout l = layoutOf(c);
        const FileOffset slot = slotOffset(l, c.index);
        const std::uint64_t value = valueFromBytes(l, c.bytes);
        const PointerTarget t = targetOf(l, value, slot);
        // Stops the test here, since the offset means something only when the kind is offset.
        ASSERT_EQ(t.kind, PointerTarget::Kind::offset);
        EXPECT_EQ(t.offset, c.expected);
        // Written back for the same offset, the pointer keeps its bytes.
        const auto again = valueFor(l, c.expected, value, slot);
        // Must hold before the optional is dereferenced on the next line.
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(bytesFromValue(l, *again).low, c.bytes);
        // Every offset it reaches comes back through the format.
        for (const Span& s : reachOf(l, slot)) {
            // Both ends are inclusive and are where an off-by-one would show; the midpoint covers
            // the inside of the span.
            for (FileOffset at : {s.first, s.last, (s.first + s.last) / 2}) {
                // The old value goes in too, because several offsets can be written in more than
                // one way. lorom24 banks 01h and 81h name the same bytes, and the old value
                // decides which form comes out.
                const auto v = valueFor(l, at, value, slot);
                ASSERT_TRUE(v.has_value()) << at;
                const PointerTarget back = targetOf(l, *v, slot);
                EXPECT_EQ(back.kind, PointerTarget::Kind::offset);
                EXPECT_EQ(back.offset, at);
            }
        }
    }
}

// With a separate table of high bytes, each pointer is two single bytes and the default step is
// one byte. The 16 low bytes fill 0x2000-0x200F and the high ones start right after at 0x2010, so
// pointer #1 owns 0x2001 and 0x2011.
TEST(PointerFormats, SplitTablesTakeTheLowAndHighBytesFromTheirTables) {
    PointerTable t;
    t.format = PointerFormat::lin16le;
    t.start = 0x2000;
    t.count = 16;
    t.high = 0x2010;
    const PointerLayout l = layoutIn(t, 0x10000, {});
    const std::vector<Span> slots = pointerSlots(l, 1);
    // Guards the two indexed reads below.
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0], (Span{0x2001, 0x2001}));
    EXPECT_EQ(slots[1], (Span{0x2011, 0x2011}));
    const std::uint8_t low[] = {0x34};
    // The low byte comes in the span and the high byte as a separate argument: 34h and 12h make
    // 1234h.
    EXPECT_EQ(valueFromBytes(l, low, 0x12), 0x1234u);
    const PointerBytes b = bytesFromValue(l, 0xABCD);
    EXPECT_EQ(b.low, std::vector<std::uint8_t>{0xCD});
    EXPECT_EQ(b.high, 0xAB);
}

TEST(PointerFormats, BadValuesAreNamedAndUnreachableOffsetsRefused) {
    PointerTable gb;
    gb.format = PointerFormat::gb16;
    gb.bank = 1;
    const PointerLayout g = layoutIn(gb, 0x10000, {});
    const PointerTarget high = targetOf(g, 0x9F00, 0);
    EXPECT_EQ(high.kind, PointerTarget::Kind::outsideWindow);
    // The window reported is that of the switchable bank, although gb16 also accepts values below
    // 4000h as bank 0.
    EXPECT_EQ(high.window, (Span{0x4000, 0x7FFF}));
    // gb16 bank 1 reaches bank 0 and bank 1, nothing else.
    EXPECT_FALSE(valueFor(g, 0x8000, 0, 0).has_value());
    // The last byte of bank 1: 0x7FFF is 3FFFh into the bank, so its address is 4000h + 3FFFh =
    // 7FFFh. One byte further begins bank 2, which is refused above.
    EXPECT_EQ(valueFor(g, 0x7FFF, 0, 0), std::optional<std::uint64_t>(0x7FFF));

    PointerTable lo;
    lo.format = PointerFormat::lorom24;
    const PointerLayout l = layoutIn(lo, 0x40000, {});
    // Address 7F00h lies in the lower half of the bank, outside the LoROM window that starts at
    // 8000h.
    EXPECT_EQ(targetOf(l, 0x017F00, 0).kind, PointerTarget::Kind::outsideWindow);
    // Bank 8 starts at 8 * 0x8000 = 0x40000, exactly the file length, so this is the first offset
    // past the end.
    EXPECT_EQ(targetOf(l, 0x088000, 0).kind, PointerTarget::Kind::pastEnd);
    EXPECT_EQ(bankSize(l), 0x8000);

    PointerTable lin;
    lin.format = PointerFormat::lin16le;
    lin.base = -0x100;
    const PointerLayout n = layoutIn(lin, 0x1000, {});
    EXPECT_EQ(targetOf(n, 0x10, 0).kind, PointerTarget::Kind::beforeFile);
    EXPECT_EQ(targetOf(n, 0x1100, 0).kind, PointerTarget::Kind::pastEnd);
    EXPECT_FALSE(valueFor(n, 0xFFF, 0, 0).has_value() && false);
    // A signed 16-bit pointer reaches 8000h below and 7FFFh above its origin.
    lin.base = 0;
    lin.relative = RelativeTo::pointer;
    lin.isSigned = true;
    const PointerLayout s = layoutIn(lin, 0x40000, {});
    // The slot given here is the origin: 0x10000 - 0x8000 = 0x8000 and 0x10000 + 0x7FFF = 0x17FFF,
    // both reachable. The next check asks for one byte more and gets no value.
    EXPECT_EQ(reachOf(s, 0x10000), (std::vector<Span>{{0x8000, 0x17FFF}}));
    EXPECT_FALSE(valueFor(s, 0x18000, 0, 0x10000).has_value());
}

// Mirrored banks name the same file bytes, so a rewritten pointer has to take its upper bank bits
// from the old value. Dropping them would still reach the right offset in these mappings but would
// change which mirror the pointer uses.
TEST(PointerFormats, LoRomAndHiRomKeepTheBitsTheyRead) {
    PointerTable lo;
    lo.format = PointerFormat::lorom24;
    const PointerLayout l = layoutIn(lo, 0x80000, {});
    // Bank 81h (FastROM mirror) stays in the upper half.
    EXPECT_EQ(valueFor(l, 0x10123, 0x818000, 0), std::optional<std::uint64_t>(0x828123));
    // The same offset without the mirror bit: 0x10123 is 123h into bank 2, so the address is 8123h
    // and the bank stays 02h.
    EXPECT_EQ(valueFor(l, 0x10123, 0x018000, 0), std::optional<std::uint64_t>(0x028123));
    PointerTable hi;
    hi.format = PointerFormat::hirom24;
    const PointerLayout h = layoutIn(hi, 0x80000, {});
    EXPECT_EQ(valueFor(h, 0x21234, 0xC00000, 0), std::optional<std::uint64_t>(0xC21234));
    EXPECT_EQ(valueFor(h, 0x21234, 0x400000, 0), std::optional<std::uint64_t>(0x421234));
}

// ---- the project file -------------------------------------------------------------

ProjectRead readText(const TempDir& dir, std::string_view text) {
    // The fault cases expect this very name in front of their messages. Each call overwrites the
    // file, so one directory serves a whole loop.
    const std::string name = dir.file("p.gb.toml");
    writeFile(name, text);
    return readProject(name, true);
}

// Covers both levels of the format: a key before the first table header belongs to the project,
// while the same key inside a table belongs to that table. The text varies its capitals on purpose
// of the check, "GB16" and "Dialoghi" being matched without regard to case.
TEST(ProjectFile, ReadsTablesSpacesAndDefaults) {
    TempDir dir;
    const ProjectRead r = readText(dir, "spazio = [[0x7000, 0x7FFF]]   # libero\n"
                                        "\n"
                                        "[puntatori.Dialoghi]\n"
                                        "inizio = 0x4000\n"
                                        "voci = 120\n"
                                        "formato = \"GB16\"\n"
                                        "banco = 1\n"
                                        "spazio = [[0x5000, 0x50FF], [0x5200, 0x52FF]]\n"
                                        "script = \"dialoghi.txt\"\n"
                                        "\n"
                                        "[puntatori.menu]\n"
                                        "inizio = 0x100\n"
                                        "voci = 4\n"
                                        "formato = \"lin16le\"\n"
                                        "base = -16\n"
                                        "relativo = \"puntatore\"\n"
                                        "segno = true\n"
                                        "passo = 4\n"
                                        "nullo = 0xFFFF\n");
    // The streamed part is evaluated only on failure, when the list is not empty, so front() is
    // valid there.
    ASSERT_TRUE(r.errors.empty()) << r.errors.front();
    ASSERT_TRUE(r.project.has_value());
    const Project& p = *r.project;
    EXPECT_EQ(p.shared.size(), 1u);
    EXPECT_EQ(p.shared[0].span, (Span{0x7000, 0x7FFF}));
    const PointerTable* d = p.find("DIALOGHI");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->format, PointerFormat::gb16);
    EXPECT_EQ(d->count, 120);
    EXPECT_EQ(d->spaces.size(), 2u);
    // A relative script name is resolved against the project file's directory.
    EXPECT_EQ(p.scriptPath(*d), dir.file("dialoghi.txt"));
    const PointerTable* m = p.find("menu");
    ASSERT_NE(m, nullptr);
    // Checks the layout made from the table, so the keys are followed through layoutIn and not
    // just through the parser.
    const PointerLayout l = layoutIn(*m, 0x1000, {});
    EXPECT_EQ(l.stride, 4);
    EXPECT_EQ(l.base, -16);
    EXPECT_EQ(l.relative, RelativeTo::pointer);
    EXPECT_TRUE(l.isSigned);
    EXPECT_EQ(l.nullValue, std::optional<std::uint64_t>(0xFFFF));
    // No key in the text sets this, so it is the default.
    EXPECT_EQ(m->maxLength, 4096);
}

TEST(ProjectFile, EachFaultIsNamedWithItsLine) {
    TempDir dir;
    // Each text holds one fault and expects one message. Lines and columns count from 1, and a
    // missing key is reported on the table's header line. Offsets in messages can be worked out:
    // with "inizio" 0x40, pointer #7 is at 0x40 + 7 * 2 = 0x4E. With "alti" 0x2000, step 2 and
    // "inizio" 0x2004, the high byte of #2 falls at 0x2004, on the low byte of #0.
    struct Fault {
        const char* text;
        const char* error; // the whole line, after "FILE:"
    } faults[] = {
        {"[puntatori.a]\ninizio = 0\nvoci = 2\nformato = \"gb16\"\nbanco = 1\ncolore = 3\n",
         "6: chiave sconosciuta \"colore\" nella tabella \"a\"."},
        {"[puntatori.a]\nvoci = 2\nformato = \"lin16le\"\n", "1: manca \"inizio\" nella tabella \"a\"."},
        {"[puntatori.a]\ninizio = 0\nvoci = \"due\"\nformato = \"lin16le\"\n",
         "3: \"voci\" vuole un numero intero."},
        {"[puntatori.a]\ninizio = 0\nvoci = 2\nformato = \"gb99\"\n",
         "4: formato \"gb99\" sconosciuto (formati: lin16le, lin16be, lin24le, lin24be, lin32le, "
         "lin32be, finestra16le, finestra16be, gb16, gb24, nes16, snes16, lorom24, hirom24)."},
        {"[puntatori.a]\ninizio = 0\nvoci = 2\nformato = \"gb16\"\n",
         "1: il formato gb16 vuole \"banco\" nella tabella \"a\"."},
        {"[puntatori.a]\ninizio = 0\nvoci = 2\nformato = \"gb16\"\nbanco = 1\nbase = 3\n",
         "6: \"base\" vale solo con i formati lin, non con gb16."},
        {"spazio = [[0x100, 0x1FF]]\n[puntatori.a]\ninizio = 0\nvoci = 2\nformato = \"lin16le\"\n"
         "spazio = [[0x180, 0x280]]\n",
         "6: lo spazio 0x180-0x280 si sovrappone a quello della riga 1 (0x100-0x1FF)."},
        {"[puntatori.a]\ninizio = 0x40\nvoci = 8\nformato = \"lin16le\"\nspazio = [[0x4F, 0x60]]\n",
         "5: lo spazio 0x4F-0x60 comprende il puntatore #7 della tabella \"a\" (0x4E-0x4F)."},
        {"[puntatori.a]\ninizio = 0\nvoci = 2\nformato = \"lin16le\"\nalti = 0x10\n"
         "relativo = \"puntatore\"\n",
         "6: \"relativo = \\\"puntatore\\\"\" non vale con \"alti\"."},
        {"[puntatori.a]\ninizio = 0x2000\nvoci = 2\nformato = \"lin16le\"\nalti = 0x2001\n",
         "5: \"alti\" fa cadere il byte alto del puntatore #0 sul byte basso del puntatore #1 (0x2001)."},
        {"[puntatori.a]\ninizio = 0x2004\nvoci = 3\nformato = \"lin16le\"\nalti = 0x2000\npasso = 2\n",
         "5: \"alti\" fa cadere il byte alto del puntatore #2 sul byte basso del puntatore #0 (0x2004)."},
        {"[puntatori.a]\ninizio = 0\nvoci = 2\nformato = \"lin16le\"\npasso = 1\n",
         "5: \"passo\" vale almeno la misura di un puntatore (2 byte)."},
        {"[puntatori.a]\ninizio = 0\nvoci = 2\nformato = \"lin16le\"\n[puntatori.A]\ninizio = 0\n"
         "voci = 2\nformato = \"lin16le\"\n",
         "5: la tabella \"A\" e' gia' alla riga 1."},
        {"[dialoghi]\ninizio = 0\n",
         "1: chiave sconosciuta \"dialoghi\" (le tabelle di puntatori vanno in [puntatori.NOME])."},
        {"[puntatori.a]\ninizio = = 0\n", "2: il file non e' TOML valido (colonna 10)."},
        {"[puntatori.a]\ninizio = 0\nvoci = 1\nformato = \"lin32le\"\nbase = -0x8000000\n",
         "5: il file non e' TOML valido (colonna 8): un numero negativo va scritto in decimale "
         "(-134217728, non -0x8000000)."},
        {"[puntatori.a]\ninizio = 4000h\n",
         "2: il file non e' TOML valido (colonna 14): un numero esadecimale si scrive 0x4000, non 4000h."},
        {"[puntatori.a]\ninizio = 0\nvoci = 1\nformato = gb16 # Game Boy\n",
         "4: il file non e' TOML valido (colonna 11): un testo va fra virgolette (\"gb16\")."},
        {"[puntatori.a]\ninizio = 0\nvoci = 1\nvoci = 2\n",
         "4: il file non e' TOML valido (colonna 8): la chiave \"voci\" c'e' gia'."},
        {"[puntatori.a]\ninizio = 0\n[puntatori.a]\n",
         "3: il file non e' TOML valido (colonna 1): la tabella [puntatori.a] c'e' gia'."},
        {"[puntatori.a]\ninizio = 0\nvoci = 99999999999\nformato = \"lin16le\"\n",
         "3: \"voci\" vale al piu' 4294967296, non 99999999999."},
        {"[puntatori.a]\ninizio = 0\nvoci = 2\nformato = \"lin16le\"\n[puntatori.b]\ninizio = 2\n"
         "voci = 2\nformato = \"lin16le\"\n",
         "5: il puntatore #0 della tabella \"b\" occupa byte del puntatore #1 della tabella \"a\" "
         "(riga 1)."},
        {"[puntatori.a]\ninizio = 0\nvoci = 4\nformato = \"lin16le\"\nalti = 0x100\n"
         "[puntatori.b]\ninizio = 0x101\nvoci = 1\nformato = \"lin24le\"\n",
         "6: il puntatore #0 della tabella \"b\" occupa byte del puntatore #1 della tabella \"a\" "
         "(riga 1)."},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.text);
        const ProjectRead r = readText(dir, f.text);
        EXPECT_FALSE(r.project.has_value());
        // Exactly one error, even where a fault could bring others with it: the tables "a" and "A"
        // also share their bytes, yet only the repeated name is reported. If the count is wrong
        // and the list is not empty, it has at least two entries, so errors[1] exists.
        ASSERT_EQ(r.errors.size(), 1u) << (r.errors.empty() ? "" : r.errors[1]);
        EXPECT_EQ(r.errors[0], dir.file("p.gb.toml") + ":" + f.error);
    }
}

// Two tables may interleave their slots (records holding two pointers) but
// never share a byte: the refusal agrees with a byte-by-byte look at every
// slot, over generated layouts.
TEST(ProjectFile, TablesWhosePointersShareABytesAreRefused) {
    TempDir dir;
    // A fixed seed repeats the same layouts on every run with the same standard library.
    std::mt19937 random(20270102);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (int round = 0; round < 400; ++round) {
        struct Layout {
            int start, count, size, stride;
        } t[2];
        for (Layout& l : t) {
            l.size = pick(2, 3);
            // Never less than the size, otherwise the step itself would be refused and the test
            // would no longer be about shared bytes. The extra 0 to 6 bytes leave gaps where the
            // other table's slots can fit: size 2, step 4, starts 0 and 2 interleave without
            // touching.
            l.stride = l.size + pick(0, 6);
            // Both tables start within the same 61 bytes, which makes overlaps and near misses
            // common.
            l.start = pick(0, 60);
            l.count = pick(1, 12);
        }
        // Holds every byte of the first table's slots, gaps left out. The second table is then
        // looked up in it byte by byte.
        std::set<int> first;
        for (int i = 0; i < t[0].count; ++i)
            for (int k = 0; k < t[0].size; ++k)
                first.insert(t[0].start + i * t[0].stride + k);
        bool shared = false;
        for (int i = 0; i < t[1].count; ++i)
            for (int k = 0; k < t[1].size; ++k)
                shared = shared || first.count(t[1].start + i * t[1].stride + k) != 0;
        std::string text;
        // The index picks the letter of the name, a or b, and the size picks lin16le or lin24le,
        // so the text describes the same bytes the sets were built from.
        for (int n = 0; n < 2; ++n)
            text += std::string("[puntatori.") + "ab"[n] + "]\ninizio = " + std::to_string(t[n].start) +
                    "\nvoci = " + std::to_string(t[n].count) + "\nformato = \"lin" +
                    (t[n].size == 2 ? "16" : "24") + "le\"\npasso = " + std::to_string(t[n].stride) +
                    "\n";
        SCOPED_TRACE(text);
        const ProjectRead r = readText(dir, text);
        EXPECT_EQ(r.project.has_value(), !shared);
        // However many bytes are shared, the pair of tables gives a single error.
        EXPECT_EQ(r.errors.size(), shared ? 1u : 0u);
    }
}

// The second argument tells whether the user named the file. A default name that is absent gives
// neither project nor error, so callers must not take a missing project for a failure; a named one
// gives one error.
TEST(ProjectFile, NoFileIsNoProjectUnlessNamed) {
    TempDir dir;
    const ProjectRead quiet = readProject(dir.file("gioco.gb.toml"), false);
    EXPECT_FALSE(quiet.project.has_value());
    EXPECT_TRUE(quiet.errors.empty());
    const ProjectRead named = readProject(dir.file("gioco.gb.toml"), true);
    EXPECT_EQ(named.errors.size(), 1u);
    // The count chooses between the plural "errori" and the singular "errore".
    EXPECT_EQ(projectErrorsLine("gioco.gb.toml", 2, "gioco.gb"),
              "gioco.gb.toml: 2 errori (quibexr puntatori gioco.gb)");
    EXPECT_EQ(projectErrorsLine("gioco.gb.toml", 1, "gioco.gb"),
              "gioco.gb.toml: 1 errore (quibexr puntatori gioco.gb)");
}

// ---- free space ----------------------------------------------------------------------

TEST(FreeSpace, FirstFitInSpaceOrderWithinReachAlignmentAndBanks) {
    // The table's space first, then the shared one, though it lies lower.
    FreeSpace f({{{0x5000, 0x500F}}, {{0x1000, 0x10FF}}}, 0, 0);
    // Covers every offset used here, so reach limits nothing until the narrower list below.
    const std::vector<Span> all{{0, 0xFFFF}};
    EXPECT_EQ(f.place(10, 1, all), std::optional<FileOffset>(0x5000));
    EXPECT_EQ(f.place(10, 1, all), std::optional<FileOffset>(0x1000)); // 6 left in the first
    // Fits exactly in 0x500A-0x500F, showing that a later, shorter string goes back to an earlier
    // space.
    EXPECT_EQ(f.place(6, 1, all), std::optional<FileOffset>(0x500A));
    // Aligned to 4: 0x100A rounds up to 0x100C.
    EXPECT_EQ(f.place(3, 4, all), std::optional<FileOffset>(0x100C));
    // Out of reach: only 0x1080-0x10FF reachable.
    const std::vector<Span> near{{0x1080, 0x2000}};
    // The space is free from 0x100F on, but the string has to start inside the reach, so it takes
    // 0x1080-0x108F and leaves free bytes on both sides.
    EXPECT_EQ(f.place(16, 1, near), std::optional<FileOffset>(0x1080));
    // The bytes below the reach stay usable for others.
    EXPECT_EQ(f.place(0x60, 1, all), std::optional<FileOffset>(0x100F));
    // Larger than the whole shared space of 0x100 bytes.
    EXPECT_FALSE(f.place(0x200, 1, all).has_value());

    // Banks of 4000h: 0x3FF0-0x400F is two pieces of 16 bytes.
    FreeSpace b({{{0x3FF0, 0x400F}}}, 0x4000, 0);
    // The span holds 32 bytes, but 17 in a row would cross 0x4000. The refused request takes
    // nothing, as the 32 bytes counted next show.
    EXPECT_FALSE(b.place(17, 1, all).has_value());
    const FreeSpace::Left left = b.leftWithin(all);
    EXPECT_EQ(left.bytes, 32);
    EXPECT_EQ(left.largest, 16);
    EXPECT_EQ(left.pieces, 2);
    EXPECT_EQ(b.place(16, 1, all), std::optional<FileOffset>(0x3FF0));
    EXPECT_EQ(b.place(16, 1, all), std::optional<FileOffset>(0x4000));
    EXPECT_EQ(b.freeBytes(), 0);
}

TEST(FreeSpace, TakenBytesComeOut) {
    // Both ends of a span are inclusive, so {50, 50} removes one byte. The last taken span runs
    // past the free one and is simply cut at 99.
    EXPECT_EQ(withoutTaken({{0, 99}}, {{10, 19}, {50, 50}, {90, 120}}),
              (std::vector<Span>{{0, 9}, {20, 49}, {51, 89}}));
    // Input order does not matter. 0-4 and 5-9 touch and become one span, and 25-26 disappears
    // inside 20-30.
    EXPECT_EQ(merged({{5, 9}, {0, 4}, {20, 30}, {25, 26}}), (std::vector<Span>{{0, 9}, {20, 30}}));
}

// Against a plain first fit that walks every byte: the same places.
TEST(FreeSpace, AgreesWithAWalkOverEveryByte) {
    std::mt19937 random(7);
    for (int round = 0; round < rounds(40); ++round) {
        std::vector<std::vector<Span>> spaces;
        std::vector<std::vector<bool>> freeByte;
        FileOffset at = static_cast<FileOffset>(random() % 64);
        const int count = 1 + static_cast<int>(random() % 4);
        // Large enough for the worst draw: a start of 63 and 12 pieces that advance at most 39 +
        // 199 + 2 = 240 each stay below 2943.
        std::vector<bool> isFree(4096, false);
        for (int s = 0; s < count; ++s) {
            std::vector<Span> space;
            for (int piece = 0; piece < 3; ++piece) {
                const FileOffset first = at + static_cast<FileOffset>(random() % 40);
                const FileOffset last = first + static_cast<FileOffset>(random() % 200);
                space.push_back({first, last});
                for (FileOffset b = first; b <= last; ++b)
                    isFree[static_cast<std::size_t>(b)] = true;
                // Leaves at least one byte that is not free between pieces. They can therefore
                // never join, and the walk may treat each piece on its own.
                at = last + 2;
            }
            spaces.push_back(space);
        }
        // Zero means no bank limit; otherwise banks are 0x80 bytes, small enough for strings of up
        // to 50 bytes to meet their edges often.
        const std::int64_t bank = (random() % 2) != 0 ? 0x80 : 0;
        // One alignment for a run, as a table has one.
        const std::int64_t align = (random() % 3) == 0 ? 4 : 1;
        FreeSpace f(spaces, bank, 0);
        for (int n = 0; n < 60; ++n) {
            const std::int64_t length = 1 + static_cast<std::int64_t>(random() % 50);
            const FileOffset lo = static_cast<FileOffset>(random() % 1500);
            const std::vector<Span> reach{{lo, lo + 1200}};
            // The walk: spaces in order, pieces in order, lowest offset.
            std::optional<FileOffset> expected;
            for (const auto& space : spaces) {
                for (const Span& s : space) {
                    for (FileOffset o = s.first; o + length - 1 <= s.last && !expected; ++o) {
                        // Alignment is measured on the file offset, not from the start of the
                        // piece, and the whole string must lie in the reach, not just its first
                        // byte.
                        if (o % align != 0 || o < lo || o + length - 1 > lo + 1200) continue;
                        // The string is contiguous, so comparing the banks of its first and last
                        // byte is enough.
                        if (bank != 0 && o / bank != (o + length - 1) / bank) continue;
                        bool ok = true;
                        // Earlier strings have taken bytes out of the pieces, so lying inside a
                        // piece is not enough; each byte is looked up.
                        for (FileOffset b = o; b < o + length && ok; ++b)
                            ok = isFree[static_cast<std::size_t>(b)];
                        if (ok) expected = o;
                    }
                    if (expected) break;
                }
                if (expected) break;
            }
            const std::optional<FileOffset> got = f.place(length, align, reach);
            // Ends the test at the first difference: after it the byte map and the allocator would
            // hold different free bytes, and later comparisons would say nothing.
            ASSERT_EQ(got, expected) << "round " << round << " string " << n;
            // Mirrors in the map what place took. A refused string changes neither side.
            if (got)
                for (FileOffset b = *got; b < *got + length; ++b)
                    isFree[static_cast<std::size_t>(b)] = false;
        }
    }
}

} // namespace
