// chunked_extraction.h: how the extraction cores drive their decoders, on
// the calling thread alone or, for a long range, on several.
//
// A decoder (an "engine" here) is a state (the position of the next
// character and whatever else it carries from one character to the next)
// and two moves: one character by every rule, or on as fast as it can to a
// character that starts at or after a given position. Decoding from a
// given state writes the same bytes wherever the state came from.
//
// A long range is cut into chunks. Each chunk is decoded by a worker
// thread from a clean state at its first byte, into memory, which records
// the state and the output written before each of its first characters.
// The calling thread then goes on from the true state at the end of the
// chunk before, one character at a time, until it stands at a recorded
// position with the recorded state: from there the worker's output is the
// true output, and is handed on as it is. When no recorded state is met,
// the calling thread decodes the chunk itself. The sink and the progress
// are called on the calling thread only.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <sched.h>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "scripts/byte_source.h"
#include "scripts/extraction.h"
#include "scripts/script_block.h"

namespace quibex {

// Engine:
//   struct State { FilePosition p; ...; bool operator==(const State&) const; };
//   State begin(FilePosition p) const;         // a clean state at p
//   bool step(State&, HeldBytes&, ScriptBlock&) const;
//       // one character or string end at s.p (s.p <= the range end);
//       // true when the range is done and closed
//   bool span(State&, FilePosition stopAt, HeldBytes&, ScriptBlock&) const;
//       // on to the first character that starts at or after stopAt; true
//       // when the range is done first
//   std::size_t lookBehind() const;            // for the byte window
//   std::size_t reach() const;                 // for the script block
template <typename Engine>
void extractOnOneThread(const Engine& engine, const ByteSource& source, FilePosition start,
                        FilePosition end, const ScriptSink& sink,
                        const ExtractionOptions& options) {
    if (start > end) return;
    ByteSource reported = source;
    if (options.progress) {
        reported.read = [&source, &options](FileOffset offset, std::span<std::uint8_t> out) {
            source.read(offset, out);
            options.progress(offset + static_cast<FileOffset>(out.size()));
        };
    }
    ByteWindow window(reported, options.blockSize, engine.lookBehind());
    HeldBytes bytes(window);
    ScriptBlock out(sink, options.blockSize, engine.reach());
    auto state = engine.begin(start);
    engine.span(state, std::numeric_limits<FilePosition>::max(), bytes, out);
    out.flush();
}

// The CPUs this process may run on (its affinity mask, which a container,
// `taskset` or a batch system may narrow below the machine's cores).
inline unsigned usableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// How many threads a long extraction decodes on besides the calling one,
// which hands the script on: one fewer than the CPUs the process may use,
// at most four, and two on two CPUs. Four decode faster than the calling
// thread can write the script to a file; more only keep more chunks of
// script in memory and wait for it. Writing costs the calling thread less
// than a third of what decoding costs: on two CPUs a single worker would
// leave the second idle most of the time.
inline unsigned extractionThreads(const ExtractionOptions& options) {
    if (options.threads != 0) return options.threads;
    const unsigned cpus = usableCpus();
    return cpus <= 1 ? 0 : std::max(2u, std::min(cpus - 1, 4u));
}

// Returns false, having written nothing, when no thread could be started.
template <typename Engine>
bool extractInChunks(const Engine& engine, const ByteSource& source, FilePosition start,
                     FilePosition end, const ScriptSink& sink, const ExtractionOptions& options,
                     unsigned threadCount) {
    using State = typename Engine::State;
    // States recorded at the start of a chunk; two parsings of the same
    // bytes mostly agree after a character or two.
    constexpr std::size_t checkpointCount = 256;
    // How far a worker decodes between two looks at its output.
    constexpr FilePosition spanBytes = 1 << 16;

    struct Checkpoint {
        State state;
        std::size_t offset; // in the chunk's output
    };
    struct Chunk {
        std::string output;
        std::vector<Checkpoint> checkpoints;
        State last{};
        bool done = false; // the range ended inside the chunk
        bool ready = false;
        std::exception_ptr error;
    };

    const std::int64_t chunkBytes = std::max<std::int64_t>(1, options.chunkBytes);
    const std::int64_t count = (end - start + chunkBytes) / chunkBytes;
    auto chunkStart = [&](std::int64_t k) { return std::min(end + 1, start + k * chunkBytes); };
    const std::size_t inFlight = threadCount + 2;
    std::vector<Chunk> slots(inFlight);
    std::mutex mutex;
    std::condition_variable workWaits, resultWaits;
    std::int64_t next = 0, released = 0;
    bool stop = false;

    // A worker keeps its byte window and script block from chunk to chunk,
    // so their memory is touched fresh only once.
    struct WorkerBuffers {
        std::string* output = nullptr;
        const ScriptSink keep = [this](std::string_view b) { output->append(b); };
        ByteWindow window;
        ScriptBlock out;
        WorkerBuffers(const ByteSource& source, const ExtractionOptions& options,
                      const Engine& engine)
            : window(source, options.blockSize, engine.lookBehind()),
              out(keep, options.blockSize, engine.reach()) {}
    };
    auto decodeChunk = [&](std::int64_t k, Chunk& c, WorkerBuffers& buffers) {
        c.output.clear();
        c.checkpoints.clear();
        c.error = nullptr;
        const FilePosition stopAt = chunkStart(k + 1);
        buffers.output = &c.output;
        buffers.window.restart();
        HeldBytes bytes(buffers.window);
        ScriptBlock& out = buffers.out;
        State s = engine.begin(chunkStart(k));
        bool done = false;
        while (!done && s.p < stopAt && c.checkpoints.size() < checkpointCount &&
               c.output.size() + out.size() < options.chunkOutput) {
            c.checkpoints.push_back(Checkpoint{s, c.output.size() + out.size()});
            done = engine.step(s, bytes, out);
        }
        while (!done && s.p < stopAt && c.output.size() + out.size() < options.chunkOutput)
            done = engine.span(s, std::min(stopAt, s.p + spanBytes), bytes, out);
        out.flush();
        c.last = s;
        c.done = done;
    };
    auto work = [&] {
        std::unique_ptr<WorkerBuffers> buffers;
        for (;;) {
            std::int64_t k = 0;
            {
                std::unique_lock lock(mutex);
                workWaits.wait(lock, [&] {
                    return stop ||
                           (next < count && next < released + static_cast<std::int64_t>(inFlight));
                });
                if (stop) return;
                k = next++;
            }
            Chunk& c = slots[static_cast<std::size_t>(k) % inFlight];
            try {
                if (!buffers) buffers = std::make_unique<WorkerBuffers>(source, options, engine);
                decodeChunk(k, c, *buffers);
            } catch (...) {
                c.error = std::current_exception();
                buffers.reset(); // may hold part of the chunk
            }
            {
                std::lock_guard lock(mutex);
                c.ready = true;
            }
            resultWaits.notify_all();
        }
    };

    std::vector<std::thread> threads;
    struct Stopper {
        std::mutex& mutex;
        bool& stop;
        std::condition_variable& workWaits;
        std::vector<std::thread>& threads;
        ~Stopper() {
            {
                std::lock_guard lock(mutex);
                stop = true;
            }
            workWaits.notify_all();
            for (std::thread& t : threads)
                t.join();
        }
    } stopper{mutex, stop, workWaits, threads};
    try {
        for (unsigned i = 0; i < threadCount; ++i)
            threads.emplace_back(work);
    } catch (const std::system_error&) {
        // As many as could be started do the work.
    }
    if (threads.empty()) return false;

    ByteWindow window(source, std::min<std::size_t>(options.blockSize, 1 << 16),
                      engine.lookBehind());
    HeldBytes bytes(window);
    ScriptBlock out(sink, options.blockSize, engine.reach());
    State s = engine.begin(start);
    bool done = false;
    for (std::int64_t k = 0; k < count && !done; ++k) {
        Chunk& c = slots[static_cast<std::size_t>(k) % inFlight];
        {
            std::unique_lock lock(mutex);
            resultWaits.wait(lock, [&] { return c.ready; });
        }
        if (c.error) std::rethrow_exception(c.error);
        const FilePosition stopAt = chunkStart(k + 1);
        std::size_t i = 0;
        bool met = false;
        while (!done && s.p < stopAt) {
            while (i < c.checkpoints.size() && c.checkpoints[i].state.p < s.p)
                ++i;
            if (i == c.checkpoints.size()) break;
            if (c.checkpoints[i].state == s) {
                met = true;
                break;
            }
            done = engine.step(s, bytes, out);
        }
        if (met) {
            out.flush();
            std::string_view rest(c.output);
            rest.remove_prefix(c.checkpoints[i].offset);
            while (!rest.empty()) {
                const std::size_t n = std::min(options.blockSize, rest.size());
                sink(rest.substr(0, n));
                rest.remove_prefix(n);
            }
            s = c.last;
            done = c.done;
        }
        if (!done && s.p < stopAt) done = engine.span(s, stopAt, bytes, out);
        {
            std::lock_guard lock(mutex);
            c.ready = false;
            released = k + 1;
        }
        workWaits.notify_all();
        if (options.progress && !done) options.progress(toOffset(stopAt));
    }
    out.flush();
    if (options.progress) options.progress(toOffset(end + 1));
    return true;
}

// The extraction of start..end by `engine`, on threads when the range is
// long enough.
template <typename Engine>
void runExtraction(const Engine& engine, const ByteSource& source, FilePosition start,
                   FilePosition end, const ScriptSink& sink, const ExtractionOptions& options) {
    if (start > end) return;
    const unsigned threads = extractionThreads(options);
    if (threads > 0 && !options.stringEnd && end - start + 1 >= options.parallelFrom &&
        extractInChunks(engine, source, start, end, sink, options, threads))
        return;
    extractOnOneThread(engine, source, start, end, sink, options);
}

} // namespace quibex
