// The live data callbacks, on the device library's threads. The window exists from the login that opened a
// stream until the logout that has stopped it; a callback never makes one, and drops its block when there is
// none. Each reaches only its decode channel.

#include "requests/CPluginManage.h"

#include "device/CQZConnect.h"
#include "platform/korvex.h"
#include "windows/PlayWidget.h"

int32_t CPluginManage::RealDataCallBackV2(int32_t /*lRealHandle*/, const RealDataFrame *pFrame, void *pUser)
{
    if (!pFrame)
        return 1;
    const int nChannel = CQZConnect::UserChannel(pUser);
    if (PlayWidget *pWidget = PlayWidget::Instance())
        pWidget->PreviewInputData(nChannel, pFrame->pData, pFrame->nDataLength, pFrame);
    CPluginManage *pManage = Instance();
    if (pFrame->nKind == ZDK_FRAME_VIDEO && pManage && nChannel >= 0 && nChannel < 64) {
        const int nWidth = pFrame->nWidth;
        const int nHeight = pFrame->nHeight;
        // The size the record already has, or is about to get from an earlier post, is no news to it.
        const uint32_t nSize = static_cast<uint32_t>(nWidth & 0xFFFF) << 16 | static_cast<uint32_t>(nHeight & 0xFFFF);
        if (pManage->m_page.m_nPostedSize[nChannel].exchange(nSize) != nSize)
            emit pManage->returnToThisThreadSig(
                [pManage, nWidth, nHeight, nChannel] { pManage->onShowPTZElect(nWidth, nHeight, nChannel); });
    }
    return 1;
}

int32_t CPluginManage::RealDataCallBack(int32_t /*lHandle*/, int32_t /*nDataType*/, const unsigned char *pBuffer,
                                        uint32_t nBufSize, void *pUser)
{
    if (!pUser)
        return -1;
    if (PlayWidget *pWidget = PlayWidget::Instance())
        pWidget->ColorInputData(pBuffer, nBufSize);
    return 1;
}

int32_t CPluginManage::CaptureDataCallBack(int32_t /*lHandle*/, int32_t /*nDataType*/, const unsigned char *pBuffer,
                                           uint32_t nBufSize, void *pUser)
{
    if (PlayWidget *pWidget = PlayWidget::Instance())
        pWidget->PreviewInputData(CQZConnect::UserChannel(pUser), pBuffer, nBufSize, nullptr);
    return 1;
}
