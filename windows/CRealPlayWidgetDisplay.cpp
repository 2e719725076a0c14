// The live page's sound, colour and display proportion of a channel.

#include "windows/CRealPlayWidget.h"

#include "device/CDecodeChannel.h"
#include "runtime/LightWeightLog.h"
#include "windows/CPlayWindowManage.h"
#include "windows/CVideoWnd.h"

int CRealPlayWidget::OpenSound(int nChannel, bool bOn)
{
    // The lambda gives the sound holder each channel it switches, looked up by index; the result
    // is the holder's.
    return m_soundChannel.Switch(nChannel, bOn, [this](int nIndex) { return GetDecodeChannel(nIndex); });
}

// The holder names at most one index, so at most one channel answers true.
bool CRealPlayWidget::IsSoundOpen(int nChannel) const { return IsIndex(nChannel) && nChannel == m_soundChannel.Index(); }

int CRealPlayWidget::SetColor(int nWhich, int nValue)
{
    // Colour goes to the current window's channel; a window showing no channel fails the index
    // check and answers -1.
    const int nWndIndex = GetCurWndIndex();
    const int nChannel = GetWndChannel(nWndIndex);
    if (!IsIndex(nWndIndex) || !IsIndex(nChannel))
        return -1;
    CDecodeChannel *pChannel = GetDecodeChannel(nChannel);
    if (!pChannel)
        return -1;
    return pChannel->SetColor(nWhich, nValue) ? 0 : -2;
}

int CRealPlayWidget::GetColor(int nChannel, int &nBrightness, int &nContrast, int &nSaturation, int &nHue)
{
    // A channel never opened has no colour to read; reading it makes no decode channel.
    CDecodeChannel *pChannel = ExistingChannel(nChannel);
    if (!pChannel)
        return -1;
    return pChannel->GetColor(nBrightness, nContrast, nSaturation, nHue) ? 0 : -2;
}

int CRealPlayWidget::PlayOriginal(int nChannel)
{
    LOGN(QString("CDecodeChannel::PlayOriginal --->nChannel %1").arg(nChannel), "CRealPlayWidget::PlayOriginal");
    CDecodeChannel *pChannel = GetDecodeChannel(nChannel);
    if (!pChannel)
        return -1;
    const int nWndIndex = GetWndIndexByChannel(nChannel);
    int nWidth = 0, nHeight = 0;
    // Right after the port starts there is no picture yet and this fails with -2 and no state
    // change; GunBallDeivcePlayOriginal then sets source-aspect display itself and InputData
    // reports the size later.
    if (!pChannel->GetPictureSize(nWidth, nHeight))
        return -2;
    if (nWndIndex >= 0) {
        // With state 1, InputData sends only sizes that differ from this one, so this size is not
        // reported again.
        m_nVideoSize[static_cast<size_t>(nChannel)] = PackSize(nWidth, nHeight);
        m_pPlayWindowManage->SetVideoSize(nWndIndex, nWidth, nHeight);
        // Digital zoom is left before the fit mode changes.
        if (m_bDigitalZoom[static_cast<size_t>(nChannel)])
            OnQuitDigitalZoom(nWndIndex);
        m_pPlayWindowManage->setPreviewStatus(nWndIndex, false);
        m_pPlayWindowManage->UpdateWnd(nWndIndex);
        m_pPlayWindowManage->SetFitMode(nWndIndex, CVideoWnd::FIT_SOURCE);
    }
    // Set even when the channel shows in no window, so the size reports of InputData and
    // onPictureSize start.
    m_nPlayOriginalState[static_cast<size_t>(nChannel)] = 1;
    return 0;
}

int CRealPlayWidget::PlayNormal(int nChannel)
{
    if (!GetDecodeChannel(nChannel))
        return -1;
    const int nWndIndex = GetWndIndexByChannel(nChannel);
    if (nWndIndex >= 0) {
        m_pPlayWindowManage->setPreviewStatus(nWndIndex, true);
        m_pPlayWindowManage->UpdateWnd(nWndIndex);
        m_pPlayWindowManage->SetFitMode(nWndIndex, CVideoWnd::FIT_FILL);
    }
    // State 0 stops InputData's size reports.
    m_nPlayOriginalState[static_cast<size_t>(nChannel)] = 0;
    return 0;
}

int CRealPlayWidget::PlayProportion(int nChannel, int nMode)
{
    if (!GetDecodeChannel(nChannel))
        return -1;
    const int nWndIndex = GetWndIndexByChannel(nChannel);
    if (nWndIndex >= 0) {
        if (m_bDigitalZoom[static_cast<size_t>(nChannel)])
            OnQuitDigitalZoom(nWndIndex);
        m_pPlayWindowManage->setPreviewStatus(nWndIndex, false);
        m_pPlayWindowManage->UpdateWnd(nWndIndex);
        m_pPlayWindowManage->SetFitMode(nWndIndex, nMode);
    }
    // The mode becomes the state, so a mode of 1 turns on the size reports like PlayOriginal.
    m_nPlayOriginalState[static_cast<size_t>(nChannel)] = nMode;
    return 0;
}

int CRealPlayWidget::GetPlayOriginalState(int nChannel) const
{
    // A channel outside the range answers -1, the state PreviewStop leaves.
    return IsIndex(nChannel) ? m_nPlayOriginalState[static_cast<size_t>(nChannel)].load() : -1;
}
