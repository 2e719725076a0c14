// A decode channel's recording, snapshots and the conversion of its files.

#include "device/CDecodeChannel.h"

#include "device/CRecordWorker.h"
#include "device/media/JpegWriter.h"
#include "runtime/LightWeightLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Snapshot buffers: a 54-byte BMP header and up to 36,000,000 bytes of pixels, or an I420 picture.
constexpr size_t kBmpBufferSize = 36000054;
constexpr size_t kI420BufferSize = 18000000;
constexpr uint32_t kBmpHeaderSize = 54;

} // namespace

int CDecodeChannel::StartRecord(const char *pPath, int nRecordType)
{
    LOGN(QString("StartRecord port:%1").arg(m_nPort), "CDecodeChannel::StartRecord");
    if (m_nPlayState == PLAY_STATE_STOPPED) {
        // Nothing plays. A recording left from before play stopped is ended rather than forgotten: with only its
        // flag cleared it would run on unstoppable and its file never be finished.
        if (m_bRecording.load())
            StopRecord();
        m_bRecording = false;
        return 0;
    }
    // A recording runs: it goes on until its stop.
    if (m_bRecording.load())
        return 0;
    const QString strPath = QString::fromLocal8Bit(pPath ? pPath : "");
    // The record folder may not exist yet: every missing level is made.
    if (!strPath.isEmpty())
        QDir().mkpath(QFileInfo(strPath).absolutePath());
    if (m_pRecordWorker && CRecordWorker::RouteOf(strPath) != CRecordWorker::RouteNone) {
        const int nRet = m_pRecordWorker->Start(strPath);
        if (nRet)
            m_eRecordRoute = RECORD_OWN;
        m_bRecording = nRet != 0;
        return nRet;
    }
    // Mode 0, and in modes 1 and 2 every name the channel's own recorder does not write (".h265x", ".avi").
    m_bLiveLost = false;
    const int nRet = KTN_VIEW_StartDataRecord(m_nPort, pPath, nRecordType);
    if (nRet)
        m_eRecordRoute = RECORD_LIBRARY;
    m_bRecording = nRet != 0;
    return nRet;
}

int CDecodeChannel::StopRecord()
{
    if (m_eRecordRoute == RECORD_OWN) {
        // Stopped either way; a file that could not be finished whole is a failure of the stop.
        const int nRet = m_pRecordWorker->Stop();
        m_eRecordRoute = RECORD_NONE;
        m_bRecording = false;
        return nRet > 0 ? nRet : 0;
    }
    if (m_pRecordWorker && !m_bRecording.load())
        return 0;
    const int nRet = KTN_VIEW_StopDataRecord(m_nPort);
    // A recording whose file could not be kept whole has ended all the same.
    const int nError = nRet ? KTN_ERR_NONE : KTN_VIEW_GetLastError();
    if (nRet || nError == KTN_ERR_NO_PICTURE || nError == KTN_ERR_FILE) {
        m_eRecordRoute = RECORD_NONE;
        m_bRecording = false;
    }
    // Blocks the port could not take are missing from its file: the recording is not whole.
    if (nRet && m_bLiveLost.exchange(false)) {
        LOGW(QString("port %1: the recording lost blocks the decode library refused").arg(m_nPort),
             "CDecodeChannel::StopRecord");
        return 0;
    }
    return nRet;
}

bool CDecodeChannel::CapturePicture(const char *pPath, int nType)
{
    if (!pPath || (nType != KTN_CAPTURE_BMP && nType != KTN_CAPTURE_I420))
        return false;
    const size_t nSize = nType == KTN_CAPTURE_BMP ? kBmpBufferSize : kI420BufferSize;
    // Zero-filled; calloc gives fresh pages for a buffer this large instead of clearing them.
    std::unique_ptr<uint8_t, void (*)(void *)> buffer(static_cast<uint8_t *>(std::calloc(nSize, 1)), std::free);
    if (!buffer)
        return false;
    int nWidth = 0, nHeight = 0;
    if (!KTN_VIEW_CapturePicture(m_nPort, buffer.get(), static_cast<uint32_t>(nSize), &nWidth, &nHeight, nType))
        return false;
    const QString strPath = QString::fromLocal8Bit(pPath);
    if (!QDir().mkpath(QFileInfo(strPath).absolutePath()))
        return false;
    if (nType == KTN_CAPTURE_I420)
        return WriteJpegFile(pPath, nWidth, nHeight, buffer.get(), nSize);

    // The BMP file as the library made it; its size is the header's, which must fit the buffer.
    const uint8_t *p = buffer.get();
    const uint32_t nFileSize = static_cast<uint32_t>(p[2]) | static_cast<uint32_t>(p[3]) << 8 |
                               static_cast<uint32_t>(p[4]) << 16 | static_cast<uint32_t>(p[5]) << 24;
    if (nFileSize < kBmpHeaderSize || nFileSize > nSize)
        return false;
    std::FILE *pFile = std::fopen(pPath, "wb");
    if (!pFile)
        return false;
    bool bOk = std::fwrite(p, 1, nFileSize, pFile) == nFileSize;
    if (std::fclose(pFile) != 0)
        bOk = false;
    if (!bOk && QFileInfo(strPath).isFile())
        QFile::remove(strPath);
    return bOk;
}

bool CDecodeChannel::ChangeFileFormat(const QString &strSource, const QString &strTarget, int nType,
                                      KTN_fConvertProgressCallBack cbProgress, void *pUser)
{
    if (nType != KTN_CONVERT_AVI)
        return false;
    LOGN(QString("srcFileName:%1<--->dstFileName:%2").arg(strSource, strTarget), "CDecodeChannel::ChangeFileFormat");
    return KTN_VIEW_ConvertFile(strSource.toLocal8Bit().constData(), strTarget.toLocal8Bit().constData(),
                                KTN_CONVERT_AVI, cbProgress, pUser) > 0;
}
