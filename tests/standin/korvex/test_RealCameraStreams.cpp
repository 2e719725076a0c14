// The streams made as real cameras send them are what the tests that use them take them for: the codec, the
// sizes before and after a change, key frames where they are said to be, B-frames where they are said to be,
// and a long group of pictures past the pre-roll's bound; and the simulated device plays one as a media file.

#include "device/CPreRollCache.h"
#include "platform/AvPointers.h"
#include "tests/support/KorvexFixture.h"
#include "tests/support/RealCameraStreams.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace {

using RealCameraStreams::Stream;

struct StreamFacts
{
    std::string strCodec;
    int nPackets = 0;
    std::vector<int> keys;                      // packet numbers of the key frames
    size_t nLargestGroupBytes = 0;
    size_t nFirstGroupBytesAt4s = 0;            // what the first group holds after 4 s of pictures
    int nBPictures = 0;
    int nPictures = 0;
    int nDecodeErrors = 0;
    std::vector<std::pair<int, int>> sizes;     // the decoded picture sizes, each change once
};

StreamFacts Read(const QString &strPath)
{
    StreamFacts facts;
    AVFormatContext *pRaw = nullptr;
    if (avformat_open_input(&pRaw, strPath.toLocal8Bit().constData(), nullptr, nullptr) < 0)
        return facts;
    AvInputPtr input(pRaw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0 || input->nb_streams != 1)
        return facts;
    const AVCodecParameters *par = input->streams[0]->codecpar;
    facts.strCodec = avcodec_get_name(par->codec_id);
    const AVCodec *pCodec = avcodec_find_decoder(par->codec_id);
    AvCodecContextPtr decoder(avcodec_alloc_context3(pCodec));
    avcodec_parameters_to_context(decoder.get(), par);
    decoder->thread_count = 1;
    decoder->err_recognition = AV_EF_EXPLODE;
    if (avcodec_open2(decoder.get(), pCodec, nullptr) < 0)
        return facts;
    AvPacketPtr packet = NewAvPacket();
    AvFramePtr picture = NewAvFrame();
    size_t nGroupBytes = 0;
    auto receive = [&] {
        for (;;) {
            const int nRet = avcodec_receive_frame(decoder.get(), picture.get());
            if (nRet == AVERROR(EAGAIN) || nRet == AVERROR_EOF)
                return;
            if (nRet < 0) {
                ++facts.nDecodeErrors;
                return;
            }
            ++facts.nPictures;
            if (picture->pict_type == AV_PICTURE_TYPE_B)
                ++facts.nBPictures;
            const std::pair<int, int> size{picture->width, picture->height};
            if (facts.sizes.empty() || facts.sizes.back() != size)
                facts.sizes.push_back(size);
            av_frame_unref(picture.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->flags & AV_PKT_FLAG_KEY) {
            facts.keys.push_back(facts.nPackets);
            nGroupBytes = 0;
        }
        nGroupBytes += static_cast<size_t>(packet->size);
        if (facts.nPackets == 4 * 25 - 1 && facts.keys.size() == 1)
            facts.nFirstGroupBytesAt4s = nGroupBytes;
        facts.nLargestGroupBytes = std::max(facts.nLargestGroupBytes, nGroupBytes);
        ++facts.nPackets;
        if (avcodec_send_packet(decoder.get(), packet.get()) < 0)
            ++facts.nDecodeErrors;
        av_packet_unref(packet.get());
        receive();
    }
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    return facts;
}

} // namespace

TEST(RealCameraStreams, EachStreamIsWhatItIsSaidToBe)
{
    for (Stream stream : {Stream::H264BFrames, Stream::H265BFrames, Stream::H264LongGop, Stream::H265LongGop,
                          Stream::H264SizeChange, Stream::H265SizeChange, Stream::H265Uhd}) {
        const RealCameraStreams::Info &info = RealCameraStreams::InfoOf(stream);
        SCOPED_TRACE(info.pName);
        std::string strError;
        const QString strPath = RealCameraStreams::Path(stream, &strError);
        ASSERT_FALSE(strPath.isEmpty()) << strError;
        const StreamFacts facts = Read(strPath);
        EXPECT_EQ(facts.strCodec, info.pCodec);
        EXPECT_EQ(facts.nPackets, info.nFrames);
        EXPECT_EQ(facts.nPictures, info.nFrames);
        EXPECT_EQ(facts.nDecodeErrors, 0);
        std::vector<int> keys;
        for (int i = 0; i < info.nFrames; i += info.nKeyInterval)
            keys.push_back(i);
        EXPECT_EQ(facts.keys, keys);
        if (info.nBFrames > 0) {
            EXPECT_GE(facts.nBPictures, info.nFrames / 2);
        } else {
            EXPECT_EQ(facts.nBPictures, 0);
        }
        std::vector<std::pair<int, int>> sizes{{info.nWidth, info.nHeight}};
        if (info.nWidth2 > 0)
            sizes.emplace_back(info.nWidth2, info.nHeight2);
        EXPECT_EQ(facts.sizes, sizes);
        if (info.nKeyInterval == info.nFrames) {
            // Past the pre-roll's bound within 4 s, with 8 s of the group still to come.
            EXPECT_GT(facts.nFirstGroupBytesAt4s, CPreRollCache::kMaxBytes);
            EXPECT_GE(info.nFrames, 12 * info.nFrameRate);
        }
    }
}

// The device plays a stream whose size changes as it is in the file: both sizes reach the page's decoder whole.
class RealCameraDevice : public KorvexFixture
{
};

TEST_F(RealCameraDevice, PlaysAStreamWhoseSizeChanges)
{
    std::string strError;
    const QString strPath = RealCameraStreams::Path(Stream::H265SizeChange, &strError);
    ASSERT_FALSE(strPath.isEmpty()) << strError;
    UseDevices(RealCameraStreams::DeviceJson(strPath).toStdString());
    const int32_t lLogin = LoginAt("127.0.0.1", 34567);
    BlockSink sink;
    const StreamsStop stop;
    const int32_t lPlay = OpenLiveStream(lLogin, 0, 1);
    ASSERT_GT(lPlay, 0);
    ASSERT_NE(ZDK_DEV_SetRealDataCallBack_V2(lPlay, &BlockSink::OnFrame, &sink), 0);
    ASSERT_TRUE(sink.WaitForBlocks(55, 30000));
    ASSERT_NE(ZDK_DEV_StopRealPlay(lPlay, 0), 0);
    AvTestDecoder decoder(true);
    std::set<std::pair<int, int>> sizes;
    int nFrames = 0;
    for (const BlockSink::Block &b : sink.Blocks()) {
        EXPECT_TRUE(decoder.Decode(b.data.data() + 16, b.data.size() - 16)) << "frame " << nFrames;
        if (decoder.Width() > 0)
            sizes.emplace(decoder.Width(), decoder.Height());
        ++nFrames;
    }
    EXPECT_TRUE(decoder.Flush());
    EXPECT_EQ(decoder.Pictures(), nFrames);
    EXPECT_EQ(sizes, (std::set<std::pair<int, int>>{{320, 240}, {640, 480}}));
}
