// Page, split and window state: the page change with the live channels closed and reopened, the split, the
// current window, the window's show, hide and move, the events that tell the page what a window shows, and the
// load events.

#include "requests/CPluginManage.h"

#include "device/PlayState.h"
#include "requests/WebMessage.h"
#include "runtime/LightWeightLog.h"
#include "runtime/ResultCodes.h"
#include "windows/PlayWidget.h"

#include <algorithm>
#include <cstring>

namespace {

// A picture of at least 2560 x 1440 shows the electronic PTZ page.
constexpr int64_t kLargePicturePixels = 3686400;

// What the live page shows of a channel, the defaults for none (GUI thread).
void LiveWndReadings(PlayWidget *pWidget, int nChannel, Json::Value &data)
{
    // Color readings stay zero and the status fields keep -1 or off unless both a channel of 0 or
    // above and a widget are given. Every key is written on both paths, so the page always
    // receives the same set of fields.
    int nBrightness = 0;
    int nContrast = 0;
    int nSaturation = 0;
    int nHue = 0;
    data["PlayStatus"] = -1;
    data["RageState"] = -1;
    data["Audio"] = 0;
    data["DigitalZoom"] = false;
    // A negative channel, or no widget, keeps the defaults set above.
    if (nChannel >= 0 && pWidget) {
        pWidget->GetColor(nChannel, nBrightness, nContrast, nSaturation, nHue);
        data["Audio"] = pWidget->IsSoundOpen(PAGE_REALPLAY, nChannel) ? 1 : 0;
        data["DigitalZoom"] = pWidget->IsDigitalZoom(PAGE_REALPLAY, nChannel);
        data["RageState"] = pWidget->GetPlayOriginalState(nChannel);
        data["PlayStatus"] = pWidget->GetPlayState(PAGE_REALPLAY, nChannel);
    }
    data["nBrightness"] = nBrightness;
    data["nContrast"] = nContrast;
    data["nSaturation"] = nSaturation;
    data["nHue"] = nHue;
}

// Builds event (0, 6) around nShowElect. Callers pass 0, the large-picture flag (0 or 1), or 2
// from the PTZ page change.
QString ShowElectEvent(int nShowElect)
{
    WebMessage event = WebMessage::Event(0, 6);
    event["nShowElect"] = nShowElect;
    return event.ToQString();
}

} // namespace

// Runs fn on the main thread against the window singleton and returns whether it ran. False means
// no window existed at that moment, and callers use this to drop stale work. Callers read values
// the lambda set right after this returns, so they rely on returnToMainThreadSync waiting for the
// lambda.
bool CPluginManage::WithPlayWidget(const std::function<void(PlayWidget &)> &fn)
{
    bool bDone = false;
    returnToMainThreadSync([&] {
        if (PlayWidget *pWidget = PlayWidget::Instance()) {
            fn(*pWidget);
            bDone = true;
        }
    });
    return bDone;
}

// Maps a slow or fast state to its step counted from 1 (the third slow state gives 3) and any
// other state to -1. Both directions give the same numbers.
int CPluginManage::PlayStateToSpeed(int nState)
{
    if (IsSlowPlayState(nState))
        return nState - PLAY_STATE_SLOW_1 + 1;
    if (IsFastPlayState(nState))
        return nState - PLAY_STATE_FAST_1 + 1;
    return -1;
}

int CPluginManage::LargePictureFlag(int nWidth, int nHeight)
{
    // The product is taken in 64 bits so a large width times height cannot overflow int. 2560 x
    // 1440 = 3686400 meets the threshold exactly and gives 1, while 1920 x 1080 = 2073600 gives 0.
    return static_cast<int64_t>(nWidth) * nHeight >= kLargePicturePixels ? 1 : 0;
}

void CPluginManage::onMainMsgChangePage(const Json::Value &request)
{
    WebMessage reply = WebMessage::Reply(request);
    const int nPage = request["SubType"].asInt();
    DevLoginInfo &info = m_login.m_stDevLoginInfo;

    // Leaving a page tears down what it holds before the window learns the new index. The color
    // preview stops unless color setup is the target.
    if (nPage != PAGE_COLORSET)
        StopColorPreview();
    // Any target but playback ends the playback panes, their timers, the download and the download
    // list.
    if (nPage != PAGE_PLAYBACK) {
        StopPlaybackPanes();
        KillPlaybackTimers();
        StopDownload();
        // Swapping with an empty vector releases the list's storage, not just its elements.
        std::vector<DownloadFileEntry>().swap(m_download.m_vecDownloadList);
        if (m_download.m_stDownloadRecord.State == 0)
            WithPlayWidget([](PlayWidget &widget) { widget.SetBackgroundPic(QString()); });
    }
    // Set after the teardown above and before live channels are closed or reopened.
    WithPlayWidget([nPage](PlayWidget &widget) { widget.SetPageIndex(nPage); });

    // Entering playback closes each open live channel among the first 64 and marks it saved, so
    // ReopenSavedChannels can bring it back when the live page returns.
    if (nPage == PAGE_PLAYBACK) {
        for (int nChannel = 0; nChannel < 64; ++nChannel) {
            // A handle of 0 or below is no open stream.
            if (info.RealPlayHandle[nChannel] <= 0)
                continue;
            // The device stream stops before the channel is saved and the window stops its
            // preview.
            StopLiveStream(nChannel);
            SaveChannel(nChannel);
            WithPlayWidget([nChannel](PlayWidget &widget) { widget.PreviewStop(nChannel); });
            // Saved, to be opened again when the live page comes back.
            info.RealPlayHandle[nChannel] = -1;
            // Tells ReopenSavedChannels that a save happened, so it sends the channel status
            // event.
            info.RestoreSaved = 1;
        }
    } else if (nPage == PAGE_REALPLAY) {
        // Other target pages leave live channels as they are.
        ReopenSavedChannels();
    }

    // The reply is success however the teardown or the reopen went.
    reply.SetRet(RET_SUCCESS);
    sendWebSocketMsg(reply.ToQString(), 1);
}

void CPluginManage::ReopenSavedChannels()
{
    DevLoginInfo &info = m_login.m_stDevLoginInfo;
    WebMessage event = WebMessage::Event(0, 3);
    Json::Value &status = event["ChnStatus"];
    status = Json::Value(Json::arrayValue);
    // Capped at 64, the same bound the page change uses for the handles. Bit 0 of each restore
    // entry marks a channel to reopen and bit 1 picks stream 1 over 0. For example, entry 3
    // reopens on stream 1, entry 1 on stream 0, and entry 2 reopens nothing but reports stream 1.
    const int nChannels = std::min(info.ChannelTotal, 64);
    for (int nChannel = 0; nChannel < nChannels; ++nChannel) {
        const uint8_t nEntry = info.RestoreTable.Entry[nChannel];
        const int nStream = (nEntry & 2) ? 1 : 0;
        const int nWnd = info.RestoreTable.Wnd[nChannel];
        int &lPlay = info.RealPlayHandle[nChannel];
        int nRet = RET_FAIL;
        if (nEntry & 1) {
            // A channel that is already open reports success without being reopened.
            if (lPlay > 0) {
                nRet = RET_SUCCESS;
            } else if (nWnd <= 63) {
                // A channel opened in the window since it was saved gives it up.
                FreeLiveWnd(nWnd, true);
                // Clearing the size record makes the first size report after the reopen count as a
                // change, so the PTZ event is sent again.
                ForgetPicture(nChannel);
                int nPlay = -1;
                // The window is asked to preview first. The device stream starts only if the
                // window accepts. A stream that fails to start stops the preview again, so the
                // window does not keep a channel with no data.
                WithPlayWidget([&](PlayWidget &widget) { nPlay = widget.PreviewPlay(nStream, nChannel, nWnd); });
                if (nPlay < 0) {
                    nRet = RET_WND_FAIL;
                } else {
                    if (StartLiveStream(nChannel, nStream) < 0) {
                        WithPlayWidget([nChannel](PlayWidget &widget) { widget.PreviewStop(nChannel); });
                        nRet = RET_OPEN_CHANNEL_FAIL;
                    } else {
                        nRet = RET_SUCCESS;
                    }
                }
            }
        } else if (lPlay > 0) {
            nRet = RET_SUCCESS;
        }
        bool bRecording = false;
        // Each channel up to the cap gets one status item, reopened or not.
        WithPlayWidget([&](PlayWidget &widget) { bRecording = widget.IsRecording(nChannel); });
        Json::Value entry(Json::objectValue);
        entry["Ret"] = nRet;
        entry["Chn"] = nChannel;
        entry["Stream"] = nStream;
        entry["Record"] = bRecording;
        status.append(entry);
    }

    // The current window's readings go out even when nothing was saved.
    const int nCurChannel = CurrentLiveChannel();
    SendWndStatus(nCurChannel, nCurChannel, m_nSessionId);
    // Cleared after the walk, so a later return to live without a new save reopens nothing.
    std::memset(&info.RestoreTable, 0, sizeof info.RestoreTable);
    // The status event goes out only after a save, that is after a trip through playback.
    if (info.RestoreSaved == 1)
        sendWebSocketMsg(event.ToQString(), 1);
    info.RestoreSaved = 0;
}

void CPluginManage::onMainMsgChangeSplit(const Json::Value &request)
{
    WebMessage reply = WebMessage::Reply(request);
    const int nSplit = request["SubType"].asInt();
    // Stays -1 when there is no window. Otherwise it is the channel of window 0 after the split
    // change.
    int nChannel = -1;
    WithPlayWidget([&](PlayWidget &widget) {
        widget.ChangeSplit(nSplit);
        nChannel = widget.GetWndChannel(PAGE_REALPLAY, 0);
    });
    reply["Chn"] = nChannel;
    reply.SetRet(RET_SUCCESS);
    sendWebSocketMsg(reply.ToQString(), 1);
}

void CPluginManage::onMainMsgSetCurWnd(const Json::Value &request)
{
    WebMessage reply = WebMessage::Reply(request);
    const int nWnd = request["SubType"].asInt();
    WithPlayWidget([nWnd](PlayWidget &widget) { widget.SetCurWndIndex(nWnd); });
    reply.SetRet(RET_SUCCESS);
    sendWebSocketMsg(reply.ToQString(), 1);
}

void CPluginManage::onMainMsgWidgetStatus(const Json::Value &request)
{
    WebMessage reply = WebMessage::Reply(request);
    const int nType = request["SubType"].asInt();
    const Json::Value &pos = request["Pos"];
    // Missing Pos fields read as 0, because jsoncpp's asInt gives 0 for null.
    const PluginRegion region{pos["Left"].asInt(), pos["Top"].asInt(), pos["Width"].asInt(), pos["Height"].asInt()};
    WithPlayWidget([nType, region](PlayWidget &widget) { widget.onWidgetStatuChange(nType, region); });
    // A request carrying a Potocol field gets no reply. The window has been told of the change
    // either way.
    if (!request["Potocol"].isNull())
        return;
    reply.SetRet(RET_SUCCESS);
    sendWebSocketMsg(reply.ToQString(), 1);
}

void CPluginManage::SendWndStatus(int nChannel, int nCurChannel, int /*nSessionId*/)
{
    // Sends the readings of nChannel only while the live page is shown. On any other page, or with
    // no window, nothing is sent. The session id is not used.
    WebMessage event = WebMessage::Event(0, 2);
    Json::Value &data = event["Data"];
    bool bLivePage = false;
    WithPlayWidget([&](PlayWidget &widget) {
        bLivePage = widget.GetPageIndex() == PAGE_REALPLAY;
        if (bLivePage)
            LiveWndReadings(&widget, nChannel, data);
    });
    if (!bLivePage)
        return;
    data["Chn"] = nChannel;
    data["CurChannel"] = nCurChannel;
    sendWebSocketMsg(event.ToQString(), 1);
}

void CPluginManage::ForgetPicture(int nChannel)
{
    // Only channels IsLiveChannel accepts index the picture records.
    if (!IsLiveChannel(nChannel))
        return;
    // A reset record makes the next size report for the channel count as a change. The posted size
    // goes back to 0 with it.
    m_page.m_stPicture[nChannel] = PictureRecord();
    m_page.m_nPostedSize[nChannel].store(0);
}

void CPluginManage::SendShowElect(int nChannel, int /*nSessionId*/)
{
    // Sends 0 whatever the channel, after its picture record is forgotten.
    ForgetPicture(nChannel);
    sendWebSocketMsg(ShowElectEvent(0), 1);
}

void CPluginManage::onChangePTZELectPage()
{
    // Queued by the window: one that a logout has destroyed since has nothing to report.
    if (!WithPlayWidget([](PlayWidget &) {}))
        return;
    sendWebSocketMsg(ShowElectEvent(2), 1);
}

void CPluginManage::onShowPTZElect(int nWidth, int nHeight, int nChannel)
{
    // A report queued before its stream was stopped (by a close or a logout) is stale; acting on it after the
    // logout would make a new window.
    if (!IsLiveChannel(nChannel))
        return;
    // A handle of 0 or below is a channel that is no longer open.
    if (m_login.m_stDevLoginInfo.RealPlayHandle[nChannel] <= 0) {
        // Not taken, so not a size posted any more.
        m_page.m_nPostedSize[nChannel].store(0);
        return;
    }
    PictureRecord &picture = m_page.m_stPicture[nChannel];
    // A change on either axis is a new picture size.
    if (nWidth == picture.nWidth && nHeight == picture.nHeight)
        return;
    LOGN(QString("uHeight:%1,uWidth:%2").arg(nHeight).arg(nWidth), "CPluginManage::onShowPTZElect");
    picture.nWidth = nWidth;
    picture.nHeight = nHeight;
    // Each new size recomputes the flag. For example, 3840 x 2160 gives 1, and a later 1280 x 720
    // on the same channel gives 0.
    picture.nLargePicture = LargePictureFlag(nWidth, nHeight);
    const int nShowElect = picture.nLargePicture;
    // The event goes out only when the channel is in the current live window. Other channels keep
    // their flag, which onCurWndIndexChange sends when their window becomes current.
    WithPlayWidget([this, nChannel, nShowElect](PlayWidget &widget) {
        if (widget.GetCurWndChannel(PAGE_REALPLAY) == nChannel)
            sendWebSocketMsg(ShowElectEvent(nShowElect), 1);
    });
}

void CPluginManage::onCurWndIndexChange(int nPageId, int nWndIndex)
{
    // Sent by the window; one still queued when a logout destroyed it is about a window that is gone.
    if (nPageId == PAGE_REALPLAY) {
        // On the live page the new window's readings go out as event (0, 0), followed by the
        // stored large-picture flag of its channel.
        WebMessage event = WebMessage::Event(0, 0);
        Json::Value &data = event["Data"];
        int nChannel = -1;
        if (!WithPlayWidget([&](PlayWidget &widget) {
                nChannel = widget.GetWndChannel(PAGE_REALPLAY, nWndIndex);
                LiveWndReadings(&widget, nChannel, data);
            }))
            return;
        data["Channel"] = nChannel;
        data["Wnd"] = nWndIndex;
        sendWebSocketMsg(event.ToQString(), 1);
        // A channel that IsLiveChannel rejects sends 0 instead of indexing the picture records.
        sendWebSocketMsg(ShowElectEvent(IsLiveChannel(nChannel) ? m_page.m_stPicture[nChannel].nLargePicture : 0), 1);
        return;
    }
    // Pages other than live and playback get no event.
    if (nPageId != PAGE_PLAYBACK)
        return;
    bool bRecord = false;
    bool bZoom = false;
    bool bSound = false;
    int nStatus = 0;
    if (!WithPlayWidget([&](PlayWidget &widget) {
            widget.GetPlaybackWndStatus(nWndIndex, bRecord, bZoom, bSound);
            nStatus = widget.GetPlayState(PAGE_PLAYBACK, nWndIndex);
        }))
        return;
    int nMode = -1;
    // Only status 5 or 6 on pane 0 to 3 reads the speed step from the pane record. Every other
    // case reports Mode -1.
    if ((nStatus == 5 || nStatus == 6) && nWndIndex >= 0 && nWndIndex < 4)
        nMode = PlayStateToSpeed(m_panes.m_stPaneRecord[nWndIndex].State);
    WebMessage event = WebMessage::Event(1, 0);
    Json::Value &data = event["Data"];
    data["Wnd"] = nWndIndex;
    data["Zoom"] = bZoom;
    data["Record"] = bRecord;
    data["Audio"] = bSound;
    data["Status"] = nStatus;
    data["Mode"] = nMode;
    sendWebSocketMsg(event.ToQString(), 1);
}

QString CPluginManage::SystemStatusEvent(int nLoginHandle, int nAppCpuStatus, int nSystemCpuStatus, int nAppMemory)
{
    // An empty string means no event: not logged in (handle 0 or below) or a negative CPU reading.
    // Memory is not checked.
    if (nLoginHandle <= 0 || nAppCpuStatus < 0 || nSystemCpuStatus < 0)
        return QString();
    WebMessage event = WebMessage::Event(0, 5);
    event["AppCpu"] = nAppCpuStatus;
    event["SystemCpu"] = nSystemCpuStatus;
    event["AppMemory"] = nAppMemory;
    return event.ToQString();
}

void CPluginManage::onSendSystemStatus(int nAppCpuStatus, int nSystemCpuStatus, int nAppMemory)
{
    // The login handle is read when the event is built, so readings that arrive after a logout
    // produce nothing.
    const QString strEvent =
        SystemStatusEvent(m_login.m_stDevLoginInfo.LoginHandle, nAppCpuStatus, nSystemCpuStatus, nAppMemory);
    // Once a second: kept out of the log.
    if (!strEvent.isEmpty())
        sendWebSocketMsg(strEvent, 0);
}
