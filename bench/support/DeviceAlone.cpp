/*
 * Runs as a child process: it opens the simulated device's live streams through CQZConnect, counts
 * the video blocks they deliver over a timed window, and prints the figures through ChildRun::Put.
 * Arguments builds the command line that IsMode recognises and Main parses in the same order.
 * Main's order matters: the library starts, the stream loops are loaded, memory is sampled, logins
 * and plays are opened, a warm-up passes, then the window is measured. The streams are torn down
 * only after the window's last sample, so their teardown is not counted.
 */
#include "bench/support/DeviceAlone.h"

#include "bench/BenchMeasures.h"
#include "bench/support/ChildRun.h"
#include "bench/support/ProcessSample.h"
#include "device/CQZConnect.h"
#include "platform/korvex.h"
#include "runtime/LightWeightLog.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Must be argv[1] for IsMode to pick this mode; Arguments puts it first.
const char kMode[] = "--device";

// Written by the data callback's threads and read by Main only at the window's ends, so a relaxed
// increment is enough for a count.
std::atomic<long> g_nVideoBlocks{0};

// Counts only video frames; a null frame or any other kind is ignored.
int32_t OnLiveData(int32_t, const RealDataFrame *pFrame, void *)
{
    if (pFrame && pFrame->nKind == ZDK_FRAME_VIDEO)
        g_nVideoBlocks.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

} // namespace

std::vector<std::string> DeviceAlone::Arguments(const Settings &s)
{
    // The order here must match Main's reading of argv[2] to argv[6].
    return {kMode, std::to_string(s.nStreams), std::to_string(s.nStreamType), std::to_string(s.nChannelsPerLogin),
            std::to_string(s.nWarmMs), std::to_string(s.nSeconds)};
}

int DeviceAlone::LogIn(int &nError)
{
    DevLoginInfo info{};
    std::strcpy(info.IP, "127.0.0.1");
    info.Port = 34567;
    std::strcpy(info.User, "admin");
    // Returns ConnectDevice's handle unchanged; nError receives the library's error code.
    return CQZConnect::GetInstance()->ConnectDevice(info, nError, "");
}

bool DeviceAlone::IsMode(int argc, char **argv) { return argc > 1 && std::strcmp(argv[1], kMode) == 0; }

int DeviceAlone::Main(int argc, char **argv)
{
    // Fewer than five values after the mode exits with 2, apart from 1 for a failure while
    // running.
    if (argc < 7)
        return 2;
    Settings s;
    // The counts and seconds are clamped to at least 1 and the warm-up to at least 0; the stream
    // type is taken as given.
    s.nStreams = std::max(1, std::atoi(argv[2]));
    s.nStreamType = std::atoi(argv[3]);
    s.nChannelsPerLogin = std::max(1, std::atoi(argv[4]));
    s.nWarmMs = std::max(0, std::atoi(argv[5]));
    s.nSeconds = std::max(1, std::atoi(argv[6]));

    QCoreApplication app(argc, argv);
    QTemporaryDir logDir;
    {
        // Scoped so the settings file is written out before LightWeightLog reads the directory;
        // printing of logs is turned off for the run.
        QSettings settings(logDir.filePath("ClientCfg.ini"), QSettings::IniFormat);
        settings.setValue("Enable/PrintLogEn", 0);
    }
    LightWeightLog::CreateInstance(logDir.path());
    CQZConnect *pConnect = CQZConnect::GetInstance();
    if (!pConnect->InitKorvex(nullptr, nullptr)) {
        std::printf("the device library does not start: %d\n", ZDK_DEV_GetLastError());
        return 1;
    }
    // The loops are in memory before the streams, as in the project's measure.
    for (int i = 0; i < std::min(s.nStreams, s.nChannelsPerLogin); ++i)
        if (!BenchMeasures::LoopOf(s.nStreamType, i))
            return 1;
    // Taken before any login, so rss_before holds no stream's memory.
    const ProcessSample before = ProcessSample::Take();
    std::vector<int> logins, plays;
    for (int i = 0; i < s.nStreams; ++i) {
        // A new login starts every nChannelsPerLogin streams: with 64 streams and 16 a login there
        // are 4 logins, and stream 17 plays channel 1 on the second.
        if (i % s.nChannelsPerLogin == 0) {
            int nError = 0;
            const int lLogin = LogIn(nError);
            if (lLogin <= 0) {
                std::printf("login failed: %d\n", nError);
                return 1;
            }
            logins.push_back(lLogin);
        }
        const int lPlay =
            pConnect->ConnectChanel_V2(logins.back(), i % s.nChannelsPerLogin, s.nStreamType, &OnLiveData, nullptr);
        if (lPlay <= 0) {
            std::printf("stream %d does not start: %d\n", i, lPlay);
            return 1;
        }
        plays.push_back(lPlay);
    }
    // Blocks delivered during the warm-up are left out by taking the counter's value after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(s.nWarmMs));
    const long nBlocks0 = g_nVideoBlocks.load();
    const ProcessSample first = ProcessSample::Take();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(s.nSeconds));
    const ProcessSample last = ProcessSample::Take();
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long nBlocks = g_nVideoBlocks.load() - nBlocks0;
    for (int lPlay : plays)
        pConnect->DisconnectChannel_V2(lPlay, &OnLiveData, nullptr);
    for (int lLogin : logins)
        pConnect->DisconnectDevice(lLogin);
    pConnect->Cleanup();

    ChildRun::Put("pictures", static_cast<double>(nBlocks));
    ChildRun::Put("seconds", dSeconds);
    ChildRun::Put("cpu", last.dCpuSeconds - first.dCpuSeconds);
    ChildRun::Put("switches", static_cast<double>(last.nSwitches - first.nSwitches));
    ChildRun::Put("rss_before", before.dResidentMb);
    ChildRun::Put("rss_during", last.dResidentMb);
    // Nothing is decoded here, so nothing can be dropped; the key is put so the figures have the
    // same keys as the other children's.
    ChildRun::Put("dropped", 0);
    return 0;
}
