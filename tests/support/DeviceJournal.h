#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What the simulated device was asked, read from the journal file that KORVEX_JOURNAL names, for tests that run
// the program in a process of its own: the streams and tasks it opened that no stop call has closed yet, and
// what each logout found still open.
class DeviceJournal
{
public:
    struct Stream
    {
        int32_t nLogin = 0;
        std::string strKind;    // "live", "playback", "download", "talk", "upgrade", "transfer"
        int nChannel = -1;      // a live stream's channel (-1 when the call that opened it did not say)
    };
    struct Logout
    {
        int32_t nLogin = 0;
        std::string strLeftOpen;    // "none", or "live 12, playback 14"
    };

    explicit DeviceJournal(const QString &strPath) : m_strPath(strPath) {}
    const QString &Path() const { return m_strPath; }

    // Reads what the journal has gained since the last call.
    void Update();
    // Open streams by handle; of one kind.
    const std::map<int32_t, Stream> &Open() const { return m_open; }
    std::vector<int32_t> OpenOf(const std::string &strKind) const;
    // Every logout seen, in order.
    const std::vector<Logout> &Logouts() const { return m_logouts; }
    // The handles as "kind handle, ..." ("none" when empty).
    static std::string Describe(const std::map<int32_t, Stream> &streams);

private:
    void Line(const std::string &strLine);

    QString m_strPath;
    qint64 m_nRead = 0;
    std::string m_strPartial;
    int m_nLiveChannel = -1;   // of the last live open asked for
    std::map<int32_t, Stream> m_open;
    std::vector<Logout> m_logouts;
};
