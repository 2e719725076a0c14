// The simulated device's report of the streams it holds open, for tests whose program runs in a process of its
// own: read from its file, what is open at any moment is what the in-process control header sees, with the
// login, channel and kind of each; a stop closes a stream at once, and each logout and the clean-up tell what
// the caller had left open.

#include "platform/korvex.h"
#include "tests/support/DeviceStreams.h"
#include "tests/support/KorvexFixture.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Four channels, with talk supported only on channel 3, so the talk session below uses 3.
const char *kDevices = R"([{"IP": "127.0.0.1", "Port": 34567, "Channels": 4,
  "ChannelAbilities": {"ChannelSystemFunction@SupportIPCTalk": [false, false, false, true]}}])";

// Ignores all voice data; only the stream's open and close are checked.
void OnVoice(int32_t, const char *, int32_t, int32_t, void *) {}

using Seen = std::tuple<int32_t, int32_t, std::string, int32_t, int32_t>;

// Reduces each stream to handle, login, kind, channel and stream type, kept in order, so whole
// lists can be compared with ==.
std::vector<Seen> Tuples(const std::vector<KorvexOpenStream> &streams)
{
    std::vector<Seen> seen;
    for (const KorvexOpenStream &s : streams)
        seen.emplace_back(s.nHandle, s.nLogin, s.strKind, s.nChannel, s.nStreamType);
    return seen;
}

// Zero-filled first so unset fields are 0, then given channel, file type 3, a one-minute window
// and stream type.
ZDK_FindInfo Find(int nChannel, int nStream)
{
    ZDK_FindInfo find;
    std::memset(&find, 0, sizeof find);
    find.nChannel = nChannel;
    find.nFileType = 3;
    find.startTime = ZDK_Time6{2021, 3, 4, 10, 0, 0};
    find.endTime = ZDK_Time6{2021, 3, 4, 10, 1, 0};
    find.nStreamType = nStream;
    return find;
}

} // namespace

class KorvexStreamReport : public KorvexFixture
{
protected:
    void SetUp() override
    {
        KorvexFixture::SetUp();
        UseDevices(kDevices);
        setenv("KORVEX_STREAMS", m_streams.Path().toLocal8Bit().constData(), 1);
    }
    void TearDown() override
    {
        KorvexFixture::TearDown();
        unsetenv("KORVEX_STREAMS");
    }

    DeviceStreams m_streams;
    // Receives the playback data and download positions.
    BlockSink m_sink;
};

TEST_F(KorvexStreamReport, TellsWhatIsOpenAtEveryStepAndWhatEachLogoutFoundLeftOpen)
{
    StreamsStop streamsStop;
    const int32_t lLogin = LoginAt("127.0.0.1", 34567);
    // Yields live channel 1 with stream type 1, as all[0] expects.
    // TheCleanUpTellsWhatNoLogoutClosed passes {0, 0} and gets channel 0, type 0.
    const ZDK_ClientInfo client{1, 1, 0, {0, 0, 0}};
    const int32_t lLive = ZDK_DEV_RealPlay(lLogin, &client, nullptr);
    ASSERT_GT(lLive, 0);
    const ZDK_FindInfo find = Find(2, 0);
    const int32_t lPlay = ZDK_DEV_PlayBackByTimeEx(lLogin, &find, &BlockSink::OnData, &m_sink, nullptr, nullptr);
    ASSERT_GT(lPlay, 0);
    ZDK_FileData file;
    std::memset(&file, 0, sizeof file);
    file.nChannel = 0;
    file.nStreamType = 1;
    std::strcpy(file.sFileName, "record.h264");
    file.stBeginTime = ZDK_FileTime{2021, 3, 4, 0, 10, 0, 0};
    file.stEndTime = ZDK_FileTime{2021, 3, 4, 0, 10, 0, 3};
    // Reported as channel 0, stream type 1, the values set in file.
    const int32_t lDown = ZDK_DEV_DownloadByName(lLogin, &file, TempPath("down.h264").toLocal8Bit().constData(),
                                                 &BlockSink::OnPos, &m_sink, 0);
    ASSERT_GT(lDown, 0);
    const int32_t lTalk = ZDK_DEV_StartVoiceCom_NVR_IPC(lLogin, 3, &OnVoice, nullptr);
    ASSERT_GT(lTalk, 0);

    // Expected in the order opened. Talk has no stream type and is reported as -1.
    const std::vector<Seen> all = {Seen{lLive, lLogin, "live", 1, 1}, Seen{lPlay, lLogin, "playback", 2, 0},
                                   Seen{lDown, lLogin, "download", 0, 1}, Seen{lTalk, lLogin, "talk", 3, -1}};
    EXPECT_EQ(Tuples(m_streams.OpenNow()), all);
    // The report read from the file matches the in-process control header's list.
    EXPECT_EQ(Tuples(m_streams.OpenNow()), Tuples(KorvexControl::OpenStreamList()));
    EXPECT_EQ(Tuples(m_streams.OpenNow("playback")), std::vector<Seen>{all[1]});
    EXPECT_FALSE(m_streams.NoneOpen("live"));

    // A stop closes its stream before it returns; the others stay open.
    ASSERT_EQ(ZDK_DEV_StopRealPlay(lLive, 0), 1);
    // True as soon as the stop returns, with no wait.
    EXPECT_TRUE(m_streams.NoneOpen("live"));
    EXPECT_EQ(Tuples(m_streams.OpenNow()), (std::vector<Seen>{all[1], all[2], all[3]}));
    // A failing AssertionResult whose message names the kind, handle, login and channel of each
    // stream still open.
    const ::testing::AssertionResult playing = m_streams.NoneOpen("playback");
    EXPECT_FALSE(playing);
    EXPECT_NE(std::string(playing.message()).find("playback " + std::to_string(lPlay) + " (login " +
                                                 std::to_string(lLogin) + ", channel 2"),
              std::string::npos)
        << playing.message();
    // False before any logout has been reported.
    EXPECT_FALSE(m_streams.NothingLeftAtLogout()) << "no logout yet";

    // The logout names what was still open and closes it.
    ASSERT_EQ(ZDK_DEV_StopVoiceCom(lTalk), 1);
    // Talk is stopped first, so this logout finds only playback and download left open.
    ASSERT_EQ(ZDK_DEV_Logout(lLogin), 1);
    EXPECT_TRUE(m_streams.NoneOpen());
    std::vector<DeviceStreams::Logout> logouts = m_streams.Logouts();
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(logouts[0].nLogin, lLogin);
    EXPECT_EQ(Tuples(logouts[0].leftOpen), (std::vector<Seen>{all[1], all[2]}));
    // False because this logout left two streams open.
    EXPECT_FALSE(m_streams.NothingLeftAtLogout());

    // A login whose streams were all stopped leaves nothing; the first one's logout still counts.
    const int32_t lSecond = LoginAt("127.0.0.1", 34567);
    const int32_t lLive2 = ZDK_DEV_RealPlay(lSecond, &client, nullptr);
    ASSERT_GT(lLive2, 0);
    // Opened counts every stream ever opened: the first login's 4 plus lLive2 makes 5.
    EXPECT_EQ(Tuples(m_streams.Opened()).size(), 5u);
    ASSERT_EQ(ZDK_DEV_StopRealPlay(lLive2, 0), 1);
    ASSERT_EQ(ZDK_DEV_Logout(lSecond), 1);
    logouts = m_streams.Logouts();
    ASSERT_EQ(logouts.size(), 2u);
    EXPECT_TRUE(logouts[1].leftOpen.empty());
    // Still false: the first logout's leftovers keep counting after a clean second one.
    EXPECT_FALSE(m_streams.NothingLeftAtLogout());
}

TEST_F(KorvexStreamReport, TheCleanUpTellsWhatNoLogoutClosed)
{
    const int32_t lLogin = LoginAt("127.0.0.1", 34567);
    // Zero fields give live channel 0 with stream type 0.
    const ZDK_ClientInfo client{0, 0, 0, {0, 0, 0}};
    const int32_t lLive = ZDK_DEV_RealPlay(lLogin, &client, nullptr);
    ASSERT_GT(lLive, 0);
    EXPECT_FALSE(m_streams.CleanedUp());
    // True before the clean-up, since nothing has yet been found left open by it.
    EXPECT_TRUE(m_streams.NothingLeftAtCleanup());
    ASSERT_EQ(ZDK_DEV_Cleanup(), 1);
    std::vector<KorvexOpenStream> leftOpen;
    // CleanedUp also hands back the streams the clean-up found still open.
    ASSERT_TRUE(m_streams.CleanedUp(&leftOpen));
    EXPECT_EQ(Tuples(leftOpen), (std::vector<Seen>{Seen{lLive, lLogin, "live", 0, 0}}));
    EXPECT_TRUE(m_streams.NoneOpen());
    EXPECT_FALSE(m_streams.NothingLeftAtLogout()) << "the clean-up is no logout";
    // False now that the clean-up found the live stream open.
    EXPECT_FALSE(m_streams.NothingLeftAtCleanup());
}

TEST_F(KorvexStreamReport, AFileTransferWhichNoCallEndsCountsOnlyWhenAskedFor)
{
    const int32_t lLogin = LoginAt("127.0.0.1", 34567);
    const int32_t lTransfer = SendVoiceFile(lLogin);
    ASSERT_GT(lTransfer, 0);

    // NoneOpen with no kind ignores the open transfer, and naming "transfer" counts it.
    EXPECT_TRUE(m_streams.NoneOpen());
    EXPECT_FALSE(m_streams.NoneOpen("transfer"));
    ASSERT_EQ(ZDK_DEV_Logout(lLogin), 1);
    const std::vector<DeviceStreams::Logout> logouts = m_streams.Logouts();
    ASSERT_EQ(logouts.size(), 1u);
    // A transfer has no channel or stream type and is reported with -1 for both.
    EXPECT_EQ(Tuples(logouts[0].leftOpen), (std::vector<Seen>{Seen{lTransfer, lLogin, "transfer", -1, -1}}));
    // True even though the logout found the transfer open, since a transfer counts only when its
    // kind is asked for.
    EXPECT_TRUE(m_streams.NothingLeftAtLogout());
}
