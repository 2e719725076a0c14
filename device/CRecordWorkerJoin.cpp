// The worker's joining of a ".h264" recording: each segment appended to the accumulation with its sound (silence
// where a segment had none), the manifest beside it, the remux into MP4 at a roll-over and at the finish, and the
// park folder where a file that cannot be finished waits for the next start.

#include "device/CRecordWorker.h"

#include "device/FreeFileName.h"
#include "device/RecordFiles.h"
#include "device/media/CAudioConvert.h"
#include "runtime/LightWeightLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <unistd.h>

using RecordFiles::OpenFile;
using RecordFiles::Stem;

void CRecordWorker::JoinSegment(const Segment &segment)
{
    QString strSource = segment.strPath;
    if (segment.strPath.endsWith(".h265")) {
        // The joined file is H.264: an H.265 segment is converted first.
        const QString strTarget = segment.strPath.left(segment.strPath.size() - 5) + ".h264";
        if (m_bConverterHung || !Convert(m_strAppDir, segment.strPath, strTarget, m_bConverterHung)) {
            QFile::remove(strTarget);
            KeepUnconverted(segment.strPath);
            QFile::remove(segment.strPath);
            if (!segment.strAudioPath.isEmpty())
                QFile::remove(segment.strAudioPath);
            return;
        }
        QFile::remove(segment.strPath);
        strSource = strTarget;
    }
    bool bRollOverFailed = false;
    {
        std::lock_guard<std::mutex> file(m_fileMutex);
        if (!m_bJoining.load()) {
            RecordFiles::RemoveFiles({strSource, segment.strAudioPath});
            return;
        }
        // Pictures of another size go on in a file of their own.
        if (segment.bNewSize && !m_bJoinFailed && m_pAccumulation && std::ftell(m_pAccumulation.get()) > 0)
            bRollOverFailed = !RollAccumulation();
        if (!m_bJoinFailed && !m_pAccumulation && !OpenAccumulation())
            m_bJoinFailed = true;
        const long nBefore = m_pAccumulation ? std::ftell(m_pAccumulation.get()) : -1;
        if (!m_bJoinFailed) {
            const RecordFiles::Append eAppend = RecordFiles::AppendFile(strSource, m_pAccumulation.get());
            if (eAppend == RecordFiles::Append::WriteFailed) {
                // What was appended goes again, so that the segment can still be joined whole by the next start.
                if (nBefore < 0 || ftruncate(fileno(m_pAccumulation.get()), nBefore) != 0 ||
                    std::fseek(m_pAccumulation.get(), nBefore, SEEK_SET) != 0)
                    m_bRecordFailed = true;
                m_bJoinFailed = true;
                LOGW(QString("cannot join %1 into %2").arg(strSource, m_strAccumulationPath), "CDecodeChannel::ConvertFile");
            } else if (eAppend == RecordFiles::Append::NoSource) {
                m_bRecordFailed = true;
            }
        }
        if (m_bJoinFailed) {
            // Nothing more is joined into this file: its segments are kept in order beside it for the next start.
            RecordFiles::MoveInto(ParkFolder(), {strSource, segment.strAudioPath});
            return;
        }
        if (m_nAccumulationFrameRate <= 0)
            m_nAccumulationFrameRate = segment.nFrameRate;
        // Its sound starts where its pictures start.
        AppendSound(segment);
        m_nAccumulationFrames += segment.nFrames;
        if (m_manifest.nAudioRate == 0 && segment.nAudioRate > 0) {
            m_manifest.nAudioType = segment.nAudioType;
            m_manifest.nAudioRate = segment.nAudioRate;
        }
        // The manifest says the segment is in before it goes, so that it is neither lost nor joined twice.
        m_manifest.nJoined = static_cast<int64_t>(segment.nNumber);
        UpdateManifest();
        RecordFiles::RemoveFiles({strSource, segment.strAudioPath});
        if (std::ftell(m_pAccumulation.get()) >= kRollOverBytes && !RollAccumulation())
            bRollOverFailed = true;
    }
    if (bRollOverFailed)
        ReportFailure(m_bRecording.load());
}

bool CRecordWorker::RollAccumulation()
{
    const bool bWhole = CloseAndRemux();
    m_strMp4Path = FreeFileName(RollOverName(m_strMp4Path));
    m_strAccumulationPath = m_strTempFolder + "/" + QFileInfo(m_strMp4Path).completeBaseName() + ".h264";
    m_nAccumulationFrameRate = 0;
    m_manifest.strMp4Path = m_strMp4Path;
    m_manifest.nSoundRate = 0;
    m_manifest.nBytes = 0;
    m_manifest.nSoundBytes = -1;
    m_manifest.Write(CRecordManifest::PathFor(m_strTempFolder, m_strMp4Path));
    // Still recording: the next file opens now; stopped: the segments still queued open it.
    if (m_bRecording.load())
        OpenAccumulation();
    return bWhole;
}

void CRecordWorker::UpdateManifest()
{
    CRecordManifest manifest = m_manifest;
    if (m_nAccumulationFrameRate > 0)
        manifest.nFrameRate = m_nAccumulationFrameRate;
    manifest.nSoundRate = m_pSound ? m_nSoundRate : 0;
    manifest.nBytes = m_pAccumulation ? static_cast<int64_t>(std::ftell(m_pAccumulation.get())) : -1;
    manifest.nSoundBytes = -1;
    if (m_pSound && std::fflush(m_pSound.get()) == 0)
        manifest.nSoundBytes = static_cast<int64_t>(std::ftell(m_pSound.get()));
    if (manifest != m_manifest || !QFileInfo::exists(CRecordManifest::PathFor(m_strTempFolder, m_strMp4Path))) {
        m_manifest = manifest;
        m_manifest.Write(CRecordManifest::PathFor(m_strTempFolder, m_strMp4Path));
    }
}

void CRecordWorker::AppendSound(const Segment &segment)
{
    if (segment.strAudioPath.isEmpty() || segment.nAudioRate <= 0 || m_nAccumulationFrameRate <= 0)
        return;
    if (!m_pSound) {
        if (m_nSoundRate > 0)
            return;     // its file could not be made
        m_nSoundRate = segment.nAudioRate;
        m_nSoundSamples = 0;
        m_strSoundPath = Stem(m_strAccumulationPath) + ".pcm";
        m_pSound.reset(OpenFile(m_strSoundPath, "wb"));
        if (!m_pSound)
            return;
    }
    // The sound keeps to the pictures: a stretch without any (or sound that began late) becomes silence.
    const int64_t nStart = m_nAccumulationFrames * m_nSoundRate / m_nAccumulationFrameRate;
    if (nStart - m_nSoundSamples > m_nSoundRate / 10)
        WriteSilence(nStart - m_nSoundSamples);
    FilePtr pIn(OpenFile(segment.strAudioPath, "rb"));
    if (!pIn)
        return;
    const CAudioConvert convert;
    unsigned char in[1024];
    unsigned char pcm[2 * sizeof in];
    for (;;) {
        const size_t nRead = std::fread(in, 1, sizeof in, pIn.get());
        if (nRead == 0)
            return;
        if (segment.nAudioRate != m_nSoundRate) {
            // Sound of another rate than the file's: its time is kept, silent.
            WriteSilence(static_cast<int64_t>(nRead) * m_nSoundRate / segment.nAudioRate);
            continue;
        }
        const int nBytes = convert.ToPcm16(in, static_cast<int>(nRead), pcm, static_cast<int>(sizeof pcm),
                                           segment.nAudioType);
        if (nBytes <= 0) {
            WriteSilence(static_cast<int64_t>(nRead));
            continue;
        }
        std::fwrite(pcm, 1, static_cast<size_t>(nBytes), m_pSound.get());
        m_nSoundSamples += nBytes / 2;
    }
}

void CRecordWorker::WriteSilence(int64_t nSamples)
{
    static const int16_t kSilence[1024] = {};
    while (nSamples > 0 && m_pSound) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(nSamples, 1024));
        std::fwrite(kSilence, sizeof kSilence[0], n, m_pSound.get());
        m_nSoundSamples += static_cast<int64_t>(n);
        nSamples -= static_cast<int64_t>(n);
    }
}

void CRecordWorker::FinishIfStopped()
{
    {
        std::lock_guard<std::mutex> file(m_fileMutex);
        if (!m_bJoining.load() || (m_bRecording.load() && !m_bStopRequest.load()))
            return;
    }
    // Stopped: no segment of this recording comes any more; those still queued are joined first.
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (!m_segments.empty())
            return;
    }
    bool bWhole = true;
    {
        std::lock_guard<std::mutex> file(m_fileMutex);
        bWhole = Finish();
    }
    if (!bWhole)
        ReportFailure(m_bRecording.load());
}

bool CRecordWorker::OpenAccumulation()
{
    m_pAccumulation.reset(OpenFile(m_strAccumulationPath, "wb"));
    if (!m_pAccumulation && QDir().mkpath(m_strTempFolder))
        m_pAccumulation.reset(OpenFile(m_strAccumulationPath, "wb"));
    m_nAccumulationFrames = 0;
    return m_pAccumulation != nullptr;
}

QString CRecordWorker::ParkFolder()
{
    if (m_strParkFolder.isEmpty())
        m_strParkFolder = FreeFileName(m_strTempFolder + "/" + QFileInfo(m_strMp4Path).completeBaseName());
    return m_strParkFolder;
}

bool CRecordWorker::CloseAndRemux()
{
    m_pPlaceholder.reset();
    // The sound of this file, if any came.
    const bool bSound = m_pSound && m_nSoundSamples > 0;
    if (m_pSound && std::fflush(m_pSound.get()) != 0)
        m_bRecordFailed = true;
    m_pSound.reset();
    const QString strSound = m_strSoundPath;
    const int nSoundRate = m_nSoundRate;
    m_strSoundPath.clear();
    m_nSoundRate = 0;
    m_nSoundSamples = 0;
    const int nFrameRate = m_nAccumulationFrameRate;
    m_nAccumulationFrames = 0;
    const QString strManifest = CRecordManifest::PathFor(m_strTempFolder, m_strMp4Path);
    const QString strParked = m_strParkFolder;
    m_strParkFolder.clear();
    if (!m_pAccumulation) {
        RecordFiles::RemoveFiles({strSound, strManifest});
        if (QFileInfo(m_strMp4Path).size() == 0)
            QFile::remove(m_strMp4Path);
        return true;
    }
    std::fflush(m_pAccumulation.get());
    const long nSize = std::ftell(m_pAccumulation.get());
    m_pAccumulation.reset();
    if (m_bJoinFailed) {
        // Its segments wait in the park folder: the joined part goes with them, in order, for the next start.
        m_strParkFolder = strParked;
        RecordFiles::MoveInto(ParkFolder(), {m_strAccumulationPath, strSound, strManifest});
        m_strParkFolder.clear();
        m_bJoinFailed = false;
        return false;
    }
    if (nSize <= 0) {
        RecordFiles::RemoveFiles({m_strAccumulationPath, strSound, strManifest});
        // Nothing was joined: no empty file stays as the recording.
        if (QFileInfo(m_strMp4Path).size() == 0)
            QFile::remove(m_strMp4Path);
        return true;
    }
    if (RecordFiles::Remux(m_strAccumulationPath, strSound, nSoundRate, bSound, m_strMp4Path, nFrameRate)) {
        RecordFiles::RemoveFiles({m_strAccumulationPath, strSound, strManifest});
        return true;
    }
    // Not a whole file: it goes, so that no broken file passes for the recording.
    QFile::remove(m_strMp4Path);
    // The joined file is kept beside the recording as it is; where that cannot be (the disk full), it stays with
    // its sound and manifest for the next start.
    const QString strKept = RecordFiles::KeepBeside(m_strAccumulationPath, m_strMp4Path, "h264");
    if (!strKept.isEmpty()) {
        LOGW(QString("remux failed, kept %1").arg(strKept), "CDecodeChannel::ConvertFile");
        RecordFiles::RemoveFiles({strSound, strManifest});
        return false;
    }
    RecordFiles::MoveInto(ParkFolder(), {m_strAccumulationPath, strSound, strManifest});
    LOGW(QString("remux failed, kept %1 for the next start").arg(ParkFolder()), "CDecodeChannel::ConvertFile");
    m_strParkFolder.clear();
    return false;
}

bool CRecordWorker::Finish()
{
    const bool bWhole = CloseAndRemux() && !m_bRecordFailed && !m_bLost.load();
    // The folder is shared by every channel of the process: it goes once no recording uses it.
    if (!m_strTempFolder.isEmpty() && QDir().rmdir(m_strTempFolder))
        LOGN(QString("Path=%1").arg(m_strTempFolder), "CDecodeChannel::ConvertFile");
    m_strAccumulationPath.clear();
    m_nAccumulationFrameRate = 0;
    m_bConverterHung = false;
    m_bRecordFailed = false;
    // Last: the start of the next recording may take everything above from here on.
    m_bJoining = false;
    return bWhole;
}
