#include "device/media/CPictureOrder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace {

// The parser reads whole access units from a copy with the padding libavcodec's readers may look into.
bool Parse(AVCodecParserContext *pParser, AVCodecContext *pContext, const uint8_t *pData, int nLength,
           std::vector<uint8_t> &padded)
{
    if (!pParser || !pContext || !pData || nLength <= 0)
        return false;
    padded.resize(static_cast<size_t>(nLength) + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(padded.data(), pData, static_cast<size_t>(nLength));
    std::memset(padded.data() + nLength, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    uint8_t *pOut = nullptr;
    int nOut = 0;
    av_parser_parse2(pParser, pContext, &pOut, &nOut, padded.data(), nLength, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    return true;
}

AVCodecParserContext *NewParser(bool bHevc)
{
    AVCodecParserContext *pParser = av_parser_init(bHevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    // Each call brings one whole access unit.
    if (pParser)
        pParser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    return pParser;
}

// Floor division, so that a count below the key frame's (a picture shown before it) places before it too.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

} // namespace

constexpr int CPictureOrder::kHeldMost;
constexpr int CPictureOrder::kNoOrder;

void CPictureOrder::ParserDeleter::operator()(AVCodecParserContext *p) const { av_parser_close(p); }

void CPictureOrder::ContextDeleter::operator()(AVCodecContext *p) const { avcodec_free_context(&p); }

CPictureOrder::CPictureOrder(bool bHevc)
    : m_bHevc(bHevc), m_pParser(NewParser(bHevc)), m_pContext(avcodec_alloc_context3(nullptr))
{
}

CPictureOrder::~CPictureOrder() = default;

int CPictureOrder::ReadPoc(const uint8_t *pData, int nLength)
{
    if (!m_pParser || !m_pContext)
        return kNoOrder;
    // The parser sets the count only when it has read a picture's slice header.
    m_pParser->output_picture_number = kNoOrder;
    if (!Parse(m_pParser.get(), m_pContext.get(), pData, nLength, m_padded))
        return kNoOrder;
    return m_pParser->output_picture_number;
}

void CPictureOrder::Add(const uint8_t *pData, int nLength, bool bKeyFrame, std::vector<Placed> &placed)
{
    const int64_t nDecode = m_nDecoded++;
    const int nPoc = ReadPoc(pData, nLength);
    if (m_bSettled) {
        placed.push_back(Placed{nDecode, Place(nDecode, nPoc, bKeyFrame)});
        return;
    }
    // Once a group has ended (a key frame after one), or enough pictures are known, the step and the delay are
    // known too.
    const bool bGroupEnded =
        bKeyFrame && nPoc != kNoOrder &&
        std::any_of(m_held.begin(), m_held.end(), [](const Held &h) { return h.bKey && h.nPoc != kNoOrder; });
    m_held.push_back(Held{nDecode, nPoc, bKeyFrame});
    if (static_cast<int>(m_held.size()) >= kHeldMost || bGroupEnded)
        Settle(placed);
}

void CPictureOrder::Flush(std::vector<Placed> &placed)
{
    if (!m_bSettled)
        Settle(placed);
}

void CPictureOrder::Settle(std::vector<Placed> &placed)
{
    m_bSettled = true;
    if (m_held.empty())
        return;
    // The step: what every count of a group differs from its key frame's by (2 a frame in most H.264 streams,
    // 1 in H.265 ones).
    int64_t nStep = 0;
    int64_t nKeyPoc = kNoOrder;
    for (const Held &h : m_held) {
        if (h.nPoc == kNoOrder)
            continue;
        if (h.bKey || nKeyPoc == kNoOrder)
            nKeyPoc = h.nPoc;
        nStep = std::gcd(nStep, std::abs(static_cast<int64_t>(h.nPoc) - nKeyPoc));
    }
    m_nStep = nStep > 0 && nStep <= INT32_MAX ? static_cast<int>(nStep) : 1;
    // The delay: how many pictures the one decoded furthest ahead of its place is decoded before it is shown.
    m_nDelay = 0;
    m_nKeyDecode = m_held.front().nDecode;
    m_nKeyPoc = m_held.front().nPoc;
    for (const Held &h : m_held) {
        const int64_t nSlot = Slot(h.nDecode, h.nPoc, h.bKey);
        m_nDelay = static_cast<int>(std::max<int64_t>(m_nDelay, h.nDecode - nSlot));
    }
    m_nKeyDecode = m_held.front().nDecode;
    m_nKeyPoc = m_held.front().nPoc;
    for (const Held &h : m_held)
        placed.push_back(Placed{h.nDecode, Place(h.nDecode, h.nPoc, h.bKey)});
    m_held.clear();
    m_held.shrink_to_fit();
}

int64_t CPictureOrder::Slot(int64_t nDecode, int nPoc, bool bKey)
{
    if (nPoc == kNoOrder)
        return nDecode;
    // The first picture with a count stands for the key frame when the key frame's own could not be read.
    if (bKey || m_nKeyPoc == kNoOrder) {
        // A key frame of a closed group is shown after everything decoded before it, and before everything after.
        m_nKeyDecode = nDecode;
        m_nKeyPoc = nPoc;
    }
    return m_nKeyDecode + FloorDiv(static_cast<int64_t>(nPoc) - m_nKeyPoc, m_nStep);
}

int64_t CPictureOrder::Place(int64_t nDecode, int nPoc, bool bKey)
{
    // Never shown before it is decoded (a count the step does not fit, or a picture without one).
    return std::max(Slot(nDecode, nPoc, bKey) + (nPoc == kNoOrder ? 0 : m_nDelay), nDecode);
}

bool CPictureOrder::PictureSize(const uint8_t *pData, int nLength, bool bHevc, int &nWidth, int &nHeight)
{
    std::unique_ptr<AVCodecParserContext, ParserDeleter> pParser(NewParser(bHevc));
    std::unique_ptr<AVCodecContext, ContextDeleter> pContext(avcodec_alloc_context3(nullptr));
    std::vector<uint8_t> padded;
    if (!Parse(pParser.get(), pContext.get(), pData, nLength, padded) || pParser->width <= 0 || pParser->height <= 0)
        return false;
    nWidth = pParser->width;
    nHeight = pParser->height;
    return true;
}
