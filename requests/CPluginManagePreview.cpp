// Live preview: the "MainType" 4 request, which opens (CPluginManagePreviewOpen.cpp), closes, records, snapshots
// and adjusts live channels, one or a range at a time, and the recorder's late failure reported to the page.

#include "requests/CPluginManage.h"

#include "device/CQZConnect.h"
#include "requests/WebMessage.h"
#include "runtime/CDataCenter.h"
#include "runtime/FixedText.h"
#include "runtime/LightWeightLog.h"
#include "runtime/MemoryRelease.h"
#include "runtime/ResultCodes.h"
#include "windows/LocalInfo.h"
#include "windows/PlayWidget.h"

#include <algorithm>
#include <cstring>

namespace {

// Used as the source tag of every log line in this file.
const char *const kTag = "CPluginManage::onMainMsgPreview";

// "Ret" of a page operation: 0 is success.
int PageRet(int nResult) { return nResult == 0 ? RET_SUCCESS : RET_FAIL; }

} // namespace

// SubTypes 0, 1 and 10 go to their own handlers, which send their own replies. The SubTypes in the
// second list are answered here, and anything else gets no reply.
void CPluginManage::onMainMsgPreview(const Json::Value &request)
{
    const int nSubType = request["SubType"].asInt();
    switch (nSubType) {
    case 0:
        PreviewOpen(request);
        return;
    case 1:
        PreviewClose(request);
        return;
    case 10:
        PreviewRecord(request);
        return;
    // This list must match the cases of the switch below. A SubType listed here but missing there
    // falls to that switch's default and gets no reply.
    case 2: case 3: case 4: case 5: case 7: case 8: case 9: case 12: case 13: case 18:
        break;
    default:
        // Not an operation of the live page: no reply.
        return;
    }

    WebMessage reply = WebMessage::Reply(request);
    switch (nSubType) {
    case 2: {
        const int nChannel = request["Channel"].asInt();
        int nBrightness = 0, nContrast = 0, nSaturation = 0, nHue = 0;
        int nResult = -1;
        WithPlayWidget([&](PlayWidget &widget) {
            nResult = widget.GetColor(nChannel, nBrightness, nContrast, nSaturation, nHue);
        });
        // If reading the colours fails, all four values go out as 0 and Ret is fail.
        if (nResult != 0)
            nBrightness = nContrast = nSaturation = nHue = 0;
        LOGN(QString("nChannel=%1 nBrightness=%2 nContrast=%3 nSaturation=%4 nHue=%5")
                 .arg(nChannel)
                 .arg(nBrightness)
                 .arg(nContrast)
                 .arg(nSaturation)
                 .arg(nHue),
             kTag);
        reply["nBrightness"] = nBrightness;
        reply["nContrast"] = nContrast;
        reply["nSaturation"] = nSaturation;
        reply["nHue"] = nHue;
        reply.SetRet(PageRet(nResult));
        break;
    }
    case 3: {
        const int nType = request["Type"].asInt();
        const int nValue = request["Value"].asInt();
        int nResult = -1;
        WithPlayWidget([&](PlayWidget &widget) { nResult = widget.SetColor(nType, nValue); });
        reply["Chn"] = -1;
        reply.SetRet(PageRet(nResult));
        break;
    }
    case 4: {
        const int nChannel = request["Channel"].asInt();
        int nState = -1;
        WithPlayWidget([&](PlayWidget &widget) { nState = widget.GetPlayState(PAGE_REALPLAY, nChannel); });
        // Any negative state is sent as -1, with Ret fail.
        reply["Status"] = nState < 0 ? -1 : nState;
        reply.SetRet(nState < 0 ? RET_FAIL : RET_SUCCESS);
        break;
    }
    case 5:
        WithPlayWidget([](PlayWidget &widget) { widget.onFullScreen(); });
        reply["Chn"] = -1;
        reply.SetRet(RET_SUCCESS);
        break;
    case 7: {
        int nChannel = -1;
        WithPlayWidget([&](PlayWidget &widget) { nChannel = widget.GetCurWndChannel(5); });
        reply["Chn"] = nChannel;
        reply.SetRet(RET_SUCCESS);
        break;
    }
    case 8: {
        const int nChannel = request["Channel"].asInt();
        int nResult = -1;
        bool bAudio = false;
        WithPlayWidget([&](PlayWidget &widget) {
            // Toggles sound: it opens if it was closed and closes if it was open. "Audio" is read
            // again afterwards, so it reflects the result.
            nResult = widget.OpenSound(PAGE_REALPLAY, nChannel, !widget.IsSoundOpen(PAGE_REALPLAY, nChannel));
            bAudio = widget.IsSoundOpen(PAGE_REALPLAY, nChannel);
        });
        reply["Audio"] = bAudio;
        reply["Chn"] = nChannel;
        reply.SetRet(PageRet(nResult));
        break;
    }
    case 9: {
        const int nChannel = request["Channel"].asInt();
        int nResult = -1;
        LocalInfo info{};
        WithPlayWidget([&](PlayWidget &widget) {
            nResult = widget.Snapshot(nChannel, false);
            // The local paths are only loaded, and CapPath only sent, when the snapshot succeeded.
            if (nResult >= 0)
                PlayWidget::LoadLocalInfo(info);
        });
        if (nResult < 0) {
            reply.SetRet(RET_FAIL);
        } else {
            reply["CapPath"] = FixedText::ReadLocal(info.CapPath).toStdString();
            reply.SetRet(RET_SUCCESS);
        }
        reply["Chn"] = nChannel;
        break;
    }
    case 12:
    case 13: {
        int nResult = -1;
        WithPlayWidget([&](PlayWidget &widget) {
            // Both SubTypes act on the current window's channel; the request's own "Channel" is
            // not read.
            const int nChannel = widget.GetCurWndChannel(PAGE_REALPLAY);
            if (nSubType == 12) {
                LOGN(QString("PlayControlCmdPlayOriginal--->%1").arg(nChannel), kTag);
                nResult = widget.PlayOriginal(nChannel);
            } else {
                nResult = widget.PlayNormal(nChannel);
            }
        });
        reply.SetRet(PageRet(nResult));
        break;
    }
    case 18: {
        const int nRatio = request["Ratio"].asInt();
        int nResult = -1;
        WithPlayWidget([&](PlayWidget &widget) {
            nResult = widget.PlayProportion(widget.GetCurWndChannel(PAGE_REALPLAY), nRatio);
        });
        reply["Ratio"] = nRatio;
        reply.SetRet(PageRet(nResult));
        break;
    }
    default:
        return;
    }
    sendWebSocketMsg(reply.ToQString(), 1);
}

// A live channel is closed alone. Any other value closes every channel up to the device's total,
// and only -1 also forgets the stored pictures.
void CPluginManage::PreviewClose(const Json::Value &request)
{
    DevLoginInfo &info = m_login.m_stDevLoginInfo;
    const int nChannel = request["Channel"].asInt();
    WebMessage reply = WebMessage::Reply(request);
    LOGN(QString("stop play channel:%1").arg(nChannel), kTag);

    if (IsLiveChannel(nChannel)) {
        StopLiveStream(nChannel);
        int nCurChannel = -1;
        WithPlayWidget([&](PlayWidget &widget) {
            // The current channel is read in the same widget call, before this channel's tile is
            // stopped.
            nCurChannel = widget.GetCurWndChannel(PAGE_REALPLAY);
            widget.PreviewStop(nChannel);
        });
        SendShowElect(nChannel, m_nSessionId);
        SendWndStatus(nChannel, nCurChannel, m_nSessionId);
        reply["Chn"] = nChannel;
        reply.SetRet(RET_SUCCESS);
        sendWebSocketMsg(reply.ToQString(), 1);
        // What the tile's decoder freed goes back, so that the budget does not count it.
        MemoryRelease::GiveBack();
        return;
    }

    if (nChannel == -1)
        for (int i = 0; i < 64; ++i)
            ForgetPicture(i);
    WebMessage event = WebMessage::Event(0, 3);
    event.SetRet(RET_FAIL);
    Json::Value &status = event["ChnStatus"];
    status = Json::Value(Json::arrayValue);
    // A negative total gives no entries, and a total above kMaxLiveChannels is cut down to it, so
    // the loop stays within the per-channel arrays.
    const int nChannels = std::clamp(info.ChannelTotal, 0, kMaxLiveChannels);
    for (int i = 0; i < nChannels; ++i) {
        // Read before the stream is stopped. The widget is only told to stop channels that held a
        // handle at this point, while every channel still gets an entry.
        const bool bOpen = info.RealPlayHandle[i] > 0;
        StopLiveStream(i);
        bool bRecording = false;
        WithPlayWidget([&](PlayWidget &widget) {
            if (bOpen)
                widget.PreviewStop(i);
            bRecording = widget.IsRecording(i);
        });
        Json::Value entry(Json::objectValue);
        entry["Ret"] = RET_SUCCESS;
        entry["Chn"] = i;
        entry["Stream"] = 9;
        entry["Record"] = bRecording;
        status.append(entry);
    }
    // After all channels are closed, the window status and selection are sent for whichever live
    // channel is current.
    const int nCurChannel = CurrentLiveChannel();
    SendWndStatus(nCurChannel, nCurChannel, m_nSessionId);
    SendShowElect(nCurChannel, m_nSessionId);
    sendWebSocketMsg(event.ToQString(), 1);
    reply["Chn"] = nChannel;
    reply.SetRet(RET_SUCCESS);
    sendWebSocketMsg(reply.ToQString(), 1);
    MemoryRelease::GiveBack();
}

void CPluginManage::PreviewRecord(const Json::Value &request)
{
    DevLoginInfo &info = m_login.m_stDevLoginInfo;
    const int nChannel = request["Channel"].asInt();
    const bool bOn = request["Record"].asInt() != 0;
    WebMessage reply = WebMessage::Reply(request);

    // The recorder names the file after the stream's codec.
    if (g_nOemMode == 1 || g_nOemMode == 2) {
        ChannelCodecTable table;
        std::memset(table, 0, sizeof table);
        CQZConnect::GetInstance()->GetEncodeFormat(info.LoginHandle, table);
        CDataCenter::GetInstance()->SetChannelCodec(table);
    }

    if (nChannel != -1) {
        int nResult = -1;
        LocalInfo local{};
        WithPlayWidget([&](PlayWidget &widget) {
            bool bRecording = false;
            // The recording state returned here is not used: "Record" in the reply echoes the
            // request, and only Ret reflects the outcome.
            nResult = widget.Record(nChannel, bOn, bRecording);
            // The local paths are loaded whether or not the recording call succeeded, so RecPath
            // is always sent.
            PlayWidget::LoadLocalInfo(local);
        });
        reply["RecPath"] = FixedText::ReadLocal(local.RecPath).toStdString();
        reply["Chn"] = nChannel;
        reply["Record"] = bOn;
        reply.SetRet(PageRet(nResult));
        sendWebSocketMsg(reply.ToQString(), 1);
        return;
    }

    WebMessage event = WebMessage::Event(0, 3);
    Json::Value &status = event["ChnStatus"];
    status = Json::Value(Json::arrayValue);
    const int nChannels = std::clamp(info.ChannelTotal, 0, kMaxLiveChannels);
    WithPlayWidget([&](PlayWidget &widget) {
        PlayWidget *pWidget = &widget;
        for (int i = 0; i < nChannels; ++i) {
            bool bRecording = false;
            // Each channel is switched on its own; its entry's "Record" reads the recorder's
            // actual state afterwards, not the request.
            const int nResult = pWidget->Record(i, bOn, bRecording);
            Json::Value entry(Json::objectValue);
            entry["Ret"] = PageRet(nResult);
            entry["Chn"] = i;
            entry["Record"] = pWidget->IsRecording(i);
            status.append(entry);
        }
    });
    sendWebSocketMsg(event.ToQString(), 1);
    // For all channels, the reply carries Record 0 and Chn -1; the per-channel outcome goes out in
    // the event sent just before.
    reply["Record"] = 0;
    reply["Chn"] = -1;
    sendWebSocketMsg(reply.ToQString(), 1);
}

// pUser must be the manager. The failure is reported as a one-entry channel status with Ret fail
// and the recording state passed in; a null manager or a channel that is not live is dropped.
void CPluginManage::RecordFailCallBack(int nChannel, bool bRecording, void *pUser)
{
    auto *pManage = static_cast<CPluginManage *>(pUser);
    if (!pManage || !IsLiveChannel(nChannel))
        return;
    WebMessage event = WebMessage::Event(0, 3);
    Json::Value entry(Json::objectValue);
    entry["Ret"] = RET_FAIL;
    entry["Chn"] = nChannel;
    entry["Record"] = bRecording;
    event["ChnStatus"].append(entry);
    pManage->sendWebSocketMsg(event.ToQString(), 1);
}
