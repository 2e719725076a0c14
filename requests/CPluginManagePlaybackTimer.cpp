// The playback window timer, which runs while a pane plays and reports the play positions to the page each
// tick; and the request thread's timer events, which drive the file list's buffer watch and the download's
// watch as well.

#include "requests/CPluginManage.h"
#include "requests/PlaybackCodes.h"
#include "requests/WebMessage.h"
#include "windows/PlayWidget.h"

#include <QTimerEvent>

using namespace PlaybackCodes;

void CPluginManage::StartWndTimer()
{
    if (m_panes.m_nWndTimerId == 0)
        m_panes.m_nWndTimerId = startTimer(kTimerMs, Qt::CoarseTimer);
}

void CPluginManage::StopWndTimer()
{
    const DevLoginInfo &info = m_login.m_stDevLoginInfo;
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
    if (m_panes.m_nWndTimerId == 0)
        return;
    const int nPageMode = m_panes.m_nPageMode;
    const DevLoginInfo &info = m_login.m_stDevLoginInfo;
    // A pane that plays nothing has no position to report.
    auto plays = [&info](int nPane) { return IsPane(nPane) && info.PlaybackHandle[nPane] > 0; };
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
