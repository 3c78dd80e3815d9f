// compact_spelling.cpp: the shortest spelling of a segment, from its end
// backwards: one best way a boundary when no key can run into the next,
// one for each lead otherwise; and the quick spelling of a stretch of
// text that nothing around depends on.
#include "scripts/compact_encoding.h"

#include <algorithm>

namespace quibex::compact_encoding {

// Chooses keys for text from the end backwards, so that the best way on from each later boundary
// is known when an earlier one is weighed, then walks forward once to emit what was chosen. A
// stretch of plain bytes is worked out in steps_, one Step a character. A segment of units goes
// through solve(), which hands it to solveSimple() when depth_ is 0 and otherwise keeps a group of
// states a boundary in pool_, ranked by rankFrom() before the boundary in front is begun. Where no
// text matches, a blank of one byte is counted as missing.
template <int chars> void Encoder::spellStretch(std::size_t p, std::size_t q) {
    constexpr bool everyByte = chars == oneByteChars;
    const std::size_t m = q - p;
    if (m == 0) return;
    if (steps_.size() < m + 1) steps_.resize(m + 1);
    // The step past the end costs nothing, so the last key's length comes out as its own cost less
    // 0.
    steps_[m] = Step{0, 0, static_cast<std::uint32_t>(m), fixedStep};
    const auto* t = reinterpret_cast<const std::uint8_t*>(s_.data()) + p;
    // Whether a character begins at k.
    auto starts = [&](std::size_t k) {
        if constexpr (chars == oneByteChars) return true;
        // At k == m the byte lies past the stretch, so it is not looked at.
        if constexpr (chars == wellFormedUtf8) return k == m || (t[k] & 0xC0) != 0x80;
        // boundary_ is indexed from the start of the stretch, not of s_, and must be set at m too:
        // the search for the following character has no other stop.
        return boundary_[k] != 0;
    };
    // The step at the character after this one is the one just found: it
    // is kept at hand rather than read back.
    Step next = steps_[m];
    for (std::size_t i = m; i-- > 0;) {
        if constexpr (everyByte) {
            // A byte no longer text begins with: its own spelling, or a blank.
            const RootStep& r = rootStep_[t[i]];
            if (!r.goesOn) {
                next = Step{next.missing + r.missing, next.cost + r.cost,
                            static_cast<std::uint32_t>(i + 1), r.spelling};
                steps_[i] = next;
                continue;
            }
        }
        // Bytes inside a character get no step, and steps_ may still hold an older one there. Each
        // end stored below is the start of a character or m, so the emitting walk does not land on
        // them.
        if (!starts(i)) continue;
        if constexpr (!everyByte) {
            // A one-byte character no longer text begins with: the same.
            const RootStep& r = rootStep_[t[i]];
            if (t[i] < 0x80 && !r.goesOn) {
                next = Step{next.missing + r.missing, next.cost + r.cost,
                            static_cast<std::uint32_t>(i + 1), r.spelling};
                steps_[i] = next;
                continue;
            }
        }
        std::size_t following = i + 1;
        if (!everyByte)
            while (!starts(following))
                ++following;
        const Step& after = everyByte ? next : steps_[following];
        Step best{after.missing + 1, after.cost + 1, static_cast<std::uint32_t>(following),
                  blankStep};
        bool found = false;
        const TextTrie::Cell* e = texts_.first(t[i]);
        for (std::size_t k = i; e != nullptr;) {
            ++k;
            if (starts(k) && TextTrie::hasValuesAt(e)) {
                const TextTrie::Values& v = texts_.valuesAt(e);
                const Step& there = steps_[k];
                const Step st{there.missing, there.cost + v.small, static_cast<std::uint32_t>(k),
                              static_cast<std::int32_t>(v.first)};
                // The first match replaces the blank without a comparison, so a key of three bytes
                // is taken even though the blank would cost one. Only matches are weighed against
                // each other.
                if (!found || betterStep(st, best)) best = st;
                found = true;
            }
            // At k == m the walk ends before t[k] would read past the stretch.
            if (!TextTrie::goesOn(e) || k == m) break;
            e = texts_.next(e, t[k]);
        }
        steps_[i] = best;
        next = best;
    }
    // A key's length is what its step costs beyond the next one; the
    // whole stretch costs what its first step does (and a key is
    // copied eight bytes at a time).
    room(steps_[0].cost + 8);
    for (std::size_t i = 0; i < m;) {
        const Step& step = steps_[i];
        // Costs run to the end of the stretch: 10 here and 7 at the step's end make a key of 3
        // bytes.
        const std::uint32_t length = step.cost - steps_[step.end].cost;
        if (step.spelling == blankStep) {
            emitBlank(p + i, step.end - i, line_);
        } else if (length <= 8) {
            // Eight bytes are written whatever the length, and used_ moves on by the length alone:
            // after a key of 3, the 5 left over are written over by what follows. The 8 extra
            // bytes asked of room() cover the last copy.
            std::memcpy(out_.bytes.data() + used_, &heads_[static_cast<std::size_t>(step.spelling)],
                        8);
            used_ += length;
        } else {
            emitSpelling(step.spelling);
        }
        i = step.end;
    }
}

// Works over units as spellStretch() does over bytes. One step a boundary is enough here, because
// a key is weighed only by what is missing and what is spent after it, not by which bytes come
// next.
void Encoder::solveSimple() {
    const std::size_t n = units_.size();
    if (steps_.size() < n + 1) steps_.resize(n + 1);
    steps_[n] = Step{0, 0, static_cast<std::uint32_t>(n), fixedStep};
    const auto* text = reinterpret_cast<const std::uint8_t*>(s_.data());
    for (std::size_t k = n; k-- > 0;) {
        const Unit& unit = units_[k];
        const Step& after = steps_[k + 1];
        // A fixed unit is one byte with no choice of spelling. The walks below stop in front of
        // it, so no text runs across it.
        if (unit.kind >= Unit::fixedFree) {
            steps_[k] =
                Step{after.missing, after.cost + 1, static_cast<std::uint32_t>(k + 1), fixedStep};
            continue;
        }
        Step best{after.missing + 1, after.cost + 1, static_cast<std::uint32_t>(k + 1), blankStep};
        bool found = false;
        const TextTrie::Cell* e = nullptr;
        for (std::size_t u = k;;) {
            if (!walk(e, units_[u], text)) break;
            ++u;
            if (TextTrie::hasValuesAt(e)) {
                // Only the first spelling of a text is weighed; solve() tries the others as well,
                // since there the bytes of the key matter to its neighbours.
                const std::uint32_t sp = texts_.valuesAt(e).first;
                const Step& there = steps_[u];
                const Step st{there.missing, there.cost + spellings_[sp].length,
                              static_cast<std::uint32_t>(u), static_cast<std::int32_t>(sp)};
                if (!found || betterStep(st, best)) best = st;
                found = true;
            }
            // The test for u == n has to come first, as units_[n] does not exist.
            if (u == n || units_[u].kind != Unit::text || !TextTrie::goesOn(e)) break;
        }
        steps_[k] = best;
    }
    // Only steps reached from 0 are emitted: if the step at 0 ends at 2, the one found for 1 is
    // passed over.
    for (std::size_t k = 0; k < n;) {
        const Step& s = steps_[k];
        emit(s.spelling, units_[k]);
        k = s.end;
    }
    resetSegment();
}

// Gives each state pooled from `from` on its place in the order of better(), 0 for the best. If
// states 5, 6 and 7 sort as 7, 5, 6, then rank_[7] is 0, rank_[5] is 1 and rank_[6] is 2. Ranks
// start anew with each group, so those of two boundaries cannot be compared.
void Encoder::rankFrom(std::size_t from) {
    const std::size_t count = pool_.size() - from;
    mostStates_ = std::max(mostStates_, count);
    rank_.resize(pool_.size());
    if (count == 1) {
        rank_[from] = 0;
        return;
    }
    std::vector<std::uint32_t>& order = order_;
    order.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = static_cast<std::uint32_t>(from + i);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return better(pool_[a], pool_[b]); });
    for (std::size_t i = 0; i < count; ++i)
        rank_[order[i]] = static_cast<std::uint32_t>(i);
}

// A state is one way from a boundary to the end of the segment. Those of boundary k lie in pool_
// from first_[k] up to but not including last_[k], and `next` names the state each goes on with,
// always one pooled earlier.
void Encoder::solve() {
    const std::size_t n = units_.size();
    if (n == 0) return resetSegment();
    if (depth_ == 0) return solveSimple();
    if (!continuationsFound_) findContinuations();
    pool_.clear();
    if (leads_.size() > 1) {
        // Lead 0, the one the end state uses, stays. The others go together with their ids, which
        // no state refers to once the pool is empty.
        leads_.resize(1);
        leadIds_.clear();
    }
    first_.resize(n + 1);
    last_.resize(n + 1);
    // State 0 is the end of the segment: nothing missing, nothing spent, and a `next` of -1 that
    // closes the chains.
    pool_.push_back(State{0, 0, 0, static_cast<std::uint32_t>(n), -1, fixedStep, 0});
    rank_.assign(1, 0);
    first_[n] = 0;
    last_[n] = 1;
    const bool tracking = depth_ > 0;
    const auto* text = reinterpret_cast<const std::uint8_t*>(s_.data());
    for (std::size_t k = n; k-- > 0;) {
        const std::size_t here = pool_.size();
        const Unit& unit = units_[k];
        const std::uint32_t nextFirst = first_[k + 1];
        const std::uint32_t nextLast = last_[k + 1];
        if (unit.kind >= Unit::fixedFree) {
            for (std::uint32_t j = nextFirst; j < nextLast; ++j) {
                const State& there = pool_[j];
                State st{there.missing,
                         there.unsafe,
                         there.cost + 1,
                         static_cast<std::uint32_t>(k + 1),
                         static_cast<std::int32_t>(j),
                         fixedStep,
                         0};
                if (tracking) {
                    // A byte that does not read back before the lead after it is counted as
                    // unsafe, not dropped, so that the boundary still gets a state.
                    if (unit.kind == Unit::fixedFree && byteFollow_[unit.byte].any() &&
                        !readsBack(&unit.byte, 1, there.lead, 1))
                        ++st.unsafe;
                    st.lead = leadOf(&unit.byte, 1, there.lead);
                }
                // offer() can grow pool_ and so move its states: `there` must not be read after
                // this call.
                offer(here, st);
            }
            first_[k] = static_cast<std::uint32_t>(here);
            last_[k] = static_cast<std::uint32_t>(pool_.size());
            rankFrom(here);
            continue;
        }
        // The texts that begin here, through the characters after it
        // in the same stretch.
        const TextTrie::Cell* e = nullptr;
        std::size_t u = k;
        for (;;) {
            if (!walk(e, units_[u], text)) break;
            ++u;
            const std::uint32_t from = texts_.valuesAt(e).first;
            const std::uint32_t to =
                TextTrie::hasValuesAt(e) ? from + texts_.valuesAt(e).count : from;
            if (from != to) {
                const std::uint32_t endFirst = first_[u];
                const std::uint32_t endLast = last_[u];
                // Each spelling is tried before each state at the text's end: 3 spellings and 2
                // states make 6 offers. A dearer key can be the one that reads back where the
                // cheapest does not. The trie caps the count at 255.
                for (std::uint32_t sp = from; sp < (tracking ? to : from + 1); ++sp) {
                    const Spelling& spelling = spellings_[sp];
                    const std::uint8_t* key = keyBytes_.data() + spelling.offset;
                    for (std::uint32_t j = endFirst; j < endLast; ++j) {
                        const State& there = pool_[j];
                        State st{there.missing,
                                 there.unsafe,
                                 there.cost + spelling.length,
                                 static_cast<std::uint32_t>(u),
                                 static_cast<std::int32_t>(j),
                                 static_cast<std::int32_t>(sp),
                                 0};
                        if (tracking) {
                            if (spelling.extendable &&
                                !readsBack(key, spelling.length, there.lead, spelling.length))
                                ++st.unsafe;
                            st.lead = leadOf(key, spelling.length, there.lead);
                        }
                        if (pool_.size() == here + 1 && !tracking) {
                            if (better(st, pool_[here])) pool_[here] = st;
                        } else {
                            offer(here, st);
                        }
                    }
                }
            }
            if (u == n || units_[u].kind != Unit::text || !TextTrie::goesOn(e)) break;
        }
        // The blank is put before every state that follows, not just the best one, because its own
        // lead is made from theirs.
        if (pool_.size() == here) {
            // No entry spells this character: a blank, and counted.
            for (std::uint32_t j = nextFirst; j < nextLast; ++j) {
                const State& there = pool_[j];
                State st{there.missing + 1,
                         there.unsafe,
                         there.cost + 1,
                         static_cast<std::uint32_t>(k + 1),
                         static_cast<std::int32_t>(j),
                         blankStep,
                         0};
                if (tracking) st.lead = leadOf(&blank, 1, there.lead);
                offer(here, st);
            }
        }
        first_[k] = static_cast<std::uint32_t>(here);
        last_[k] = static_cast<std::uint32_t>(pool_.size());
        // Ranking waits until this boundary's states are settled and comes before the next round,
        // so rank_ covers every state that round can go on with.
        rankFrom(here);
    }
    // The best spelling of the whole segment, then its chain.
    std::uint32_t best = first_[0];
    for (std::uint32_t j = first_[0] + 1; j < last_[0]; ++j)
        if (better(pool_[j], pool_[best])) best = j;
    std::size_t k = 0;
    // The test k < n stops the chain at state 0, which is a valid index but has no unit to emit.
    for (auto state = static_cast<std::int32_t>(best); state >= 0 && k < n;) {
        const State& s = pool_[static_cast<std::size_t>(state)];
        emit(s.spelling, units_[k]);
        k = s.end;
        state = s.next;
    }
    resetSegment();
}
// The template's body is in this file alone, so other files can link only to the variants named
// here; a further kind of `chars` needs its own line.
template void Encoder::spellStretch<Encoder::oneByteChars>(std::size_t p, std::size_t q);
template void Encoder::spellStretch<Encoder::wellFormedUtf8>(std::size_t p, std::size_t q);
template void Encoder::spellStretch<Encoder::markedChars>(std::size_t p, std::size_t q);

} // namespace quibex::compact_encoding
