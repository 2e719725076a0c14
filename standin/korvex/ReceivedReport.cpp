/*
 * Records what the simulated device receives (voice talk frames, files and configurations) as one
 * JSON line each, appended through ReportLine::Append with the variable KORVEX_RECEIVED. Each line
 * is an object with one key naming the record (Talk, File or Config). Every byte payload goes in
 * as hex from ToHex so that any binary data fits in a JSON string, and FromHex turns such a string
 * back into bytes.
 */
#include "standin/korvex/ReceivedReport.h"

#include "standin/korvex/ReportLine.h"

#include <chrono>

namespace ReceivedReport {

namespace {

void WriteLine(const Json::Value &line) { ReportLine::Append("KORVEX_RECEIVED", line); }

// Goes through Json::Int64 so that the 64-bit constructor of Json::Value is picked.
Json::Value Int(int64_t n) { return Json::Value(static_cast<Json::Int64>(n)); }

} // namespace

std::string ToHex(const std::string &strData)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string strHex;
    strHex.reserve(strData.size() * 2);
    // Each byte gives two uppercase digits, high nibble first: 0x3C gives '3' (0x3C >> 4) and then
    // 'C' (0x3C & 0x0F is 12).
    for (unsigned char c : strData) {
        strHex += kDigits[c >> 4];
        strHex += kDigits[c & 0x0F];
    }
    return strHex;
}

bool FromHex(const std::string &strHex, std::string &strData)
{
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    // Every byte needs two digits, so an odd length fails; letters are taken in either case.
    if (strHex.size() % 2 != 0)
        return false;
    strData.clear();
    strData.reserve(strHex.size() / 2);
    for (size_t i = 0; i < strHex.size(); i += 2) {
        const int nHigh = digit(strHex[i]);
        const int nLow = digit(strHex[i + 1]);
        // On a bad digit, strData keeps the bytes decoded before it.
        if (nHigh < 0 || nLow < 0)
            return false;
        strData += static_cast<char>(nHigh << 4 | nLow);
    }
    return true;
}

void Talk(const KorvexTalkFrame &frame)
{
    Json::Value talk;
    talk["Handle"] = frame.nHandle;
    talk["Login"] = frame.nLogin;
    talk["ChannelForm"] = frame.bChannelForm;
    talk["Channel"] = frame.nChannel;
    talk["Accepted"] = frame.bAccepted;
    // frame.at is a steady_clock time, so this counts from that clock's epoch, not from the
    // calendar.
    talk["AtUs"] = Int(std::chrono::duration_cast<std::chrono::microseconds>(frame.at.time_since_epoch()).count());
    talk["Data"] = ToHex(frame.strData);
    Json::Value line;
    line["Talk"] = talk;
    WriteLine(line);
}

void File(const KorvexReceivedFile &file)
{
    Json::Value received;
    received["Handle"] = file.nHandle;
    received["Login"] = file.nLogin;
    received["Header"] = file.strHeader;
    received["Data"] = ToHex(file.strData);
    received["Kind"] = file.nKind;
    received["Value1"] = file.nValue1;
    received["Value2"] = file.nValue2;
    Json::Value line;
    line["File"] = received;
    WriteLine(line);
}

void Config(int32_t lLogin, const std::string &strData)
{
    Json::Value config;
    config["Login"] = lLogin;
    config["Data"] = ToHex(strData);
    Json::Value line;
    line["Config"] = config;
    WriteLine(line);
}

} // namespace ReceivedReport
