// script_block.h: the block the extraction cores write a script into. The
// decoders copy their texts straight to the block's cursor, keep the cursor
// in a local of their own while they run, and hand the block on to the sink
// when it is full.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "scripts/script_sink.h"

namespace quibex {

// A text of a decoder's pool.
struct Piece {
    std::uint32_t offset = 0, length = 0;
};

// Every text a decoder writes, in one string, so that a run reads them
// from one place.
struct TextPool {
    std::string pool;

    Piece add(std::string_view text) {
        const Piece piece{static_cast<std::uint32_t>(pool.size()),
                          static_cast<std::uint32_t>(text.size())};
        pool += text;
        return piece;
    }
    const char* data(Piece piece) const { return pool.data() + piece.offset; }
    std::string_view view(Piece piece) const { return {data(piece), piece.length}; }
};

class ScriptBlock {
  public:
    // Blocks of about `blockSize` bytes go to `sink`. At any cursor before
    // limit() there is room for `reach` bytes more, so a decoder may copy a
    // text of up to `reach` bytes (or a fixed-size move of that many) before
    // it compares the cursor with the limit again.
    ScriptBlock(const ScriptSink& sink, std::size_t blockSize, std::size_t reach)
        : sink_(sink), buffer_(std::max<std::size_t>(blockSize, 64) + reach),
          limit_(buffer_.data() + std::max<std::size_t>(blockSize, 64)) {}

    ScriptBlock(const ScriptBlock&) = delete;
    ScriptBlock& operator=(const ScriptBlock&) = delete;

    char* cursor() const { return cursor_; }
    // The bytes written into the block and not yet handed on.
    std::size_t size() const { return used(); }
    char* limit() const { return limit_; }
    // Takes the cursor back from a decoder; a full block goes out.
    void moveTo(char* cursor) {
        cursor_ = cursor;
        if (cursor_ >= limit_) flush();
    }

    // Any text, however long.
    void put(std::string_view text) {
        if (text.size() > static_cast<std::size_t>(limit_ - cursor_)) {
            flush();
            if (text.size() > static_cast<std::size_t>(limit_ - cursor_)) {
                sink_(text);
                return;
            }
        }
        std::memcpy(cursor_, text.data(), text.size());
        moveTo(cursor_ + text.size());
    }

    // A text whose second byte is raised by `shift` (a text of two bytes
    // or more).
    void putShifted(std::string_view text, int shift) {
        if (text.size() > static_cast<std::size_t>(limit_ - cursor_)) flush();
        if (text.size() > static_cast<std::size_t>(limit_ - cursor_)) {
            std::string changed(text);
            changed[1] = static_cast<char>(static_cast<unsigned char>(changed[1]) + shift);
            sink_(changed);
            return;
        }
        std::memcpy(cursor_, text.data(), text.size());
        cursor_[1] = static_cast<char>(static_cast<unsigned char>(cursor_[1]) + shift);
        moveTo(cursor_ + text.size());
    }

    void flush() {
        if (cursor_ != buffer_.data()) sink_(std::string_view(buffer_.data(), used()));
        cursor_ = buffer_.data();
    }

  private:
    std::size_t used() const { return static_cast<std::size_t>(cursor_ - buffer_.data()); }

    const ScriptSink& sink_;
    std::vector<char> buffer_;
    char* limit_;
    char* cursor_ = buffer_.data();
};

} // namespace quibex
