#pragma once

#include "bench/support/ChildRun.h"
#include "bench/support/Spread.h"

#include <string>
#include <vector>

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
    // The delays' percentile (0-100), in the units given.
    static double Percentile(std::vector<double> values, double dPercent);
};
