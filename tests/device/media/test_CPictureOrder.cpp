// The places CPictureOrder gives the pictures of real encoders' streams are the order libavcodec shows them in.

#include "device/media/CPictureOrder.h"
#include "platform/AvPointers.h"
#include "tests/support/RealCameraStreams.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <map>

namespace {

using RealCameraStreams::Stream;

struct Ordered
{
    std::vector<int64_t> shown;             // decoding numbers in the order the decoder shows the pictures
    std::map<int64_t, int64_t> present;     // decoding number -> CPictureOrder's place
    int nDelay = -1;
    std::vector<std::pair<int, int>> keySizes;  // PictureSize of each key frame
};

Ordered Read(const QString &strPath, bool bHevc)
{
    Ordered result;
    AVFormatContext *pRaw = nullptr;
    if (avformat_open_input(&pRaw, strPath.toLocal8Bit().constData(), nullptr, nullptr) < 0)
        return result;
    AvInputPtr input(pRaw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return result;
    const AVCodec *pCodec = avcodec_find_decoder(input->streams[0]->codecpar->codec_id);
    AvCodecContextPtr decoder(avcodec_alloc_context3(pCodec));
    avcodec_parameters_to_context(decoder.get(), input->streams[0]->codecpar);
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), pCodec, nullptr) < 0)
        return result;
    CPictureOrder order(bHevc);
    std::vector<CPictureOrder::Placed> placed;
    AvPacketPtr packet = NewAvPacket();
    AvFramePtr picture = NewAvFrame();
    auto receive = [&] {
        while (avcodec_receive_frame(decoder.get(), picture.get()) == 0) {
            result.shown.push_back(picture->pts);
            av_frame_unref(picture.get());
        }
    };
    int64_t nDecode = 0;
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        const bool bKey = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        order.Add(packet->data, packet->size, bKey, placed);
        if (bKey) {
            int nWidth = 0, nHeight = 0;
            EXPECT_TRUE(CPictureOrder::PictureSize(packet->data, packet->size, bHevc, nWidth, nHeight));
            result.keySizes.emplace_back(nWidth, nHeight);
        }
        packet->pts = packet->dts = nDecode++;
        avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        receive();
    }
    order.Flush(placed);
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    for (const CPictureOrder::Placed &p : placed)
        result.present[p.nDecode] = p.nPresent;
    result.nDelay = order.Delay();
    return result;
}

} // namespace

// Every picture's place is where the decoder shows it, behind decoding by the stream's reordering: none for a
// stream without B-frames, two pictures for a pyramid of three B-frames; key frames give their sizes.
TEST(CPictureOrder, PlacesArePresentationOrder)
{
    for (Stream stream : {Stream::H264BFrames, Stream::H265BFrames, Stream::H264SizeChange, Stream::H265SizeChange,
                          Stream::H265Uhd}) {
        const RealCameraStreams::Info &info = RealCameraStreams::InfoOf(stream);
        SCOPED_TRACE(info.pName);
        std::string strError;
        const QString strPath = RealCameraStreams::Path(stream, &strError);
        ASSERT_FALSE(strPath.isEmpty()) << strError;
        const bool bHevc = std::string(info.pCodec) == "hevc";
        const Ordered o = Read(strPath, bHevc);
        ASSERT_EQ(o.shown.size(), static_cast<size_t>(info.nFrames));
        ASSERT_EQ(o.present.size(), static_cast<size_t>(info.nFrames));
        EXPECT_EQ(o.nDelay, info.nBFrames > 0 ? 2 : 0);
        for (size_t k = 0; k < o.shown.size(); ++k) {
            const int64_t nDecode = o.shown[k];
            EXPECT_EQ(o.present.at(nDecode), static_cast<int64_t>(k) + o.nDelay) << "shown " << k;
            EXPECT_GE(o.present.at(nDecode), nDecode);
        }
        std::vector<std::pair<int, int>> sizes;
        for (int i = 0; i < info.nFrames; i += info.nKeyInterval)
            sizes.emplace_back(info.nWidth2 > 0 && i >= info.nFrames / 2 ? info.nWidth2 : info.nWidth,
                               info.nWidth2 > 0 && i >= info.nFrames / 2 ? info.nHeight2 : info.nHeight);
        EXPECT_EQ(o.keySizes, sizes);
    }
}
