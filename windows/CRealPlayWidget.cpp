// The live page's frame: its grid and decode channels, what it holds of each channel, full screen and the login.
// The channels in tiles are defined in CRealPlayWidgetChannels.cpp, recording and snapshots in
// CRealPlayWidgetRecord.cpp, sound, colour and the display proportion in CRealPlayWidgetDisplay.cpp, the picture
// operations in CRealPlayWidgetZoom.cpp.

#include "windows/CRealPlayWidget.h"

#include "device/CDecodeChannel.h"
#include "runtime/CDataCenter.h"
#include "runtime/LightWeightLog.h"
#include "windows/CPlayWindowManage.h"
#include "windows/CVideoFrame.h"
#include "windows/CVideoWnd.h"
#include "windows/LocalInfoFile.h"
#include "windows/SurfaceSizeWatch.h"

#include <QHBoxLayout>

#include <cstring>
#include <exception>

CRealPlayWidget::CRealPlayWidget(QWidget *parent)
    : QWidget(parent)
    , m_pSmartRuleInfo(std::make_unique<SmartRuleInfo>())
{
    // The rule block is zeroed byte by byte before anything reads it.
    std::memset(m_pSmartRuleInfo.get(), 0, sizeof(SmartRuleInfo));
    m_nWndChannel.fill(kNoChannel);
    // The atomic arrays are not initialised by their declarations, so each element is stored here.
    for (int i = 0; i < 64; ++i) {
        m_bDigitalZoom[static_cast<size_t>(i)] = false;
        m_nPlayOriginalState[static_cast<size_t>(i)] = -1;
        // -1 by -1 marks a channel whose picture size is not known yet.
        m_nVideoSize[static_cast<size_t>(i)] = PackSize(-1, -1);
    }

    // The flags before the grid: changing them later could give the tiles' surfaces other native windows.
    setWindowFlags(Qt::CustomizeWindowHint | Qt::FramelessWindowHint);
    setMouseTracking(true);
    m_pPlayWindowManage = new CPlayWindowManage(this);
    // The live page starts with nine tiles.
    m_pPlayWindowManage->SetSplit(9);
    m_pLayout = new QHBoxLayout(this);
    m_pLayout->setContentsMargins(0, 0, 0, 0);
    m_pLayout->setSpacing(0);
    m_pLayout->addWidget(m_pPlayWindowManage);

    // The watch calls StoreSurfaceSize for the tile whose frame it filters.
    m_pSurfaceWatch = std::make_unique<SurfaceSizeWatch>([this](int nWndIndex) { StoreSurfaceSize(nWndIndex); });
    for (int i = 0; i < MAX_WND_NUM; ++i) {
        // Each tile's handle and first size are stored now, so the overlay has a size before any
        // resize event.
        m_surfaceSizes[static_cast<size_t>(i)].hWnd = m_pPlayWindowManage->GetWndHandle(i);
        m_pPlayWindowManage->GetVideoWnd(i)->GetVideoFrame()->installEventFilter(m_pSurfaceWatch.get());
        StoreSurfaceSize(i);
    }

    CPlayWindowManage *pGrid = m_pPlayWindowManage;
    connect(pGrid, &CPlayWindowManage::curWndIndexSig, this, &CRealPlayWidget::curWndIndexSig);
    connect(pGrid, &CPlayWindowManage::DigitalZoomSig, this, &CRealPlayWidget::OnDigitalZoom);
    connect(pGrid, &CPlayWindowManage::quitDigitalZoom, this, &CRealPlayWidget::OnQuitDigitalZoom);
    connect(pGrid, &CPlayWindowManage::quitPTZElect, this, &CRealPlayWidget::OnQuitPTZElect);
    connect(pGrid, &CPlayWindowManage::sig_GetScaleTwoLensAbility, this, &CRealPlayWidget::slot_GetScaleTwoLensAbility);
    connect(pGrid, &CPlayWindowManage::sig_SetScaleTwoLensTimes, this, &CRealPlayWidget::slot_SetScaleTwoLensTimes);
    connect(this, &CRealPlayWidget::videoSizeChange, pGrid, &CPlayWindowManage::onVideoSizeChange);
    // Emitted on the data threads: the size is applied on the GUI thread.
    connect(this, &CRealPlayWidget::pictureSizeSig, this, &CRealPlayWidget::onPictureSize, Qt::QueuedConnection);
}

CRealPlayWidget::~CRealPlayWidget()
{
    // The watch goes first, so no StoreSurfaceSize runs while the page is torn down.
    m_pSurfaceWatch.reset();
    // Every port ends before the channels, the rule block and the surfaces it draws into go.
    for (int i = 0; i < 64; ++i) {
        CDecodeChannel *pChannel = m_pDecodeChannels[static_cast<size_t>(i)].get();
        if (!pChannel)
            continue;
        // Input is closed before the port stops, so data threads drop their blocks instead of
        // feeding a closing port.
        SetInputOpen(i, false);
        if (pChannel->IsRecording())
            pChannel->StopRecord();
        pChannel->StopPreview();
        pChannel->Close();
    }
}

CDecodeChannel *CRealPlayWidget::GetDecodeChannel(int nChannel)
{
    if (!IsIndex(nChannel))
        return nullptr;
    std::unique_ptr<CDecodeChannel> &pChannel = m_pDecodeChannels[static_cast<size_t>(nChannel)];
    if (!pChannel) {
        try {
            // One port per device channel: DECODE_PORT_LIVE plus the channel.
            pChannel = std::make_unique<CDecodeChannel>(DECODE_PORT_LIVE + nChannel);
        } catch (const std::exception &e) {
            LOGE(QString("no decode channel for %1: %2").arg(nChannel).arg(e.what()), "CRealPlayWidget::GetDecodeChannel");
            return nullptr;
        }
        // Published to data threads under the channel's lock with bOpen still false, so blocks are
        // dropped until SetInputOpen opens them.
        LiveInput &input = m_liveInputs[static_cast<size_t>(nChannel)];
        std::lock_guard<std::mutex> lock(input.mutex);
        input.pChannel = pChannel.get();
    }
    return pChannel.get();
}

CDecodeChannel *CRealPlayWidget::ExistingChannel(int nChannel) const
{
    return IsIndex(nChannel) ? m_pDecodeChannels[static_cast<size_t>(nChannel)].get() : nullptr;
}

void CRealPlayWidget::SetInputOpen(int nChannel, bool bOpen)
{
    // nChannel must be within 0..63; it is not checked here.
    LiveInput &input = m_liveInputs[static_cast<size_t>(nChannel)];
    std::lock_guard<std::mutex> lock(input.mutex);
    input.bOpen = bOpen;
}

// ---------------------------------------------------------------------------------------------------------
// What the page holds.

int CRealPlayWidget::GetPlayState(int nChannel) const
{
    // -1 only outside 0..63.
    if (!IsIndex(nChannel))
        return -1;
    // A channel not made yet has a channel's first state.
    const CDecodeChannel *pChannel = ExistingChannel(nChannel);
    return pChannel ? pChannel->GetPlayState() : PLAY_STATE_STOPPED;
}

int CRealPlayWidget::GetStreamType(int nChannel) const
{
    // 0 outside 0..63.
    return IsIndex(nChannel) ? m_nStreamType[static_cast<size_t>(nChannel)] : 0;
}

bool CRealPlayWidget::IsDigitalZoom(int nChannel) const
{
    return IsIndex(nChannel) && m_bDigitalZoom[static_cast<size_t>(nChannel)].load();
}

bool CRealPlayWidget::IsRecording(int nChannel) const
{
    return IsIndex(nChannel) && m_bRecording[static_cast<size_t>(nChannel)];
}

int CRealPlayWidget::GetWndChannel(int nWndIndex) const
{
    return IsIndex(nWndIndex) ? m_nWndChannel[static_cast<size_t>(nWndIndex)] : kNoChannel;
}

int CRealPlayWidget::GetWndIndexByChannel(int nChannel) const
{
    if (!IsIndex(nChannel))
        return -1;
    // The lowest tile showing the channel wins; an out-of-range channel returns -1 before the
    // scan.
    for (int i = 0; i < MAX_WND_NUM; ++i)
        if (m_nWndChannel[static_cast<size_t>(i)] == nChannel)
            return i;
    return -1;
}

int CRealPlayWidget::GetCurWndIndex() const { return m_pPlayWindowManage->GetCurWndIndex(); }

int CRealPlayWidget::GetCurWndChannel() const { return GetWndChannel(GetCurWndIndex()); }

// ---------------------------------------------------------------------------------------------------------
// The grid, full screen and the login.

int CRealPlayWidget::ChangeSplit(int nSplitIndex)
{
    static const int kCounts[] = {1, 4, 9, 16, 25, 36, 64};
    // Indexes 1..6 map to 4, 9, 16, 25, 36 or 64 tiles; 0, 7 or a negative value give one tile.
    const int nCount = nSplitIndex >= 1 && nSplitIndex <= 6 ? kCounts[nSplitIndex] : 1;
    m_pPlayWindowManage->SetSplit(nCount);
    update();
    return 0;
}

void CRealPlayWidget::EnterFullScreenState()
{
    m_bFullScreen = true;
    // The grid's selection is hidden while full screen, and RestoreSelection brings it back on
    // exit.
    m_pPlayWindowManage->ClearSelection();
}

void CRealPlayWidget::ExitFullScreenState()
{
    m_bFullScreen = false;
    m_pPlayWindowManage->RestoreSelection();
}

void CRealPlayWidget::SetSkin(const QString &strSkin) { m_pPlayWindowManage->SetSkin(strSkin); }

void CRealPlayWidget::SetDeviceInfo(int lLoginID, bool bFirstDevice, bool bSecondDevice)
{
    m_lLoginID = lLoginID;
    m_bFirstDevice = bFirstDevice;
    m_bSecondDevice = bSecondDevice;
}

// Reads into the caller's info from the data centre's application directory.
void CRealPlayWidget::LoadClientCfg(LocalInfo &info) { LocalInfoFile::Read(info, CDataCenter::GetInstance()->m_strAppDir); }
