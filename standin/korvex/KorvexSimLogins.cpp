// The simulated library's logins: a device found by address or serial number, the login's report, its timed
// events, alarm listening, and the logout that stops what the login left open; and the values a device answers.

#include "standin/korvex/KorvexSim.h"

#include "standin/korvex/LiveClock.h"

#include <algorithm>
#include <cstring>

namespace {

// Copies at most nWidth - 1 bytes, so the field always ends in a zero and a longer text is cut
// short: width 4 and "ABCDEF" give "ABC" and a zero.
void CopyText(char *pField, size_t nWidth, const std::string &strText)
{
    std::memset(pField, 0, nWidth);
    std::memcpy(pField, strText.data(), std::min(strText.size(), nWidth - 1));
}

} // namespace

// A cut login stays in m_logins until its logout, so it is told apart by ZDK_ERR_DISCONNECTED
// rather than ZDK_ERR_INVALID_HANDLE.
std::shared_ptr<KorvexSim::LoginState> KorvexSim::FindLogin(int32_t lLogin)
{
    auto it = m_logins.find(lLogin);
    if (it == m_logins.end()) {
        SetLastError(ZDK_ERR_INVALID_HANDLE);
        return nullptr;
    }
    if (it->second->bCut) {
        SetLastError(ZDK_ERR_DISCONNECTED);
        return nullptr;
    }
    return it->second;
}

std::shared_ptr<KorvexSim::LoginState> KorvexSim::FindLoginChannel(int32_t lLogin, int32_t nChannel)
{
    std::shared_ptr<LoginState> login = FindLogin(lLogin);
    // Valid channels run from 0 to ChannelCount() - 1, so with 4 channels, 4 fails. When the login
    // itself is not found, FindLogin's error stands.
    if (login && (nChannel < 0 || nChannel >= login->device->ChannelCount())) {
        SetLastError(ZDK_ERR_NO_CHANNEL);
        return nullptr;
    }
    return login;
}

int32_t KorvexSim::Login(const char *pAddress, int32_t nPort, const char *pUser, const char *pPassword, bool bToken,
                         const char *pToken, int32_t nLoginKind, NetDeviceInfo *pInfo, int32_t nConnectKind)
{
    // A token login needs a token, and any other login needs a user and a password. These checks
    // run before the lock is taken.
    if (!pAddress || !pInfo || (!bToken && (!pUser || !pPassword)) || (bToken && !pToken)) {
        SetLastError(ZDK_ERR_ILLEGAL_PARAM);
        return 0;
    }
    // A token login works only by serial number with the token login kind. Other logins may
    // connect by address or by serial.
    if ((bToken && (nConnectKind != ZDK_CONNECT_SERIAL || nLoginKind != ZDK_LOGIN_KIND_TOKEN)) ||
        (!bToken && nConnectKind != ZDK_CONNECT_ADDRESS && nConnectKind != ZDK_CONNECT_SERIAL)) {
        SetLastError(ZDK_ERR_ILLEGAL_PARAM);
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<const KorvexDevice> device;
    for (const auto &dev : m_devices) {
        // An address login must match both IP and port. A serial login compares the address text
        // with the serial and ignores the port. The first match in m_devices wins.
        const bool bMatch = nConnectKind == ZDK_CONNECT_ADDRESS ? (dev->strIP == pAddress && dev->nPort == nPort)
                                                                : dev->strSerial == pAddress;
        if (bMatch) {
            device = dev;
            break;
        }
    }
    if (!device) {
        SetLastError(ZDK_ERR_CONNECT_FAILED);
        return 0;
    }
    int32_t nForced = device->nLoginError;
    std::string strCloud = device->strCloudError;
    // An error from SetLoginError overrides the device's own. It is looked up by the exact text
    // passed, which is the IP for address logins and the serial for serial logins.
    auto itForced = m_loginErrors.find(pAddress);
    if (itForced != m_loginErrors.end()) {
        nForced = itForced->second.first;
        strCloud = itForced->second.second;
    }
    if (nForced != 0) {
        // Only a cloud error writes into pInfo; any other forced error leaves the record as the
        // caller gave it.
        if (nForced == ZDK_ERR_CLOUD)
            CopyText(pInfo->sCloudError, sizeof pInfo->sCloudError, strCloud);
        SetLastError(nForced);
        return 0;
    }
    // A token login checks only the token. Other logins check the user before the password, so a
    // wrong user and a wrong password together give ZDK_ERR_NO_USER.
    if (bToken) {
        if (device->strToken != pToken) {
            SetLastError(ZDK_ERR_LOGIN_REFUSED);
            return 0;
        }
    } else if (device->strUser != pUser) {
        SetLastError(ZDK_ERR_NO_USER);
        return 0;
    } else if (device->strPassword != pPassword) {
        SetLastError(ZDK_ERR_PASSWORD);
        return 0;
    }
    // The record comes zeroed with the client flag as input; the flag is kept.
    const int32_t nClientFlag = pInfo->nClientFlag;
    std::memset(pInfo, 0, sizeof *pInfo);
    pInfo->nClientFlag = nClientFlag;
    CopyText(pInfo->sDeviceText1, sizeof pInfo->sDeviceText1, device->strDeviceText1);
    pInfo->nYear = device->nYear;
    pInfo->nMonth = device->nMonth;
    pInfo->nDay = device->nDay;
    CopyText(pInfo->sSerialNumber, sizeof pInfo->sSerialNumber, device->strSerial);
    pInfo->nChannelCountA = device->nChannelCountA;
    pInfo->nChannelCountB = device->nChannelCountB;
    pInfo->nDeviceType = device->nDeviceType;
    CopyText(pInfo->sDeviceText2, sizeof pInfo->sDeviceText2, device->strDeviceText2);
    auto login = std::make_shared<LoginState>();
    // Logins, streams and tasks draw from one counter, so no login ever shares a handle with a
    // stream.
    login->nHandle = NextHandle();
    login->device = device;
    m_logins[login->nHandle] = login;
    NoteInFile("login=" + std::to_string(login->nHandle) + ": logged in to " + device->strIP + " " + device->strSerial);
    ScheduleEvents(login);
    return login->nHandle;
}

void KorvexSim::ScheduleEvents(const std::shared_ptr<LoginState> &login)
{
    const auto loginTime = SimStream::Now();
    const int32_t lLogin = login->nHandle;
    // A logout forgets the login's events, so those not due by then never run.
    for (const KorvexTimedEvent &ev : login->device->events) {
        if (ev.nAfterDownloadPercent > 0 || ev.bAfterUpgradeStart)
            continue;   // its downloads or upgrades cut the login (Download, CutAfterUpgradeStart)
        const auto at = loginTime + std::chrono::milliseconds(ev.nAfterLoginMs);
        // A cut event runs on the event thread, so it takes m_mutex itself and releases it before
        // the callback. It delivers the disconnect only when it was the one that cut the login.
        // With nAfterLoginMs 5000, it runs five seconds after login.
        if (ev.bCut) {
            m_events.PostAt(lLogin, at, [this, lLogin] {
                bool bCut = false;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    bCut = MarkCut(lLogin);
                }
                if (bCut)
                    DeliverDisconnect(lLogin);
            });
        } else {
            // Every other event becomes an alarm. DeliverAlarm drops it unless the login is
            // listening when it falls due.
            m_events.PostAt(lLogin, at, [this, lLogin, ev] {
                DeliverAlarm(lLogin, ev.nChannel, ev.nCode, ev.nStatus, ev.nKind);
            });
        }
    }
}

// Unlike FindLogin, this accepts a cut login; its alarms still never arrive, because delivery
// checks bCut.
int32_t KorvexSim::AlarmListen(int32_t lLogin, bool bListen)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_logins.find(lLogin);
    if (it == m_logins.end()) {
        SetLastError(ZDK_ERR_INVALID_HANDLE);
        return 0;
    }
    it->second->bListening = bListen;
    return 1;
}

// Stop runs without m_mutex. A thread that comes back still joinable goes into m_graveyard under
// the lock, because destroying a joinable std::thread would terminate the program.
void KorvexSim::StopStreams(const std::vector<std::shared_ptr<SimHandle>> &streams)
{
    std::vector<std::thread> kept;
    for (const std::shared_ptr<SimHandle> &stream : streams) {
        std::thread thread = stream->Stop();
        if (thread.joinable())
            kept.push_back(std::move(thread));
    }
    if (kept.empty())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::thread &thread : kept)
        m_graveyard.push_back(std::move(thread));
}

// A cut login can still be logged out, and that is how its streams are stopped and removed.
int32_t KorvexSim::Logout(int32_t lLogin)
{
    std::vector<std::shared_ptr<SimHandle>> streams;
    std::shared_ptr<LiveClock> pLiveClock;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_logins.find(lLogin);
        if (it == m_logins.end()) {
            SetLastError(ZDK_ERR_INVALID_HANDLE);
            return 0;
        }
        pLiveClock = it->second->pLiveClock;
        // The login and its streams leave the maps under the lock. Later calls with those handles
        // then fail with ZDK_ERR_INVALID_HANDLE while the streams are stopped without the lock.
        m_logins.erase(it);
        for (auto itStream = m_streams.begin(); itStream != m_streams.end();) {
            if (itStream->second->Login() == lLogin) {
                streams.push_back(itStream->second);
                itStream = m_streams.erase(itStream);
            } else {
                ++itStream;
            }
        }
        // What the caller left open, which the logout stops now.
        NoteInFile("logout login=" + std::to_string(lLogin) +
                   ": streams left open: " + StreamReport::Summary(streams));
    }
    // Copied before the clock is added, so the reports name only the caller's streams.
    const std::vector<std::shared_ptr<SimHandle>> leftOpen = streams;
    // The live clock ends after the streams it serves.
    if (pLiveClock)
        streams.push_back(pLiveClock);
    StopStreams(streams);
    for (const std::shared_ptr<SimHandle> &stream : leftOpen)
        StreamReport::Closed(*stream, "logout");
    StreamReport::Logout(lLogin, StreamReport::DescribeEach(leftOpen));
    m_events.Forget(lLogin);
    return 1;
}

// Answers come from the device's table, keyed by command, channel and parameter. A key not in the
// table gives ZDK_ERR_NOT_SUPPORTED, and pResult is written only on success.
int32_t KorvexSim::QueryValue(int32_t lLogin, const ZDK_QueryInfo &query, int32_t *pResult)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<LoginState> login = FindLogin(lLogin);
    if (!login)
        return 0;
    auto it = login->device->queries.find(std::make_tuple(query.nCommand, query.nChannel, query.nParam));
    if (it == login->device->queries.end()) {
        SetLastError(ZDK_ERR_NOT_SUPPORTED);
        return 0;
    }
    *pResult = it->second;
    return 1;
}
