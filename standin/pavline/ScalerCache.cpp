/*
 * Gives each thread libswscale contexts from its own short list, so no lock is taken. A context is
 * found by comparing every field of the key and is made when none matches. Once kMaxContexts are
 * held, the least recently used one is freed, which is why a pointer returned earlier can become
 * invalid. A thread's contexts are freed when the thread ends.
 */
#include "standin/pavline/ScalerCache.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

class ThreadScalers
{
public:
    ~ThreadScalers()
    {
        for (Entry &e : m_entries)
            sws_freeContext(e.pContext);
    }

    SwsContext *Get(const ScalerCache::Key &key)
    {
        // The counter goes up on each call and is stored as the last use of the entry hit or made,
        // so the smallest value marks the oldest entry.
        ++m_nClock;
        for (Entry &e : m_entries)
            if (e.key == key) {
                e.nUsed = m_nClock;
                return e.pContext;
            }
        SwsContext *pContext = Make(key);
        // When the context is refused, nothing is evicted and the list stays as it was.
        if (!pContext)
            return nullptr;
        if (m_entries.size() >= static_cast<size_t>(ScalerCache::kMaxContexts)) {
            auto oldest = std::min_element(m_entries.begin(), m_entries.end(),
                                           [](const Entry &a, const Entry &b) { return a.nUsed < b.nUsed; });
            sws_freeContext(oldest->pContext);
            m_entries.erase(oldest);
        }
        m_entries.push_back(Entry{key, pContext, m_nClock});
        return pContext;
    }

private:
    struct Entry
    {
        ScalerCache::Key key;
        SwsContext *pContext;
        uint64_t nUsed;
    };

    static SwsContext *Make(const ScalerCache::Key &key)
    {
        SwsContext *pContext = sws_getContext(key.nSrcW, key.nSrcH, static_cast<AVPixelFormat>(key.nSrcFormat),
                                              key.nDstW, key.nDstH, static_cast<AVPixelFormat>(key.nDstFormat),
                                              key.nFlags, nullptr, nullptr, nullptr);
        // A range of -1 leaves the context's own colour details as they are.
        if (pContext && key.nSrcRange >= 0) {
            // The range of the source is told to the scaler, not carried in a deprecated "J" format.
            int *pInvTable = nullptr, *pTable = nullptr;
            int nSrcRange = 0, nDstRange = 0, nBrightness = 0, nContrast = 0, nSaturation = 0;
            // The current details are read first so the destination range, brightness, contrast
            // and saturation stay unchanged. Only the source range and the BT.601 coefficients are
            // set.
            if (sws_getColorspaceDetails(pContext, &pInvTable, &nSrcRange, &pTable, &nDstRange, &nBrightness,
                                         &nContrast, &nSaturation) >= 0)
                sws_setColorspaceDetails(pContext, sws_getCoefficients(SWS_CS_ITU601), key.nSrcRange,
                                         sws_getCoefficients(SWS_CS_ITU601), nDstRange, nBrightness, nContrast,
                                         nSaturation);
        }
        return pContext;
    }

    std::vector<Entry> m_entries;
    uint64_t m_nClock = 0;
};

} // namespace

bool ScalerCache::Key::operator==(const Key &o) const
{
    return nSrcW == o.nSrcW && nSrcH == o.nSrcH && nSrcFormat == o.nSrcFormat && nDstW == o.nDstW &&
           nDstH == o.nDstH && nDstFormat == o.nDstFormat && nFlags == o.nFlags && nSrcRange == o.nSrcRange;
}

SwsContext *ScalerCache::Get(const Key &key)
{
    // Built at the thread's first call and destroyed when the thread exits.
    thread_local ThreadScalers scalers;
    return scalers.Get(key);
}
