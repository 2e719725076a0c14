#pragma once

// Streams as real cameras send them, made by Debian's ffmpeg (libx264, libx265) at their first use and kept in
// the build tree for the processes after: raw Annex B, every key frame with its parameter sets, closed groups of
// pictures, each picture showing its frame number (ffmpeg's test source draws it without fonts). A file is
// written under a name of its own and renamed into place, under a lock, so parallel test processes share one.
// Give a file to the simulated device as a device entry's "MediaFile" (DeviceJson).

#include <QByteArray>
#include <QString>

#include <string>

namespace RealCameraStreams {

enum class Stream
{
    H264BFrames,    // 320x240, 25/s, 3 s, a key frame a second, 3 B-frames in a pyramid
    H265BFrames,    // the same in H.265
    H264LongGop,    // 640x480, 25/s, one group of 12 s: noise for 3.2 s takes it past the pre-roll's 8 MiB
    H265LongGop,    // 400x300, the same in H.265
    H264SizeChange, // 320x240 for a second, then 640x480 for a second, a key frame a second, no B-frames
    H265SizeChange, // the same in H.265
    H265Uhd,        // 3840x2160, 15/s, 2 s, a key frame a second, 3 B-frames in a pyramid
};

struct Info
{
    const char *pName;      // the file's name in the cache
    const char *pCodec;     // libavcodec's name: "h264", "hevc"
    int nWidth, nHeight;    // the first picture size
    int nWidth2, nHeight2;  // the size after the change (0 when the size stays)
    int nFrameRate;
    int nFrames;            // pictures in the file
    int nKeyInterval;       // pictures from one key frame to the next
    int nBFrames;           // consecutive B-frames (0: none)
};

const Info &InfoOf(Stream stream);

// The file's path, made when it is missing; empty (with the reason in *pError) when ffmpeg could not make it.
QString Path(Stream stream, std::string *pError = nullptr);

// A KORVEX_DEVICES text: the built-in device's address and account (127.0.0.1:34567, "admin", empty password)
// with nChannels channels whose main and sub streams both play the media file, without sound.
QByteArray DeviceJson(const QString &strMediaFile, int nChannels = 4);

} // namespace RealCameraStreams
