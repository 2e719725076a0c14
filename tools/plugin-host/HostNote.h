#pragma once

#include <QString>

#include <cstdio>

// One line of the host's own on standard error ("plugin-host: ..."), written at once: the programs it starts
// write to the same stream.
inline void HostNote(const QString &strText)
{
    std::fprintf(stderr, "plugin-host: %s\n", strText.toLocal8Bit().constData());
    std::fflush(stderr);
}
