// The live page's recordings and snapshots of a channel, named after it and the local time in the configured
// folders.

#include "windows/CRealPlayWidget.h"

#include "device/CDecodeChannel.h"
#include "device/FreeFileName.h"
#include "runtime/CDataCenter.h"
#include "runtime/LightWeightLog.h"

#include <QDateTime>
#include <QDir>

QString CRealPlayWidget::ChannelFileName(const char *pFolder, int nChannel, const QString &strExtension)
{
    const QString strName = QString("%1_%2.%3")
                                .arg(nChannel + 1, 2, 10, QChar('0'))
                                .arg(QDateTime::currentDateTime().toString("yyyyMMdd_hhmmss"), strExtension);
    return QDir::cleanPath(QString::fromLocal8Bit(pFolder) + "/" + strName);
}

int CRealPlayWidget::Record(int nChannel, bool bOn, bool &bRecording)
{
    const QString strTag = "CRealPlayWidget::Record";
    LoadClientCfg(m_stLocalInfo);
    CDecodeChannel *pChannel = GetDecodeChannel(nChannel);
    if (!pChannel)
        return -1;
    int nRet = 0;
    if (bOn && pChannel->IsRecording()) {
        // Pressed again: the recording goes on. Stopping it would cut its file short, and a new start is refused
        // while that file is still being finished.
        nRet = 1;
    } else if (bOn) {
        QString strExtension;
        if (g_nOemMode == 1 || g_nOemMode == 2) {
            ChannelCodecTable codecs = {};
            CDataCenter::GetInstance()->GetChannelCodec(codecs);
            const int nRow = m_nStreamType[static_cast<size_t>(nChannel)] == 0 ? 0 : 1;
            strExtension = codecs[nRow][nChannel] == 1 ? "h264" : "h265";
        } else if (m_stLocalInfo.RecordType == 0) {
            strExtension = "h265x";
        } else if (m_stLocalInfo.RecordType == 2) {
            strExtension = "avi";
        }
        if (strExtension.isEmpty()) {
            // No file kind belongs to that record type: nothing is recorded.
            LOGW(QString("record type %1 has no file name").arg(m_stLocalInfo.RecordType), strTag);
        } else {
            QString strName = ChannelFileName(m_stLocalInfo.RecPath, nChannel, strExtension);
            // The decode library writes the very name it is given; the MP4 route of modes 1 and 2 frees its own.
            if (g_nOemMode != 1 && g_nOemMode != 2)
                strName = FreeFileName(strName);
            LOGN(strName, strTag);
            nRet = pChannel->StartRecord(strName.toLocal8Bit().constData(), m_stLocalInfo.RecordType);
        }
    } else {
        nRet = pChannel->StopRecord();
    }
    bRecording = pChannel->IsRecording();
    m_bRecording[static_cast<size_t>(nChannel)] = bRecording;
    LOGN(QString("nChannel :%1,bRecord :%2").arg(nChannel).arg(bRecording ? 1 : 0), strTag);
    return nRet ? 0 : -2;
}

int CRealPlayWidget::Snapshot(int nChannel, bool bConfigSnapshot)
{
    LoadClientCfg(m_stLocalInfo);
    CDecodeChannel *pChannel = GetDecodeChannel(nChannel);
    if (!pChannel)
        return -1;
    QString strName;
    int nType = m_stLocalInfo.ImageType;
    if (bConfigSnapshot) {
        // The configuration page reads this one file as a bitmap, whatever the snapshot type.
        strName = QDir::cleanPath(CDataCenter::GetInstance()->m_strAppDir + "/Cfg/capture.bmp");
        nType = 0;
    } else {
        strName = FreeFileName(ChannelFileName(m_stLocalInfo.CapPath, nChannel, nType != 0 ? "jpg" : "bmp"));
        nType = nType != 0 ? 1 : 0;
    }
    return pChannel->CapturePicture(strName.toLocal8Bit().constData(), nType) ? 0 : -2;
}
