#pragma once

#include "platform/AvPointers.h"

#include <chrono>
#include <cstdint>
#include <vector>

struct EncodedFrame;

// The steps the benchmarks' own decoders share: pacing on the monotonic clock, a stored frame into a packet, a
// decoded picture scaled into a BGRA tile.
namespace PacedDecode {

// Sleeps until tp, through signals, on the clock steady_clock reads.
void SleepUntil(std::chrono::steady_clock::time_point tp);
// The frame's bytes and key flag into the packet; false when the packet could not hold them.
bool FillPacket(AVPacket *pPacket, const EncodedFrame &frame);
// The picture scaled into the tile (nTileW x nTileH, 4 bytes a pixel); false when no scaler could be made.
bool ScaleToTile(SwsPtr &scale, const AVFrame *pFrame, std::vector<uint8_t> &tile, int nTileW, int nTileH);

} // namespace PacedDecode
