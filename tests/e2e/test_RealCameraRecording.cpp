// Recordings of streams as real cameras send them (B-frames, a long group of pictures, a change of picture size),
// made by the program as the page asks over the socket and judged by libavformat and libavcodec on the files.

#include "tests/e2e/LiveSession.h"
#include "tests/e2e/LoginFixture.h"
#include "tests/e2e/RecordedFile.h"
#include "platform/stream_block.h"
#include "tests/support/KorvexFixture.h"
#include "tests/support/RealCameraStreams.h"
#include "tests/support/RecordFixture.h"
#include "tests/support/ScratchMount.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <set>

namespace {

using RealCameraStreams::Stream;

QString StreamFile(Stream stream)
{
    std::string strError;
    const QString strPath = RealCameraStreams::Path(stream, &strError);
    EXPECT_FALSE(strPath.isEmpty()) << strError;
    return strPath;
}

// One recording of channel 1 as the page makes it: its start and stop replies, the files it left and how long it
// ran.
struct Recording
{
    HostMessage on;
    HostMessage off;
    QString strFolder;
    RecordTimer timer;

    QStringList Files() const { return QDir(strFolder).entryList({"01_*"}, QDir::Files, QDir::Name); }
    QString FilePath(const QString &strName) const { return QDir(strFolder).filePath(strName); }
};

// Starts recording channel 1, waits until it has run nMs and stops it.
void Record(LiveSession &session, int nMs, Recording &rec)
{
    rec.timer.BeforeStart();
    rec.on = session.Reply(RecordRequest("on", 0, true));
    rec.timer.AfterStart();
    ASSERT_EQ(rec.on["Ret"].asInt(), 100) << rec.on.text.toStdString();
    rec.strFolder = QString::fromStdString(rec.on["RecPath"].asString());
    ASSERT_TRUE(WaitUntil([&] { return rec.timer.Running() >= nMs; }, 20000));
    rec.timer.BeforeStop();
    rec.off = session.Reply(RecordRequest("off", 0, false));
    rec.timer.AfterStop();
    ASSERT_TRUE(rec.off);
}

// A device whose every stream plays the file; channel 1 opened on stream nStream (0 main: the MP4 writer's
// route; 1 sub: joined H.264 segments) and showing pictures.
bool OpenChannel(LiveSession &session, int nStream)
{
    if (!session.Start())
        return false;
    const HostMessage open = session.Reply(LiveSession::Open("open", 0, nStream));
    EXPECT_EQ(open["Ret"].asInt(), 100) << open.text.toStdString();
    return open["Ret"].asInt() == 100 && !session.Snapshot(0).isNull();
}

struct RouteCase
{
    Stream stream;
    int nStream;
    const char *pCodec;     // what the file holds
};

std::string Name(const RouteCase &c)
{
    return std::string(RealCameraStreams::InfoOf(c.stream).pName) + (c.nStream ? " joined" : " writer");
}

} // namespace

// Pictures of a stream with B-frames (a pyramid of 3) come out of the file's decoder with times that rise, every
// one of them decoded, and the file begins with the first picture shown; on both recording routes.
TEST(RealCameraRecording, BFramesArePresentedInTheirOrder)
{
    const RouteCase cases[] = {
        {Stream::H264BFrames, 1, "h264"}, {Stream::H264BFrames, 0, "h264"}, {Stream::H265BFrames, 0, "hevc"}};
    for (const RouteCase &c : cases) {
        SCOPED_TRACE(Name(c));
        LiveSession session("x64", RealCameraStreams::DeviceJson(StreamFile(c.stream)));
        ASSERT_TRUE(OpenChannel(session, c.nStream));
        Recording rec;
        Record(session, 3000, rec);
        EXPECT_EQ(rec.off["Ret"].asInt(), 100) << rec.off.text.toStdString();
        ASSERT_TRUE(session.Plugin().Finish());
        const QStringList files = rec.Files();
        ASSERT_EQ(files.size(), 1) << files.join(" ").toStdString();
        const QString strPath = rec.FilePath(files[0]);
        ExpectWholeRecording(strPath, c.pCodec, rec.timer);
        const RecordTest::MediaReport report = RecordTest::Probe(strPath);
        EXPECT_EQ(report.nStepsBack, 0) << RecordTest::Describe(report);
        EXPECT_TRUE(report.bDtsRising) << RecordTest::Describe(report);
        EXPECT_NEAR(report.dFirstPicture, 0.0, 0.002) << RecordTest::Describe(report);
    }
}

// Key frames 12 s apart and a group of pictures past the pre-roll's bound: a recording started once the pre-roll
// has let the group go and stopped before the next key frame has nothing to keep. Its stop answers failure and
// no file is left, on both routes.
TEST(RealCameraRecording, ARecordingInsideOneLongGroupOfPicturesFailsAndLeavesNoFile)
{
    const RouteCase cases[] = {{Stream::H264LongGop, 1, "h264"}, {Stream::H265LongGop, 0, "hevc"}};
    for (const RouteCase &c : cases) {
        SCOPED_TRACE(Name(c));
        LiveSession session("x64", RealCameraStreams::DeviceJson(StreamFile(c.stream)));
        ASSERT_TRUE(OpenChannel(session, c.nStream));
        ASSERT_TRUE(session.Plugin().WaitForLog("past the pre-roll"));
        Recording rec;
        Record(session, 500, rec);
        EXPECT_EQ(rec.off["Ret"].asInt(), 1016) << rec.off.text.toStdString();
        EXPECT_FALSE(rec.off["Record"].asBool());
        ASSERT_TRUE(session.Plugin().Finish());
        EXPECT_EQ(session.Plugin().ExitCode(), 0);
        EXPECT_TRUE(rec.Files().isEmpty()) << "no file, not even an empty one: " << rec.Files().join(" ").toStdString();
        EXPECT_FALSE(QFileInfo::exists(session.Plugin().App().FilePath("Temp1")));
        EXPECT_TRUE(session.Plugin().App().LogFiles().contains("ended before its first key frame"));
    }
}

// The program's whole folder (recordings and temporary folder alike) on a file system that is full: "record every
// channel" keeps nothing, and leaves no file that no player can open, on either route.
TEST(RealCameraRecording, RecordingEveryChannelOnAFullDiskLeavesNoEmptyFile)
{
    constexpr int kChannels = 16;
    for (int nStream : {1, 0}) {
        SCOPED_TRACE("stream " + std::to_string(nStream));
        ScratchMount disk(96 * 1024 * 1024);
        if (!disk.Mounted())
            GTEST_SKIP() << disk.Why().toStdString();
        PluginAppDir app("x64", disk.Path());
        ASSERT_TRUE(app.IsValid());
        HostedPlugin::Options options;
        options.strSdkInfo = R"({"MainType":35,"SubMsg":1,"OemID":"O60"})";
        options.pSharedApp = &app;
        HostedPlugin plugin(options);
        ASSERT_TRUE(StartAndLogIn(plugin, LoginByAddress("login")));
        ASSERT_EQ(plugin.Request(LiveSession::Open("open", 256 + kChannels, nStream))["Ret"].asInt(), 100);
        ASSERT_TRUE(disk.Fill());

        RecordTimer recorded;
        plugin.Send(RecordRequest("allon", -1, true));
        ASSERT_TRUE(plugin.WaitReply("allon"));
        recorded.AfterStart();
        ASSERT_TRUE(WaitUntil([&] { return recorded.Running() >= 2000; }, 20000));
        plugin.Send(RecordRequest("alloff", -1, false));
        ASSERT_TRUE(plugin.WaitReply("alloff"));
        ASSERT_TRUE(plugin.Finish());
        EXPECT_EQ(plugin.ExitCode(), 0);

        const QString strFolder = app.FilePath("Device/Record");
        for (const QFileInfo &file : QDir(strFolder).entryInfoList(QDir::Files)) {
            SCOPED_TRACE(file.fileName().toStdString());
            EXPECT_GT(file.size(), 0);
            const RecordTest::MediaReport report = RecordTest::Probe(file.absoluteFilePath());
            EXPECT_TRUE(report.bOpened && report.nPictures > 0) << RecordTest::Describe(report);
        }
    }
}

// A stream that changes its picture size (320x240 for a second, then 640x480) records into files of one size
// each, which libavcodec decodes whole at the size their headers give; on both routes, H.264 and H.265 (whose
// segments the joined route converts).
TEST(RealCameraRecording, AChangeOfPictureSizeBeginsAFileOfItsOwn)
{
    const RouteCase cases[] = {{Stream::H264SizeChange, 1, "h264"},
                               {Stream::H264SizeChange, 0, "h264"},
                               {Stream::H265SizeChange, 0, "hevc"},
                               {Stream::H265SizeChange, 1, "h264"}};
    for (const RouteCase &c : cases) {
        SCOPED_TRACE(Name(c));
        LiveSession session("x64", RealCameraStreams::DeviceJson(StreamFile(c.stream)));
        ASSERT_TRUE(OpenChannel(session, c.nStream));
        Recording rec;
        Record(session, 3000, rec);
        EXPECT_EQ(rec.off["Ret"].asInt(), 100) << rec.off.text.toStdString();
        ASSERT_TRUE(session.Plugin().Finish());
        const QStringList files = rec.Files();
        EXPECT_GE(files.size(), 2) << files.join(" ").toStdString();
        std::set<std::pair<int, int>> sizes;
        double dSeconds = 0;
        for (const QString &strFile : files) {
            SCOPED_TRACE(strFile.toStdString());
            ASSERT_TRUE(strFile.endsWith(".mp4"));
            const RecordTest::MediaReport report = RecordTest::Probe(rec.FilePath(strFile));
            const std::string strReport = RecordTest::Describe(report);
            ASSERT_TRUE(report.bOpened) << strReport;
            EXPECT_EQ(report.strVideoCodec, c.pCodec) << strReport;
            EXPECT_TRUE(report.bFirstIsKey) << strReport;
            EXPECT_EQ(report.nDecodeErrors, 0) << strReport;
            EXPECT_EQ(report.nPictures, report.nVideoPackets) << strReport;
            EXPECT_EQ(report.sizes, (std::vector<std::pair<int, int>>{{report.nWidth, report.nHeight}})) << strReport;
            sizes.emplace(report.nWidth, report.nHeight);
            dSeconds += report.dVideoDuration;
        }
        EXPECT_EQ(sizes, (std::set<std::pair<int, int>>{{320, 240}, {640, 480}}));
        EXPECT_GE(dSeconds, rec.timer.Least() - 0.5);
        EXPECT_LE(dSeconds, rec.timer.Most() + 1.2);
    }
}

namespace {

// What a block file the decode library's recorder wrote holds: its pictures, the steps between their times that
// skip a picture, the pictures after such a step up to the next key frame (decoded with a reference missing), and
// the pictures libavcodec reports it cannot decode.
struct BlockFileReport
{
    int nPictures = 0;
    int nGaps = 0;
    int nBroken = 0;
    int nDecodeErrors = 0;
};

BlockFileReport ReadBlockFile(const QString &strPath)
{
    BlockFileReport report;
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly))
        return report;
    const QByteArray bytes = file.readAll();
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.constData());
    size_t nSize = static_cast<size_t>(bytes.size());
    StreamBlock::Parser parser;
    StreamBlock::View block;
    std::unique_ptr<AvTestDecoder> decoder;
    int64_t nLastMs = -1;
    bool bBroken = false;
    while (parser.Next(p, nSize, block)) {
        if (!block.IsVideo())
            continue;
        if (!decoder)
            decoder = std::make_unique<AvTestDecoder>(block.nCodec == StreamBlock::kCodecH265);
        const int64_t nMs = static_cast<int64_t>(block.nSeconds) * 1000 + block.nMilliseconds;
        if (nLastMs >= 0 && block.nFrameRate > 0 && nMs - nLastMs > 1500 / block.nFrameRate) {
            ++report.nGaps;
            bBroken = true;
        }
        nLastMs = nMs;
        if (block.IsKeyFrame())
            bBroken = false;
        if (bBroken)
            ++report.nBroken;
        ++report.nPictures;
        if (!decoder->Decode(block.pPayload, block.nPayload))
            ++report.nDecodeErrors;
    }
    if (decoder && !decoder->Flush())
        ++report.nDecodeErrors;
    return report;
}

// OEM mode 0, whose recordings the decode library's recorder writes from what the live port takes, as blocks; a
// device of one channel without sound, so that every input call of the program is a picture of that channel.
struct StarvedPort
{
    EnvFiles files;
    HostedPlugin plugin;
    HostMessage on, off;
    QString strFolder;

    // Records the sub stream while the decode library refuses the input calls that failures names.
    void Record(const std::string &strFailures, const QByteArray &waitFor)
    {
        ASSERT_TRUE(plugin.App().WriteClientCfg("[Info]\nRecordType=0\n"));
        plugin.SetEnv("KORVEX_DEVICES",
                      files.Devices(R"([{"IP":"127.0.0.1","Port":34567,"Channels":1,"Audio":{"Codec":"None"},
                                     "Sub":{"Codec":"H.265","Width":352,"Height":288,"FrameRate":25}}])"));
        plugin.SetEnv("PAVLINE_FAIL_NEXT", QString::fromStdString(strFailures));
        ASSERT_TRUE(StartAndLogIn(plugin, LoginByAddress("login")));
        ASSERT_EQ(plugin.Request(LiveSession::Open("open", 0, 1))["Ret"].asInt(), 100);
        on = plugin.Request(RecordRequest("on", 0, true));
        ASSERT_EQ(on["Ret"].asInt(), 100) << on.text.toStdString();
        strFolder = QString::fromStdString(on["RecPath"].asString());
        ASSERT_TRUE(plugin.WaitForLog(waitFor));
        // A second of pictures after it (the load events come once a second), so that what was held back has
        // reached the port again.
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(plugin.WaitEvent(0, 5));
        off = plugin.Request(RecordRequest("off", 0, false));
        ASSERT_TRUE(off);
        ASSERT_TRUE(plugin.Finish());
    }
};

} // namespace

// The port refuses one picture in the middle of a group (its buffer full): the picture is offered again, so the
// recording holds every picture and decodes without an error, and its stop answers success.
TEST(RealCameraRecording, APictureThePortRefusesIsNotLostToTheRecording)
{
    StarvedPort port;
    port.Record("KTN_VIEW_InputData:6:100", "held back");
    EXPECT_EQ(port.off["Ret"].asInt(), 100) << port.off.text.toStdString();
    const QStringList files = QDir(port.strFolder).entryList({"01_*.h265x"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const BlockFileReport report = ReadBlockFile(QDir(port.strFolder).filePath(files[0]));
    EXPECT_GT(report.nPictures, 0);
    EXPECT_EQ(report.nGaps, 0);
    EXPECT_EQ(report.nBroken, 0);
    EXPECT_EQ(report.nDecodeErrors, 0);
}

// The port refuses every picture for longer than what is held back for it may hold: the stream goes on at its
// next key frame, so no picture decodes with a missing reference, and the recording, which lost pictures,
// answers its stop with failure.
TEST(RealCameraRecording, ARecordingThatLostPicturesToAStarvedPortFails)
{
    std::string strFailures = "KTN_VIEW_InputData:6:100";
    for (int i = 0; i < 150; ++i)
        strFailures += ",KTN_VIEW_InputData:6:0";
    StarvedPort port;
    port.Record(strFailures, "resumes at the next key frame");
    EXPECT_EQ(port.off["Ret"].asInt(), 1016) << port.off.text.toStdString();
    EXPECT_FALSE(port.off["Record"].asBool());
    const QStringList files = QDir(port.strFolder).entryList({"01_*.h265x"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const BlockFileReport report = ReadBlockFile(QDir(port.strFolder).filePath(files[0]));
    EXPECT_GT(report.nPictures, 0);
    EXPECT_EQ(report.nBroken, 0) << report.nGaps << " gaps";
    EXPECT_EQ(report.nDecodeErrors, 0);
}
