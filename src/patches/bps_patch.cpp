// bps_patch.cpp: BPS patches. After "BPS1" come the source length, the
// target length and the metadata length as numbers, the metadata, then
// actions up to the last twelve bytes, which hold the CRC32s of the source,
// the target and the patch before them (low byte first).
//
// A number is written seven bits at a time, low bits first; the byte with
// its top bit set is the last, and every byte but the last also counts one
// more unit of the next seven bits, so each value has one spelling. An
// action is a number: its low two bits the kind, the rest the length less
// one. SourceRead copies the source bytes at the position being written;
// TargetRead carries its bytes in the patch; SourceCopy and TargetCopy
// first move their own read position by a signed number (its low bit the
// sign, the rest the distance) and copy from the source, or from the target
// already written (the copy may overlap the bytes it writes, which repeats
// them).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "patches/patch.h"
#include "patches/patch_bytes.h"

namespace quibex {

using namespace patch_detail;

namespace {

constexpr std::size_t footerSize = 12;

enum class Action : std::uint64_t {
    sourceRead = 0,
    targetRead = 1,
    sourceCopy = 2,
    targetCopy = 3
};

void putNumber(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (;;) {
        const auto low = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
        if (v == 0) {
            out.push_back(static_cast<std::uint8_t>(0x80 | low));
            return;
        }
        out.push_back(low);
        --v;
    }
}

std::size_t numberSize(std::uint64_t v) {
    std::size_t n = 1;
    for (v >>= 7; v != 0; v >>= 7) {
        --v;
        ++n;
    }
    return n;
}

std::uint64_t actionNumber(Action kind, std::uint64_t length) {
    return (length - 1) << 2 | static_cast<std::uint64_t>(kind);
}

std::uint64_t signedMove(std::uint64_t to, std::uint64_t from) {
    return to >= from ? (to - from) << 1 : (from - to) << 1 | 1;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// Matches are looked up by a hash of this many bytes. The source is indexed
// at every block of this size; a target position is looked up at every
// byte, so any run of twice the size that also lies in the source is found,
// and the match is then extended backwards to its true start.
constexpr std::size_t blockSize = 16;
constexpr std::uint64_t hashBase = 0x100000001B3ull;

constexpr std::uint64_t power(std::uint64_t base, std::size_t exponent) {
    std::uint64_t r = 1;
    for (std::size_t i = 0; i < exponent; ++i)
        r *= base;
    return r;
}
constexpr std::uint64_t hashOutgoing = power(hashBase, blockSize - 1);

std::uint64_t blockHash(const std::uint8_t* p) {
    std::uint64_t h = 0;
    for (std::size_t i = 0; i < blockSize; ++i)
        h = h * hashBase + p[i];
    return h;
}

// Block positions by the hash of the block's bytes, one per slot. A slot
// holds the block number plus one (0: empty) and, in the bits the number
// leaves free, more bits of the hash, so that most lookups of bytes that
// are nowhere else end without reading the file. There are as many slots
// as blocks, rounded up to a power of two: 4 bytes for every 16 of the
// file at most. Two blocks with one slot keep the first (a moved run of
// bytes holds many blocks, and one found is enough to find it). The table
// comes from calloc, so the kernel supplies only the pages written, as
// they are written: a target index that only the carried bytes use, in
// small pages, stays small.
class BlockIndex {
  public:
    // `huge`: the table is filled at random all over (the source's), so it
    // is asked for in huge pages, which spare the lookups most misses of
    // the address cache.
    BlockIndex(std::size_t blocks, bool huge) {
        while ((std::size_t{1} << bits_) < blocks && bits_ < 40)
            ++bits_;
        while (numberBits_ < 32 && (std::uint64_t{1} << numberBits_) <= blocks)
            ++numberBits_;
        checkBits_ = 32 - numberBits_;
        slots_.reset(static_cast<std::uint32_t*>(std::calloc(std::size_t{1} << bits_, 4)));
        if (!slots_) throw PatchError("Memoria insufficiente per confrontare i file.");
        if (huge) preferHugePages(slots_.get(), (std::size_t{1} << bits_) * 4);
    }

    // The position of a block with this hash, or npos.
    std::size_t find(std::uint64_t hash) const {
        const std::uint32_t v = *slotOf(hash);
        if (v == 0 || storedCheck(v) != checkOf(hash)) return npos;
        return (std::size_t{v & numberMask()} - 1) * blockSize;
    }
    // Files past 2^32 blocks are only indexed up to there.
    void put(std::uint64_t hash, std::size_t position, bool replace) {
        const std::uint64_t number = position / blockSize + 1;
        if (number > numberMask()) return;
        std::uint32_t* slot = slotOf(hash);
        if (*slot != 0 && !replace) return;
        *slot = static_cast<std::uint32_t>(number);
        if (checkBits_ != 0) *slot |= checkOf(hash) << numberBits_;
    }
    void prefetch(std::uint64_t hash) const { __builtin_prefetch(slotOf(hash)); }
    static constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();

  private:
    std::uint32_t* slotOf(std::uint64_t hash) const {
        return slots_.get() + ((hash * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
    }
    std::uint32_t checkOf(std::uint64_t hash) const {
        if (checkBits_ == 0) return 0;
        return static_cast<std::uint32_t>((hash * 0xD6E8FEB86659FD93ull) >> (64 - checkBits_));
    }
    // The check bits of a slot's value.
    std::uint32_t storedCheck(std::uint32_t value) const {
        return checkBits_ == 0 ? 0 : value >> numberBits_;
    }
    std::uint32_t numberMask() const {
        return numberBits_ == 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << numberBits_) - 1;
    }

    struct Free {
        void operator()(std::uint32_t* p) const { std::free(p); }
    };
    unsigned bits_ = 10, numberBits_ = 1, checkBits_ = 31;
    std::unique_ptr<std::uint32_t, Free> slots_;
};

struct Match {
    Action kind = Action::targetRead;
    std::size_t from = 0, length = 0;
    std::ptrdiff_t gain = 0; // bytes saved against carrying them
};

// Writes the actions and keeps the two relative read positions.
class ActionWriter {
  public:
    explicit ActionWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    std::size_t cost(Action kind, std::size_t from, std::size_t length) const {
        std::size_t c = numberSize(actionNumber(kind, length));
        if (kind == Action::sourceCopy) c += numberSize(signedMove(from, sourceRel_));
        if (kind == Action::targetCopy) c += numberSize(signedMove(from, targetRel_));
        return c;
    }
    void carry(const std::uint8_t* bytes, std::size_t length) {
        if (length == 0) return;
        putNumber(out_, actionNumber(Action::targetRead, length));
        out_.insert(out_.end(), bytes, bytes + length);
    }
    void copy(Action kind, std::size_t from, std::size_t length) {
        putNumber(out_, actionNumber(kind, length));
        if (kind == Action::sourceCopy) {
            putNumber(out_, signedMove(from, sourceRel_));
            sourceRel_ = from + length;
        } else if (kind == Action::targetCopy) {
            putNumber(out_, signedMove(from, targetRel_));
            targetRel_ = from + length;
        }
    }
    std::size_t sourceRel() const { return sourceRel_; }

  private:
    std::vector<std::uint8_t>& out_;
    std::size_t sourceRel_ = 0, targetRel_ = 0;
};

// A run this long of bytes unchanged in place is taken without looking
// for anything better.
constexpr std::size_t takenInPlace = 64;
// A match must save at least this much over carrying its bytes, which
// also pays for the carried action the match interrupts.
constexpr std::ptrdiff_t minimumGain = 2;

class BpsEncoder {
  public:
    BpsEncoder(std::span<const std::uint8_t> source, std::span<const std::uint8_t> target,
               std::vector<std::uint8_t>& out, const PatchProgress& progress)
        : src_(source.data()), tgt_(target.data()), sourceSize_(source.size()),
          targetSize_(target.size()), writer_(out), sourceIndex_(sourceSize_ / blockSize, true),
          targetIndex_(targetSize_ / blockSize, false), steps_(progress, targetSize_) {
        // The hashes of a group of blocks first, then their slots: the
        // slots' cache lines are fetched meanwhile.
        constexpr std::size_t group = 16;
        std::uint64_t hashes[group];
        for (std::size_t p = 0; p + blockSize <= sourceSize_; p += group * blockSize) {
            const std::size_t n = std::min(group, (sourceSize_ - p) / blockSize);
            for (std::size_t i = 0; i < n; ++i) {
                hashes[i] = blockHash(src_ + p + i * blockSize);
                sourceIndex_.prefetch(hashes[i]);
            }
            for (std::size_t i = 0; i < n; ++i)
                sourceIndex_.put(hashes[i], p + i * blockSize, false);
        }
    }

    void run() {
        std::size_t t = 0, carriedFrom = 0;
        while (t < targetSize_) {
            steps_.reached(t);
            const Match m = bestMatch(t);
            if (m.gain >= minimumGain) {
                // The match may also cover the bytes just before it that
                // were going to be carried.
                const std::uint8_t* base = m.kind == Action::targetCopy ? tgt_ : src_;
                std::size_t back = 0;
                while (back < t - carriedFrom && back < m.from &&
                       base[m.from - back - 1] == tgt_[t - back - 1])
                    ++back;
                writer_.carry(tgt_ + carriedFrom, t - back - carriedFrom);
                writer_.copy(m.kind, m.from - back, m.length + back);
                t += m.length;
                carriedFrom = t;
                if (m.kind == Action::sourceCopy) lastCopyEnd_ = t;
                continue;
            }
            // Carried bytes are the only target bytes worth indexing: any
            // other byte is also in the source.
            if (t % blockSize == 0 && hashAt_ == t) targetIndex_.put(hash_, t, true);
            ++t;
        }
        writer_.carry(tgt_ + carriedFrom, targetSize_ - carriedFrom);
        steps_.finished();
    }

  private:
    void consider(Match& best, std::size_t t, Action kind, std::size_t from,
                  std::size_t length) const {
        if (length == 0) return;
        if (kind == Action::sourceCopy && from == t) kind = Action::sourceRead;
        const auto gain = static_cast<std::ptrdiff_t>(length) -
                          static_cast<std::ptrdiff_t>(writer_.cost(kind, from, length));
        if (gain > best.gain) best = {kind, from, length, gain};
    }

    // The hash of the block at `t`, rolled on from the one at t - 1 when
    // `known` (the position `at`) is that one.
    std::uint64_t hashAt(std::size_t t, std::uint64_t known, std::size_t& at) const {
        std::uint64_t h;
        if (at != BlockIndex::npos && at + 1 == t)
            h = (known - tgt_[t - 1] * hashOutgoing) * hashBase + tgt_[t + blockSize - 1];
        else if (at == t)
            h = known;
        else
            h = blockHash(tgt_ + t);
        at = t;
        return h;
    }

    std::size_t sourceMatch(std::size_t from, std::size_t t) const {
        if (from >= sourceSize_) return 0;
        return matchLength(src_ + from, tgt_ + t, std::min(sourceSize_ - from, targetSize_ - t));
    }

    Match bestMatch(std::size_t t) {
        Match best;
        if (t < sourceSize_ && src_[t] == tgt_[t]) {
            const std::size_t length = sourceMatch(t, t);
            if (length >= takenInPlace) return {Action::sourceRead, t, length, 1 << 30};
            consider(best, t, Action::sourceRead, t, length);
        }
        // The last source copy going on after replaced bytes, or after
        // inserted ones.
        const std::size_t rel = writer_.sourceRel();
        consider(best, t, Action::sourceCopy, rel + (t - lastCopyEnd_),
                 sourceMatch(rel + (t - lastCopyEnd_), t));
        consider(best, t, Action::sourceCopy, rel, sourceMatch(rel, t));
        // A run of one byte repeats the byte before.
        if (t > 0 && tgt_[t - 1] == tgt_[t])
            consider(best, t, Action::targetCopy, t - 1,
                     matchLength(tgt_ + t - 1, tgt_ + t, targetSize_ - t));
        if (t + blockSize <= targetSize_) {
            hash_ = hashAt(t, hash_, hashAt_);
            // The slots of a position a little ahead, which the next bytes
            // will look up if they are carried too.
            if (t + lookAhead + blockSize <= targetSize_) {
                ahead_ = hashAt(t + lookAhead, ahead_, aheadAt_);
                sourceIndex_.prefetch(ahead_);
                targetIndex_.prefetch(ahead_);
            }
            const std::size_t s = sourceIndex_.find(hash_);
            if (s != BlockIndex::npos) consider(best, t, Action::sourceCopy, s, sourceMatch(s, t));
            const std::size_t p = targetIndex_.find(hash_);
            if (p != BlockIndex::npos && p < t)
                consider(best, t, Action::targetCopy, p,
                         matchLength(tgt_ + p, tgt_ + t, targetSize_ - t));
        }
        return best;
    }

    const std::uint8_t* src_;
    const std::uint8_t* tgt_;
    std::size_t sourceSize_, targetSize_;
    ActionWriter writer_;
    BlockIndex sourceIndex_, targetIndex_;
    ProgressSteps steps_;
    std::size_t lastCopyEnd_ = 0;
    static constexpr std::size_t lookAhead = 8;
    std::uint64_t hash_ = 0, ahead_ = 0;
    std::size_t hashAt_ = BlockIndex::npos, aheadAt_ = BlockIndex::npos;
};

[[noreturn]] void malformed(const std::string& reason) {
    throw PatchError("La patch BPS non e' valida: " + reason + ".");
}

// Reads the numbers and bytes of the patch up to the CRC32s.
class PatchReader {
  public:
    PatchReader(const std::uint8_t* bytes, std::size_t start, std::size_t end)
        : p_(bytes), pos_(start), end_(end) {}
    std::uint64_t number() {
        constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        std::uint64_t value = 0, unit = 1;
        for (;;) {
            if (pos_ >= end_) malformed("un numero e' troncato");
            const std::uint8_t x = p_[pos_++];
            const std::uint64_t part = x & 0x7F;
            if (part != 0 && unit > (max - value) / part) malformed("un numero e' troppo grande");
            value += part * unit;
            if (x & 0x80) return value;
            if (unit > (max >> 7)) malformed("un numero e' troppo grande");
            unit <<= 7;
            if (value > max - unit) malformed("un numero e' troppo grande");
            value += unit;
        }
    }
    std::size_t left() const { return end_ - pos_; }
    const std::uint8_t* take(std::size_t n) {
        const std::uint8_t* at = p_ + pos_;
        pos_ += n;
        return at;
    }

  private:
    const std::uint8_t* p_;
    std::size_t pos_, end_;
};

// Moves a relative read position by a signed number; it must stay within
// 0..limit.
std::uint64_t moved(std::uint64_t position, std::uint64_t change, std::uint64_t limit,
                    const char* where) {
    const std::uint64_t distance = change >> 1;
    if (change & 1) {
        if (distance > position)
            malformed(std::string("una copia parte prima dell'inizio ") + where);
        return position - distance;
    }
    if (distance > limit - std::min(position, limit))
        malformed(std::string("una copia parte oltre la fine ") + where);
    return position + distance;
}

} // namespace

std::vector<std::uint8_t> createBps(std::span<const std::uint8_t> source,
                                    std::span<const std::uint8_t> target, std::string_view metadata,
                                    const PatchProgress& progress) {
    std::vector<std::uint8_t> out = {'B', 'P', 'S', '1'};
    putNumber(out, source.size());
    putNumber(out, target.size());
    putNumber(out, metadata.size());
    out.insert(out.end(), metadata.begin(), metadata.end());
    BpsEncoder(source, target, out, progress).run();
    put32(out, crc32Of(source));
    put32(out, crc32Of(target));
    put32(out, crc32Of(out));
    return out;
}

namespace {

// The CRC32 of the whole source, a block at a time through a buffer of
// its own.
std::uint32_t sourceCrc(const PatchSource& source) {
    // Page-aligned: the kernel copies into it several times as fast as into
    // a block that starts a few bytes into a page.
    const std::unique_ptr<std::uint8_t[], PageAlignedFree> held(
        static_cast<std::uint8_t*>(::operator new[](PatchSource::viewLimit, pageAlignment)));
    const std::span<std::uint8_t> block(held.get(), PatchSource::viewLimit);
    std::uint32_t crc = 0;
    for (std::uint64_t from = 0; from < source.size();) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), source.size() - from));
        const std::span<std::uint8_t> bytes = block.first(n);
        source.read(from, bytes);
        crc = crc32Continued(crc, bytes);
        from += n;
    }
    return crc;
}

// From this size on the source's CRC32 is computed beside the writing.
constexpr std::uint64_t checkBesideFrom = std::uint64_t{1} << 20;

// The source's CRC32 against the one the patch names: at once for a small
// source, by a thread of its own for a large one.
class SourceCheck {
  public:
    SourceCheck(const PatchSource& source, std::uint32_t named) : named_(named) {
        if (source.size() >= checkBesideFrom) {
            try {
                pending_ = std::async(std::launch::async, [&source] { return sourceCrc(source); });
                return;
            } catch (const std::system_error&) {
                // No thread to be had: the check is made at once.
            }
        }
        crc_ = sourceCrc(source);
    }

    // Throws the refusal of a wrong source (or the failure to read it),
    // waiting for the thread when it still runs.
    void verify() {
        if (pending_.valid()) {
            try {
                crc_ = pending_.get();
            } catch (...) {
                failure_ = std::current_exception();
            }
        }
        if (failure_) std::rethrow_exception(failure_);
        if (*crc_ != named_)
            throw PatchError("La patch e' per un file con CRC32 " + hexCrc(named_) +
                             ", questo ha CRC32 " + hexCrc(*crc_) + ".");
    }
    // The same once the answer is there; nothing while the thread runs.
    void verifyIfKnown() {
        if (!pending_.valid() ||
            pending_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            verify();
    }

  private:
    std::uint32_t named_;
    std::optional<std::uint32_t> crc_;
    std::future<std::uint32_t> pending_;
    std::exception_ptr failure_;
};

// Runs the actions of a patch that passed its checks. Without an output it
// only checks them (every refusal comes from here or before); with one it
// writes the result and returns its CRC32.
class ActionRunner {
  public:
    ActionRunner(PatchReader reader, PatchSource& source, std::uint64_t targetSize)
        : reader_(reader), source_(source), targetSize_(targetSize) {}

    // `check` is told after each block written, to stop early.
    std::uint32_t run(PatchOutput* out, const PatchProgress& progress,
                      SourceCheck* check = nullptr) {
        out_ = out;
        check_ = check;
        ProgressSteps steps(progress, targetSize_);
        steps_ = &steps;
        const std::uint64_t sSize = source_.size();
        std::uint64_t at = 0, sourceRel = 0, targetRel = 0;
        crc_ = 0;
        PatchReader reader = reader_;
        while (reader.left() > 0) {
            const std::uint64_t action = reader.number();
            const std::uint64_t length = (action >> 2) + 1;
            switch (static_cast<Action>(action & 3)) {
            case Action::sourceRead:
                if (at + length > sSize) malformed("un'azione legge oltre la fine dell'originale");
                fromSource(at, at, length);
                break;
            case Action::targetRead: {
                const std::uint8_t* bytes = reader.take(length);
                if (out_ != nullptr) {
                    const std::span<const std::uint8_t> carried(bytes, length);
                    out_->write(at, carried);
                    crc_ = crc32Continued(crc_, carried);
                }
                break;
            }
            case Action::sourceCopy:
                sourceRel = moved(sourceRel, reader.number(), sSize, "dell'originale");
                if (length > sSize - sourceRel)
                    malformed("una copia legge oltre la fine dell'originale");
                fromSource(at, sourceRel, length);
                sourceRel += length;
                break;
            case Action::targetCopy:
                targetRel = moved(targetRel, reader.number(), at, "del risultato");
                if (targetRel >= at)
                    malformed("una copia dal risultato legge byte non ancora scritti");
                fromTarget(at, targetRel, length);
                targetRel += length;
                break;
            }
            at += length;
            if (out_ != nullptr) steps.reached(at);
        }
        steps_ = nullptr;
        return crc_;
    }

  private:
    void fromSource(std::uint64_t at, std::uint64_t from, std::uint64_t length) {
        if (out_ == nullptr) return;
        for (std::uint64_t done = 0; done < length;) {
            const auto n = static_cast<std::size_t>(
                std::min<std::uint64_t>(PatchSource::viewLimit, length - done));
            const std::span<const std::uint8_t> bytes = source_.view(from + done, n);
            out_->write(at + done, bytes);
            crc_ = crc32Continued(crc_, bytes);
            done += n;
            steps_->reached(at + done);
            if (check_ != nullptr) check_->verifyIfKnown();
        }
    }

    // The bytes from `from` repeat every at - from bytes, so the copy may
    // read bytes it writes itself: a distance shorter than the buffer fills
    // it with whole repeats, which every later piece starts with again.
    void fromTarget(std::uint64_t at, std::uint64_t from, std::uint64_t length) {
        if (out_ == nullptr) return;
        constexpr std::size_t bufferSize = PatchSource::viewLimit;
        if (!buffer_)
            buffer_.reset(static_cast<std::uint8_t*>(::operator new[](bufferSize, pageAlignment)));
        const std::uint64_t distance = at - from;
        if (distance < bufferSize) {
            const auto period = static_cast<std::size_t>(distance);
            out_->read(from, std::span(buffer_.get(), period));
            const std::size_t filled = bufferSize / period * period;
            for (std::size_t i = period; i < filled; i += period)
                std::memcpy(buffer_.get() + i, buffer_.get(), period);
            for (std::uint64_t done = 0; done < length;) {
                const auto n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(filled, length - done));
                put(at + done, std::span<const std::uint8_t>(buffer_.get(), n));
                done += n;
            }
            return;
        }
        for (std::uint64_t done = 0; done < length;) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize, length - done));
            out_->read(from + done, std::span(buffer_.get(), n));
            put(at + done, std::span<const std::uint8_t>(buffer_.get(), n));
            done += n;
        }
    }

    void put(std::uint64_t at, std::span<const std::uint8_t> bytes) {
        out_->write(at, bytes);
        crc_ = crc32Continued(crc_, bytes);
        steps_->reached(at + bytes.size());
        if (check_ != nullptr) check_->verifyIfKnown();
    }

    PatchReader reader_;
    PatchSource& source_;
    std::uint64_t targetSize_;
    PatchOutput* out_ = nullptr;
    ProgressSteps* steps_ = nullptr;
    SourceCheck* check_ = nullptr;
    std::uint32_t crc_ = 0;
    std::unique_ptr<std::uint8_t[], PageAlignedFree> buffer_;
};

} // namespace

PreparedPatch prepareBps(std::span<const std::uint8_t> patch, PatchSource& source) {
    if (detectPatchFormat(patch) != PatchFormat::bps)
        throw PatchError("Il file non e' una patch BPS.");
    // The magic, three one-byte numbers and the CRC32s.
    if (patch.size() < 4 + 3 + footerSize) throw PatchError("La patch BPS e' troncata.");
    const std::uint8_t* p = patch.data();
    const std::size_t footer = patch.size() - footerSize;
    const std::uint32_t patchCrc = crc32Of(patch.first(patch.size() - 4));
    if (patchCrc != get32(p + footer + 8))
        throw PatchError("La patch e' danneggiata: ha CRC32 " + hexCrc(patchCrc) +
                         ", ma dichiara " + hexCrc(get32(p + footer + 8)) + ".");

    PatchReader reader(p, 4, footer);
    const std::uint64_t sourceSize = reader.number();
    const std::uint64_t targetSize = reader.number();
    const std::uint64_t metadataSize = reader.number();
    if (metadataSize > reader.left()) malformed("i metadati vanno oltre la fine della patch");
    reader.take(metadataSize);

    // Any refusal from here on comes after a wrong source's: the check of
    // a large source, still running, is waited for before one is made.
    auto check = std::make_shared<SourceCheck>(source, get32(p + footer));
    std::shared_ptr<ActionRunner> runner;
    try {
        if (source.size() < checkBesideFrom) check->verify();
        if (sourceSize != source.size())
            throw PatchError("La patch e' per un file di " + std::to_string(sourceSize) +
                             " byte, questo ne ha " + std::to_string(source.size()) + ".");
        // The actions' lengths first; then each action is checked against
        // the original and the result written so far, writing nothing.
        PatchReader scan = reader;
        std::uint64_t total = 0;
        while (scan.left() > 0) {
            const std::uint64_t action = scan.number();
            const std::uint64_t length = (action >> 2) + 1;
            if (length > targetSize - total)
                malformed("un'azione scrive oltre la fine del risultato");
            total += length;
            if (static_cast<Action>(action & 3) == Action::targetRead) {
                if (length > scan.left()) malformed("i dati di un'azione vanno oltre la patch");
                scan.take(length);
            } else if (static_cast<Action>(action & 3) != Action::sourceRead) {
                scan.number();
            }
        }
        if (total != targetSize)
            malformed("le azioni danno " + std::to_string(total) + " byte invece di " +
                      std::to_string(targetSize));
        runner = std::make_shared<ActionRunner>(reader, source, targetSize);
        runner->run(nullptr, {});
    } catch (const PatchError&) {
        check->verify();
        throw;
    }

    const std::uint32_t expected = get32(p + footer + 4);
    PreparedPatch prepared;
    prepared.resultLength = targetSize;
    prepared.checkOriginal = [check] { check->verify(); };
    prepared.write = [runner, check, targetSize, expected](PatchOutput& out,
                                                           const PatchProgress& progress) {
        std::uint32_t targetCrc = 0;
        try {
            out.resize(targetSize);
            targetCrc = runner->run(&out, progress, check.get());
        } catch (...) {
            check->verify();
            throw;
        }
        check->verify();
        if (targetCrc != expected)
            throw PatchError("La patch ha dato un file con CRC32 " + hexCrc(targetCrc) +
                             " invece di " + hexCrc(expected) + ".");
        if (progress) progress(targetSize, targetSize);
    };
    return prepared;
}

BpsSummary readBpsSummary(std::span<const std::uint8_t> patch) {
    if (detectPatchFormat(patch) != PatchFormat::bps)
        throw PatchError("Il file non e' una patch BPS.");
    if (patch.size() < 4 + 3 + footerSize) throw PatchError("La patch BPS e' troncata.");
    const std::size_t footer = patch.size() - footerSize;
    PatchReader reader(patch.data(), 4, footer);
    BpsSummary summary;
    summary.sourceSize = reader.number();
    summary.targetSize = reader.number();
    const std::uint64_t metadataSize = reader.number();
    if (metadataSize > reader.left()) malformed("i metadati vanno oltre la fine della patch");
    summary.metadata = {reader.take(metadataSize), static_cast<std::size_t>(metadataSize)};
    summary.sourceCrc = get32(patch.data() + footer);
    summary.targetCrc = get32(patch.data() + footer + 4);
    summary.patchCrc = get32(patch.data() + footer + 8);
    summary.patchBytesCrc = crc32Of(patch.first(patch.size() - 4));
    return summary;
}

std::vector<std::uint8_t> applyBps(std::span<const std::uint8_t> patch,
                                   std::span<const std::uint8_t> source,
                                   const PatchProgress& progress) {
    return applyInMemory(prepareBps, patch, source, progress);
}

} // namespace quibex
