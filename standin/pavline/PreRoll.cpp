/*
 * Keeps copies of units from a key frame on for a later recording, and drops whole groups of
 * pictures from the front once the picture shown reaches the next key frame or the bytes pass
 * kMaxBytes. Key frames are stored as running unit numbers, so m_keys[i] - m_nFirst is their place
 * in m_units. The buffers of dropped units are kept as spares for the next copies.
 */
#include "standin/pavline/PreRoll.h"

#include "standin/pavline/PortRecorder.h"

namespace {

constexpr size_t kMaxSpare = 256;

} // namespace

void PreRoll::Keep(const MediaUnit &unit, bool bShown, int64_t nShownMs)
{
    const bool bKey = unit.IsVideo() && unit.bKeyFrame;
    // A key frame starts keeping. Video before any key frame, or after a group grew past
    // kMaxBytes, is ignored until the next key frame.
    if (bKey && !m_bKeeping) {
        Clear();
        m_bKeeping = true;
    }
    if (!m_bKeeping)
        return;
    if (bKey)
        m_keys.push_back(m_nFirst + m_units.size());
    MediaUnit copy;
    if (!m_spare.empty()) {
        copy.data.swap(m_spare.back());
        m_spare.pop_back();
    }
    // Copied into the room the spare buffer has.
    copy = unit;
    m_nBytes += copy.data.size();
    m_units.push_back(std::move(copy));
    LetGoShown(bShown, nShownMs);
    // A single group over the limit clears everything, and the cleared m_bKeeping ends the loop.
    while (m_bKeeping && m_nBytes > kMaxBytes)
        LetGoFirstGroup();
}

void PreRoll::WriteTo(PortRecorder &recorder, bool bShown, int64_t nShownMs)
{
    LetGoShown(bShown, nShownMs);
    for (size_t i = 0; i < m_units.size(); ++i)
        recorder.WriteUnit(m_units[i]);
}

void PreRoll::Clear()
{
    LetGo(m_units.size());
    m_keys.clear();
    m_nFirst = 0;
    m_nBytes = 0;
    m_bKeeping = false;
}

void PreRoll::Release()
{
    Clear();
    std::vector<std::vector<uint8_t>>().swap(m_spare);
}

void PreRoll::LetGoShown(bool bShown, int64_t nShownMs)
{
    if (!bShown)
        return;
    // With keys at units 10 (1000 ms) and 40 (2000 ms) and m_nFirst 10, a shown time of 2500 ms
    // drops units 10 to 39, and m_nFirst becomes 40.
    while (m_keys.size() >= 2 && m_units[static_cast<size_t>(m_keys[1] - m_nFirst)].nTimeMs <= nShownMs)
        LetGoFirstGroup();
}

void PreRoll::LetGoFirstGroup()
{
    if (m_keys.size() < 2) {
        Clear();
        return;
    }
    m_keys.pop_front();
    LetGo(static_cast<size_t>(m_keys.front() - m_nFirst));
}

void PreRoll::LetGo(size_t nUnits)
{
    for (size_t i = 0; i < nUnits && !m_units.empty(); ++i) {
        MediaUnit unit = m_units.take_front();
        m_nBytes -= unit.data.size();
        ++m_nFirst;
        // Emptied buffers keep their capacity for reuse, up to kMaxSpare of them.
        if (m_spare.size() < kMaxSpare) {
            unit.data.clear();
            m_spare.push_back(std::move(unit.data));
        }
    }
}
