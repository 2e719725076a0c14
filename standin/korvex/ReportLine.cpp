#include "standin/korvex/ReportLine.h"

#include "standin/korvex/StrictJson.h"

#include <json/value.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace ReportLine {

namespace {

// Constant-initialised and trivially destroyed, so that the library's clean-up at the process's end may still
// report.
std::mutex g_mutex;

} // namespace

void Append(const char *pEnvName, const Json::Value &line)
{
    const std::string strLine = StrictJson::Write(line) + "\n";
    std::lock_guard<std::mutex> lock(g_mutex);
    const char *pPath = std::getenv(pEnvName);
    if (!pPath || !*pPath)
        return;
    std::FILE *pFile = std::fopen(pPath, "ab");
    if (!pFile)
        return;
    std::fwrite(strLine.data(), 1, strLine.size(), pFile);
    std::fclose(pFile);
}

} // namespace ReportLine
