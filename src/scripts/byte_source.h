// byte_source.h: where the script cores read their bytes. A source is a
// file's length and a reader of blocks; ByteWindow reads it in large
// blocks, each byte once, and answers "no byte" past the end of the file.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "base/file_position.h"

namespace quibex {

struct ByteSource {
    std::int64_t length = 0;
    // Fills `out` with the bytes from 0-based `offset`; every byte asked
    // for lies inside the file. A long extraction calls it from several
    // threads at once.
    std::function<void(FileOffset offset, std::span<std::uint8_t> out)> read;
};

// A source over bytes in memory (tests, benchmarks).
inline ByteSource memorySource(std::span<const std::uint8_t> bytes) {
    return ByteSource{static_cast<std::int64_t>(bytes.size()),
                      [bytes](FileOffset offset, std::span<std::uint8_t> out) {
                          std::memcpy(out.data(), bytes.data() + offset, out.size());
                      }};
}

inline constexpr std::size_t scriptBlockSize = std::size_t{1} << 20;

// Bytes of a source by 1-based position, for readers that move forward
// and look back by a few bytes at most.
class ByteWindow {
  public:
    static constexpr int noByte = -1;

    // A reader that looks further ahead than a few bytes and then comes
    // back says how far with `lookBehind`.
    explicit ByteWindow(const ByteSource& source, std::size_t blockSize = scriptBlockSize,
                        std::size_t lookBehind = 0)
        : source_(source), keepBehind_(std::max(lookBehind, minimumKeepBehind)),
          buffer_(std::max(blockSize, 2 * keepBehind_)) {}

    std::int64_t length() const { return source_.length; }

    // Forgets the bytes held, keeping the buffer: the next byte asked for
    // may lie anywhere.
    void restart() {
        start_ = 1;
        filled_ = 0;
    }

    // The byte at `p`, or noByte outside the file.
    int at(FilePosition p) {
        const auto i = static_cast<std::uint64_t>(p - start_);
        if (i < filled_) return buffer_[i];
        if (p < 1 || p > source_.length) return noByte;
        slide(p);
        return buffer_[static_cast<std::size_t>(p - start_)];
    }

    // The bytes held in memory around `p` after reading it in: for readers
    // that keep them in locals of their own. `value` is the byte at `p`.
    struct Held {
        const std::uint8_t* data = nullptr;
        FilePosition first = 1; // position of data[0]
        std::uint64_t count = 0;
        int value = noByte;
    };
    Held hold(FilePosition p) {
        const int value = at(p);
        return Held{buffer_.data(), start_, filled_, value};
    }

  private:
    // How far behind the furthest byte read a reader may still look.
    static constexpr std::size_t minimumKeepBehind = 64;

    void slide(FilePosition p) {
        assert(p >= start_);
        // Keep the last bytes already read, then read only what is new.
        const FilePosition filledEnd = start_ + static_cast<FilePosition>(filled_);
        FilePosition newStart = std::max(start_, p - static_cast<FilePosition>(keepBehind_));
        if (newStart >= filledEnd) newStart = p;
        std::size_t kept = 0;
        if (newStart < filledEnd) {
            kept = static_cast<std::size_t>(filledEnd - newStart);
            std::memmove(buffer_.data(), buffer_.data() + (newStart - start_), kept);
        }
        start_ = newStart;
        const FilePosition readFrom = start_ + static_cast<FilePosition>(kept);
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(buffer_.size() - kept), source_.length - readFrom + 1));
        source_.read(toOffset(readFrom), std::span<std::uint8_t>(buffer_.data() + kept, wanted));
        filled_ = kept + wanted;
    }

    const ByteSource& source_;
    std::size_t keepBehind_;
    std::vector<std::uint8_t> buffer_;
    FilePosition start_ = 1; // position of buffer_[0]
    std::size_t filled_ = 0;
};

// A window's bytes kept in a reader's locals, so a loop that reads byte
// after byte goes through the window only when it leaves the bytes held.
class HeldBytes {
  public:
    explicit HeldBytes(ByteWindow& window) : window_(window) {}
    // The byte at `p`, or ByteWindow::noByte outside the file.
    int at(FilePosition p) {
        const auto i = static_cast<std::uint64_t>(p - held_.first);
        if (i < held_.count) return held_.data[i];
        held_ = window_.hold(p);
        return held_.value;
    }
    // The bytes held now (valid until the next at() that leaves them).
    const ByteWindow::Held& held() const { return held_; }

  private:
    ByteWindow& window_;
    ByteWindow::Held held_;
};

} // namespace quibex
