/*
 * Runs as a child process that sets the limit to compare against. Each of nStreams software
 * decoders takes its loop's stored frames in turn, paced at the first loop's frame rate, and
 * scales every picture into a BGRA tile. All decoding happens on one thread, in a loop that sleeps
 * until the earliest due stream and then serves every stream that is due. Pictures are counted
 * only inside the measuring window, which starts after the warm-up. The figures are put under the
 * same keys as the device-only child's.
 */
#include "bench/support/PacedAnchor.h"

#include "bench/BenchMeasures.h"
#include "bench/support/ChildRun.h"
#include "bench/support/PacedDecode.h"
#include "bench/support/ProcessSample.h"
#include "platform/AvPointers.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const char kMode[] = "--anchor";
using Clock = std::chrono::steady_clock;
// A stream more than this far behind its pace starts again from the present moment, rather than
// catching up.
constexpr std::chrono::milliseconds kLateLimit{200};

// The state of one stream: nNext indexes its loop's frames and wraps around, due is when its next
// frame is decoded, and the scaler and tile are reused from picture to picture.
struct AnchorStream
{
    std::shared_ptr<const VideoLoop> loop;
    AvCodecContextPtr context;
    AvPacketPtr packet;
    AvFramePtr frame;
    SwsPtr scale;
    std::vector<uint8_t> tile;
    size_t nNext = 0;
    Clock::time_point due;
};

// Picks HEVC or H.264 from the loop; false when there is no such decoder, or the context, packet,
// frame or open fails.
bool Open(AnchorStream &s)
{
    const AVCodec *pCodec = avcodec_find_decoder(s.loop->IsH265() ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    s.context.reset(pCodec ? avcodec_alloc_context3(pCodec) : nullptr);
    if (!s.context)
        return false;
    // One thread per decoder keeps every decode on the pacing loop's thread.
    s.context->thread_count = 1;
    s.packet = NewAvPacket();
    s.frame = NewAvFrame();
    return s.packet && s.frame && avcodec_open2(s.context.get(), pCodec, nullptr) >= 0;
}

// The stream's next picture, decoded and converted to the tile; the pictures it gave.
int DecodeNext(AnchorStream &s, int nTileW, int nTileH)
{
    // The index wraps, so a loop is replayed from its first frame once it runs out.
    const EncodedFrame &ef = s.loop->frames[s.nNext++ % s.loop->frames.size()];
    if (!PacedDecode::FillPacket(s.packet.get(), ef))
        return 0;
    const int nSent = avcodec_send_packet(s.context.get(), s.packet.get());
    // The packet is released whether or not the send succeeded.
    av_packet_unref(s.packet.get());
    if (nSent < 0)
        return 0;
    int nPictures = 0;
    // Drains every picture the decoder has ready; this may be none while the decoder still holds
    // frames back.
    while (avcodec_receive_frame(s.context.get(), s.frame.get()) >= 0) {
        AVFrame *f = s.frame.get();
        if (PacedDecode::ScaleToTile(s.scale, f, s.tile, nTileW, nTileH))
            ++nPictures;
        av_frame_unref(f);
    }
    return nPictures;
}

} // namespace

std::vector<std::string> PacedAnchor::Arguments(const Settings &s)
{
    return {kMode,
            std::to_string(s.nStreams),
            std::to_string(s.nStreamType),
            std::to_string(s.nLabels),
            std::to_string(s.nTileWidth),
            std::to_string(s.nTileHeight),
            std::to_string(s.nWarmMs),
            std::to_string(s.nSeconds)};
}

bool PacedAnchor::IsMode(int argc, char **argv) { return argc > 1 && std::strcmp(argv[1], kMode) == 0; }

int PacedAnchor::Main(int argc, char **argv)
{
    // The mode and seven values are needed; exits with 2 otherwise.
    if (argc < 9)
        return 2;
    Settings s;
    s.nStreams = std::max(1, std::atoi(argv[2]));
    s.nStreamType = std::atoi(argv[3]);
    s.nLabels = std::max(1, std::atoi(argv[4]));
    s.nTileWidth = std::max(2, std::atoi(argv[5]));
    s.nTileHeight = std::max(2, std::atoi(argv[6]));
    s.nWarmMs = std::max(0, std::atoi(argv[7]));
    s.nSeconds = std::max(1, std::atoi(argv[8]));

    std::vector<AnchorStream> streams(static_cast<size_t>(s.nStreams));
    for (int i = 0; i < s.nStreams; ++i) {
        // Stream i plays loop i % nLabels: with 64 streams and 16 labels, loop 0 is shared by
        // streams 0, 16, 32 and 48.
        streams[static_cast<size_t>(i)].loop = BenchMeasures::LoopOf(s.nStreamType, i % s.nLabels);
        if (!streams[static_cast<size_t>(i)].loop)
            return 1;
    }
    // Taken before any decoder opens, so rss_before excludes them.
    const ProcessSample before = ProcessSample::Take();
    for (AnchorStream &stream : streams) {
        if (!Open(stream)) {
            std::printf("the decoder does not open\n");
            return 1;
        }
        stream.tile.resize(static_cast<size_t>(s.nTileWidth) * static_cast<size_t>(s.nTileHeight) * 4);
    }

    // Every stream is paced by the first loop's rate, in whole microseconds: 30 fps gives 33333
    // µs.
    const auto interval = std::chrono::microseconds(1000000 / streams.front().loop->nFrameRate);
    const Clock::time_point start = Clock::now() + std::chrono::milliseconds(20);
    for (size_t i = 0; i < streams.size(); ++i)
        streams[i].due = start + interval * static_cast<int>(i) / s.nStreams;
    const Clock::time_point windowStart = start + std::chrono::milliseconds(s.nWarmMs);
    const Clock::time_point windowEnd = windowStart + std::chrono::seconds(s.nSeconds);
    bool bMeasuring = false;
    ProcessSample first;
    Clock::time_point firstTime;
    long nPictures = 0;
    for (;;) {
        // The earliest due time across all streams decides the next wake-up; the loop stops once
        // that time reaches the window's end.
        Clock::time_point next = streams.front().due;
        for (const AnchorStream &stream : streams)
            next = std::min(next, stream.due);
        if (next >= windowEnd)
            break;
        // The first sample is taken just before the first wake-up inside the window, so "seconds"
        // runs from about the window's start.
        if (!bMeasuring && next >= windowStart) {
            bMeasuring = true;
            first = ProcessSample::Take();
            firstTime = Clock::now();
        }
        PacedDecode::SleepUntil(next);
        const Clock::time_point now = Clock::now();
        for (AnchorStream &stream : streams) {
            if (stream.due > now)
                continue;
            const int n = DecodeNext(stream, s.nTileWidth, s.nTileHeight);
            if (bMeasuring)
                nPictures += n;
            // Held up (the machine is shared), it goes on from now rather than in a burst, as the device's
            // streams do.
            stream.due += interval;
            // For example, a stream whose turn at t was served 300 ms late is next due at t + 33
            // ms, still more than 200 ms behind, so it is due now instead.
            if (stream.due + kLateLimit < now)
                stream.due = now;
        }
    }
    const ProcessSample last = ProcessSample::Take();
    ChildRun::Put("pictures", static_cast<double>(nPictures));
    ChildRun::Put("seconds", std::chrono::duration<double>(Clock::now() - firstTime).count());
    ChildRun::Put("cpu", last.dCpuSeconds - first.dCpuSeconds);
    ChildRun::Put("switches", static_cast<double>(last.nSwitches - first.nSwitches));
    ChildRun::Put("rss_before", before.dResidentMb);
    ChildRun::Put("rss_during", last.dResidentMb);
    ChildRun::Put("dropped", 0);
    return 0;
}
