// The samples of the MP4 writer's file: pictures timed in decoding order with the composition offsets of their
// display order, and the sound encoded to AAC beside them.

#include "device/media/CMp4Writer.h"

#include "device/media/CAacEncoder.h"
#include "device/media/CAudioConvert.h"
#include "device/media/CPictureOrder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cstring>

namespace {

// Largest encoded audio frame written as a packet.
constexpr int kMaxAudioPacket = 40959;

} // namespace

int64_t CMp4Writer::VideoTimestamp(int nPacket) const
{
    const AVRational tb = m_pOutput->streams[m_nVideoStream]->time_base;
    int64_t nTs = m_nTimeBase + av_rescale_q(nPacket - m_nTimeBasePacket, AVRational{1, m_nFrameRate}, tb);
    if (nPacket % 3 == 0)
        ++nTs;
    else if (nPacket % 3 == 2)
        --nTs;
    return nTs;
}

int CMp4Writer::WriteVideo(const FrameInfo &frame)
{
    // Pictures of another codec than the stream's would make the rest of the file undecodable.
    if (m_nVideoStream < 0 || frame.nCodec != m_nVideoCodec)
        return 0;
    const bool bKey = frame.nSubType == 0;
    if (bKey && (frame.nWidth <= 0 || frame.nHeight <= 0 || frame.nFrameRate <= 0))
        return 0;
    if (bKey) {
        m_nWidth = frame.nWidth;
        m_nHeight = frame.nHeight;
    }
    if (!m_pOrder)
        m_pOrder = std::make_unique<CPictureOrder>(m_nVideoCodec == kCodecH265);
    std::vector<CPictureOrder::Placed> placed;
    if (m_pOrder->Settled()) {
        m_pOrder->Add(frame.pData, frame.nLength, bKey, placed);
        WriteVideoPacket(frame.pData, frame.nLength, bKey, frame.nFrameRate,
                         placed.empty() ? 0 : placed.back().nPresent - placed.back().nDecode);
        return 1;
    }
    // Held (a copy) until the first group has told the order.
    HeldPicture held;
    held.data.assign(frame.pData, frame.pData + frame.nLength);
    held.bKey = bKey;
    held.nFrameRate = frame.nFrameRate;
    m_heldPictures.push_back(std::move(held));
    const HeldPicture &last = m_heldPictures.back();
    m_pOrder->Add(last.data.data(), static_cast<int>(last.data.size()), bKey, placed);
    if (!placed.empty())
        WriteHeldPictures(placed);
    return 1;
}

void CMp4Writer::WriteHeldPictures(const std::vector<CPictureOrder::Placed> &placed)
{
    // The held pictures and their places go in the same order; the first picture shown begins the file at 0.
    if (m_nVideoPackets == 0 && m_pOrder && m_pOrder->Delay() > 0)
        m_nPtsShift = VideoTimestamp(m_pOrder->Delay());
    for (size_t i = 0; !m_heldPictures.empty(); ++i) {
        const HeldPicture &h = m_heldPictures.front();
        WriteVideoPacket(h.data.data(), static_cast<int>(h.data.size()), h.bKey, h.nFrameRate,
                         i < placed.size() ? placed[i].nPresent - placed[i].nDecode : 0);
        m_heldPictures.pop_front();
    }
}

void CMp4Writer::WriteVideoPacket(const uint8_t *pData, int nLength, bool bKey, int nFrameRate, int64_t nOffset)
{
    if (bKey && nFrameRate > 0 && nFrameRate != m_nFrameRate) {
        // Another frame rate goes on from where the next frame was due, so the timeline never runs back.
        const AVRational tb = m_pOutput->streams[m_nVideoStream]->time_base;
        m_nTimeBase += av_rescale_q(m_nVideoPackets - m_nTimeBasePacket, AVRational{1, m_nFrameRate}, tb);
        m_nTimeBasePacket = m_nVideoPackets;
        m_nFrameRate = nFrameRate;
    }
    AVPacket *pPkt = m_pPacket.get();
    av_packet_unref(pPkt);
    // Not reference-counted: the muxer makes its own copy.
    pPkt->data = const_cast<uint8_t *>(pData);
    pPkt->size = nLength;
    pPkt->flags = bKey ? AV_PKT_FLAG_KEY : 0;
    pPkt->stream_index = m_nVideoStream;
    // Decoded in the order given, shown in the order of the pictures: pts = dts + the composition offset.
    pPkt->dts = VideoTimestamp(m_nVideoPackets) - m_nPtsShift;
    pPkt->pts = nOffset > 0 ? VideoTimestamp(m_nVideoPackets + static_cast<int>(nOffset)) - m_nPtsShift : pPkt->dts;
    pPkt->duration = av_rescale_q(1, AVRational{1, m_nFrameRate}, m_pOutput->streams[m_nVideoStream]->time_base);
    const int nWrite = av_interleaved_write_frame(m_pOutput.get(), pPkt);
    if (nWrite < 0) {
        printf("mp4 cannot write frame[%d]\n", m_nVideoPackets);
        NoteWriteError(nWrite);
    } else {
        ++m_nVideoPackets;
    }
    av_packet_unref(pPkt);
}

int CMp4Writer::OpenAudioEncoder(const FrameInfo &frame)
{
    auto pAac = std::make_unique<CAacEncoder>();
    int nInputSamples = 0;
    int nMaxOutput = 0;
    if (!pAac->Open(frame.nSampleRate, frame.nChannels, nInputSamples, nMaxOutput))
        return -1;
    m_pConvert = std::make_unique<CAudioConvert>();
    m_nInputSamples = nInputSamples;
    m_vecAacOut.assign(static_cast<size_t>(nMaxOutput), 0);
    // The converter always yields 16-bit samples, whatever the record's bits per sample.
    m_vecPcmBlock.assign(static_cast<size_t>(nInputSamples), 0);
    m_nPcmBlockSize = nInputSamples * 2;
    m_nPcmFill = 0;
    m_pAac = std::move(pAac);
    return 0;
}

int CMp4Writer::WriteAudio(const FrameInfo &frame)
{
    if (!m_pAac && OpenAudioEncoder(frame) < 0)
        return -1;
    if (!EncoderFitsStream())
        return 0;
    const int nBytes = m_pConvert->ToPcm16(frame.pData, frame.nLength, m_vecScratch.data(),
                                           static_cast<int>(m_vecScratch.size()), frame.nCodec);
    if (nBytes <= 0)
        return 0;
    auto *pBlock = reinterpret_cast<uint8_t *>(m_vecPcmBlock.data());
    int nDone = 0;
    // A chunk may span several blocks: each full block is encoded, the rest waits for the next record.
    while (nDone < nBytes) {
        const int nCopy = std::min(nBytes - nDone, m_nPcmBlockSize - m_nPcmFill);
        std::memcpy(pBlock + m_nPcmFill, m_vecScratch.data() + nDone, static_cast<size_t>(nCopy));
        m_nPcmFill += nCopy;
        nDone += nCopy;
        if (m_nPcmFill < m_nPcmBlockSize)
            break;
        const int nOut = m_pAac->Encode(m_vecPcmBlock.data(), m_nInputSamples, m_vecAacOut.data(),
                                        static_cast<int>(m_vecAacOut.size()));
        if (nOut >= 1 && nOut <= kMaxAudioPacket)
            WriteAudioPacket(m_vecAacOut.data(), nOut);
        m_nPcmFill = 0;
    }
    return 1;
}

bool CMp4Writer::EncoderFitsStream() const
{
    // Encoded frames only suit an AAC stream of the same rate and channels; anything else would play wrong.
    return m_pAac && m_nAudioStream >= 0 && m_pAudioCodec && m_pAudioCodec->codec_id == AV_CODEC_ID_AAC
           && m_pAac->SampleRate() == m_pAudioCodec->sample_rate
           && m_pAac->Channels() == m_pAudioCodec->ch_layout.nb_channels;
}

void CMp4Writer::DrainAudio()
{
    if (!EncoderFitsStream())
        return;
    // The block still filling and the frames the encoder holds back: without them every file would lose the
    // last fifth of a second of its sound.
    const int nMax = static_cast<int>(m_vecAacOut.size());
    int nOut = m_pAac->Encode(m_vecPcmBlock.data(), m_nPcmFill / 2, m_vecAacOut.data(), nMax);
    m_nPcmFill = 0;
    for (;;) {
        if (nOut >= 1 && nOut <= kMaxAudioPacket)
            WriteAudioPacket(m_vecAacOut.data(), nOut);
        else if (nOut < 0)
            return;
        nOut = m_pAac->Flush(m_vecAacOut.data(), nMax);
        if (nOut == 0)
            return;
    }
}

int CMp4Writer::WriteAudioPacket(const uint8_t *pData, int nLength)
{
    if (m_nAudioStream < 0)
        return -1;
    AVPacket *pPkt = m_pPacket.get();
    av_packet_unref(pPkt);
    pPkt->data = const_cast<uint8_t *>(pData);
    pPkt->size = nLength;
    pPkt->flags = AV_PKT_FLAG_KEY;
    pPkt->stream_index = m_nAudioStream;
    const AVRational rate{1, m_pAac->SampleRate()};
    const AVRational tb = m_pOutput->streams[m_nAudioStream]->time_base;
    // The encoder's own timing: its start-up delay plays before 0 (the muxer's edit list hides it), so that the
    // sound starts with the first picture, and the last frame lasts only as long as the sound it holds.
    pPkt->pts = pPkt->dts = av_rescale_q(m_pAac->FramePts(), rate, tb);
    pPkt->duration = av_rescale_q(m_pAac->FrameDuration(), rate, tb);
    int nRet = av_interleaved_write_frame(m_pOutput.get(), pPkt);
    av_packet_unref(pPkt);
    if (nRet < 0) {
        printf("Cannot write Audio frame\n");
        NoteWriteError(nRet);
        return -1;
    }
    ++m_nAudioPackets;
    return 0;
}
