#include "standin/pavline/PictureTimes.h"

#include <algorithm>

namespace {

// Times going back further than this are a new run of the stream (a seek, a device's clock set), not a picture
// stamped with its presentation time.
constexpr int64_t kJumpBackMs = 500;

} // namespace

void PictureTimes::Sent(int64_t nTimeMs)
{
    if (m_bSent && nTimeMs < m_nLastSentMs - kJumpBackMs) {
        m_nRunStart = m_times.size();
        m_times.push_back(nTimeMs);
    } else {
        if (m_bSent && nTimeMs < m_nLastSentMs)
            m_bOwnTimes = true;
        // In order within the run, whichever order the stamps came in.
        auto at = std::upper_bound(m_times.begin() + static_cast<std::ptrdiff_t>(m_nRunStart), m_times.end(), nTimeMs);
        m_times.insert(at, nTimeMs);
    }
    m_bSent = true;
    m_nLastSentMs = nTimeMs;
}

int64_t PictureTimes::Next(int64_t nOwnMs)
{
    if (m_bOwnTimes) {
        auto it = std::find(m_times.begin(), m_times.end(), nOwnMs);
        if (it != m_times.end()) {
            if (static_cast<size_t>(it - m_times.begin()) < m_nRunStart)
                --m_nRunStart;
            m_times.erase(it);
        }
        return nOwnMs;
    }
    if (m_times.empty())
        return nOwnMs;
    const int64_t nMs = m_times.front();
    m_times.pop_front();
    if (m_nRunStart > 0)
        --m_nRunStart;
    return nMs;
}

void PictureTimes::Trim(size_t nHeld)
{
    while (m_times.size() > nHeld) {
        m_times.pop_front();
        if (m_nRunStart > 0)
            --m_nRunStart;
    }
}

void PictureTimes::Clear()
{
    m_times.clear();
    m_nRunStart = 0;
    m_bSent = false;
    m_nLastSentMs = 0;
    m_bOwnTimes = false;
}
