#include "bench/support/PacedDecode.h"

#include "standin/korvex/MediaLoop.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <time.h>

#include <cstring>

namespace PacedDecode {

// Turns the time point into an absolute timespec on CLOCK_MONOTONIC and sleeps until then. A call
// that returns early, such as one cut short by a signal, simply sleeps again toward the same
// moment.
void SleepUntil(std::chrono::steady_clock::time_point tp)
{
    // For example, 1,500,000,000 ns splits into 1 s and 500,000,000 ns.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

bool FillPacket(AVPacket *pPacket, const EncodedFrame &frame)
{
    // The packet is allocated at the frame's size and then filled with a copy of its bytes; only
    // key frames get the key flag.
    if (av_new_packet(pPacket, static_cast<int>(frame.data.size())) < 0)
        return false;
    std::memcpy(pPacket->data, frame.data.data(), frame.data.size());
    if (frame.bKeyFrame)
        pPacket->flags |= AV_PKT_FLAG_KEY;
    return true;
}

bool ScaleToTile(SwsPtr &scale, const AVFrame *pFrame, std::vector<uint8_t> &tile, int nTileW, int nTileH)
{
    // The cached context is kept while the size, format and tile stay the same; otherwise it is
    // replaced. Ownership passes through release and reset.
    scale.reset(sws_getCachedContext(scale.release(), pFrame->width, pFrame->height,
                                     static_cast<AVPixelFormat>(pFrame->format), nTileW, nTileH, AV_PIX_FMT_BGRA,
                                     SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
    if (!scale)
        return false;
    uint8_t *pDst[4] = {tile.data(), nullptr, nullptr, nullptr};
    // One packed plane whose stride is the tile's width times 4; the caller must size the tile to
    // nTileW × nTileH × 4 bytes.
    int nDstStride[4] = {nTileW * 4, 0, 0, 0};
    sws_scale(scale.get(), pFrame->data, pFrame->linesize, 0, pFrame->height, pDst, nDstStride);
    return true;
}

} // namespace PacedDecode
