/*
 * Reads back what the simulated device received, as JSON lines in received.jsonl inside m_dir.
 * Each accessor rereads the whole file and keeps only the lines holding its own key ("Talk",
 * "File" or "Config"). Each such entry becomes a record, with its hex "Data" turned into raw
 * bytes. Because nothing is cached, each call reflects everything written up to that moment.
 */
#include "tests/support/DeviceReceived.h"

#include "standin/korvex/ReceivedReport.h"
#include "tests/support/JsonLines.h"

#include <json/value.h>

#include <chrono>
#include <functional>

namespace {

// Calls fn with each whole line of the file that parses and holds the key.
void ForEachLine(const QString &strPath, const char *pKey, const std::function<void(const Json::Value &)> &fn)
{
    // Lines that ForEachJsonLine hands over but that lack the key are skipped silently.
    ForEachJsonLine(strPath, [&](const Json::Value &line) {
        if (line.isMember(pKey))
            fn(line[pKey]);
    });
}

std::string Bytes(const Json::Value &hex)
{
    std::string strData;
    // Turns the hex text into raw bytes through ReceivedReport::FromHex, and its return value is
    // not checked.
    ReceivedReport::FromHex(hex.asString(), strData);
    return strData;
}

} // namespace

DeviceReceived::DeviceReceived()
    : m_strPath(m_dir.filePath("received.jsonl"))
{
}

std::vector<KorvexTalkFrame> DeviceReceived::TalkFrames() const
{
    std::vector<KorvexTalkFrame> frames;
    ForEachLine(m_strPath, "Talk", [&](const Json::Value &v) {
        KorvexTalkFrame frame;
        // With jsoncpp, a missing member read from a const value is null, so absent fields come
        // out as 0, false or an empty string.
        frame.nHandle = v["Handle"].asInt();
        frame.nLogin = v["Login"].asInt();
        frame.bChannelForm = v["ChannelForm"].asBool();
        frame.nChannel = v["Channel"].asInt();
        frame.bAccepted = v["Accepted"].asBool();
        // The microsecond count is taken as an offset from steady_clock's epoch. It compares with
        // other steady_clock readings, not with wall time.
        frame.at = std::chrono::steady_clock::time_point(std::chrono::microseconds(v["AtUs"].asInt64()));
        frame.strData = Bytes(v["Data"]);
        frames.push_back(std::move(frame));
    });
    return frames;
}

std::vector<KorvexReceivedFile> DeviceReceived::Files() const
{
    std::vector<KorvexReceivedFile> files;
    ForEachLine(m_strPath, "File", [&](const Json::Value &v) {
        KorvexReceivedFile file;
        file.nHandle = v["Handle"].asInt();
        file.nLogin = v["Login"].asInt();
        file.strHeader = v["Header"].asString();
        file.strData = Bytes(v["Data"]);
        file.nKind = v["Kind"].asInt();
        file.nValue1 = v["Value1"].asInt();
        file.nValue2 = v["Value2"].asInt();
        files.push_back(std::move(file));
    });
    return files;
}

std::vector<DeviceReceived::Config> DeviceReceived::Configs() const
{
    std::vector<Config> configs;
    ForEachLine(m_strPath, "Config", [&](const Json::Value &v) {
        configs.push_back(Config{v["Login"].asInt(), Bytes(v["Data"])});
    });
    return configs;
}
