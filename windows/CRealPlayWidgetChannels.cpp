// The live page's channels in tiles: opening and closing them (the two-sensor devices' original proportion on
// open), the configuration snapshot's play, the stream data of the device library's threads and the picture sizes
// they report.

#include "windows/CRealPlayWidget.h"

#include "device/CDecodeChannel.h"
#include "platform/korvex.h"
#include "runtime/JsonText.h"
#include "runtime/LightWeightLog.h"
#include "windows/CPlayWindowManage.h"
#include "windows/CVideoWnd.h"

#include <json/value.h>

#include <exception>
#include <string>
#include <vector>

namespace {

constexpr int kGunBallReplySize = 1024;
constexpr int kGunBallWaitMs = 10000;
const char *const kGunBallAbility = "ChannelSystemFunction@SupportGunBallTwoSensorCamera";
const char *const kGunBallPath = "SystemFunction/OtherFunction/SupportGunBallTwoSensorCamera";

} // namespace

int CRealPlayWidget::PreviewPlay(int nStreamType, int nChannel, int nWndIndex)
{
    const QString strTag = "CRealPlayWidget::PreviewPlay";
    // The channel's own PTZ starts afresh; every other channel's, shown in its tile, goes on as it is.
    const bool bZoomed = ResetPTZElect(nChannel);
    bool bShowRule = false;
    {
        std::lock_guard<std::mutex> lock(m_drawMutex);
        bShowRule = m_pSmartRuleInfo->ShowRule && m_pSmartRuleInfo->Channel == 0;
    }
    if (bShowRule)
        if (CDecodeChannel *pFirst = GetDecodeChannel(0))
            pFirst->SetDecCallBack(&CRealPlayWidget::DrawSmartRuleCallBack, this);

    CDecodeChannel *pChannel = GetDecodeChannel(nChannel);
    if (!pChannel)
        return -1;
    if (nWndIndex == -1)
        nWndIndex = m_pPlayWindowManage->GetCurWndIndex();
    if (!IsIndex(nWndIndex))
        return -2;
    pChannel->SetPlayWnd(m_pPlayWindowManage->GetWndHandle(nWndIndex));

    const bool bOpened = pChannel->Open(nStreamType) != 0;
    LoadClientCfg(m_stLocalInfo);
    bool bStarted = false;
    if (bOpened) {
        SetInputOpen(nChannel, true);
        const int nVideoType = m_stLocalInfo.VideoType;
        if (nVideoType == 1 || nVideoType == 2) {
            const int nRet = CDecodeChannel::SetVideoMode(nChannel, nVideoType == 1 ? 0 : 2);
            LOGN(QString("set video Mode:%1 Ret:%2").arg(nVideoType).arg(nRet), strTag);
        }
        bStarted = pChannel->StartPreview() != 0;
        if (bStarted) {
            // A port left open since its zoom was set keeps its region.
            if (bZoomed)
                pChannel->SetDisplayRegion(nullptr, false);
            m_pPlayWindowManage->setPreviewStatus(nWndIndex, true);
            GunBallDeivcePlayOriginal(nChannel, nWndIndex);
        } else {
            // Nothing plays in the tile: the port must not stay open and take blocks.
            SetInputOpen(nChannel, false);
            pChannel->Close();
        }
    }
    m_nStreamType[static_cast<size_t>(nChannel)] = static_cast<uint8_t>(nStreamType);
    if (nWndIndex == m_pPlayWindowManage->GetCurWndIndex())
        slot_GetScaleTwoLensAbility(nWndIndex);
    return bOpened && bStarted ? 0 : -2;
}

int CRealPlayWidget::CapturePreviewPlay(int nStreamType, int nChannel)
{
    CDecodeChannel *pChannel = GetDecodeChannel(nChannel);
    if (!pChannel)
        return -1;
    ResetPTZElect(nChannel);
    // No window: the port decodes for the picture and draws into no tile.
    pChannel->SetPlayWnd(nullptr);
    if (!pChannel->Open(nStreamType))
        return -2;
    SetInputOpen(nChannel, true);
    if (!pChannel->StartPreview()) {
        SetInputOpen(nChannel, false);
        pChannel->Close();
        return -2;
    }
    return 0;
}

bool CRealPlayWidget::IsGunBallDevice(int nChannel)
{
    const QString strTag = "CRealPlayWidget::GunBallDeivcePlayOriginal";
    if (m_bFirstDevice)
        return ZDK_DEV_GetAbility(m_lLoginID, kGunBallPath, 0) != 0;

    std::vector<char> buffer(kGunBallReplySize, '\0');
    uint32_t nReturned = 0;
    const int nRet = ZDK_DEV_GetChannelAbility_Json(m_lLoginID, kGunBallAbility, -1, buffer.data(), kGunBallReplySize,
                                                    &nReturned, kGunBallWaitMs);
    if (nRet != 1) {
        LOGN(QString("GetChanenlAbility Failed(%1)-------Ret: %2 ").arg(kGunBallAbility).arg(nRet), strTag);
        return false;
    }
    // The answer carries no terminating zero: it is exactly as long as the device said, within the buffer.
    const std::string strAnswer(buffer.data(), std::min<size_t>(nReturned, buffer.size()));
    try {
        Json::Value parsed;
        if (!JsonText::Parse(strAnswer, parsed)) {
            LOGN("Json::Reader Parse Failed!", strTag);
            return false;
        }
        const Json::Value &root = parsed;   // reading never adds members
        const Json::Value &ret = root.isObject() ? root["Ret"] : Json::Value::nullSingleton();
        if (!ret.isConvertibleTo(Json::intValue) || ret.asInt() != 100) {
            LOGN(QString("ChannelAbility GunBallDevice Json: %1").arg(QString::fromStdString(strAnswer)), strTag);
            return false;
        }
        const Json::Value &name = root["Name"];
        if (!name.isString() || !root.isMember(name.asString()))
            return false;
        const Json::Value &flags = root[name.asString()];
        if (!flags.isArray() || static_cast<Json::ArrayIndex>(nChannel) >= flags.size())
            return false;
        const Json::Value &flag = flags[static_cast<Json::ArrayIndex>(nChannel)];
        return flag.isConvertibleTo(Json::booleanValue) && flag.asBool();
    } catch (const std::exception &) {
        LOGN("Json::Value Exception", strTag);
        return false;
    }
}

bool CRealPlayWidget::GunBallDeivcePlayOriginal(int nChannel, int nWndIndex)
{
    const bool bGunBall = IsGunBallDevice(nChannel);
    m_nWndChannel[static_cast<size_t>(nWndIndex)] = nChannel;
    if (bGunBall) {
        if (PlayOriginal(nChannel) != 0) {
            // Right after the start there is no picture, so no size yet: the tile keeps the source aspect and
            // takes the size with the first picture (InputData).
            m_nVideoSize[static_cast<size_t>(nChannel)] = PackSize(-1, -1);
            m_pPlayWindowManage->setPreviewStatus(nWndIndex, false);
            m_pPlayWindowManage->SetFitMode(nWndIndex, CVideoWnd::FIT_SOURCE);
            m_nPlayOriginalState[static_cast<size_t>(nChannel)] = 1;
        }
    } else {
        m_pPlayWindowManage->SetFitMode(nWndIndex, CVideoWnd::FIT_FILL);
        m_nPlayOriginalState[static_cast<size_t>(nChannel)] = 0;
    }
    return bGunBall;
}

int CRealPlayWidget::PreviewStop(int nChannel)
{
    if (!IsIndex(nChannel))
        return -1;
    if (m_bRecording[static_cast<size_t>(nChannel)]) {
        bool bRecording = false;
        Record(nChannel, false, bRecording);
    }
    CDecodeChannel *pChannel = GetDecodeChannel(nChannel);
    if (!pChannel)
        return -1;
    // Blocks still arriving for the channel are dropped from here on.
    SetInputOpen(nChannel, false);
    pChannel->StopPreview();
    const int nWndIndex = GetWndIndexByChannel(nChannel);
    if (nWndIndex >= 0) {
        m_pPlayWindowManage->SetZoomSelect(nWndIndex, false);
        m_nWndChannel[static_cast<size_t>(nWndIndex)] = kNoChannel;
        m_pPlayWindowManage->SetFitMode(nWndIndex, -1);
    }
    m_bDigitalZoom[static_cast<size_t>(nChannel)] = false;
    if (nChannel == m_soundChannel.Index())
        m_soundChannel.Forget();
    m_nPlayOriginalState[static_cast<size_t>(nChannel)] = -1;
    if (nWndIndex >= 0)
        m_pPlayWindowManage->setPreviewStatus(nWndIndex, false);
    pChannel->Close();
    if (nWndIndex >= 0) {
        m_pPlayWindowManage->ShowScaleSlider(nWndIndex, false, 0);
        m_pPlayWindowManage->UpdateWnd(nWndIndex);
    }
    return 0;
}

int CRealPlayWidget::InputData(int nChannel, const unsigned char *pData, uint32_t nLength, const RealDataFrame *pFrame)
{
    if (!IsIndex(nChannel))
        return -1;
    LiveInput &input = m_liveInputs[static_cast<size_t>(nChannel)];
    std::lock_guard<std::mutex> lock(input.mutex);
    if (!input.bOpen || !input.pChannel)
        return -1;
    input.pChannel->InputData(pData, nLength, pFrame);
    if (m_nPlayOriginalState[static_cast<size_t>(nChannel)].load() != 1)
        return 0;
    int nWidth = 0, nHeight = 0;
    if (!input.pChannel->GetPictureSize(nWidth, nHeight) || nWidth <= 0 || nHeight <= 0)
        return 0;
    // One report per change: only the thread that stores the new size sends it.
    std::atomic<uint64_t> &size = m_nVideoSize[static_cast<size_t>(nChannel)];
    uint64_t nStored = size.load();
    const uint64_t nNew = PackSize(nWidth, nHeight);
    if (nStored != nNew && size.compare_exchange_strong(nStored, nNew))
        emit pictureSizeSig(nChannel, nWidth, nHeight);
    return 0;
}

void CRealPlayWidget::onPictureSize(int nChannel, int nWidth, int nHeight)
{
    // The channel may have left source-aspect display, or its window, since the size was seen.
    if (!IsIndex(nChannel) || m_nPlayOriginalState[static_cast<size_t>(nChannel)].load() != 1)
        return;
    const int nWndIndex = GetWndIndexByChannel(nChannel);
    if (nWndIndex < 0)
        return;
    m_pPlayWindowManage->SetVideoSize(nWndIndex, nWidth, nHeight);
    emit videoSizeChange(nWndIndex);
}
