/*
 * Buffers move between callers and the kept list by swapping vectors, so their bytes are never
 * copied.
 */
#include "standin/pavline/UnitBufferPool.h"

std::vector<uint8_t> UnitBufferPool::Take()
{
    std::vector<uint8_t> bytes;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_kept.empty()) {
        bytes.swap(m_kept.back());
        m_kept.pop_back();
    }
    bytes.clear();
    return bytes;
}

void UnitBufferPool::Give(std::vector<uint8_t> &&bytes)
{
    if (bytes.capacity() == 0 || bytes.capacity() > kMaxRoom)
        return;
    std::vector<uint8_t> kept;
    // Swapped into a local declared before the lock, so a buffer refused by a full list is freed
    // after unlocking.
    kept.swap(bytes);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_kept.size() < kMaxKept) {
        if (m_kept.capacity() == 0)
            m_kept.reserve(kMaxKept);
        m_kept.push_back(std::move(kept));
    }
}

void UnitBufferPool::Release()
{
    std::vector<std::vector<uint8_t>> kept;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Freed when kept leaves scope, outside the lock.
        kept.swap(m_kept);
    }
}

size_t UnitBufferPool::Kept() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_kept.size();
}
