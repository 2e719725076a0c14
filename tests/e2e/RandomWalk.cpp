/*
 * Replays and generates seeded random walks of requests against a hosted program that talks to two
 * simulated devices, and checks each step against a small model of what should be open. A Walker
 * runs one step at a time through Do: it starts a program when none runs, sends the step, waits
 * for any due reply and a round trip, then reads every new message through ProcessMessages and
 * OnReply into the Model before Check compares the model with the device's open streams. Generate
 * builds each next step from the walker's model after the previous one ran, so a walk is generated
 * and run together. Shrink then reruns shortened copies to find a smaller walk that still fails.
 */
#include "tests/e2e/RandomWalk.h"

#include "device/media/CMp4Writer.h"
#include "runtime/JsonText.h"
#include "tests/e2e/LoginFixture.h"
#include "tests/e2e/PlaybackFixture.h"
#include "tests/support/DeviceStreams.h"
#include "tests/support/HostedPlugin.h"
#include "tests/support/Mp4Frames.h"
#include "tests/support/RecordFixture.h"
#include "tests/support/TestVideoEncoder.h"
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

namespace RandomWalk {

namespace {

// The number of channels each simulated device is given; channel picks and pane-model checks use 0
// to kChannels-1.
constexpr int kChannels = 4;
constexpr int kPortA = 34567;   // a device without faults
constexpr int kPortB = 34568;   // one that cuts and raises alarms at the walk's times after each login
constexpr int kLocalFile = 1000;    // a pane's channel while it plays a local file
constexpr int kUnknownChannel = 1001;   // while it plays a channel the request did not name as an integer

// JsonText::Write ends its text with a newline; dropping it lets the text serve as a one-line map
// key and message.
std::string Compact(const Json::Value &value)
{
    std::string strText = JsonText::Write(value);
    if (!strText.empty() && strText.back() == '\n')
        strText.pop_back();
    return strText;
}

// AllEntries together with System, so entries that are neither plain files nor folders are counted
// too.
int Count(const QString &strFolder)
{
    return QDir(strFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
}

// A local MP4 of three seconds for the chooser, made once.
QString LocalMp4()
{
    static QTemporaryDir dir;
    static QString strPath;
    if (strPath.isEmpty()) {
        const QString strFile = dir.filePath("local.mp4");
        const auto units = TestVideoEncoder::Encode(TestVideoEncoder::Codec::H264, 320, 180, 10, 30, 10);
        {
            // The inner block ends the writer's life before strPath is set, so a caller gets the
            // path only after every frame is written.
            CMp4Writer writer(strFile.toLocal8Bit().constData());
            for (const TestVideoEncoder::AccessUnit &unit : units) {
                const FrameInfo frame = Mp4VideoFrame(unit.data, unit.bKey, CMp4Writer::kCodecH264, 10, 320, 180);
                writer.WriteFrame(&frame);
            }
        }
        strPath = strFile;
    }
    return strPath;
}

// True only for an object whose "MainEvent" and "SubEvent" are both integers equal to the two
// given; a string "1" does not match.
bool IsEvent(const Json::Value &value, int nMain, int nSub)
{
    return value.isObject() && value["MainEvent"].isInt() && value["MainEvent"].asInt() == nMain &&
           value["SubEvent"].isInt() && value["SubEvent"].asInt() == nSub;
}

// Any non-integer, including null, a string or a double, gives the default.
int IntOr(const Json::Value &value, int nDefault)
{
    return value.isInt() ? value.asInt() : nDefault;
}

// Whether a request is answered at all: "MainType" 0 and 9 never are, nor the sub-types the preview and
// playback handlers leave without a branch, nor a text that is no JSON object with an integer "MainType".
bool ExpectsReply(const Json::Value &request)
{
    // A missing or non-integer "MainType", such as the string "8", means no reply is expected.
    if (!request.isObject() || !request.isMember("MainType"))
        return false;
    const Json::Value &main = request["MainType"];
    if (!main.isInt())
        return false;
    const int nMain = main.asInt();
    // A missing or null "SubType" counts as 0, while one of another JSON type becomes -1000. For
    // example, {"SubType":"1"} gives -1000, and type 4 and type 5 both expect a reply for it.
    const int nSub = IntOr(request["SubType"], request["SubType"].isNull() ? 0 : -1000);
    switch (nMain) {
    case 0:
    case 9:
        return false;
    // Type 4 answers sub-types 0 to 18 apart from the six listed, so sub-type 10 is answered and 6
    // is not.
    case 4:
        return nSub == -1000 || (nSub >= 0 && nSub <= 18 && nSub != 6 && nSub != 11 && nSub != 14 && nSub != 15 &&
                                 nSub != 16 && nSub != 17);
    case 5:
        return nSub == -1000 || (nSub >= 33 && nSub <= 46 && nSub != 37 && nSub != 38);
    case 12:
        // Type 12 is answered only when "Potocol" is absent or null.
        return !request.isMember("Potocol") || request["Potocol"].isNull();
    default:
        return true;
    }
}

// Reads Linux /proc: one entry per thread of the process.
int Threads(qint64 nPid)
{
    return Count(QString("/proc/%1/task").arg(nPid));
}

int Descriptors(qint64 nPid)
{
    return Count(QString("/proc/%1/fd").arg(nPid));
}

// The names of the threads and the targets of the descriptors, for a failure's message.
std::string ThreadsAndDescriptors(qint64 nPid)
{
    std::string strText = "threads:";
    for (const QString &strTask : QDir(QString("/proc/%1/task").arg(nPid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QString("/proc/%1/task/%2/comm").arg(nPid).arg(strTask));
        if (comm.open(QIODevice::ReadOnly))
            strText += " " + comm.readAll().trimmed().toStdString();
    }
    strText += "; descriptors:";
    // Each /proc fd entry is a link; its target names the file, socket or pipe the descriptor
    // refers to.
    for (const QFileInfo &info : QDir(QString("/proc/%1/fd").arg(nPid)).entryInfoList(QDir::System | QDir::NoDotAndDotDot))
        strText += " " + info.fileName().toStdString() + "=" + info.symLinkTarget().toStdString();
    return strText;
}

// A sanitizer build's report in the program's output (it also ends the program with a status of its own).
std::string SanitizerReport(HostedPlugin &plugin)
{
    const QByteArray output = plugin.Output();
    // The marks are tried in this order, and the first one present wins. Up to 4000 bytes from
    // that mark go into the message.
    for (const char *pMark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "WARNING: ThreadSanitizer"}) {
        const int nAt = output.indexOf(pMark);
        if (nAt >= 0)
            return "\nthe program's sanitizer reported:\n" + output.mid(nAt, 4000).toStdString();
    }
    return std::string();
}

} // namespace

// The walker's belief of the program's state, built only from replies and events with "Ret" 100.
// It both steers generation and sets the rules Check and ProcessMessages apply.
struct Model
{
    bool bRunning = false;
    bool bLoggedIn = false;
    int nPage = 0;
    // The mode last set by a successful playback type 5 sub-type 36; -1 until then.
    int nMode = -1;
    std::array<int, 4> panes{{-1, -1, -1, -1}};   // the channel a pane plays, kLocalFile, or -1
    // Channels whose live open (type 4, sub-type 0) succeeded and that have not yet been closed.
    std::set<int> live;
    std::set<int> recording;
    bool bTalking = false;
    bool bDownloading = false;

    // Resets everything a login owns while leaving bRunning alone; a login, a failed re-login, a
    // logout and the program's end all call it.
    void LoggedOut()
    {
        bLoggedIn = false;
        panes = {{-1, -1, -1, -1}};
        live.clear();
        recording.clear();
        bTalking = false;
        bDownloading = false;
        nPage = 0;
        nMode = -1;
    }
};

// All state of one program run; StartProgram replaces it whole, so ids, counters and folders never
// carry over between runs.
struct Episode
{
    EnvFiles files;
    DeviceStreams streams;  // before the program, whose end reads it
    std::unique_ptr<HostedPlugin> pPlugin;
    // Keyed by the compact text, so the id 1 and the id "1" are different keys.
    std::map<std::string, Json::Value> sent;    // by the compact text of "MsgID"
    // How many replies each id has had; a second one fails the walk.
    std::map<std::string, int> answered;
    std::set<QString> recordFolders;
    std::set<QString> captureFolders;
    // Index into the plugin's full message list of the first message not yet read, so each message
    // is judged once.
    int nSeen = 0;
    // Index into DeviceStreams::Logouts of the first logout not yet checked.
    size_t nLogoutsSeen = 0;
    // Zero until the first logout sets the baseline in AfterLogout.
    int nBaseThreads = 0;
    int nBaseDescriptors = 0;
    std::string strBase;
    // What the last step's reply asks the device to show.
    std::vector<std::string> closedChecks;
};

Walker::Walker() : m_pModel(new Model) {}

Walker::~Walker()
{
    // Ends a program still attached, for walks cut short by a failure, with a 10 second limit.
    if (m_pEpisode && m_pEpisode->pPlugin)
        m_pEpisode->pPlugin->Finish(10000);
}

// Keeps only the first failure; later calls change nothing. It always returns false so callers can
// write return Fail(...).
bool Walker::Fail(const std::string &strWhy)
{
    if (!m_outcome.bFailed) {
        m_outcome.bFailed = true;
        // A failure before any step ran is reported at step 0.
        m_outcome.nFailedStep = m_nStep < 0 ? 0 : m_nStep;
        m_outcome.strFailure = strWhy;
        if (m_pEpisode && m_pEpisode->pPlugin)
            m_outcome.strFailure += SanitizerReport(*m_pEpisode->pPlugin);
    }
    return false;
}

bool Walker::StartProgram()
{
    // A fresh Episode each start, so request ids from an earlier run cannot match replies of this
    // one.
    m_pEpisode.reset(new Episode);
    Episode &episode = *m_pEpisode;
    HostedPlugin::Options options;
    options.strSdkInfo = R"({"MainType":35,"SubMsg":1,"OemID":"O60"})";
    episode.pPlugin.reset(new HostedPlugin(options));
    HostedPlugin &plugin = *episode.pPlugin;
    plugin.SetEnv("KORVEX_STREAMS", episode.streams.Path());
    // The device text comes from the last Devices step; one given after a start takes effect only
    // at the next start.
    plugin.SetEnv("KORVEX_DEVICES", episode.files.Devices(QByteArray::fromStdString(m_strDevices)));
    BrowseBehaviour browse;
    // Whatever file chooser the program opens answers with the local MP4, so playback sub-type 33
    // always gets a file.
    browse.output = LocalMp4().toUtf8();
    plugin.App().WriteBrowse(browse);
    ++m_outcome.nEpisodes;
    if (!plugin.Start())
        return Fail("the program did not start");
    *m_pModel = Model();
    m_pModel->bRunning = true;
    return true;
}

bool Walker::EndProgram(bool bSignal)
{
    Episode &episode = *m_pEpisode;
    HostedPlugin &plugin = *episode.pPlugin;
    // SIGTERM tests the signal path, and closing the link tests the host-driven end.
    if (bSignal)
        plugin.Signal(SIGTERM);
    else
        plugin.CloseLink();
    const bool bEnded = plugin.WaitExit(60000);
    // The model counts as logged out whether or not the program ended, so no later check expects
    // streams.
    m_pModel->bRunning = false;
    m_pModel->LoggedOut();
    // Checked before the exit status, because a sanitizer ends the program with a status of its
    // own and its report explains more.
    if (!SanitizerReport(plugin).empty())
        return Fail("the program's sanitizer reported something");
    if (!bEnded)
        return Fail(std::string("the program did not end after ") + (bSignal ? "SIGTERM" : "the host's close"));
    if (plugin.Crashed() || plugin.ExitCode() != 0)
        return Fail(std::string("after ") + (bSignal ? "SIGTERM" : "the host's close") + " the program ended " +
                    (plugin.Crashed() ? "by a signal" : "with status " + std::to_string(plugin.ExitCode())));
    // Logouts Check has not seen yet, including the one the program's own shutdown makes.
    const std::vector<DeviceStreams::Logout> logouts = episode.streams.Logouts();
    for (size_t i = episode.nLogoutsSeen; i < logouts.size(); ++i) {
        if (!logouts[i].leftOpen.empty())
            return Fail("at the logout of login " + std::to_string(logouts[i].nLogin) +
                        " that ended the program the device still had open: " +
                        DeviceStreams::Text(logouts[i].leftOpen));
    }
    episode.nLogoutsSeen = logouts.size();
    std::vector<KorvexOpenStream> leftAtCleanup;
    if (episode.streams.CleanedUp(&leftAtCleanup) && !leftAtCleanup.empty())
        return Fail("the device library's clean-up found still open: " + DeviceStreams::Text(leftAtCleanup));
    // Every recording the page was told of is a whole file now that the program has ended.
    for (const QString &strFolder : episode.recordFolders) {
        for (const QFileInfo &info : QDir(strFolder).entryInfoList({"*.mp4"}, QDir::Files)) {
            const RecordTest::MediaReport report = RecordTest::Probe(info.absoluteFilePath());
            ++m_outcome.nRecordings;
            // A recording must open, hold video, decode without errors and begin on a key frame.
            if (!report.bOpened || report.nVideoPackets == 0 || report.nDecodeErrors > 0 || !report.bFirstIsKey) {
                // QUORRIN_WALK_KEEP names a folder for the file and the program's log, to look into.
                if (const char *pKeep = std::getenv("QUORRIN_WALK_KEEP")) {
                    QDir().mkpath(pKeep);
                    QFile::copy(info.absoluteFilePath(), QDir(pKeep).filePath(info.fileName()));
                    QFile log(QDir(pKeep).filePath("program.log"));
                    if (log.open(QIODevice::WriteOnly | QIODevice::Truncate))
                        log.write(plugin.App().LogFiles());
                }
                return Fail("recording " + info.fileName().toStdString() + " is not whole: " +
                            RecordTest::Describe(report));
            }
        }
    }
    // Every .jpg or .bmp in a folder a reply named must load as an image.
    for (const QString &strFolder : episode.captureFolders) {
        for (const QFileInfo &info : QDir(strFolder).entryInfoList({"*.jpg", "*.bmp"}, QDir::Files)) {
            if (QImage(info.absoluteFilePath()).isNull())
                return Fail("snapshot " + info.fileName().toStdString() + " does not load");
        }
    }
    return true;
}

void Walker::OnReply(const Json::Value &request, const Json::Value &reply)
{
    Model &model = *m_pModel;
    Episode &episode = *m_pEpisode;
    // Each field read here tolerates any JSON type: a non-integer "MainType" gives -1 and falls to
    // default, and a non-integer "SubType" counts as 0.
    const int nMain = IntOr(request["MainType"], -1);
    const int nSub = IntOr(request["SubType"], 0);
    const int nRet = IntOr(reply["Ret"], -1);
    // 100 is the only "Ret" taken as success; the model changes only on it, except for the
    // per-entry statuses of sub-type 34.
    const bool bOk = nRet == 100;
    // Folders are collected from any reply, whatever its "Ret", for EndProgram to inspect.
    if (reply.isMember("RecPath") && reply["RecPath"].isString() && !reply["RecPath"].asString().empty())
        episode.recordFolders.insert(QString::fromStdString(reply["RecPath"].asString()));
    if (reply.isMember("CapPath") && reply["CapPath"].isString() && !reply["CapPath"].asString().empty())
        episode.captureFolders.insert(QString::fromStdString(reply["CapPath"].asString()));
    switch (nMain) {
    case 8:
        m_outcome.nLogins += bOk ? 1 : 0;
        // A successful login starts from a clean model, since any earlier login's streams belong
        // to a different session.
        if (bOk) {
            model.LoggedOut();
            model.bLoggedIn = true;
        }
        break;
    case 28:
        // An address that cannot be read as text is refused before the login is closed: nothing changes.
        if (request["IPAddress"].isArray() || request["IPAddress"].isObject())
            break;
        // A re-login logs out first; it succeeds into a login of its own.
        model.bLoggedIn = bOk;
        // A failed re-login leaves the program logged out, so its streams and panes are dropped
        // too.
        if (!bOk)
            model.LoggedOut();
        break;
    case 2:
        if (bOk)
            model.nPage = nSub;
        break;
    case 4:
        // Only integer channels 0 to 3 change the live set; -1 or a wrong type leaves it as it
        // was.
        if (nSub == 0 && bOk && request["Channel"].isInt() && request["Channel"].asInt() >= 0 &&
            request["Channel"].asInt() < kChannels) {
            model.live.insert(request["Channel"].asInt());
        } else if (nSub == 1 && bOk && request["Channel"].isInt() && request["Channel"].asInt() >= 0 &&
                   request["Channel"].asInt() < kChannels) {
            model.live.erase(request["Channel"].asInt());
            // Queued so the next Check confirms the device no longer streams that channel live.
            episode.closedChecks.push_back("live " + std::to_string(request["Channel"].asInt()));
        }
        break;
    case 5:
        if (nSub == 36 && bOk) {
            // A missing or non-integer "Mode" keeps the old mode.
            model.nMode = IntOr(request["Mode"], model.nMode);
        } else if (nSub == 34 && reply["ChnStatus"].isArray()) {
            // Each status answers the entry of its place; its "Chn" is that place, not the channel.
            const Json::Value &files = request["FileInfo"];
            // Statuses are matched to request entries by position. For FileInfo
            // [{"Channel":2},{"Channel":"x"}] and statuses Wnd 0 and Wnd 1 both with Ret 100, pane
            // 0 becomes 2 and pane 1 becomes kUnknownChannel.
            for (Json::ArrayIndex i = 0; i < reply["ChnStatus"].size(); ++i) {
                const Json::Value &entry = reply["ChnStatus"][i];
                const int nWnd = IntOr(entry["Wnd"], -1);
                const int nChannel = files.isArray() && i < files.size() ? IntOr(files[i]["Channel"], -1) : -1;
                // A status for a pane outside 0 to 3 still counts a play but changes no pane.
                if (nWnd >= 0 && nWnd < 4)
                    model.panes[nWnd] = IntOr(entry["Ret"], -1) == 100 ? (nChannel >= 0 ? nChannel : kUnknownChannel) : -1;
                m_outcome.nPlays += IntOr(entry["Ret"], -1) == 100 ? 1 : 0;
            }
        } else if (nSub == 33 && bOk) {
            // The pane for a local file comes from the reply's "Wnd", not the request.
            const int nWnd = IntOr(reply["Wnd"], -1);
            if (nWnd >= 0 && nWnd < 4)
                model.panes[nWnd] = kLocalFile;
            ++m_outcome.nPlays;
        } else if (nSub == 35 && bOk) {
            const int nChannel = IntOr(request["Channel"], -2);
            // Channel -1 stops every pane. Any other value clears only the first pane playing that
            // channel, so with panes {2,2,-1,-1} and channel 2 only pane 0 is cleared.
            if (nChannel == -1) {
                model.panes = {{-1, -1, -1, -1}};
                episode.closedChecks.push_back("playback");
            } else {
                for (int &nPane : model.panes) {
                    if (nPane == nChannel) {
                        nPane = -1;
                        break;
                    }
                }
            }
        } else if (nSub == 39 && bOk) {
            // Download state is set by sub-type 39 and cleared by sub-type 46; a successful 46
            // queues a check that no download stream stays open.
            model.bDownloading = true;
        } else if (nSub == 46 && bOk) {
            model.bDownloading = false;
            episode.closedChecks.push_back("download");
        }
        break;
    case 16:
        // Sub-types 0 and 1 both start talk; only sub-type 2 ends it and queues the device check.
        if ((nSub == 0 || nSub == 1) && bOk)
            model.bTalking = true;
        if (nSub == 2 && bOk) {
            model.bTalking = false;
            episode.closedChecks.push_back("talk");
        }
        break;
    default:
        break;
    }
}

bool Walker::ProcessMessages()
{
    Model &model = *m_pModel;
    Episode &episode = *m_pEpisode;
    HostedPlugin &plugin = *episode.pPlugin;
    const QList<HostMessage> messages = plugin.Messages();
    // Messages() returns the whole list each time, so the loop resumes at nSeen and leaves it at
    // the list's size.
    for (; episode.nSeen < messages.size(); ++episode.nSeen) {
        const HostMessage &message = messages[episode.nSeen];
        const Json::Value &value = message.value;
        // Read from the environment once per process because of the static; any non-empty value
        // turns it on.
        static const bool bVerbose = std::getenv("QUORRIN_WALK_VERBOSE") && *std::getenv("QUORRIN_WALK_VERBOSE");
        if (bVerbose && !message.text.contains("host-sync"))
            std::fprintf(stderr, "  got %s", message.text.constData());
        if (!value.isObject())
            return Fail("a message that is no JSON object: " + message.text.toStdString());
        // A "Msg" member marks a reply; anything else must be an event.
        if (value.isMember("Msg")) {
            const std::string strId = Compact(value["MsgID"]);
            // Replies to the plugin's own round trips carry ids starting with "host-sync-" and are
            // never in sent.
            if (strId.rfind("\"host-sync-", 0) == 0)
                continue;
            const auto itSent = episode.sent.find(strId);
            if (itSent == episode.sent.end())
                return Fail("a reply to no request sent: " + message.text.toStdString());
            // A reply is an error where ExpectsReply says the request gets none, for example a
            // reply to type 9.
            if (!ExpectsReply(itSent->second))
                return Fail("a reply where none is due: " + message.text.toStdString());
            // The count goes up before the test, so the first reply makes it 1 and a second makes
            // it 2 and fails.
            if (++episode.answered[strId] > 1)
                return Fail("a second reply to one request: " + message.text.toStdString());
            // Msg 4 with SubMsg 10 is the one reply allowed without an integer "Ret".
            if (!value["Ret"].isInt() && !(IntOr(value["Msg"], 0) == 4 && IntOr(value["SubMsg"], 0) == 10))
                return Fail("a reply without an integer \"Ret\": " + message.text.toStdString());
            OnReply(itSent->second, value);
        } else if (IsEvent(value, 1, 3)) {
            ++m_outcome.nPositions;
            const int nWnd = IntOr(value["Data"]["wnd"], -1);
            // A position event must name a pane 0 to 3 that the model shows playing, channel or
            // local file.
            if (nWnd < 0 || nWnd > 3 || model.panes[nWnd] < 0)
                return Fail("a play-position event for a pane that plays nothing: " + message.text.toStdString());
        } else if (IsEvent(value, 1, 2)) {
            const int nWnd = IntOr(value["Data"]["Wnd"], -1);
            if (nWnd >= 0 && nWnd < 4)
                model.panes[nWnd] = -1;
        } else if (IsEvent(value, 1, 1)) {
            const int nWnd = IntOr(value["Data"]["Wnd"], -1);
            if (nWnd >= 0 && nWnd < 4)
                model.panes[nWnd] = IntOr(value["Ret"], -1) == 100 ? IntOr(value["Data"]["Chn"], -1) : -1;
            m_outcome.nPlays += IntOr(value["Ret"], -1) == 100 ? 1 : 0;
        } else if (!value.isMember("MainEvent")) {
            return Fail("a message that is neither a reply nor an event: " + message.text.toStdString());
        }
    }
    return true;
}

bool Walker::Check(const Step &step)
{
    (void)step;
    if (!ProcessMessages())
        return false;
    Model &model = *m_pModel;
    Episode &episode = *m_pEpisode;

    // Every logout since the last check must have left nothing open on the device.
    const std::vector<DeviceStreams::Logout> logouts = episode.streams.Logouts();
    for (; episode.nLogoutsSeen < logouts.size(); ++episode.nLogoutsSeen) {
        const DeviceStreams::Logout &logout = logouts[episode.nLogoutsSeen];
        if (!logout.leftOpen.empty())
            return Fail("at the logout of login " + std::to_string(logout.nLogin) + " the device still had open: " +
                        DeviceStreams::Text(logout.leftOpen));
    }
    const std::vector<KorvexOpenStream> open = episode.streams.OpenNow();
    // Moved out and then cleared, because a moved-from vector is valid but not promised empty, and
    // checks must not run twice.
    const std::vector<std::string> checks = std::move(episode.closedChecks);
    episode.closedChecks.clear();
    for (const std::string &strCheck : checks) {
        // A live check targets one channel, so other channels' live streams may stay open. The
        // other kinds ask the device for any open stream of that kind.
        if (strCheck.rfind("live ", 0) == 0) {
            const int nChannel = std::atoi(strCheck.c_str() + 5);
            for (const KorvexOpenStream &stream : open)
                if (stream.strKind == "live" && stream.nChannel == nChannel)
                    return Fail("channel " + std::to_string(nChannel) + " was closed with 100 but its live stream is "
                                "still open on the device: " + DeviceStreams::Text(stream));
        } else if (!episode.streams.OpenNow(strCheck).empty()) {
            return Fail("the " + strCheck + " stop answered 100 but the device still has open: " +
                        DeviceStreams::Text(open));
        }
    }
    // Once logged out, nothing at all may remain open on the device.
    if (!model.bLoggedIn && !open.empty())
        return Fail("logged out, but the device still has open: " + DeviceStreams::Text(open));
    return true;
}

bool Walker::AfterLogout()
{
    Episode &episode = *m_pEpisode;
    const qint64 nPid = episode.pPlugin->ProgramPid();
    // The first logout sets the figures: the program starts some threads of its own only at its first login
    // and keeps them.
    if (episode.nBaseThreads == 0) {
        // This first return leaves the first logout unchecked; it only records the baseline
        // figures.
        episode.nBaseThreads = Threads(nPid);
        episode.nBaseDescriptors = Descriptors(nPid);
        episode.strBase = ThreadsAndDescriptors(nPid);
        return true;
    }
    int nThreads = 0, nDescriptors = 0;
    // Threads and descriptors may close a little after the logout, so the counts are polled until
    // both fall to the baseline or kWaitMs passes.
    const bool bBack = WaitUntil(
        [&] {
            nThreads = Threads(nPid);
            nDescriptors = Descriptors(nPid);
            return nThreads <= episode.nBaseThreads && nDescriptors <= episode.nBaseDescriptors;
        },
        HostedPlugin::kWaitMs);
    if (!bBack)
        return Fail("after the logout the program has " + std::to_string(nThreads) + " threads and " +
                    std::to_string(nDescriptors) + " descriptors; it started with " +
                    std::to_string(episode.nBaseThreads) + " and " + std::to_string(episode.nBaseDescriptors) +
                    "\n  then: " + episode.strBase + "\n  now: " + ThreadsAndDescriptors(nPid));
    return true;
}

bool Walker::Do(const Step &step)
{
    // After a failure every further step is refused, so Run and Generate stop.
    if (m_outcome.bFailed)
        return false;
    // m_nStep counts from the first step at index 0; the verbose line shows it from 1.
    ++m_nStep;
    static const bool bVerbose = std::getenv("QUORRIN_WALK_VERBOSE") && *std::getenv("QUORRIN_WALK_VERBOSE");
    if (bVerbose)
        std::fprintf(stderr, "walk step %d: %s", m_nStep + 1, Text({step}).c_str());
    Model &model = *m_pModel;
    switch (step.eKind) {
    // Only stored here; it is used when the next program starts.
    case Step::Kind::Devices:
        m_strDevices = step.strText;
        return true;
    case Step::Kind::Close:
    case Step::Kind::Terminate:
        // With no program running, a close or terminate does nothing and passes.
        if (!model.bRunning)
            return true;
        if (!Check(step))
            return false;
        return EndProgram(step.eKind == Step::Kind::Terminate);
    case Step::Kind::Pause: {
        if (!model.bRunning)
            return true;
        HostedPlugin &plugin = *m_pEpisode->pPlugin;
        if (model.bLoggedIn) {
            // Waits for nCount more load events, with a limit of one second per event plus five.
            // For a pause of 2, the wait lasts at most 7 seconds.
            const int nTarget = plugin.LoadEvents().size() + step.nCount;
            // The load events stop when a cut device logs the page out: the wait then simply ends.
            WaitUntil([&] { return plugin.LoadEvents().size() >= nTarget; }, 1000 * step.nCount + 5000);
        }
        // The round trip makes sure everything the program sent during the pause has arrived
        // before Check reads it.
        if (!plugin.Sync())
            return Fail("no answer to a round trip after a pause");
        return Check(step);
    }
    case Step::Kind::Request:
    case Step::Kind::Raw:
        break;
    }
    // A request or raw step restarts a program the walk closed or terminated.
    if (!model.bRunning && !StartProgram())
        return false;
    Episode &episode = *m_pEpisode;
    HostedPlugin &plugin = *episode.pPlugin;
    // A raw step leaves request null, so it expects no reply, is never a logout and is not entered
    // in sent.
    const Json::Value request = step.eKind == Step::Kind::Request ? step.request : Json::Value();
    if (step.eKind == Step::Kind::Raw) {
        plugin.Send(QByteArray::fromStdString(step.strText));
    } else {
        // A later request with the same id replaces the earlier one here.
        episode.sent[Compact(request["MsgID"])] = request;
        plugin.Send(request);
    }
    // ExpectsReply is applied before waiting, so types 0 and 9 never wait for a reply.
    if (ExpectsReply(request) && !plugin.WaitReply(request["MsgID"]))
        return Fail("no reply to " + Compact(request));
    // After the round trip, every message the step caused is already in the plugin's list.
    if (!plugin.Sync())
        return Fail("no answer to a round trip after " + (step.eKind == Step::Kind::Raw ? step.strText : Compact(request)));
    // Type 9 is the logout, recognized from the request alone since it has no reply.
    const bool bLogout = request.isObject() && request["MainType"].isInt() && request["MainType"].asInt() == 9;
    if (bLogout) {
        // The logout has no reply: what came before the round trip's answer may have been sent before it was
        // handled, and is judged as the panes were; what comes later, as logged out.
        if (!ProcessMessages())
            return false;
        model.LoggedOut();
    }
    if (!Check(step))
        return false;
    if (bLogout)
        return AfterLogout();
    return true;
}

bool Walker::Finish()
{
    if (m_outcome.bFailed)
        return false;
    if (!m_pModel->bRunning)
        return true;
    Step close;
    close.eKind = Step::Kind::Close;
    if (!Check(close))
        return false;
    return EndProgram(false);
}

void Walker::Run(const std::vector<Step> &steps)
{
    // Stops at the first step that fails; otherwise ends the program normally.
    for (const Step &step : steps)
        if (!Do(step))
            return;
    Finish();
}

std::string Text(const std::vector<Step> &steps)
{
    std::string strText;
    // Each step becomes one line, in the format Parse reads back.
    for (const Step &step : steps) {
        switch (step.eKind) {
        case Step::Kind::Devices: strText += "devices " + step.strText; break;
        case Step::Kind::Request: strText += "request " + Compact(step.request); break;
        case Step::Kind::Raw: strText += "raw " + step.strText; break;
        case Step::Kind::Pause: strText += "pause " + std::to_string(step.nCount); break;
        case Step::Kind::Close: strText += "close"; break;
        case Step::Kind::Terminate: strText += "terminate"; break;
        }
        strText += "\n";
    }
    return strText;
}

bool Parse(const std::string &strText, std::vector<Step> &steps)
{
    std::istringstream in(strText);
    std::string strLine;
    // Blank lines are skipped; any other line must begin with a known word.
    while (std::getline(in, strLine)) {
        if (strLine.empty())
            continue;
        // The first space splits the word from the rest; "close" with no space leaves the rest
        // empty.
        const size_t nSpace = strLine.find(' ');
        const std::string strWord = strLine.substr(0, nSpace);
        const std::string strRest = nSpace == std::string::npos ? std::string() : strLine.substr(nSpace + 1);
        Step step;
        if (strWord == "devices") {
            step.eKind = Step::Kind::Devices;
            step.strText = strRest;
        } else if (strWord == "request") {
            step.eKind = Step::Kind::Request;
            if (!JsonText::Parse(strRest, step.request))
                return false;
        } else if (strWord == "raw") {
            step.eKind = Step::Kind::Raw;
            step.strText = strRest;
        } else if (strWord == "pause") {
            step.eKind = Step::Kind::Pause;
            // atoi gives 0 for a missing or unreadable count, so "pause" alone waits for no load
            // events.
            step.nCount = std::atoi(strRest.c_str());
        } else if (strWord == "close") {
            step.eKind = Step::Kind::Close;
        } else if (strWord == "terminate") {
            step.eKind = Step::Kind::Terminate;
        } else {
            // An unknown word fails the whole parse, though steps already parsed stay in the
            // vector.
            return false;
        }
        steps.push_back(step);
    }
    return true;
}

namespace {

// A small generator of its own, so that a seed gives the same walk with any standard library.
class Rng
{
public:
    // The seed changes only the low 32 bits, so the constant's high bits keep the state nonzero
    // and the shifts never stick at zero.
    explicit Rng(uint32_t nSeed) : m_nState(0x9E3779B97F4A7C15ull ^ nSeed) {}
    uint32_t Next()
    {
        m_nState ^= m_nState >> 12;
        m_nState ^= m_nState << 25;
        m_nState ^= m_nState >> 27;
        // The multiplied state's high 32 bits are returned.
        return static_cast<uint32_t>((m_nState * 0x2545F4914F6CDD1Dull) >> 32);
    }
    // Zero or a negative bound gives 0; otherwise Next modulo n, 0 to n-1.
    int Below(int n) { return n <= 0 ? 0 : static_cast<int>(Next() % static_cast<uint32_t>(n)); }
    // True for nPercent of the 100 values, so Chance(30) holds for draws 0 to 29.
    bool Chance(int nPercent) { return Below(100) < nPercent; }

private:
    uint64_t m_nState;
};

Step Request(const Json::Value &request)
{
    Step step;
    step.eKind = Step::Kind::Request;
    step.request = request;
    return step;
}

Step Devices(Rng &rng)
{
    const std::string strProfile = R"({"Codec": "H.264", "Width": 320, "Height": 180, "FrameRate": 10})";
    std::string strEvents;
    // The second device cuts between 1500 and 21499 ms after each login.
    const int nCutMs = 1500 + rng.Below(20000);
    strEvents += R"({"AfterLoginMs": )" + std::to_string(nCutMs) + R"(, "Cut": true})";
    // Zero to two alarms, each at 500 plus a draw below the cut time, on a random channel. With a
    // cut at 3000 ms, an alarm falls between 500 and 3499 ms.
    for (int i = 0, n = rng.Below(3); i < n; ++i)
        strEvents += R"(, {"AfterLoginMs": )" + std::to_string(500 + rng.Below(nCutMs)) +
                     R"(, "Alarm": {"Channel": )" + std::to_string(rng.Below(kChannels)) +
                     R"(, "Code": 1, "Status": 1}})";
    Step step;
    step.eKind = Step::Kind::Devices;
    // Both devices share one profile for main and sub streams; only the second device has events.
    step.strText = R"({"Devices": [{"IP": "127.0.0.1", "Port": 34567, "Channels": 4, "Main": )" + strProfile +
                   R"(, "Sub": )" + strProfile + R"(}, {"IP": "127.0.0.1", "Port": 34568, "Channels": 4, "Main": )" +
                   strProfile + R"(, "Sub": )" + strProfile + R"(, "Events": [)" + strEvents + "]}]}";
    return step;
}

// Requests of the live page.
Json::Value LiveRequest(Rng &rng, const Model &model, const Json::Value &id)
{
    const int nChannel = rng.Below(kChannels);
    // The draw splits into shares: 35 opens, 20 closes, 25 of sub-type 10, 12 of sub-type 9, and
    // the last 8 go to sub-type 8 or 4.
    const int nPick = rng.Below(100);
    if (nPick < 35) {
        Json::Value request = HostedPlugin::NewRequest(4, 0, id);
        request["Channel"] = rng.Chance(15) ? -1 : nChannel;
        request["Stream"] = rng.Below(2);
        return request;
    }
    if (nPick < 55) {
        Json::Value request = HostedPlugin::NewRequest(4, 1, id);
        // A close names -1 15% of the time; otherwise it names the lowest live channel unless none
        // is live or a 30% draw picks a random channel.
        request["Channel"] = rng.Chance(15) ? -1 : (model.live.empty() || rng.Chance(30) ? nChannel : *model.live.begin());
        return request;
    }
    if (nPick < 80) {
        Json::Value request = HostedPlugin::NewRequest(4, 10, id);
        request["Channel"] = rng.Chance(25) ? -1 : nChannel;
        request["Record"] = rng.Chance(55) ? 1 : 0;
        return request;
    }
    if (nPick < 92) {
        Json::Value request = HostedPlugin::NewRequest(4, 9, id);
        request["Channel"] = nChannel;
        return request;
    }
    Json::Value request = HostedPlugin::NewRequest(4, rng.Chance(50) ? 8 : 4, id);
    request["Channel"] = nChannel;
    return request;
}

// Requests of the playback page.
Json::Value PlaybackRequest(Rng &rng, const Model &model, const Json::Value &id)
{
    using namespace PlaybackE2e;
    const int nChannel = rng.Below(kChannels);
    const bool bIdle = model.panes == std::array<int, 4>{{-1, -1, -1, -1}};
    // Idle panes are mostly given something to play.
    const int nPick = bIdle && rng.Chance(50) ? 12 + rng.Below(34) : rng.Below(100);
    if (nPick < 12)
        return PageMode(id, rng.Below(3));
    if (nPick < 30) {
        std::vector<TimeEntry> entries;
        for (int i = 0, n = 1 + rng.Below(2); i < n; ++i)
            entries.push_back(TimeEntry{rng.Below(kChannels), rng.Below(4), 4 + rng.Below(30)});
        return ByTime(id, rng.Below(4), entries);
    }
    if (nPick < 38)
        return ByFile(id, 0, nChannel, {3 + rng.Below(8), 3 + rng.Below(8)});
    if (nPick < 46)
        return HostedPlugin::NewRequest(5, 33, id);
    if (nPick < 58) {
        // Command 4 is the only one given a value, drawn from 0 to 999.
        static const int kCmds[] = {2, 3, 10, 11, 100, 4};
        const int nCmd = kCmds[rng.Below(6)];
        return Control(id, rng.Chance(40) ? -1 : nChannel, nCmd, nCmd == 4 ? rng.Below(1000) : 0);
    }
    if (nPick < 72)
        return ForChannel(id, 35, rng.Chance(60) ? -1 : nChannel);
    if (nPick < 82)
        return ForChannel(id, 41 + rng.Below(5), nChannel);
    if (nPick < 92) {
        const int nFrom = rng.Below(60);
        // The file's name and its start both come from the same draw, and the span lasts 2 to 7
        // units.
        return Download(id, nChannel,
                        {DownloadEntry{"/idea0/" + std::to_string(nFrom) + ".h264", TimeAfter(kBegin, nFrom),
                                       TimeAfter(kBegin, nFrom + 2 + rng.Below(6))}});
    }
    return ForChannel(id, 46, nChannel);
}

// A request of one of the page's families, mostly of the page shown.
Json::Value PageRequest(Rng &rng, const Model &model, const Json::Value &id)
{
    // 62 draws go to the shown page's family, 6 to either family, 12 to a page change, and the
    // rest to other types, including logout (93 to 95) and logins.
    const int nPick = rng.Below(100);
    if (nPick < 62)
        return model.nPage == 1 ? PlaybackRequest(rng, model, id) : LiveRequest(rng, model, id);
    if (nPick < 68)
        return rng.Chance(50) ? LiveRequest(rng, model, id) : PlaybackRequest(rng, model, id);
    if (nPick < 80)
        return HostedPlugin::NewRequest(2, rng.Chance(80) ? (model.nPage == 0 ? 1 : 0) : rng.Below(2), id);
    if (nPick < 83)
        return HostedPlugin::NewRequest(3, rng.Below(3), id);
    if (nPick < 85) {
        Json::Value show = HostedPlugin::NewRequest(12, 2, id);
        show["Pos"]["Left"] = rng.Below(100);
        show["Pos"]["Top"] = rng.Below(100);
        show["Pos"]["Width"] = 320 + rng.Below(640);
        show["Pos"]["Height"] = 180 + rng.Below(360);
        return show;
    }
    if (nPick < 86)
        return HostedPlugin::NewRequest(11, rng.Below(4), id);
    if (nPick < 91) {
        const int nSub = rng.Below(3);
        Json::Value request = HostedPlugin::NewRequest(16, nSub, id);
        // Sub-type 0 names a real channel and sub-type 1 names 255; sub-type 2 names none.
        if (nSub < 2)
            request["Channel"] = nSub == 0 ? rng.Below(kChannels) : 255;
        return request;
    }
    if (nPick < 93)
        return HostedPlugin::NewRequest(19, 5, id);
    if (nPick < 96)
        return HostedPlugin::NewRequest(9, 0, id);
    if (nPick < 98) {
        Json::Value request = HostedPlugin::NewRequest(28, 0, id);
        if (rng.Chance(30))
            request["IPAddress"] = "127.0.0.1";
        return request;
    }
    return LoginByAddress(id, "127.0.0.1", rng.Chance(70) ? kPortA : kPortB);
}

// One key of the request (not its type or id) of another JSON type.
Json::Value WrongTyped(Rng &rng, Json::Value request)
{
    // Taken by value, so the caller's request is left unchanged.
    std::vector<std::string> keys;
    for (const std::string &strKey : request.getMemberNames())
        if (strKey != "MainType" && strKey != "SubType" && strKey != "MsgID")
            keys.push_back(strKey);
    if (keys.empty())
        return request;
    // Only keys beyond the type and id are changed; a request with none is returned as it came.
    Json::Value &value = request[keys[rng.Below(static_cast<int>(keys.size()))]];
    switch (rng.Below(5)) {
    case 0: value = "1"; break;
    case 1: value = Json::Value(Json::arrayValue); value.append(1); break;
    case 2: value = Json::Value(Json::objectValue); value["a"] = 1; break;
    // A bool turns into an integer; anything else turns into true. The default case turns strings
    // into 7 and anything else into 1.5.
    case 3: value = value.isBool() ? Json::Value(1) : Json::Value(true); break;
    default: value = value.isString() ? Json::Value(7) : Json::Value(1.5); break;
    }
    return request;
}

Step NextStep(Rng &rng, const Model &model, int nIndex)
{
    // The id is "s" plus the step's index, so ids are unique within one walk and repeat across
    // walks.
    const Json::Value id = "s" + std::to_string(nIndex);
    const int nPick = rng.Below(100);
    Step step;
    // Draws 0 to 2 give raw text, 3 to 5 a request of an unhandled type, 6 a close or terminate,
    // and 7 to 19 a pause.
    if (nPick < 3) {
        step.eKind = Step::Kind::Raw;
        static const char *const kRaw[] = {"not json", "[1,2]", R"({"MainType":"8","MsgID":"x"})", "{}", "{\"MainType\":0}"};
        step.strText = kRaw[rng.Below(5)];
        return step;
    }
    if (nPick < 6) {
        static const int kTypes[] = {1, 7, 13, 35, 40, -3};
        return Request(HostedPlugin::NewRequest(kTypes[rng.Below(6)], rng.Below(4), id));
    }
    if (nPick < 7) {
        step.eKind = rng.Chance(50) ? Step::Kind::Close : Step::Kind::Terminate;
        return step;
    }
    if (nPick < 20) {
        step.eKind = Step::Kind::Pause;
        step.nCount = 1 + rng.Below(3);
        return step;
    }
    // While logged out, draws 20 to 79 log in, 70% to the first device; draws 80 and up still send
    // page requests.
    if (!model.bLoggedIn && nPick < 80)
        return Request(LoginByAddress(id, "127.0.0.1", rng.Chance(70) ? kPortA : kPortB));
    const Json::Value request = PageRequest(rng, model, id);
    // Only a logged-in walk reaches here with draws 20 to 25, and those are sent with one key of
    // the wrong type.
    if (nPick < 26)
        return Request(WrongTyped(rng, request));
    return Request(request);
}

} // namespace

std::vector<Step> Generate(uint32_t nSeed, int nSteps, Walker &walker)
{
    Rng rng(nSeed);
    std::vector<Step> steps;
    // The device step runs first so the first program start has devices to use.
    steps.push_back(Devices(rng));
    if (!walker.Do(steps.back()))
        return steps;
    for (int i = 1; i <= nSteps; ++i) {
        // Each step is drawn from the model left by the steps before it, so the same seed and the
        // same program give the same walk.
        steps.push_back(NextStep(rng, walker.State(), i));
        if (!walker.Do(steps.back()))
            return steps;
    }
    walker.Finish();
    return steps;
}

std::vector<Step> Shrink(const std::vector<Step> &steps, const std::string &strFailure, int nSeconds)
{
    (void)strFailure;
    QElapsedTimer timer;
    timer.start();
    // Each candidate runs in a fresh Walker with its own programs; any failure counts, not only
    // the original one.
    auto fails = [](const std::vector<Step> &candidate) {
        Walker walker;
        walker.Run(candidate);
        return walker.Outcome().bFailed;
    };
    std::vector<Step> best = steps;
    // The device file (the first step) stays; chunks of the rest go while the walk still fails.
    size_t nParts = 2;
    // Shrinking stops at two steps, at the time limit, or when single steps can no longer be
    // removed.
    while (best.size() > 2 && timer.elapsed() < nSeconds * 1000LL) {
        const size_t nRest = best.size() - 1;
        // Splits the steps after the first into nParts chunks, rounding up. For 9 steps, 8 remain;
        // with 2 parts each chunk is 4, so steps 1 to 4 and then 5 to 8 are tried as removals.
        const size_t nChunk = (nRest + nParts - 1) / nParts;
        bool bReduced = false;
        for (size_t nStart = 1; nStart < best.size() && timer.elapsed() < nSeconds * 1000LL; nStart += nChunk) {
            std::vector<Step> candidate(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(nStart));
            candidate.insert(candidate.end(), best.begin() + static_cast<std::ptrdiff_t>(std::min(best.size(), nStart + nChunk)),
                             best.end());
            if (fails(candidate)) {
                best = candidate;
                // After a removal the split becomes one part coarser, but never fewer than two
                // parts.
                nParts = std::max<size_t>(nParts - 1, 2);
                bReduced = true;
                break;
            }
        }
        if (!bReduced) {
            if (nChunk <= 1)
                break;
            // When no chunk could go, chunks are halved, up to one step each; in the 9-step case,
            // 4 parts of 2 come next.
            nParts = std::min(nParts * 2, best.size() - 1);
        }
    }
    return best;
}

} // namespace RandomWalk
