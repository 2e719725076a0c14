// The MP4 writer's file: its opening on the first key frame with its parameter sets, the video and sound streams
// it declares, and its end. The samples written into it are in CMp4WriterSamples.cpp, the remux of a raw file in
// CMp4WriterRemux.cpp.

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

namespace {

constexpr int kScratchSize = 500000;
constexpr AVRational kStreamTimeBase{1, 1000000};

// One NAL unit of an Annex B frame: where it starts (its start code included) and how long it is.
struct NalUnit
{
    int nStart = -1;
    int nLength = 0;
};

// The first NAL unit of the given type. The walk follows the units from the frame's first byte; a frame that
// does not begin with a start code has none.
NalUnit FindNal(const uint8_t *pData, int nLength, int nType, bool bHevc)
{
    NalUnit unit;
    if (!pData)
        return unit;
    int nPos = 0;
    while (nLength - nPos >= 3 && pData[nPos] == 0 && pData[nPos + 1] == 0) {
        int nCode = 0;
        if (pData[nPos + 2] == 1)
            nCode = 3;
        else if (nLength - nPos >= 4 && pData[nPos + 2] == 0 && pData[nPos + 3] == 1)
            nCode = 4;
        else
            break;
        // The unit runs to the next start code looked for from its fourth byte on, or to the end.
        int nEnd = nLength;
        for (int i = nPos + 3; i + 2 < nLength; ++i) {
            if (pData[i] == 0 && pData[i + 1] == 0 && pData[i + 2] == 1) {
                nEnd = (i > nPos + nCode && pData[i - 1] == 0) ? i - 1 : i;
                break;
            }
        }
        if (nPos + nCode < nEnd) {
            const uint8_t nHeader = pData[nPos + nCode];
            const int nUnitType = bHevc ? (nHeader >> 1) & 0x3F : nHeader & 0x1F;
            if (nUnitType == nType) {
                unit.nStart = nPos;
                unit.nLength = nEnd - nPos;
                return unit;
            }
        }
        if (nEnd <= nPos)
            break;
        nPos = nEnd;
    }
    return unit;
}

// Appends a unit to the parameter-set block with a 4-byte start code, the form the muxer turns into avcC/hvcC.
void AppendUnit(std::vector<uint8_t> &vecOut, const uint8_t *pData, const NalUnit &unit)
{
    int nSkip = pData[unit.nStart + 2] == 1 ? 3 : 4;
    static const uint8_t kStart[4] = {0, 0, 0, 1};
    vecOut.insert(vecOut.end(), kStart, kStart + 4);
    vecOut.insert(vecOut.end(), pData + unit.nStart + nSkip, pData + unit.nStart + unit.nLength);
}

} // namespace

CMp4Writer::CMp4Writer(const char *szPath)
    : m_strPath(szPath ? szPath : ""), m_vecScratch(kScratchSize), m_pPacket(av_packet_alloc())
{
}

CMp4Writer::~CMp4Writer()
{
    CloseOutput();
    m_pAac.reset();
    m_pConvert.reset();
    if (m_bCreatedFile && m_nVideoPackets == 0 && m_nAudioPackets == 0)
        std::remove(m_strPath.c_str());
}

int CMp4Writer::WriteFrame(const FrameInfo *pFrame)
{
    if (!pFrame)
        return 0;
    if (!m_pOutput) {
        if (pFrame->nFrameType == kFrameAudio) {
            // Audio ahead of the first key frame only sets up the audio stream.
            m_nChannels = pFrame->nChannels;
            m_nBitsPerSample = pFrame->nBitsPerSample;
            m_nSampleRate = pFrame->nSampleRate;
            return 0;
        }
        if (pFrame->nFrameType != kFrameVideo || pFrame->nSubType != 0 || pFrame->nWidth <= 0
            || pFrame->nHeight <= 0 || pFrame->nFrameRate <= 0)
            return 0;
        const int nOpen = OpenOutput(*pFrame);
        if (nOpen < 0) {
            // Pictures were offered and none can be written: the recording is not whole, whatever comes later.
            m_bOpenFailed = true;
            return nOpen;
        }
    }
    if (!pFrame->pData || pFrame->nLength <= 0)
        return 0;
    if (pFrame->nFrameType == kFrameVideo)
        return WriteVideo(*pFrame);
    if (pFrame->nFrameType == kFrameAudio)
        return WriteAudio(*pFrame);
    return 0;
}

int CMp4Writer::OpenOutput(const FrameInfo &frame)
{
    m_nVideoCodec = frame.nCodec;
    m_nWidth = frame.nWidth;
    m_nHeight = frame.nHeight;
    m_nFrameRate = frame.nFrameRate;
    m_nTimeBase = 0;
    m_nTimeBasePacket = 0;

    std::remove(m_strPath.c_str());
    AVFormatContext *pCtx = nullptr;
    avformat_alloc_output_context2(&pCtx, nullptr, nullptr, m_strPath.c_str());
    if (!pCtx)
        avformat_alloc_output_context2(&pCtx, nullptr, "mpeg", m_strPath.c_str());
    if (!pCtx)
        return -1;
    m_pOutput.reset(pCtx);
    av_dump_format(pCtx, 0, m_strPath.c_str(), 1);
    if (!(pCtx->oformat->flags & AVFMT_NOFILE)) {
        if (avio_open(&pCtx->pb, m_strPath.c_str(), AVIO_FLAG_WRITE) < 0) {
            printf("avio_open failed. \n");
            m_pOutput.reset();
            return -1;
        }
        m_bCreatedFile = true;
    }

    AddVideoStream(frame);
    AddAudioStream();

    m_bHeaderWritten = avformat_write_header(pCtx, nullptr) >= 0;
    if (!m_bHeaderWritten || m_nVideoStream < 0) {
        CloseOutput();
        return -2;
    }
    return 0;
}

void CMp4Writer::AddVideoStream(const FrameInfo &frame)
{
    const bool bHevc = frame.nCodec == kCodecH265;
    if (frame.nCodec != kCodecH264 && !bHevc)
        return;
    const NalUnit vps = bHevc ? FindNal(frame.pData, frame.nLength, 32, true) : NalUnit{};
    const NalUnit sps = FindNal(frame.pData, frame.nLength, bHevc ? 33 : 7, bHevc);
    const NalUnit pps = FindNal(frame.pData, frame.nLength, bHevc ? 34 : 8, bHevc);
    if (sps.nStart < 0 || pps.nStart < 0)
        return;

    AVStream *pStream = avformat_new_stream(m_pOutput.get(), nullptr);
    if (!pStream) {
        printf("mp4 could not allocate stream \n");
        return;
    }
    // The parameter sets become the stream's extra data, from which the muxer builds its avcC or hvcC box.
    std::vector<uint8_t> vecSets;
    if (vps.nStart >= 0)
        AppendUnit(vecSets, frame.pData, vps);
    AppendUnit(vecSets, frame.pData, sps);
    AppendUnit(vecSets, frame.pData, pps);
    AVCodecParameters *pPar = pStream->codecpar;
    pPar->extradata = static_cast<uint8_t *>(av_mallocz(vecSets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!pPar->extradata)
        return;
    std::memcpy(pPar->extradata, vecSets.data(), vecSets.size());
    pPar->extradata_size = static_cast<int>(vecSets.size());
    pPar->codec_type = AVMEDIA_TYPE_VIDEO;
    pPar->codec_id = bHevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    if (bHevc)
        pPar->codec_tag = MKTAG('h', 'v', 'c', '1');
    pPar->bit_rate = 12800;
    pPar->width = frame.nWidth;
    pPar->height = frame.nHeight;
    pPar->format = AV_PIX_FMT_YUV420P;
    pStream->time_base = kStreamTimeBase;
    pStream->avg_frame_rate = AVRational{frame.nFrameRate, 1};
    m_nVideoStream = pStream->index;
}

void CMp4Writer::AddAudioStream()
{
    if (m_nSampleRate <= 0) {
        m_nSampleRate = 8000;
        m_nChannels = 1;
    }
    const AVCodecID nId = m_pOutput->oformat->audio_codec;
    const AVCodec *pCodec = avcodec_find_encoder(nId);
    if (!pCodec) {
        printf("mp4 could not find encoder for '%s' \n", avcodec_get_name(nId));
        return;
    }
    printf("mp4 audio codec_id '%d' '%s' \n", static_cast<int>(nId), avcodec_get_name(nId));

    // The codec is opened before the stream is added: an empty stream would make the header fail and cost
    // the whole file its video.
    AvCodecContextPtr pCodecCtx(avcodec_alloc_context3(pCodec));
    if (!pCodecCtx)
        return;
    pCodecCtx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    pCodecCtx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    pCodecCtx->bit_rate = 64000;
    pCodecCtx->sample_rate = m_nSampleRate;
    pCodecCtx->time_base = AVRational{1, m_nSampleRate};
    av_channel_layout_default(&pCodecCtx->ch_layout, m_nChannels > 0 ? m_nChannels : 1);
    pCodecCtx->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    const int nErr = avcodec_open2(pCodecCtx.get(), pCodec, nullptr);
    if (nErr < 0) {
        printf("mp4 could not open audio codec[%d]\n", nErr);
        return;
    }
    AVStream *pStream = avformat_new_stream(m_pOutput.get(), nullptr);
    if (!pStream) {
        printf("mp4 could not allocate stream \n");
        return;
    }
    if (avcodec_parameters_from_context(pStream->codecpar, pCodecCtx.get()) < 0)
        return;
    pStream->time_base = AVRational{1, m_nSampleRate};
    m_pAudioCodec = std::move(pCodecCtx);
    m_nAudioStream = pStream->index;
}

bool CMp4Writer::Finish()
{
    CloseOutput();
    return !m_bWriteFailed && !m_bOpenFailed;
}

void CMp4Writer::NoteWriteError(int nError)
{
    if (nError < 0 && m_nWriteError == 0)
        m_nWriteError = nError;
    m_bWriteFailed = true;
}

void CMp4Writer::CloseOutput()
{
    if (m_pOutput && m_bHeaderWritten) {
        if (m_pOrder && !m_heldPictures.empty()) {
            std::vector<CPictureOrder::Placed> placed;
            m_pOrder->Flush(placed);
            WriteHeldPictures(placed);
        }
        DrainAudio();
        const int nTrailer = av_write_trailer(m_pOutput.get());
        if (nTrailer < 0)
            NoteWriteError(nTrailer);
    }
    // Closed here rather than by the owner, so that a write that fails at the last flush is seen.
    if (m_pOutput && m_pOutput->pb && !(m_pOutput->oformat->flags & AVFMT_NOFILE)) {
        const bool bErrorBefore = m_pOutput->pb->error < 0;
        const int nError = m_pOutput->pb->error;
        const int nClose = avio_closep(&m_pOutput->pb);
        if (m_bHeaderWritten && (bErrorBefore || nClose < 0))
            NoteWriteError(bErrorBefore ? nError : nClose);
    }
    m_pOutput.reset();
    m_bHeaderWritten = false;
    m_heldPictures.clear();
    m_pOrder.reset();
    m_nPtsShift = 0;
    m_pAudioCodec.reset();
    m_nVideoStream = -1;
    m_nAudioStream = -1;
    m_nSampleRate = 0;
}
