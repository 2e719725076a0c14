#include "standin/pavline/VideoDecoder.h"

#include "platform/stream_block.h"
#include "standin/pavline/UnitBufferPool.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {

// Pictures up to this size decode in a frame interval on one core, with room to spare (1280x720 and a little).
constexpr int64_t kOneThreadPixels = 1150000;
// Up to this size (3840x2160 and a little) two frame threads keep up with 30 pictures a second where one core
// decodes 20; beyond it three. Each thread more holds every picture back by one more frame interval.
constexpr int64_t kTwoThreadsPixels = 8400000;
// H.264 decodes in about half H.265's time: a big H.264 picture gets frame threads only once one core is seen to
// take more than this share of a frame interval (over at least kMeasured pictures); each frame thread costs a frame
// interval of delay and some CPU.
constexpr double kBusyShare = 0.6;
constexpr int kMeasured = 8;
// Units the decoder may hold beyond its reordering and its frame threads before their times are taken as of units
// that gave no picture.
constexpr int kHeldSlack = 2;

AVCodecID CodecId(uint8_t nCodec)
{
    return nCodec == StreamBlock::kCodecH265   ? AV_CODEC_ID_HEVC
           : nCodec == StreamBlock::kCodecH264 ? AV_CODEC_ID_H264
                                               : AV_CODEC_ID_NONE;
}

// The picture size that a key frame's parameter sets give, read by libavcodec's parser without decoding.
bool KeyFrameSize(uint8_t nCodec, const std::vector<uint8_t> &data, int &nWidth, int &nHeight)
{
    nWidth = nHeight = 0;
    const AVCodecID eId = CodecId(nCodec);
    AVCodecParserContext *pParser = eId == AV_CODEC_ID_NONE ? nullptr : av_parser_init(eId);
    if (!pParser)
        return false;
    pParser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    AvCodecContextPtr pContext(avcodec_alloc_context3(nullptr));
    if (pContext && !data.empty()) {
        uint8_t *pOut = nullptr;
        int nOut = 0;
        av_parser_parse2(pParser, pContext.get(), &pOut, &nOut, data.data(), static_cast<int>(data.size()),
                         AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        nWidth = pParser->width;
        nHeight = pParser->height;
    }
    av_parser_close(pParser);
    return nWidth > 0 && nHeight > 0;
}

} // namespace

VideoDecoder::VideoDecoder(UnitBufferPool *pBuffers, int nMaxThreads)
    : m_pBuffers(pBuffers)
    , m_nMaxThreads(std::max(1, nMaxThreads))
    , m_pPacket(NewAvPacket())
{
}

VideoDecoder::~VideoDecoder() = default;

int VideoDecoder::ThreadsFor(int nWidth, int nHeight, int nMaxThreads)
{
    const int64_t nPixels = static_cast<int64_t>(std::max(0, nWidth)) * std::max(0, nHeight);
    const int n = nPixels <= kOneThreadPixels ? 1 : nPixels <= kTwoThreadsPixels ? 2 : 3;
    return std::max(1, std::min(n, nMaxThreads));
}

bool VideoDecoder::Open(uint8_t nCodec, int nThreads)
{
    m_pContext.reset();
    m_nCodec = 0;
    m_nThreads = 1;
    m_bDraining = false;
    m_times.Clear();
    m_dDecodeMs = 0;
    m_nMeasured = 0;
    const AVCodecID eId = CodecId(nCodec);
    const AVCodec *pCodec = eId == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(eId);
    if (!pCodec)
        return false;
    AvCodecContextPtr pContext(avcodec_alloc_context3(pCodec));
    if (!pContext)
        return false;
    // Small pictures decode on the port's worker alone; a big one has frame threads besides.
    pContext->thread_count = nThreads;
    pContext->thread_type = nThreads > 1 ? FF_THREAD_FRAME : 0;
    pContext->pkt_timebase = AVRational{1, 1000};
    if (avcodec_open2(pContext.get(), pCodec, nullptr) < 0)
        return false;
    m_pContext = std::move(pContext);
    m_nCodec = nCodec;
    m_nThreads = nThreads;
    return true;
}

bool VideoDecoder::FitThreads(const MediaUnit &unit)
{
    int nWidth = 0, nHeight = 0;
    if (m_nMaxThreads <= 1 || !KeyFrameSize(unit.nCodec, unit.data, nWidth, nHeight))
        return m_pContext || Open(unit.nCodec, 1);
    int nThreads = ThreadsFor(nWidth, nHeight, m_nMaxThreads);
    if (unit.nCodec == StreamBlock::kCodecH264 && nThreads > 1 && m_nThreads == 1) {
        const double dIntervalMs = 1000.0 / (unit.nFrameRate > 0 ? unit.nFrameRate : 25);
        if (!m_pContext || m_nMeasured < kMeasured || m_dDecodeMs <= kBusyShare * dIntervalMs)
            nThreads = 1;
    }
    if (m_pContext && nThreads == m_nThreads)
        return true;
    if (m_pContext) {
        // Opened anew at a key frame, nothing after it lost: what the decoder holds comes out first.
        avcodec_send_packet(m_pContext.get(), nullptr);
        while (AvFramePtr pFrame = ReceiveDecoded())
            m_ready.push_back(std::move(pFrame));
    }
    return Open(unit.nCodec, nThreads);
}

void VideoDecoder::Stamp(AVFrame *pFrame)
{
    const int64_t nOwn = pFrame->pts != AV_NOPTS_VALUE ? pFrame->pts : pFrame->best_effort_timestamp;
    pFrame->pts = m_times.Next(nOwn);
}

static_assert(MediaUnit::kPadding >= AV_INPUT_BUFFER_PADDING_SIZE, "the decoder reads past the unit's bytes");

AVBufferRef *VideoDecoder::Lend(MediaUnit &unit)
{
    Lent *pLent = nullptr;
    for (const std::unique_ptr<Lent> &p : m_lent)
        if (!p->bOut) {
            pLent = p.get();
            break;
        }
    if (!pLent) {
        m_lent.push_back(std::make_unique<Lent>());
        pLent = m_lent.back().get();
        pLent->pOwner = this;
    }
    pLent->bytes.swap(unit.data);
    unit.data.clear();
    const size_t nSize = pLent->bytes.size();
    // Within the room the input reserved: no new allocation, no copy.
    pLent->bytes.resize(nSize + MediaUnit::kPadding, 0);
    AVBufferRef *pBuffer = av_buffer_create(pLent->bytes.data(), static_cast<int>(pLent->bytes.size()), &GiveBack,
                                            pLent, 0);
    if (pBuffer)
        pLent->bOut = true;
    return pBuffer;
}

void VideoDecoder::GiveBack(void *pOpaque, uint8_t *)
{
    Lent *pLent = static_cast<Lent *>(pOpaque);
    pLent->bOut = false;
    if (pLent->pOwner->m_pBuffers)
        pLent->pOwner->m_pBuffers->Give(std::move(pLent->bytes));
    else
        pLent->bytes.clear();
}

bool VideoDecoder::Send(MediaUnit &unit)
{
    if (m_bDraining)
        Flush();
    if (!m_pContext || unit.nCodec != m_nCodec) {
        m_pContext.reset();
        if (!(unit.bKeyFrame ? FitThreads(unit) : Open(unit.nCodec, 1)))
            return false;
    } else if (unit.bKeyFrame && m_nMaxThreads > 1 && !FitThreads(unit)) {
        return false;
    }
    if (!m_pPacket || unit.data.empty() || unit.data.size() > static_cast<size_t>(INT32_MAX) - MediaUnit::kPadding)
        return false;
    av_packet_unref(m_pPacket.get());
    const int nSize = static_cast<int>(unit.data.size());
    m_pPacket->buf = Lend(unit);
    if (!m_pPacket->buf)
        return false;
    m_pPacket->data = m_pPacket->buf->data;
    m_pPacket->size = nSize;
    m_pPacket->pts = unit.nTimeMs;
    m_pPacket->dts = AV_NOPTS_VALUE;
    if (unit.bKeyFrame)
        m_pPacket->flags |= AV_PKT_FLAG_KEY;
    const int64_t nTimeMs = unit.nTimeMs;
    const auto start = std::chrono::steady_clock::now();
    int nRet = avcodec_send_packet(m_pContext.get(), m_pPacket.get());
    if (m_nThreads == 1 && nRet >= 0) {
        // On one thread the picture is decoded within the call.
        const double dMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        m_dDecodeMs = m_nMeasured == 0 ? dMs : 0.875 * m_dDecodeMs + 0.125 * dMs;
        ++m_nMeasured;
    }
    if (nRet == AVERROR(EAGAIN)) {
        // Its pictures must be taken first: they wait here for the caller.
        while (AvFramePtr pFrame = ReceiveDecoded())
            m_ready.push_back(std::move(pFrame));
        nRet = avcodec_send_packet(m_pContext.get(), m_pPacket.get());
    }
    av_packet_unref(m_pPacket.get());
    if (nRet < 0)
        return false;
    m_times.Sent(nTimeMs);
    return true;
}

void VideoDecoder::SendEnd()
{
    if (m_pContext && !m_bDraining) {
        avcodec_send_packet(m_pContext.get(), nullptr);
        m_bDraining = true;
    }
}

AvFramePtr VideoDecoder::Receive()
{
    if (!m_ready.empty()) {
        AvFramePtr pFrame = std::move(m_ready.front());
        m_ready.pop_front();
        return pFrame;
    }
    return ReceiveDecoded();
}

AvFramePtr VideoDecoder::ReceiveDecoded()
{
    if (!m_pContext)
        return nullptr;
    // A frame that came back empty is kept for the next call rather than made anew.
    AvFramePtr pFrame = m_pSpare ? std::move(m_pSpare) : NewAvFrame();
    if (!pFrame)
        return nullptr;
    const int nRet = avcodec_receive_frame(m_pContext.get(), pFrame.get());
    if (nRet < 0) {
        m_pSpare = std::move(pFrame);
        if (nRet == AVERROR(EAGAIN))
            m_times.Trim(static_cast<size_t>(std::max(0, m_pContext->has_b_frames) + m_nThreads - 1 + kHeldSlack));
        return nullptr;
    }
    Stamp(pFrame.get());
    return pFrame;
}

void VideoDecoder::Flush()
{
    m_times.Clear();
    m_ready.clear();
    if (!m_pContext)
        return;
    // A drained decoder takes input again once flushed.
    avcodec_flush_buffers(m_pContext.get());
    m_bDraining = false;
}
