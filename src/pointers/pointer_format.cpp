// pointer_format.cpp: the rules of each pointer format.
#include "pointers/pointer_format.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "text/numbers.h"

namespace quibex {
namespace {

// Turns a pointer's bytes into a file offset and back, with one rule for each format. Reading goes
// from valueFromBytes to targetOf; writing goes from valueFor to bytesFromValue, while reachOf
// tells beforehand which offsets a slot can name. The functions keep no state: they work on the
// PointerLayout they are given and on one constant list of names and sizes. Linear formats add an
// origin, window formats map the window of one bank, and the others have a case each. A new format
// therefore needs its place in the list and in each of these branches.
struct FormatInfo {
    PointerFormat format;
    std::string_view name;
    int size;
};

// The rows must stand in the order of the enum, because info() uses the enum's number as the
// index: gb16 is number 8 and must be row 8. A row out of place gives a wrong size with no error.
constexpr std::array<FormatInfo, 14> formats{{
    {PointerFormat::lin16le, "lin16le", 2},
    {PointerFormat::lin16be, "lin16be", 2},
    {PointerFormat::lin24le, "lin24le", 3},
    {PointerFormat::lin24be, "lin24be", 3},
    {PointerFormat::lin32le, "lin32le", 4},
    {PointerFormat::lin32be, "lin32be", 4},
    {PointerFormat::finestra16le, "finestra16le", 2},
    {PointerFormat::finestra16be, "finestra16be", 2},
    {PointerFormat::gb16, "gb16", 2},
    {PointerFormat::gb24, "gb24", 3},
    {PointerFormat::nes16, "nes16", 2},
    {PointerFormat::snes16, "snes16", 2},
    {PointerFormat::lorom24, "lorom24", 3},
    {PointerFormat::hirom24, "hirom24", 3},
}};

const FormatInfo& info(PointerFormat f) {
    return formats[static_cast<std::size_t>(f)];
}

// gb24 is not listed though its bytes have an order of their own; valueFromBytes and
// bytesFromValue treat it before they ask here.
bool isBigEndian(PointerFormat f) {
    return f == PointerFormat::lin16be || f == PointerFormat::lin24be ||
           f == PointerFormat::lin32be || f == PointerFormat::finestra16be;
}

// These formats share one formula. gb16 stays out because its addresses below 4000h do not depend
// on the bank.
bool isWindowFormat(PointerFormat f) {
    return f == PointerFormat::finestra16le || f == PointerFormat::finestra16be ||
           f == PointerFormat::nes16 || f == PointerFormat::snes16;
}

// The pointer's value as a signed or unsigned number of its size.
std::int64_t numberOf(const PointerLayout& l, std::uint64_t value) {
    const int bits = 8 * pointerSize(l.format);
    // The test for 64 bits keeps the shifts below inside the type.
    if (!l.isSigned || bits == 64) return static_cast<std::int64_t>(value);
    const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
    if ((value & sign) == 0) return static_cast<std::int64_t>(value);
    // Two's complement by subtraction: FFFEh in 16 bits is 65534 - 65536 = -2.
    return static_cast<std::int64_t>(value) - (std::int64_t{1} << bits);
}

// What a linear value is added to.
std::int64_t linearOrigin(const PointerLayout& l, FileOffset slot) {
    // The base is added in every case, on top of the table's start or the pointer's own offset. A
    // pointer at 100h with value 20h, relative to itself and with base 0, gives 120h.
    std::int64_t origin = l.base;
    if (l.relative == RelativeTo::table) origin += l.start;
    if (l.relative == RelativeTo::pointer) origin += slot;
    return origin;
}

// The smallest and largest number a linear pointer holds.
std::pair<std::int64_t, std::int64_t> linearRange(const PointerLayout& l) {
    // For two bytes this is -32768 to 32767 with a sign, 0 to 65535 without.
    const int bits = 8 * pointerSize(l.format);
    if (l.isSigned) return {-(std::int64_t{1} << (bits - 1)), (std::int64_t{1} << (bits - 1)) - 1};
    return {0, (std::int64_t{1} << bits) - 1};
}

std::uint64_t mask(const PointerLayout& l) {
    // Cuts a negative number to the pointer's bytes, so that -2 is stored as FFFEh in two of them.
    return (std::uint64_t{1} << (8 * pointerSize(l.format))) - 1;
}

// The offset is filled in even when it lies outside the file, so that a caller can still show it.
// The length itself is already past the end.
PointerTarget inFile(const PointerLayout& l, FileOffset offset) {
    PointerTarget t;
    t.offset = offset;
    if (offset < 0)
        t.kind = PointerTarget::Kind::beforeFile;
    else if (offset >= l.fileLength)
        t.kind = PointerTarget::Kind::pastEnd;
    return t;
}

// The span holds addresses as the format writes them, not file offsets.
PointerTarget outside(FileOffset first, FileOffset last) {
    PointerTarget t;
    t.kind = PointerTarget::Kind::outsideWindow;
    t.window = Span{first, last};
    return t;
}

// The gb16 rule for an address with a bank.
PointerTarget gameBoyTarget(const PointerLayout& l, std::uint64_t bank, std::uint64_t address) {
    if (address < 0x4000) return inFile(l, static_cast<FileOffset>(address));
    if (address < 0x8000)
        return inFile(l, static_cast<FileOffset>(bank * 0x4000 + address - 0x4000));
    return outside(0x4000, 0x7FFF); // the bank window; below it is bank 0
}

} // namespace

std::optional<PointerFormat> pointerFormatFromName(std::string_view name) {
    std::string lower(name);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const FormatInfo& f : formats)
        if (f.name == lower) return f.format;
    return std::nullopt;
}

std::string_view pointerFormatName(PointerFormat f) {
    return info(f).name;
}

std::string pointerFormatNames() {
    std::string out;
    for (const FormatInfo& f : formats) {
        if (!out.empty()) out += ", ";
        out += f.name;
    }
    return out;
}

int pointerSize(PointerFormat f) {
    return info(f).size;
}

bool isLinearFormat(PointerFormat f) {
    // Relies on the enum's order: the linear formats come first and lin32be is the last of them.
    // One added after it would not count as linear.
    return f <= PointerFormat::lin32be;
}

bool needsBank(PointerFormat f) {
    return isWindowFormat(f) || f == PointerFormat::gb16;
}

FileOffset slotOffset(const PointerLayout& l, std::int64_t i) {
    return l.start + i * l.stride;
}

std::vector<Span> pointerSlots(const PointerLayout& l, std::int64_t i) {
    const FileOffset at = slotOffset(l, i);
    // The high byte may lie before the low one in the file, so these two spans are not necessarily
    // ascending.
    if (l.high) return {Span{at, at}, Span{*l.high + i * l.stride, *l.high + i * l.stride}};
    return {Span{at, at + pointerSize(l.format) - 1}};
}

std::uint64_t valueFromBytes(const PointerLayout& l, std::span<const std::uint8_t> low,
                             std::uint8_t highByte) {
    // The split form ignores the byte order in the format's name: 34h in the low table and 12h in
    // the high one give 1234h for lin16be too.
    if (l.high) return std::uint64_t{low[0]} | std::uint64_t{highByte} << 8;
    const auto n = static_cast<std::size_t>(pointerSize(l.format));
    std::uint64_t v = 0;
    if (l.format == PointerFormat::gb24) {
        // A bank byte and a little-endian address, the bank first or last.
        const std::uint64_t bank = l.bankLast ? low[2] : low[0];
        const std::size_t a = l.bankLast ? 0 : 1;
        // With the bank first, the bytes 05 23 41 give 054123h.
        return bank << 16 | std::uint64_t{low[a]} | std::uint64_t{low[a + 1]} << 8;
    }
    if (isBigEndian(l.format)) {
        for (std::size_t i = 0; i < n; ++i)
            v = v << 8 | low[i];
    } else {
        // The index is lowered inside the condition, so the unsigned counter ends at zero without
        // wrapping in the body.
        for (std::size_t i = n; i-- > 0;)
            v = v << 8 | low[i];
    }
    return v;
}

// The inverse of valueFromBytes. Bits above the pointer's size are dropped here without notice, so
// a value must be known to fit beforehand.
PointerBytes bytesFromValue(const PointerLayout& l, std::uint64_t value) {
    PointerBytes out;
    if (l.high) {
        out.low = {static_cast<std::uint8_t>(value)};
        out.high = static_cast<std::uint8_t>(value >> 8);
        return out;
    }
    const auto n = static_cast<std::size_t>(pointerSize(l.format));
    out.low.resize(n);
    if (l.format == PointerFormat::gb24) {
        const auto bank = static_cast<std::uint8_t>(value >> 16);
        const auto lo = static_cast<std::uint8_t>(value), hi = static_cast<std::uint8_t>(value >> 8);
        out.low = l.bankLast ? std::vector<std::uint8_t>{lo, hi, bank}
                             : std::vector<std::uint8_t>{bank, lo, hi};
        return out;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto byte = static_cast<std::uint8_t>(value >> (8 * i));
        // Byte 0 is the lowest of the value: 1234h in lin16be puts 34h at index 1 and 12h at index
        // 0.
        out.low[isBigEndian(l.format) ? n - 1 - i : i] = byte;
    }
    return out;
}

PointerTarget targetOf(const PointerLayout& l, std::uint64_t value, FileOffset slot) {
    // With base -8000000h, the value 8001234h gives offset 1234h.
    if (isLinearFormat(l.format)) return inFile(l, numberOf(l, value) + linearOrigin(l, slot));
    if (isWindowFormat(l.format)) {
        const auto v = static_cast<std::int64_t>(value);
        if (v < l.window || v >= l.window + l.windowSize)
            return outside(l.window, l.window + l.windowSize - 1);
        // With window 8000h, size 4000h, header 10h and bank 2, address 8123h gives 10h + 8000h +
        // 123h = 8133h.
        return inFile(l, l.header + l.bank * l.windowSize + (v - l.window));
    }
    switch (l.format) {
    case PointerFormat::gb16:
        return gameBoyTarget(l, static_cast<std::uint64_t>(l.bank), value);
    case PointerFormat::gb24:
        return gameBoyTarget(l, value >> 16, value & 0xFFFF);
    case PointerFormat::lorom24: {
        const std::uint64_t address = value & 0xFFFF;
        if (address < 0x8000) return outside(0x8000, 0xFFFF);
        // Bit 7 of the bank is masked off, so 818123h and 018123h both give 8123h after the
        // header.
        return inFile(l, l.header + static_cast<FileOffset>(((value >> 16) & 0x7F) * 0x8000 +
                                                            (address & 0x7FFF)));
    }
    case PointerFormat::hirom24:
        return inFile(l, l.header + static_cast<FileOffset>(value & 0x3FFFFF));
    default:
        return inFile(l, -1); // not reached: every format is handled above
    }
}

std::optional<std::uint64_t> valueFor(const PointerLayout& l, FileOffset target,
                                      std::uint64_t oldValue, FileOffset slot) {
    // The target must be an existing byte, so the end of the file is refused as well.
    if (target < 0 || target >= l.fileLength) return std::nullopt;
    if (isLinearFormat(l.format)) {
        const std::int64_t v = target - linearOrigin(l, slot);
        const auto [low, high] = linearRange(l);
        if (v < low || v > high) return std::nullopt;
        return static_cast<std::uint64_t>(v) & mask(l);
    }
    if (isWindowFormat(l.format)) {
        // Undoes targetOf's formula; a target in another bank gives a negative or too large number
        // and is refused.
        const std::int64_t into = target - l.header - l.bank * l.windowSize;
        if (into < 0 || into >= l.windowSize) return std::nullopt;
        const std::int64_t v = l.window + into;
        if (v < 0 || v > 0xFFFF) return std::nullopt;
        return static_cast<std::uint64_t>(v);
    }
    switch (l.format) {
    case PointerFormat::gb16:
        // Tested before the bank, since offsets below 4000h are reached at their own address
        // whatever bank the layout has.
        if (target < 0x4000) return static_cast<std::uint64_t>(target);
        if (target >= l.bank * 0x4000 && target < l.bank * 0x4000 + 0x4000)
            return static_cast<std::uint64_t>(0x4000 + target - l.bank * 0x4000);
        return std::nullopt;
    case PointerFormat::gb24: {
        const std::int64_t bank = target / 0x4000;
        if (bank > 0xFF) return std::nullopt;
        // Bank 0 is written with its plain address, the others through 4000h-7FFFh: target 8123h
        // becomes 024123h, target 123h becomes 000123h.
        const std::int64_t address = bank == 0 ? target : 0x4000 + target % 0x4000;
        return static_cast<std::uint64_t>(bank << 16 | address);
    }
    case PointerFormat::lorom24: {
        const std::int64_t into = target - l.header;
        if (into < 0 || into / 0x8000 > 0x7F) return std::nullopt;
        // Keeps the half of the bank numbers the pointer used: target 8123h with no header becomes
        // 818123h if the old bank had bit 7 set, otherwise 018123h.
        const std::uint64_t bank = (oldValue >> 16 & 0x80) | static_cast<std::uint64_t>(into / 0x8000);
        return bank << 16 | 0x8000 | static_cast<std::uint64_t>(into % 0x8000);
    }
    case PointerFormat::hirom24: {
        const std::int64_t into = target - l.header;
        if (into < 0 || into > 0x3FFFFF) return std::nullopt;
        return (oldValue & 0xC00000) | static_cast<std::uint64_t>(into);
    }
    default:
        return std::nullopt;
    }
}

std::vector<Span> reachOf(const PointerLayout& l, FileOffset slot) {
    std::vector<Span> spans;
    // Clips a span to the file and drops it when nothing remains, so an empty file gives no reach
    // at all.
    auto add = [&](std::int64_t first, std::int64_t last) {
        first = std::max<std::int64_t>(first, 0);
        last = std::min<std::int64_t>(last, l.fileLength - 1);
        if (first <= last) spans.push_back(Span{first, last});
    };
    if (isLinearFormat(l.format)) {
        const auto [low, high] = linearRange(l);
        const std::int64_t origin = linearOrigin(l, slot);
        // A signed 16-bit pointer relative to its own slot at 9000h reaches 1000h to 10FFFh.
        add(origin + low, origin + high);
    } else if (isWindowFormat(l.format)) {
        const std::int64_t first = l.header + l.bank * l.windowSize;
        add(first, first + l.windowSize - 1);
    } else if (l.format == PointerFormat::gb16) {
        add(0, 0x3FFF);
        // For bank 0 this would repeat the span just added and break the ascending order.
        if (l.bank > 0) add(l.bank * 0x4000, l.bank * 0x4000 + 0x3FFF);
    } else if (l.format == PointerFormat::gb24) {
        add(0, 0x100 * 0x4000 - 1);
    } else if (l.format == PointerFormat::lorom24) {
        add(l.header, l.header + 0x80 * 0x8000 - 1);
    } else if (l.format == PointerFormat::hirom24) {
        add(l.header, l.header + 0x400000 - 1);
    }
    return spans;
}

std::int64_t bankSize(const PointerLayout& l) {
    if (isLinearFormat(l.format)) return 0;
    if (isWindowFormat(l.format)) return l.windowSize;
    switch (l.format) {
    case PointerFormat::gb16:
    case PointerFormat::gb24:
        return 0x4000;
    case PointerFormat::lorom24:
        return 0x8000;
    case PointerFormat::hirom24:
        return 0x10000;
    default:
        return 0;
    }
}

FileOffset bankOrigin(const PointerLayout& l) {
    // The gb rules count offsets from the start of the file and do not look at the header, so
    // their banks start at 0 too.
    if (l.format == PointerFormat::gb16 || l.format == PointerFormat::gb24) return 0;
    return l.header;
}

std::string valueText(const PointerLayout& l, std::uint64_t value) {
    std::string digits = hexText(static_cast<std::int64_t>(value));
    const auto width = static_cast<std::size_t>(2 * pointerSize(l.format));
    // Zeros on the left make up two digits a byte: 12h in a two-byte pointer is shown as 0012.
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

} // namespace quibex
