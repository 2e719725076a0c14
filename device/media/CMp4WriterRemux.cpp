// The remux of a raw recording: its video stream copied into a new MP4 file, timed at the recording's frame rate,
// with the sound of a PCM file encoded to AAC beside it.

#include "device/media/CMp4Writer.h"

#include "device/media/CAacEncoder.h"
#include "device/media/CAudioConvert.h"
#include "device/media/CPictureOrder.h"
#include "platform/FilePtr.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

// Resets the remux counters, opens the input, builds the output in m_pOutput with the first video
// stream found in the input plus an optional AAC stream, then reads packets, places them in
// display order through CPictureOrder and writes them with their sound. Returns the read loop's
// final status, or the write error.
int CMp4Writer::RemuxFile(const char *szInput, const char *szOutput, int nFrameRate, const RemuxAudio *pAudio)
{
    // Cleared so that a second remux on the same writer starts its timeline at 0 and is not failed
    // by an earlier write error.
    m_nRemuxDuration = 0;
    m_nRemuxPackets = 0;
    m_nRemuxAudioSamples = 0;
    m_bWriteFailed = false;
    m_nWriteError = 0;
    AVFormatContext *pRawIn = nullptr;
    int nRet = avformat_open_input(&pRawIn, szInput, nullptr, nullptr);
    if (nRet < 0)
        return nRet;
    AvInputPtr pIn(pRawIn);
    nRet = avformat_find_stream_info(pIn.get(), nullptr);
    if (nRet < 0)
        return nRet;
    // Input with more than two streams is refused with -1, before anything is opened for output.
    if (pIn->nb_streams > 2)
        return -1;
    int nVideo = -1;
    for (unsigned i = 0; i < pIn->nb_streams; ++i) {
        if (pIn->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            nVideo = static_cast<int>(i);
    }
    if (nVideo < 0)
        return -1;
    AVStream *pInStream = pIn->streams[nVideo];

    // The output is this writer's own while the remux runs, so that its sound goes through the AAC path.
    CloseOutput();
    // A new encoder then opens on the first WriteAudio at the remux's rate and channels; the fill
    // is cleared so that no leftover block bytes are encoded.
    m_pAac.reset();
    m_nAudioPackets = 0;
    m_nPcmFill = 0;
    AVFormatContext *pRawOut = nullptr;
    // The format is guessed from the output name alone, with no fallback format.
    avformat_alloc_output_context2(&pRawOut, nullptr, nullptr, szOutput);
    if (!pRawOut)
        return -1;
    m_pOutput.reset(pRawOut);
    AVFormatContext *pOut = pRawOut;
    // The first stream added, so its index is 0, which writeVideo relies on.
    AVStream *pOutStream = avformat_new_stream(pOut, avcodec_find_encoder(pInStream->codecpar->codec_id));
    if (!pOutStream || avcodec_parameters_copy(pOutStream->codecpar, pInStream->codecpar) < 0) {
        CloseOutput();
        return -1;
    }
    // Cleared so the muxer picks the tag that suits the output container.
    pOutStream->codecpar->codec_tag = 0;
    FilePtr pPcm;
    // With no path, a rate of 0 or a PCM file that fails to open, the remux goes on with video
    // only.
    if (pAudio && pAudio->szPcmPath && pAudio->nSampleRate > 0)
        pPcm.reset(std::fopen(pAudio->szPcmPath, "rb"));
    // AddAudioStream reads these members, so they are set first.
    if (pPcm) {
        m_nSampleRate = pAudio->nSampleRate;
        m_nChannels = std::max(1, pAudio->nChannels);
        m_nBitsPerSample = 16;
        AddAudioStream();
    }
    if (!(pOut->oformat->flags & AVFMT_NOFILE) && avio_open(&pOut->pb, szOutput, AVIO_FLAG_WRITE) < 0) {
        CloseOutput();
        return -1;
    }
    // The output time base is read only after the header, since writing the header may change a
    // stream's time base.
    m_bHeaderWritten = avformat_write_header(pOut, nullptr) >= 0;
    if (!m_bHeaderWritten) {
        CloseOutput();
        return -1;
    }
    // False when AddAudioStream could not add a stream; the PCM file is then never read.
    const bool bSound = pPcm && m_nAudioStream >= 0;

    AvPacketPtr pPkt(av_packet_alloc());
    if (!pPkt) {
        CloseOutput();
        return -1;
    }
    const AVRational inTb = pInStream->time_base;
    const AVRational outTb = pOutStream->time_base;
    // Rounds away from zero, and passes AV_NOPTS_VALUE and the int64 extremes through unchanged.
    const auto nRound = static_cast<AVRounding>(AV_ROUND_INF | AV_ROUND_PASS_MINMAX);
    // The decoding time of packet n at the given frame rate (the small alternation keeps what files had).
    auto frameTime = [&](int64_t n) {
        // Used only when nFrameRate > 0. At 25 fps and a 1/1000 base: n=3 gives 120+1=121, n=4
        // gives 160, n=5 gives 200-1=199.
        const AVRational frameTb{1, nFrameRate};
        int64_t nTs = av_rescale_q(n, frameTb, outTb);
        if (n % 3 == 0)
            ++nTs;
        else if (n % 3 == 2)
            --nTs;
        return nTs;
    };
    // The raw file knows no presentation times: the pictures' order gives them. Packets wait for their places
    // while the first group tells the order.
    CPictureOrder order(pInStream->codecpar->codec_id == AV_CODEC_ID_HEVC);
    // Packets in decoding order, paired one to one with the entries of placed.
    std::deque<AvPacketPtr> held;
    std::vector<CPictureOrder::Placed> placed;
    int64_t nShift = 0;
    auto writeVideo = [&](AVPacket *pVideo, int64_t nOffset) {
        int64_t nTs = 0, nPts = 0;
        if (nFrameRate > 0) {
            const AVRational frameTb{1, nFrameRate};
            nTs = frameTime(m_nRemuxPackets);
            // The difference of rescaled boundaries, so the durations add up exactly without
            // drift: 30 fps at 1/1000 gives 33, 34, 33.
            pVideo->duration = av_rescale_q(m_nRemuxPackets + 1, frameTb, outTb) - av_rescale_q(m_nRemuxPackets, frameTb, outTb);
            // A zero or negative offset leaves pts equal to dts.
            nPts = nOffset > 0 ? frameTime(m_nRemuxPackets + nOffset) : nTs;
        } else {
            pVideo->duration = av_rescale_q_rnd(pVideo->duration, inTb, outTb, nRound);
            // A missing dts falls back to the sum of the durations written so far.
            nTs = pVideo->dts == AV_NOPTS_VALUE ? m_nRemuxDuration : av_rescale_q_rnd(pVideo->dts, inTb, outTb, nRound);
            if (m_nRemuxPackets % 3 == 0)
                ++nTs;
            else if (m_nRemuxPackets % 3 == 2)
                --nTs;
            nPts = nTs + nOffset * pVideo->duration;
        }
        // Taken once, from the first packet's pts when pictures are reordered, and subtracted from
        // every time, so that packet's pts becomes 0.
        if (m_nRemuxPackets == 0 && order.Delay() > 0)
            nShift = nPts;
        pVideo->dts = nTs - nShift;
        pVideo->pts = nPts - nShift;
        pVideo->stream_index = 0;
        pVideo->pos = -1;
        m_nRemuxDuration += pVideo->duration;
        // Computed before writing, since the muxer takes the packet's contents and leaves it
        // blank.
        const int64_t nEnd = pVideo->dts + pVideo->duration;
        const int nWrite = av_interleaved_write_frame(pOut, pVideo);
        if (nWrite < 0)
            NoteWriteError(nWrite);
        av_packet_unref(pVideo);
        // The sound is then read up to this picture's end, converted to samples; a negative end
        // counts as 0.
        ++m_nRemuxPackets;
        // The sound that plays with this picture, so that the file stays interleaved.
        if (bSound)
            RemuxAudioUntil(pPcm.get(), *pAudio, av_rescale_q(std::max<int64_t>(nEnd, 0), outTb, AVRational{1, pAudio->nSampleRate}));
    };
    // Places left over once held is empty are dropped; packets still waiting for a place stay
    // held.
    auto writePlaced = [&] {
        for (const CPictureOrder::Placed &p : placed) {
            if (held.empty())
                break;
            writeVideo(held.front().get(), p.nPresent - p.nDecode);
            held.pop_front();
        }
        placed.clear();
    };
    // EAGAIN is retried; any other negative status ends the loop and stays in nRet (AVERROR_EOF at
    // the input's end).
    for (;;) {
        nRet = av_read_frame(pIn.get(), pPkt.get());
        if (nRet == AVERROR(EAGAIN))
            continue;
        if (nRet < 0)
            break;
        if (pPkt->stream_index != nVideo) {
            av_packet_unref(pPkt.get());
            continue;
        }
        AvPacketPtr pHeld(av_packet_alloc());
        if (!pHeld) {
            av_packet_unref(pPkt.get());
            continue;
        }
        // Leaves pPkt blank for the next read.
        av_packet_move_ref(pHeld.get(), pPkt.get());
        held.push_back(std::move(pHeld));
        order.Add(held.back()->data, held.back()->size, (held.back()->flags & AV_PKT_FLAG_KEY) != 0, placed);
        writePlaced();
    }
    // Gives places to the packets still held once the input has ended.
    order.Flush(placed);
    writePlaced();
    if (bSound)
        RemuxAudioUntil(pPcm.get(), *pAudio, INT64_MAX);
    CloseOutput();  // the sound drained, the trailer written
    // A file that could not be written whole is a failure, however far the input was read.
    if (m_bWriteFailed)
        return m_nWriteError < 0 && m_nWriteError != AVERROR_EOF ? m_nWriteError : AVERROR(EIO);
    return nRet;
}

// Reads whole samples of every channel, in chunks of up to 4096 bytes, until nUntilSamples or the
// end of the file; m_nRemuxAudioSamples carries the position from one call to the next.
void CMp4Writer::RemuxAudioUntil(std::FILE *pPcm, const RemuxAudio &audio, int64_t nUntilSamples)
{
    const int nChannels = std::max(1, audio.nChannels);
    const size_t nSampleBytes = 2 * static_cast<size_t>(nChannels);
    uint8_t chunk[4096];
    while (m_nRemuxAudioSamples < nUntilSamples) {
        const size_t nWant = static_cast<size_t>(
            std::min<int64_t>(nUntilSamples - m_nRemuxAudioSamples, static_cast<int64_t>(sizeof chunk / nSampleBytes)));
        const size_t nRead = std::fread(chunk, nSampleBytes, nWant, pPcm);
        if (nRead == 0)
            return;
        FrameInfo frame;
        frame.pData = chunk;
        frame.nLength = static_cast<int>(nRead * nSampleBytes);
        frame.nFrameType = kFrameAudio;
        frame.nCodec = CAudioConvert::kPcm16;
        frame.nChannels = nChannels;
        frame.nBitsPerSample = 16;
        frame.nSampleRate = audio.nSampleRate;
        // The first call opens the encoder at this rate and channel count.
        WriteAudio(frame);
        m_nRemuxAudioSamples += static_cast<int64_t>(nRead);
    }
}
