// The playback page's panes: what a pane plays and its end, play control (pause, speed, step, seek), and the
// pane requests (snapshot, sound, zoom, clip, status).

#include "requests/CPluginManage.h"
#include "requests/PlaybackCodes.h"
#include "requests/WebMessage.h"
#include "device/CQZConnect.h"
#include "device/PlayState.h"
#include "runtime/FixedText.h"
#include "runtime/ResultCodes.h"
#include "windows/HostPlayState.h"
#include "windows/LocalInfo.h"
#include "windows/PlayWidget.h"

using namespace PlaybackCodes;

namespace {

// The "Cmd" values a play-control request may carry; PlayControl handles each of them, and any
// other value makes that pane's entry fail.
enum PlayCommand {
    CMD_PAUSE = 2,
    CMD_RESUME = 3,
    CMD_SEEK = 4,
    CMD_FASTER = 10,
    CMD_SLOWER = 11,
    CMD_STEP = 100,
    CMD_STEP_BACK = 101,
};

} // namespace

// Steps through the four speed states that start at nFirst, taking them as consecutive numbers.
// With nFirst = F: F goes to F+1, F+2 goes to F+3, and F+3 returns to normal speed. Any other
// state goes to F, so asking for faster while the pane plays slow jumps straight to the first fast
// state.
int CPluginManage::NextSpeedState(int nState, int nFirst)
{
    if (nState >= nFirst && nState < nFirst + 3)
        return nState + 1;
    if (nState == nFirst + 3)
        return PLAY_STATE_NORMAL;
    return nFirst;
}

int CPluginManage::PaneStatusOfState(int nPane, int nState)
{
    // No pane: playing, whatever the state.
    return nPane < 0 ? 2 : HostPlayState(nState, 0);
}

// The load runs on the main thread, and this call waits for it to finish. That is why the lambda
// may write to the local by reference, and why the copy returned is already filled.
LocalInfo CPluginManage::LoadLocalInfoSync()
{
    LocalInfo info{};
    returnToMainThreadSync([&info] { PlayWidget::LoadLocalInfo(info); });
    return info;
}

bool CPluginManage::PanePlaysDevice(int nPane) const
{
    // A pane that plays a local file holds the file's number beside its handle.
    return IsPane(nPane) && m_login.m_stDevLoginInfo.PlaybackHandle[nPane] > 0 && m_panes.m_nLocalPlay[nPane] == 0;
}

// A handle of zero or less means the pane plays nothing, so nothing is closed.
void CPluginManage::EndPanePlayback(int nPane)
{
    int &lPlay = m_login.m_stDevLoginInfo.PlaybackHandle[nPane];
    if (lPlay <= 0)
        return;
    // A local file's handle is no stream of the device.
    if (PanePlaysDevice(nPane))
        CQZConnect::GetInstance()->EndPlayback(lPlay);
    ClosePane(nPane);
    // Marks the pane idle. StopWndTimer and the position reports only look at handles above zero.
    lPlay = 0;
}

// Leaves the handle alone; each caller resets it itself.
void CPluginManage::ClosePane(int nPane)
{
    WithPlayWidget([nPane](PlayWidget &widget) { widget.PlaybackStop(nPane); });
    // Closed, its file can end no more.
    m_panes.m_nLocalPlay[nPane] = 0;
}

// A "Channel" of -1 gives one status entry for every pane, read pane by pane. Any other channel
// gives a single entry for the pane that shows it. The reply's own Ret is always success, and the
// per-pane "Ret" fields carry the outcome.
void CPluginManage::HandlePlayControl(const Json::Value &request)
{
    WebMessage reply = WebMessage::Reply(request);
    const int nChannelAsked = request["Channel"].asInt();
    const int nCmd = request["Cmd"].asInt();
    const int nParam = request["Param"].asInt();
    reply["Cmd"] = nCmd;
    reply.SetRet(RET_SUCCESS);
    Json::Value &status = reply["ChnStatus"];
    status = Json::Value(Json::arrayValue);

    const int nPasses = nChannelAsked == -1 ? kPaneCount : 1;
    for (int i = 0; i < nPasses; ++i) {
        int nChannel = nChannelAsked;
        int nPane = i;
        WithPlayWidget([&](PlayWidget &widget) {
            PlayWidget *pWidget = &widget;
            // For all panes, the pane is the loop index and its channel is read. For one channel,
            // the pane is looked up, and it may fall outside the page.
            if (nChannelAsked == -1)
                nChannel = pWidget->GetWndChannel(PAGE_PLAYBACK, i);
            else
                nPane = pWidget->GetWndIndexByChannel(PAGE_PLAYBACK, nChannelAsked);
        });
        bool bSuccess = false;
        // A control is only attempted for a pane that has a channel and holds a playback handle.
        if (nChannel >= 0 && IsPane(nPane) && m_login.m_stDevLoginInfo.PlaybackHandle[nPane] > 0)
            bSuccess = PlayControl(nPane, nCmd, nParam);
        // A pane outside the page has no record to read.
        const int nState = IsPane(nPane) ? m_panes.m_stPaneRecord[nPane].State.load() : PLAY_STATE_NORMAL;
        Json::Value item(Json::objectValue);
        item["Ret"] = bSuccess ? RET_SUCCESS : RET_FAIL;
        item["Chn"] = nChannel;
        item["Wnd"] = nPane;
        item["Status"] = PaneStatusOfState(nPane, nState);
        const int nSpeed = PlayStateToSpeed(nState);
        // "Mode" is only written when the pane's state maps to a speed above zero.
        if (IsPane(nPane) && nSpeed > 0)
            item["Mode"] = nSpeed;
        status.append(item);
    }
    sendWebSocketMsg(reply.ToQString(), 1);
}

// On a device stream, the device gets the command first, with the pane's current state, before
// setState overwrites record.State. Success means the widget reports exactly the state that was
// asked for.
bool CPluginManage::PlayControl(int nPane, int nCmd, int nParam)
{
    PlayUserRecord &record = m_panes.m_stPaneRecord[nPane];
    const int lPlay = m_login.m_stDevLoginInfo.PlaybackHandle[nPane];
    const bool bDevice = PanePlaysDevice(nPane);
    CQZConnect *pConnect = CQZConnect::GetInstance();
    // Sets the pane's play state on the GUI thread and keeps what the pane reports.
    auto setState = [&](int nCode) {
        int nState = -1;
        WithPlayWidget([&](PlayWidget &widget) { nState = widget.PlaybackControl(nPane, nCode); });
        // The record keeps whatever state the widget reports, even when it differs from the one
        // asked for.
        record.State = nState;
        return nState == nCode;
    };
    switch (nCmd) {
    case CMD_PAUSE:
        if (bDevice)
            pConnect->PlayBackControl(lPlay, PLAY_STATE_PAUSE, record.State);
        return setState(PLAY_STATE_PAUSE);
    case CMD_RESUME:
        if (bDevice)
            pConnect->PlayBackControl(lPlay, PLAY_STATE_NORMAL, record.State);
        return setState(PLAY_STATE_NORMAL);
    // Stepping changes only the widget; the device is never told.
    case CMD_STEP:
        return setState(PLAY_STATE_STEP);
    case CMD_STEP_BACK:
        return setState(PLAY_STATE_STEP_BACK);
    case CMD_SLOWER:
    case CMD_FASTER: {
        // With SLOW_1 as the base, a pane at normal speed goes to SLOW_1, and one at SLOW_1 + 3
        // goes back to normal.
        const int nNew = NextSpeedState(record.State, nCmd == CMD_SLOWER ? PLAY_STATE_SLOW_1 : PLAY_STATE_FAST_1);
        if (bDevice)
            pConnect->PlayBackControl(lPlay, nNew, record.State);
        return setState(nNew);
    }
    case CMD_SEEK: {
        bool bSuccess = false;
        // For a device stream, the widget turns nParam into seconds. Zero seconds means no seek is
        // sent, and a seek only counts as done once the widget reports its buffer empty.
        if (bDevice) {
            int nSeconds = 0;
            WithPlayWidget(
                [&](PlayWidget &widget) { nSeconds = widget.GetPlaybackSeekTime(nPane, nParam); });
            if (nSeconds != 0 && pConnect->PlayBackSeek(lPlay, nSeconds))
                WithPlayWidget([&](PlayWidget &widget) { bSuccess = widget.IsPlaybackBufferEmpty(nPane); });
        } else {
            // Thousandths of the file as a fraction.
            const double dPos = nParam / 1000.0;
            // For a local file, for example, nParam 250 seeks to 0.25 of the file.
            WithPlayWidget([&](PlayWidget &widget) { bSuccess = widget.SetPlayPos(nPane, dPos) != 0; });
        }
        return bSuccess;
    }
    default:
        return false;
    }
}

// A negative channel, or a channel not shown on the page, leaves the pane outside the page, so
// bPlaying is false. An unknown SubType sends no reply at all.
void CPluginManage::HandlePaneRequest(const Json::Value &request)
{
    WebMessage reply = WebMessage::Reply(request);
    const int nSubType = request["SubType"].asInt();
    const int nChannel = request["Channel"].asInt();
    int nPane = -1;
    if (nChannel >= 0)
        WithPlayWidget(
            [&nPane, nChannel](PlayWidget &widget) { nPane = widget.GetWndIndexByChannel(PAGE_PLAYBACK, nChannel); });
    const bool bPlaying = IsPane(nPane) && m_login.m_stDevLoginInfo.PlaybackHandle[nPane] > 0;
    int nResult = RET_FAIL;

    switch (nSubType) {
    case SUB_SNAPSHOT: {
        int nShot = -1;
        if (bPlaying)
            WithPlayWidget([&](PlayWidget &widget) { nShot = widget.Snapshot(nPane, false); });
        if (nShot >= 0)
            nResult = RET_SUCCESS;
        // The capture path is sent even when no snapshot was taken.
        const LocalInfo info = LoadLocalInfoSync();
        reply["CapPath"] = FixedText::ReadLocal(info.CapPath).toStdString();
        break;
    }
    case SUB_SOUND: {
        bool bAudio = false;
        WithPlayWidget([&](PlayWidget &widget) {
            PlayWidget *pWidget = &widget;
            if (bPlaying) {
                const bool bOpen = pWidget->IsSoundOpen(PAGE_PLAYBACK, nPane);
                if (pWidget->OpenSound(PAGE_PLAYBACK, nPane, !bOpen) == 0)
                    nResult = RET_SUCCESS;
            }
            // Read after any toggle, and also when nothing plays, so the reply shows the sound
            // state as it is now.
            bAudio = pWidget->IsSoundOpen(PAGE_PLAYBACK, nPane);
        });
        reply["Audio"] = bAudio;
        break;
    }
    case SUB_ZOOM: {
        bool bZoom = false;
        WithPlayWidget([&](PlayWidget &widget) {
            PlayWidget *pWidget = &widget;
            // Zoom does not depend on the pane or its handle; only the widget's result decides
            // Ret.
            if (pWidget->PlaybackDigitalZoom() >= 0) {
                nResult = RET_SUCCESS;
                bZoom = pWidget->IsDigitalZoom(PAGE_PLAYBACK, nPane);
            }
        });
        reply["Zoom"] = bZoom;
        break;
    }
    case SUB_RECORD: {
        bool bRecord = false;
        if (bPlaying) {
            WithPlayWidget([&](PlayWidget &widget) {
                PlayWidget *pWidget = &widget;
                if (pWidget->PlaybackRecord(nPane, 0, !pWidget->IsPlaybackRecording(nPane)) != 0)
                    nResult = RET_SUCCESS;
                // What the pane does now: a clip whose stop failed has ended all the same.
                bRecord = pWidget->IsPlaybackRecording(nPane);
            });
        }
        reply["Record"] = bRecord;
        const LocalInfo info = LoadLocalInfoSync();
        reply["RecPath"] = FixedText::ReadLocal(info.RecPath).toStdString();
        break;
    }
    case SUB_STATUS: {
        bool bRecord = false;
        bool bZoom = false;
        bool bSound = false;
        int nStatus = 0;
        // With no pane, the flags stay false and the status stays 0, yet Ret is still success.
        if (nPane >= 0)
            WithPlayWidget([&](PlayWidget &widget) {
                PlayWidget *pWidget = &widget;
                pWidget->GetPlaybackWndStatus(nPane, bRecord, bZoom, bSound);
                nStatus = pWidget->GetPlayState(PAGE_PLAYBACK, nPane);
            });
        nResult = RET_SUCCESS;
        Json::Value &data = reply["Data"];
        data["Chn"] = nChannel;
        data["Wnd"] = nPane;
        data["Zoom"] = bZoom;
        data["Record"] = bRecord;
        data["Audio"] = bSound;
        data["Status"] = nStatus;
        break;
    }
    default:
        return;
    }
    // A status reply carries Chn and Wnd inside "Data" instead.
    if (nSubType != SUB_STATUS) {
        reply["Chn"] = nChannel;
        reply["Wnd"] = nPane;
    }
    reply.SetRet(nResult);
    sendWebSocketMsg(reply.ToQString(), 1);
}
