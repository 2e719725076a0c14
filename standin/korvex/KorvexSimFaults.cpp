// What a test makes the simulated library do: calls that fail or wait, logins refused, the download speed, and
// logins cut and alarms raised, which the event thread delivers to the library's callbacks.

#include "standin/korvex/KorvexSim.h"

#include <ctime>

// Errors queue per call name in the order they are set, so several calls for one name add up
// instead of replacing each other.
void KorvexSim::FailNextCall(const std::string &strName, int32_t nError)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failNext[strName].push_back(nError);
}

void KorvexSim::SetLatency(const std::string &strName, int nMilliseconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A wait of zero or less removes the name's latency rather than storing it.
    if (nMilliseconds > 0)
        m_latency[strName] = nMilliseconds;
    else
        m_latency.erase(strName);
}

void KorvexSim::SetLoginError(const std::string &strAddressOrSerial, int32_t nError, const std::string &strCloudText)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An error of 0 removes the forced error for that address or serial, so Login goes back to the
    // device's own login error. Any other value replaces the earlier error and its cloud text.
    if (nError == 0)
        m_loginErrors.erase(strAddressOrSerial);
    else
        m_loginErrors[strAddressOrSerial] = std::make_pair(nError, strCloudText);
}

void KorvexSim::SetDownloadSpeed(double dSpeed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Negative speeds become 0. Download reads the speed when it makes its task, so a change
    // reaches only downloads started afterwards.
    m_dDownloadSpeed = dSpeed < 0 ? 0 : dSpeed;
}

// Called with m_mutex held. The login stays in m_logins, so Logout can still find it; only bCut
// changes, which makes FindLogin answer ZDK_ERR_DISCONNECTED. Break is called on every stream of
// the login, of whatever kind.
bool KorvexSim::MarkCut(int32_t lLogin)
{
    auto it = m_logins.find(lLogin);
    // A second cut of the same login returns false, so only the first cut posts a disconnect.
    if (it == m_logins.end() || it->second->bCut)
        return false;
    it->second->bCut = true;
    for (auto &entry : m_streams)
        if (entry.second->Login() == lLogin)
            entry.second->Break();
    return true;
}

// The callback and the device are copied under the lock and called after it is released, so the
// callback can call into the library again. A login already logged out gets no callback, but a cut
// one does.
void KorvexSim::DeliverDisconnect(int32_t lLogin)
{
    ZDK_fDisConnect cb = nullptr;
    void *pUser = nullptr;
    std::shared_ptr<const KorvexDevice> device;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_logins.find(lLogin);
        if (it == m_logins.end())
            return;
        // Holding the device keeps its IP string alive for the callback even if a logout removes
        // the login in the meantime.
        device = it->second->device;
        cb = m_cbDisConnect;
        pUser = m_pDisConnectUser;
    }
    if (cb)
        cb(lLogin, device->strIP.c_str(), device->nPort, pUser);
}

void KorvexSim::DeliverAlarm(int32_t lLogin, int32_t nChannel, int32_t nEvent, int32_t nStatus, int32_t nKind)
{
    ZDK_fMessCallBack cb = nullptr;
    void *pUser = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_logins.find(lLogin);
        // Checked again on the event thread. An alarm posted while the login listened is dropped
        // if the login was cut, stopped listening or logged out before delivery.
        if (it == m_logins.end() || it->second->bCut || !it->second->bListening)
            return;
        cb = m_cbMessage;
        pUser = m_pMessageUser;
    }
    if (!cb)
        return;
    ZDK_AlarmInfo alarm{};
    alarm.nChannel = nChannel;
    alarm.nEvent = nEvent;
    alarm.nStatus = nStatus;
    const time_t t = std::time(nullptr);
    struct tm local;
    localtime_r(&t, &local);
    // The time stamp is taken when the event thread delivers the alarm, in local time.
    std::strftime(alarm.sTime, sizeof alarm.sTime, "%Y-%m-%d %H:%M:%S", &local);
    cb(lLogin, reinterpret_cast<const char *>(&alarm), sizeof alarm, pUser, nKind);
}

// Only the first event marked bAfterUpgradeStart counts. One post is enough, since CutLogin
// ignores a login that is already cut.
void KorvexSim::CutAfterUpgradeStart(int32_t lLogin)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<LoginState> login = FindLogin(lLogin);
    if (!login)
        return;
    for (const KorvexTimedEvent &ev : login->device->events)
        if (ev.bAfterUpgradeStart) {
            // Never inside the call that started the upgrade: the cut comes from the event thread after it.
            m_events.Post(lLogin, [this, lLogin] { CutLogin(lLogin); });
            return;
        }
}

bool KorvexSim::CutLogin(int32_t lLogin)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!MarkCut(lLogin))
        return false;
    // The disconnect is posted rather than called, because m_mutex is held here and
    // DeliverDisconnect takes it.
    m_events.Post(lLogin, [this, lLogin] { DeliverDisconnect(lLogin); });
    return true;
}

bool KorvexSim::RaiseAlarm(int32_t lLogin, int32_t nChannel, int32_t nEvent, int32_t nStatus, int32_t nKind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_logins.find(lLogin);
    // Refused at once when the alarm could not be delivered anyway; DeliverAlarm repeats these
    // checks when it runs.
    if (it == m_logins.end() || it->second->bCut || !it->second->bListening || !m_cbMessage)
        return false;
    m_events.Post(lLogin, [this, lLogin, nChannel, nEvent, nStatus, nKind] {
        DeliverAlarm(lLogin, nChannel, nEvent, nStatus, nKind);
    });
    return true;
}
