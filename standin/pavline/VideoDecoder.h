#pragma once

#include "platform/AvPointers.h"
#include "standin/pavline/MediaUnit.h"
#include "standin/pavline/PictureTimes.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class UnitBufferPool;
struct AVBufferRef;
struct AVFrame;

// Decodes H.264 and H.265 access units (Annex B) with libavcodec. A unit of another codec than the one open opens
// a new decoder. Pictures come in presentation order and carry their presentation time (milliseconds) in pts,
// taken from the units' times (PictureTimes). The units' bytes are lent to the decoder as they are and, once it
// has let them go, given back to the buffer pool (when there is one).
//
// Pictures up to about 1280x720 are decoded on the calling thread alone. A bigger H.265 picture takes one core's
// decode time beyond a frame interval, so up to nMaxThreads of libavcodec's frame threads decode it, chosen from
// the picture's size at a key frame (from its parameter sets at the first one). A big H.264 picture takes about
// half that: it starts on one thread, and gets frame threads at a key frame once one core is seen to take most of
// its frame interval. Each frame thread beyond the first holds a picture back by one unit and costs some CPU: no
// more threads than the picture needs.
class VideoDecoder
{
public:
    explicit VideoDecoder(UnitBufferPool *pBuffers = nullptr, int nMaxThreads = 1);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder &) = delete;
    VideoDecoder &operator=(const VideoDecoder &) = delete;

    // False when no decoder opens for the unit's codec or the decoder refuses the unit (a damaged unit). The
    // unit's bytes are handed to the decoder as they are (unit.data is left empty).
    bool Send(MediaUnit &unit);
    // Signals the end of the units: the pictures still inside come out.
    void SendEnd();
    // The next decoded picture, or null.
    AvFramePtr Receive();
    // Forgets what is inside (after a jump in the stream).
    void Flush();

    bool IsOpen() const { return m_pContext != nullptr; }
    uint8_t Codec() const { return m_nCodec; }
    // The decoding threads of the open decoder.
    int Threads() const { return m_nThreads; }
    // The decoding threads for pictures of the size, at most nMaxThreads.
    static int ThreadsFor(int nWidth, int nHeight, int nMaxThreads);

private:
    // A unit's bytes while the decoder holds them.
    struct Lent
    {
        VideoDecoder *pOwner = nullptr;
        std::vector<uint8_t> bytes;
        bool bOut = false;
    };

    bool Open(uint8_t nCodec, int nThreads);
    // Before a key frame: the decoder's threads suit the picture's size, the pictures still inside taken out
    // when it opens anew.
    bool FitThreads(const MediaUnit &unit);
    // The next picture out of libavcodec, or null.
    AvFramePtr ReceiveDecoded();
    // The picture's time set, or its pts from the unit when the pictures' times are not known.
    void Stamp(AVFrame *pFrame);
    // A reference-counted buffer over the unit's bytes, the padding zeroed; null when none can be made.
    AVBufferRef *Lend(MediaUnit &unit);
    static void GiveBack(void *pOpaque, uint8_t *pData);

    UnitBufferPool *m_pBuffers;
    const int m_nMaxThreads;
    // Before the context: the context lets its buffers go as it is freed.
    std::vector<std::unique_ptr<Lent>> m_lent;
    AvCodecContextPtr m_pContext;
    AvPacketPtr m_pPacket;
    AvFramePtr m_pSpare;
    std::deque<AvFramePtr> m_ready;     // pictures out before the decoder opened anew
    PictureTimes m_times;
    uint8_t m_nCodec = 0;
    int m_nThreads = 1;
    double m_dDecodeMs = 0;             // a picture's decode on one thread, lately
    int m_nMeasured = 0;
    bool m_bDraining = false;
};
