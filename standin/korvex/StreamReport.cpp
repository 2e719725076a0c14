/*
 * Reports the handles the simulated library holds as JSON lines appended to the file that
 * KORVEX_STREAMS names. Describe reads a SimHandle's handle, login, kind, channel and stream type
 * into a KorvexOpenStream, and ToJson turns one or a list of them into JSON. Opened, Closed,
 * Logout and Cleanup each wrap that under a key naming the event before WriteLine appends it.
 */
#include "standin/korvex/StreamReport.h"

#include "standin/korvex/SimHandle.h"
#include "standin/korvex/StrictJson.h"

#include <json/value.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace StreamReport {

namespace {

// Constant-initialised and trivially destroyed, so that the library's clean-up at the process's end may still
// report.
std::mutex g_mutex;

// Opened for each line, so that a test process can name the file before any line and change it between tests.
void WriteLine(const Json::Value &line)
{
    // Serialised before the lock is taken, so the lock covers only the file; it keeps the lines of
    // different threads from mixing in the file.
    const std::string strLine = StrictJson::Write(line) + "\n";
    std::lock_guard<std::mutex> lock(g_mutex);
    const char *pPath = std::getenv("KORVEX_STREAMS");
    // An unset or empty variable writes nothing, and the variable is read again for each line.
    if (!pPath || !*pPath)
        return;
    std::FILE *pFile = std::fopen(pPath, "ab");
    if (!pFile)
        return;
    std::fwrite(strLine.data(), 1, strLine.size(), pFile);
    std::fclose(pFile);
}

Json::Value ToJson(const KorvexOpenStream &stream)
{
    Json::Value v;
    v["Handle"] = stream.nHandle;
    v["Login"] = stream.nLogin;
    v["Kind"] = stream.strKind;
    v["Channel"] = stream.nChannel;
    v["StreamType"] = stream.nStreamType;
    return v;
}

Json::Value ToJson(const std::vector<KorvexOpenStream> &streams)
{
    // Made an array at once, so that an empty list is written as [] and not as null.
    Json::Value list(Json::arrayValue);
    for (const KorvexOpenStream &stream : streams)
        list.append(ToJson(stream));
    return list;
}

} // namespace

const char *KindName(int nKind)
{
    // A number outside the kinds has no case here and falls through to "stream".
    switch (static_cast<SimHandle::Kind>(nKind)) {
    case SimHandle::Kind::Live: return "live";
    case SimHandle::Kind::Playback: return "playback";
    case SimHandle::Kind::Download: return "download";
    case SimHandle::Kind::Upgrade: return "upgrade";
    case SimHandle::Kind::Transfer: return "transfer";
    case SimHandle::Kind::Talk: return "talk";
    }
    return "stream";
}

KorvexOpenStream Describe(const SimHandle &stream)
{
    KorvexOpenStream open;
    open.nHandle = stream.Handle();
    open.nLogin = stream.Login();
    open.strKind = KindName(static_cast<int>(stream.GetKind()));
    open.nChannel = stream.ServedChannel();
    open.nStreamType = stream.ServedStreamType();
    return open;
}

void Opened(const SimHandle &stream)
{
    Json::Value line;
    line["Opened"] = ToJson(Describe(stream));
    WriteLine(line);
}

void Closed(const SimHandle &stream, const char *pBy)
{
    Json::Value closed = ToJson(Describe(stream));
    // Added beside the described fields, so a Closed record is an Opened one plus By.
    closed["By"] = pBy;
    Json::Value line;
    line["Closed"] = closed;
    WriteLine(line);
}

void Logout(int32_t lLogin, const std::vector<KorvexOpenStream> &leftOpen)
{
    Json::Value logout;
    logout["Login"] = lLogin;
    logout["LeftOpen"] = ToJson(leftOpen);
    Json::Value line;
    line["Logout"] = logout;
    WriteLine(line);
}

void Cleanup(const std::vector<KorvexOpenStream> &leftOpen)
{
    Json::Value cleanup;
    cleanup["LeftOpen"] = ToJson(leftOpen);
    Json::Value line;
    line["Cleanup"] = cleanup;
    WriteLine(line);
}

} // namespace StreamReport
