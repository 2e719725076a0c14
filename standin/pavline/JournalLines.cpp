/*
 * Keeps the last m_nMaxLines lines of a journal back to back in m_text, with their lengths in
 * m_lengths. Add appends a line and drops the oldest by moving m_nStart past them, and Lines cuts
 * the kept text apart by those lengths.
 */
#include "standin/pavline/JournalLines.h"

#include <cstring>

void JournalLines::Add(const char *pName, const std::string &strArgs)
{
    const size_t nBefore = m_text.size();
    m_text.append(pName);
    if (!strArgs.empty()) {
        m_text.push_back(' ');
        m_text.append(strArgs);
    }
    m_lengths.push_back(static_cast<uint32_t>(m_text.size() - nBefore));
    while (m_lengths.size() > m_nMaxLines)
        m_nStart += m_lengths.take_front();
    // What the oldest lines took is reused once it is half the buffer: the buffer stays one block.
    if (m_nStart > m_text.size() / 2) {
        m_text.erase(0, m_nStart);
        m_nStart = 0;
    }
}

std::vector<std::string> JournalLines::Lines() const
{
    std::vector<std::string> lines;
    lines.reserve(m_lengths.size());
    size_t nAt = m_nStart;
    for (size_t i = 0; i < m_lengths.size(); ++i) {
        lines.emplace_back(m_text, nAt, m_lengths[i]);
        nAt += m_lengths[i];
    }
    return lines;
}

void JournalLines::Clear()
{
    m_text.clear();
    m_nStart = 0;
    m_lengths.clear();
}
