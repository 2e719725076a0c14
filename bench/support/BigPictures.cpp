/*
 * Runs the big-picture cases: it picks which streams built into the build directory to play, runs
 * each case in turns as two child processes, and prints the medians. In each turn the program's
 * child runs first and reports its tile size. The limit child (LimitMain) then decodes the same
 * file on one libavcodec decoder per tile, paced at the frame rate and scaled to that size, so the
 * two are compared on equal pictures. Totals and PutProject turn the program's port statistics
 * into the same keys that LimitMain writes, and Side::Add reads both alike.
 */
#include "bench/support/BigPictures.h"

#include "bench/support/PacedDecode.h"
#include "bench/support/ProcessSample.h"
#include "bench/support/TileRunFigures.h"
#include "platform/AvPointers.h"
#include "standin/korvex/MediaFileSource.h"
#include "standin/pavline/PortStats.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

namespace {

// The first argument that LimitArguments puts and IsLimitMode checks to enter LimitMain.
const char kLimitMode[] = "--big-limit";
using Clock = std::chrono::steady_clock;

// One paced decoder of the limit: its own context, packet, frame, scaler and tile buffer; nNext
// counts frames sent and wraps over the loop, due is when the next frame is to be sent.
struct LimitStream
{
    AvCodecContextPtr context;
    AvPacketPtr packet;
    AvFramePtr frame;
    SwsPtr scale;
    std::vector<uint8_t> tile;
    size_t nNext = 0;
    Clock::time_point due;
    std::deque<Clock::time_point> sentDue;      // of the packets inside the decoder, in order (no B-frames)
    long nShown = 0;
};

} // namespace

// Case selection: "big" takes every case; a stream name such as "uhd265" takes its one-tile case
// and its x4 case; "uhd265x4" takes only that. "hd265x4" takes nothing because bFour is false. An
// empty result is how main tells that an argument is not a case name.
std::vector<BigPictures::Case> BigPictures::Cases(const std::string &strOnly)
{
    struct Stream
    {
        const char *pName;
        int nFps;
        bool bFour;     // in four tiles too
    };
    // 1280x720, one tile: the delay of a picture that one core decodes in time, beside the big ones'.
    const Stream streams[] = {{"uhd265", 30, true}, {"uhd264", 25, true}, {"qhd265", 30, true}, {"hd265", 25, false}};
    std::vector<Case> cases;
    for (const Stream &s : streams) {
        // A file that is absent or unreadable drops every case of that stream, with a line saying
        // so.
        const std::string strFile = std::string(QUORRIN_BUILD_DIR) + "/bench/streams/" + s.pName + ".mp4";
        if (access(strFile.c_str(), R_OK) != 0) {
            std::printf("%s: no stream (ffmpeg was not found at build time)\n", s.pName);
            continue;
        }
        for (int nTiles : {1, 4}) {
            if (nTiles == 4 && !s.bFour)
                continue;
            const std::string strName = std::string(s.pName) + (nTiles == 4 ? "x4" : "");
            if (strOnly != "big" && strOnly != s.pName && strOnly != strName)
                continue;
            cases.push_back(Case{strName, strFile, nTiles, s.nFps});
        }
    }
    return cases;
}

// Nearest-rank percentile over a sorted copy, so the caller's order is kept: with 10 values, 99
// gives ceil(9.9)-1 = index 9 and 50 gives ceil(5)-1 = index 4. An empty list gives 0.
double BigPictures::Percentile(std::vector<double> values, double dPercent)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = std::min(values.size() - 1,
                              static_cast<size_t>(std::ceil(dPercent / 100.0 * static_cast<double>(values.size()))) - 1);
    return values[n];
}

// Pairs the ports only up to the shorter list. A negative dMin is read as not yet set, so the
// first port's count takes its place, and after that the smallest count wins.
BigPictures::PortTotals BigPictures::Totals(const std::vector<PortStats> &before, const std::vector<PortStats> &after)
{
    PortTotals totals;
    for (size_t i = 0; i < after.size() && i < before.size(); ++i) {
        const double d = static_cast<double>(after[i].nPicturesShown - before[i].nPicturesShown);
        totals.dShown += d;
        totals.dMin = totals.dMin < 0 ? d : std::min(totals.dMin, d);
        totals.dCuts += static_cast<double>(after[i].nCuts - before[i].nCuts);
        totals.dDropped += static_cast<double>(after[i].nPicturesDropped - before[i].nPicturesDropped);
    }
    return totals;
}

// The slowest tile's rate is its picture count divided by figures.dSeconds, the window that
// TileRunFigures measured; it is written beside the keys that Put writes.
void BigPictures::PutProject(TileRunFigures &figures, const PortTotals &totals, const std::vector<double> &delays,
                             int64_t nSkipped)
{
    figures.dPictures = totals.dShown;
    figures.dDropped = totals.dDropped;
    figures.Put();
    ChildRun::Put("tile_rate_min", totals.dMin / figures.dSeconds);
    ChildRun::Put("skipped", static_cast<double>(nSkipped));
    ChildRun::Put("cuts", totals.dCuts);
    ChildRun::Put("delay_p50", Percentile(delays, 50));
    ChildRun::Put("delay_p99", Percentile(delays, 99));
}

// Order matches what LimitMain reads: argv[2] is the file, then tiles, warm-up ms, seconds, tile
// width and tile height.
std::vector<std::string> BigPictures::LimitArguments(const Case &c, int nWarmMs, int nSeconds, int nTileW, int nTileH)
{
    return {kLimitMode,          c.strFile,           std::to_string(c.nTiles), std::to_string(nWarmMs),
            std::to_string(nSeconds), std::to_string(nTileW), std::to_string(nTileH)};
}

bool BigPictures::IsLimitMode(int argc, char **argv) { return argc > 1 && std::strcmp(argv[1], kLimitMode) == 0; }

int BigPictures::LimitMain(int argc, char **argv)
{
    // Needs all seven arguments after the program name; 2 tells a short command line apart from a
    // failed load or decoder.
    if (argc < 8)
        return 2;
    const std::string strFile = argv[2];
    const int nStreams = std::max(1, std::atoi(argv[3]));
    const int nWarmMs = std::max(0, std::atoi(argv[4]));
    const int nSeconds = std::max(1, std::atoi(argv[5]));
    // A tile is at least 2x2, even when the program's child reported no tile size.
    const int nTileW = std::max(2, std::atoi(argv[6]));
    const int nTileH = std::max(2, std::atoi(argv[7]));
    VideoLoop loop;
    std::string strError;
    if (!MediaFileSource::Load(strFile, 30 * 60, loop, strError)) {
        std::printf("%s\n", strError.c_str());
        return 1;
    }
    // Taken before the decoders and tile buffers exist, so rss_during less rss_before shows what
    // they added.
    const ProcessSample before = ProcessSample::Take();
    std::vector<LimitStream> streams(static_cast<size_t>(nStreams));
    const AVCodec *pCodec = avcodec_find_decoder(loop.IsH265() ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    for (LimitStream &s : streams) {
        s.context.reset(pCodec ? avcodec_alloc_context3(pCodec) : nullptr);
        if (!s.context)
            return 1;
        // libavcodec's own choice: a frame thread a core and one more.
        s.context->thread_count = 0;
        s.packet = NewAvPacket();
        s.frame = NewAvFrame();
        if (avcodec_open2(s.context.get(), pCodec, nullptr) < 0)
            return 1;
        // Four bytes a pixel for the scaled tile.
        s.tile.resize(static_cast<size_t>(nTileW) * static_cast<size_t>(nTileH) * 4);
    }
    const auto interval = std::chrono::microseconds(1000000 / loop.nFrameRate);
    // Streams are staggered across one interval: at 30 fps with 4 streams they are first due 0,
    // 8.3, 16.7 and 25 ms after start, 20 ms from now.
    const Clock::time_point start = Clock::now() + std::chrono::milliseconds(20);
    for (size_t i = 0; i < streams.size(); ++i)
        streams[i].due = start + interval * static_cast<int>(i) / nStreams;
    const Clock::time_point windowStart = start + std::chrono::milliseconds(nWarmMs);
    const Clock::time_point windowEnd = windowStart + std::chrono::seconds(nSeconds);
    bool bMeasuring = false;
    ProcessSample first;
    Clock::time_point firstTime;
    std::vector<double> delays;
    // Each pass sleeps to the earliest due time. The first pass at or past the window's start
    // takes the CPU sample and clears the counts, so warm-up pictures are not counted. The loop
    // ends once the earliest due time is past the window's end.
    for (;;) {
        Clock::time_point next = streams.front().due;
        for (const LimitStream &s : streams)
            next = std::min(next, s.due);
        if (next >= windowEnd)
            break;
        if (!bMeasuring && next >= windowStart) {
            bMeasuring = true;
            first = ProcessSample::Take();
            firstTime = Clock::now();
            for (LimitStream &s : streams)
                s.nShown = 0;
        }
        PacedDecode::SleepUntil(next);
        // Only streams whose time has come send a frame; the loop's frames repeat when nNext
        // passes their count.
        for (LimitStream &s : streams) {
            if (s.due > Clock::now())
                continue;
            const EncodedFrame &ef = loop.frames[s.nNext++ % loop.frames.size()];
            if (!PacedDecode::FillPacket(s.packet.get(), ef))
                return 1;
            const int nSent = avcodec_send_packet(s.context.get(), s.packet.get());
            av_packet_unref(s.packet.get());
            // A due time is queued only for an accepted packet, so a refused send is not paired
            // with a later picture.
            if (nSent >= 0)
                s.sentDue.push_back(s.due);
            while (avcodec_receive_frame(s.context.get(), s.frame.get()) >= 0) {
                AVFrame *f = s.frame.get();
                PacedDecode::ScaleToTile(s.scale, f, s.tile, nTileW, nTileH);
                av_frame_unref(f);
                // The delay runs from the packet's due time to just after its picture was scaled,
                // matching the program's stamp-to-paint delay. A picture with no queued due time
                // counts from now, giving about zero.
                const Clock::time_point arrived = s.sentDue.empty() ? Clock::now() : s.sentDue.front();
                if (!s.sentDue.empty())
                    s.sentDue.pop_front();
                if (bMeasuring) {
                    ++s.nShown;
                    delays.push_back(std::chrono::duration<double, std::milli>(Clock::now() - arrived).count());
                }
            }
            // Behind, it decodes every picture as soon as it can: the pictures a second show what it keeps up with.
            s.due += interval;
        }
    }
    const ProcessSample last = ProcessSample::Take();
    // Measured from the first sample, so it can run past nSeconds by the last pass's decode time.
    const double dSeconds = std::chrono::duration<double>(Clock::now() - firstTime).count();
    long nPictures = 0, nMin = -1;
    for (const LimitStream &s : streams) {
        nPictures += s.nShown;
        nMin = nMin < 0 ? s.nShown : std::min(nMin, s.nShown);
    }
    ChildRun::Put("pictures", static_cast<double>(nPictures));
    ChildRun::Put("seconds", dSeconds);
    ChildRun::Put("cpu", last.dCpuSeconds - first.dCpuSeconds);
    ChildRun::Put("tile_rate_min", static_cast<double>(nMin) / dSeconds);
    // Written as 0 so the limit's row carries the same keys as the program's.
    ChildRun::Put("skipped", 0);
    ChildRun::Put("cuts", 0);
    ChildRun::Put("delay_p50", Percentile(delays, 50));
    ChildRun::Put("delay_p99", Percentile(delays, 99));
    ChildRun::Put("rss_before", before.dResidentMb);
    ChildRun::Put("rss_during", last.dResidentMb);
    return 0;
}

// A failed turn of either side ends the case at once and prints no table, so every printed median
// rests on all nTurns turns.
void BigPictures::Run(const Case &c, const std::vector<std::string> &projectArgs, int nWarmMs, int nSeconds,
                      int nTurns)
{
    struct Side
    {
        Spread rate, tileMin, skipped, cuts, p50, p99, cpu, load;
        // A turn with no pictures or no seconds is rejected. The rate is per tile, for example 600
        // pictures in 5 s over 4 tiles gives 30, and the CPU figure is process seconds per
        // picture.
        bool Add(const ChildRun::Figures &f, int nTiles)
        {
            const double dPictures = ChildRun::Get(f, "pictures"), dSeconds = ChildRun::Get(f, "seconds");
            if (dPictures <= 0 || dSeconds <= 0)
                return false;
            rate.Add(dPictures / dSeconds / nTiles);
            tileMin.Add(ChildRun::Get(f, "tile_rate_min"));
            skipped.Add(ChildRun::Get(f, "skipped"));
            cuts.Add(ChildRun::Get(f, "cuts"));
            p50.Add(ChildRun::Get(f, "delay_p50"));
            p99.Add(ChildRun::Get(f, "delay_p99"));
            cpu.Add(ChildRun::Get(f, "cpu") / dPictures);
            return true;
        }
        void Print(const char *pName) const
        {
            std::printf("  %-34s %-20s %-20s %-14s %-12s %-22s %-22s %s\n", pName, rate.Text(1).c_str(),
                        tileMin.Text(1).c_str(), skipped.Text(0).c_str(), cuts.Text(0).c_str(), p50.Text(0).c_str(),
                        p99.Text(0).c_str(), cpu.Text(2, 1000.0).c_str());
        }
    };
    Side project, limit;
    Spread load;
    for (int nTurn = 1; nTurn <= nTurns; ++nTurn) {
        // When getloadavg does not return its one sample, the load is left out of the spread and
        // the turn's line shows 0.0.
        double dLoad[1] = {0};
        if (getloadavg(dLoad, 1) == 1)
            load.Add(dLoad[0]);
        std::printf("  %s turn %d of %d (load average %.1f)\n", c.strName.c_str(), nTurn, nTurns, dLoad[0]);
        std::fflush(stdout);
        ChildRun::Figures p, l;
        if (!ChildRun::Run(projectArgs, p) || !project.Add(p, c.nTiles)) {
            std::printf("  the project's turn failed\n");
            return;
        }
        // The program's child reports the size of its visible tile; the limit scales to exactly
        // that size.
        const int nTileW = static_cast<int>(ChildRun::Get(p, "tile_w")), nTileH = static_cast<int>(ChildRun::Get(p, "tile_h"));
        if (!ChildRun::Run(LimitArguments(c, nWarmMs, nSeconds, nTileW, nTileH), l) || !limit.Add(l, c.nTiles)) {
            std::printf("  the limit's turn failed\n");
            return;
        }
    }
    std::printf("%s: %s in %d tile%s of a 1280x720 window, %d fps; %d turns of %d s, median (min-max); load average "
                "at the turns %s\n",
                c.strName.c_str(), c.strFile.c_str(), c.nTiles, c.nTiles > 1 ? "s" : "", c.nFps, nTurns, nSeconds,
                load.Text(1).c_str());
    std::printf("  %-34s %-20s %-20s %-14s %-12s %-22s %-22s %s\n", "", "shown/s a tile", "slowest tile/s",
                "skipped", "cuts", "delay p50 ms", "delay p99 ms", "CPU ms/picture");
    project.Print("project");
    limit.Print("limit: libavcodec threads, paced");
    std::fflush(stdout);
}
