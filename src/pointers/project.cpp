// project.cpp: reading the project file with toml++, every key checked.
#include "pointers/project.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <limits>
#include <sstream>
#include <toml++/toml.h>

#include "base/errors.h"
#include "text/numbers.h"

namespace quibex {
namespace {

// Reads a project file into checked pointer tables and free spaces, or into a list of errors with
// their lines. readProject parses the text and walks the keys in file order; Reader converts each
// value and collects the errors, and readTable fills and checks one table. The checks between
// tables and spaces run only when no error came before them, since they rely on valid numbers. A
// project is handed out only when the list of errors stays empty. Later, layoutIn joins one table
// with the length and first bytes of a file to settle the values left open.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The sign goes before the prefix: -16 is shown as -0x10.
std::string hexOffset(std::int64_t value) {
    return value < 0 ? "-0x" + hexText(-value) : "0x" + hexText(value);
}

int lineOf(const toml::node& n) {
    return static_cast<int>(n.source().begin.line);
}

int lineOf(const toml::key& k) {
    return static_cast<int>(k.source().begin.line);
}

// A table's keys in the order of the file (toml++ keeps them sorted).
std::vector<std::pair<const toml::key*, const toml::node*>> inFileOrder(const toml::table& t) {
    // The result points into the table, so it must not outlive it.
    std::vector<std::pair<const toml::key*, const toml::node*>> out;
    for (auto&& [key, node] : t)
        out.emplace_back(&key, &node);
    // File order decides more than the order of the messages: when two tables share a name, the
    // second one in the file gets the error.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.first->source().begin < b.first->source().begin;
    });
    return out;
}

// What a translator most often writes that TOML does not take, said on
// the line where toml++ stopped: a minus before 0x (as in a console's
// documentation, -0x8000000), a hexadecimal number with a trailing h, a
// text without quotes, a key written twice. Empty when it is none of them.
std::string syntaxHint(const std::string& text, std::size_t lineNumber, std::string_view why) {
    std::size_t at = 0;
    // Walks to the start of the wanted line, counted from 1. When the text has fewer lines, the
    // position becomes npos and no hint is given.
    for (std::size_t line = 1; line < lineNumber && at != std::string::npos; ++line) {
        at = text.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return {};
    // On a last line without a newline the length is a huge number, which substr cuts to what is
    // there.
    std::string line = text.substr(at, text.find('\n', at) - at);
    if (const std::size_t comment = line.find('#'); comment != std::string::npos) line.resize(comment);
    // Also removes the carriage return of a file with CRLF line ends, which would otherwise spoil
    // the tests on the last character.
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    const std::size_t equals = line.find('=');
    std::string key = line.substr(0, equals == std::string::npos ? 0 : equals);
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back())))
        key.pop_back();
    // When the key is nothing but blanks the search gives npos, and erase then empties it.
    key.erase(0, key.find_first_not_of(" \t"));
    std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    // Recognised by the wording of toml++'s own message. It comes first because the line itself
    // may be well formed and is wrong only for repeating an earlier one.
    if (why.find("cannot redefine") != std::string_view::npos) {
        // A line without an equals sign is taken as a table's heading and quoted whole.
        if (equals == std::string::npos) return ": la tabella " + line + " c'e' gia'";
        return ": la chiave \"" + key + "\" c'e' gia'";
    }
    // At least one digit must follow -0x, and at most ten may, so that stoll cannot overflow.
    // -0x8000000 gives the advice to write -134217728.
    if (value.size() > 3 && value[0] == '-' && value[1] == '0' && (value[2] == 'x' || value[2] == 'X') &&
        value.size() <= 13 && std::all_of(value.begin() + 3, value.end(), isHex))
        return ": un numero negativo va scritto in decimale (-" +
               std::to_string(std::stoll(value.substr(3), nullptr, 16)) + ", non " + value + ")";
    // Must come before the test for a bare word: ABh starts with a letter and would otherwise be
    // taken for a text without quotes. 7FFFh gives the advice to write 0x7FFF.
    if (value.size() >= 2 && (value.back() == 'h' || value.back() == 'H') &&
        std::all_of(value.begin(), value.end() - 1, isHex))
        return ": un numero esadecimale si scrive 0x" + value.substr(0, value.size() - 1) +
               ", non " + value;
    if (!value.empty() && std::isalpha(static_cast<unsigned char>(value[0])) &&
        std::all_of(value.begin(), value.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
        }))
        return ": un testo va fra virgolette (\"" + value + "\")";
    return {};
}

// Converts TOML values to plain ones. A value of the wrong type or range adds an error and gives
// nothing back, so the caller leaves its default in place and goes on; one run can then report
// several mistakes.
class Reader {
  public:
    explicit Reader(std::string fileName) : fileName_(std::move(fileName)) {}

    void error(int line, const std::string& text) {
        errors_.push_back(fileName_ + ":" + std::to_string(line) + ": " + text);
    }
    std::vector<std::string>& errors() { return errors_; }

    std::optional<std::int64_t> integer(const toml::key& key, const toml::node& n) {
        if (const auto* v = n.as_integer()) return v->get();
        error(lineOf(key), "\"" + std::string(key.str()) + "\" vuole un numero intero.");
        return std::nullopt;
    }

    // An integer of at least `min` and at most `max` (a limit far above
    // any file, so that no sum of offsets can overflow).
    std::optional<std::int64_t> atLeast(const toml::key& key, const toml::node& n,
                                        std::int64_t min, std::int64_t max = valueLimit) {
        const auto v = integer(key, n);
        // The wrong type has been reported by integer() already, so nothing is added here.
        if (!v) return std::nullopt;
        if (*v < min) {
            error(lineOf(key), "\"" + std::string(key.str()) + "\" vale almeno " +
                                   std::to_string(min) + ", non " + std::to_string(*v) + ".");
            return std::nullopt;
        }
        if (*v > max) {
            error(lineOf(key), "\"" + std::string(key.str()) + "\" vale al piu' " +
                                   std::to_string(max) + ", non " + std::to_string(*v) + ".");
            return std::nullopt;
        }
        return v;
    }

    // The largest products also fit: 2^32 entries with a stride of 2^24 span 2^56 bytes, and
    // adding a start of 2^40 stays well below 2^63. Raising one of these limits means working out
    // the sum again.
    static constexpr std::int64_t valueLimit = std::int64_t{1} << 40;

    std::optional<std::string> text(const toml::key& key, const toml::node& n) {
        if (const auto* v = n.as_string()) return v->get();
        error(lineOf(key), "\"" + std::string(key.str()) + "\" vuole un testo fra virgolette.");
        return std::nullopt;
    }

    std::optional<bool> flag(const toml::key& key, const toml::node& n) {
        if (const auto* v = n.as_boolean()) return v->get();
        error(lineOf(key), "\"" + std::string(key.str()) + "\" vuole true o false.");
        return std::nullopt;
    }

    // [[A, B], ...]: pairs of offsets, A <= B.
    std::vector<DeclaredSpace> spaces(const toml::key& key, const toml::node& n) {
        // A bad pair is reported and skipped while the rest are still read. An empty list is
        // accepted and gives no spaces.
        std::vector<DeclaredSpace> out;
        const std::string wanted = "\"" + std::string(key.str()) +
                                   "\" vuole un elenco di coppie [A, B] (come [[0x7000, 0x7FFF]]).";
        const auto* list = n.as_array();
        if (list == nullptr) {
            error(lineOf(key), wanted);
            return out;
        }
        for (const toml::node& item : *list) {
            const auto* pair = item.as_array();
            // A line of 0 means toml++ has no position for the item; the key's line stands in for
            // it.
            const int line = item.source().begin.line != 0 ? lineOf(item) : lineOf(key);
            if (pair == nullptr || pair->size() != 2 || !(*pair)[0].is_integer() ||
                !(*pair)[1].is_integer()) {
                error(line, wanted);
                continue;
            }
            const std::int64_t a = (*pair)[0].as_integer()->get();
            const std::int64_t b = (*pair)[1].as_integer()->get();
            // Both ends belong to the space, so A equal to B is one byte. A needs no upper limit
            // of its own, because it may not exceed B.
            if (a < 0 || b < a || b > Reader::valueLimit) {
                error(line, "lo spazio [" + hexOffset(a) + ", " + hexOffset(b) +
                                "] non e' valido: A da 0 in su, B non prima di A.");
                continue;
            }
            out.push_back(DeclaredSpace{Span{a, b}, line});
        }
        return out;
    }

  private:
    std::string fileName_;
    std::vector<std::string> errors_;
};

// The largest value a pointer of the format holds.
std::uint64_t largestValue(PointerFormat f) {
    // Two bytes give FFFFh. The shift stays inside 64 bits because the longest pointer has four
    // bytes.
    return (std::uint64_t{1} << (8 * pointerSize(f))) - 1;
}

// Works in two steps, since the keys may come in any order: first each value is read by itself,
// then the rules that join several keys are checked against the format.
void readTable(Reader& r, const toml::key& nameKey, const toml::table& t, Project& project) {
    PointerTable table;
    table.name = std::string(nameKey.str());
    table.line = lineOf(nameKey);
    bool haveStart = false, haveCount = false, haveFormat = false, formatKnown = false;
    // The line where each key was accepted; 0 means it was not, as lines count from 1. The window
    // and its size share one variable, so the later of the two gets the message.
    int baseLine = 0, relativeLine = 0, signLine = 0, highLine = 0, bankLine = 0;
    int windowLine = 0, headerLine = 0, orderLine = 0, strideLine = 0, nullLine = 0;
    std::optional<std::int64_t> nullNumber;
    for (auto [keyAt, nodeAt] : inFileOrder(t)) {
        const toml::key& key = *keyAt;
        const toml::node& node = *nodeAt;
        const std::string k(key.str());
        const int line = lineOf(key);
        if (k == "inizio") {
            // Set before the value is checked, so that a bad value is not reported a second time
            // as missing.
            haveStart = true;
            if (const auto v = r.atLeast(key, node, 0)) table.start = *v;
        } else if (k == "voci") {
            haveCount = true;
            if (const auto v = r.atLeast(key, node, 1, std::int64_t{1} << 32)) table.count = *v;
        } else if (k == "formato") {
            haveFormat = true;
            if (const auto v = r.text(key, node)) {
                if (const auto f = pointerFormatFromName(*v)) {
                    table.format = *f;
                    formatKnown = true;
                } else {
                    r.error(line, "formato \"" + *v + "\" sconosciuto (formati: " +
                                      pointerFormatNames() + ").");
                }
            }
        } else if (k == "passo") {
            // The comma makes both assignments depend on the if; a refused value leaves the line
            // at 0 as well.
            if (const auto v = r.atLeast(key, node, 1, std::int64_t{1} << 24))
                table.stride = *v, strideLine = line;
        } else if (k == "alti") {
            if (const auto v = r.atLeast(key, node, 0)) table.high = *v, highLine = line;
        } else if (k == "base") {
            // May be negative, as when a console's addresses start above the file: base -134217728
            // takes the value 8001234h to offset 1234h.
            if (const auto v = r.atLeast(key, node, -Reader::valueLimit)) table.base = *v, baseLine = line;
        } else if (k == "relativo") {
            if (const auto v = r.text(key, node)) {
                relativeLine = line;
                if (lowered(*v) == "tabella")
                    table.relative = RelativeTo::table;
                else if (lowered(*v) == "puntatore")
                    table.relative = RelativeTo::pointer;
                else
                    r.error(line, "\"relativo\" vale \"tabella\" o \"puntatore\", non \"" + *v +
                                      "\".");
            }
        } else if (k == "segno") {
            if (const auto v = r.flag(key, node)) table.isSigned = *v, signLine = line;
        } else if (k == "banco") {
            if (const auto v = r.atLeast(key, node, 0, 0xFFFF)) table.bank = *v, bankLine = line;
        } else if (k == "finestra") {
            if (const auto v = r.atLeast(key, node, 0, 0xFFFF)) table.window = *v, windowLine = line;
        } else if (k == "dimensione") {
            if (const auto v = r.atLeast(key, node, 1, 0x10000)) table.windowSize = *v, windowLine = line;
        } else if (k == "intestazione") {
            if (const auto v = r.atLeast(key, node, 0)) table.header = *v, headerLine = line;
        } else if (k == "nullo") {
            // Any non-negative number passes for now. Whether it fits the pointer is checked
            // further down, where the format is known.
            if (const auto v = r.atLeast(key, node, 0, std::numeric_limits<std::int64_t>::max()))
                nullNumber = *v, nullLine = line;
        } else if (k == "massimo") {
            if (const auto v = r.atLeast(key, node, 1, std::int64_t{1} << 30)) table.maxLength = *v;
        } else if (k == "allinea") {
            if (const auto v = r.atLeast(key, node, 1, std::int64_t{1} << 24)) table.align = *v;
        } else if (k == "spazio") {
            table.spaces = r.spaces(key, node);
        } else if (k == "ordine") {
            if (const auto v = r.text(key, node)) {
                orderLine = line;
                if (lowered(*v) == "banco-indirizzo")
                    table.bankLast = false;
                else if (lowered(*v) == "indirizzo-banco")
                    table.bankLast = true;
                else
                    r.error(line, "\"ordine\" vale \"banco-indirizzo\" o \"indirizzo-banco\", non \"" +
                                      *v + "\".");
            }
        } else if (k == "script") {
            if (const auto v = r.text(key, node)) table.script = *v;
        } else {
            r.error(line, "chiave sconosciuta \"" + k + "\" nella tabella \"" + table.name + "\".");
        }
    }
    const std::string in = " nella tabella \"" + table.name + "\".";
    if (!haveStart) r.error(table.line, "manca \"inizio\"" + in);
    if (!haveCount) r.error(table.line, "manca \"voci\"" + in);
    if (!haveFormat) r.error(table.line, "manca \"formato\"" + in);
    // An error has been recorded on each way to this point: format missing, not a text, or
    // unknown. The rules below need the format's size and kind, and the table is not added to the
    // project.
    if (!formatKnown) return;
    const PointerFormat f = table.format;
    const std::string name(pointerFormatName(f));
    // Does nothing when the line is 0, so it can be called for keys that were not written.
    auto onlyWith = [&](int line, const char* key, const std::string& formats) {
        if (line != 0)
            r.error(line, std::string("\"") + key + "\" vale solo con i formati " + formats +
                              ", non con " + name + ".");
    };
    if (!isLinearFormat(f)) {
        onlyWith(baseLine, "base", "lin");
        onlyWith(relativeLine, "relativo", "lin");
        onlyWith(signLine, "segno", "lin");
    }
    // The same four formats as isWindowFormat in pointer_format.cpp, which is local to that file;
    // the two lists must change together.
    const bool windowed = f == PointerFormat::finestra16le || f == PointerFormat::finestra16be ||
                          f == PointerFormat::nes16 || f == PointerFormat::snes16;
    // The bank is optional in the table, so a written 0 counts as given.
    if (needsBank(f) && !table.bank) r.error(table.line, "il formato " + name + " vuole \"banco\"" + in);
    if (!needsBank(f)) onlyWith(bankLine, "banco", "gb16, finestra16le/be, nes16 e snes16");
    // The key's text closes and opens quotes in its middle, so the message shows two quoted names.
    if (!windowed) onlyWith(windowLine, "finestra\" e \"dimensione", "finestra16le/be, nes16 e snes16");
    // nes16 and snes16 are not asked for these values because layoutIn has defaults for them.
    if ((f == PointerFormat::finestra16le || f == PointerFormat::finestra16be) &&
        (!table.window || !table.windowSize))
        r.error(table.line, "il formato " + name + " vuole \"finestra\" e \"dimensione\"" + in);
    if (!windowed && f != PointerFormat::lorom24 && f != PointerFormat::hirom24)
        onlyWith(headerLine, "intestazione", "finestra16le/be, nes16, snes16, lorom24 e hirom24");
    if (f != PointerFormat::gb24) onlyWith(orderLine, "ordine", "gb24");
    // The end may be exactly 10000h: window 8000h with size 8000h passes, while size 8001h does
    // not. A size not given counts as one byte here.
    if (table.window && (*table.window > 0xFFFF || *table.window + table.windowSize.value_or(1) > 0x10000))
        r.error(windowLine, "la finestra va oltre FFFFh: un puntatore di 16 bit non la raggiunge.");
    if (table.high) {
        if (pointerSize(f) != 2) onlyWith(highLine, "alti", "di 16 bit");
        // The high bytes must not fall on the low ones: the high byte of #i
        // and the low byte of #j share a byte when alti + i * passo =
        // inizio + j * passo.
        const std::int64_t step = table.stride.value_or(1);
        // For example inizio 100h, alti 104h, passo 1 and 8 entries: the distance 4 is a whole
        // number of steps and below 8, so the high byte of #0 falls on the low byte of #4. With
        // alti 101h and passo 2 the distance 1 is no multiple, and the two runs interleave without
        // meeting.
        const std::int64_t apart = *table.high - table.start;
        if (step >= 1 && apart % step == 0 && (apart < 0 ? -apart : apart) / step < table.count) {
            // The index is positive on the side that starts first: with alti below inizio, a later
            // high byte meets low byte #0.
            const std::int64_t i = apart < 0 ? -apart / step : 0, j = apart < 0 ? 0 : apart / step;
            r.error(highLine, "\"alti\" fa cadere il byte alto del puntatore #" + std::to_string(i) +
                                  " sul byte basso del puntatore #" + std::to_string(j) + " (" +
                                  hexOffset(*table.high + i * step) + ").");
        }
        if (table.relative == RelativeTo::pointer)
            r.error(relativeLine, "\"relativo = \\\"puntatore\\\"\" non vale con \"alti\".");
    }
    // A split table steps over single bytes. A smaller step would make neighbouring pointers of
    // the same table overlap.
    const std::int64_t smallest = table.high ? 1 : pointerSize(f);
    if (table.stride && *table.stride < smallest)
        r.error(strideLine, "\"passo\" vale almeno la misura di un puntatore (" +
                                std::to_string(smallest) + " byte).");
    if (nullNumber) {
        // The number cannot be negative, as atLeast required 0 or more, so the cast keeps its
        // value. For two bytes FFFFh passes and 10000h does not.
        if (static_cast<std::uint64_t>(*nullNumber) > largestValue(f))
            r.error(nullLine, "\"nullo\" non sta in un puntatore " + name + ".");
        else
            table.nullValue = static_cast<std::uint64_t>(*nullNumber);
    }
    // Case is ignored as in Project::find, which would return only the first of two such names.
    for (const PointerTable& other : project.tables)
        if (lowered(other.name) == lowered(table.name))
            r.error(table.line, "la tabella \"" + table.name + "\" e' gia' alla riga " +
                                    std::to_string(other.line) + ".");
    // Added even after errors, so that a later table with the same name is still reported;
    // readProject holds the project back in that case.
    project.tables.push_back(std::move(table));
}

// A run of pointer slots: `count` slots of `size` bytes, one every
// `stride` bytes from `first` (a split table has two runs: low and high).
struct SlotRun {
    std::int64_t first, stride, size, count;
};

std::vector<SlotRun> slotRuns(const PointerTable& t) {
    const std::int64_t size = t.high ? 1 : pointerSize(t.format);
    // Without a stride the slots are packed one after another. layoutIn and checkSpaces use the
    // same default and must agree with this one, or the checks would look at other bytes than the
    // layout names.
    const std::int64_t stride = t.stride.value_or(size);
    std::vector<SlotRun> runs{{t.start, stride, size, t.count}};
    if (t.high) runs.push_back({*t.high, stride, 1, t.count});
    return runs;
}

// Products of offsets and strides, wider than any of them.
__extension__ typedef __int128 Wide;

// x = a mod m, with 0 <= x < m.
std::int64_t modulo(std::int64_t a, std::int64_t m) {
    // The remainder in C++ takes the sign of its left side: -3 % 5 is -3, which becomes 2 here.
    const std::int64_t x = a % m;
    return x < 0 ? x + m : x;
}

// The first slot of `a` (lowest index) that shares a byte with a slot of
// `b`, with that slot's index in `b`; nothing when they share none. Slot i
// of a and slot j of b share a byte when a.first + i*a.stride + k =
// b.first + j*b.stride + l for some byte k of one and l of the other: for
// each pair (k, l), a linear equation in i and j solved in whole numbers.
std::optional<std::pair<std::int64_t, std::int64_t>> firstSharedSlot(const SlotRun& a,
                                                                     const SlotRun& b) {
    // The extended Euclid: g = gcd(p, q) = p*x + q*y.
    auto euclid = [](std::int64_t p, std::int64_t q, std::int64_t& x, std::int64_t& y) {
        // At each turn the current p equals x0 and y0 applied to the starting pair, and the
        // current q equals x1 and y1 applied to it. For 6 and 4 it ends with 2 = 6*1 + 4*(-1).
        std::int64_t x0 = 1, y0 = 0, x1 = 0, y1 = 1;
        while (q != 0) {
            const std::int64_t t = p / q;
            // make_pair computes both new values before tie assigns either, so the second one
            // still sees the old p and q.
            std::tie(p, q) = std::make_pair(q, p - t * q);
            std::tie(x0, x1) = std::make_pair(x1, x0 - t * x1);
            std::tie(y0, y1) = std::make_pair(y1, y0 - t * y1);
        }
        x = x0;
        y = y0;
        return p;
    };
    std::optional<std::pair<std::int64_t, std::int64_t>> best;
    // Slots are one to four bytes long, so at most sixteen equations are solved, however many
    // entries the tables have.
    for (std::int64_t k = 0; k < a.size; ++k) {
        for (std::int64_t l = 0; l < b.size; ++l) {
            // i*sa - j*sb = d, with 0 <= i < na and 0 <= j < nb.
            const std::int64_t d = b.first + l - a.first - k;
            std::int64_t x = 0, y = 0;
            const std::int64_t g = euclid(a.stride, b.stride, x, y);
            // Whole solutions exist only when the divisor divides the distance: two strides of 2
            // with an odd distance never meet.
            if (d % g != 0) continue;
            // i = i0 + t*(sb/g) and j = j0 + t*(sa/g) for every whole t.
            const std::int64_t bg = b.stride / g, ag = a.stride / g;
            // Scales Euclid's x from g up to d, which gives one valid i, then reduces it to the
            // smallest that is not negative. The product may exceed 64 bits, so it is formed in
            // the wide type.
            const std::int64_t i0 = modulo(static_cast<std::int64_t>(
                                               static_cast<Wide>(x) * (d / g) % bg),
                                           bg);
            // The smallest i >= 0 with its j >= 0; i grows with j.
            const std::int64_t jOfI0 = static_cast<std::int64_t>(
                (static_cast<Wide>(i0) * a.stride - d) / b.stride);
            std::int64_t i = i0;
            // Each step adds bg to i and ag to j, so the number of steps is the missing j divided
            // by ag, rounded up. Strides 3 and 2 with distance 4 start at i = 0, j = -2; one step
            // gives i = 2, j = 1, and both slots lie 6 bytes after the start of a.
            if (jOfI0 < 0) i += ((-jOfI0 + ag - 1) / ag) * bg;
            const std::int64_t j =
                static_cast<std::int64_t>((static_cast<Wide>(i) * a.stride - d) / b.stride);
            // This is the smallest pair for the two byte positions, so when either index passes
            // its count, a larger solution cannot help. Among all positions the lowest i is kept.
            if (i < a.count && j >= 0 && j < b.count && (!best || i < best->first)) best = {{i, j}};
        }
    }
    return best;
}

// Two tables whose pointer slots share a byte: writing one table's
// pointers would change the other's.
void checkSlots(Reader& r, const Project& project) {
    // The first shared slot of two tables, as (later's index, earlier's index).
    auto shared = [](const PointerTable& later, const PointerTable& earlier)
        -> std::optional<std::pair<std::int64_t, std::int64_t>> {
        // The low run is compared before the high one, and the first pair of runs that meets
        // decides the answer. The index is the lowest within that pair of runs.
        for (const SlotRun& a : slotRuns(later))
            for (const SlotRun& b : slotRuns(earlier))
                if (const auto slots = firstSharedSlot(a, b)) return slots;
        return std::nullopt;
    };
    for (std::size_t u = 0; u < project.tables.size(); ++u) {
        // Stopping below u compares each pair once and never a table with itself; the low and high
        // bytes of one table are compared in readTable.
        for (std::size_t v = 0; v < u; ++v) {
            const PointerTable& later = project.tables[u];
            const PointerTable& earlier = project.tables[v];
            if (const auto slots = shared(later, earlier))
                r.error(later.line, "il puntatore #" + std::to_string(slots->first) +
                                        " della tabella \"" + later.name +
                                        "\" occupa byte del puntatore #" +
                                        std::to_string(slots->second) + " della tabella \"" +
                                        earlier.name + "\" (riga " + std::to_string(earlier.line) +
                                        ").");
        }
    }
}

// Two spaces that overlap, and a space over a pointer slot, are errors.
void checkSpaces(Reader& r, const Project& project) {
    // A copy, because sorting by offset would otherwise lose the order in which strings try the
    // spaces.
    std::vector<DeclaredSpace> all = project.shared;
    for (const PointerTable& t : project.tables)
        all.insert(all.end(), t.spaces.begin(), t.spaces.end());
    std::sort(all.begin(), all.end(),
              [](const DeclaredSpace& a, const DeclaredSpace& b) { return a.span.first < b.span.first; });
    auto shown = [](const Span& s) { return hexOffset(s.first) + "-" + hexOffset(s.last); };
    for (std::size_t i = 1; i < all.size(); ++i) {
        // Comparing neighbours is enough to notice that some overlap exists: if a space reaches
        // any later one in this order, it also reaches the next. The test includes equality
        // because the last byte belongs to the space.
        if (all[i].span.first <= all[i - 1].span.last) {
            // The error goes to the space written later in the file, which need not be the one at
            // the higher offset.
            const DeclaredSpace& later = all[i].line >= all[i - 1].line ? all[i] : all[i - 1];
            const DeclaredSpace& earlier = &later == &all[i] ? all[i - 1] : all[i];
            r.error(later.line, "lo spazio " + shown(later.span) + " si sovrappone a quello della riga " +
                                    std::to_string(earlier.line) + " (" + shown(earlier.span) + ").");
        }
    }
    // The first slot of a run of slots (every `stride` bytes from `first`,
    // `size` bytes each, `count` of them) that meets the space; -1 when none.
    auto firstMet = [](const Span& space, FileOffset first, std::int64_t stride,
                       std::int64_t size, std::int64_t count) -> std::int64_t {
        // How far from the first slot a slot must start for its last byte to reach the space.
        // Space 105h-10Fh, first slot 100h, stride 4 and size 2 give 4; rounded up to whole
        // strides that is slot 1, at 104h-105h.
        const std::int64_t lowest = space.first - size + 1 - first;
        std::int64_t i = lowest <= 0 ? 0 : (lowest + stride - 1) / stride;
        // The slot found may already start after the space, when the space lies in a gap between
        // two slots; then none meets it.
        if (i >= count || first + i * stride > space.last) return -1;
        return i;
    };
    for (const DeclaredSpace& d : all) {
        for (const PointerTable& t : project.tables) {
            const std::int64_t stride = t.stride.value_or(t.high ? 1 : pointerSize(t.format));
            const std::int64_t size = t.high ? 1 : pointerSize(t.format);
            std::int64_t i = firstMet(d.span, t.start, stride, size, t.count);
            FileOffset at = t.start;
            // The high bytes are tried only when no low byte is hit. The start used is remembered
            // so that the message shows the right slot.
            if (i < 0 && t.high) {
                i = firstMet(d.span, *t.high, stride, 1, t.count);
                at = *t.high;
            }
            if (i < 0) continue;
            const Span slot{at + i * stride, at + i * stride + size - 1};
            r.error(d.line, "lo spazio " + shown(d.span) + " comprende il puntatore #" +
                                std::to_string(i) + " della tabella \"" + t.name + "\" (" +
                                shown(slot) + ").");
            // One error for each space is enough, even when it covers slots of several tables.
            break;
        }
    }
}

} // namespace

// Gives a pointer into the project's own list, valid as long as that list is neither changed nor
// destroyed; null when no name matches.
const PointerTable* Project::find(std::string_view name) const {
    for (const PointerTable& t : tables)
        if (lowered(t.name) == lowered(name)) return &t;
    return nullptr;
}

std::string Project::scriptPath(const PointerTable& t) const {
    // No script and an empty name both give an empty text; a path from the root is used as
    // written.
    if (!t.script || t.script->empty() || (*t.script)[0] == '/') return t.script.value_or("");
    const std::size_t slash = fileName.rfind('/');
    if (slash == std::string::npos) return *t.script;
    // A relative path counts from the project file's folder, not the working directory:
    // giochi/rom.gb.toml with testi.txt gives giochi/testi.txt.
    return fileName.substr(0, slash + 1) + *t.script;
}

std::string projectFileFor(const std::string& romName) {
    // Added after the whole name, extension included: rom.gb gives rom.gb.toml.
    return romName + ".toml";
}

ProjectRead readProject(const std::string& fileName, bool mustExist) {
    ProjectRead result;
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        // Saved at once, before another call can change errno.
        const int error = errno;
        // A missing file is no error when the caller can do without one: the result then has
        // neither errors nor a project. Other failures to open it are still reported.
        if (!mustExist && error == ENOENT) return result;
        result.errors.push_back(commandFileMessage(fileName, error));
        return result;
    }
    std::stringstream text;
    // An empty file sets the fail state of the text stream, not of the input; it goes on as an
    // empty document.
    text << in.rdbuf();
    if (in.bad()) {
        result.errors.push_back(commandFileMessage(fileName, EIO));
        return result;
    }
    Reader r(fileName);
    toml::table root;
    try {
        root = toml::parse(text.str(), fileName);
    } catch (const toml::parse_error& e) {
        // The parser stops at its first syntax error, so this is the only message of such a run.
        r.error(static_cast<int>(e.source().begin.line),
                "il file non e' TOML valido (colonna " + std::to_string(e.source().begin.column) +
                    ")" + syntaxHint(text.str(), e.source().begin.line, e.description()) + ".");
        // The Reader is not used after this, so its list can be moved out.
        result.errors = std::move(r.errors());
        return result;
    }
    Project project;
    project.fileName = fileName;
    for (auto [keyAt, nodeAt] : inFileOrder(root)) {
        const toml::key& key = *keyAt;
        const toml::node& node = *nodeAt;
        const std::string k(key.str());
        if (k == "spazio") {
            project.shared = r.spaces(key, node);
        } else if (k == "puntatori") {
            const auto* tables = node.as_table();
            if (tables == nullptr) {
                // Met when the key holds a plain value, as in puntatori = 5.
                r.error(lineOf(key), "\"puntatori\" vuole delle tabelle [puntatori.NOME].");
                continue;
            }
            for (auto [nameAt, tableAt] : inFileOrder(*tables)) {
                const toml::key& name = *nameAt;
                if (const auto* t = tableAt->as_table())
                    readTable(r, name, *t, project);
                else
                    r.error(lineOf(name), "\"puntatori." + std::string(name.str()) +
                                              "\" vuole una tabella [puntatori." +
                                              std::string(name.str()) + "].");
            }
        } else {
            r.error(lineOf(key), "chiave sconosciuta \"" + k +
                                     "\" (le tabelle di puntatori vanno in [puntatori.NOME]).");
        }
    }
    // These checks divide by strides and add offsets, so they need tables that passed their
    // limits. The slots are compared only when the spaces are in order too.
    if (r.errors().empty()) checkSpaces(r, project);
    if (r.errors().empty()) checkSlots(r, project);
    result.errors = std::move(r.errors());
    if (result.errors.empty()) result.project = std::move(project);
    return result;
}

// Expects a table accepted by readProject: a finestra format without its window and size would be
// left with a window of zero bytes. The head is the start of the file, and fewer than four bytes
// count as no NES header.
PointerLayout layoutIn(const PointerTable& t, std::int64_t fileLength,
                       std::span<const std::uint8_t> head) {
    PointerLayout l;
    l.format = t.format;
    l.start = t.start;
    l.count = t.count;
    l.high = t.high;
    l.stride = t.stride.value_or(t.high ? 1 : pointerSize(t.format));
    l.base = t.base;
    l.relative = t.relative;
    l.isSigned = t.isSigned;
    // The 0 stands for formats without a bank and for those that carry it in the pointer's value.
    l.bank = t.bank.value_or(0);
    l.bankLast = t.bankLast;
    l.nullValue = t.nullValue;
    l.fileLength = fileLength;
    const bool snes = t.format == PointerFormat::snes16 || t.format == PointerFormat::lorom24 ||
                      t.format == PointerFormat::hirom24;
    // A copier header: 200h bytes before an image of whole 400h blocks.
    std::int64_t header = snes && fileLength % 0x400 == 0x200 ? 0x200 : 0;
    if (t.format == PointerFormat::nes16) {
        // The four bytes that open an iNES file; its header is 10h bytes long and shifts every
        // bank by as much.
        const bool ines = head.size() >= 4 && head[0] == 'N' && head[1] == 'E' && head[2] == 'S' &&
                          head[3] == 0x1A;
        header = ines ? 0x10 : 0;
        l.window = 0x8000;
        l.windowSize = 0x4000;
    } else if (t.format == PointerFormat::snes16) {
        l.window = 0x8000;
        l.windowSize = 0x8000;
    }
    // Comes after the format's defaults, so that the values in the project file win.
    if (t.window) l.window = *t.window;
    if (t.windowSize) l.windowSize = *t.windowSize;
    // A header given in the project wins over the detected one, even when it is 0; this lets a
    // project turn a wrong detection off.
    l.header = t.header.value_or(header);
    return l;
}

std::string projectErrorsLine(const std::string& projectName, std::size_t errors,
                              const std::string& romName) {
    // Only 1 takes the singular; 0 would read as a plural too.
    return projectName + ": " + std::to_string(errors) + (errors == 1 ? " errore" : " errori") +
           " (quibexr puntatori " + romName + ")";
}

} // namespace quibex
