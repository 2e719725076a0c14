// The live preview as the page drives it: a host on a local socket logs in to a simulated device of 64 channels,
// shows the plug-in window at 1280x720, opens 16 and then 64 sub-stream tiles with "MainType" 4 requests, and
// measures each for a window of seconds beside the fair anchor and the simulated device alone on the same streams.
//
//   bench_preview [seconds per window, default 6] [--turns N]
//   bench_preview [s] big|uhd265|uhd265x4|uhd264|uhd264x4|qhd265|qhd265x4|hd265 [--turns N]
//                 big pictures (BigPictures): a camera's main stream opened by request in one tile or four,
//                 beside the machine's limit
//
// The program's parts (request handler on its own thread, host link, plug-in window and live page, the device
// and decode stand-ins) run in one process, put together as main puts them, so that the decode stand-in's port
// statistics can be read; the host's end of the link is that process's event loop. Every block takes the
// program's own road: device library thread, live data callback, plug-in window, live page, decode channel.
//
// Each scenario is measured in turns (three by default); a turn runs, one after another and each in a process of
// its own: the program; the anchor, one thread decoding the same streams paced at their frame rate and
// interleaved, scaling each picture to the program's tile size (libavcodec and libswscale only); the simulated
// device alone, its streams running and nothing decoded; and ffmpeg -threads 1 -f null on one stream, for
// information. Every figure is the median of the turns with their spread. Per picture drawn: the whole process's
// CPU time and context switches (every thread); per tile: the resident memory the tiles added. The last line gives
// the program's CPU per picture less the device's, beside the anchor's.
//
// Big pictures: the device plays a stream made at build time from its media file on every channel's main stream,
// opened into one tile or four. The program keeps no arrival time of a block, so the delay is taken from the
// block's stamp, the time the device was due to send it (the camera's capture time), to its picture's paint: the
// arrival-to-paint delay plus however late the device sent it.

#include "bench/BenchMeasures.h"
#include "bench/support/AnchorComparison.h"
#include "bench/support/BigPictures.h"
#include "bench/support/ChildRun.h"
#include "bench/support/DeviceAlone.h"
#include "bench/support/PacedAnchor.h"
#include "bench/support/ProcessSample.h"
#include "bench/support/TileRunFigures.h"
#include "device/CQZConnect.h"
#include "device/CRecordWorker.h"
#include "requests/CPluginManage.h"
#include "requests/HostLink.h"
#include "runtime/CDataCenter.h"
#include "runtime/HostLinkFrame.h"
#include "runtime/JsonText.h"
#include "runtime/LightWeightLog.h"
#include "runtime/ListenThread.h"
#include "runtime/MainThreadObject.h"
#include "standin/korvex/LiveStream.h"
#include "standin/pavline/PavlineControl.h"
#include "windows/PluginRegion.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kDeviceChannels = 64;
constexpr int kRangeBase = 256;
constexpr int kWaitMs = 60000;
constexpr int kWarmMs = 2000;
const char kProjectMode[] = "--project";
const char kBigProjectMode[] = "--big-project";

void Wait(int nMilliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(nMilliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Processes events until the condition holds; false when the time ran out.
bool WaitFor(const std::function<bool()> &pred, int nTimeoutMs = kWaitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > nTimeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The host's end of the link: a local server, the one connection the program makes to it, frames both ways.
class BenchHost
{
public:
    bool Listen(const QString &strName)
    {
        QLocalServer::removeServer(strName);
        if (!m_server.listen(strName))
            return false;
        QObject::connect(&m_server, &QLocalServer::newConnection, [this] {
            m_pSocket = m_server.nextPendingConnection();
            QObject::connect(m_pSocket, &QLocalSocket::readyRead, [this] { Read(); });
        });
        return true;
    }
    bool WaitLinked() { return WaitFor([this] { return m_pSocket != nullptr; }); }

    // Sends the request and waits for its reply (null when none came); the events before it are kept.
    Json::Value Request(Json::Value request)
    {
        const std::string strId = "bench-" + std::to_string(++m_nMsgId);
        request["MsgID"] = strId;
        std::string strText = JsonText::Write(request);
        strText.pop_back();
        m_pSocket->write(HostLinkFrame::Encode(QString::fromStdString(strText)));
        m_pSocket->flush();
        Json::Value reply;
        WaitFor([&] {
            for (auto it = m_messages.begin(); it != m_messages.end(); ++it) {
                if ((*it)["MsgID"].asString() == strId) {
                    reply = *it;
                    m_messages.erase(it);
                    return true;
                }
            }
            return false;
        });
        return reply;
    }
    // The last event of the kind received so far.
    Json::Value LastEvent(int nMain, int nSub) const
    {
        for (auto it = m_messages.rbegin(); it != m_messages.rend(); ++it)
            if ((*it)["MainEvent"].asInt() == nMain && (*it)["SubEvent"].asInt() == nSub)
                return *it;
        return Json::Value();
    }
    void Close()
    {
        if (m_pSocket)
            m_pSocket->disconnectFromServer();
    }

private:
    void Read()
    {
        m_frame.Append(m_pSocket->readAll());
        QByteArray payload;
        while (m_frame.TakeMessage(payload)) {
            Json::Value value;
            if (JsonText::Parse(payload.toStdString(), value) && value.isObject())
                m_messages.push_back(value);
        }
        // Only the recent events matter; load events come every second.
        if (m_messages.size() > 200)
            m_messages.erase(m_messages.begin(), m_messages.begin() + 100);
    }

    QLocalServer m_server;
    QLocalSocket *m_pSocket = nullptr;
    HostLinkFrame m_frame;
    std::vector<Json::Value> m_messages;
    int m_nMsgId = 0;
};

Json::Value Request(int nMainType, int nSubType)
{
    Json::Value request(Json::objectValue);
    request["MainType"] = nMainType;
    request["SubType"] = nSubType;
    return request;
}

struct Counts
{
    int64_t nShown = 0;
    int64_t nDropped = 0;
};

Counts CountPorts(int nPorts)
{
    Counts counts;
    for (int nPort = 0; nPort < nPorts; ++nPort) {
        const PortStats stats = PavlineControl::Stats(nPort);
        counts.nShown += stats.nPicturesShown;
        counts.nDropped += stats.nPicturesDropped + stats.nUnitsSkipped;
    }
    return counts;
}

// The size of the tiles' video surfaces that show.
QSize TileSize()
{
    for (QWidget *pWidget : QApplication::allWidgets())
        if (pWidget->objectName() == "CPlayWnd" && pWidget->isVisible())
            return pWidget->size();
    return QSize();
}

// The split of that index, then the first nTiles channels' stream opened into it in one request; false when a
// tile did not open.
bool OpenTiles(BenchHost &host, int nTiles, int nSplit, int nStream)
{
    host.Request(Request(3, nSplit));
    Json::Value open = Request(4, 0);
    open["Channel"] = kRangeBase + nTiles;
    open["Stream"] = nStream;
    const Json::Value reply = host.Request(open);
    const Json::Value status = host.LastEvent(0, 3)["ChnStatus"];
    int nOpened = 0;
    for (Json::ArrayIndex i = 0; i < status.size(); ++i)
        nOpened += status[i]["Ret"].asInt() == 100 ? 1 : 0;
    if (reply["Ret"].asInt() != 100 || nOpened != nTiles) {
        std::printf("%d tiles: %d opened, reply %s", nTiles, nOpened, JsonText::Write(reply).c_str());
        return false;
    }
    return true;
}

void CloseTiles(BenchHost &host)
{
    Json::Value close = Request(4, 1);
    close["Channel"] = -1;
    host.Request(close);
}

// One turn's program: nTiles sub-stream tiles in the split of that many for a window of seconds after the
// warm-up; prints the figures AnchorComparison reads. False when the tiles did not open.
bool RunTiles(BenchHost &host, int nTiles, int nSplit, int nSeconds, const ProcessSample &before)
{
    if (!OpenTiles(host, nTiles, nSplit, 1))
        return false;
    Wait(kWarmMs);  // the streams' first key frames, the decoders' start

    TileRunFigures figures;
    figures.before = before;
    const Counts c0 = CountPorts(nTiles);
    Counts c1;
    figures.MeasureWindow(nSeconds, [&] { c1 = CountPorts(nTiles); });
    figures.tile = TileSize();

    CloseTiles(host);

    figures.dPictures = static_cast<double>(c1.nShown - c0.nShown);
    figures.dDropped = static_cast<double>(c1.nDropped - c0.nDropped);
    figures.Put();
    return true;
}

// What the pictures shown by every port came to over the big pictures' window: their delays from the block's
// stamp, and the presentation times never shown.
struct ShownDelays
{
    std::mutex mutex;
    bool bMeasuring = false;
    int64_t nIntervalMs = 33;
    std::map<int, int64_t> lastShownMs;
    std::vector<double> delays;         // ms
    int64_t nSkipped = 0;
};
ShownDelays g_shown;

void OnShown(int nPort, int64_t nTimeMs, void *)
{
    // The stamp is the device's local time with milliseconds, so now is read the same way.
    uint32_t nSeconds = 0;
    uint16_t nMs = 0;
    LiveStream::LocalNow(nSeconds, nMs);
    const int64_t nNowMs = static_cast<int64_t>(nSeconds) * 1000 + nMs;
    std::lock_guard<std::mutex> lock(g_shown.mutex);
    auto last = g_shown.lastShownMs.find(nPort);
    if (g_shown.bMeasuring) {
        g_shown.delays.push_back(static_cast<double>(nNowMs - nTimeMs));
        if (last != g_shown.lastShownMs.end() && nTimeMs - last->second > g_shown.nIntervalMs * 3 / 2)
            g_shown.nSkipped += (nTimeMs - last->second + g_shown.nIntervalMs / 2) / g_shown.nIntervalMs - 1;
    }
    g_shown.lastShownMs[nPort] = nTimeMs;
}

// One turn's program for the big pictures: the main stream of the first nTiles channels (1 or 4) for a window of
// seconds after the warm-up; prints the figures BigPictures reads.
bool RunBigTiles(BenchHost &host, int nTiles, int nFps, int nWarmMs, int nSeconds, const ProcessSample &before)
{
    g_shown.nIntervalMs = 1000 / std::max(1, nFps);
    PavlineControl::ObserveShown(&OnShown, nullptr);
    if (!OpenTiles(host, nTiles, nTiles == 1 ? 0 : 1, 0)) {
        PavlineControl::ObserveShown(nullptr, nullptr);
        return false;
    }
    Wait(nWarmMs);

    TileRunFigures figures;
    figures.before = before;
    std::vector<PortStats> stats0;
    for (int nPort = 0; nPort < nTiles; ++nPort)
        stats0.push_back(PavlineControl::Stats(nPort));
    {
        std::lock_guard<std::mutex> lock(g_shown.mutex);
        g_shown.bMeasuring = true;
    }
    figures.MeasureWindow(nSeconds);
    std::vector<double> delays;
    int64_t nSkipped = 0;
    {
        std::lock_guard<std::mutex> lock(g_shown.mutex);
        g_shown.bMeasuring = false;
        delays.swap(g_shown.delays);
        nSkipped = g_shown.nSkipped;
    }
    std::vector<PortStats> stats1;
    for (int nPort = 0; nPort < nTiles; ++nPort)
        stats1.push_back(PavlineControl::Stats(nPort));
    const BigPictures::PortTotals totals = BigPictures::Totals(stats0, stats1);
    figures.tile = TileSize();
    CloseTiles(host);
    PavlineControl::ObserveShown(nullptr, nullptr);

    BigPictures::PutProject(figures, totals, delays, nSkipped);
    return true;
}

// The program's child of a turn, as main puts it together, in an application directory of its own; the device
// file is the parent's. nSubLoops: the sub streams' loops put in memory before the tiles open.
int ProjectTurn(int argc, char **argv, int nSubLoops,
                const std::function<bool(BenchHost &, const ProcessSample &)> &run)
{
    QTemporaryDir appDir;
    {
        // The program's log stays off: its lines are not what is measured.
        QSettings settings(appDir.filePath("ClientCfg.ini"), QSettings::IniFormat);
        settings.setValue("Enable/PrintLogEn", 0);
    }
    QApplication app(argc, argv);
    CDataCenter::CreateInstance(appDir.path());
    LightWeightLog::CreateInstance(appDir.path());
    MainThreadObject::RegisterMetaTypes();
    qRegisterMetaType<PluginRegion>("PluginRegion");
    CDataCenter::GetInstance()->m_nSessionId = 1;

    BenchHost host;
    const QString strServer = QString("bench_preview_%1").arg(QCoreApplication::applicationPid());
    if (!host.Listen(strServer)) {
        std::printf("cannot listen on %s\n", qPrintable(strServer));
        return 1;
    }
    auto *pManage = new CPluginManage(QString(), 1, nullptr);
    std::unique_ptr<ListenThread> pListen = StartHostLink(strServer, pManage);
    if (!host.WaitLinked()) {
        std::printf("the program did not connect\n");
        return 1;
    }

    Json::Value login = Request(8, 0);
    login["Device"]["LoginType"] = 0;
    login["Device"]["IP"] = "127.0.0.1";
    login["Device"]["Port"] = 34567;
    login["Device"]["User"] = "admin";
    login["Device"]["Password"] = "";
    login["Title"] = "Web Viewer";
    login["Browse"] = 2;
    if (host.Request(login)["Ret"].asInt() != 100) {
        std::printf("the login failed\n");
        return 1;
    }
    Json::Value show = Request(12, 2);
    show["Pos"]["Left"] = 0;
    show["Pos"]["Top"] = 0;
    show["Pos"]["Width"] = 1280;
    show["Pos"]["Height"] = 720;
    host.Request(show);
    // The loops are in memory before the tiles, as in the anchor's and the device's measures.
    for (int i = 0; i < nSubLoops; ++i)
        if (!BenchMeasures::LoopOf(1, i))
            return 1;
    const ProcessSample before = ProcessSample::Take();
    const bool bOk = run(host, before);

    // The host goes as the browser's would: the link logs the program out and ends the event loop; then the
    // parts end in main's order.
    host.Close();
    app.exec();
    pListen->Stop();
    pManage->StopThread();
    CQZConnect::GetInstance()->Cleanup();
    CRecordWorker::WaitForAll(std::chrono::seconds(30));
    pListen.reset();
    LightWeightLog::Flush();
    return bOk ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (PacedAnchor::IsMode(argc, argv))
        return PacedAnchor::Main(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (DeviceAlone::IsMode(argc, argv))
        return DeviceAlone::Main(argc, argv);
    if (argc > 4 && std::strcmp(argv[1], kProjectMode) == 0) {
        const int nTiles = std::atoi(argv[2]), nSplit = std::atoi(argv[3]), nSeconds = std::max(1, std::atoi(argv[4]));
        return ProjectTurn(argc, argv, nTiles, [&](BenchHost &host, const ProcessSample &before) {
            return RunTiles(host, nTiles, nSplit, nSeconds, before);
        });
    }
    // --big-project FILE TILES FPS WARM_MS SECONDS
    if (argc > 6 && std::strcmp(argv[1], kBigProjectMode) == 0) {
        // A device of the library's own channel count playing the file on every main stream, in a file of this
        // process's own.
        QTemporaryDir deviceDir;
        QFile devices(deviceDir.filePath("devices.json"));
        if (!devices.open(QIODevice::WriteOnly))
            return 1;
        devices.write(QByteArray(R"([{"IP": "127.0.0.1", "Port": 34567, "Audio": {"Codec": "None"}, "MediaFile": ")") +
                      QByteArray(argv[2]) + QByteArray(R"("}])"));
        devices.close();
        qputenv("KORVEX_DEVICES", devices.fileName().toLocal8Bit());
        const int nTiles = std::atoi(argv[3]), nFps = std::atoi(argv[4]), nWarmMs = std::atoi(argv[5]),
                  nSeconds = std::max(1, std::atoi(argv[6]));
        return ProjectTurn(argc, argv, 0, [&](BenchHost &host, const ProcessSample &before) {
            return RunBigTiles(host, nTiles, nFps, nWarmMs, nSeconds, before);
        });
    }
    if (BigPictures::IsLimitMode(argc, argv))
        return BigPictures::LimitMain(argc, argv);

    int nSeconds = 6, nTurns = 3;
    std::string strOnly;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--turns") == 0 && i + 1 < argc)
            nTurns = std::max(1, std::atoi(argv[++i]));
        else if (!BigPictures::Cases(argv[i]).empty())
            strOnly = argv[i];
        else
            nSeconds = std::max(1, std::atoi(argv[i]));
    }
    if (!strOnly.empty()) {
        std::printf("big pictures through the request handler over the host link, %ld cores\n",
                    sysconf(_SC_NPROCESSORS_ONLN));
        const int nWarmMs = 2500;
        for (const BigPictures::Case &c : BigPictures::Cases(strOnly))
            BigPictures::Run(c,
                             {kBigProjectMode, c.strFile, std::to_string(c.nTiles), std::to_string(c.nFps),
                              std::to_string(nWarmMs), std::to_string(nSeconds)},
                             nWarmMs, nSeconds, nTurns);
        return 0;
    }
    // The device file of every turn's processes.
    QTemporaryDir deviceDir;
    QFile devices(deviceDir.filePath("devices.json"));
    if (!devices.open(QIODevice::WriteOnly))
        return 1;
    devices.write(QByteArray(R"({"Devices": [{"Channels": )") + QByteArray::number(kDeviceChannels) + "}]}");
    devices.close();
    qputenv("KORVEX_DEVICES", devices.fileName().toLocal8Bit());

    std::printf("live preview through the request handler over the host link, %ld cores\n",
                sysconf(_SC_NPROCESSORS_ONLN));
    const struct
    {
        int nTiles, nSplit;
    } scenarios[] = {{16, 3}, {64, 6}};
    Spread ratios[2];
    for (size_t i = 0; i < 2; ++i) {
        AnchorComparison::Scenario c;
        c.strTitle = std::to_string(scenarios[i].nTiles) + " sub-stream tiles in a 1280x720 window";
        c.nStreams = scenarios[i].nTiles;
        c.nStreamType = 1;
        c.nChannelsPerLogin = kDeviceChannels;
        c.nWarmMs = kWarmMs;
        c.nSeconds = nSeconds;
        c.nTurns = nTurns;
        c.projectArgs = {kProjectMode, std::to_string(scenarios[i].nTiles), std::to_string(scenarios[i].nSplit),
                         std::to_string(nSeconds)};
        std::printf("%s\n", c.strTitle.c_str());
        ratios[i] = AnchorComparison::Run(c);
    }
    std::printf("program less device beside the anchor, CPU per picture: 16 tiles %sx, 64 tiles %sx\n",
                ratios[0].Text(2).c_str(), ratios[1].Text(2).c_str());
    return ratios[0].Empty() || ratios[1].Empty() ? 1 : 0;
}
