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

// Units whose order cannot be read (parameter sets alone ahead of the stream, bytes that are no picture in its
// middle) are placed where they are decoded, and the pictures around them keep places near their own.
TEST(CPictureOrder, UnitsWithoutAnOrderStayWhereTheyAreDecoded)
{
    std::string strError;
    const QString strPath = RealCameraStreams::Path(Stream::H264BFrames, &strError);
    ASSERT_FALSE(strPath.isEmpty()) << strError;
    AVFormatContext *pRaw = nullptr;
    ASSERT_GE(avformat_open_input(&pRaw, strPath.toLocal8Bit().constData(), nullptr, nullptr), 0);
    AvInputPtr input(pRaw);
    std::vector<std::vector<uint8_t>> units;
    std::vector<bool> keys;
    AvPacketPtr packet = NewAvPacket();
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        units.emplace_back(packet->data, packet->data + packet->size);
        keys.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
        av_packet_unref(packet.get());
    }
    ASSERT_GT(units.size(), 20u);
    // The key frame's units before its picture: its parameter sets (and SEI).
    const std::vector<uint8_t> &key = units.front();
    size_t nSlice = 0;
    for (size_t i = 0; i + 3 < key.size(); ++i)
        if (key[i] == 0 && key[i + 1] == 0 && key[i + 2] == 1 && (key[i + 3] & 0x1F) == 5) {
            nSlice = i > 0 && key[i - 1] == 0 ? i - 1 : i;
            break;
        }
    ASSERT_GT(nSlice, 0u);
    units.insert(units.begin(), std::vector<uint8_t>(key.begin(), key.begin() + static_cast<long>(nSlice)));
    keys.insert(keys.begin(), false);
    units.insert(units.begin() + 8, std::vector<uint8_t>{0, 0, 0, 1, 0x09, 0xF0});
    keys.insert(keys.begin() + 8, false);

    CPictureOrder order(false);
    std::vector<CPictureOrder::Placed> placed;
    for (size_t i = 0; i < units.size(); ++i)
        order.Add(units[i].data(), static_cast<int>(units[i].size()), keys[i], placed);
    order.Flush(placed);
    ASSERT_EQ(placed.size(), units.size());
    EXPECT_EQ(placed[0].nPresent, 0);
    EXPECT_EQ(placed[8].nPresent, 8);
    for (const CPictureOrder::Placed &p : placed) {
        EXPECT_GE(p.nPresent, p.nDecode);
        EXPECT_LE(p.nPresent, p.nDecode + 8) << "picture " << p.nDecode;
    }
}
