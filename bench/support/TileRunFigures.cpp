#include "bench/support/TileRunFigures.h"

#include "bench/support/ChildRun.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

// Runs the Qt event loop for nSeconds and records the thread and process samples at its two ends.
// The thread times bracket the process samples, so atEnd's work counts in the thread figures but
// not in the process ones.
void TileRunFigures::MeasureWindow(int nSeconds, const std::function<void()> &atEnd)
{
    t0 = BenchMeasures::ThreadTimes();
    first = ProcessSample::Take();
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer::singleShot(nSeconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    // The measured length, not nSeconds, so a late timer does not skew the rates.
    dSeconds = static_cast<double>(timer.elapsed()) / 1000.0;
    last = ProcessSample::Take();
    if (atEnd)
        atEnd();
    t1 = BenchMeasures::ThreadTimes();
}

void TileRunFigures::Put() const
{
    ChildRun::Put("pictures", dPictures);
    ChildRun::Put("seconds", dSeconds);
    ChildRun::Put("cpu", last.dCpuSeconds - first.dCpuSeconds);
    ChildRun::Put("switches", static_cast<double>(last.nSwitches - first.nSwitches));
    ChildRun::Put("rss_before", before.dResidentMb);
    ChildRun::Put("rss_during", last.dResidentMb);
    ChildRun::Put("dropped", dDropped);
    ChildRun::Put("tile_w", tile.width());
    ChildRun::Put("tile_h", tile.height());
    // The thread-group CPU over the window; the device threads are put as "other_cpu".
    ChildRun::Put("ports_cpu", t1.dPorts - t0.dPorts);
    ChildRun::Put("gui_cpu", t1.dGui - t0.dGui);
    ChildRun::Put("other_cpu", t1.dDevice - t0.dDevice);
}
