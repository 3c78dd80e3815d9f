// pointer_format.h: how a pointer's bytes give a file offset, and back.
// Every format is a pure rule over a value, the pointer's own offset and
// a layout resolved once against the file (its length and whether it starts
// with a copier or NES header): no file is read here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_position.h"

namespace quibex {

enum class PointerFormat {
    lin16le, lin16be, lin24le, lin24be, lin32le, lin32be,
    finestra16le, finestra16be, gb16, gb24, nes16, snes16, lorom24, hirom24,
};

// The format of a project file's name ("gb16"), without regard to case.
std::optional<PointerFormat> pointerFormatFromName(std::string_view name);
std::string_view pointerFormatName(PointerFormat f);
// Every name, separated by ", ", for messages.
std::string pointerFormatNames();

// Bytes of one pointer.
int pointerSize(PointerFormat f);
// The linear formats: the only ones with a base, a relative origin, a sign.
bool isLinearFormat(PointerFormat f);
// The formats that read a 16-bit address through the window of one bank.
bool needsBank(PointerFormat f);

enum class RelativeTo { nothing, table, pointer };

// Where offsets land (both ends included).
struct Span {
    FileOffset first = 0, last = -1;
    std::int64_t size() const { return last - first + 1; }
    bool operator==(const Span&) const = default;
};

// A table of pointers as it lies in one file: every default filled in.
struct PointerLayout {
    PointerFormat format = PointerFormat::lin16le;
    FileOffset start = 0;              // pointer 0 (its low bytes when split)
    std::int64_t count = 0;
    std::int64_t stride = 2;
    std::optional<FileOffset> high;    // the high bytes of a split table
    std::int64_t base = 0;
    RelativeTo relative = RelativeTo::nothing;
    bool isSigned = false;
    std::int64_t bank = 0;
    std::int64_t window = 0, windowSize = 0, header = 0; // window formats, SNES
    bool bankLast = false;             // gb24 "indirizzo-banco"
    std::optional<std::uint64_t> nullValue;
    std::int64_t fileLength = 0;
};

// Where the bytes of pointer `i` lie: its low slot, then (split) its high
// byte.
FileOffset slotOffset(const PointerLayout& l, std::int64_t i);
// The slots of pointer `i`: one span, or two when split.
std::vector<Span> pointerSlots(const PointerLayout& l, std::int64_t i);

// The value from the pointer's bytes: `low` holds its bytes at slotOffset
// (all of them, or the low byte when split); `highByte` the split one.
std::uint64_t valueFromBytes(const PointerLayout& l, std::span<const std::uint8_t> low,
                             std::uint8_t highByte = 0);
// The bytes of a value: what goes to slotOffset, then the high byte.
struct PointerBytes {
    std::vector<std::uint8_t> low;
    std::uint8_t high = 0;
};
PointerBytes bytesFromValue(const PointerLayout& l, std::uint64_t value);

// What a value gives.
struct PointerTarget {
    enum class Kind { offset, outsideWindow, beforeFile, pastEnd } kind = Kind::offset;
    FileOffset offset = 0;   // kind offset, beforeFile, pastEnd
    Span window;             // kind outsideWindow: the addresses the format takes
};
PointerTarget targetOf(const PointerLayout& l, std::uint64_t value, FileOffset slot);

// The value that makes the pointer at `slot` (whose value is now `oldValue`)
// give `target`; none when it cannot reach it. Bits the format keeps (the
// LoROM bank's bit 7, HiROM's bits 22-23) are taken from `oldValue`.
std::optional<std::uint64_t> valueFor(const PointerLayout& l, FileOffset target,
                                      std::uint64_t oldValue, FileOffset slot);

// The offsets a pointer at `slot` can give, in ascending order and inside
// the file. A string placed there must also stay inside one bank.
std::vector<Span> reachOf(const PointerLayout& l, FileOffset slot);

// The size of the banks a string must not cross, 0 when the format has
// none; banks start at bankOrigin + k * bankSize.
std::int64_t bankSize(const PointerLayout& l);
FileOffset bankOrigin(const PointerLayout& l);

// The value as --tutti and the messages show it: upper-case hex digits,
// two a byte.
std::string valueText(const PointerLayout& l, std::uint64_t value);

// Whether a value is the table's "no string".
inline bool isNullPointer(const PointerLayout& l, std::uint64_t value) {
    return l.nullValue && *l.nullValue == value;
}

} // namespace quibex
