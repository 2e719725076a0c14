// Playback of the device's recordings: the request's dispatch, by a file list in one pane (each file after the
// last has been shown) or by time in up to four, its stop and the page's modes, and the device library's data
// and position callbacks. Local files are in CPluginManagePlaybackLocal.cpp, the panes' controls and status
// requests in CPluginManagePlaybackPane.cpp, the window timer and its position reports in
// CPluginManagePlaybackTimer.cpp.

#include "requests/CPluginManage.h"
#include "requests/PlaybackCodes.h"
#include "requests/WebMessage.h"
#include "device/CQZConnect.h"
#include "device/PlayState.h"
#include "runtime/FixedText.h"
#include "runtime/LightWeightLog.h"
#include "runtime/ResultCodes.h"
#include "windows/PlayWidget.h"

#include <QThread>

#include <cstdio>

using namespace PlaybackCodes;

namespace {

// How the device plays a recording.
enum PlayKind { PLAY_BY_FILE = 1, PLAY_BY_TIME = 2 };

// The pause between the end of one file of a list and the start of the next.
constexpr unsigned long kNextFileMs = 200;

} // namespace

uint32_t CPluginManage::FileLengthField(const Json::Value &value)
{
    unsigned int nLength = 0;
    if (std::sscanf(value.asString().c_str(), "0x%08X", &nLength) != 1)
        nLength = 0;
    return nLength;
}

QString CPluginManage::TextField(const Json::Value &value) { return QString::fromStdString(value.asString()); }

void CPluginManage::onMainMsgPlayback(const Json::Value &request)
{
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
    const Json::ArrayIndex nFiles = files.isArray() ? files.size() : 0;
    std::vector<PlaybackFileEntry> list(nFiles, PlaybackFileEntry{});
    for (Json::ArrayIndex i = 0; i < nFiles && (nMode == PLAY_BY_FILE || nMode == PLAY_BY_TIME); ++i) {
        const Json::Value &file = files[i];
        PlaybackFileEntry &entry = list[i];
        entry.Stream = nStream;
        FixedText::Copy(entry.BeginTime, TextField(file["BeginTime"]));
        FixedText::Copy(entry.EndTime, TextField(file["EndTime"]));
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
    panes.m_vecFileList = std::move(list);
    panes.m_nFileListMode = nMode;
    panes.m_nFileIndex = 0;
    panes.m_nSelectWnd = nSelectWnd;

    int nResult = RET_UNSUPPORTED;
    int nError = 0;
    if (nMode == PLAY_BY_FILE) {
        nResult = StartPlayback(0, nError);
    } else if (nMode == PLAY_BY_TIME && nFiles > 0) {
        Json::Value &status = reply["ChnStatus"];
        status = Json::Value(Json::arrayValue);
        for (Json::ArrayIndex i = 0; i < nFiles; ++i) {
            const PlaybackFileEntry &entry = panes.m_vecFileList[i];
            const int nWnd = entry.Wnd;
            int nEntryError = 0;
            // No such pane: nothing is touched.
            nResult = IsPane(nWnd) ? BeginPanePlayback(entry, PLAY_BY_TIME, nEntryError) : RET_FAIL;
            Json::Value item(Json::objectValue);
            item["Error"] = nEntryError;
            item["Ret"] = nResult;
            item["Chn"] = static_cast<int>(i);
            item["Stream"] = entry.Stream;
            item["Wnd"] = nWnd;
            status.append(item);
        }
        std::vector<PlaybackFileEntry>().swap(panes.m_vecFileList);
        if (nSelectWnd >= 0 && nSelectWnd <= 4) {
            WithPlayWidget([nSelectWnd](PlayWidget &widget) { widget.SetCurWndIndex(nSelectWnd); });
        } else {
            int nCurPane = -1;
            WithPlayWidget([&nCurPane](PlayWidget &widget) { nCurPane = widget.GetCurWndIndex(); });
            onCurWndIndexChange(PAGE_PLAYBACK, nCurPane);
        }
    } else {
        std::vector<PlaybackFileEntry>().swap(panes.m_vecFileList);
        nResult = nMode == PLAY_BY_TIME ? RET_FAIL : RET_UNSUPPORTED;
    }
    reply["Error"] = nMode == PLAY_BY_FILE ? nError : 0;
    reply.SetRet(nResult);
    sendWebSocketMsg(reply.ToQString(), 1);
}

int CPluginManage::StartPlayback(int nIndex, int &nError)
{
    PaneMembers &panes = m_panes;
    if (nIndex < 0 || nIndex >= static_cast<int>(panes.m_vecFileList.size()))
        return RET_UNSUPPORTED;
    const PlaybackFileEntry &entry = panes.m_vecFileList[static_cast<size_t>(nIndex)];
    const int nChannel = entry.Channel;
    const int nStream = entry.Stream;
    const int nWnd = entry.Wnd;
    // No such pane: nothing is touched.
    const int nResult = IsPane(nWnd) ? BeginPanePlayback(entry, PLAY_BY_FILE, nError) : RET_FAIL;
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

int CPluginManage::BeginPanePlayback(const PlaybackFileEntry &entry, int nKind, int &nError)
{
    const int nWnd = entry.Wnd;
    DevLoginInfo &info = m_login.m_stDevLoginInfo;
    EndPanePlayback(nWnd);
    m_panes.m_nLocalPlay[nWnd] = 0;
    int nStarted = -1;
    WithPlayWidget([&](PlayWidget &widget) {
        PlayWidget *pWidget = &widget;
        nStarted = pWidget->PlaybackStart(entry.Stream, entry.Channel, nWnd);
        if (nStarted >= 0) {
            pWidget->SetPlaybackWndChannel(entry.Channel, nWnd);
            pWidget->SetPlaybackTime(nWnd, entry.BeginTime, entry.EndTime);
        }
    });
    int &lPlay = info.PlaybackHandle[nWnd];
    lPlay = -1;
    if (nStarted >= 0) {
        PlayUserRecord &record = m_panes.m_stPaneRecord[nWnd];
        record.Channel = entry.Channel;
        record.Pane = nWnd;
        record.State = PLAY_STATE_NORMAL;
        lPlay = CQZConnect::GetInstance()->BeginPlayback(info.LoginHandle, entry.Channel, nKind, entry,
                                                          &CPluginManage::PlayBackDataCallBack,
                                                          &CPluginManage::PlayPosCallBack, &record, nError);
        if (lPlay == 0)
            lPlay = -1;
    }
    if (lPlay < 0) {
        // The device refused the recording: nothing plays in the pane.
        ClosePane(nWnd);
        return RET_FAIL;
    }
    StartWndTimer();
    return RET_SUCCESS;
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
        m_panes.m_lBufferWatchPlay = lHandle;
        if (m_panes.m_nBufferTimerId == 0)
            m_panes.m_nBufferTimerId = startTimer(kTimerMs, Qt::CoarseTimer);
    } else {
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
    event["Data"]["Chn"] = panes.m_stPaneRecord[nPane].Channel.load();
    event["Data"]["Wnd"] = nPane;
    sendWebSocketMsg(event.ToQString(), 1);

    if (panes.m_nPageMode != PAGE_MODE_FILE_LIST)
        return;
    QThread::msleep(kNextFileMs);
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
    const int nChannel = request["Channel"].asInt();

    // The picture of a picture download stays only until playback stops.
    if (m_download.m_stDownloadRecord.State == 0)
        WithPlayWidget([](PlayWidget &widget) { widget.SetBackgroundPic(QString()); });

    auto stopPane = [&](int nPane) {
        PlayUserRecord &record = panes.m_stPaneRecord[nPane];
        int &lPlay = info.PlaybackHandle[nPane];
        if (record.Channel < 0 || lPlay <= 0)
            return;
        // What the pane plays decides, not the page mode: a mode switch leaves the panes playing.
        EndPanePlayback(nPane);
        record.Channel = -1;
        record.State = PLAY_STATE_STOPPED;
    };

    int nWnd = -1;
    if (nChannel == -1) {
        // Every pane: one played in another mode (or given a file of a list) plays until it is stopped.
        for (int nPane = 0; nPane < kPaneCount; ++nPane)
            stopPane(nPane);
        if (panes.m_nWndTimerId != 0)
            killTimer(panes.m_nWndTimerId);
        panes.m_nWndTimerId = 0;
    } else if (nChannel >= 0) {
        WithPlayWidget(
            [&nWnd, nChannel](PlayWidget &widget) { nWnd = widget.GetWndIndexByChannel(PAGE_PLAYBACK, nChannel); });
        if (IsPane(nWnd))
            stopPane(nWnd);
        StopWndTimer();
    }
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

void CPluginManage::WatchPlaybackBuffer()
{
    // Pane 0 was given another playback (or none) since the watch began: the one it waited for is over.
    if (m_login.m_stDevLoginInfo.PlaybackHandle[0] != m_panes.m_lBufferWatchPlay) {
        killTimer(m_panes.m_nBufferTimerId);
        m_panes.m_nBufferTimerId = 0;
        return;
    }
    int nYuvVal = -1;
    int nBufVal = -1;
    WithPlayWidget([&](PlayWidget &widget) { widget.GetPlaybackBufferValue(0, nYuvVal, nBufVal); });
    LOGN(QString("lYuvVal=%1 lBufVal=%2").arg(nYuvVal).arg(nBufVal), "CPluginManage::timerEvent");
    if (nYuvVal > 0 || nBufVal > 0)
        return;
    killTimer(m_panes.m_nBufferTimerId);
    m_panes.m_nBufferTimerId = 0;
    EndPlaybackBuf(0);
}

int32_t CPluginManage::PlayBackDataCallBack(int32_t /*lHandle*/, int32_t /*nType*/, const unsigned char *pBuffer,
                                            uint32_t nBufSize, void *pUser)
{
    const PlayUserRecord *pRecord = static_cast<const PlayUserRecord *>(pUser);
    if (!pRecord)
        return -1;
    const int nPane = pRecord->Pane;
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
    const int nKind = pRecord->Kind;
    const int nPane = pRecord->Pane;
    // A download's file is whole from its end report on, whatever stops it before the report is handled.
    if (nKind != 0 && nDone == -1)
        pManage->m_download.m_lCompletedDownload = lHandle;
    emit pManage->returnToThisThreadSig([pManage, lHandle, nTotal, nDone, nKind, nPane] {
        pManage->onSendDownloadPos(lHandle, nTotal, nDone, nKind, nPane);
    });
}
