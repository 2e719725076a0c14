#pragma once

#include "standin/pavline/RingQueue.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The last lines of a journal, kept one after another in one buffer: a line of its own on the heap for each of
// thousands of calls, made among a page's stream buffers, stays behind when they are freed and keeps their pages
// in use, so that the process's memory after a logout grew with every login until the journal was full.
class JournalLines
{
public:
    explicit JournalLines(size_t nMaxLines) : m_nMaxLines(nMaxLines) {}

    void Add(const char *pName, const std::string &strArgs);
    std::vector<std::string> Lines() const;
    void Clear();

private:
    size_t m_nMaxLines;
    std::string m_text;             // the lines, from m_nStart on
    size_t m_nStart = 0;
    RingQueue<uint32_t> m_lengths;  // of each line kept, oldest first
};
