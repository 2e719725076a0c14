// Live preview opens: one channel into the current window, or a range of channels from channel 0 into the
// windows of the same index, each window giving up the channel it showed; the streams started and stopped, and
// the windows' channels looked up, for them and for the page's other requests.

#include "requests/CPluginManage.h"

#include "device/CQZConnect.h"
#include "platform/korvex.h"
#include "requests/WebMessage.h"
#include "runtime/BuildVariant.h"
#include "runtime/LightWeightLog.h"
#include "runtime/ResultCodes.h"
#include "windows/PlayWidget.h"

#include <algorithm>
#include <vector>

namespace {

const char *const kTag = "CPluginManage::onMainMsgPreview";

// A "Channel" above this opens a range of that many channels less this, from channel 0.
constexpr int kRangeBase = 256;

} // namespace

void CPluginManage::StopLiveStream(int nChannel)
{
    int32_t &lPlay = m_login.m_stDevLoginInfo.RealPlayHandle[nChannel];
    if (lPlay > 0)
        CQZConnect::GetInstance()->DisconnectChannel_V2(lPlay, &CPluginManage::RealDataCallBackV2,
                                                         ZDK_ChannelToUser(nChannel));
    lPlay = 0;
}

int CPluginManage::StartLiveStream(int nChannel, int nStreamType)
{
    DevLoginInfo &info = m_login.m_stDevLoginInfo;
    int lPlay = CQZConnect::GetInstance()->ConnectChanel_V2(info.LoginHandle, nChannel, nStreamType,
                                                           &CPluginManage::RealDataCallBackV2,
                                                           ZDK_ChannelToUser(nChannel));
    if (lPlay == 0)
        lPlay = -1;
    info.RealPlayHandle[nChannel] = lPlay;
    return lPlay;
}

int CPluginManage::CurrentLiveChannel()
{
    int nChannel = -1;
    WithPlayWidget([&](PlayWidget &widget) { nChannel = widget.GetCurWndChannel(PAGE_REALPLAY); });
    return nChannel;
}

int CPluginManage::LiveWndChannel(int nWndIndex)
{
    // Off the live page the current window reads -1, but a preview still goes to the live page's own.
    if (nWndIndex == -1)
        return CurrentLiveChannel();
    int nChannel = -1;
    WithPlayWidget([&](PlayWidget &widget) { nChannel = widget.GetWndChannel(PAGE_REALPLAY, nWndIndex); });
    return nChannel;
}

int CPluginManage::FreeLiveWnd(int nWndIndex, bool bReport)
{
    const int nOldChannel = LiveWndChannel(nWndIndex);
    if (!IsLiveChannel(nOldChannel))
        return -1;
    // Its stream would go on drawing into the window the next channel draws into.
    StopLiveStream(nOldChannel);
    WithPlayWidget([nOldChannel](PlayWidget &widget) { widget.PreviewStop(nOldChannel); });
    SendShowElect(nOldChannel, m_nSessionId);
    if (bReport)
        SendWndStatus(nOldChannel, CurrentLiveChannel(), m_nSessionId);
    return nOldChannel;
}

void CPluginManage::PreviewOpen(const Json::Value &request)
{
    const int nChannel = request["Channel"].asInt();
    const int nStream = request["Stream"].asInt();
    if (nChannel == -1 || nChannel > kRangeBase) {
        const int nCount = nChannel == -1 ? m_login.m_stDevLoginInfo.ChannelTotal : nChannel - kRangeBase;
        PreviewOpenRange(request, std::clamp(nCount, 0, kMaxLiveChannels), nStream);
        return;
    }

    WebMessage reply = WebMessage::Reply(request);
    if (!IsLiveChannel(nChannel)) {
        // No entry of the channel tables belongs to it.
        LOGW(QString("no live channel %1").arg(nChannel), kTag);
        reply["Chn"] = nChannel;
        reply["oldChn"] = -1;
        reply["Stream"] = nStream;
        reply.SetRet(RET_FAIL);
        sendWebSocketMsg(reply.ToQString(), 1);
        return;
    }

    // The channel leaves the tile it shows in, and the current window's channel leaves it.
    if (m_login.m_stDevLoginInfo.RealPlayHandle[nChannel] > 0) {
        StopLiveStream(nChannel);
        WithPlayWidget([nChannel](PlayWidget &widget) { widget.PreviewStop(nChannel); });
        SendShowElect(nChannel, m_nSessionId);
    }
    int nCurWnd = -1;
    WithPlayWidget([&](PlayWidget &widget) { nCurWnd = widget.GetCurWndIndex(); });
    const int nOldChannel = FreeLiveWnd(nCurWnd, false);
    reply["Chn"] = nChannel;
    reply["oldChn"] = nOldChannel;
    reply["Stream"] = nStream;

    if (g_bPreviewMemoryBudget && PreviewBudget(nStream, false) <= 0) {
        LOGN("The remaining memory is not enough to open all channels of the device! ", kTag);
        reply.SetRet(RET_MEMORY_LOW);
    } else {
        ForgetPicture(nChannel);
        int nPlay = -1;
        WithPlayWidget([&](PlayWidget &widget) { nPlay = widget.PreviewPlay(nStream, nChannel, nCurWnd); });
        if (nPlay < 0) {
            m_login.m_stDevLoginInfo.RealPlayHandle[nChannel] = -1;
            reply.SetRet(RET_WND_FAIL);
        } else {
            const int lPlay = StartLiveStream(nChannel, nStream);
            if (lPlay < 0) {
                reply["Error"] = lPlay;
                reply.SetRet(RET_OPEN_CHANNEL_FAIL);
                WithPlayWidget([nChannel](PlayWidget &widget) { widget.PreviewStop(nChannel); });
                SendShowElect(nChannel, m_nSessionId);
            } else {
                reply.SetRet(RET_SUCCESS);
            }
        }
    }

    SendWndStatus(nChannel, CurrentLiveChannel(), m_nSessionId);
    sendWebSocketMsg(reply.ToQString(), 1);
}

void CPluginManage::PreviewOpenRange(const Json::Value &request, int nCount, int nStream)
{
    DevLoginInfo &info = m_login.m_stDevLoginInfo;
    WebMessage reply = WebMessage::Reply(request);
    reply["Chn"] = 0;
    reply["oldChn"] = 0;
    reply["Stream"] = 0;
    int nRet = RET_FAIL;

    // Streams first, then tiles: no block of a stream can reach a tile that is closed already.
    std::vector<int> open;
    for (int i = 0; i < nCount; ++i) {
        if (info.RealPlayHandle[i] > 0) {
            StopLiveStream(i);
            open.push_back(i);
        }
    }
    if (!open.empty()) {
        WithPlayWidget([&open](PlayWidget &widget) {
            for (int nChannel : open)
                widget.PreviewStop(nChannel);
        });
    }

    int nOpen = nCount;
    if (g_bPreviewMemoryBudget)
        nOpen = std::clamp(PreviewBudget(nStream, true), 0, nCount);

    WebMessage event = WebMessage::Event(0, 3);
    Json::Value &status = event["ChnStatus"];
    status = Json::Value(Json::arrayValue);
    for (int i = 0; i < nOpen; ++i) {
        Json::Value entry(Json::objectValue);
        // A channel outside the range that window i shows gives it up.
        FreeLiveWnd(i, true);
        int nPlay = -1;
        WithPlayWidget([&](PlayWidget &widget) { nPlay = widget.PreviewPlay(nStream, i, i); });
        if (nPlay < 0) {
            info.RealPlayHandle[i] = -1;
            nRet = RET_WND_FAIL;
        } else {
            ForgetPicture(i);
            const int lPlay = StartLiveStream(i, nStream);
            if (lPlay < 0) {
                nRet = RET_OPEN_CHANNEL_FAIL;
                entry["Error"] = lPlay;
                WithPlayWidget([i](PlayWidget &widget) { widget.PreviewStop(i); });
            } else {
                nRet = RET_SUCCESS;
            }
        }
        bool bRecording = false;
        WithPlayWidget([&](PlayWidget &widget) { bRecording = widget.IsRecording(i); });
        entry["Ret"] = nRet;
        entry["Chn"] = i;
        entry["Stream"] = nStream;
        entry["Record"] = bRecording;
        status.append(entry);
    }

    const int nCurChannel = CurrentLiveChannel();
    SendWndStatus(nCurChannel, nCurChannel, m_nSessionId);
    SendShowElect(nCurChannel, m_nSessionId);
    reply.SetRet(nRet);
    sendWebSocketMsg(event.ToQString(), 1);
    sendWebSocketMsg(reply.ToQString(), 1);
}
