/*
 * Follows a journal file as it grows and keeps what it records. Update reads only the bytes added
 * since the last call, and any unfinished last line waits for the next call. Line then sorts each
 * whole line by pattern. A live-play call remembers its channel for the next "opened live" note. A
 * logout note records what was left and drops that login's streams, and a stop call drops its
 * handle. The results are kept in m_open and m_logouts.
 */
#include "tests/support/DeviceJournal.h"

#include <QFile>

#include <cstdlib>
#include <regex>

void DeviceJournal::Update()
{
    QFile file(m_strPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // A new program writing a new journal starts over.
    if (file.size() < m_nRead) {
        m_nRead = 0;
        m_strPartial.clear();
    }
    // If the seek fails, nothing is consumed and the next Update tries again from the same offset.
    if (!file.seek(m_nRead))
        return;
    const QByteArray bytes = file.readAll();
    m_nRead += bytes.size();
    m_strPartial.append(bytes.constData(), static_cast<size_t>(bytes.size()));
    // For example, with "x=1\ny" pending, '\n' is found at 3 and Line("x=1") runs with nStart
    // becoming 4. No newline follows, so the erase leaves "y" for the next call.
    size_t nStart = 0;
    for (size_t nEnd; (nEnd = m_strPartial.find('\n', nStart)) != std::string::npos; nStart = nEnd + 1)
        Line(m_strPartial.substr(nStart, nEnd - nStart));
    m_strPartial.erase(0, nStart);
}

void DeviceJournal::Line(const std::string &strLine)
{
    // Login numbers may be negative. Handles and channels in the opened and stop lines may not.
    static const std::regex opened("^# login=(-?\\d+): opened (\\w+) (\\d+)$");
    static const std::regex logout("^# logout login=(-?\\d+): streams left open: (.*)$");
    static const std::regex stop("^ZDK_DEV_(StopRealPlay play|StopPlayBack play|StopDownload handle|StopVoiceCom talk|"
                                 "CloseUpgradeHandle handle)=(\\d+)");
    static const std::regex live("^ZDK_DEV_RealPlay login=-?\\d+ channel=(-?\\d+)");
    std::smatch match;
    if (std::regex_search(strLine, match, live)) {
        m_nLiveChannel = std::atoi(match[1].str().c_str());
    } else if (std::regex_search(strLine, match, opened)) {
        Stream stream{std::atoi(match[1].str().c_str()), match[2].str(), -1};
        // Live streams are opened by one thread at a time: the note follows the call that asked for it.
        if (stream.strKind == "live")
            stream.nChannel = m_nLiveChannel;
        // The remembered channel is cleared after every opened note, so a later open that had no
        // live call of its own gets -1.
        m_nLiveChannel = -1;
        // Keyed by handle, so a handle opened again replaces its earlier entry.
        m_open[std::atoi(match[3].str().c_str())] = stream;
    } else if (std::regex_search(strLine, match, logout)) {
        const int32_t nLogin = std::atoi(match[1].str().c_str());
        m_logouts.push_back(Logout{nLogin, match[2].str()});
        for (auto it = m_open.begin(); it != m_open.end();)
            it = it->second.nLogin == nLogin ? m_open.erase(it) : std::next(it);
    } else if (std::regex_search(strLine, match, stop)) {
        // A stop for a handle not in the map removes nothing.
        m_open.erase(std::atoi(match[2].str().c_str()));
    }
}

// The map is ordered, so the handles come out in ascending order.
std::vector<int32_t> DeviceJournal::OpenOf(const std::string &strKind) const
{
    std::vector<int32_t> handles;
    for (const auto &entry : m_open)
        if (entry.second.strKind == strKind)
            handles.push_back(entry.first);
    return handles;
}

std::string DeviceJournal::Describe(const std::map<int32_t, Stream> &streams)
{
    std::string strText;
    for (const auto &entry : streams)
        strText += (strText.empty() ? "" : ", ") + entry.second.strKind + " " + std::to_string(entry.first);
    return strText.empty() ? "none" : strText;
}
