/*
 * Hosts up to four playback panes over a CPlayWindowManage grid, and gives each pane two lazily
 * made decode channels: one for the device stream and one for local files. Every pane operation
 * first resolves its channel through GetDecodeChannel. That call picks the array by IsDevicePane,
 * which follows the mode stored by MarkStarted while the pane plays and the current mode
 * otherwise. PlaybackStart or BeginLocalPlay sets that mark on success, and ClosePane clears it
 * only after its teardown. InputData is the one entry from other threads: it reads only the device
 * array under the pane's mutex, the same mutex under which channels are published and taken away.
 */
#include "windows/CPlaybackWidget.h"

#include "device/CDecodeChannel.h"
#include "device/FreeFileName.h"
#include "runtime/LightWeightLog.h"
#include "windows/CPlayWindowManage.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>

#include <exception>

namespace {

// Snapshot and clip names are kept in buffers of this size, terminator included.
constexpr int kNameBufferSize = 260;

// The channel's stream, clip and sound ended and its port closed, whatever state it was left in.
void ClosePort(CDecodeChannel &channel, bool bLocalFile)
{
    // Each step is guarded by the channel's own state, so a port that never recorded or heard
    // sound only has its play stopped and is closed.
    if (channel.IsRecording())
        channel.StopRecord();
    if (channel.IsSoundOpen())
        channel.CloseSound();
    channel.StopPlayback();
    // The flag comes from which array held the channel, not from the mode, so only local-file
    // channels end a local play.
    if (bLocalFile)
        channel.StopLocalPlay();
    channel.Close();
}

} // namespace

CPlaybackWidget::CPlaybackWidget(QWidget *parent)
    : QWidget(parent)
{
    // The flags before the grid: changing them later could give the tiles' surfaces other native windows.
    setWindowFlags(Qt::CustomizeWindowHint | Qt::FramelessWindowHint);
    setMouseTracking(true);
    m_pPlayWindowManage = new CPlayWindowManage(this);
    // The page starts with one pane; ChangeSplit later toggles between 1 and 4.
    m_pPlayWindowManage->SetSplit(1);
    m_pLayout = new QHBoxLayout(this);
    m_pLayout->setContentsMargins(0, 0, 0, 0);
    m_pLayout->setSpacing(0);
    m_pLayout->addWidget(m_pPlayWindowManage);

    // The current-tile signal is forwarded as is; the two zoom signals land in the slots that set
    // or clear a pane's display region.
    connect(m_pPlayWindowManage, &CPlayWindowManage::curWndIndexSig, this, &CPlaybackWidget::curWndIndexSig);
    connect(m_pPlayWindowManage, &CPlayWindowManage::DigitalZoomSig, this, &CPlaybackWidget::OnDigitalZoom);
    connect(m_pPlayWindowManage, &CPlayWindowManage::quitDigitalZoom, this, &CPlaybackWidget::OnQuitDigitalZoom);
}

CPlaybackWidget::~CPlaybackWidget()
{
    // The ports end before the surfaces they draw into go with the page's children.
    for (int i = 0; i < PANE_NUM; ++i) {
        // Each channel is taken out of its array under the pane's lock, so a block InputData is
        // handing over finishes first and any later block finds null and is dropped; the port is
        // closed after the lock is released.
        std::unique_ptr<CDecodeChannel> pPlayback, pLocal;
        {
            std::lock_guard<std::mutex> lock(m_channelMutexes[static_cast<size_t>(i)]);
            pPlayback = std::move(m_pPlaybackChannels[static_cast<size_t>(i)]);
            pLocal = std::move(m_pLocalChannels[static_cast<size_t>(i)]);
        }
        if (pPlayback)
            ClosePort(*pPlayback, false);
        if (pLocal)
            ClosePort(*pLocal, true);
    }
}

bool CPlaybackWidget::IsDevicePane(int nPane) const
{
    // An out-of-range pane and a closed pane both give -1 and fall back to the current mode. A
    // pane started at mode 0 stays local even after SetMode(1).
    const int nStarted = IsPane(nPane) ? m_nStartedMode[static_cast<size_t>(nPane)] : -1;
    return nStarted >= 0 ? nStarted != MODE_LOCAL_FILE : IsDeviceMode();
}

void CPlaybackWidget::MarkStarted(int nPane)
{
    // Stores the mode's raw value (2 for playback by time stays 2), so any non-zero start counts
    // as a device start.
    if (IsPane(nPane))
        m_nStartedMode[static_cast<size_t>(nPane)] = m_nMode.load();
}

CDecodeChannel *CPlaybackWidget::GetDecodeChannel(int nPane)
{
    if (!IsPane(nPane))
        return nullptr;
    const size_t i = static_cast<size_t>(nPane);
    const bool bDevice = IsDevicePane(nPane);
    // A reference into the array chosen by the pane's effective mode, so a pane never borrows the
    // other mode's channel.
    std::unique_ptr<CDecodeChannel> &pChannel = (bDevice ? m_pPlaybackChannels : m_pLocalChannels)[i];
    if (pChannel)
        return pChannel.get();
    // For example, pane 3 in local mode gets port DECODE_PORT_LOCAL_FILE + 3.
    const int nPort = (bDevice ? DECODE_PORT_PLAYBACK : DECODE_PORT_LOCAL_FILE) + nPane;
    std::unique_ptr<CDecodeChannel> pNew;
    try {
        // Built before the lock is taken. Only the finished channel is published, so InputData
        // sees either null or a complete channel.
        pNew = std::make_unique<CDecodeChannel>(nPort);
    } catch (const std::exception &e) {
        // The slot stays empty after a failed construction, so the next call tries again.
        LOGE(QString("no decode channel for port %1: %2").arg(nPort).arg(e.what()), "CPlaybackWidget::GetDecodeChannel");
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_channelMutexes[i]);
    pChannel = std::move(pNew);
    return pChannel.get();
}

void CPlaybackWidget::SetMode(int nMode)
{
    // Panes already playing keep their started mode. Only closed panes follow the new value.
    m_nMode = nMode;
    // Pane 0 becomes current in the grid and is announced through the page's own signal.
    m_pPlayWindowManage->onCurWndIndexChange(0);
    emit curWndIndexSig(0);
}

int CPlaybackWidget::ChangeSplit(int nSplit)
{
    // Only 1 asks for four tiles; 0, 4 or any other value gives one tile.
    m_pPlayWindowManage->SetSplit(nSplit == 1 ? 4 : 1);
    update();
    return 0;
}

void CPlaybackWidget::SetPaneChannel(int nChannel, int nPane)
{
    if (IsPane(nPane))
        m_nPaneChannels[static_cast<size_t>(nPane)] = nChannel;
}

int CPlaybackWidget::GetWndChannel(int nPane) const
{
    return IsPane(nPane) ? m_nPaneChannels[static_cast<size_t>(nPane)] : -1;
}

int CPlaybackWidget::GetWndIndexByChannel(int nChannel) const
{
    // The scan starts at pane 0, so the lowest match wins. Passing -1 returns the lowest pane that
    // shows no channel.
    for (int i = 0; i < PANE_NUM; ++i)
        if (m_nPaneChannels[static_cast<size_t>(i)] == nChannel)
            return i;
    return -1;
}

int CPlaybackWidget::GetCurWndIndex() const { return m_pPlayWindowManage->GetCurWndIndex(); }

int CPlaybackWidget::GetCurWndChannel() const { return GetWndChannel(GetCurWndIndex()); }

void CPlaybackWidget::SetCurWndIndex(int nPane) { m_pPlayWindowManage->onCurWndIndexChange(nPane); }

int CPlaybackWidget::PlaybackStart(int nOpenMode, int nPane)
{
    if (nPane == -1)
        nPane = GetCurWndIndex();
    CDecodeChannel *pChannel = GetDecodeChannel(nPane);
    if (!pChannel)
        return -1;
    // The tile's surface is set before the stream opens or play starts.
    pChannel->SetPlayWnd(m_pPlayWindowManage->GetWndHandle(nPane));
    if (IsDevicePane(nPane)) {
        // Nothing can play without the stream: the request must hear of it.
        if (!pChannel->Open(nOpenMode))
            return -1;
        // The device stream starts with false and a local file with true. A device port that would
        // not play is closed again, so the next start reopens it, while a local channel stays as
        // BeginLocalPlay left it.
        if (!pChannel->StartPlayback(false)) {
            pChannel->Close();
            return -2;
        }
    } else if (!pChannel->StartPlayback(true)) {
        return -2;
    }
    // Only a successful start is marked, so after a failed one the pane keeps following the mode.
    MarkStarted(nPane);
    m_pPlayWindowManage->setPreviewStatus(nPane, true);
    return 0;
}

int CPlaybackWidget::BeginLocalPlay(int nPane, const char *pFilePath, KTN_fFileEndCallBack cbFileEnd, void *pUser)
{
    CDecodeChannel *pChannel = GetDecodeChannel(nPane);
    // Unlike the page's other results, 1 means opened and 0 means not, whether the channel or the
    // file open failed.
    if (!pChannel || !pChannel->BeginLocalPlay(pFilePath, cbFileEnd, pUser))
        return 0;
    // Its file is closed with the pane, in this mode's channel.
    MarkStarted(nPane);
    return 1;
}

int CPlaybackWidget::ClosePane(int nPane)
{
    CDecodeChannel *pChannel = GetDecodeChannel(nPane);
    if (!pChannel)
        return -1;
    const size_t i = static_cast<size_t>(nPane);
    // The flag is cleared when the stop succeeds or the channel no longer records. Otherwise it
    // stays set so a later Record(off) can try again.
    if (m_bRecording[i] && (pChannel->StopRecord() || !pChannel->IsRecording()))
        m_bRecording[i] = false;
    // Sound is forgotten only when its close succeeded, so HeardChannel never loses a pane that
    // still plays sound.
    if (m_soundPane.Index() == nPane && pChannel->CloseSound())
        m_soundPane.Forget();
    pChannel->SetDisplayRegionNoLog(0, 0, 0, 0, false);
    m_pPlayWindowManage->SetZoomSelect(nPane, false);
    // Clearing the pane's device channel stops GetWndIndexByChannel from finding it.
    m_nPaneChannels[i] = -1;
    pChannel->StopPlayback();
    // This must run before the mode mark is reset. If the mark were cleared first, a local pane
    // closed while the mode is device would be judged a device pane and skip StopLocalPlay.
    if (!IsDevicePane(nPane))
        pChannel->StopLocalPlay();
    m_bDigitalZoom[i] = false;
    pChannel->Close();
    m_nStartedMode[i] = -1;
    m_pPlayWindowManage->setPreviewStatus(nPane, false);
    update();
    return 0;
}

int CPlaybackWidget::InputData(int nPane, const unsigned char *pData, uint32_t nLength)
{
    if (!IsPane(nPane))
        return 0;
    const size_t i = static_cast<size_t>(nPane);
    std::lock_guard<std::mutex> lock(m_channelMutexes[i]);
    // Always the device array, whatever the mode, and never made here. The lock stays held across
    // the channel call, so the destructor cannot take the channel mid-block.
    CDecodeChannel *pChannel = m_pPlaybackChannels[i].get();
    return pChannel ? pChannel->InputData(pData, nLength, nullptr) : 0;
}

int CPlaybackWidget::PlaybackControl(int nPane, int nState)
{
    CDecodeChannel *pChannel = GetDecodeChannel(nPane);
    // -1 without a channel, whereas the neighbouring getters and setters return 0.
    return pChannel ? pChannel->SetPlayState(nState) : -1;
}

int CPlaybackWidget::SetPlayPos(int nPane, double dPos)
{
    CDecodeChannel *pChannel = GetDecodeChannel(nPane);
    return pChannel ? pChannel->SetPlayPos(dPos) : 0;
}

int CPlaybackWidget::SetPlaybackTime(int nPane, const char *pBeginTime, const char *pEndTime)
{
    CDecodeChannel *pChannel = GetDecodeChannel(nPane);
    return pChannel ? pChannel->SetPlayTime(pBeginTime, pEndTime) : 0;
}

int CPlaybackWidget::GetSeekTime(int nPane, int nPerMille)
{
    CDecodeChannel *pChannel = GetDecodeChannel(nPane);
    return pChannel ? pChannel->GetSeekTime(nPerMille) : 0;
}

float CPlaybackWidget::GetPlayPos(int nPane)
{
    CDecodeChannel *pChannel = GetDecodeChannel(nPane);
    if (!pChannel)
        return 0.0f;
    // A device pane reads position mode 1 of the stream. A local pane reads the file's own
    // position.
    return IsDevicePane(nPane) ? pChannel->GetPlayPos(1) : pChannel->GetLocalPlayPos();
}

int CPlaybackWidget::GetPlayState(int nPane)
{
    CDecodeChannel *pChannel = GetDecodeChannel(nPane);
    return pChannel ? pChannel->GetPlayState() : -1;
}

void CPlaybackWidget::GetBufferValue(int nPane, int &nYuvVal, int &nBufVal)
{
    CDecodeChannel *pChannel = GetDecodeChannel(nPane);
    if (!pChannel)
        return;
    nYuvVal = pChannel->GetYuvVal();
    nBufVal = pChannel->GetBufVal();
}

bool CPlaybackWidget::IsBufferEmpty(int nPane)
{
    CDecodeChannel *pChannel = GetDecodeChannel(nPane);
    // The result is that of RefreshPlay on the port.
    return pChannel ? pChannel->RefreshPlay() : false;
}

bool CPlaybackWidget::IsRecording(int nPane) const
{
    return IsPane(nPane) && m_bRecording[static_cast<size_t>(nPane)];
}

bool CPlaybackWidget::IsDigitalZoom(int nPane) const
{
    return IsPane(nPane) && m_bDigitalZoom[static_cast<size_t>(nPane)];
}

bool CPlaybackWidget::IsSoundOpen(int nPane) const { return IsPane(nPane) && nPane == m_soundPane.Index(); }

int CPlaybackWidget::OpenSound(int nPane, bool bOn)
{
    // The lambda lets HeardChannel reach, and make if needed, the channel of any pane it switches.
    return m_soundPane.Switch(nPane, bOn, [this](int nIndex) { return GetDecodeChannel(nIndex); });
}

int CPlaybackWidget::DigitalZoom()
{
    const int nPane = GetCurWndIndex();
    CDecodeChannel *pChannel = GetDecodeChannel(nPane);
    if (!pChannel || pChannel->GetPlayState() == PLAY_STATE_STOPPED)
        return -1;
    // The switch follows the pane's flag, not the tile's selection: a region drawn ends the selection, and the
    // next switch must end that zoom rather than arm another selection.
    const size_t i = static_cast<size_t>(nPane);
    // For example, a flag of false arms selection. A later call finds true and ends the zoom, even
    // if a region was drawn in between.
    const bool bOn = !m_bDigitalZoom[i];
    m_pPlayWindowManage->SetZoomSelect(nPane, bOn);
    // Turning zoom off also restores the full picture, since the grid's selection alone does not
    // reset the port's region.
    if (!bOn)
        pChannel->SetDisplayRegionNoLog(0, 0, 0, 0, false);
    m_bDigitalZoom[i] = bOn;
    return 0;
}

void CPlaybackWidget::OnDigitalZoom(QPoint start, QPoint end, int nWndIndex)
{
    CDecodeChannel *pChannel = GetDecodeChannel(nWndIndex);
    if (pChannel)
        pChannel->SetDisplayRegionNoLog(start.x(), start.y(), end.x(), end.y(), true);
}

void CPlaybackWidget::OnQuitDigitalZoom(int nWndIndex)
{
    LOGN(QString("OnQuitDigitalZoom index :%1").arg(nWndIndex), "CPlaybackWidget::OnQuitDigitalZoom");
    CDecodeChannel *pChannel = GetDecodeChannel(nWndIndex);
    if (!pChannel)
        return;
    pChannel->SetDisplayRegionNoLog(0, 0, 0, 0, false);
    // GetDecodeChannel returns non-null only for panes 0..3, so this index is in range.
    m_bDigitalZoom[static_cast<size_t>(nWndIndex)] = false;
}

QByteArray CPlaybackWidget::PaneFilePath(int nPane, const QString &strFolder, const char *pExtension) const
{
    const QString strTime = QDateTime::currentDateTime().toString("yyyyMMdd_hhmmss");
    // A device pane is named after its channel plus one, e.g. channel 4 gives "05_"; a pane with
    // no channel (-1) gives "00_".
    const QString strName = IsDevicePane(nPane)
                                ? QString::asprintf("%02d_", GetWndChannel(nPane) + 1) + strTime + pExtension
                                : "Local_" + strTime + pExtension;
    // A snapshot or clip of the same second never replaces the one before.
    const QByteArray baPath = FreeFileName(QDir(strFolder).filePath(strName)).toLocal8Bit();
    // A name cut to its buffer would be another path: it is refused instead.
    if (baPath.size() >= kNameBufferSize) {
        // For example, 259 bytes fit with the terminator, while 260 are refused and logged.
        LOGW(QString("name of %1 bytes does not fit: %2").arg(baPath.size()).arg(QString::fromLocal8Bit(baPath)),
             "CPlaybackWidget::PaneFilePath");
        return QByteArray();
    }
    return baPath;
}

int CPlaybackWidget::Snapshot(int nPane, const QString &strFolder)
{
    if (!IsPane(nPane))
        return -1;
    CDecodeChannel *pChannel = GetDecodeChannel(nPane);
    if (!pChannel)
        return -1;
    const QByteArray baPath = PaneFilePath(nPane, strFolder, ".bmp");
    if (baPath.isEmpty())
        return -2;
    // Failing to build the name and the capture refusing both give -2.
    return pChannel->CapturePicture(baPath.constData(), KTN_CAPTURE_BMP) ? 0 : -2;
}

int CPlaybackWidget::Record(int nPane, int nRecordType, bool bOn, const QString &strFolder)
{
    CDecodeChannel *pChannel = GetDecodeChannel(nPane);
    if (!pChannel)
        return 0;
    const size_t i = static_cast<size_t>(nPane);
    if (!bOn) {
        // Stopping a pane that does not record returns 0 without calling the channel.
        if (!m_bRecording[i])
            return 0;
        // A clip that could not be kept has ended too: its stop fails, and the pane no longer records.
        const int nRet = pChannel->StopRecord();
        if (nRet || !pChannel->IsRecording())
            m_bRecording[i] = false;
        return nRet;
    }
    // A second start on a recording pane returns 0 and leaves the running clip alone.
    if (m_bRecording[i])
        return 0;
    const char *pExtension = nullptr;
    // KTN_RECORD_AVI gives ".avi" and KTN_RECORD_BLOCKS gives ".h265x"; any other type is refused
    // before a name is made.
    if (nRecordType == KTN_RECORD_AVI)
        pExtension = ".avi";
    else if (nRecordType == KTN_RECORD_BLOCKS)
        pExtension = ".h265x";
    if (!pExtension) {
        LOGW(QString("record type %1 has no file type: refused").arg(nRecordType), "CPlaybackWidget::Record");
        return 0;
    }
    const QByteArray baPath = PaneFilePath(nPane, strFolder, pExtension);
    if (baPath.isEmpty())
        return 0;
    const int nRet = pChannel->StartRecord(baPath.constData(), nRecordType);
    // Only a non-zero start marks the pane as recording.
    if (nRet)
        m_bRecording[i] = true;
    return nRet;
}

void CPlaybackWidget::SetBackgroundPic(const QString &strPath) { m_pPlayWindowManage->SetBackgroundPic(strPath); }

void CPlaybackWidget::SetSkin(const QString &strSkin) { m_pPlayWindowManage->SetSkin(strSkin); }
