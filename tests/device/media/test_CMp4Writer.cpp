// The MP4 writer and its remux, checked by reading the files back with libavformat and decoding them.

#include "device/media/CMp4Writer.h"
#include "platform/AvPointers.h"
#include "device/media/G711Alaw.h"
#include "tests/support/Mp4Frames.h"
#include "tests/support/RealCameraStreams.h"
#include "tests/support/RecordFixture.h"
#include "tests/support/TestVideoEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Codec = TestVideoEncoder::Codec;
using Units = std::vector<TestVideoEncoder::AccessUnit>;

// Every test stream is encoded at this size and rate, and VideoFrame labels each record with them,
// so a 25 fps picture lasts 40000 µs in the writer's microsecond time base.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 25;

// The tests count on what these two calls give: AnotherFrameRateContinuesTheTimeline asserts that
// unit 25 is a key frame, and the PCM remux test derives its sound length from the unit count.
const Units &EncodedUnits(Codec codec)
{
    // Encoding is the slow part: each test executable encodes each codec once.
    static const Units h264 = TestVideoEncoder::Encode(Codec::H264, kWidth, kHeight, kFps, 60, 25);
    static const Units h265 = TestVideoEncoder::Encode(Codec::H265, kWidth, kHeight, kFps, 60, 25);
    // Any codec other than H264 gets the H.265 units.
    return codec == Codec::H264 ? h264 : h265;
}

int CodecNumber(Codec codec)
{
    // Maps the test encoder's codec to the writer's codec number; anything but H264 is taken as
    // H.265.
    return codec == Codec::H264 ? CMp4Writer::kCodecH264 : CMp4Writer::kCodecH265;
}

FrameInfo VideoFrame(const TestVideoEncoder::AccessUnit &unit, Codec codec, int nFps = kFps)
{
    // The size is always kWidth x kHeight; only the rate can vary, so
    // AnotherFrameRateContinuesTheTimeline can switch to 50 fps per record.
    return Mp4VideoFrame(unit.data, unit.bKey, CodecNumber(codec), nFps, kWidth, kHeight);
}

FrameInfo AudioFrame(const std::vector<uint8_t> &vecData, int nType, int nRate, int nBits = 16)
{
    // The tests pass type 14 with A-law bytes and type 12 with 16-bit PCM bytes. nBits is only the
    // record's label: the PCM test labels 16-bit data as 8 bits.
    return Mp4AudioFrame(vecData, nType, nRate, nBits);
}

// A 440 Hz sine of amplitude 8000, continuing from sample nFirst.
std::vector<int16_t> Sine(int nFirst, int nCount, int nRate)
{
    // Adding nFirst to the index keeps the phase running across records, so AlawSine(160, 160,
    // 8000) carries on exactly where AlawSine(0, 160, 8000) stopped. The RMS of a sine of
    // amplitude 8000 is 8000 / √2 ≈ 5657, the value the tests check after decoding.
    std::vector<int16_t> vec(static_cast<size_t>(nCount));
    for (int i = 0; i < nCount; ++i)
        vec[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * (nFirst + i) / nRate));
    return vec;
}

std::vector<uint8_t> AlawSine(int nFirst, int nCount, int nRate)
{
    // One byte per sample, so 160 samples make 160 bytes, 20 ms at 8000 Hz.
    const std::vector<int16_t> vecPcm = Sine(nFirst, nCount, nRate);
    std::vector<uint8_t> vec;
    for (int16_t nSample : vecPcm)
        vec.push_back(G711AlawEncodeSample(nSample));
    return vec;
}

std::vector<uint8_t> Pcm16Sine(int nFirst, int nCount, int nRate)
{
    // Two bytes per sample, low byte first. For example, 8000 (0x1F40) becomes 0x40 0x1F, and -1
    // becomes 0xFF 0xFF through the uint16_t cast.
    const std::vector<int16_t> vecPcm = Sine(nFirst, nCount, nRate);
    std::vector<uint8_t> vec;
    for (int16_t nSample : vecPcm) {
        vec.push_back(static_cast<uint8_t>(static_cast<uint16_t>(nSample) & 0xFF));
        vec.push_back(static_cast<uint8_t>(static_cast<uint16_t>(nSample) >> 8));
    }
    return vec;
}


// What libavformat and libavcodec make of one stream of a file.
struct StreamProbe
{
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec = AV_CODEC_ID_NONE;
    // The container's four-character tag; the H.265 cases expect 'hvc1'.
    uint32_t nTag = 0;
    int nWidth = 0;
    int nHeight = 0;
    int nSampleRate = 0;
    int nChannels = 0;
    AVRational timeBase{0, 1};
    double dDuration = 0; // seconds, as the container gives it
    // Packet pts in the order the demuxer returns them, in timeBase units, recorded whether or not
    // a decoder opened.
    std::vector<int64_t> vecPts;
    int nDecoded = 0;     // pictures, or audio samples
    // Counts packets the decoder refused and receive calls that ended in anything other than
    // EAGAIN or EOF.
    int nDecodeErrors = 0;
    double dRms = 0;      // audio: of the decoded samples after the encoder's start-up
};

struct FileProbe
{
    // Stays false, with no streams, when the file does not open or its stream info cannot be
    // found.
    bool bOpened = false;
    std::vector<StreamProbe> vecStreams;
};

// Takes every frame the decoder has ready after one send. For audio it copies nb_samples floats
// from the first data plane, which the RMS in Probe reads as full-scale ±1 values.
void Receive(AVCodecContext *pCtx, AVFrame *pFrame, StreamProbe &probe, std::vector<float> &vecAudio)
{
    int nRet = 0;
    while ((nRet = avcodec_receive_frame(pCtx, pFrame)) >= 0) {
        if (probe.type == AVMEDIA_TYPE_AUDIO) {
            probe.nDecoded += pFrame->nb_samples;
            const auto *pSamples = reinterpret_cast<const float *>(pFrame->extended_data[0]);
            vecAudio.insert(vecAudio.end(), pSamples, pSamples + pFrame->nb_samples);
        } else {
            ++probe.nDecoded;
        }
        av_frame_unref(pFrame);
    }
    // EAGAIN means the decoder wants more input and EOF ends the drain after a flush; any other
    // code is a decode error.
    if (nRet != AVERROR(EAGAIN) && nRet != AVERROR_EOF)
        ++probe.nDecodeErrors;
}

// Opens the file and records each stream's parameters. It opens a decoder where one exists, then
// reads every packet, noting its pts and decoding it. Finally it flushes each decoder and works
// out the audio RMS.
FileProbe Probe(const QString &strPath)
{
    FileProbe result;
    AVFormatContext *pRaw = nullptr;
    if (avformat_open_input(&pRaw, strPath.toLocal8Bit().constData(), nullptr, nullptr) < 0)
        return result;
    AvInputPtr pIn(pRaw);
    if (avformat_find_stream_info(pIn.get(), nullptr) < 0)
        return result;
    result.bOpened = true;
    std::vector<AvCodecContextPtr> vecDecoders;
    for (unsigned i = 0; i < pIn->nb_streams; ++i) {
        const AVCodecParameters *pPar = pIn->streams[i]->codecpar;
        StreamProbe probe;
        probe.type = pPar->codec_type;
        probe.codec = pPar->codec_id;
        probe.nTag = pPar->codec_tag;
        probe.nWidth = pPar->width;
        probe.nHeight = pPar->height;
        probe.nSampleRate = pPar->sample_rate;
        probe.nChannels = pPar->ch_layout.nb_channels;
        probe.timeBase = pIn->streams[i]->time_base;
        // A stream with no duration (AV_NOPTS_VALUE is negative) or zero keeps dDuration at 0. For
        // example, 19200 in a 1/8000 time base gives 2.4 s.
        if (pIn->streams[i]->duration > 0)
            probe.dDuration = static_cast<double>(pIn->streams[i]->duration) * av_q2d(probe.timeBase);
        // Pushed before the decoder is made, so vecStreams, vecDecoders and vecAudio all share the
        // demuxer's stream index.
        result.vecStreams.push_back(probe);
        const AVCodec *pCodec = avcodec_find_decoder(pPar->codec_id);
        // Without a decoder the entry is null: the stream is still listed and its pts collected,
        // but nDecoded stays 0.
        AvCodecContextPtr pCtx(pCodec ? avcodec_alloc_context3(pCodec) : nullptr);
        if (pCtx) {
            pCtx->thread_count = 1;
            // If the parameters cannot be copied or the decoder will not open, the decoder is
            // dropped and the stream is treated as undecodable, not as an error.
            if (avcodec_parameters_to_context(pCtx.get(), pPar) < 0 || avcodec_open2(pCtx.get(), pCodec, nullptr) < 0)
                pCtx.reset();
        }
        vecDecoders.push_back(std::move(pCtx));
    }
    AvPacketPtr pPkt(av_packet_alloc());
    AvFramePtr pFrame(av_frame_alloc());
    std::vector<std::vector<float>> vecAudio(pIn->nb_streams);
    while (av_read_frame(pIn.get(), pPkt.get()) >= 0) {
        const int nIndex = pPkt->stream_index;
        // stream_index indexes every per-stream vector, each sized from nb_streams.
        StreamProbe &probe = result.vecStreams[nIndex];
        probe.vecPts.push_back(pPkt->pts);
        if (AVCodecContext *pCtx = vecDecoders[nIndex].get()) {
            // A refused packet is counted, but Receive still runs so frames already decoded are
            // not lost.
            if (avcodec_send_packet(pCtx, pPkt.get()) < 0)
                ++probe.nDecodeErrors;
            Receive(pCtx, pFrame.get(), probe, vecAudio[nIndex]);
        }
        // Clears the packet so the next av_read_frame fills an empty one.
        av_packet_unref(pPkt.get());
    }
    for (unsigned i = 0; i < pIn->nb_streams; ++i) {
        if (AVCodecContext *pCtx = vecDecoders[i].get()) {
            // A null packet puts the decoder into drain mode; Receive then collects the held-back
            // frames until EOF.
            avcodec_send_packet(pCtx, nullptr);
            Receive(pCtx, pFrame.get(), result.vecStreams[i], vecAudio[i]);
        }
        const std::vector<float> &vec = vecAudio[i];
        // Skip the first 2048 samples: the encoder's delay and its start-up.
        if (vec.size() > 4096) {
            double dSum = 0;
            for (size_t n = 2048; n < vec.size(); ++n)
                dSum += double(vec[n]) * vec[n];
            // Scaling the ±1 float RMS by 32768 puts it on the 16-bit scale of the input sine,
            // about 5657.
            result.vecStreams[i].dRms = std::sqrt(dSum / double(vec.size() - 2048)) * 32768.0;
        }
    }
    return result;
}

bool Exists(const QString &strPath)
{
    return QFile::exists(strPath);
}

// The bytes of an access unit from its first NAL unit of the given type on (H.264 types), dropping what
// comes before it: a key frame without its parameter sets.
std::vector<uint8_t> FromNalType(const std::vector<uint8_t> &vecUnit, int nType)
{
    // The bound `i + 3 < size` keeps all four bytes readable. A four-byte start code 00 00 00 01
    // matches at its last three bytes, so the result begins with 00 00 01. The 0x1F mask takes the
    // H.264 NAL type from the header byte. An empty result means no NAL unit of that type was
    // found.
    for (size_t i = 0; i + 3 < vecUnit.size(); ++i) {
        if (vecUnit[i] == 0 && vecUnit[i + 1] == 0 && vecUnit[i + 2] == 1 && (vecUnit[i + 3] & 0x1F) == nType)
            return std::vector<uint8_t>(vecUnit.begin() + static_cast<long>(i), vecUnit.end());
    }
    return {};
}

// An MPEG-TS file with nStreams copies of the H.264 units, made with libavformat.
bool WriteTransportStream(const QString &strPath, const Units &units, int nStreams)
{
    AVFormatContext *pRaw = nullptr;
    const QByteArray path = strPath.toLocal8Bit();
    if (avformat_alloc_output_context2(&pRaw, nullptr, "mpegts", path.constData()) < 0)
        return false;
    AvOutputPtr pOut(pRaw);
    // Every stream gets identical H.264 parameters, so the remux test can check which of several
    // equal video streams it copies.
    for (int i = 0; i < nStreams; ++i) {
        AVStream *pStream = avformat_new_stream(pOut.get(), nullptr);
        if (!pStream)
            return false;
        pStream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        pStream->codecpar->codec_id = AV_CODEC_ID_H264;
        pStream->codecpar->width = kWidth;
        pStream->codecpar->height = kHeight;
        pStream->time_base = AVRational{1, 90000};
    }
    // The stream time bases are read back per packet below because the header write may change
    // them.
    if (avio_open(&pOut->pb, path.constData(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(pOut.get(), nullptr) < 0)
        return false;
    AvPacketPtr pPkt(av_packet_alloc());
    for (size_t n = 0; n < units.size(); ++n) {
        for (int i = 0; i < nStreams; ++i) {
            // av_interleaved_write_frame leaves the packet blank on return, so a fresh buffer is
            // allocated for each copy.
            if (av_new_packet(pPkt.get(), static_cast<int>(units[n].data.size())) < 0)
                return false;
            std::copy(units[n].data.begin(), units[n].data.end(), pPkt->data);
            pPkt->stream_index = i;
            pPkt->flags = units[n].bKey ? AV_PKT_FLAG_KEY : 0;
            const AVRational tb = pOut->streams[i]->time_base;
            // Each stream gets the same time for unit n: n × 3600 + 9000 ticks of 1/90000 s. For
            // example, unit 2 is at 16200, and the first unit starts 0.1 s in.
            pPkt->pts = pPkt->dts = av_rescale_q(static_cast<int64_t>(n), AVRational{1, kFps}, tb) + 9000;
            pPkt->duration = av_rescale_q(1, AVRational{1, kFps}, tb);
            if (av_interleaved_write_frame(pOut.get(), pPkt.get()) < 0)
                return false;
        }
    }
    return av_write_trailer(pOut.get()) >= 0;
}

bool WriteRawFile(const QString &strPath, const Units &units)
{
    // The units are concatenated as they are, with no container, for the remux tests to read as a
    // raw elementary stream.
    std::ofstream file(strPath.toLocal8Bit().constData(), std::ios::binary);
    for (const auto &unit : units)
        file.write(reinterpret_cast<const char *>(unit.data.data()), static_cast<std::streamsize>(unit.data.size()));
    // False if the file did not open or any write failed.
    return static_cast<bool>(file);
}

bool StrictlyIncreasing(const std::vector<int64_t> &vec)
{
    // An empty or one-element vector counts as increasing; equal neighbours fail.
    for (size_t i = 1; i < vec.size(); ++i)
        if (vec[i] <= vec[i - 1])
            return false;
    return true;
}

class Mp4WriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both encodes happen here, so a failed encode stops the test before its body uses the
        // units.
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_FALSE(EncodedUnits(Codec::H264).empty());
        ASSERT_FALSE(EncodedUnits(Codec::H265).empty());
    }
    // The file sits in the fixture's temporary directory, which QTemporaryDir removes with its
    // contents when the fixture ends.
    QString Path(const char *szName) const { return m_dir.filePath(QString::fromLatin1(szName)); }

    QTemporaryDir m_dir;
};

struct WriteCase
{
    Codec codec;
    bool bAudio;
    // Serves as the gtest parameter name (see the lambda in INSTANTIATE_TEST_SUITE_P) and as the
    // printed value.
    const char *szName;
};

// gtest finds this overload by argument-dependent lookup and uses it to print the parameter in
// failure messages.
void PrintTo(const WriteCase &c, std::ostream *pOut)
{
    *pOut << c.szName;
}

class Mp4WriteTest : public Mp4WriterTest, public ::testing::WithParamInterface<WriteCase>
{
};

} // namespace

TEST_P(Mp4WriteTest, WritesAFileThatLibavformatReadsAndDecodes)
{
    const WriteCase &c = GetParam();
    const Units &units = EncodedUnits(c.codec);
    const QString strPath = Path("out.mp4");
    int nAudioSample = 0;
    // The writer reports its codec choices on stdout; the captured text is searched after the
    // writer has closed.
    testing::internal::CaptureStdout();
    {
        // The writer lives in its own scope, so the file is finished by its destructor before
        // Probe reads it.
        CMp4Writer writer(strPath.toLocal8Bit().constData());
        if (c.bAudio) {
            // Audio ahead of the first key frame: it sets the stream's rate and channels, it is not written.
            const std::vector<uint8_t> vecEarly = AlawSine(0, 160, 8000);
            const FrameInfo early = AudioFrame(vecEarly, 14, 8000);
            EXPECT_EQ(writer.WriteFrame(&early), 0);
        }
        for (const auto &unit : units) {
            const FrameInfo frame = VideoFrame(unit, c.codec);
            EXPECT_EQ(writer.WriteFrame(&frame), 1);
            // 40 ms of A-law audio for each 40 ms picture, in two records.
            for (int n = 0; c.bAudio && n < 2; ++n) {
                const std::vector<uint8_t> vecAudio = AlawSine(nAudioSample, 160, 8000);
                // Each record is 160 samples, 20 ms at 8000 Hz; two per picture make 40 ms, one
                // picture at 25 fps.
                nAudioSample += 160;
                const FrameInfo audio = AudioFrame(vecAudio, 14, 8000);
                EXPECT_EQ(writer.WriteFrame(&audio), 1);
            }
        }
    }
    const std::string strOut = testing::internal::GetCapturedStdout();
    // The AAC line is expected even without audio records, because the audio track is set up in
    // every file.
    EXPECT_NE(strOut.find("mp4 audio codec_id '86018' 'aac' \n"), std::string::npos) << strOut;

    const FileProbe probe = Probe(strPath);
    ASSERT_TRUE(probe.bOpened);
    // The audio track is set up in every file; the muxer leaves it out when it got no packet.
    ASSERT_EQ(probe.vecStreams.size(), c.bAudio ? 2u : 1u);
    const StreamProbe &video = probe.vecStreams[0];
    EXPECT_EQ(video.type, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(video.codec, c.codec == Codec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
    if (c.codec == Codec::H265) {
        EXPECT_EQ(video.nTag, MKTAG('h', 'v', 'c', '1'));
    }
    EXPECT_EQ(video.nWidth, kWidth);
    EXPECT_EQ(video.nHeight, kHeight);
    EXPECT_EQ(video.timeBase.num, 1);
    // The video stream keeps the writer's 1/1000000 time base, so the pts values below are
    // microseconds.
    EXPECT_EQ(video.timeBase.den, 1000000);
    ASSERT_EQ(video.vecPts.size(), units.size());
    // MP4 starts its sample times at 0: the steps between the writer's 1, 40000, 79999, 120001 remain.
    EXPECT_EQ(std::vector<int64_t>(video.vecPts.begin(), video.vecPts.begin() + 4),
              (std::vector<int64_t>{0, 39999, 79998, 120000}));
    EXPECT_TRUE(StrictlyIncreasing(video.vecPts));
    // Every packet must decode into one picture, with none lost or merged.
    EXPECT_EQ(video.nDecoded, static_cast<int>(units.size()));
    EXPECT_EQ(video.nDecodeErrors, 0);
    if (!c.bAudio)
        return;

    const StreamProbe &audio = probe.vecStreams[1];
    EXPECT_EQ(audio.type, AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(audio.codec, AV_CODEC_ID_AAC);
    EXPECT_EQ(audio.nSampleRate, 8000);
    EXPECT_EQ(audio.nChannels, 1);
    // 120 records of 160 samples after the first picture: the track holds every one of them (the encoder's
    // start-up delay hidden, what it held back at the end drained), within one AAC frame.
    ASSERT_GE(audio.vecPts.size(), 19u);
    // Consecutive AAC packets are 1024 apart, so the audio time base counts samples.
    EXPECT_EQ(audio.vecPts[1] - audio.vecPts[0], 1024);
    EXPECT_TRUE(StrictlyIncreasing(audio.vecPts));
    EXPECT_EQ(audio.nDecodeErrors, 0);
    // 60 pictures × 2 records × 160 samples = 19200.
    EXPECT_EQ(nAudioSample, 19200);
    EXPECT_GE(audio.nDecoded, nAudioSample);
    EXPECT_LT(audio.nDecoded, nAudioSample + 1024);
    // The tolerance is one AAC frame, 1024 / 8000 = 0.128 s, around 19200 / 8000 = 2.4 s.
    EXPECT_NEAR(audio.dDuration, nAudioSample / 8000.0, 1024 / 8000.0);
    // The sine of amplitude 8000 has an RMS of 5657; garbage or silence would not.
    EXPECT_NEAR(audio.dRms, 5657.0, 600.0);
}

// Covers both codecs, each with and without audio; the lambda makes szName the test name suffix.
INSTANTIATE_TEST_SUITE_P(Codecs, Mp4WriteTest,
                         ::testing::Values(WriteCase{Codec::H264, false, "h264"},
                                           WriteCase{Codec::H264, true, "h264_audio"},
                                           WriteCase{Codec::H265, false, "h265"},
                                           WriteCase{Codec::H265, true, "h265_audio"}),
                         [](const ::testing::TestParamInfo<WriteCase> &info) { return std::string(info.param.szName); });

TEST_F(Mp4WriterTest, TimestampsGoToTheMuxerAsTheWriterComputesThem)
{
    // NUT keeps the stream time base and every timestamp as given, so the writer's values show unchanged.
    const QString strPath = Path("out.nut");
    const Units &units = EncodedUnits(Codec::H264);
    {
        CMp4Writer writer(strPath.toLocal8Bit().constData());
        // Eight pictures are enough to show the repeating pattern of rounded steps.
        for (size_t n = 0; n < 8; ++n) {
            const FrameInfo frame = VideoFrame(units[n], Codec::H264);
            ASSERT_EQ(writer.WriteFrame(&frame), 1);
        }
    }
    const FileProbe probe = Probe(strPath);
    ASSERT_TRUE(probe.bOpened);
    ASSERT_FALSE(probe.vecStreams.empty());
    const StreamProbe &video = probe.vecStreams[0];
    EXPECT_EQ(video.timeBase.den / video.timeBase.num, 1000000);
    // The steps 39999, 39999, 40002 repeat, so every third picture lands exactly on a multiple of
    // 120000 µs plus the starting 1.
    EXPECT_EQ(video.vecPts, (std::vector<int64_t>{1, 40000, 79999, 120001, 160000, 199999, 240001, 280000}));
}

TEST_F(Mp4WriterTest, AudioStreamRateAndWhichRecordsAreWritten)
{
    struct Case
    {
        int nEarlyRate;  // audio record before the first key frame, 0 for none
        int nRecordRate; // the audio records after it
        int nStreamRate; // the audio stream of the file, 0 for no audio track
        int nResult;     // WriteFrame of an audio record
    };
    // First case: an early 16000 Hz record sets up a 16000 Hz stream. Second case: with no early
    // record the stream is 8000 Hz and 8000 Hz records are written.
    const Case kCases[] = {
        {16000, 16000, 16000, 1},
        {0, 8000, 8000, 1},
        // A stream set up for 8000 Hz cannot carry 16000 Hz audio: such records are not written.
        {0, 16000, 0, 0},
    };
    const Units &units = EncodedUnits(Codec::H264);
    for (const Case &c : kCases) {
        const QString strPath = Path("rate.mp4");
        int nSample = 0;
        {
            CMp4Writer writer(strPath.toLocal8Bit().constData());
            if (c.nEarlyRate > 0) {
                const std::vector<uint8_t> vecEarly = AlawSine(0, 160, c.nEarlyRate);
                const FrameInfo early = AudioFrame(vecEarly, 14, c.nEarlyRate);
                EXPECT_EQ(writer.WriteFrame(&early), 0);
            }
            // Samples for one picture: 16000 / 25 = 640 or 8000 / 25 = 320.
            const int nPerPicture = c.nRecordRate / kFps;
            for (const auto &unit : units) {
                const FrameInfo frame = VideoFrame(unit, Codec::H264);
                EXPECT_EQ(writer.WriteFrame(&frame), 1);
                const std::vector<uint8_t> vecAudio = AlawSine(nSample, nPerPicture, c.nRecordRate);
                nSample += nPerPicture;
                const FrameInfo audio = AudioFrame(vecAudio, 14, c.nRecordRate);
                EXPECT_EQ(writer.WriteFrame(&audio), c.nResult) << "record rate " << c.nRecordRate;
            }
        }
        const FileProbe probe = Probe(strPath);
        ASSERT_TRUE(probe.bOpened);
        // nStreamRate 0 means the muxer dropped the empty audio track and left only the video.
        ASSERT_EQ(probe.vecStreams.size(), c.nStreamRate ? 2u : 1u) << "record rate " << c.nRecordRate;
        EXPECT_EQ(probe.vecStreams[0].nDecoded, static_cast<int>(units.size()));
        if (c.nStreamRate) {
            const StreamProbe &audio = probe.vecStreams[1];
            EXPECT_EQ(audio.nSampleRate, c.nStreamRate);
            EXPECT_EQ(audio.nDecodeErrors, 0);
            // Looser than the other audio checks: up to three AAC frames may be missing.
            EXPECT_GE(audio.nDecoded, nSample - 3 * 1024);
            EXPECT_NEAR(audio.dRms, 5657.0, 600.0);
        }
        // Removes the file so the next case's writer starts with nothing at the path.
        ASSERT_TRUE(QFile::remove(strPath));
    }
}

TEST_F(Mp4WriterTest, NoFileWithoutAKeyFrameCarryingItsParameterSets)
{
    const Units &units = EncodedUnits(Codec::H264);
    // Type 5 is the H.264 IDR slice; cutting from there keeps a key picture but drops the
    // parameter sets before it.
    const std::vector<uint8_t> vecBareKey = FromNalType(units[0].data, 5);
    ASSERT_FALSE(vecBareKey.empty());
    // Confirms that something was actually cut, so the case really lacks its parameter sets.
    ASSERT_LT(vecBareKey.size(), units[0].data.size());
    const std::vector<uint8_t> vecAudio = AlawSine(0, 160, 8000);

    struct Case
    {
        const char *szName;
        int nFirstResult; // of the first video record
    };
    // Only the key frame without SPS and PPS returns -2; the other three refusals return 0.
    const Case kCases[] = {{"pictures without key frame", 0}, {"key frame without SPS and PPS", -2},
                           {"key frame without frame rate", 0}, {"key frame without size", 0}};
    for (const Case &c : kCases) {
        const QString strPath = Path("none.mp4");
        {
            CMp4Writer writer(strPath.toLocal8Bit().constData());
            const FrameInfo early = AudioFrame(vecAudio, 14, 8000);
            EXPECT_EQ(writer.WriteFrame(&early), 0);
            FrameInfo first = VideoFrame(units[0], Codec::H264);
            const std::string strName = c.szName;
            // units[1] is not a key frame, so the stream never starts.
            if (strName == "pictures without key frame")
                first = VideoFrame(units[1], Codec::H264);
            else if (strName == "key frame without SPS and PPS") {
                first.pData = vecBareKey.data();
                first.nLength = static_cast<int>(vecBareKey.size());
            } else if (strName == "key frame without frame rate")
                first.nFrameRate = 0;
            else
                first.nWidth = 0;
            EXPECT_EQ(writer.WriteFrame(&first), c.nFirstResult) << c.szName;
            // After a refused start, every later record is refused as well. Units 1 to 24 come
            // before the next key frame, and audio is still held back.
            for (size_t n = 1; n < 25; ++n) {
                const FrameInfo frame = VideoFrame(units[n], Codec::H264);
                EXPECT_EQ(writer.WriteFrame(&frame), 0) << c.szName;
                EXPECT_EQ(writer.WriteFrame(&early), 0) << c.szName;
            }
            // A null frame returns 0.
            EXPECT_EQ(writer.WriteFrame(nullptr), 0);
        }
        // No file may remain at the path when nothing was written.
        EXPECT_FALSE(Exists(strPath)) << c.szName;
    }
}

TEST_F(Mp4WriterTest, LeavesAloneAFileItNeverOpened)
{
    // The writer only removes what it created: a file at its path that it never touched stays.
    const QString strPath = Path("kept.mp4");
    {
        QFile file(strPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is created outside the writer; the writer below is made and destroyed without
        // any WriteFrame.
        file.write("keep");
    }
    {
        CMp4Writer writer(strPath.toLocal8Bit().constData());
    }
    EXPECT_TRUE(Exists(strPath));
}

TEST_F(Mp4WriterTest, OpeningFailuresAndTheirMessages)
{
    const Units &units = EncodedUnits(Codec::H264);
    const FrameInfo key = VideoFrame(units[0], Codec::H264);

    testing::internal::CaptureStdout();
    {
        CMp4Writer writer(Path("missing/folder/out.mp4").toLocal8Bit().constData());
        // The directory does not exist, so opening the output fails on the first key frame with
        // -1.
        EXPECT_EQ(writer.WriteFrame(&key), -1);
    }
    std::string strOut = testing::internal::GetCapturedStdout();
    EXPECT_NE(strOut.find("avio_open failed. \n"), std::string::npos) << strOut;

    // 3GP's audio codec (AMR) has no encoder here: the file gets its video only.
    const QString str3gp = Path("out.3gp");
    testing::internal::CaptureStdout();
    {
        CMp4Writer writer(str3gp.toLocal8Bit().constData());
        for (const auto &unit : units) {
            const FrameInfo frame = VideoFrame(unit, Codec::H264);
            EXPECT_EQ(writer.WriteFrame(&frame), 1);
        }
    }
    strOut = testing::internal::GetCapturedStdout();
    EXPECT_NE(strOut.find("mp4 could not find encoder for 'amr_nb' \n"), std::string::npos) << strOut;
    FileProbe probe = Probe(str3gp);
    // Only the video track is in the file.
    ASSERT_EQ(probe.vecStreams.size(), 1u);
    EXPECT_EQ(probe.vecStreams[0].nDecoded, static_cast<int>(units.size()));

    // A rate AAC does not have: the audio codec does not open, the video is still written.
    const QString strOdd = Path("odd.mp4");
    // 11111 Hz is the unsupported rate the comment above refers to.
    const std::vector<uint8_t> vecAudio = AlawSine(0, 160, 11111);
    testing::internal::CaptureStdout();
    {
        CMp4Writer writer(strOdd.toLocal8Bit().constData());
        const FrameInfo audio = AudioFrame(vecAudio, 14, 11111);
        // The early record still returns 0: it only sets up the stream and is not encoded.
        EXPECT_EQ(writer.WriteFrame(&audio), 0);
        for (const auto &unit : units) {
            const FrameInfo frame = VideoFrame(unit, Codec::H264);
            EXPECT_EQ(writer.WriteFrame(&frame), 1);
            // The AAC encoder cannot open for it either.
            EXPECT_EQ(writer.WriteFrame(&audio), -1);
        }
    }
    strOut = testing::internal::GetCapturedStdout();
    // Only the message's start is matched; the rest follows the opening bracket.
    EXPECT_NE(strOut.find("mp4 could not open audio codec["), std::string::npos) << strOut;
    probe = Probe(strOdd);
    ASSERT_EQ(probe.vecStreams.size(), 1u);
    EXPECT_EQ(probe.vecStreams[0].nDecoded, static_cast<int>(units.size()));
}

TEST_F(Mp4WriterTest, LargePcmRecordsAreEncodedWholeWhateverTheirBitsPerSample)
{
    // Records of 2500 16-bit samples, each more than two encoder blocks of 1024, labelled 8 bits per sample:
    // every sample reaches the AAC track.
    const Units &units = EncodedUnits(Codec::H264);
    const QString strPath = Path("pcm.mp4");
    int nSample = 0;
    {
        CMp4Writer writer(strPath.toLocal8Bit().constData());
        for (size_t n = 0; n < units.size(); ++n) {
            const FrameInfo frame = VideoFrame(units[n], Codec::H264);
            EXPECT_EQ(writer.WriteFrame(&frame), 1);
            // Records go at n = 0, 7, …, 56, nine in all for 60 pictures.
            if (n % 7 == 0) {
                const std::vector<uint8_t> vecPcm = Pcm16Sine(nSample, 2500, 8000);
                nSample += 2500;
                // Type 12 with an 8-bit label on 16-bit data: the test expects the data to be
                // encoded whole regardless of the label.
                const FrameInfo audio = AudioFrame(vecPcm, 12, 8000, 8);
                EXPECT_EQ(writer.WriteFrame(&audio), 1);
            }
        }
        // Longer than the conversion buffer: refused, nothing written.
        const std::vector<uint8_t> vecHuge(600000, 0);
        const FrameInfo huge = AudioFrame(vecHuge, 12, 8000, 16);
        // The oversized record returns 0 and adds no samples.
        EXPECT_EQ(writer.WriteFrame(&huge), 0);
    }
    const FileProbe probe = Probe(strPath);
    ASSERT_EQ(probe.vecStreams.size(), 2u);
    const StreamProbe &audio = probe.vecStreams[1];
    // 9 records, 22500 samples: every one of them in the track, the last short block too.
    EXPECT_EQ(nSample, 22500);
    EXPECT_GE(audio.nDecoded, nSample);
    EXPECT_LT(audio.nDecoded, nSample + 1024);
    // Within one AAC frame of 22500 / 8000 = 2.8125 s.
    EXPECT_NEAR(audio.dDuration, nSample / 8000.0, 1024 / 8000.0);
    EXPECT_EQ(audio.nDecodeErrors, 0);
    EXPECT_NEAR(audio.dRms, 5657.0, 600.0);
}

TEST_F(Mp4WriterTest, AnotherFrameRateContinuesTheTimeline)
{
    // From the second key frame on the stream runs at 50 pictures a second.
    const Units &units = EncodedUnits(Codec::H265);
    // The rate change must fall on a key frame, which starts a new setup in the writer.
    ASSERT_TRUE(units[25].bKey);
    const QString strPath = Path("rate.mp4");
    {
        CMp4Writer writer(strPath.toLocal8Bit().constData());
        for (size_t n = 0; n < units.size(); ++n) {
            const FrameInfo frame = VideoFrame(units[n], Codec::H265, n < 25 ? 25 : 50);
            EXPECT_EQ(writer.WriteFrame(&frame), 1);
        }
    }
    const FileProbe probe = Probe(strPath);
    ASSERT_FALSE(probe.vecStreams.empty());
    const StreamProbe &video = probe.vecStreams[0];
    ASSERT_EQ(video.vecPts.size(), units.size());
    EXPECT_TRUE(StrictlyIncreasing(video.vecPts));
    // The step into the first 50 fps picture is still 40000 µs, the length of the last 25 fps
    // picture.
    EXPECT_NEAR(static_cast<double>(video.vecPts[25] - video.vecPts[24]), 40000, 3);
    // Well inside the 50 fps part each step is 20000 µs; the ±3 allows for rounding like the 39999
    // and 40002 steps.
    EXPECT_NEAR(static_cast<double>(video.vecPts[40] - video.vecPts[39]), 20000, 3);
    EXPECT_EQ(video.nDecoded, static_cast<int>(units.size()));
}

TEST_F(Mp4WriterTest, RemuxesARawH264File)
{
    const Units &units = EncodedUnits(Codec::H264);
    const QString strRaw = Path("joined.h264");
    const QString strOut = Path("joined.mp4");
    ASSERT_TRUE(WriteRawFile(strRaw, units));
    {
        // A scratch writer whose path is the remux output: its own end must not remove the result.
        CMp4Writer writer(strOut.toLocal8Bit().constData());
        // AVERROR_EOF is the return when the whole input was read and written.
        EXPECT_EQ(writer.RemuxFile(strRaw.toLocal8Bit().constData(), strOut.toLocal8Bit().constData()), AVERROR_EOF);
    }
    const FileProbe probe = Probe(strOut);
    ASSERT_TRUE(probe.bOpened);
    ASSERT_EQ(probe.vecStreams.size(), 1u);
    const StreamProbe &video = probe.vecStreams[0];
    EXPECT_EQ(video.codec, AV_CODEC_ID_H264);
    EXPECT_EQ(video.nWidth, kWidth);
    ASSERT_EQ(video.vecPts.size(), units.size());
    EXPECT_TRUE(StrictlyIncreasing(video.vecPts));
    // The span from first to last pts in seconds is 59 steps of 1/25 s, about 2.36 s.
    EXPECT_NEAR(static_cast<double>(video.vecPts.back() - video.vecPts.front()) * video.timeBase.num / video.timeBase.den,
                (units.size() - 1) / double(kFps), 0.01);
    EXPECT_EQ(video.nDecoded, static_cast<int>(units.size()));
    EXPECT_EQ(video.nDecodeErrors, 0);
}

TEST_F(Mp4WriterTest, RemuxAddsTheSoundOfAPcmFileBesideTheVideo)
{
    // 60 pictures at 25 a second and 2.4 s of a 440 Hz tone in 16-bit PCM: the remuxed file holds both, the
    // sound in AAC, all of it. A sound file that does not open leaves the video alone.
    const Units &units = EncodedUnits(Codec::H264);
    const QString strRaw = Path("joined.h264");
    ASSERT_TRUE(WriteRawFile(strRaw, units));
    // 60 × 8000 / 25 = 19200 samples, 2.4 s.
    const int nSamples = static_cast<int>(units.size()) * 8000 / kFps;
    const std::vector<uint8_t> vecPcm = Pcm16Sine(0, nSamples, 8000);
    const QString strPcm = Path("joined.pcm");
    {
        QFile pcm(strPcm);
        ASSERT_TRUE(pcm.open(QIODevice::WriteOnly));
        // Raw little-endian samples with no header; the rate comes from nSampleRate.
        pcm.write(reinterpret_cast<const char *>(vecPcm.data()), static_cast<qint64>(vecPcm.size()));
    }
    for (const bool bSound : {true, false}) {
        SCOPED_TRACE(bSound ? "with sound" : "sound file missing");
        const QString strOut = Path(bSound ? "with_sound.mp4" : "without.mp4");
        // The QByteArray lives to the end of the iteration, so szPcmPath stays valid through
        // RemuxFile.
        const QByteArray pcm = (bSound ? strPcm : Path("absent.pcm")).toLocal8Bit();
        CMp4Writer::RemuxAudio audio;
        audio.szPcmPath = pcm.constData();
        audio.nSampleRate = 8000;
        {
            // This writer's own path differs from the remux output; only RemuxFile is used on it.
            CMp4Writer scratch(Path("scratch.mp4").toLocal8Bit().constData());
            EXPECT_EQ(scratch.RemuxFile(strRaw.toLocal8Bit().constData(), strOut.toLocal8Bit().constData(), kFps, &audio),
                      AVERROR_EOF);
        }
        const FileProbe probe = Probe(strOut);
        ASSERT_EQ(probe.vecStreams.size(), bSound ? 2u : 1u);
        const StreamProbe &video = probe.vecStreams[0];
        EXPECT_EQ(video.codec, AV_CODEC_ID_H264);
        EXPECT_EQ(video.nDecoded, static_cast<int>(units.size()));
        EXPECT_EQ(video.nDecodeErrors, 0);
        // The video duration is 60 / 25 = 2.4 s within 1 ms, with or without sound.
        EXPECT_NEAR(video.dDuration, units.size() / double(kFps), 0.001);
        if (!bSound)
            continue;
        const StreamProbe &sound = probe.vecStreams[1];
        EXPECT_EQ(sound.codec, AV_CODEC_ID_AAC);
        EXPECT_EQ(sound.nSampleRate, 8000);
        EXPECT_EQ(sound.nDecodeErrors, 0);
        EXPECT_GE(sound.nDecoded, nSamples);
        // Every sample of the PCM file is in the track, with less than one AAC frame of padding.
        EXPECT_LT(sound.nDecoded, nSamples + 1024);
        EXPECT_NEAR(sound.dRms, 5657.0, 600.0);
    }
}

TEST_F(Mp4WriterTest, RemuxCopiesOnlyTheVideoOfAFileWithAudio)
{
    const Units &units = EncodedUnits(Codec::H265);
    const QString strIn = Path("with_audio.mp4");
    const QString strOut = Path("video_only.mp4");
    int nSample = 0;
    {
        CMp4Writer writer(strIn.toLocal8Bit().constData());
        for (const auto &unit : units) {
            const FrameInfo frame = VideoFrame(unit, Codec::H265);
            // Return values are not checked here; the input only needs to end up with two tracks,
            // asserted below.
            writer.WriteFrame(&frame);
            // 320 samples per picture, 40 ms at 8000 Hz.
            const std::vector<uint8_t> vecAudio = AlawSine(nSample, 320, 8000);
            nSample += 320;
            const FrameInfo audio = AudioFrame(vecAudio, 14, 8000);
            writer.WriteFrame(&audio);
        }
    }
    ASSERT_EQ(Probe(strIn).vecStreams.size(), 2u);
    CMp4Writer scratch(Path("scratch.mp4").toLocal8Bit().constData());
    // The return value is not checked; the output is judged only by its single HEVC track decoding
    // fully.
    scratch.RemuxFile(strIn.toLocal8Bit().constData(), strOut.toLocal8Bit().constData());
    const FileProbe probe = Probe(strOut);
    ASSERT_EQ(probe.vecStreams.size(), 1u);
    EXPECT_EQ(probe.vecStreams[0].codec, AV_CODEC_ID_HEVC);
    EXPECT_EQ(probe.vecStreams[0].nDecoded, static_cast<int>(units.size()));
    EXPECT_EQ(probe.vecStreams[0].nDecodeErrors, 0);
}

TEST_F(Mp4WriterTest, RemuxRefusesAnInputWithThreeStreams)
{
    const Units &units = EncodedUnits(Codec::H264);
    for (int nStreams : {2, 3}) {
        // The same paths are reused, and removed at the end of each iteration.
        const QString strIn = Path("streams.ts");
        const QString strOut = Path("streams.mp4");
        ASSERT_TRUE(WriteTransportStream(strIn, units, nStreams));
        // Confirms the transport stream demuxer sees every stream written.
        ASSERT_EQ(Probe(strIn).vecStreams.size(), static_cast<size_t>(nStreams));
        CMp4Writer scratch(Path("scratch.mp4").toLocal8Bit().constData());
        scratch.RemuxFile(strIn.toLocal8Bit().constData(), strOut.toLocal8Bit().constData());
        // With three streams no output file may exist. With two, the output holds one video stream
        // with every picture.
        if (nStreams == 3) {
            EXPECT_FALSE(Exists(strOut));
        } else {
            const FileProbe probe = Probe(strOut);
            ASSERT_EQ(probe.vecStreams.size(), 1u);
            EXPECT_EQ(probe.vecStreams[0].nDecoded, static_cast<int>(units.size()));
        }
        QFile::remove(strIn);
        QFile::remove(strOut);
    }
    // An input that does not open: nothing is made either.
    CMp4Writer scratch(Path("scratch.mp4").toLocal8Bit().constData());
    // A missing input gives a negative return and no output file.
    EXPECT_LT(scratch.RemuxFile(Path("absent.h264").toLocal8Bit().constData(), Path("absent.mp4").toLocal8Bit().constData()), 0);
    EXPECT_FALSE(Exists(Path("absent.mp4")));
}

namespace {

// The access units of a raw stream file, read as libavformat cuts them.
Units RawUnits(const QString &strPath)
{
    Units units;
    AVFormatContext *pRaw = nullptr;
    if (avformat_open_input(&pRaw, strPath.toLocal8Bit().constData(), nullptr, nullptr) < 0)
        return units;
    AvInputPtr input(pRaw);
    // No stream info is looked up; the packets come as the raw demuxer cuts them, with its key
    // flag.
    AvPacketPtr packet = NewAvPacket();
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        // Each packet's bytes are copied, so the unit outlives the packet's unref.
        units.push_back({std::vector<uint8_t>(packet->data, packet->data + packet->size),
                         (packet->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(packet.get());
    }
    return units;
}

} // namespace

// Pictures with B-frames, fewer than the writer holds to learn their order and more, written frame by frame and
// remuxed from a raw file: every picture decoded, their times rising as they come out, the first at 0.
TEST_F(Mp4WriterTest, BFramePicturesAreShownInOrderHoweverFewThereAre)
{
    for (RealCameraStreams::Stream stream : {RealCameraStreams::Stream::H264BFrames, RealCameraStreams::Stream::H265BFrames}) {
        const RealCameraStreams::Info &info = RealCameraStreams::InfoOf(stream);
        // The stream's codec name chooses between the writer's H.265 and H.264 numbers.
        const bool bHevc = std::string(info.pCodec) == "hevc";
        std::string strError;
        const QString strSource = RealCameraStreams::Path(stream, &strError);
        // An empty path means the stream file is not available; strError says why.
        ASSERT_FALSE(strSource.isEmpty()) << strError;
        const Units all = RawUnits(strSource);
        // The demuxer must cut exactly the number of pictures the stream is known to hold.
        ASSERT_EQ(all.size(), static_cast<size_t>(info.nFrames));
        // The counts 1, 6 and 30 cover fewer pictures than the writer holds back, and more.
        for (size_t nCount : {size_t(1), size_t(6), size_t(30)}) {
            SCOPED_TRACE(std::string(info.pName) + " pictures " + std::to_string(nCount));
            const Units units(all.begin(), all.begin() + static_cast<long>(nCount));
            const QString strWritten = Path("written.mp4");
            {
                CMp4Writer writer(strWritten.toLocal8Bit().constData());
                for (const TestVideoEncoder::AccessUnit &unit : units) {
                    const FrameInfo frame = Mp4VideoFrame(unit.data, unit.bKey, bHevc ? CMp4Writer::kCodecH265
                                                                                      : CMp4Writer::kCodecH264,
                                                          info.nFrameRate, info.nWidth, info.nHeight);
                    ASSERT_EQ(writer.WriteFrame(&frame), 1);
                }
                // Finish is called explicitly here, and must report success, before the writer's
                // destructor runs.
                EXPECT_TRUE(writer.Finish());
            }
            const QString strRaw = Path(bHevc ? "raw.h265" : "raw.h264");
            {
                // Truncating makes a shorter count overwrite the longer file of an earlier loop.
                std::ofstream raw(strRaw.toStdString(), std::ios::binary | std::ios::trunc);
                for (const TestVideoEncoder::AccessUnit &unit : units)
                    raw.write(reinterpret_cast<const char *>(unit.data.data()), static_cast<std::streamsize>(unit.data.size()));
            }
            const QString strRemuxed = Path("remuxed.mp4");
            // This writer's path is the remux output, and it lives until the end of the iteration,
            // after both files are probed.
            CMp4Writer remux(strRemuxed.toLocal8Bit().constData());
            EXPECT_EQ(remux.RemuxFile(strRaw.toLocal8Bit().constData(), strRemuxed.toLocal8Bit().constData(),
                                      info.nFrameRate),
                      AVERROR_EOF);
            for (const QString &strFile : {strWritten, strRemuxed}) {
                SCOPED_TRACE(strFile.toStdString());
                // This is RecordTest's probe, not the fixture's Probe; it counts steps back in
                // picture times and the first picture's time.
                const RecordTest::MediaReport report = RecordTest::Probe(strFile);
                const std::string strReport = RecordTest::Describe(report);
                EXPECT_EQ(report.nVideoPackets, static_cast<int>(nCount)) << strReport;
                EXPECT_EQ(report.nPictures, static_cast<int>(nCount)) << strReport;
                EXPECT_EQ(report.nDecodeErrors, 0) << strReport;
                EXPECT_EQ(report.nStepsBack, 0) << strReport;
                EXPECT_NEAR(report.dFirstPicture, 0.0, 0.002) << strReport;
                // A cut inside a group of B-frames leaves the last anchor at its own time, after the missing ones.
                EXPECT_GE(report.dVideoDuration, static_cast<double>(nCount) / info.nFrameRate - 0.002) << strReport;
                // The upper bound allows up to nBFrames extra picture durations, from an anchor
                // left after the cut.
                EXPECT_LE(report.dVideoDuration, static_cast<double>(nCount + info.nBFrames) / info.nFrameRate + 0.002)
                    << strReport;
            }
        }
    }
}
