#pragma once

#include <QString>

#include <functional>

namespace Json {
class Value;
}

// Calls fn with each whole line of a report file that parses as a JSON object, in order. A line still being
// written (no newline yet) is left out, so a file another process is appending to can be read at any moment.
void ForEachJsonLine(const QString &strPath, const std::function<void(const Json::Value &)> &fn);
