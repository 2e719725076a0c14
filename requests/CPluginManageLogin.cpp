// Login, logout and re-login: the device side (loginDev, logoutDev) and the plug-in window's set-up and end.

#include "requests/CPluginManage.h"

#include "device/CQZConnect.h"
#include "device/CTalk.h"
#include "requests/WebMessage.h"
#include "runtime/CDataCenter.h"
#include "runtime/FixedText.h"
#include "runtime/LightWeightLog.h"
#include "runtime/MemoryRelease.h"
#include "runtime/ResultCodes.h"
#include "windows/PlayWidget.h"

#include <QApplication>
#include <QFile>

#include <cstring>
#include <exception>

namespace {

// What a login request gives, with the defaults of what it leaves out.
struct LoginRequest
{
    int nLoginType = 0;
    QString strTitle;
    QString strIP;
    QString strSN;
    QString strToken;
    QString strAlarmStyle;
    QString strUser;
    QString strPassword;
    int nPort = 0;
    int nBrowse = 0;
    QString strWebType;
    bool bSampleRate16 = false;
    int nDefaultWndNum = -1;
    QString strSetupName;
};

QString Text(const Json::Value &value) { return QString::fromStdString(value.asString()); }

// Reads in the request's order, so that a value of the wrong type leaves what came before it read.
void ReadLoginRequest(const Json::Value &request, LoginRequest &in)
{
    // When "Device" is absent, every lookup below on it reads as null rather than failing.
    const Json::Value &device = request["Device"];
    if (device["LoginType"].isInt())
        in.nLoginType = device["LoginType"].asInt();
    if (request["Title"].isString())
        in.strTitle = Text(request["Title"]);
    // Only types 0, 1 and 2 read an address or serial; any other value reads neither, and the
    // device info later gets only user, password, alarm style and port.
    switch (in.nLoginType) {
    case 0:
        in.strIP = Text(device["IP"]);
        break;
    case 1:
        in.strSN = Text(device["SN"]);
        if (request["AlarmStyle"].isString())
            in.strAlarmStyle = Text(request["AlarmStyle"]);
        break;
    case 2:
        LOGN("fasjnflk  token", "CPluginManage::onMainMsgLogin");
        in.strSN = Text(device["SN"]);
        in.strToken = Text(device["tcsToken"]);
        if (request["AlarmStyle"].isString())
            in.strAlarmStyle = Text(request["AlarmStyle"]);
        break;
    default:
        break;
    }
    // These reads have no type check: a "Port" that is not a number throws here, so Browse,
    // WebType and every later field keep their defaults.
    in.strUser = Text(device["User"]);
    in.strPassword = Text(device["Password"]);
    in.nPort = device["Port"].asInt();
    in.nBrowse = request["Browse"].asInt();
    if (request["WebType"].isString())
        in.strWebType = Text(request["WebType"]);
    in.bSampleRate16 = request["SampleRate_16"].asBool();
    // Only a whole number changes the -1 default; the caller still ignores it unless it is above
    // zero and below the channel count.
    if (request["DefaultWndNum"].isInt())
        in.nDefaultWndNum = request["DefaultWndNum"].asInt();
    if (request["SetupName"].isString())
        in.strSetupName = Text(request["SetupName"]);
}

// The browser kinds whose content window is searched for at login.
bool SearchesContentWindow(int nBrowse) { return nBrowse == 0 || nBrowse == 2 || nBrowse == 6 || nBrowse == 9; }

// The screen's scale in percent, or 1 without a screen context (GUI thread).
int DpiRadio()
{
    // The device context of the whole screen; it must be released again once the DPI has been
    // read.
    HDC hDC = GetDC(nullptr);
    if (!hDC)
        return 1;
    const int nDpi = GetDeviceCaps(hDC, LOGPIXELSX);
    ReleaseDC(nullptr, hDC);
    // 96 DPI counts as 100 percent, so 144 DPI gives 144 * 100 / 96 = 150 and 120 DPI gives 125.
    return nDpi * 100 / 96;
}

// The plug-in window when there is one: a logout hides and destroys it but never makes one (GUI thread).
PlayWidget *ExistingPlayWidget()
{
    // Returns the first top-level PlayWidget found, or null when none exists.
    for (QWidget *pWidget : QApplication::topLevelWidgets())
        if (PlayWidget *pPlayWidget = qobject_cast<PlayWidget *>(pWidget))
            return pPlayWidget;
    return nullptr;
}

// The token is Latin-1, one byte a character: any cut lies between characters.
template <std::size_t N>
void CopyLatin1(char (&field)[N], const QString &strText)
{
    // left(N - 1) passes on at most N - 1 bytes, so a 33-byte field receives at most 32 token
    // characters.
    FixedText::Copy(field, strText.toLatin1().left(static_cast<int>(N) - 1));
}

} // namespace

HWND CPluginManage::GetBrowserWndID(int /*nBrowseType*/, const QString &strName)
{
    // The browser kind is ignored: only the window in the foreground is checked, by its title.
    const HWND hWnd = GetForegroundWindow();
    WCHAR title[257] = {};
    // GetWindowTextW returns 0 for a missing or untitled window, and then the title stays empty.
    const int nLength = hWnd ? GetWindowTextW(hWnd, title, 257) : 0;
    const QString strTitle = QString::fromUtf16(title, nLength > 0 ? nLength : 0);
    LOGN(QString("Name=%1 Hwnd=%2 WindName=%3")
             .arg(strTitle)
             .arg(static_cast<qulonglong>(reinterpret_cast<quintptr>(hWnd)))
             .arg(strName),
         "GetBrowserWndID");
    // A case-sensitive substring test, so a title that merely contains the name still matches; an
    // empty title never contains a non-empty name.
    return hWnd && strTitle.contains(strName, Qt::CaseSensitive) ? hWnd : nullptr;
}

// Returns the index of the smallest layout whose pane count holds nCount. For example 5 gives 2 (9
// panes), 30 gives 5 (36) and 64 gives 6. Counts of zero or below give 0, as do counts above 64.
int CPluginManage::SplitIndexFromCount(int nCount)
{
    static const int kLimits[] = {1, 4, 9, 16, 25, 36, 64};
    if (nCount > 64)
        return 0;
    for (int i = 0; i < static_cast<int>(std::size(kLimits)); ++i)
        if (nCount <= kLimits[i])
            return i;
    return 0;
}

bool CPluginManage::SecondDeviceFlag() const
{
    const DevLoginInfo &info = m_login.m_stDevLoginInfo;
    // True only for device type 2 with more than one channel and a non-zero ChannelCountA.
    return info.DeviceType == 2 && info.ChannelTotal > 1 && info.ChannelCountA > 0;
}

void CPluginManage::onMainMsgLogin(const Json::Value &request)
{
    const QString strTag = "CPluginManage::onMainMsgLogin";
    WebMessage reply = WebMessage::Reply(request);
    CQZConnect::GetInstance();

    LoginRequest in;
    // A read that throws keeps the fields read so far and their defaults, and the login still goes
    // ahead with them.
    try {
        ReadLoginRequest(request, in);
    } catch (const std::exception &) {
        LOGE("something error happened", strTag);
    }
    // Without a title, address logins (type 0 or below) look for one window name and serial or
    // token logins for the other.
    if (in.strTitle.isEmpty())
        in.strTitle = in.nLoginType < 1 ? QStringLiteral("Web Viewer") : QStringLiteral("velmok");

    HWND hTopWnd = nullptr;
    HWND hClientWnd = nullptr;
    int nDpiRadio = 1;
    // Copied on this thread, so the GUI-thread lambda reads this local rather than the member.
    const QString strWndHandle = m_strWndHandle;
    // The call waits for the GUI thread, so capturing locals by reference is sound, and the three
    // results are set when it returns.
    returnToMainThreadSync([&] {
        if (!strWndHandle.isEmpty()) {
            LOGN(QString("WndHandle %1").arg(strWndHandle), strTag);
            // The handle arrives as hex text, so "1A2B" becomes 0x1A2B; text that does not parse
            // gives 0, a null window, and the login fails with RET_WIDGET_FAIL.
            hTopWnd = reinterpret_cast<HWND>(static_cast<quintptr>(strWndHandle.toULongLong(nullptr, 16)));
        } else {
            hTopWnd = GetBrowserWndID(in.nBrowse, in.strTitle);
        }
        // For other browser kinds the content window stays null, which also makes the reply's
        // adjustBytool false.
        if (hTopWnd && SearchesContentWindow(in.nBrowse))
            hClientWnd = PlayWidget::ErgodicAllChild(hTopWnd, in.nBrowse, 0);
        nDpiRadio = DpiRadio();
    });

    // Without a top window no device login is tried, but a reply carrying this code is still sent.
    int nRet = RET_WIDGET_FAIL;
    if (hTopWnd) {
        LoginMembers &login = m_login;
        login.m_bSampleRate16 = in.bSampleRate16;
        login.m_strWebType = in.strWebType;
        login.m_strSetupName = in.strSetupName;
        // An earlier login is closed first, so its streams, downloads and alarm callback end
        // before the device info is cleared.
        if (login.m_stDevLoginInfo.LoginHandle > 0)
            logoutDev();

        DevLoginInfo &info = login.m_stDevLoginInfo;
        // Clearing the whole struct also drops the old handles and the restore table, so nothing
        // from an earlier device survives a fresh login.
        std::memset(&info, 0, sizeof info);
        switch (in.nLoginType) {
        case 0:
            FixedText::Copy(info.IP, in.strIP);
            break;
        case 1:
            FixedText::Copy(info.SN, in.strSN);
            break;
        case 2:
            FixedText::Copy(info.SN, in.strSN);
            CopyLatin1(info.Token, in.strToken);
            break;
        default:
            break;
        }
        info.LoginType = in.nLoginType;
        FixedText::Copy(info.User, in.strUser);
        FixedText::Copy(info.Password, in.strPassword);
        // AlarmStyle is only read for types 1 and 2; for type 0 it stays empty, so loginDev
        // registers no alarm callback.
        FixedText::Copy(info.AlarmStyle, in.strAlarmStyle);
        info.Port = in.nPort;

        nRet = loginDev();
        if (nRet == RET_SUCCESS) {
            // A device counts as first when it is type 2 or has a single channel.
            login.m_bFirstDevice = info.DeviceType == 2 || info.ChannelTotal == 1;
            const bool bSecondDevice = SecondDeviceFlag();
            // Counts outside 1..64 are refused because the streams are kept in 64 per-channel
            // slots; the login just made is closed again.
            if (info.ChannelTotal < 1 || info.ChannelTotal > 64) {
                logoutDev();
                LOGN("WebDevInfoAbnorma", strTag);
                nRet = RET_DEVINFO_ABNORMAL;
            } else {
                CDataCenter::GetInstance()->InitToolInfo(in.strWebType.toLocal8Bit().constData(),
                                                         in.strSetupName.toLocal8Bit().constData());
                LOGN(QString("channel num=%1").arg(info.ChannelTotal), strTag);
                int nSplit = SplitIndexFromCount(info.ChannelTotal);
                // A default window count is used only below the channel count: 16 channels with
                // DefaultWndNum 4 give index 1 (4 panes) instead of 3 (16).
                if (in.nDefaultWndNum > 0 && in.nDefaultWndNum < info.ChannelTotal)
                    nSplit = SplitIndexFromCount(in.nDefaultWndNum);
                const int lLoginID = info.LoginHandle;
                const bool bFirstDevice = login.m_bFirstDevice;
                PlayWidget *pWidget = nullptr;
                returnToMainThreadSync([&] {
                    // GetInstance may create the window, unlike the logout path, which only looks
                    // for an existing one.
                    pWidget = PlayWidget::GetInstance();
                    pWidget->AttachBrowser(hTopWnd, hClientWnd, in.strTitle, in.nBrowse);
                    pWidget->SetSkin(in.strWebType);
                    pWidget->SetDeviceInfo(lLoginID, bFirstDevice, bSecondDevice);
                    pWidget->SetPageIndex(PAGE_REALPLAY);
                    pWidget->ChangeSplit(nSplit);
                });
                // The window is the GUI thread's: connecting to it from here only uses its address.
                connect(pWidget, &PlayWidget::curWndIndexSig, this, &CPluginManage::onCurWndIndexChange,
                        Qt::UniqueConnection);
                connect(pWidget, &PlayWidget::changePTZELectPage, this, &CPluginManage::onChangePTZELectPage,
                        Qt::UniqueConnection);
                m_download.m_strDownloadPicPath.clear();
            }
        } else {
            // m_nLoginError holds the raw handle returned by the failed connect, not nRet.
            reply["ErrorCode"] = login.m_nLoginError;
            if (nRet == RET_CLOUD_ERROR)
                reply["CloudErrCode"] =
                    FixedText::ReadLocal(info.CloudError).toStdString();
        }
    }

    // Pages that send no "MsgID" expect the flag as a number.
    const bool bAdjust = hClientWnd != nullptr;
    // Pages that send a "MsgID" get a boolean.
    if (!request["MsgID"].isNull())
        reply["adjustBytool"] = bAdjust;
    else
        reply["adjustBytool"] = bAdjust ? 1 : 0;
    // The reply is sent on every path, whether or not the login succeeded.
    reply["Id"] = m_nSessionId;
    reply["DPIRadio"] = nDpiRadio;
    reply.SetRet(nRet);
    sendWebSocketMsg(reply.ToQString(), 1);
}

int CPluginManage::loginDev()
{
    CQZConnect *pConnect = CQZConnect::GetInstance();
    LoginMembers &login = m_login;
    DevLoginInfo &info = login.m_stDevLoginInfo;
    // Exactly "Tool" with its terminating zero.
    if (std::memcmp(info.AlarmStyle, "Tool", 5) == 0) {
        // Registered before ConnectDevice, so the callback is already in place when the device is
        // connected.
        pConnect->SetMessCallBack(&CPluginManage::AlarmMessCallBack, this);
        login.m_bMessCallBack = true;
    }
    int nError = 0;
    // The handle and the result code come back separately: the handle decides success, and nError
    // is what the caller receives on failure.
    const int lLogin = pConnect->ConnectDevice(info, nError, login.m_strWebType.toLocal8Bit().constData());
    info.LoginHandle = lLogin;
    // A handle of zero or below is a failure; it is still stored in info, so the logout checks for
    // a handle above zero skip it.
    if (lLogin <= 0) {
        login.m_nLoginError = lLogin;
        // No logout follows a login that failed: its alarm callback goes now.
        if (login.m_bMessCallBack) {
            pConnect->SetMessCallBack(nullptr, nullptr);
            login.m_bMessCallBack = false;
        }
        return nError;
    }
    LOGN(QString("loginDev----------devType:%1").arg(info.DeviceType), "CPluginManage::loginDev");
    return RET_SUCCESS;
}

void CPluginManage::logoutDev()
{
    const QString strTag = "CPluginManage::logoutDev";
    // Talk is stopped before any stream or the device connection is closed.
    if (m_talk.m_pTalk) {
        m_talk.m_pTalk->StopTalk();
        m_talk.m_pTalk.reset();
    }
    CQZConnect *pConnect = CQZConnect::GetInstance();
    DevLoginInfo &info = m_login.m_stDevLoginInfo;

    // Every channel with a stream is closed, whatever the device's channel count says.
    LOGN("stop preview begin", strTag);
    for (int nChannel = 0; nChannel < 64; ++nChannel) {
        // A handle of zero or below marks a channel with no live stream.
        if (info.RealPlayHandle[nChannel] <= 0)
            continue;
        StopLiveStream(nChannel);
        WithPlayWidget([nChannel](PlayWidget &widget) { widget.PreviewStop(nChannel); });
    }
    LOGN("stop preview end", strTag);

    // Playback, download and colour preview are all stopped before the device connection that
    // carries them is closed.
    StopPlaybackPanes();
    LOGN("PlaybackStop end", strTag);
    StopDownload();

    StopColorPreview();
    CloseUpgrades();

    // The main connection is closed last and reset to 0, so a second logoutDev does not disconnect
    // it twice.
    if (info.LoginHandle > 0) {
        pConnect->DisconnectDevice(info.LoginHandle);
        info.LoginHandle = 0;
    }
    // A later login must not hear this one's device: the callback goes with the login that registered it.
    if (m_login.m_bMessCallBack) {
        pConnect->SetMessCallBack(nullptr, nullptr);
        m_login.m_bMessCallBack = false;
    }
}

void CPluginManage::StopPlaybackPanes()
{
    // A pane that plays a local file holds no stream of the device: each ends as it would on its own.
    for (int nPane = 0; nPane < 4; ++nPane)
        EndPanePlayback(nPane);
}

void CPluginManage::KillPlaybackTimers()
{
    // Each id is reset to 0 after being killed, so a repeated call does not kill a stale id.
    for (int *pTimerId : {&m_panes.m_nWndTimerId, &m_panes.m_nBufferTimerId}) {
        if (*pTimerId != 0)
            killTimer(*pTimerId);
        *pTimerId = 0;
    }
}

void CPluginManage::StopDownload()
{
    DevLoginInfo &info = m_login.m_stDevLoginInfo;
    // The stop flag is set before the handle check, so it is set even when nothing is being
    // downloaded.
    m_download.m_bDownloadStop = true;
    if (info.DownloadHandle == 0)
        return;
    m_download.m_mapConvertFiles.clear();
    // The handle is copied before the field is zeroed, because KeepPartialDownload still needs it
    // afterwards.
    const int32_t lHandle = info.DownloadHandle;
    CQZConnect::GetInstance()->StopDownLoad(lHandle);
    info.DownloadHandle = 0;
    KeepPartialDownload(lHandle);
}

void CPluginManage::StopColorPreview()
{
    DevLoginInfo &info = m_login.m_stDevLoginInfo;
    CQZConnect *pConnect = CQZConnect::GetInstance();
    // Stopped handles become -1 here rather than 0; either way the checks for a value above zero
    // treat them as closed.
    if (info.ColorPlayHandle > 0) {
        pConnect->DisconnectChannel(info.ColorPlayHandle, &CPluginManage::RealDataCallBack, this);
        WithPlayWidget([](PlayWidget &widget) { widget.ColorPreviewStop(); });
        info.ColorPlayHandle = -1;
    }
    if (info.ColorLoginHandle > 0) {
        pConnect->DisconnectDevice(info.ColorLoginHandle);
        info.ColorLoginHandle = -1;
    }
}

void CPluginManage::onMainMsgLogout(const Json::Value &)
{
    const QString strTag = "CPluginManage::onMainMsgLogout";
    // Not waited for; it captures nothing of this call.
    emit returnToMainThreadAsyncSig([] {
        // Only an existing window is hidden; if there is none, nothing happens.
        if (PlayWidget *pWidget = ExistingPlayWidget())
            pWidget->onWidgetStatuChange(WebCtrlHide, PluginRegion{0, 0, 0, 0});
    });
    LOGN(QString("logout nSessionID=%1").arg(m_nSessionId), strTag);
    LOGN("killTimer", strTag);
    // Playback timers are stopped before logoutDev ends the panes they drive.
    KillPlaybackTimers();

    logoutDev();

    LOGN("release data begin", strTag);
    QString &strPicPath = m_download.m_strDownloadPicPath;
    // The downloaded picture file is deleted together with its path.
    if (!strPicPath.isEmpty() && QFile::exists(strPicPath))
        QFile::remove(strPicPath);
    strPicPath.clear();
    // Swapping with an empty vector frees the storage, which clear() would keep.
    std::vector<DownloadFileEntry>().swap(m_download.m_vecDownloadList);
    std::vector<PlaybackFileEntry>().swap(m_panes.m_vecFileList);
    LOGN("release data end", strTag);

    // Waits until the window is destroyed on the GUI thread, so the memory give-back that follows
    // runs only after the window is gone.
    returnToMainThreadSync([] { PlayWidget::DestroyInstance(); });
    // The window and its decode threads are gone: what they freed goes back, so that it does not count against
    // the next login's memory budget.
    MemoryRelease::GiveBack();
}

void CPluginManage::SaveChannel(int nChannel)
{
    // Stays -1 when there is no window, and the narrowing cast below then stores 255.
    int nWnd = -1;
    int nStream = 0;
    WithPlayWidget([&](PlayWidget &widget) {
        PlayWidget *pWidget = &widget;
        nWnd = pWidget->GetWndIndexByChannel(PAGE_REALPLAY, nChannel);
        nStream = pWidget->GetStreamType(nChannel);
    });
    ChannelRestoreTable &table = m_login.m_stDevLoginInfo.RestoreTable;
    table.Wnd[nChannel] = static_cast<uint8_t>(nWnd);
    // Bit 0 marks the channel as saved and bit 1 marks stream type 1, so a type 1 stream stores 3
    // and any other type stores 1.
    table.Entry[nChannel] = static_cast<uint8_t>(1 | (nStream == 1 ? 2 : 0));
}

void CPluginManage::onMainMsgReLogin(const Json::Value &request)
{
    WebMessage reply = WebMessage::Reply(request);
    DevLoginInfo &info = m_login.m_stDevLoginInfo;
    // Read before the login is closed, so that a request that cannot be read leaves it open.
    const Json::Value &address = request["IPAddress"];
    const bool bNewAddress = !address.isNull();
    const QByteArray newAddress = bNewAddress ? QByteArray::fromStdString(address.asString()) : QByteArray();

    // Saved before logoutDev closes the streams. Unlike onMainMsgLogin, this path does not zero
    // info, so the restore table, credentials and SN carry over into the new login.
    for (int nChannel = 0; nChannel < 64; ++nChannel)
        if (info.RealPlayHandle[nChannel] > 0)
            SaveChannel(nChannel);
    if (info.LoginHandle > 0)
        logoutDev();
    // Without a new address, the login reuses the previous IP.
    if (bNewAddress)
        FixedText::Copy(info.IP, newAddress);

    // The login reuses the type, credentials, token and alarm style of the previous login that are
    // still held in info.
    int nRet = loginDev();
    if (nRet == RET_SUCCESS) {
        if (info.ChannelTotal < 1 || info.ChannelTotal > 64) {
            logoutDev();
            nRet = RET_DEVINFO_ABNORMAL;
        } else {
            const int lLoginID = info.LoginHandle;
            const bool bFirstDevice = m_login.m_bFirstDevice;
            const bool bSecondDevice = SecondDeviceFlag();
            // The window of the login; after a logout there is none, and a re-login makes none.
            WithPlayWidget([&](PlayWidget &widget) { widget.SetDeviceInfo(lLoginID, bFirstDevice, bSecondDevice); });
        }
    }
    reply["Id"] = m_nSessionId;
    // The serial is reported whatever nRet is, taken from whatever info holds after the attempt.
    reply["SerialNo"] = FixedText::ReadLocal(info.SN).toStdString();
    reply.SetRet(nRet);
    sendWebSocketMsg(reply.ToQString(), 1);
}
