// batch_patch.cpp: patch crea, patch applica and patch info. patch crea
// reads both files whole into memory; patch applica reads the patch whole
// and the original a block at a time, checks the patch against what can be
// known of the original, and only then writes. Both put the file they make
// in place safely (a temporary file, flushed, renamed).
#include <algorithm>
#include <array>
#include <fcntl.h>
#include <ostream>

#include "base/errors.h"
#include "base/file_descriptor.h"
#include "gameboy/checksum.h"
#include "patches/patch.h"
#include "patches/patch_files.h"
#include "shell/batch_support.h"
#include "shell/progress.h"
#include "text/numbers.h"
#include "text/utf8.h"

namespace quibex::batch {
namespace {

std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

FileBytes readInput(const std::string& name) {
    const RomFile file = openForReading(name);
    return readWholeFile(file.fd(), name);
}

std::string formatName(PatchFormat format) {
    return std::string(patchFormatName(format));
}

std::string crcText(std::uint32_t crc) {
    return hexText(crc, 8);
}

// "0x" and upper-case hex digits.
std::string hexFigure(std::uint64_t value) {
    return offsetText(static_cast<std::int64_t>(value));
}

bool endsWithNoCase(std::string_view name, std::string_view ending) {
    if (name.size() < ending.size()) return false;
    for (std::size_t i = 0; i < ending.size(); ++i) {
        char c = name[name.size() - ending.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ending[i]) return false;
    }
    return true;
}

// BPS metadata are stored as the file holds them: UTF-8 text of at most
// 64 KiB.
constexpr std::size_t metadataLimit = std::size_t{64} << 10;

std::string readMetadata(const std::string& name) {
    const RomFile opened = openForReading(name);
    // Measured before it is read: a file named by mistake may be huge.
    if (opened.length() > static_cast<std::int64_t>(metadataLimit))
        throw Failure("I metadati " + quoted(name) + " hanno " + std::to_string(opened.length()) +
                      " byte: al massimo 65536 (64 KiB). La patch non e' stata scritta.");
    const FileBytes file = readWholeFile(opened.fd(), name);
    std::string text(reinterpret_cast<const char*>(file.bytes().data()), file.size());
    if (!isValidUtf8(text))
        throw Failure("I metadati " + quoted(name) +
                      " non sono testo UTF-8 valido. La patch non e' stata scritta.");
    return text;
}

// Writes `bytes` into the temporary file in blocks, asking the kernel after
// each block to start putting it on the disk and waiting for the block
// before it: the disk works while the rest is written, so the flush before
// the rename has little left to do, and `written` hears how far the disk
// has got.
void writeOut(RomFile& temp, std::span<const std::uint8_t> bytes,
              const std::function<void(std::int64_t written)>& written) {
    constexpr std::size_t block = std::size_t{8} << 20;
    for (std::size_t at = 0; at < bytes.size(); at += block) {
        const std::size_t count = std::min(block, bytes.size() - at);
        if (const int error =
                writeAllAt(temp.fd(), static_cast<std::int64_t>(at), bytes.subspan(at, count));
            error != 0)
            throwFileError(error, "scrittura di", temp.name());
#ifdef SYNC_FILE_RANGE_WRITE
        // Only a hint: the flush of the commit reports any failure.
        const auto start = static_cast<off_t>(at), length = static_cast<off_t>(count);
        ::sync_file_range(temp.fd(), start, length, SYNC_FILE_RANGE_WRITE);
        if (at >= block)
            ::sync_file_range(temp.fd(), start - static_cast<off_t>(block),
                              static_cast<off_t>(block), SYNC_FILE_RANGE_WAIT_BEFORE);
#endif
        if (written) written(static_cast<std::int64_t>(at + count));
    }
}

int createPatchFile(const std::string& originalName, const std::string& modifiedName,
                    const std::string& patchName, const Arguments& a, ProgramIo& io) {
    auto format = patchFormatForName(patchName);
    if (!format)
        throw UsageError(
            "Il nome della patch deve finire in .ips, .ips32 o .bps: " + quoted(patchName) + ".");
    if (a.ips32) {
        if (*format == PatchFormat::bps)
            throw UsageError("Con --ips32 il nome della patch finisce in .ips o .ips32, non in "
                             ".bps: " +
                             quoted(patchName) + ".");
        format = PatchFormat::ips32;
    }
    if (a.metadata && *format != PatchFormat::bps)
        throw UsageError("--metadati vale solo per una patch .bps: una patch " +
                         formatName(*format) + " non ha metadati.");
    for (const std::string* input : {&originalName, &modifiedName})
        if (sameFile(patchName, *input))
            throw Failure("La patch " + quoted(patchName) +
                          " e' uno dei file da confrontare: scegliere un altro nome.");
    const std::string metadata = a.metadata ? readMetadata(*a.metadata) : std::string();
    const FileBytes original = readInput(originalName);
    const FileBytes modified = readInput(modifiedName);

    Progress progress(io.err, io.errIsTerminal,
                      static_cast<std::int64_t>(std::max(original.size(), modified.size())),
                      "Creando la patch...", static_cast<std::int64_t>(modified.size()));
    std::vector<std::uint8_t> patch;
    const PatchProgress told = [&progress](std::uint64_t done, std::uint64_t) {
        progress.update(static_cast<std::int64_t>(done));
    };
    try {
        patch = *format == PatchFormat::bps
                    ? createBps(original.bytes(), modified.bytes(), metadata, told)
                    : createPatch(*format, original.bytes(), modified.bytes(), told);
    } catch (const PatchError& error) {
        throw Failure("Impossibile creare la patch " + quoted(patchName) + ": " + error.what() +
                      " La patch non e' stata scritta.");
    }
    progress.finish();
    replaceFile(patchName, [&](RomFile& temp) { writeOut(temp, patch, {}); });
    io.out << "Patch " << formatName(*format) << " scritta in " << quoted(patchName) << ": "
           << patch.size() << " byte.\n";
    // IPS names no original: the figures for the readme, so that users can
    // check theirs (patch applica --crc32 --lunghezza).
    if (*format != PatchFormat::bps)
        io.out << "Originale: " << original.size() << " byte, CRC32 "
               << crcText(crc32Of(original.bytes())) << ".\n";
    return 0;
}

// ---- the checks before a patch is applied ------------------------------------

// What the user asked the original to be (from the patch's readme).
struct Expected {
    std::optional<std::uint32_t> crc;
    std::optional<std::uint64_t> length;
};

std::uint32_t crcArgument(const std::string& text) {
    std::string_view digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.remove_prefix(2);
    std::uint32_t value = 0;
    bool hex = digits.size() == 8;
    for (const char c : digits) {
        const int v = hexDigit(c);
        if (v < 0) hex = false;
        value = value << 4 | static_cast<std::uint32_t>(v & 0xF);
    }
    if (!hex)
        throw UsageError("CRC32 non valido per --crc32: " + quoted(text) +
                         " (otto cifre esadecimali, come 1234ABCD).");
    return value;
}

// The result of an IPS patch read a piece at a time, and the checks that
// only the original's own bytes and name make possible.
class IpsChecks {
  public:
    IpsChecks(const IpsContents& contents, std::span<const std::uint8_t> patch,
              const FileSource& original)
        : original_(original), result_(contents, patch, original) {}

    // Nothing would change: the result is the original.
    std::optional<std::string> changesNothing() const {
        if (result_.size() != original_.size()) return std::nullopt;
        std::vector<std::uint8_t> now(block), after(block);
        for (const IpsResult::Stretch& s : result_.written())
            for (std::uint64_t at = s.start; at < s.end;) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block, s.end - at));
                original_.read(at, std::span(now).first(n));
                result_.read(at, std::span(after).first(n));
                if (!std::equal(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(n),
                                after.begin()))
                    return std::nullopt;
                at += n;
            }
        return "La patch non cambia niente: e' forse gia' applicata.";
    }

    // A gap: the first bytes the patch writes past the original's end
    // start after it. (patch crea writes every byte from the old end on.)
    std::optional<std::string> leavesAGap() const {
        const std::uint64_t end = original_.size();
        if (result_.size() <= end) return std::nullopt;
        for (const IpsResult::Stretch& s : result_.written()) {
            if (s.end <= end) continue;
            if (s.start <= end) return std::nullopt;
            return "La patch scrive da " + hexFigure(s.start) + " ma il file finisce a " +
                   hexFigure(end) + ": l'originale e' forse piu' corto di quello della patch.";
        }
        return std::nullopt;
    }

    // The size a Game Boy or an iNES header declares.
    std::optional<std::string> sizeAgainstHeader(bool gameBoy) const {
        const std::uint64_t size = original_.size();
        std::optional<std::uint64_t> declared;
        if (gameBoy && size >= static_cast<std::uint64_t>(cartridgeHeaderEnd)) {
            const std::uint8_t romSize = byteOfOriginal(0x148);
            if (romSize <= 8) declared = std::uint64_t{0x8000} << romSize;
        }
        std::array<std::uint8_t, 16> ines{};
        if (size >= ines.size()) {
            original_.read(0, ines);
            if (ines[0] == 'N' && ines[1] == 'E' && ines[2] == 'S' && ines[3] == 0x1A)
                declared = inesSize(ines);
        }
        if (!declared || *declared == size) return std::nullopt;
        return "Il file ha " + hexFigure(size) + " byte, la sua intestazione ne dichiara " +
               hexFigure(*declared) + ": copia tagliata o ampliata?";
    }

    // Game Boy: a checksum the patch writes that does not hold on the result.
    std::optional<std::string> gameBoyChecksums() const {
        if (result_.size() < static_cast<std::uint64_t>(cartridgeHeaderEnd)) return std::nullopt;
        const bool header = result_.writes(0x14D, 0x14E);
        const bool global = result_.writes(0x14E, 0x14F) || result_.writes(0x14F, 0x150);
        bool wrong = false;
        if (header) {
            std::array<std::uint8_t, 0x1A> bytes{};
            result_.read(0x134, bytes);
            wrong = !headerChecksumOf(bytes).isCorrect();
        }
        if (global && !wrong) {
            std::vector<std::uint8_t> piece(block);
            std::uint64_t sum = 0;
            for (std::uint64_t at = 0; at < result_.size();) {
                const auto n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(block, result_.size() - at));
                result_.read(at, std::span(piece).first(n));
                sum += byteSumOf(std::span(piece).first(n));
                at += n;
            }
            std::array<std::uint8_t, 2> stored{};
            result_.read(0x14E, stored);
            wrong = !globalChecksumOf(sum, stored[0], stored[1]).isCorrect();
        }
        if (!wrong) return std::nullopt;
        return "La patch corregge i checksum Game Boy, ma sul risultato non tornano: "
               "l'originale non e' quello della patch.";
    }

    // SNES: the checksum pair of the internal header written where a
    // copier header of 512 bytes would put it, on a file without one, or
    // the other way round.
    std::optional<std::string> copierHeader() const {
        const std::uint64_t rest = original_.size() % 0x400;
        if (rest == 0 && (writesPair(0x7FDC + 0x200) || writesPair(0xFFDC + 0x200)))
            return "La patch e' per una ROM con intestazione di 512 byte; questa non ce l'ha.";
        if (rest == 0x200 && (writesPair(0x7FDC) || writesPair(0xFFDC)))
            return "La patch e' per una ROM senza intestazione di 512 byte; questa ce l'ha.";
        return std::nullopt;
    }

  private:
    static constexpr std::size_t block = std::size_t{256} << 10;

    std::uint8_t byteOfOriginal(std::uint64_t at) const {
        std::array<std::uint8_t, 1> b{};
        original_.read(at, b);
        return b[0];
    }

    // The length an iNES header declares: the header, a trainer of 512
    // bytes when bit 2 of byte 6 says so, then PRG x 16 KiB and CHR x
    // 8 KiB. A NES 2.0 header gives the counts' high bits in byte 9 (a
    // nibble of F there is another notation, not checked).
    static std::optional<std::uint64_t> inesSize(const std::array<std::uint8_t, 16>& h) {
        std::uint64_t prg = h[4], chr = h[5];
        if ((h[7] & 0x0C) == 0x08) {
            if ((h[9] & 0x0F) == 0x0F || (h[9] >> 4) == 0x0F) return std::nullopt;
            prg |= static_cast<std::uint64_t>(h[9] & 0x0F) << 8;
            chr |= static_cast<std::uint64_t>(h[9] >> 4) << 8;
        }
        return 16 + ((h[6] & 0x04) != 0 ? 512 : 0) + prg * 0x4000 + chr * 0x2000;
    }

    // Four bytes the patch writes at `at`, a checksum's complement and the
    // checksum (low byte first) that add up to FFFFh.
    bool writesPair(std::uint64_t at) const {
        if (at + 4 > result_.size() || !result_.writes(at, at + 4)) return false;
        std::array<std::uint8_t, 4> b{};
        result_.read(at, b);
        return (b[0] | b[1] << 8) + (b[2] | b[3] << 8) == 0xFFFF;
    }

    const FileSource& original_;
    IpsResult result_;
};

// Runs the checks in their order. Each failure refuses the patch, or with
// `force` becomes a line "Avviso: ..." on standard error.
void checkBeforeWriting(std::span<const std::uint8_t> patch, PatchFormat format,
                        FileSource& original, const std::string& originalName,
                        const Expected& expected,
                        const std::function<void(const std::string&)>& failed) {
    auto check = [&](const std::optional<std::string>& failure) {
        if (failure) failed(*failure);
    };
    if (expected.length && *expected.length != original.size())
        failed("L'originale ha " + std::to_string(original.size()) + " byte, la patch ne vuole " +
               std::to_string(*expected.length) + ".");
    if (expected.crc) {
        const std::uint32_t crc = crc32Of(original);
        if (crc != *expected.crc)
            failed("L'originale ha CRC32 " + crcText(crc) + ", la patch vuole " +
                   crcText(*expected.crc) + ".");
    }
    if (format == PatchFormat::bps) return; // its own CRC32s say the rest
    const IpsContents contents = readIpsContents(patch);
    const IpsChecks checks(contents, patch, original);
    const bool gameBoy = isGameBoyName(originalName);
    const bool snes = endsWithNoCase(originalName, ".sfc") || endsWithNoCase(originalName, ".smc");
    check(checks.changesNothing());
    check(checks.leavesAGap());
    check(checks.sizeAgainstHeader(gameBoy));
    if (gameBoy) check(checks.gameBoyChecksums());
    if (snes) check(checks.copierHeader());
}

int applyPatchFile(const std::string& patchName, const std::string& originalName,
                   const std::string& outputName, const Arguments& a, ProgramIo& io) {
    Expected expected;
    if (a.crc32) expected.crc = crcArgument(*a.crc32);
    if (a.length)
        expected.length = static_cast<std::uint64_t>(offsetArgument("--lunghezza", *a.length, "Lunghezza"));
    if (sameFile(outputName, patchName))
        throw Failure("L'uscita " + quoted(outputName) +
                      " e' la patch stessa: scegliere un altro nome.");
    const FileBytes patch = readInput(patchName);
    const auto format = detectPatchFormat(patch.bytes());
    if (!format)
        throw Failure("Il file " + quoted(patchName) +
                      " non e' una patch IPS, IPS32 o BPS (non comincia con PATCH, IPS32 o "
                      "BPS1).");
    const RomFile originalFile = openForReading(originalName);
    FileSource original(originalFile.fd(), originalName);

    auto refusedFor = [&](const std::string& reason) {
        return Failure("La patch " + quoted(patchName) + " non si applica a " +
                       quoted(originalName) + ": " + reason + " " + quoted(outputName) +
                       " non e' stato scritto.");
    };
    auto refused = [&](const PatchError& error) { return refusedFor(error.what()); };
    // The checks of the patch come before the output is touched (but the
    // CRC32 of a large original, which is computed while the result is
    // written); the result is written straight into the temporary file
    // and put in place only when it is right.
    PreparedPatch prepared;
    try {
        prepared = preparePatch(patch.bytes(), original);
    } catch (const PatchError& error) {
        throw refused(error);
    }
    try {
        checkBeforeWriting(patch.bytes(), *format, original, originalName, expected,
                           [&](const std::string& failure) {
                               if (!a.force) throw refusedFor(failure);
                               io.err << "Avviso: " << failure << '\n';
                           });
    } catch (const PatchError& error) {
        throw refused(error);
    }
    const std::uint64_t length = prepared.resultLength;
    Progress progress(io.err, io.errIsTerminal,
                      static_cast<std::int64_t>(std::max<std::uint64_t>(
                          length, std::max<std::uint64_t>(original.size(), patch.size()))),
                      "Applicando la patch...", static_cast<std::int64_t>(length));
    try {
        replaceFile(outputName, [&](RomFile& temp) {
            FileOutput out(temp, original);
            prepared.write(out, [&](std::uint64_t done, std::uint64_t) {
                progress.update(static_cast<std::int64_t>(done));
            });
            original.requireUnchanged();
        });
    } catch (const PatchError& error) {
        throw refused(error);
    } catch (...) {
        // A wrong original is refused before any failure of the output.
        try {
            prepared.checkOriginal();
        } catch (const PatchError& error) {
            throw refused(error);
        }
        throw;
    }
    progress.finish();
    io.out << "Patch applicata: " << quoted(outputName) << ", " << length << " byte.\n";
    return 0;
}

// ---- patch info -----------------------------------------------------------------

// Text from a patch, safe to print: valid UTF-8 as it is, with tabs and
// line ends; any other control character or stray byte as <$HH>.
std::string printable(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Character c = decodeUtf8(text, at);
        const bool control = c.value < 0x20
                                 ? c.value != '\t' && c.value != '\n' && c.value != '\r'
                                 : c.value == 0x7F || (c.value >= 0x80 && c.value < 0xA0);
        if (c.valid && !control) {
            out.append(text.substr(at, c.length));
        } else {
            for (std::size_t i = 0; i < c.length; ++i)
                out += "<$" + byteHex(static_cast<std::uint8_t>(text[at + i])) + ">";
        }
        at += c.length;
    }
    return out;
}

int patchInfo(const std::string& patchName, ProgramIo& io) {
    const FileBytes file = readInput(patchName);
    const std::span<const std::uint8_t> patch = file.bytes();
    const auto format = detectPatchFormat(patch);
    if (!format)
        throw Failure("Il file " + quoted(patchName) +
                      " non e' una patch IPS, IPS32 o BPS (non comincia con PATCH, IPS32 o "
                      "BPS1).");
    try {
        if (*format == PatchFormat::bps) {
            const BpsSummary bps = readBpsSummary(patch);
            const bool sound = bps.patchCrc == bps.patchBytesCrc;
            io.out << "Formato: BPS\n"
                   << "Originale: " << bps.sourceSize << " byte, CRC32 " << crcText(bps.sourceCrc)
                   << "\n"
                   << "Risultato: " << bps.targetSize << " byte, CRC32 " << crcText(bps.targetCrc)
                   << "\n"
                   << "Patch: " << patch.size() << " byte, CRC32 " << crcText(bps.patchCrc)
                   << (sound ? " (giusto)"
                             : " (sbagliato: i suoi byte danno " + crcText(bps.patchBytesCrc) +
                                   ", la patch e' danneggiata)")
                   << "\n";
            if (bps.metadata.empty()) {
                io.out << "Metadati: nessuno\n";
            } else {
                std::string text = printable(bps.metadata);
                if (text.back() != '\n') text += '\n';
                io.out << "Metadati: " << bps.metadata.size() << " byte\n" << text;
            }
            return sound ? 0 : 1;
        }
        const IpsContents ips = readIpsContents(patch);
        const auto rle = std::count_if(ips.records.begin(), ips.records.end(),
                                       [](const IpsRecord& r) { return r.rle; });
        std::uint64_t end = 0;
        for (const IpsRecord& r : ips.records)
            end = std::max(end, r.end());
        io.out << "Formato: " << formatName(*format) << "\n"
               << "Record: " << ips.records.size() << " (RLE: " << rle << ")\n"
               << "Offset piu' alto scritto: "
               << (ips.records.empty() ? std::string("nessuno") : hexFigure(end - 1)) << "\n";
        if (*format == PatchFormat::ips32)
            io.out << "Lunghezza dopo EEOF: nessuna (IPS32 non ne ha)\n";
        else if (ips.lengthField)
            io.out << "Lunghezza dopo EOF: " << hexFigure(*ips.lengthField) << " byte\n";
        else
            io.out << "Lunghezza dopo EOF: nessuna\n";
        return 0;
    } catch (const PatchError& error) {
        throw Failure("La patch " + quoted(patchName) + " non si legge: " + error.what());
    }
}

// Options that belong to another action are a wrong command line.
void refuseOptions(const Arguments& a, std::string_view action) {
    const bool create = action == "crea", apply = action == "applica";
    auto refuse = [&](bool given, std::string_view option, std::string_view where) {
        if (given)
            throw UsageError("L'opzione " + std::string(option) + " vale solo per patch " +
                             std::string(where) + ".");
    };
    refuse(!create && a.ips32, "--ips32", "crea");
    refuse(!create && a.metadata.has_value(), "--metadati", "crea");
    refuse(!apply && a.crc32.has_value(), "--crc32", "applica");
    refuse(!apply && a.length.has_value(), "--lunghezza", "applica");
    refuse(!apply && a.force, "--forza", "applica");
}

} // namespace

int runPatch(const Arguments& a, ProgramIo& io) {
    requireWords(a, 1, 4, "crea, applica o info e i file");
    const std::string& action = a.words[0];
    if (action != "crea" && action != "applica" && action != "info")
        throw UsageError("Azione sconosciuta: \"" + action + "\" (crea, applica o info).");
    refuseOptions(a, action);
    if (action == "crea") {
        requireWords(a, 4, 4, "ORIGINALE, MODIFICATA e PATCH");
        return createPatchFile(a.words[1], a.words[2], a.words[3], a, io);
    }
    if (action == "info") {
        requireWords(a, 2, 2, "PATCH");
        return patchInfo(a.words[1], io);
    }
    requireWords(a, 4, 4, "PATCH, ORIGINALE e USCITA");
    return applyPatchFile(a.words[1], a.words[2], a.words[3], a, io);
}

} // namespace quibex::batch
