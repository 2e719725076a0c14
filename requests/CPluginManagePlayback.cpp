// Playback: recordings of the device (by a file list in one pane, or by time in up to four) and local files
// in the playback page's panes; speed, position, sound, zoom, clips, snapshots and pane status; the device
// library's playback callbacks, and the window timer that reports play positions.

#include "requests/BrowseChooser.h"
#include "requests/CPluginManage.h"
#include "requests/WebMessage.h"
#include "device/CDecodeChannel.h"
#include "device/CQZConnect.h"
#include "runtime/FixedText.h"
#include "runtime/LightWeightLog.h"
#include "runtime/ResultCodes.h"
#include "windows/HostPlayState.h"
#include "windows/LocalInfo.h"
#include "windows/PlayWidget.h"

#include <QThread>
#include <QTimerEvent>

#include <cstdio>

namespace {

// SubType values that onMainMsgPlayback routes. 37 and 38 are not handled and get no reply.
enum PlaybackSubType {
    SUB_LOCAL_FILE = 33,
    SUB_START = 34,
    SUB_STOP = 35,
    SUB_PAGE_MODE = 36,
    SUB_DOWNLOAD = 39,
    SUB_CONTROL = 40,
    SUB_SNAPSHOT = 41,
    SUB_SOUND = 42,
    SUB_ZOOM = 43,
    SUB_RECORD = 44,
    SUB_STATUS = 45,
    SUB_DOWNLOAD_STOP = 46,
};

// The playback page's modes, as the page-mode request gives them.
enum PageMode { PAGE_MODE_LOCAL = 0, PAGE_MODE_FILE_LIST = 1, PAGE_MODE_BY_TIME = 2 };
// How the device plays a recording.
enum PlayKind { PLAY_BY_FILE = 1, PLAY_BY_TIME = 2 };

// Cmd values of a control request. PlayControl maps each to a play state, and any other value
// fails.
enum PlayCommand {
    CMD_PAUSE = 2,
    CMD_RESUME = 3,
    CMD_SEEK = 4,
    CMD_FASTER = 10,
    CMD_SLOWER = 11,
    CMD_STEP = 100,
    CMD_STEP_BACK = 101,
};

// Bounds every pane index used here and the per-pane handle and record arrays it reads.
constexpr int kPaneCount = 4;
// Period of both the position timer and the buffer-watch timer.
constexpr int kTimerMs = 1000;
// The pause between the end of one file of a list and the start of the next.
constexpr unsigned long kNextFileMs = 200;

bool IsPane(int nPane) { return nPane >= 0 && nPane < kPaneCount; }

} // namespace

// Cycles four speed steps from nFirst and then back to normal: F, F+1, F+2, F+3, normal. Any state
// outside that run, such as normal, paused or the other direction's steps, goes to F. From normal,
// four presses reach the fourth step and a fifth press returns to normal.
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

// Reads a length written as 0x and hex digits. For example, "0x0001F400" gives 128000. Text
// without the 0x prefix or without digits gives 0. The width reads at most eight digits.
uint32_t CPluginManage::FileLengthField(const Json::Value &value)
{
    unsigned int nLength = 0;
    if (std::sscanf(value.asString().c_str(), "0x%08X", &nLength) != 1)
        nLength = 0;
    return nLength;
}

QString CPluginManage::TextField(const Json::Value &value) { return QString::fromStdString(value.asString()); }

LocalInfo CPluginManage::LoadLocalInfoSync()
{
    // Value-initialised so that any field LoadLocalInfo leaves unset reads as zero.
    LocalInfo info{};
    returnToMainThreadSync([&info] { PlayWidget::LoadLocalInfo(info); });
    return info;
}

void CPluginManage::onMainMsgPlayback(const Json::Value &request)
{
    // The five pane requests share one handler, which switches on SubType again.
    switch (request["SubType"].asInt()) {
    case SUB_LOCAL_FILE:
        HandleLocalFile(request);
        break;
    case SUB_START:
        HandlePlaybackStart(request);
        break;
    case SUB_STOP:
        HandlePlaybackStop(request);
        break;
    case SUB_PAGE_MODE:
        HandlePlaybackMode(request);
        break;
    case SUB_DOWNLOAD:
        HandleDownload(request);
        break;
    case SUB_CONTROL:
        HandlePlayControl(request);
        break;
    case SUB_SNAPSHOT:
    case SUB_SOUND:
    case SUB_ZOOM:
    case SUB_RECORD:
    case SUB_STATUS:
        HandlePaneRequest(request);
        break;
    case SUB_DOWNLOAD_STOP:
        HandleDownloadStop(request);
        break;
    default:
        // No reply.
        break;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Local files.

void CPluginManage::HandleLocalFile(const Json::Value &request)
{
    // The reply is copied into the chooser's callback. The callback is mutable so OpenLocalFile
    // can add fields to that copy.
    WebMessage reply = WebMessage::Reply(request);
    // The answer comes when the chooser ends; requests go on meanwhile.
    BrowseChooser::Start(this, 3, 1, [this, reply](const BrowseChooser::Result &result) mutable {
        int nResult = RET_FAIL;
        // Any outcome other than Chosen answers RET_FAIL with neither Path nor Wnd.
        if (result.eOutcome == BrowseChooser::Chosen)
            OpenLocalFile(reply, result.Path(), nResult);
        reply.SetRet(nResult);
        sendWebSocketMsg(reply.ToQString(), 1);
    });
}

void CPluginManage::OpenLocalFile(WebMessage &reply, const QString &strPath, int &nResult)
{
    // An empty path answers an empty Path and no Wnd. nResult keeps the caller's value unless the
    // file starts.
    if (strPath.isEmpty()) {
        reply["Path"] = "";
        return;
    }
    DevLoginInfo &info = m_login.m_stDevLoginInfo;
    // Held in path so the bytes stay valid while the window opens the file in the lambda below.
    const QByteArray path = strPath.toLocal8Bit();
    int nPane = -1;
    WithPlayWidget([&nPane](PlayWidget &widget) { nPane = widget.GetCurWndIndex(); });
    // A current window outside panes 0 to 3 is still sent back as Wnd, but nothing is played.
    if (IsPane(nPane)) {
        PlayUserRecord &record = m_panes.m_stPaneRecord[nPane];
        int &lPlay = info.PlaybackHandle[nPane];
        // What the pane played before ends first, on the device too.
        EndPanePlayback(nPane);
        // Numbered before its end callback can run, so that the end of an earlier file is told from its own.
        m_panes.m_nLocalPlay[nPane] = ++m_panes.m_nLastLocalPlay;
        int nOpened = 0;
        int nStarted = -1;
        WithPlayWidget([&](PlayWidget &widget) {
            PlayWidget *pWidget = &widget;
            // The pane's record is the end callback's user pointer. FileEndCallBack reads its Pane
            // and Channel, so the record must stay set while the file plays.
            nOpened = pWidget->BeginLocalPlay(nPane, path.constData(), &CPluginManage::FileEndCallBack, &record);
            // Started only after a successful open, with the pane index passed as the channel too.
            if (nOpened > 0)
                nStarted = pWidget->PlaybackStart(0, nPane, nPane);
        });
        lPlay = nOpened;
        // Opened but not started: the handle becomes -1 and the pane is closed below.
        if (nOpened > 0 && nStarted < 0) {
            lPlay = -1;
        } else if (nOpened > 0) {
            // A local file's channel is its pane index.
            record.Channel = nPane;
            record.Pane = nPane;
            record.State = PLAY_STATE_NORMAL;
            WithPlayWidget([nPane](PlayWidget &widget) { widget.SetPlaybackWndChannel(nPane, nPane); });
        }
        if (lPlay > 0) {
            nResult = RET_SUCCESS;
        } else {
            // The close also clears the file number set above, so a late end callback for this
            // file is dropped.
            ClosePane(nPane);
            lPlay = -1;
        }
    }
    reply["Wnd"] = nPane;
    // The position timer runs only while something plays.
    if (nResult == RET_SUCCESS)
        StartWndTimer();
}

void CPluginManage::onEndPlayback(int nChannel, int nPane, int32_t nLocalPlay)
{
    if (!IsPane(nPane))
        return;
    int &lPlay = m_login.m_stDevLoginInfo.PlaybackHandle[nPane];
    // A pane that is already closed or failed has nothing left to end.
    if (lPlay < 1)
        return;
    // 0 marks a closed or device pane. A mismatch means the pane opened another file since. For
    // example, the end of file 5 that arrives after file 6 was opened is ignored.
    if (nLocalPlay == 0 || nLocalPlay != m_panes.m_nLocalPlay[nPane]) {
        LOGN(QString("end of an earlier local file of pane %1 dropped").arg(nPane), "CPluginManage::onEndPlayback");
        return;
    }
    ClosePane(nPane);
    // 0 here where failures store -1. Both count as not playing.
    lPlay = 0;
    // The timer stops only when no other pane still plays.
    StopWndTimer();
    WebMessage event = WebMessage::Event(1, 2);
    event["Data"]["Chn"] = nChannel;
    event["Data"]["Wnd"] = nPane;
    sendWebSocketMsg(event.ToQString(), 1);
}

// ---------------------------------------------------------------------------------------------------------
// Device playback.

void CPluginManage::HandlePlaybackStart(const Json::Value &request)
{
    WebMessage reply = WebMessage::Reply(request);
    PaneMembers &panes = m_panes;

    // The whole request is read before the list changes: one that cannot be read leaves the running list.
    const int nMode = request["Mode"].asInt();
    const int nSelectWnd = request["SelectWnd"].asInt();
    const int nChannel = request["Channel"].asInt();
    const int nStream = request["Stream"].asInt();
    const Json::Value &files = request["FileInfo"];
    // A FileInfo that is not an array gives an empty list.
    const Json::ArrayIndex nFiles = files.isArray() ? files.size() : 0;
    std::vector<PlaybackFileEntry> list(nFiles, PlaybackFileEntry{});
    // Entries are filled only for the two known modes. Any other mode keeps default entries and is
    // answered RET_UNSUPPORTED below.
    for (Json::ArrayIndex i = 0; i < nFiles && (nMode == PLAY_BY_FILE || nMode == PLAY_BY_TIME); ++i) {
        const Json::Value &file = files[i];
        PlaybackFileEntry &entry = list[i];
        entry.Stream = nStream;
        FixedText::Copy(entry.BeginTime, TextField(file["BeginTime"]));
        FixedText::Copy(entry.EndTime, TextField(file["EndTime"]));
        // By file, the channel, stream and window come from the request and apply to every entry,
        // while the file comes from the item. By time, each item names its own channel, window and
        // file type.
        if (nMode == PLAY_BY_FILE) {
            entry.Channel = nChannel;
            entry.FileLength = FileLengthField(file["FileLength"]);
            FixedText::Copy(entry.FileName, TextField(file["FileName"]));
            entry.Wnd = nSelectWnd;
        } else {
            entry.Channel = file["Channel"].asInt();
            entry.Wnd = file["Wnd"].asInt();
            entry.FileType = file["FileType"].asInt();
        }
    }
    // The new list replaces the running one and the index restarts at 0, even for a mode that is
    // not handled.
    panes.m_vecFileList = std::move(list);
    panes.m_nFileListMode = nMode;
    panes.m_nFileIndex = 0;
    panes.m_nSelectWnd = nSelectWnd;

    int nResult = RET_UNSUPPORTED;
    int nError = 0;
    if (nMode == PLAY_BY_FILE) {
        // Only the first entry starts now. In file-list page mode, EndPlaybackBuf starts the next
        // one after each entry ends.
        nResult = StartPlayback(0, nError);
    } else if (nMode == PLAY_BY_TIME && nFiles > 0) {
        DevLoginInfo &info = m_login.m_stDevLoginInfo;
        Json::Value &status = reply["ChnStatus"];
        status = Json::Value(Json::arrayValue);
        for (Json::ArrayIndex i = 0; i < nFiles; ++i) {
            const PlaybackFileEntry &entry = panes.m_vecFileList[i];
            const int nWnd = entry.Wnd;
            int nEntryError = 0;
            if (IsPane(nWnd)) {
                // The pane's previous playback ends first, and its local file number is cleared so
                // the pane counts as a device pane.
                EndPanePlayback(nWnd);
                m_panes.m_nLocalPlay[nWnd] = 0;
                int &lPlay = info.PlaybackHandle[nWnd];
                int nStarted = -1;
                // The window is readied before the device is asked for the recording.
                WithPlayWidget(
                    [&](PlayWidget &widget) { nStarted = widget.PlaybackStart(entry.Stream, entry.Channel, nWnd); });
                nResult = nStarted < 0 ? RET_FAIL : RET_SUCCESS;
                // Reset so that a failed start leaves -1 rather than the previous handle.
                lPlay = -1;
                if (nResult == RET_SUCCESS) {
                    PlayUserRecord &record = panes.m_stPaneRecord[nWnd];
                    record.Channel = entry.Channel;
                    record.Pane = nWnd;
                    record.State = PLAY_STATE_NORMAL;
                    WithPlayWidget([&](PlayWidget &widget) {
                        PlayWidget *pWidget = &widget;
                        pWidget->SetPlaybackWndChannel(entry.Channel, nWnd);
                        pWidget->SetPlaybackTime(nWnd, entry.BeginTime, entry.EndTime);
                    });
                    // The pane's record is the user pointer of both the data callback and the
                    // position callback.
                    lPlay = CQZConnect::GetInstance()->BeginPlayback(
                        info.LoginHandle, entry.Channel, PLAY_BY_TIME, entry, &CPluginManage::PlayBackDataCallBack,
                        &CPluginManage::PlayPosCallBack, &record, nEntryError);
                    // A handle of 0 from the device counts as failure and is stored as -1, so the
                    // check below sees it.
                    if (lPlay == 0)
                        lPlay = -1;
                }
                // Also reached when the window refused the start, because the handle was left at
                // -1.
                if (lPlay < 0) {
                    // The device refused the recording: nothing plays in the pane.
                    ClosePane(nWnd);
                    nResult = RET_FAIL;
                } else {
                    StartWndTimer();
                    nResult = RET_SUCCESS;
                }
            } else {
                // No such pane: nothing is touched.
                nResult = RET_FAIL;
            }
            Json::Value item(Json::objectValue);
            item["Error"] = nEntryError;
            item["Ret"] = nResult;
            // Chn carries the entry's index in the list, not its channel.
            item["Chn"] = static_cast<int>(i);
            item["Stream"] = entry.Stream;
            item["Wnd"] = nWnd;
            status.append(item);
        }
        // By time keeps no list, because every entry was started in the loop.
        std::vector<PlaybackFileEntry>().swap(panes.m_vecFileList);
        // A SelectWnd from 0 to 4 becomes the current window. Otherwise the current pane's status
        // is sent as if the window had changed.
        if (nSelectWnd >= 0 && nSelectWnd <= 4) {
            WithPlayWidget([nSelectWnd](PlayWidget &widget) { widget.SetCurWndIndex(nSelectWnd); });
        } else {
            int nCurPane = -1;
            WithPlayWidget([&nCurPane](PlayWidget &widget) { nCurPane = widget.GetCurWndIndex(); });
            onCurWndIndexChange(PAGE_PLAYBACK, nCurPane);
        }
    } else {
        std::vector<PlaybackFileEntry>().swap(panes.m_vecFileList);
        // By time with no entries fails. An unknown mode is unsupported.
        nResult = nMode == PLAY_BY_TIME ? RET_FAIL : RET_UNSUPPORTED;
    }
    // By time reports errors per entry in ChnStatus, so the top level carries an error only for by
    // file.
    reply["Error"] = nMode == PLAY_BY_FILE ? nError : 0;
    // For by time, the overall Ret is the result of the last entry.
    reply.SetRet(nResult);
    sendWebSocketMsg(reply.ToQString(), 1);
}

int CPluginManage::StartPlayback(int nIndex, int &nError)
{
    PaneMembers &panes = m_panes;
    // An index outside the list returns RET_UNSUPPORTED and sends no event.
    if (nIndex < 0 || nIndex >= static_cast<int>(panes.m_vecFileList.size()))
        return RET_UNSUPPORTED;
    const PlaybackFileEntry &entry = panes.m_vecFileList[static_cast<size_t>(nIndex)];
    const int nChannel = entry.Channel;
    const int nStream = entry.Stream;
    const int nWnd = entry.Wnd;
    int nResult = RET_UNSUPPORTED;
    if (IsPane(nWnd)) {
        DevLoginInfo &info = m_login.m_stDevLoginInfo;
        EndPanePlayback(nWnd);
        m_panes.m_nLocalPlay[nWnd] = 0;
        int nStarted = -1;
        WithPlayWidget([&](PlayWidget &widget) {
            PlayWidget *pWidget = &widget;
            nStarted = pWidget->PlaybackStart(nStream, nChannel, nWnd);
            // The window learns the channel and time range only if it accepted the start.
            if (nStarted >= 0) {
                pWidget->SetPlaybackWndChannel(nChannel, nWnd);
                pWidget->SetPlaybackTime(nWnd, entry.BeginTime, entry.EndTime);
            }
        });
        int &lPlay = info.PlaybackHandle[nWnd];
        // Starts at -1, so a window that refused the start leads to the failure branch below.
        lPlay = -1;
        if (nStarted >= 0) {
            nResult = RET_SUCCESS;
            PlayUserRecord &record = panes.m_stPaneRecord[nWnd];
            record.Channel = nChannel;
            record.Pane = nWnd;
            record.State = PLAY_STATE_NORMAL;
            lPlay = CQZConnect::GetInstance()->BeginPlayback(info.LoginHandle, nChannel, PLAY_BY_FILE, entry,
                                                              &CPluginManage::PlayBackDataCallBack,
                                                              &CPluginManage::PlayPosCallBack, &record, nError);
            // A handle of 0 from the device counts as failure.
            if (lPlay == 0)
                lPlay = -1;
        }
        if (lPlay < 0) {
            nResult = RET_FAIL;
            ClosePane(nWnd);
        } else if (nResult == RET_SUCCESS) {
            StartWndTimer();
        }
    } else {
        // No such pane: nothing is touched.
        nResult = RET_FAIL;
    }
    // Event (1, 1) reports every attempt on an index inside the list, including the next-file
    // starts from EndPlaybackBuf.
    WebMessage event = WebMessage::Event(1, 1);
    event.SetRet(nResult);
    Json::Value &data = event["Data"];
    data["Chn"] = nChannel;
    data["Stream"] = nStream;
    data["PlayIndex"] = nIndex;
    data["Wnd"] = nWnd;
    event["Error"] = nError;
    sendWebSocketMsg(event.ToQString(), 1);
    return nResult;
}

// True only for pane 0 to 3 holding a positive handle and no local file number. EndPanePlayback
// and PlayControl use it to decide whether the device library is called.
bool CPluginManage::PanePlaysDevice(int nPane) const
{
    // A pane that plays a local file holds the file's number beside its handle.
    return IsPane(nPane) && m_login.m_stDevLoginInfo.PlaybackHandle[nPane] > 0 && m_panes.m_nLocalPlay[nPane] == 0;
}

void CPluginManage::EndPanePlayback(int nPane)
{
    // The index is not checked here. Every caller passes a pane it has already checked.
    int &lPlay = m_login.m_stDevLoginInfo.PlaybackHandle[nPane];
    if (lPlay <= 0)
        return;
    // A local file's handle is no stream of the device.
    if (PanePlaysDevice(nPane))
        CQZConnect::GetInstance()->EndPlayback(lPlay);
    ClosePane(nPane);
    // Ending twice is harmless, because the second call sees handle 0 and returns at once.
    lPlay = 0;
}

void CPluginManage::ClosePane(int nPane)
{
    // Runs whether or not a handle is held, so failure paths can call it after a partial start.
    WithPlayWidget([nPane](PlayWidget &widget) { widget.PlaybackStop(nPane); });
    // Closed, its file can end no more.
    m_panes.m_nLocalPlay[nPane] = 0;
}

void CPluginManage::onPlaybackDelivered(int nPane, int32_t lHandle)
{
    if (!IsPane(nPane))
        return;
    // The report of a playback the pane played before, handled only after the pane was given another one.
    if (lHandle <= 0 || lHandle != m_login.m_stDevLoginInfo.PlaybackHandle[nPane]) {
        LOGN(QString("position report of an earlier playback %1 of pane %2 dropped").arg(lHandle).arg(nPane),
             "CPluginManage::onPlaybackDelivered");
        return;
    }
    // In a file list the next file waits until pane 0 has shown what it holds.
    if (m_panes.m_nPageMode == PAGE_MODE_FILE_LIST) {
        // Remembers which playback the watch waits for. WatchPlaybackBuffer stops once pane 0
        // holds another handle.
        m_panes.m_lBufferWatchPlay = lHandle;
        // One timer serves the watch. A second report only updates the handle.
        if (m_panes.m_nBufferTimerId == 0)
            m_panes.m_nBufferTimerId = startTimer(kTimerMs, Qt::CoarseTimer);
    } else {
        // Outside file-list mode, the pane ends at once.
        EndPlaybackBuf(nPane);
    }
}

void CPluginManage::EndPlaybackBuf(int nPane)
{
    if (!IsPane(nPane))
        return;
    PaneMembers &panes = m_panes;
    int &lPlay = m_login.m_stDevLoginInfo.PlaybackHandle[nPane];
    if (lPlay < 1)
        return;
    LOGN(QString("end lPlay[%1]").arg(lPlay), "CPluginManage::EndPlaybackBuf");
    EndPanePlayback(nPane);
    StopWndTimer();
    WebMessage event = WebMessage::Event(1, 2);
    // EndPanePlayback leaves the record as it was, so the channel is still the one that played.
    event["Data"]["Chn"] = panes.m_stPaneRecord[nPane].Channel.load();
    event["Data"]["Wnd"] = nPane;
    sendWebSocketMsg(event.ToQString(), 1);

    if (panes.m_nPageMode != PAGE_MODE_FILE_LIST)
        return;
    // Blocks this object's thread for the pause between files.
    QThread::msleep(kNextFileMs);
    // For example, a list of 3: when entry 0 ends, entry 1 starts. After entry 2 ends the index
    // becomes 3, so the list is dropped and the index returns to 0.
    ++panes.m_nFileIndex;
    if (panes.m_nFileIndex < static_cast<int>(panes.m_vecFileList.size())) {
        int nError = 0;
        StartPlayback(panes.m_nFileIndex, nError);
    } else {
        panes.m_nFileIndex = 0;
        std::vector<PlaybackFileEntry>().swap(panes.m_vecFileList);
    }
}

void CPluginManage::HandlePlaybackStop(const Json::Value &request)
{
    WebMessage reply = WebMessage::Reply(request);
    PaneMembers &panes = m_panes;
    DevLoginInfo &info = m_login.m_stDevLoginInfo;
    // -1 stops every pane. A channel of 0 or above stops the pane showing it. Any other negative
    // stops nothing but still drops a file list and replies success.
    const int nChannel = request["Channel"].asInt();

    // The picture of a picture download stays only until playback stops.
    if (m_download.m_stDownloadRecord.State == 0)
        WithPlayWidget([](PlayWidget &widget) { widget.SetBackgroundPic(QString()); });

    auto stopPane = [&](int nPane) {
        PlayUserRecord &record = panes.m_stPaneRecord[nPane];
        int &lPlay = info.PlaybackHandle[nPane];
        // A pane with no channel or no handle is left alone.
        if (record.Channel < 0 || lPlay <= 0)
            return;
        // What the pane plays decides, not the page mode: a mode switch leaves the panes playing.
        EndPanePlayback(nPane);
        // Marks the record free, so a later stop skips it.
        record.Channel = -1;
        record.State = PLAY_STATE_STOPPED;
    };

    int nWnd = -1;
    if (nChannel == -1) {
        // Every pane: one played in another mode (or given a file of a list) plays until it is stopped.
        for (int nPane = 0; nPane < kPaneCount; ++nPane)
            stopPane(nPane);
        // Killed directly, whatever the panes hold, rather than through StopWndTimer.
        if (panes.m_nWndTimerId != 0)
            killTimer(panes.m_nWndTimerId);
        panes.m_nWndTimerId = 0;
    } else if (nChannel >= 0) {
        WithPlayWidget(
            [&nWnd, nChannel](PlayWidget &widget) { nWnd = widget.GetWndIndexByChannel(PAGE_PLAYBACK, nChannel); });
        if (IsPane(nWnd))
            stopPane(nWnd);
        // StopWndTimer keeps the timer while any other pane plays.
        StopWndTimer();
    }
    // Only in file-list mode are the remaining list, index and buffer watch dropped, so no next
    // file starts.
    if (panes.m_nPageMode == PAGE_MODE_FILE_LIST) {
        std::vector<PlaybackFileEntry>().swap(panes.m_vecFileList);
        panes.m_nFileIndex = 0;
        if (panes.m_nBufferTimerId != 0)
            killTimer(panes.m_nBufferTimerId);
        panes.m_nBufferTimerId = 0;
    }
    reply["Chn"] = nChannel;
    reply["Wnd"] = nWnd;
    reply.SetRet(RET_SUCCESS);
    sendWebSocketMsg(reply.ToQString(), 1);
}

void CPluginManage::HandlePlaybackMode(const Json::Value &request)
{
    WebMessage reply = WebMessage::Reply(request);
    const int nMode = request["Mode"].asInt();
    m_panes.m_nPageMode = nMode;
    // Four panes (split 1) for local or by-time mode when the device has at least two channels.
    // Otherwise split 0. Nothing playing is stopped here.
    const bool bFour = (nMode == PAGE_MODE_LOCAL || nMode == PAGE_MODE_BY_TIME) &&
                       m_login.m_stDevLoginInfo.ChannelTotal >= 2;
    WithPlayWidget([nMode, bFour](PlayWidget &widget) {
        PlayWidget *pWidget = &widget;
        pWidget->ChangeSplit(bFour ? 1 : 0);
        pWidget->SetPlaybackMode(nMode);
    });
    reply.SetRet(RET_SUCCESS);
    sendWebSocketMsg(reply.ToQString(), 1);
}

// ---------------------------------------------------------------------------------------------------------
// Play control and pane requests.

void CPluginManage::HandlePlayControl(const Json::Value &request)
{
    WebMessage reply = WebMessage::Reply(request);
    const int nChannelAsked = request["Channel"].asInt();
    const int nCmd = request["Cmd"].asInt();
    const int nParam = request["Param"].asInt();
    reply["Cmd"] = nCmd;
    // The top-level Ret is always success. Per-pane results go in ChnStatus.
    reply.SetRet(RET_SUCCESS);
    Json::Value &status = reply["ChnStatus"];
    status = Json::Value(Json::arrayValue);

    // Channel -1 runs the command on each of the four panes by index, reading each pane's channel.
    // Any other channel acts once, on the pane showing it.
    const int nPasses = nChannelAsked == -1 ? kPaneCount : 1;
    for (int i = 0; i < nPasses; ++i) {
        int nChannel = nChannelAsked;
        int nPane = i;
        WithPlayWidget([&](PlayWidget &widget) {
            PlayWidget *pWidget = &widget;
            if (nChannelAsked == -1)
                nChannel = pWidget->GetWndChannel(PAGE_PLAYBACK, i);
            else
                nPane = pWidget->GetWndIndexByChannel(PAGE_PLAYBACK, nChannelAsked);
        });
        bool bSuccess = false;
        // A command runs only on a pane with a channel and a positive handle. Every other pass
        // reports RET_FAIL.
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
        // Mode appears only for a pane in a slow or fast state. For example, the second fast step
        // gives Mode 2.
        if (IsPane(nPane) && nSpeed > 0)
            item["Mode"] = nSpeed;
        status.append(item);
    }
    sendWebSocketMsg(reply.ToQString(), 1);
}

bool CPluginManage::PlayControl(int nPane, int nCmd, int nParam)
{
    // The record's State becomes what the window reports. A command succeeds only if that equals
    // the state it asked for.
    PlayUserRecord &record = m_panes.m_stPaneRecord[nPane];
    const int lPlay = m_login.m_stDevLoginInfo.PlaybackHandle[nPane];
    const bool bDevice = PanePlaysDevice(nPane);
    CQZConnect *pConnect = CQZConnect::GetInstance();
    // Sets the pane's play state on the GUI thread and keeps what the pane reports.
    auto setState = [&](int nCode) {
        int nState = -1;
        WithPlayWidget([&](PlayWidget &widget) { nState = widget.PlaybackControl(nPane, nCode); });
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
    case CMD_STEP:
        // Stepping forward or back changes only the window, even for a device pane.
        return setState(PLAY_STATE_STEP);
    case CMD_STEP_BACK:
        return setState(PLAY_STATE_STEP_BACK);
    case CMD_SLOWER:
    case CMD_FASTER: {
        // The next speed comes from the record. For example, at normal, CMD_FASTER asks for the
        // first fast step and CMD_SLOWER for the first slow step.
        const int nNew = NextSpeedState(record.State, nCmd == CMD_SLOWER ? PLAY_STATE_SLOW_1 : PLAY_STATE_FAST_1);
        if (bDevice)
            pConnect->PlayBackControl(lPlay, nNew, record.State);
        return setState(nNew);
    }
    case CMD_SEEK: {
        bool bSuccess = false;
        if (bDevice) {
            int nSeconds = 0;
            WithPlayWidget(
                [&](PlayWidget &widget) { nSeconds = widget.GetPlaybackSeekTime(nPane, nParam); });
            // The window turns nParam into seconds. 0 seconds is never sent. Success means the
            // window reports its buffer empty after the library seek.
            if (nSeconds != 0 && pConnect->PlayBackSeek(lPlay, nSeconds))
                WithPlayWidget([&](PlayWidget &widget) { bSuccess = widget.IsPlaybackBufferEmpty(nPane); });
        } else {
            // Thousandths of the file as a fraction.
            const double dPos = nParam / 1000.0;
            // nParam 250 gives 0.25, a quarter of the way through. A nonzero return counts as
            // success.
            WithPlayWidget([&](PlayWidget &widget) { bSuccess = widget.SetPlayPos(nPane, dPos) != 0; });
        }
        return bSuccess;
    }
    default:
        return false;
    }
}

void CPluginManage::HandlePaneRequest(const Json::Value &request)
{
    WebMessage reply = WebMessage::Reply(request);
    const int nSubType = request["SubType"].asInt();
    const int nChannel = request["Channel"].asInt();
    int nPane = -1;
    // A negative channel, or one no pane shows, leaves pane -1. Requests then fail unless they do
    // not depend on a playing pane.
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
        // The capture path is sent whatever the snapshot's outcome.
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
                // Asks for the opposite of the current sound state. A return of 0 is success.
                if (pWidget->OpenSound(PAGE_PLAYBACK, nPane, !bOpen) == 0)
                    nResult = RET_SUCCESS;
            }
            // Read after the toggle, so it reports the real state even when the toggle failed or
            // nothing plays.
            bAudio = pWidget->IsSoundOpen(PAGE_PLAYBACK, nPane);
        });
        reply["Audio"] = bAudio;
        break;
    }
    case SUB_ZOOM: {
        bool bZoom = false;
        WithPlayWidget([&](PlayWidget &widget) {
            PlayWidget *pWidget = &widget;
            // PlaybackDigitalZoom takes no pane. The requested pane is used only to read the zoom
            // state back.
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
                // Asks for the opposite of the current recording state. A nonzero return is
                // success.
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
        // Reads any pane of 0 or above and always succeeds. Its fields go under Data rather than
        // at the top level.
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
    // Status already carries Chn and Wnd inside Data.
    if (nSubType != SUB_STATUS) {
        reply["Chn"] = nChannel;
        reply["Wnd"] = nPane;
    }
    reply.SetRet(nResult);
    sendWebSocketMsg(reply.ToQString(), 1);
}

// ---------------------------------------------------------------------------------------------------------
// Timers.

void CPluginManage::StartWndTimer()
{
    // One position timer at a time. A second start keeps the first.
    if (m_panes.m_nWndTimerId == 0)
        m_panes.m_nWndTimerId = startTimer(kTimerMs, Qt::CoarseTimer);
}

void CPluginManage::StopWndTimer()
{
    const DevLoginInfo &info = m_login.m_stDevLoginInfo;
    // The timer is killed only when no pane holds a positive handle, so callers may call this
    // after ending any single pane.
    for (int nPane = 0; nPane < kPaneCount; ++nPane)
        if (info.PlaybackHandle[nPane] > 0)
            return;
    if (m_panes.m_nWndTimerId != 0)
        killTimer(m_panes.m_nWndTimerId);
    m_panes.m_nWndTimerId = 0;
}

void CPluginManage::timerEvent(QTimerEvent *pEvent)
{
    const int nId = pEvent->timerId();
    // An idle timer slot holds 0, which Qt never uses as a timer id, so an idle slot cannot match.
    // Unknown ids go to the base class.
    if (nId == m_panes.m_nWndTimerId)
        SendPlayPositions();
    else if (nId == m_panes.m_nBufferTimerId)
        WatchPlaybackBuffer();
    else if (nId == m_download.m_nWatchTimerId)
        WatchDownload();
    else
        QObject::timerEvent(pEvent);
}

void CPluginManage::SendPlayPositions()
{
    // Panes may have stopped without it (a re-login ends them): with none playing the timer ends here.
    StopWndTimer();
    // Still running means at least one pane plays.
    if (m_panes.m_nWndTimerId == 0)
        return;
    const int nPageMode = m_panes.m_nPageMode;
    const DevLoginInfo &info = m_login.m_stDevLoginInfo;
    // A pane that plays nothing has no position to report.
    auto plays = [&info](int nPane) { return IsPane(nPane) && info.PlaybackHandle[nPane] > 0; };
    // By time, each playing pane gets its own event (1, 3) with the fraction from the window. pos
    // is left out when the window has no channel for the pane.
    if (nPageMode == PAGE_MODE_BY_TIME) {
        int nChannels[kPaneCount] = {-1, -1, -1, -1};
        float fPos[kPaneCount] = {0, 0, 0, 0};
        bool bPlaybackPage = false;
        WithPlayWidget([&](PlayWidget &widget) {
            PlayWidget *pWidget = &widget;
            bPlaybackPage = pWidget->GetPageIndex() == PAGE_PLAYBACK;
            for (int nPane = 0; bPlaybackPage && nPane < kPaneCount; ++nPane) {
                nChannels[nPane] = pWidget->GetWndChannel(PAGE_PLAYBACK, nPane);
                if (nChannels[nPane] >= 0)
                    fPos[nPane] = pWidget->GetPlayPos(nPane);
            }
        });
        // Positions are sent only while the playback page is shown.
        if (!bPlaybackPage)
            return;
        for (int nPane = 0; nPane < kPaneCount; ++nPane) {
            if (!plays(nPane))
                continue;
            WebMessage event = WebMessage::Event(1, 3);
            Json::Value &data = event["Data"];
            if (nChannels[nPane] >= 0)
                data["pos"] = static_cast<double>(fPos[nPane]);
            data["wnd"] = nPane;
            sendWebSocketMsg(event.ToQString(), 1);
        }
    } else if (nPageMode == PAGE_MODE_LOCAL || nPageMode == PAGE_MODE_FILE_LIST) {
        // Local and file-list modes report only the current pane, in thousandths. For example, a
        // fraction of 0.4 goes out as 400.
        int nPane = -1;
        int nPos = 0;
        bool bPlaybackPage = false;
        WithPlayWidget([&](PlayWidget &widget) {
            PlayWidget *pWidget = &widget;
            bPlaybackPage = pWidget->GetPageIndex() == PAGE_PLAYBACK;
            if (!bPlaybackPage)
                return;
            nPane = pWidget->GetCurWndIndex();
            if (pWidget->GetCurWndChannel(PAGE_PLAYBACK) >= 0)
                nPos = static_cast<int>(pWidget->GetPlayPos(nPane) * 1000);
        });
        if (!bPlaybackPage || !plays(nPane))
            return;
        WebMessage event = WebMessage::Event(1, 3);
        event["Data"]["pos"] = nPos;
        event["Data"]["wnd"] = nPane;
        sendWebSocketMsg(event.ToQString(), 1);
    }
}

void CPluginManage::WatchPlaybackBuffer()
{
    // Pane 0 was given another playback (or none) since the watch began: the one it waited for is over.
    if (m_login.m_stDevLoginInfo.PlaybackHandle[0] != m_panes.m_lBufferWatchPlay) {
        killTimer(m_panes.m_nBufferTimerId);
        m_panes.m_nBufferTimerId = 0;
        return;
    }
    // Both start at -1. With no window they stay -1, which counts as drained and ends the
    // playback.
    int nYuvVal = -1;
    int nBufVal = -1;
    WithPlayWidget([&](PlayWidget &widget) { widget.GetPlaybackBufferValue(0, nYuvVal, nBufVal); });
    LOGN(QString("lYuvVal=%1 lBufVal=%2").arg(nYuvVal).arg(nBufVal), "CPluginManage::timerEvent");
    // Either value positive means pane 0 still has something to show, so the timer checks again a
    // second later.
    if (nYuvVal > 0 || nBufVal > 0)
        return;
    killTimer(m_panes.m_nBufferTimerId);
    m_panes.m_nBufferTimerId = 0;
    // The timer is killed before EndPlaybackBuf, which may start the next file in pane 0 and,
    // through its report, a new watch.
    EndPlaybackBuf(0);
}

// ---------------------------------------------------------------------------------------------------------
// Library callbacks.

int32_t CPluginManage::PlayBackDataCallBack(int32_t /*lHandle*/, int32_t /*nType*/, const unsigned char *pBuffer,
                                            uint32_t nBufSize, void *pUser)
{
    // Unlike the other callbacks, this one posts nothing to this object's thread. It hands the
    // block to the window from wherever the library calls it.
    const PlayUserRecord *pRecord = static_cast<const PlayUserRecord *>(pUser);
    if (!pRecord)
        return -1;
    const int nPane = pRecord->Pane;
    // No record, or a record without a pane, returns -1.
    if (nPane < 0)
        return -1;
    // The window exists from the login to the logout, which stops every playback before it goes; a block
    // without a window is dropped, and never makes one.
    PlayWidget *pWidget = PlayWidget::Instance();
    return pWidget ? pWidget->PlaybackInputData(nPane, pBuffer, nBufSize) : -1;
}

void CPluginManage::PlayPosCallBack(int32_t lHandle, int32_t nTotal, int32_t nDone, void *pUser)
{
    const PlayUserRecord *pRecord = static_cast<const PlayUserRecord *>(pUser);
    CPluginManage *pManage = Instance();
    if (!pRecord || !pManage)
        return;
    // Only these values and the reported numbers are copied into the posted call, so the record is
    // not read again on this object's thread.
    const int nKind = pRecord->Kind;
    const int nPane = pRecord->Pane;
    // A download's file is whole from its end report on, whatever stops it before the report is handled.
    if (nKind != 0 && nDone == -1)
        pManage->m_download.m_lCompletedDownload = lHandle;
    // All position and download handling happens later in onSendDownloadPos, on this object's
    // thread.
    emit pManage->returnToThisThreadSig([pManage, lHandle, nTotal, nDone, nKind, nPane] {
        pManage->onSendDownloadPos(lHandle, nTotal, nDone, nKind, nPane);
    });
}

void CPluginManage::FileEndCallBack(int32_t /*nPort*/, void *pUser)
{
    const PlayUserRecord *pRecord = static_cast<const PlayUserRecord *>(pUser);
    CPluginManage *pManage = Instance();
    if (!pRecord || !pManage)
        return;
    // Copied now, because later plays rewrite the record before the posted call may run.
    const int nChannel = pRecord->Channel;
    const int nPane = pRecord->Pane;
    if (!IsPane(nPane))
        return;
    // The file that ends is the one the pane plays while this runs: a close waits for this callback.
    const int32_t nLocalPlay = pManage->m_panes.m_nLocalPlay[nPane];
    // The posted call checks the captured file number against the pane's current one, so an end
    // that arrives late for a replaced file is dropped.
    emit pManage->returnToThisThreadSig(
        [pManage, nChannel, nPane, nLocalPlay] { pManage->onEndPlayback(nChannel, nPane, nLocalPlay); });
}
