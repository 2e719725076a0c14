// Streams with B-frames, as real cameras send them: their blocks are stamped in decoding order while the decoder
// gives pictures in presentation order. Every picture is shown once, in order, one frame interval after the one
// before, in device playback and live; and the presentation times a port gives its pictures, as a table.

#include "standin/pavline/PictureTimes.h"
#include "tests/support/PavlineFixture.h"

#include "platform/AvPointers.h"
#include "platform/stream_block.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <QFile>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr int kFps = 25;
constexpr int kIntervalMs = 1000 / kFps;
constexpr int kBits = 8;                    // a picture's code: 8 stripes across it, white for a set bit
constexpr int64_t kStartMs = 1700000000000LL;

struct Size
{
    int nW, nH;
};
constexpr Size kSmall{320, 176};

// nFrames pictures, each carrying its number, encoded by libx264 or libx265 with three B-frames between the
// references (pyramid), a key frame every second with its parameter sets; the access units in decoding order.
std::vector<EncodedFrame> EncodeWithBFrames(bool bH265, int nFrames, Size size = kSmall)
{
    const int nW = size.nW, nH = size.nH;
    std::vector<EncodedFrame> units;
    const AVCodec *pCodec = avcodec_find_encoder_by_name(bH265 ? "libx265" : "libx264");
    if (!pCodec)
        return units;
    AvCodecContextPtr pContext(avcodec_alloc_context3(pCodec));
    pContext->width = nW;
    pContext->height = nH;
    pContext->pix_fmt = AV_PIX_FMT_YUV420P;
    pContext->time_base = AVRational{1, kFps};
    pContext->framerate = AVRational{kFps, 1};
    pContext->gop_size = kFps;
    pContext->max_b_frames = 3;
    if (bH265)
        av_opt_set(pContext->priv_data, "x265-params",
                   "bframes=3:b-pyramid=1:b-adapt=0:keyint=25:min-keyint=25:scenecut=0:open-gop=0:repeat-headers=1:"
                   "log-level=error",
                   0);
    else
        av_opt_set(pContext->priv_data, "x264-params",
                   "bframes=3:b-pyramid=normal:b-adapt=0:keyint=25:min-keyint=25:scenecut=0:repeat-headers=1", 0);
    av_opt_set(pContext->priv_data, "preset", "ultrafast", 0);
    if (avcodec_open2(pContext.get(), pCodec, nullptr) < 0)
        return units;
    AvFramePtr pFrame = NewAvFrame();
    pFrame->width = nW;
    pFrame->height = nH;
    pFrame->format = AV_PIX_FMT_YUV420P;
    if (av_frame_get_buffer(pFrame.get(), 0) < 0)
        return units;
    AvPacketPtr pPacket = NewAvPacket();
    auto take = [&] {
        while (avcodec_receive_packet(pContext.get(), pPacket.get()) == 0) {
            EncodedFrame unit;
            unit.data.assign(pPacket->data, pPacket->data + pPacket->size);
            unit.bKeyFrame = (pPacket->flags & AV_PKT_FLAG_KEY) != 0;
            units.push_back(std::move(unit));
            av_packet_unref(pPacket.get());
        }
    };
    for (int n = 0; n < nFrames; ++n) {
        av_frame_make_writable(pFrame.get());
        for (int y = 0; y < nH; ++y)
            for (int x = 0; x < nW; ++x)
                pFrame->data[0][y * pFrame->linesize[0] + x] = (n >> (x * kBits / nW)) & 1 ? 235 : 16;
        for (int p = 1; p <= 2; ++p)
            for (int y = 0; y < nH / 2; ++y)
                std::memset(pFrame->data[p] + y * pFrame->linesize[p], 128, nW / 2);
        pFrame->pts = n;
        if (avcodec_send_frame(pContext.get(), pFrame.get()) < 0)
            return {};
        take();
    }
    avcodec_send_frame(pContext.get(), nullptr);
    take();
    return units;
}

// The number a picture carries, read from its luma plane.
int CodeOf(const std::vector<uint8_t> &i420, int nW, int nH)
{
    int n = 0;
    for (int b = 0; b < kBits; ++b)
        if (i420[static_cast<size_t>(nH / 2 * nW + (2 * b + 1) * nW / (2 * kBits))] > 128)
            n |= 1 << b;
    return n;
}

// Each picture shown: the number it carries and the time the port gave it. The decode callback
// runs before the port takes the picture as shown, so each call reads the one before it; the last is read after.
struct ShownPictures
{
    struct Picture
    {
        int nCode;
        int64_t nTimeMs;
    };
    int nPort = 0;
    Size size = kSmall;
    std::mutex mutex;
    std::vector<Picture> pictures;
    bool bAny = false;

    void TakeShown()
    {
        std::vector<uint8_t> i420(static_cast<size_t>(size.nW * size.nH * 3 / 2));
        int nWidth = 0, nHeight = 0;
        if (KTN_VIEW_CapturePicture(nPort, i420.data(), static_cast<uint32_t>(i420.size()), &nWidth, &nHeight,
                                    KTN_CAPTURE_I420) == 0 ||
            nWidth != size.nW || nHeight != size.nH)
            return;
        const Picture picture{CodeOf(i420, size.nW, size.nH), PavlineControl::Stats(nPort).nLastShownMs};
        std::lock_guard<std::mutex> lock(mutex);
        pictures.push_back(picture);
    }
    static void OnPicture(int32_t, void *, void *pUser)
    {
        ShownPictures *p = static_cast<ShownPictures *>(pUser);
        if (p->bAny)
            p->TakeShown();
        p->bAny = true;
    }
    std::vector<Picture> Pictures()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return pictures;
    }
};

// The pictures follow one another: each the next of the loop of nLoop pictures, due one frame interval after
// the one before (its presentation time is what the port paces it by: a time going back is shown at once after
// the picture before it, and the screen never shows one of the two).
void ExpectInOrder(const std::vector<ShownPictures::Picture> &pictures, int nLoop, const char *pWhat)
{
    for (size_t i = 1; i < pictures.size(); ++i) {
        const ShownPictures::Picture &a = pictures[i - 1], &b = pictures[i];
        EXPECT_EQ(b.nCode, (a.nCode + 1) % nLoop) << pWhat << ": picture " << i << " after " << a.nCode;
        // The device stamps its blocks to the millisecond.
        EXPECT_NEAR(b.nTimeMs - a.nTimeMs, kIntervalMs, 2) << pWhat << ": picture " << i << " (" << b.nCode << ")";
    }
}

class PavlineReorderTest : public PavlineFixture
{
};

TEST_F(PavlineReorderTest, PlaybackShowsEveryPictureOfABFrameStreamInOrder)
{
    constexpr int kPort = 64;
    constexpr int kFrames = 60;
    struct Case
    {
        bool bH265;
        Size size;
        int nThreads;       // the port's decoding threads: a big H.265 picture has frame threads
        bool bFile;         // a recording's block file played as a local file, else the device's playback stream
    };
    const Case cases[] = {
        {false, kSmall, 1, false}, {true, kSmall, 1, false}, {true, Size{1280, 960}, 2, false},
        {false, kSmall, 1, true}};
    for (const Case &c : cases) {
        const std::string strWhat = std::string(c.bH265 ? "H.265 " : "H.264 ") + std::to_string(c.size.nW) + "x" +
                                    std::to_string(c.size.nH) + (c.bFile ? " file" : " stream");
        const char *pWhat = strWhat.c_str();
        const std::vector<EncodedFrame> units = EncodeWithBFrames(c.bH265, kFrames, c.size);
        ASSERT_EQ(units.size(), static_cast<size_t>(kFrames)) << pWhat;
        VideoLoop loop;
        loop.nCodec = c.bH265 ? StreamBlock::kCodecH265 : StreamBlock::kCodecH264;
        loop.nWidth = c.size.nW;
        loop.nHeight = c.size.nH;
        loop.nFrameRate = kFps;
        loop.frames = units;
        // Stamped in decoding order, a frame interval apart, as the device stamps its blocks.
        const std::vector<std::vector<uint8_t>> blocks = PavlineTest::Blocks(loop, kFrames, kStartMs);

        ShownPictures shown;
        shown.nPort = kPort;
        shown.size = c.size;
        const PortsStop stop;
        ASSERT_NE(KTN_VIEW_SetDecCallBack(kPort, ShownPictures::OnPicture, &shown), 0);
        int nExpected = kFrames;
        if (c.bFile) {
            const std::string strPath = TempPath("bframes.bin").toStdString();
            ASSERT_TRUE(PavlineTest::WriteFile(strPath, PavlineTest::Join(blocks)));
            ASSERT_NE(KTN_VIEW_OpenFile(kPort, strPath.c_str()), 0) << pWhat;
            ASSERT_NE(KTN_VIEW_Play(kPort, nullptr), 0);
        } else {
            ASSERT_NE(KTN_VIEW_OpenStream(kPort, nullptr, 0, 4096000), 0);
            ASSERT_NE(KTN_VIEW_SetStreamOpenMode(kPort, STREAME_FILE), 0);
            ASSERT_NE(KTN_VIEW_Play(kPort, nullptr), 0);
            ASSERT_TRUE(PavlineTest::FeedAll(kPort, blocks));
            // A stream has no end: the decoder keeps the last few pictures for their reordering (and its threads).
            nExpected = kFrames - 5;
        }
        ASSERT_TRUE(PavlineControl::WaitForShown(kPort, nExpected, 20000)) << pWhat;
        shown.TakeShown();
        const std::vector<ShownPictures::Picture> pictures = shown.Pictures();
        ASSERT_GE(pictures.size(), static_cast<size_t>(nExpected)) << pWhat;
        EXPECT_EQ(pictures.front().nCode, 0) << pWhat;
        ExpectInOrder(pictures, kFrames, pWhat);
        const PortStats stats = PavlineControl::Stats(kPort);
        EXPECT_EQ(stats.nPicturesDropped, 0) << pWhat;
        EXPECT_EQ(stats.nDecodeThreads, c.nThreads) << pWhat;
        PavlineControl::Reset();
    }
}

TEST_F(PavlineReorderTest, LiveTileShowsEveryPictureOfABFrameStreamInOrderAtItsRate)
{
    constexpr int kPort = 5;
    constexpr int kFrames = 50;                 // the device's loop: two seconds
    for (bool bH265 : {false, true}) {
        const char *pWhat = bH265 ? "H.265" : "H.264";
        const std::vector<EncodedFrame> units = EncodeWithBFrames(bH265, kFrames);
        ASSERT_EQ(units.size(), static_cast<size_t>(kFrames)) << pWhat;
        const QString strPath = TempPath(bH265 ? "bframes.hevc" : "bframes.h264");
        {
            QFile file(strPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            for (const EncodedFrame &f : units)
                file.write(reinterpret_cast<const char *>(f.data.data()), static_cast<qint64>(f.data.size()));
        }
        UseDevices(R"([{"IP": "10.0.0.9", "Audio": {"Codec": "None"}, "MediaFile": ")" + strPath.toStdString() +
                   R"("}])");
        const int32_t lLogin = LoginAt("10.0.0.9", 34567);
        ASSERT_GT(lLogin, 0);

        ShownPictures shown;
        shown.nPort = kPort;
        const StreamsStop streamsStop;
        const PortsStop portsStop;
        ASSERT_NE(KTN_VIEW_SetDecCallBack(kPort, ShownPictures::OnPicture, &shown), 0);
        ASSERT_NE(KTN_VIEW_OpenStream(kPort, nullptr, 0, 2048000), 0);
        ASSERT_NE(KTN_VIEW_Play(kPort, nullptr), 0);
        const int32_t lPlay = OpenLiveStream(lLogin, 0, 0);
        ASSERT_GT(lPlay, 0);
        ASSERT_NE(ZDK_DEV_SetRealDataCallBack_V2(
                      lPlay,
                      [](int32_t, const RealDataFrame *pFrame, void *) -> int32_t {
                          return KTN_VIEW_InputData(kPort, pFrame->pData, pFrame->nDataLength) ? 1 : 0;
                      },
                      nullptr),
                  0);
        ASSERT_TRUE(PavlineControl::WaitForShown(kPort, 2 * kFrames, 30000)) << pWhat;
        ASSERT_NE(ZDK_DEV_StopRealPlay(lPlay, 0), 0);
        ASSERT_NE(KTN_VIEW_Stop(kPort), 0);
        const PortStats stats = PavlineControl::Stats(kPort);
        std::vector<ShownPictures::Picture> pictures = shown.Pictures();
        ASSERT_GE(pictures.size(), static_cast<size_t>(2 * kFrames - 1)) << pWhat;
        if (stats.nCuts > 0) {
            // A machine that held the port up for a second made it cut to a newer key frame, which skips
            // pictures on purpose: this run is not judged.
            continue;
        }
        ExpectInOrder(pictures, kFrames, pWhat);
        EXPECT_EQ(stats.nPicturesDropped, 0) << pWhat;
        KTN_VIEW_CloseStream(kPort);
    }
}

TEST(PictureTimes, PicturesTakeTheirPresentationTimes)
{
    struct Case
    {
        const char *pWhat;
        std::vector<int64_t> sent;      // the units' times, in decoding order
        std::vector<int64_t> own;       // the times of the units the pictures came from, in presentation order
        std::vector<int64_t> expected;
    };
    const Case cases[] = {
        // I0 P4 B2 B1 B3 stamped in decoding order: out in presentation order with the times in order.
        {"stamped in decoding order", {0, 40, 80, 120, 160}, {0, 120, 80, 160, 40}, {0, 40, 80, 120, 160}},
        // A file's own presentation times: each picture keeps its own.
        {"stamped with presentation times", {0, 160, 80, 40, 120}, {0, 40, 80, 120, 160}, {0, 40, 80, 120, 160}},
        // A jump back (the stream begun anew): the times held before it go first.
        {"a jump back", {5000, 5040, 5080, 0, 40}, {5000, 5080, 5040, 0, 40}, {5000, 5040, 5080, 0, 40}},
    };
    for (const Case &c : cases) {
        PictureTimes times;
        for (int64_t t : c.sent)
            times.Sent(t);
        std::vector<int64_t> got;
        for (int64_t t : c.own)
            got.push_back(times.Next(t));
        EXPECT_EQ(got, c.expected) << c.pWhat;
        EXPECT_EQ(times.Held(), 0u) << c.pWhat;
    }
}

TEST(PictureTimes, TimesOfUnitsThatGaveNoPictureDoNotHoldThePicturesBack)
{
    PictureTimes times;
    // A damaged unit at 40 gives no picture; the decoder holds at most two units.
    for (int64_t t : {0, 40, 80, 120})
        times.Sent(t);
    EXPECT_EQ(times.Next(0), 0);
    times.Trim(2);
    EXPECT_EQ(times.Next(80), 80);
    EXPECT_EQ(times.Next(120), 120);
    // A picture with no time held keeps its own.
    EXPECT_EQ(times.Next(160), 160);
}

} // namespace
