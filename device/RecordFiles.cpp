/*
 * Gives the recorder's file steps one path encoding and a clear outcome each. Every QString path
 * goes through Local before reaching C stdio. AppendFile copies in fixed blocks and reports
 * failure instead of stopping silently. MoveFile tries a rename first and falls back to an
 * exclusive copy, fsync and removal of the source. MoveInto and RemoveFiles act only on files that
 * exist, Remux hands a raw stream and optional PCM to CMp4Writer, and KeepBeside builds a free
 * name from Stem and moves with MoveFile.
 */
#include "device/RecordFiles.h"

#include "device/FreeFileName.h"
#include "device/media/CMp4Writer.h"
#include "platform/FilePtr.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace RecordFiles {

namespace {

// Size of the one buffer AppendFile allocates per call and of each read and write.
constexpr size_t kCopyBlock = 64 * 1024;

} // namespace

QByteArray Local(const QString &strPath) { return strPath.toLocal8Bit(); }

std::FILE *OpenFile(const QString &strPath, const char *pMode) { return std::fopen(Local(strPath).constData(), pMode); }

Append AppendFile(const QString &strSource, std::FILE *pTarget)
{
    FilePtr pSource(std::fopen(Local(strSource).constData(), "rb"));
    if (!pSource)
        return Append::NoSource;
    std::vector<char> buffer(kCopyBlock);
    Append eResult = Append::Done;
    for (;;) {
        const size_t nRead = std::fread(buffer.data(), 1, buffer.size(), pSource.get());
        // Only a read of zero bytes ends the copy; a short read still goes on to be written.
        if (nRead == 0)
            break;
        if (std::fwrite(buffer.data(), 1, nRead, pTarget) != nRead) {
            eResult = Append::WriteFailed;
            break;
        }
    }
    // Flushed even after a failed write, and a failed flush also turns Done into WriteFailed.
    if (std::fflush(pTarget) != 0)
        eResult = Append::WriteFailed;
    return eResult;
}

bool MoveFile(const QString &strSource, const QString &strTarget)
{
    const QByteArray source = Local(strSource), target = Local(strTarget);
    if (std::rename(source.constData(), target.constData()) == 0)
        return true;
    // Only a move across file systems falls back to copying; any other rename error fails at once.
    if (errno != EXDEV)
        return false;
    // "x" makes the open fail when strTarget exists, so no file is overwritten.
    FilePtr pOut(std::fopen(target.constData(), "wbx"));
    if (!pOut)
        return false;
    // The copy is synced to disk before the source is removed, so a crash leaves at least one
    // whole file.
    bool bWhole = AppendFile(strSource, pOut.get()) == Append::Done && fsync(fileno(pOut.get())) == 0;
    if (std::fclose(pOut.release()) != 0)
        bWhole = false;
    if (!bWhole) {
        std::remove(target.constData());
        return false;
    }
    return std::remove(source.constData()) == 0;
}

void MoveInto(const QString &strFolder, std::initializer_list<QString> files)
{
    if (!QDir().mkpath(strFolder))
        return;
    for (const QString &strFile : files)
        if (!strFile.isEmpty() && QFileInfo::exists(strFile))
            std::rename(Local(strFile).constData(), Local(strFolder + "/" + QFileInfo(strFile).fileName()).constData());
}

void RemoveFiles(std::initializer_list<QString> files)
{
    for (const QString &strFile : files)
        if (!strFile.isEmpty() && QFileInfo::exists(strFile))
            QFile::remove(strFile);
}

QString Stem(const QString &strPath)
{
    const QFileInfo info(strPath);
    // Only the last suffix goes: "/rec/a.b.mp4" gives "/rec/a.b".
    return info.absolutePath() + "/" + info.completeBaseName();
}

bool Remux(const QString &strRaw, const QString &strSound, int nSoundRate, bool bSound, const QString &strMp4,
           int nFrameRate)
{
    const QByteArray mp4 = Local(strMp4);
    const QByteArray pcm = Local(strSound);
    CMp4Writer::RemuxAudio audio;
    // szPcmPath points into pcm, which must outlive RemuxFile below.
    audio.szPcmPath = pcm.constData();
    audio.nSampleRate = nSoundRate;
    audio.nChannels = 1;
    CMp4Writer remux(mp4.constData());
    // Read to the end, everything written.
    return remux.RemuxFile(Local(strRaw).constData(), mp4.constData(), nFrameRate, bSound ? &audio : nullptr) ==
           AVERROR_EOF;
}

QString KeepBeside(const QString &strRaw, const QString &strMp4, const QString &strSuffix)
{
    const QString strKept = FreeFileName(Stem(strMp4) + "." + strSuffix);
    return MoveFile(strRaw, strKept) ? strKept : QString();
}

} // namespace RecordFiles
