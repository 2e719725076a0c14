// Local files in the playback page's panes: the chooser, the file opened into the current pane, and the end of
// a file, told from the end of one the pane played before.

#include "requests/BrowseChooser.h"
#include "requests/CPluginManage.h"
#include "requests/PlaybackCodes.h"
#include "requests/WebMessage.h"
#include "device/PlayState.h"
#include "runtime/LightWeightLog.h"
#include "runtime/ResultCodes.h"
#include "windows/PlayWidget.h"

using namespace PlaybackCodes;

void CPluginManage::HandleLocalFile(const Json::Value &request)
{
    WebMessage reply = WebMessage::Reply(request);
    // The answer comes when the chooser ends; requests go on meanwhile.
    BrowseChooser::Start(this, 3, 1, [this, reply](const BrowseChooser::Result &result) mutable {
        int nResult = RET_FAIL;
        if (result.eOutcome == BrowseChooser::Chosen)
            OpenLocalFile(reply, result.Path(), nResult);
        reply.SetRet(nResult);
        sendWebSocketMsg(reply.ToQString(), 1);
    });
}

void CPluginManage::OpenLocalFile(WebMessage &reply, const QString &strPath, int &nResult)
{
    if (strPath.isEmpty()) {
        reply["Path"] = "";
        return;
    }
    DevLoginInfo &info = m_login.m_stDevLoginInfo;
    const QByteArray path = strPath.toLocal8Bit();
    int nPane = -1;
    WithPlayWidget([&nPane](PlayWidget &widget) { nPane = widget.GetCurWndIndex(); });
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
            nOpened = pWidget->BeginLocalPlay(nPane, path.constData(), &CPluginManage::FileEndCallBack, &record);
            if (nOpened > 0)
                nStarted = pWidget->PlaybackStart(0, nPane, nPane);
        });
        lPlay = nOpened;
        if (nOpened > 0 && nStarted < 0) {
            lPlay = -1;
        } else if (nOpened > 0) {
            record.Channel = nPane;
            record.Pane = nPane;
            record.State = PLAY_STATE_NORMAL;
            WithPlayWidget([nPane](PlayWidget &widget) { widget.SetPlaybackWndChannel(nPane, nPane); });
        }
        if (lPlay > 0) {
            nResult = RET_SUCCESS;
        } else {
            ClosePane(nPane);
            lPlay = -1;
        }
    }
    reply["Wnd"] = nPane;
    if (nResult == RET_SUCCESS)
        StartWndTimer();
}

void CPluginManage::onEndPlayback(int nChannel, int nPane, int32_t nLocalPlay)
{
    if (!IsPane(nPane))
        return;
    int &lPlay = m_login.m_stDevLoginInfo.PlaybackHandle[nPane];
    if (lPlay < 1)
        return;
    if (nLocalPlay == 0 || nLocalPlay != m_panes.m_nLocalPlay[nPane]) {
        LOGN(QString("end of an earlier local file of pane %1 dropped").arg(nPane), "CPluginManage::onEndPlayback");
        return;
    }
    ClosePane(nPane);
    lPlay = 0;
    StopWndTimer();
    WebMessage event = WebMessage::Event(1, 2);
    event["Data"]["Chn"] = nChannel;
    event["Data"]["Wnd"] = nPane;
    sendWebSocketMsg(event.ToQString(), 1);
}

void CPluginManage::FileEndCallBack(int32_t /*nPort*/, void *pUser)
{
    const PlayUserRecord *pRecord = static_cast<const PlayUserRecord *>(pUser);
    CPluginManage *pManage = Instance();
    if (!pRecord || !pManage)
        return;
    const int nChannel = pRecord->Channel;
    const int nPane = pRecord->Pane;
    if (!IsPane(nPane))
        return;
    // The file that ends is the one the pane plays while this runs: a close waits for this callback.
    const int32_t nLocalPlay = pManage->m_panes.m_nLocalPlay[nPane];
    emit pManage->returnToThisThreadSig(
        [pManage, nChannel, nPane, nLocalPlay] { pManage->onEndPlayback(nChannel, nPane, nLocalPlay); });
}
