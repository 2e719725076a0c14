#pragma once

#include "bench/support/ChildRun.h"
#include "bench/support/Spread.h"

#include <cstdint>
#include <string>
#include <vector>

struct PortStats;
struct TileRunFigures;

// Big pictures as cameras send their main streams (3840x2160 and 2560x1440, made at build time into
// build/bench/streams/), played by the simulated device from its media file into one tile of a 1280x720 window
// or into four, beside the machine's limit: one process decoding and scaling the same streams paced at their
// frame rate, with libavcodec's own threads (as many as it takes). Each turn runs the project and then the limit,
// each in a process of its own. Per tile: pictures shown a second; pictures skipped (a gap in the presentation
// times) and cuts to a newer key frame; the delay from a block's arrival to its picture's paint (p50, p99); the
// whole process's CPU per picture.
class BigPictures
{
public:
    struct Case
    {
        std::string strName;    // "uhd265"
        std::string strFile;
        int nTiles = 1;
        int nFps = 30;
    };

    // The cases whose stream was made; strOnly: one name ("uhd265") or all ("big").
    static std::vector<Case> Cases(const std::string &strOnly);
    // The child's figures put by each side: "pictures", "seconds", "cpu", "tile_rate_min", "skipped", "cuts",
    // "delay_p50", "delay_p99" (ms).
    static bool IsLimitMode(int argc, char **argv);
    static int LimitMain(int argc, char **argv);
    // The limit's arguments; the project's child is the caller's (projectArgs).
    static std::vector<std::string> LimitArguments(const Case &c, int nWarmMs, int nSeconds, int nTileW, int nTileH);
    // Runs the turns and prints the case's table.
    static void Run(const Case &c, const std::vector<std::string> &projectArgs, int nWarmMs, int nSeconds,
                    int nTurns);
    // What the project's ports did over the window: pictures shown (all tiles, and the fewest of one tile), cuts
    // and pictures dropped, from each port's stats at the window's start and end (in the same order).
    struct PortTotals
    {
        double dShown = 0;
        double dMin = -1;
        double dCuts = 0;
        double dDropped = 0;
    };
    static PortTotals Totals(const std::vector<PortStats> &before, const std::vector<PortStats> &after);
    // Puts the project child's figures: the window's, and the big pictures' own from the totals, the delays (ms)
    // and the pictures skipped.
    static void PutProject(TileRunFigures &figures, const PortTotals &totals, const std::vector<double> &delays,
                           int64_t nSkipped);
    // The delays' percentile (0-100), in the units given.
    static double Percentile(std::vector<double> values, double dPercent);
};
