#pragma once

namespace Json {
class Value;
}

// The simulated device's reports to a test: a line of JSON appended to the file an environment variable names.
namespace ReportLine {

// Nothing is written when the variable is unset or empty, or the file cannot be opened. The file is opened for
// each line, so that a test process can name it before any line and change it between tests.
void Append(const char *pEnvName, const Json::Value &line);

} // namespace ReportLine
