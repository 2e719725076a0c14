#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

// The presentation times of a decoder's pictures, from the times of the units it took. A stream stamped in
// decoding order (as a device stamps its blocks) gives its times in rising order while the decoder gives its
// pictures in presentation order: the k-th picture out is due at the k-th time in, the times of the units still
// inside the decoder taken in order. A source stamped with presentation times (a file's own) sends them out of
// order: each picture then keeps its own. A jump back starts the times anew after those still held.
class PictureTimes
{
public:
    // A unit the decoder took, with its time in milliseconds.
    void Sent(int64_t nTimeMs);
    // The time of the next picture out; nOwnMs: the time of the unit it was decoded from.
    int64_t Next(int64_t nOwnMs);
    // The decoder holds at most nHeld units now: older times are of units that gave no picture.
    void Trim(size_t nHeld);
    void Clear();
    size_t Held() const { return m_times.size(); }

private:
    std::deque<int64_t> m_times;    // in order within the last run; runs after one another
    size_t m_nRunStart = 0;         // where the run after the last jump back begins
    bool m_bSent = false;
    int64_t m_nLastSentMs = 0;
    bool m_bOwnTimes = false;       // the stamps came out of decoding order
};
