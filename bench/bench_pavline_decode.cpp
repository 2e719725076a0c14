// The program's live video path on the simulated device's streams: CQZConnect live streams whose data callback
// hands every block to a CDecodeChannel, which plays it into a small native-window tile of a grid, at each
// profile's own frame rate, beside the fair anchor and the simulated device alone on the same streams.
//
//   bench_pavline_decode [seconds per window, default 6] [sub|main: that scenario only] [--streams N] [--turns N]
//   bench_pavline_decode --seconds N     soak: 64 sub streams for N seconds, resident memory slope after warm-up
//   bench_pavline_decode [s] big|uhd265|uhd265x4|uhd264|uhd264x4|qhd265|qhd265x4 [--turns N]
//                                        big pictures (BigPictures): one tile or four, beside the machine's limit
//
// Scenarios: 64 sub streams (640x360 H.264, 15 fps) in 160x90 tiles, 16 main streams (1280x720 H.265, 25 fps)
// in 320x180 tiles. Each is measured in turns (three by default); a turn runs, one after another and each in a
// process of its own: the project; the anchor, one thread decoding the same streams paced at their frame rate and
// interleaved, scaling each picture to the project's tile size (libavcodec and libswscale only); the simulated
// device alone, its streams running and nothing decoded; and ffmpeg -threads 1 -f null on one stream, for
// information (its cost per frame is the difference between decoding 4N and N frames, so its start-up is not
// spread over the frames). Every figure is the median of the turns with their spread. Per picture drawn: the
// whole process's CPU time and context switches (every thread); per tile: the resident memory the tiles added.
// The last line gives the project's CPU per picture less the device's, beside the anchor's.

#include "bench/BenchMeasures.h"
#include "bench/support/AnchorComparison.h"
#include "bench/support/BigPictures.h"
#include "bench/support/ChildRun.h"
#include "bench/support/DeviceAlone.h"
#include "bench/support/PacedAnchor.h"
#include "bench/support/ProcessSample.h"
#include "bench/support/TileRunFigures.h"
#include "device/CDecodeChannel.h"
#include "device/CQZConnect.h"
#include "platform/korvex.h"
#include "platform/winapi.h"
#include "runtime/LightWeightLog.h"
#include "runtime/MemoryRelease.h"
#include "standin/pavline/PavlineControl.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QGridLayout>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kChannels = 16;       // of the built-in device
constexpr int kWarmMs = 1500;
const char kProjectMode[] = "--project";
const char kBigProjectMode[] = "--big-project";

struct Scenario
{
    const char *pName;
    int nStreams;
    int nStreamType;                // 0 main, 1 sub
};

void Wait(int nMilliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(nMilliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// One live tile: the stream's decode channel, as the live page keeps it.
struct Tile
{
    explicit Tile(int nPort)
        : channel(nPort)
    {
    }
    CDecodeChannel channel;
    int lPlay = 0;
    // When each video block arrived, by its time, while arrivals are tracked (the big pictures' delay).
    std::mutex mutex;
    std::deque<std::pair<int64_t, Clock::time_point>> arrivals;
};

// The big pictures' measure: the arrival of each block and the paint of each picture, per port.
struct PaintDelays
{
    std::mutex mutex;
    bool bMeasuring = false;
    int64_t nIntervalMs = 33;
    std::map<int, Tile *> tiles;
    std::map<int, int64_t> lastShownMs;
    std::vector<double> delays;         // ms, in the window
    int64_t nSkipped = 0;               // presentation times not shown, in the window
};
std::atomic<bool> g_bTrackArrivals{false};
PaintDelays g_paint;

void OnShown(int nPort, int64_t nTimeMs, void *)
{
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(g_paint.mutex);
    auto it = g_paint.tiles.find(nPort);
    if (it == g_paint.tiles.end())
        return;
    Tile *pTile = it->second;
    bool bFound = false;
    Clock::time_point arrived;
    {
        std::lock_guard<std::mutex> tileLock(pTile->mutex);
        while (!pTile->arrivals.empty() && pTile->arrivals.front().first < nTimeMs)
            pTile->arrivals.pop_front();
        if (!pTile->arrivals.empty() && pTile->arrivals.front().first == nTimeMs) {
            arrived = pTile->arrivals.front().second;
            bFound = true;
        }
    }
    auto last = g_paint.lastShownMs.find(nPort);
    if (g_paint.bMeasuring) {
        if (bFound)
            g_paint.delays.push_back(std::chrono::duration<double, std::milli>(now - arrived).count());
        if (last != g_paint.lastShownMs.end() && nTimeMs - last->second > g_paint.nIntervalMs * 3 / 2)
            g_paint.nSkipped += (nTimeMs - last->second + g_paint.nIntervalMs / 2) / g_paint.nIntervalMs - 1;
    }
    g_paint.lastShownMs[nPort] = nTimeMs;
}

// The live page's data callback: every block to the channel's decode port.
int32_t OnLiveData(int32_t, const RealDataFrame *pFrame, void *pUser)
{
    auto *pTile = static_cast<Tile *>(pUser);
    if (pFrame && pFrame->pData) {
        if (g_bTrackArrivals.load(std::memory_order_relaxed) && pFrame->nKind == ZDK_FRAME_VIDEO) {
            std::lock_guard<std::mutex> lock(pTile->mutex);
            pTile->arrivals.emplace_back(static_cast<int64_t>(pFrame->nTimeStamp) * 1000 + pFrame->nMilliSecond,
                                         Clock::now());
            while (pTile->arrivals.size() > 512)
                pTile->arrivals.pop_front();
        }
        pTile->channel.InputData(pFrame->pData, pFrame->nDataLength, pFrame);
    }
    return 1;
}

// The live page's decode callback: the overlay of channel 0 is drawn over every picture.
void OnDecoded(int32_t, void *pDC, HWND, void *pUser)
{
    if (reinterpret_cast<intptr_t>(pUser) != 0)
        return;
    HDC hDC = static_cast<HDC>(pDC);
    static const HPEN hPen = CreatePen(PS_SOLID, 1, RGB(255, 255, 0));
    HGDIOBJ hOld = SelectObject(hDC, hPen);
    MoveToEx(hDC, 4, 4, nullptr);
    LineTo(hDC, 40, 4);
    LineTo(hDC, 40, 30);
    SelectObject(hDC, hOld);
}

// The streams of a scenario playing into a tile grid; stopped and closed when it goes.
class LiveWall
{
public:
    LiveWall(const Scenario &s, bool *pOk)
        : m_top(new QWidget)
    {
        *pOk = false;
        m_top->resize(1280, 720);
        auto *pLayout = new QGridLayout(m_top.get());
        pLayout->setContentsMargins(0, 0, 0, 0);
        pLayout->setSpacing(0);
        const int nCols = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(s.nStreams))));
        for (int i = 0; i < s.nStreams; ++i) {
            auto *pTile = new QWidget(m_top.get());
            pTile->setAttribute(Qt::WA_NativeWindow);
            pLayout->addWidget(pTile, i / nCols, i % nCols);
            m_widgets.push_back(pTile);
        }
        m_top->show();
        QApplication::processEvents();

        CQZConnect *pConnect = CQZConnect::GetInstance();
        for (int i = 0; i < s.nStreams; ++i) {
            if (i % kChannels == 0) {
                int nError = 0;
                const int lLogin = DeviceAlone::LogIn(nError);
                if (lLogin <= 0) {
                    std::printf("login failed: %d\n", nError);
                    return;
                }
                m_logins.push_back(lLogin);
            }
            auto pTile = std::make_unique<Tile>(i);
            CDecodeChannel &channel = pTile->channel;
            channel.SetPlayWnd(reinterpret_cast<HWND>(m_widgets[static_cast<size_t>(i)]->winId()));
            channel.SetDecCallBack(&OnDecoded, reinterpret_cast<void *>(static_cast<intptr_t>(i)));
            if (!channel.Open(1) || !channel.StartPreview()) {
                std::printf("port %d does not play: error %d\n", i, KTN_VIEW_GetLastError());
                return;
            }
            pTile->lPlay =
                pConnect->ConnectChanel_V2(m_logins.back(), i % kChannels, s.nStreamType, &OnLiveData, pTile.get());
            if (pTile->lPlay <= 0) {
                std::printf("stream %d does not start: %d\n", i, pTile->lPlay);
                return;
            }
            m_tiles.push_back(std::move(pTile));
        }
        *pOk = true;
    }

    ~LiveWall()
    {
        CQZConnect *pConnect = CQZConnect::GetInstance();
        for (auto &pTile : m_tiles) {
            if (pTile->lPlay > 0)
                pConnect->DisconnectChannel_V2(pTile->lPlay, &OnLiveData, pTile.get());
            pTile->channel.StopPreview();
            pTile->channel.Close();
        }
        m_tiles.clear();
        for (int lLogin : m_logins)
            pConnect->DisconnectDevice(lLogin);
    }

    struct Counts
    {
        int64_t nShown = 0, nDropped = 0, nRefused = 0, nErrors = 0;
    };
    Counts Count() const
    {
        Counts c;
        for (const auto &pTile : m_tiles) {
            const PortStats st = PavlineControl::Stats(pTile->channel.GetPort());
            c.nShown += st.nPicturesShown;
            c.nDropped += st.nPicturesDropped + st.nUnitsSkipped;
            c.nRefused += st.nInputRefused;
            c.nErrors += st.nDecodeErrors;
        }
        return c;
    }
    QSize TileSize() const { return m_widgets.empty() ? QSize() : m_widgets.front()->size(); }
    // The tiles' decode ports and what their ports did.
    std::vector<Tile *> Tiles() const
    {
        std::vector<Tile *> tiles;
        for (const auto &pTile : m_tiles)
            tiles.push_back(pTile.get());
        return tiles;
    }

private:
    std::unique_ptr<QWidget> m_top;
    std::vector<QWidget *> m_widgets;
    std::vector<int> m_logins;
    std::vector<std::unique_ptr<Tile>> m_tiles;
};

// The project's child of a turn: the scenario's wall for a window of seconds after the warm-up; prints the figures
// AnchorComparison reads.
int ProjectTurn(const Scenario &s, int nWarmMs, int nSeconds)
{
    for (int i = 0; i < std::min(s.nStreams, kChannels); ++i)
        if (!BenchMeasures::LoopOf(s.nStreamType, i))
            return 1;
    TileRunFigures figures;
    figures.before = ProcessSample::Take();
    bool bOk = false;
    auto pWall = std::make_unique<LiveWall>(s, &bOk);
    if (!bOk)
        return 1;
    Wait(nWarmMs);  // the streams' first key frames, the decoders' start
    const LiveWall::Counts c0 = pWall->Count();
    figures.t0 = BenchMeasures::ThreadTimes();
    figures.first = ProcessSample::Take();
    const Clock::time_point tp0 = Clock::now();
    Wait(nSeconds * 1000);
    figures.dSeconds = std::chrono::duration<double>(Clock::now() - tp0).count();
    figures.last = ProcessSample::Take();
    figures.t1 = BenchMeasures::ThreadTimes();
    const LiveWall::Counts c1 = pWall->Count();
    figures.tile = pWall->TileSize();
    pWall.reset();
    if (c1.nRefused > c0.nRefused || c1.nErrors > c0.nErrors)
        std::printf("input refused %lld times, decode errors %lld\n", static_cast<long long>(c1.nRefused - c0.nRefused),
                    static_cast<long long>(c1.nErrors - c0.nErrors));
    figures.dPictures = static_cast<double>(c1.nShown - c0.nShown);
    figures.dDropped = static_cast<double>(c1.nDropped - c0.nDropped);
    figures.Put();
    return 0;
}

// The big pictures' project child: the device plays the media file on every channel of its main stream, into
// nTiles tiles; arrival-to-paint delays, skips, cuts and each tile's pictures a second over the window.
int BigProjectTurn(int nTiles, int nFps, int nWarmMs, int nSeconds)
{
    const Scenario s{"big", nTiles, 0};
    TileRunFigures figures;
    figures.before = ProcessSample::Take();
    g_paint.nIntervalMs = 1000 / std::max(1, nFps);
    g_bTrackArrivals = true;
    PavlineControl::ObserveShown(&OnShown, nullptr);
    bool bOk = false;
    auto pWall = std::make_unique<LiveWall>(s, &bOk);
    if (!bOk)
        return 1;
    {
        std::lock_guard<std::mutex> lock(g_paint.mutex);
        for (Tile *pTile : pWall->Tiles())
            g_paint.tiles[pTile->channel.GetPort()] = pTile;
    }
    Wait(nWarmMs);
    std::vector<PortStats> stats0;
    for (Tile *pTile : pWall->Tiles())
        stats0.push_back(PavlineControl::Stats(pTile->channel.GetPort()));
    {
        std::lock_guard<std::mutex> lock(g_paint.mutex);
        g_paint.bMeasuring = true;
    }
    figures.first = ProcessSample::Take();
    const Clock::time_point tp0 = Clock::now();
    Wait(nSeconds * 1000);
    figures.dSeconds = std::chrono::duration<double>(Clock::now() - tp0).count();
    figures.last = ProcessSample::Take();
    std::vector<double> delays;
    int64_t nSkipped = 0;
    {
        std::lock_guard<std::mutex> lock(g_paint.mutex);
        g_paint.bMeasuring = false;
        delays.swap(g_paint.delays);
        nSkipped = g_paint.nSkipped;
    }
    std::vector<PortStats> stats1;
    for (Tile *pTile : pWall->Tiles())
        stats1.push_back(PavlineControl::Stats(pTile->channel.GetPort()));
    const BigPictures::PortTotals totals = BigPictures::Totals(stats0, stats1);
    figures.tile = pWall->TileSize();
    PavlineControl::ObserveShown(nullptr, nullptr);
    {
        std::lock_guard<std::mutex> lock(g_paint.mutex);
        g_paint.tiles.clear();
    }
    pWall.reset();
    BigPictures::PutProject(figures, totals, delays, nSkipped);
    return 0;
}

// 64 sub streams for nSeconds: the resident memory each second, and its slope (least squares) after the first
// third of the run.
int Soak(int nSeconds)
{
    const Scenario s{"sub", 64, 1};
    bool bOk = false;
    auto pWall = std::make_unique<LiveWall>(s, &bOk);
    if (!bOk)
        return 1;
    std::vector<double> times, rss;
    const Clock::time_point t0 = Clock::now();
    for (int i = 1; i <= nSeconds; ++i) {
        Wait(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  t0 + std::chrono::seconds(i) - Clock::now())
                                  .count()));
        times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        rss.push_back(ProcessSample::Take().dResidentMb);
        if (i % 5 == 0 || i == nSeconds)
            std::printf("  %4d s  resident %8.1f MB\n", i, rss.back());
        std::fflush(stdout);
    }
    const LiveWall::Counts c = pWall->Count();
    pWall.reset();
    const size_t nFrom = times.size() / 3;
    double dSlope = 0.0;
    const size_t n = times.size() - nFrom;
    if (n >= 2) {
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (size_t i = nFrom; i < times.size(); ++i) {
            sx += times[i];
            sy += rss[i];
            sxx += times[i] * times[i];
            sxy += times[i] * rss[i];
        }
        const double dn = static_cast<double>(n);
        dSlope = (dn * sxy - sx * sy) / (dn * sxx - sx * sx);
    }
    std::printf("  pictures drawn %lld, dropped %lld\n", static_cast<long long>(c.nShown),
                static_cast<long long>(c.nDropped));
    std::printf("resident memory slope after warm-up (from %.0f s): %+.3f MB/s beside flat (0 MB/s); %.1f MB at %.0f s, "
                "%.1f MB at the end\n",
                times[nFrom], dSlope, rss[nFrom], times[nFrom], rss.back());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The allocator as the program sets it up, before any thread.
    MemoryRelease::BoundArenas();
    if (PacedAnchor::IsMode(argc, argv))
        return PacedAnchor::Main(argc, argv);
    if (BigPictures::IsLimitMode(argc, argv))
        return BigPictures::LimitMain(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    unsetenv("KORVEX_DEVICES");
    if (DeviceAlone::IsMode(argc, argv))
        return DeviceAlone::Main(argc, argv);

    Scenario scenarios[] = {
        {"sub", 64, 1},
        {"main", 16, 0},
    };
    const bool bProject = argc > 1 && std::strcmp(argv[1], kProjectMode) == 0;
    // --big-project FILE TILES FPS WARM_MS SECONDS
    const bool bBigProject = argc > 6 && std::strcmp(argv[1], kBigProjectMode) == 0;
    int nSeconds = 6, nSoak = 0, nStreams = 0, nTurns = 3;
    std::string strOnly;
    for (int i = bProject ? 2 : 1; i < argc && !bBigProject; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            nSoak = std::max(3, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--streams") == 0 && i + 1 < argc)
            nStreams = std::max(1, std::min(64, std::atoi(argv[++i])));
        else if (std::strcmp(argv[i], "--turns") == 0 && i + 1 < argc)
            nTurns = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "sub") == 0 || std::strcmp(argv[i], "main") == 0 ||
                 !BigPictures::Cases(argv[i]).empty())
            strOnly = argv[i];
        else
            nSeconds = std::max(1, std::atoi(argv[i]));
    }
    for (Scenario &s : scenarios)
        if (nStreams > 0)
            s.nStreams = nStreams;

    QApplication app(argc, argv);
    // The program's log stays off: its set-up lines are not what is measured.
    QTemporaryDir logDir;
    {
        QSettings settings(logDir.filePath("ClientCfg.ini"), QSettings::IniFormat);
        settings.setValue("Enable/PrintLogEn", 0);
    }
    LightWeightLog::CreateInstance(logDir.path());
    if (bBigProject) {
        // The device plays the media file on every channel.
        QFile devices(logDir.filePath("devices.json"));
        if (!devices.open(QIODevice::WriteOnly))
            return 1;
        devices.write(QByteArray(R"([{"IP": "127.0.0.1", "Port": 34567, "Audio": {"Codec": "None"}, "MediaFile": ")") +
                      QByteArray(argv[2]) + QByteArray(R"("}])"));
        devices.close();
        setenv("KORVEX_DEVICES", devices.fileName().toLocal8Bit().constData(), 1);
        if (!CQZConnect::GetInstance()->InitKorvex(nullptr, nullptr)) {
            std::printf("the device library does not start: %d\n", ZDK_DEV_GetLastError());
            return 1;
        }
        const int nRet = BigProjectTurn(std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
        CQZConnect::GetInstance()->Cleanup();
        PavlineControl::Reset();
        return nRet;
    }
    if (bProject || nSoak > 0) {
        if (!CQZConnect::GetInstance()->InitKorvex(nullptr, nullptr)) {
            std::printf("the device library does not start: %d\n", ZDK_DEV_GetLastError());
            return 1;
        }
        int nRet = 1;
        if (nSoak > 0) {
            std::printf("soak: 64 sub streams for %d s\n", nSoak);
            nRet = Soak(nSoak);
        } else {
            for (const Scenario &s : scenarios)
                if (strOnly == s.pName)
                    nRet = ProjectTurn(s, kWarmMs, nSeconds);
        }
        CQZConnect::GetInstance()->Cleanup();
        PavlineControl::Reset();
        return nRet;
    }

    const std::vector<BigPictures::Case> bigCases = BigPictures::Cases(strOnly);
    if (!bigCases.empty()) {
        std::printf("big pictures through CQZConnect into CDecodeChannel tiles, %ld cores\n",
                    sysconf(_SC_NPROCESSORS_ONLN));
        const int nWarmMs = 2500;
        for (const BigPictures::Case &c : bigCases)
            BigPictures::Run(c,
                             {kBigProjectMode, c.strFile, std::to_string(c.nTiles), std::to_string(c.nFps),
                              std::to_string(nWarmMs), std::to_string(nSeconds)},
                             nWarmMs, nSeconds, nTurns);
        return 0;
    }
    std::printf("live streams through CQZConnect into CDecodeChannel tiles, %ld cores\n", sysconf(_SC_NPROCESSORS_ONLN));
    Spread ratios[2];
    for (size_t i = 0; i < 2; ++i) {
        const Scenario &s = scenarios[i];
        if (!strOnly.empty() && strOnly != s.pName)
            continue;
        AnchorComparison::Scenario c;
        c.strTitle = std::to_string(s.nStreams) + " " + s.pName + " streams";
        c.nStreams = s.nStreams;
        c.nStreamType = s.nStreamType;
        c.nChannelsPerLogin = kChannels;
        c.nWarmMs = kWarmMs;
        c.nSeconds = nSeconds;
        c.nTurns = nTurns;
        c.projectArgs = {kProjectMode, s.pName, std::to_string(nSeconds), "--streams", std::to_string(s.nStreams)};
        std::printf("%s\n", c.strTitle.c_str());
        ratios[i] = AnchorComparison::Run(c);
    }
    std::printf("project less device beside the anchor, CPU per picture: %d sub %sx (goal <= 1.15x), %d main %sx "
                "(goal <= 1.1x)\n",
                scenarios[0].nStreams, ratios[0].Text(2).c_str(), scenarios[1].nStreams, ratios[1].Text(2).c_str());
    return ratios[0].Empty() && ratios[1].Empty() ? 1 : 0;
}
