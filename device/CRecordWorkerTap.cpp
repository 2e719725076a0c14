// The recorder's start, stop and tap: the live blocks of a recording cut into raw segments queued for the worker
// (".h264"), or written into the MP4 writer (".h265").

#include "device/CRecordWorker.h"

#include "device/FreeFileName.h"
#include "device/RecordFiles.h"
#include "device/media/CMp4Writer.h"
#include "device/media/CPictureOrder.h"
#include "platform/korvex.h"
#include "runtime/CDataCenter.h"
#include "runtime/LightWeightLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

using RecordFiles::Local;
using RecordFiles::OpenFile;

// The G.711 sound that goes beside a segment ("..._000001.h264" -> "..._000001.g711").
QString SoundOfSegment(const QString &strSegment) { return strSegment.left(strSegment.size() - 5) + ".g711"; }

int CodecOfBlock(uint8_t nBlockCodec)
{
    if (nBlockCodec == StreamBlock::kCodecH265)
        return CMp4Writer::kCodecH265;
    if (nBlockCodec == StreamBlock::kCodecH264)
        return CMp4Writer::kCodecH264;
    return 0;
}

} // namespace

int CRecordWorker::Start(const QString &strPath)
{
    const Route eRoute = RouteOf(strPath);
    if (eRoute == RouteNone)
        return 0;
    // A recording that runs, or one the worker is still joining, refuses the start at once: the page's thread
    // never waits for a conversion or a remux.
    if (m_bRecording.load() || m_bJoining.load())
        return 0;
    // A name already taken (a recording of the same second) is never overwritten.
    const QString strMp4 = FreeFileName(strPath.left(strPath.size() - 5) + ".mp4");
    const QString strTempFolder = TempFolder();
    std::unique_ptr<CMp4Writer> pWriter;
    // Free: the worker holds it for long only while a joining runs, and none does.
    std::unique_lock<std::mutex> file(m_fileMutex, std::defer_lock);
    if (eRoute == RouteH264) {
        file.lock();
        m_strAppDir = CDataCenter::GetInstance()->m_strAppDir;
        m_strTempFolder = strTempFolder;
        QDir().mkpath(m_strTempFolder);
        m_strMp4Path = strMp4;
        m_strAccumulationPath = m_strTempFolder + "/" + QFileInfo(strMp4).completeBaseName() + ".h264";
        m_nAccumulationFrameRate = 0;
        m_nAccumulationFrames = 0;
        m_bConverterHung = false;
        m_bJoinFailed = false;
        m_bRecordFailed = false;
        if (!OpenAccumulation())
            return 0;
        m_pPlaceholder.reset(OpenFile(m_strMp4Path, "ab"));
        m_manifest = CRecordManifest();
        m_manifest.strMp4Path = m_strMp4Path;
        m_manifest.nPort = m_nPort;
        m_manifest.nRoute = RouteH264;
        // What the stream has shown so far, for a start after a killed run that finds only segments.
        m_manifest.nFrameRate = m_nStreamFrameRate.load(std::memory_order_relaxed);
        m_manifest.nAudioType = m_nStreamAudioCodec.load(std::memory_order_relaxed);
        m_manifest.nAudioRate = m_nStreamAudioRate.load(std::memory_order_relaxed);
        m_manifest.Write(CRecordManifest::PathFor(m_strTempFolder, m_strMp4Path));
    } else {
        pWriter = std::make_unique<CMp4Writer>(Local(strMp4).constData());
    }
    std::lock_guard<std::mutex> tap(m_tapMutex);
    m_nVideoBlocks = 0;
    m_bSegmentStarted = false;
    m_bLost = false;
    m_parser.Reset();
    m_strSegmentFolder = strTempFolder;
    m_strWriterPath = strMp4;
    m_nWriterCodec = 0;
    m_nH265Bytes = 0;
    m_nFileWidth = 0;
    m_nFileHeight = 0;
    m_bSegmentNewSize = false;
    m_pWriter = std::move(pWriter);
    m_bAudioAnnounced = false;
    m_nWriterSoundRate = 0;
    m_strJournalStem.clear();
    m_bRollOverFailed = false;
    m_eRoute = eRoute;
    // Recording before joining: a worker that sees the joining sees a recording that has not stopped.
    m_bRecording = true;
    m_bJoining = eRoute == RouteH264;
    // The recording begins with what the channel received since the last key frame: the picture on screen.
    m_preRoll.ForEach([this](const uint8_t *pData, uint32_t nLength, const RealDataFrame &frame) {
        TapBlocks(pData, nLength, frame);
    });
    return 1;
}

int CRecordWorker::Stop()
{
    int nRet = 1;
    {
        std::lock_guard<std::mutex> tap(m_tapMutex);
        if (!m_bRecording.load())
            return 0;
        // A recording that has not reached a key frame (one started in a group of pictures past the pre-roll's
        // bound) has nothing to keep: it fails, and leaves no file.
        const bool bKeyFrame = m_eRoute == RouteH264 ? m_bSegmentStarted : m_nWriterCodec != 0;
        if (!bKeyFrame) {
            LOGW(QString("port %1: the recording ended before its first key frame; nothing was recorded").arg(m_nPort),
                 "CDecodeChannel::StopRecord");
            nRet = -1;
        }
        if (m_pWriter && !FinishWriterFile())
            nRet = -1;
        QueueSegment();
        m_nVideoBlocks = 0;
        m_bSegmentStarted = false;
        m_eRoute = RouteNone;
        // After the last segment is queued: a worker that sees the recording stopped also sees that segment.
        m_bRecording = false;
    }
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_bWake = true;
    }
    m_wake.notify_all();
    return nRet;
}

void CRecordWorker::Tap(const unsigned char *pData, uint32_t nLength, const RealDataFrame *pFrame)
{
    if (!pFrame || !pData || nLength == 0)
        return;
    if (pFrame->nKind == ZDK_FRAME_AUDIO && pFrame->nSampleRate > 0) {
        m_nStreamAudioRate.store(static_cast<int>(pFrame->nSampleRate), std::memory_order_relaxed);
        m_nStreamAudioCodec.store(static_cast<int>(pFrame->nCodec), std::memory_order_relaxed);
    } else if (pFrame->nKind == ZDK_FRAME_VIDEO && pFrame->nFrameRate > 0) {
        m_nStreamFrameRate.store(static_cast<int>(pFrame->nFrameRate), std::memory_order_relaxed);
    }
    if (pFrame->nKind != ZDK_FRAME_VIDEO && pFrame->nKind != ZDK_FRAME_AUDIO)
        return;
    bool bRollOverFailed = false;
    {
        std::lock_guard<std::mutex> tap(m_tapMutex);
        const bool bKeeping = m_preRoll.Blocks() > 0;
        m_preRoll.Add(pData, nLength, *pFrame);
        if (bKeeping && m_preRoll.Blocks() == 0)
            LOGN(QString("port %1: the group of pictures is past the pre-roll's %2 bytes; a recording started now "
                         "begins at the next key frame")
                     .arg(m_nPort)
                     .arg(CPreRollCache::kMaxBytes),
                 "CDecodeChannel::InputData");
        if (m_bRecording.load(std::memory_order_relaxed))
            TapBlocks(pData, nLength, *pFrame);
        std::swap(bRollOverFailed, m_bRollOverFailed);
    }
    if (bRollOverFailed)
        ReportFailure(true);
}

void CRecordWorker::TapBlocks(const unsigned char *pData, uint32_t nLength, const RealDataFrame &frame)
{
    const uint8_t *p = pData;
    size_t nSize = nLength;
    StreamBlock::View block;
    while (m_parser.Next(p, nSize, block)) {
        if (m_eRoute == RouteH264)
            TapH264(block, frame);
        else if (m_eRoute == RouteH265)
            TapH265(block, frame);
    }
    // Each call brings whole blocks; nothing is carried into the next one.
    m_parser.Reset();
}

void CRecordWorker::TapH264(const StreamBlock::View &block, const RealDataFrame &frame)
{
    if (block.IsAudio()) {
        // The sound goes beside the segment's pictures, from the recording's first picture on; the worker
        // encodes it into the MP4 file's AAC track.
        const int nRate = StreamBlock::SampleRateOfCode(block.nRateCode);
        if (!m_pSegment || nRate <= 0 || block.nPayload == 0)
            return;
        if (!m_pSegmentAudio) {
            if (m_nSegmentAudioRate > 0)
                return;     // its file could not be made
            m_nSegmentAudioType = block.nCodec;
            m_nSegmentAudioRate = nRate;
            m_pSegmentAudio.reset(OpenFile(SoundOfSegment(m_strSegmentPath), "ab"));
            if (!m_pSegmentAudio)
                return;
        } else if (block.nCodec != m_nSegmentAudioType || nRate != m_nSegmentAudioRate) {
            return;     // one kind of sound a segment; the worker fills what is missing with silence
        }
        if (std::fwrite(block.pPayload, 1, block.nPayload, m_pSegmentAudio.get()) != block.nPayload)
            m_bLost = true;
        return;
    }
    // Video of another codec would corrupt the elementary stream.
    if (!block.IsVideo() || !CodecOfBlock(block.nCodec))
        return;
    const int nFrameRate = frame.nFrameRate > 0 ? static_cast<int>(frame.nFrameRate) : block.nFrameRate;
    if (!m_bSegmentStarted) {
        // The recording begins at a key frame: what comes before it cannot be decoded.
        if (!block.IsKeyFrame())
            return;
        m_bSegmentStarted = true;
        SizeChanges(block);
        OpenSegment(block.nCodec, nFrameRate);
    } else if (block.IsKeyFrame() && m_nVideoBlocks > 0) {
        // A segment runs from one key frame to the next, so that each one (and every file the worker rolls
        // over into) begins decodable; one of another picture size begins a file of its own.
        QueueSegment();
        m_bSegmentNewSize = SizeChanges(block);
        OpenSegment(block.nCodec, nFrameRate);
    }
    ++m_nVideoBlocks;
    // A picture that cannot be kept makes the file incomplete: its finishing reports it.
    if (!m_pSegment || std::fwrite(block.pPayload, 1, block.nPayload, m_pSegment.get()) != block.nPayload)
        m_bLost = true;
}

void CRecordWorker::TapH265(const StreamBlock::View &block, const RealDataFrame &frame)
{
    FrameInfo info;
    info.pData = block.pPayload;
    info.nLength = static_cast<int>(block.nPayload);
    if (block.IsVideo()) {
        info.nCodec = CodecOfBlock(block.nCodec);
        if (!info.nCodec)
            return;
        // Rolled over at a key frame, so that the new file begins decodable; a stream that changed its codec goes
        // on in a new file too, as one file has one codec.
        // So does a stream that changed its picture size: a file has one sample description, of one size.
        const bool bNewSize = block.IsKeyFrame() && SizeChanges(block);
        if (block.IsKeyFrame() && (m_nH265Bytes > kRollOverBytes || bNewSize ||
                                   (m_nWriterCodec != 0 && info.nCodec != m_nWriterCodec))) {
            const QString strNext = FreeFileName(RollOverName(m_strWriterPath));
            if (!FinishWriterFile())
                m_bRollOverFailed = true;
            m_nH265Bytes = 0;
            m_nWriterCodec = 0;
            m_strWriterPath = strNext;
            m_pWriter = std::make_unique<CMp4Writer>(Local(strNext).constData());
            m_bAudioAnnounced = false;
            m_nWriterSoundRate = 0;
        }
        if (block.IsKeyFrame() && m_nWriterCodec == 0)
            m_nWriterCodec = info.nCodec;
        // The audio stream is made with the file, at its first key frame: the writer learns the stream's
        // sound first, even when no audio block has come since the recording began.
        if (!m_bAudioAnnounced && m_pWriter) {
            m_bAudioAnnounced = true;
            FrameInfo sound;
            sound.nFrameType = CMp4Writer::kFrameAudio;
            sound.nSampleRate = m_nStreamAudioRate.load(std::memory_order_relaxed);
            sound.nCodec = m_nStreamAudioCodec.load(std::memory_order_relaxed);
            sound.nChannels = 1;
            sound.nBitsPerSample = 16;
            if (sound.nSampleRate > 0) {
                m_pWriter->WriteFrame(&sound);
                m_nWriterSoundRate = sound.nSampleRate;
            }
        }
        info.nFrameType = CMp4Writer::kFrameVideo;
        info.nSubType = block.IsKeyFrame() ? 0 : 1;
        info.nFrameRate = frame.nFrameRate > 0 ? static_cast<int>(frame.nFrameRate) : block.nFrameRate;
        // The size its parameter sets give, where the record may still tell the stream's former one.
        info.nWidth = m_nFileWidth > 0 ? m_nFileWidth : static_cast<int>(frame.nWidth);
        info.nHeight = m_nFileHeight > 0 ? m_nFileHeight : static_cast<int>(frame.nHeight);
        // The journal holds the file's pictures from its first key frame on, whatever becomes of the file.
        if (m_strJournalStem.isEmpty() && block.IsKeyFrame() && info.nCodec == m_nWriterCodec)
            OpenJournal(info.nCodec, info.nFrameRate);
        if (m_pJournal && info.nCodec == m_nJournalCodec) {
            if (std::fwrite(block.pPayload, 1, block.nPayload, m_pJournal.get()) != block.nPayload)
                m_bJournalFailed = true;
        }
    } else {
        info.nSampleRate = StreamBlock::SampleRateOfCode(block.nRateCode);
        if (info.nSampleRate <= 0)
            return;
        info.nFrameType = CMp4Writer::kFrameAudio;
        info.nCodec = block.nCodec;     // the talk header's audio type is the converter's codec number
        m_bAudioAnnounced = true;
        info.nChannels = 1;
        info.nBitsPerSample = 16;
        if (m_strJournalStem.isEmpty())
            m_nWriterSoundRate = info.nSampleRate;  // the file is made with the last sound before its picture
        else
            JournalSound(block);
    }
    m_nH265Bytes += static_cast<int64_t>(block.nPayload);
    if (m_pWriter)
        m_pWriter->WriteFrame(&info);
}

void CRecordWorker::OpenSegment(uint8_t nCodec, int nFrameRate)
{
    // The port counted from 1, the local time and a running number: segments of one second stay apart.
    const char *pExt = nCodec == StreamBlock::kCodecH265 ? ".h265" : ".h264";
    m_strSegmentPath = QString("%1/%2_%3_%4%5")
                           .arg(m_strSegmentFolder)
                           .arg(m_nPort + 1)
                           .arg(QDateTime::currentDateTime().toString("yyyyMMdd_hhmmss"))
                           .arg(++m_nSegmentNumber, 6, 10, QChar('0'))
                           .arg(pExt);
    m_pSegment.reset(OpenFile(m_strSegmentPath, "ab"));
    if (!m_pSegment && QDir().mkpath(m_strSegmentFolder))
        m_pSegment.reset(OpenFile(m_strSegmentPath, "ab"));
    // One write a picture: a run killed in the middle leaves whole pictures for the next start to join.
    if (m_pSegment)
        std::setvbuf(m_pSegment.get(), nullptr, _IONBF, 0);
    m_nSegmentFrameRate = nFrameRate;
    m_nVideoBlocks = 0;
    m_pSegmentAudio.reset();
    m_nSegmentAudioType = 0;
    m_nSegmentAudioRate = 0;
}

bool CRecordWorker::SizeChanges(const StreamBlock::View &block)
{
    int nWidth = 0, nHeight = 0;
    if (!CPictureOrder::PictureSize(block.pPayload, static_cast<int>(block.nPayload),
                                    block.nCodec == StreamBlock::kCodecH265, nWidth, nHeight))
        return false;
    const bool bChanged = m_nFileWidth > 0 && (nWidth != m_nFileWidth || nHeight != m_nFileHeight);
    m_nFileWidth = nWidth;
    m_nFileHeight = nHeight;
    return bChanged;
}

void CRecordWorker::QueueSegment()
{
    const int nFrames = m_nVideoBlocks;
    m_nVideoBlocks = 0;
    const bool bSound = m_pSegmentAudio != nullptr;
    m_pSegmentAudio.reset();
    if (!m_pSegment) {
        if (bSound)
            QFile::remove(SoundOfSegment(m_strSegmentPath));
        return;
    }
    if (std::fflush(m_pSegment.get()) != 0)
        m_bLost = true;
    m_pSegment.reset();
    Segment segment;
    segment.strPath = m_strSegmentPath;
    segment.nNumber = m_nSegmentNumber;
    segment.nFrameRate = m_nSegmentFrameRate;
    segment.nFrames = nFrames;
    segment.bNewSize = m_bSegmentNewSize;
    m_bSegmentNewSize = false;
    if (bSound) {
        segment.strAudioPath = SoundOfSegment(m_strSegmentPath);
        segment.nAudioType = m_nSegmentAudioType;
        segment.nAudioRate = m_nSegmentAudioRate;
    }
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_segments.push_back(std::move(segment));
    }
    m_wake.notify_all();
}
