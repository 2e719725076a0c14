#pragma once

#include "bench/BenchMeasures.h"
#include "bench/support/ProcessSample.h"

#include <QSize>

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

    void Put() const;
};
