// Every stream the program opens on the device is closed by the request that ends it: a stop that answers
// success, a pane given something else to play, a page or mode change, a replaced list and the logout. What the
// device holds open is read from its streams report (tests/support/DeviceStreams.h), from outside the program.

#include "tests/e2e/PlaybackFixture.h"
#include "tests/support/DeviceStreams.h"
#include "tests/support/PavlineFixture.h"
#include "tests/support/WaitUntil.h"

#include <QTemporaryDir>

#include <algorithm>
#include <ostream>

#include <gtest/gtest.h>

using namespace PlaybackE2e;

namespace {

Json::Value Logout() { return HostedPlugin::NewRequest(9, 0, "out"); }

std::string Text(const HostMessage &message) { return message.text.toStdString(); }

} // namespace

class StreamsClosed : public PlaybackTest
{
protected:
    // The program ends while its streams report is still there to be checked.
    void TearDown() override { m_plugin.Finish(); }

    // Starts the program with the device's streams report, logged in and on the playback page.
    bool OpenWatched(int nChannels = 4, const QByteArray &deviceKeys = QByteArray())
    {
        m_plugin.SetEnv("KORVEX_STREAMS", m_streams.Path());
        return Open(nChannels, QByteArray(), deviceKeys);
    }

    // A block file of nFrames pictures at 10 per second, for the chooser to give.
    QString LocalFile(int nFrames)
    {
        const QString strPath = m_dir.filePath("local.h265x");
        auto loop = PavlineTest::PatternLoop(2, 320, 180, 10);
        EXPECT_TRUE(PavlineTest::WriteFile(strPath.toStdString(),
                                           PavlineTest::Join(PavlineTest::Blocks(*loop, nFrames, 1700000000000LL))));
        return strPath;
    }

    // The channels of the device's playbacks open now, in order.
    std::vector<int> PlaybackChannels() const
    {
        std::vector<int> channels;
        for (const KorvexOpenStream &stream : m_streams.OpenNow("playback"))
            channels.push_back(stream.nChannel);
        std::sort(channels.begin(), channels.end());
        return channels;
    }

    // Logs out (no reply comes) and checks that the logout found nothing the program had left open.
    void ExpectLogoutFindsNothingOpen()
    {
        const size_t nBefore = m_streams.Logouts().size();
        m_plugin.Send(Logout());
        ASSERT_TRUE(m_plugin.Sync());
        ASSERT_TRUE(WaitUntil([&] { return m_streams.Logouts().size() > nBefore; }));
        EXPECT_TRUE(m_streams.NothingLeftAtLogout());
    }

    // Checks that no play position is reported after message index nAfter: the window timer would have ticked
    // twice by the third load report after now.
    void ExpectNoPositionAfter(int nAfter)
    {
        const int nLoad = m_plugin.LoadEvents().size();
        ASSERT_TRUE(WaitUntil([&] { return m_plugin.LoadEvents().size() >= nLoad + 3; }, HostedPlugin::kWaitMs));
        const QList<HostMessage> messages = m_plugin.Messages();
        for (int i = nAfter + 1; i < messages.size(); ++i)
            EXPECT_FALSE(IsEvent(messages[i], 1, 3)) << Text(messages[i]);
    }

    DeviceStreams m_streams;
    QTemporaryDir m_dir;
};

TEST_F(StreamsClosed, AStopAfterAModeSwitchStopsThePanesPlaybacksOnTheDevice)
{
    ASSERT_TRUE(OpenWatched());
    ASSERT_EQ(m_plugin.Request(PageMode("m2", 2))["Ret"].asInt(), 100);
    ASSERT_EQ(m_plugin.Request(ByTime("t", 0, {{0, 0, 60}, {1, 1, 60}}))["Ret"].asInt(), 100);
    ASSERT_EQ(PlaybackChannels(), (std::vector<int>{0, 1}));

    ASSERT_EQ(m_plugin.Request(PageMode("m0", 0))["Ret"].asInt(), 100);
    EXPECT_EQ(m_plugin.Request(ForChannel("stop", 35, -1))["Ret"].asInt(), 100);
    EXPECT_TRUE(m_streams.NoneOpen("playback"));
    ExpectNoPositionAfter(IndexOfReply("stop"));
    ExpectLogoutFindsNothingOpen();
}

TEST_F(StreamsClosed, PositionsAreReportedForThePanesThatPlayOnly)
{
    ASSERT_TRUE(OpenWatched());
    ASSERT_EQ(m_plugin.Request(PageMode("m2", 2))["Ret"].asInt(), 100);
    ASSERT_EQ(m_plugin.Request(ByTime("t", 0, {{2, 1, 60}}))["Ret"].asInt(), 100);
    const int nStart = IndexOfReply("t");
    ASSERT_TRUE(WaitPosition(nStart, 1));
    // Two more ticks of the window timer, by the third load report from here.
    const int nLoad = m_plugin.LoadEvents().size();
    ASSERT_TRUE(WaitUntil([&] { return m_plugin.LoadEvents().size() >= nLoad + 3; }, HostedPlugin::kWaitMs));
    const QList<HostMessage> messages = m_plugin.Messages();
    for (int i = nStart + 1; i < messages.size(); ++i) {
        if (IsEvent(messages[i], 1, 3)) {
            EXPECT_EQ(messages[i]["Data"]["wnd"].asInt(), 1) << Text(messages[i]);
        }
    }

    EXPECT_EQ(m_plugin.Request(ForChannel("stop", 35, 2))["Ret"].asInt(), 100);
    EXPECT_TRUE(m_streams.NoneOpen("playback"));
    ExpectNoPositionAfter(IndexOfReply("stop"));
    ExpectLogoutFindsNothingOpen();
}

TEST_F(StreamsClosed, ASelectedPaneThatPlaysNothingReportsNoPosition)
{
    ASSERT_TRUE(m_plugin.App().WriteBrowse({LocalFile(600).toUtf8()}));
    ASSERT_TRUE(OpenWatched());
    ASSERT_EQ(m_plugin.Request(PageMode("m0", 0))["Ret"].asInt(), 100);
    ASSERT_EQ(m_plugin.Request(HostedPlugin::NewRequest(5, 33, "local"))["Ret"].asInt(), 100);
    ASSERT_TRUE(WaitPosition(IndexOfReply("local"), 0));

    // Pane 1 is selected; the file plays on in pane 0, which is not the current one.
    ASSERT_EQ(m_plugin.Request(HostedPlugin::NewRequest(11, 1, "cur"))["Ret"].asInt(), 100);
    ExpectNoPositionAfter(IndexOfReply("cur"));
    EXPECT_EQ(m_plugin.Request(ForChannel("status", 45, 0))["Data"]["Status"].asInt(), 2) << "pane 0 still plays";
}

TEST_F(StreamsClosed, NoPositionIsReportedAfterAReLoginEndedThePanesPlaybacks)
{
    ASSERT_TRUE(OpenWatched());
    ASSERT_EQ(m_plugin.Request(PageMode("m2", 2))["Ret"].asInt(), 100);
    ASSERT_EQ(m_plugin.Request(ByTime("t", 0, {{0, 0, 60}, {1, 1, 60}}))["Ret"].asInt(), 100);
    ASSERT_TRUE(WaitPosition(IndexOfReply("t"), 0));
    ASSERT_EQ(m_plugin.Request(HostedPlugin::NewRequest(28, 0, "relogin"))["Ret"].asInt(), 100);
    EXPECT_TRUE(m_streams.NoneOpen());
    ExpectNoPositionAfter(IndexOfReply("relogin"));
}

// A local file chosen into a pane that plays a recording of the device, played by time or by file name.
class LocalFileOverRecording : public StreamsClosed, public ::testing::WithParamInterface<bool>
{
};

TEST_P(LocalFileOverRecording, EndsThePanesPlaybackOnTheDeviceFirst)
{
    const bool bByTime = GetParam();
    ASSERT_TRUE(m_plugin.App().WriteBrowse({LocalFile(600).toUtf8()}));
    ASSERT_TRUE(OpenWatched());
    ASSERT_EQ(m_plugin.Request(PageMode("m2", 2))["Ret"].asInt(), 100);
    if (bByTime) {
        ASSERT_EQ(m_plugin.Request(ByTime("t", 0, {{0, 0, 60}, {1, 1, 60}}))["Ret"].asInt(), 100);
    } else {
        ASSERT_EQ(m_plugin.Request(ByFile("f1", 1, 1, {60}))["Ret"].asInt(), 100);
        ASSERT_EQ(m_plugin.Request(ByFile("f0", 0, 0, {60}))["Ret"].asInt(), 100);
        ASSERT_EQ(m_plugin.Request(HostedPlugin::NewRequest(11, 0, "cur"))["Ret"].asInt(), 100);
    }
    ASSERT_EQ(PlaybackChannels(), (std::vector<int>{0, 1}));

    const HostMessage local = m_plugin.Request(HostedPlugin::NewRequest(5, 33, "local"));
    EXPECT_EQ(local["Ret"].asInt(), 100) << Text(local);
    EXPECT_EQ(local["Wnd"].asInt(), 0) << Text(local);
    EXPECT_EQ(PlaybackChannels(), std::vector<int>{1}) << "pane 0's recording is replaced";
    // The file plays in pane 0, the recording in pane 1 goes on.
    EXPECT_TRUE(WaitPosition(IndexOfReply("local"), 0));
    EXPECT_TRUE(WaitPosition(IndexOfReply("local"), 1));

    EXPECT_EQ(m_plugin.Request(ForChannel("stop", 35, -1))["Ret"].asInt(), 100);
    EXPECT_TRUE(m_streams.NoneOpen("playback"));
    ExpectLogoutFindsNothingOpen();
}

INSTANTIATE_TEST_SUITE_P(ByTimeAndByFile, LocalFileOverRecording, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "ByTime" : "ByFileName";
                         });

namespace {

// A sequence of requests, each answered with the "Ret" given, and what the device holds open after the last
// ("kind channel", in the order the report names them).
struct Sequence
{
    const char *pName;
    std::vector<std::pair<Json::Value, int>> steps;
    std::vector<std::string> open;
};

void PrintTo(const Sequence &sequence, std::ostream *pOut) { *pOut << sequence.pName; }

Json::Value Page(const char *pMsgId, int nPage) { return HostedPlugin::NewRequest(2, nPage, pMsgId); }
Json::Value Split(const char *pMsgId, int nSplit) { return HostedPlugin::NewRequest(3, nSplit, pMsgId); }
Json::Value Live(const char *pMsgId, int nChannel, int nStream)
{
    Json::Value request = HostedPlugin::NewRequest(4, 0, pMsgId);
    request["Channel"] = nChannel;
    request["Stream"] = nStream;
    return request;
}
Json::Value Talk(int nSubType, const char *pMsgId, int nChannel = -1)
{
    Json::Value request = HostedPlugin::NewRequest(16, nSubType, pMsgId);
    if (nChannel >= 0)
        request["Channel"] = nChannel;
    return request;
}
Json::Value ColourPreview(const char *pMsgId, int nChannel)
{
    Json::Value request = HostedPlugin::NewRequest(6, 0, pMsgId);
    request["Channel"] = nChannel;
    request["Stream"] = 1;
    return request;
}
Json::Value ReLogin(const char *pMsgId) { return HostedPlugin::NewRequest(28, 0, pMsgId); }
// Ten minutes of channel nChannel's recordings, which take the device more than a minute to deliver.
Json::Value LongDownload(const char *pMsgId, int nChannel)
{
    return Download(pMsgId, nChannel, {{"/idea0/long.h264", kBegin, TimeAfter(kBegin, 600)}});
}
Json::Value StopAll(const char *pMsgId) { return ForChannel(pMsgId, 35, -1); }

const std::vector<Sequence> kSequences = {
    {"ModeTwoToOneThenStopAll",
     {{PageMode("m2", 2), 100}, {ByTime("t", 0, {{0, 0, 60}, {1, 1, 60}}), 100}, {PageMode("m1", 1), 100},
      {StopAll("x"), 100}},
     {}},
    {"FileListInAnotherPaneThenStopAll",
     {{PageMode("m1", 1), 100}, {ByFile("f", 2, 3, {60}), 100}, {StopAll("x"), 100}},
     {}},
    {"ByTimeReplacesByFileInItsPane",
     {{PageMode("m2", 2), 100}, {ByFile("f", 0, 0, {60}), 100}, {ByTime("t", 0, {{1, 0, 60}}), 100}},
     {"playback 1"}},
    {"ByFileReplacesByTimeInItsPane",
     {{PageMode("m2", 2), 100}, {ByTime("t", 0, {{0, 1, 60}}), 100}, {ByFile("f", 1, 2, {60}), 100}},
     {"playback 2"}},
    {"StopOfOneChannelAfterAModeSwitch",
     {{PageMode("m2", 2), 100}, {ByTime("t", 0, {{0, 0, 60}, {3, 1, 60}}), 100}, {PageMode("m0", 0), 100},
      {ForChannel("x", 35, 3), 100}},
     {"playback 0"}},
    {"SplitChangeLeavesThePanesToTheirStop",
     {{PageMode("m2", 2), 100}, {ByTime("t", 0, {{0, 0, 60}, {1, 3, 60}}), 100}, {Split("s", 0), 100},
      {StopAll("x"), 100}},
     {}},
    {"PageChangeEndsPlaybacksAndTheDownload",
     {{PageMode("m2", 2), 100}, {ByTime("t", 0, {{0, 0, 60}, {1, 1, 60}}), 100}, {LongDownload("d", 2), 100},
      {PageMode("m0", 0), 100}, {Page("p", 0), 100}},
     {}},
    {"ANewDownloadReplacesTheRunningOne",
     {{LongDownload("d1", 0), 100}, {LongDownload("d2", 1), 100}},
     {"download 1"}},
    {"ADownloadStopEndsIt",
     {{LongDownload("d", 0), 100}, {ForChannel("x", 46, 0), 100}},
     {}},
    {"LiveChannelOpenedAgainOnTheOtherStream",
     {{Page("p", 0), 100}, {Live("l1", 1, 0), 100}, {Live("l2", 1, 1), 100}},
     {"live 1"}},
    {"ALiveChannelOpenedIntoTheCurrentTileEndsTheOneThere",
     {{Page("p", 0), 100}, {Live("l1", 1, 1), 100}, {Live("l2", 2, 1), 100}},
     {"live 2"}},
    {"ARangeOfChannelsTakesTheTilesOfOthers",
     {{Page("p", 0), 100}, {Live("l", 3, 1), 100}, {Live("r", 258, 1), 100}},
     {"live 0", "live 1"}},
    {"LiveChannelsClosedForThePlaybackPage",
     {{Page("p0", 0), 100}, {Live("l1", 1, 0), 100}, {Live("l2", 2, 1), 100}, {Page("p1", 1), 100}},
     {}},
    {"ATalkReplacesTheRunningOne",
     {{Talk(0, "t1", 0), 100}, {Talk(0, "t2", 1), 100}},
     {"talk 1"}},
    {"ATalkStopEndsIt",
     {{Talk(0, "t1", 0), 100}, {Talk(2, "x"), 100}},
     {}},
    {"AColourPreviewReplacesTheRunningOne",
     {{Page("p", 2), 100}, {ColourPreview("c1", 1), 100}, {ColourPreview("c2", 2), 100}},
     {"live 2"}},
    {"AColourPreviewEndsWithItsPage",
     {{Page("p2", 2), 100}, {ColourPreview("c", 1), 100}, {Page("p0", 0), 100}},
     {}},
    {"ReLoginWithEverythingOpen",
     {{PageMode("m2", 2), 100}, {ByTime("t", 0, {{0, 0, 60}}), 100}, {LongDownload("d", 1), 100},
      {Talk(0, "k", 2), 100}, {ReLogin("r"), 100}},
     {}},
};

} // namespace

class StreamSequences : public StreamsClosed, public ::testing::WithParamInterface<Sequence>
{
};

TEST_P(StreamSequences, LeaveOpenOnlyWhatStillPlays)
{
    const Sequence &sequence = GetParam();
    ASSERT_TRUE(OpenWatched(4, R"("ChannelAbilities": {"ChannelSystemFunction@SupportIPCTalk": [true, true, true, true]})"));
    for (const auto &step : sequence.steps) {
        const HostMessage reply = m_plugin.Request(step.first);
        ASSERT_TRUE(reply) << step.first.toStyledString();
        ASSERT_EQ(reply["Ret"].asInt(), step.second) << Text(reply);
    }
    std::vector<std::string> open;
    for (const KorvexOpenStream &stream : m_streams.OpenNow())
        open.push_back(stream.strKind + " " + std::to_string(stream.nChannel));
    EXPECT_EQ(open, sequence.open) << DeviceStreams::Text(m_streams.OpenNow());
    ExpectLogoutFindsNothingOpen();
}

INSTANTIATE_TEST_SUITE_P(Requests, StreamSequences, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<Sequence> &info) { return info.param.pName; });
