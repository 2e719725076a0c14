#pragma once

#include "bench/BenchMeasures.h"
#include "bench/support/ProcessSample.h"

#include <QSize>

#include <functional>

// What a project's child measured over its window of tiles, put for the parent as AnchorComparison reads it.
struct TileRunFigures
{
    double dPictures = 0;       // drawn in the window
    double dDropped = 0;
    double dSeconds = 0;
    ProcessSample before;       // before the tiles were opened
    ProcessSample first, last;  // the window's ends
    BenchMeasures::ThreadCpu t0, t1;
    QSize tile;

    // Runs the event loop through the window of seconds, taking the process (first, last), its threads (t0, t1)
    // and the window's length at its ends; atEnd, when given, runs between the last process and thread samples.
    void MeasureWindow(int nSeconds, const std::function<void()> &atEnd = nullptr);
    void Put() const;
};
