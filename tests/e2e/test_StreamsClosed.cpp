// Every stream the program opens on the device is closed by the request that ends it: a stop that answers
// success, a pane given something else to play, a page or mode change, a replaced list and the logout. What the
// device holds open is read from its streams report (tests/support/DeviceStreams.h), from outside the program.

#include "tests/e2e/PlaybackFixture.h"
#include "tests/support/DeviceStreams.h"
#include "tests/support/PavlineFixture.h"
#include "tests/support/WaitUntil.h"

#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

using namespace PlaybackE2e;

namespace {

Json::Value Logout() { return HostedPlugin::NewRequest(9, 0, "out"); }

std::string Text(const HostMessage &message) { return message.text.toStdString(); }

} // namespace

class StreamsClosed : public PlaybackTest
{
protected:
    // Starts the program with the device's streams report, logged in and on the playback page.
    bool OpenWatched(int nChannels = 4)
    {
        m_plugin.SetEnv("KORVEX_STREAMS", m_streams.Path());
        return Open(nChannels);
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
