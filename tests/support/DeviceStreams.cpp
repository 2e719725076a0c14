/*
 * Replays streams.jsonl, whose lines each hold one key: "Opened", "Closed", "Logout" or "Cleanup".
 * OpenNow applies opens and closes in file order to find what is open now. Opened lists every
 * open, Logouts lists what each logout found, and CleanedUp reports the clean-up's findings. The
 * gtest assertions build on these and ignore "transfer" handles unless a kind is named. Every
 * query rereads the file.
 */
#include "tests/support/DeviceStreams.h"

#include "tests/support/JsonLines.h"

#include <json/value.h>

#include <algorithm>
#include <functional>

namespace {

// Calls fn with the key and value of each whole line of the file that parses as an object of one key.
void ForEachLine(const QString &strPath, const std::function<void(const std::string &, const Json::Value &)> &fn)
{
    ForEachJsonLine(strPath, [&](const Json::Value &line) {
        // Objects with more or fewer than one key are skipped.
        if (line.size() == 1)
            fn(line.getMemberNames().front(), line[line.getMemberNames().front()]);
    });
}

KorvexOpenStream StreamOf(const Json::Value &v)
{
    KorvexOpenStream stream;
    stream.nHandle = v["Handle"].asInt();
    stream.nLogin = v["Login"].asInt();
    stream.strKind = v["Kind"].asString();
    stream.nChannel = v["Channel"].asInt();
    stream.nStreamType = v["StreamType"].asInt();
    return stream;
}

std::vector<KorvexOpenStream> StreamsOf(const Json::Value &list)
{
    std::vector<KorvexOpenStream> streams;
    for (const Json::Value &v : list)
        streams.push_back(StreamOf(v));
    return streams;
}

std::vector<KorvexOpenStream> OfKind(std::vector<KorvexOpenStream> streams, const std::string &strKind)
{
    // An empty kind keeps every stream.
    if (!strKind.empty())
        streams.erase(std::remove_if(streams.begin(), streams.end(),
                                     [&](const KorvexOpenStream &s) { return s.strKind != strKind; }),
                      streams.end());
    return streams;
}

// The kinds of handle the program ends with a call of its own.
bool Closable(const KorvexOpenStream &stream) { return stream.strKind != "transfer"; }

// Drops every "transfer" entry, which Closable marks as not ended by a call of the program's own.
std::vector<KorvexOpenStream> ClosableOf(std::vector<KorvexOpenStream> streams)
{
    streams.erase(std::remove_if(streams.begin(), streams.end(), [](const KorvexOpenStream &s) { return !Closable(s); }),
                  streams.end());
    return streams;
}

} // namespace

DeviceStreams::DeviceStreams()
    : m_pDir(std::make_unique<QTemporaryDir>())
    , m_strPath(m_pDir->filePath("streams.jsonl"))
{
}

DeviceStreams::DeviceStreams(const QString &strPath)
    : m_strPath(strPath)
{
}

std::vector<KorvexOpenStream> DeviceStreams::OpenNow(const std::string &strKind) const
{
    std::vector<KorvexOpenStream> open;
    ForEachLine(m_strPath, [&](const std::string &strKey, const Json::Value &v) {
        if (strKey == "Opened") {
            open.push_back(StreamOf(v));
        } else if (strKey == "Closed") {
            // A close removes every entry with that handle. Opened 5, Closed 5, Opened 5 therefore
            // leaves one entry for handle 5.
            const int32_t nHandle = v["Handle"].asInt();
            open.erase(std::remove_if(open.begin(), open.end(),
                                      [&](const KorvexOpenStream &s) { return s.nHandle == nHandle; }),
                       open.end());
        }
    });
    return OfKind(std::move(open), strKind);
}

std::vector<KorvexOpenStream> DeviceStreams::Opened(const std::string &strKind) const
{
    // Unlike OpenNow, closes are ignored here, so streams closed since are still listed.
    std::vector<KorvexOpenStream> opened;
    ForEachLine(m_strPath, [&](const std::string &strKey, const Json::Value &v) {
        if (strKey == "Opened")
            opened.push_back(StreamOf(v));
    });
    return OfKind(std::move(opened), strKind);
}

std::vector<DeviceStreams::Logout> DeviceStreams::Logouts() const
{
    std::vector<Logout> logouts;
    ForEachLine(m_strPath, [&](const std::string &strKey, const Json::Value &v) {
        if (strKey == "Logout")
            logouts.push_back(Logout{v["Login"].asInt(), StreamsOf(v["LeftOpen"])});
    });
    return logouts;
}

bool DeviceStreams::CleanedUp(std::vector<KorvexOpenStream> *pLeftOpen) const
{
    bool bCleanedUp = false;
    ForEachLine(m_strPath, [&](const std::string &strKey, const Json::Value &v) {
        if (strKey != "Cleanup")
            return;
        bCleanedUp = true;
        if (pLeftOpen)
            *pLeftOpen = StreamsOf(v["LeftOpen"]);
    });
    return bCleanedUp;
}

::testing::AssertionResult DeviceStreams::NoneOpen(const std::string &strKind) const
{
    // No kind means every kind but "transfer". Naming a kind, even "transfer", checks only that
    // kind.
    const std::vector<KorvexOpenStream> open = strKind.empty() ? ClosableOf(OpenNow()) : OpenNow(strKind);
    if (open.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the device still holds open: " << Text(open);
}

::testing::AssertionResult DeviceStreams::NothingLeftAtLogout() const
{
    const std::vector<Logout> logouts = Logouts();
    if (logouts.empty())
        return ::testing::AssertionFailure() << "no logout reached the device";
    std::string strLeft;
    for (const Logout &logout : logouts) {
        const std::vector<KorvexOpenStream> left = ClosableOf(logout.leftOpen);
        if (!left.empty())
            strLeft += (strLeft.empty() ? "" : "; ") + std::string("login ") + std::to_string(logout.nLogin) +
                       " logged out with " + Text(left) + " open";
    }
    if (strLeft.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << strLeft;
}

::testing::AssertionResult DeviceStreams::NothingLeftAtCleanup() const
{
    std::vector<KorvexOpenStream> leftOpen;
    if (!CleanedUp(&leftOpen))
        return ::testing::AssertionSuccess();
    leftOpen = ClosableOf(std::move(leftOpen));
    if (leftOpen.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the device library's clean-up found " << Text(leftOpen) << " open";
}

std::string DeviceStreams::Text(const KorvexOpenStream &stream)
{
    // For example, "live 12 (login 3, channel 1, stream 0)".
    return stream.strKind + " " + std::to_string(stream.nHandle) + " (login " + std::to_string(stream.nLogin) +
           ", channel " + std::to_string(stream.nChannel) + ", stream " + std::to_string(stream.nStreamType) + ")";
}

std::string DeviceStreams::Text(const std::vector<KorvexOpenStream> &streams)
{
    std::string strText;
    for (const KorvexOpenStream &stream : streams)
        strText += (strText.empty() ? "" : ", ") + Text(stream);
    // An empty list reads "none".
    return strText.empty() ? "none" : strText;
}
