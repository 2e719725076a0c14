/*
 * Reads the whole file at once and hands fn each newline-ended line that parses as a JSON object;
 * other lines are skipped, and fn is never called if the file does not open.
 */
#include "tests/support/JsonLines.h"

#include "runtime/JsonText.h"

#include <QFile>

void ForEachJsonLine(const QString &strPath, const std::function<void(const Json::Value &)> &fn)
{
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray text = file.readAll();
    int nStart = 0;
    for (;;) {
        // If no newline follows, the rest is an unfinished line and is dropped.
        const int nEnd = text.indexOf('\n', nStart);
        if (nEnd < 0)
            return;
        const std::string strLine = text.mid(nStart, nEnd - nStart).toStdString();
        nStart = nEnd + 1;
        Json::Value line;
        if (JsonText::Parse(strLine, line) && line.isObject())
            fn(line);
    }
}
