// The simulated device library's core: its instance, the journal of calls, the entry every call passes, the
// set-up and clean-up, and what a test reads of it. Logins are in KorvexSimLogins.cpp, streams, playbacks,
// downloads and tasks in KorvexSimStreams.cpp, the faults a test sets and the cuts and alarms in
// KorvexSimFaults.cpp.

#include "standin/korvex/KorvexSim.h"

#include "standin/korvex/DeviceConfig.h"
#include "standin/korvex/FileTransfer.h"
#include "standin/korvex/LiveClock.h"
#include "standin/korvex/MediaLibrary.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

thread_local int32_t t_nLastError = 0;

} // namespace

KorvexSim &KorvexSim::Instance()
{
    static KorvexSim sim;
    return sim;
}

KorvexSim::KorvexSim()
{
    // The loops' library is made first, so that it outlives the simulated library at the process's end; so
    // are the configuration side and the file transfers, whose tasks the clean-up stops.
    MediaLibrary::Instance();
    DeviceConfig::Instance();
    FileTransfer::Instance();
    const char *pJournal = std::getenv("KORVEX_JOURNAL");
    if (pJournal && *pJournal)
        m_pJournalFile = std::fopen(pJournal, "a");
}

KorvexSim::~KorvexSim()
{
    // A process that ends without ZDK_DEV_Cleanup still stops its streams before the statics go.
    Cleanup();
    if (m_pJournalFile)
        std::fclose(m_pJournalFile);
}

void KorvexSim::SetLastError(int32_t nError) { t_nLastError = nError; }
int32_t KorvexSim::LastError() { return t_nLastError; }

void KorvexSim::Record(const std::string &strLine)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    AddToJournal(strLine);
}

void KorvexSim::AddToJournal(std::string strLine)
{
    // At least the last kJournalLines calls are kept, so that a long-running process does not grow by its
    // journal.
    if (m_journal.size() >= 2 * kJournalLines)
        m_journal.erase(m_journal.begin(), m_journal.end() - static_cast<std::ptrdiff_t>(kJournalLines - 1));
    if (m_pJournalFile) {
        std::fprintf(m_pJournalFile, "%s\n", strLine.c_str());
        std::fflush(m_pJournalFile);
    }
    m_journal.push_back(std::move(strLine));
}

void KorvexSim::AddStream(const std::shared_ptr<SimHandle> &stream, int32_t nChannel, int32_t nStreamType)
{
    stream->SetServed(nChannel, nStreamType);
    m_streams[stream->Handle()] = stream;
    StreamReport::Opened(*stream);
    NoteInFile("login=" + std::to_string(stream->Login()) + ": opened " +
               StreamReport::KindName(static_cast<int>(stream->GetKind())) + " " + std::to_string(stream->Handle()));
}

void KorvexSim::NoteInFile(const std::string &strText)
{
    if (!m_pJournalFile)
        return;
    std::fprintf(m_pJournalFile, "# %s\n", strText.c_str());
    std::fflush(m_pJournalFile);
}

bool KorvexSim::Enter(const char *pName, const std::string &strArgs, bool bNeedInit)
{
    int nLatency = 0;
    int32_t nForced = 0;
    bool bInitialised = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        AddToJournal(strArgs.empty() ? std::string(pName) : std::string(pName) + " " + strArgs);
        auto itLatency = m_latency.find(pName);
        if (itLatency == m_latency.end())
            itLatency = m_latency.find("");
        if (itLatency != m_latency.end())
            nLatency = itLatency->second;
        auto itFail = m_failNext.find(pName);
        if (itFail != m_failNext.end() && !itFail->second.empty()) {
            nForced = itFail->second.front();
            itFail->second.pop_front();
        }
        bInitialised = m_bInitialised;
    }
    if (nLatency > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(nLatency));
    if (nForced != 0) {
        SetLastError(nForced);
        return false;
    }
    if (bNeedInit && !bInitialised) {
        SetLastError(ZDK_ERR_NOT_INIT);
        return false;
    }
    return true;
}

// ----------------------------------------------------------------------------------------------------------
// Set-up.

int32_t KorvexSim::Init(ZDK_fDisConnect cbDisConnect, void *pUser)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bInitialised) {
        std::string strError;
        std::vector<KorvexDevice> devices = DeviceCatalog::Load(strError);
        if (devices.empty()) {
            std::fprintf(stderr, "korvex stand-in: %s\n", strError.c_str());
            SetLastError(ZDK_ERR_FILE_OPEN);
            return 0;
        }
        m_devices.clear();
        for (KorvexDevice &dev : devices)
            m_devices.push_back(std::make_shared<const KorvexDevice>(std::move(dev)));
        m_events.Start();
        m_bInitialised = true;
    }
    m_cbDisConnect = cbDisConnect;
    m_pDisConnectUser = pUser;
    return 1;
}

int32_t KorvexSim::InitAppInfo(const ZDK_AppAccountInfo *pAccount)
{
    if (!pAccount) {
        SetLastError(ZDK_ERR_ILLEGAL_PARAM);
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_account = *pAccount;
    return 1;
}

int32_t KorvexSim::UserData(int32_t nType, const char *pData, int32_t nLen)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nUserDataType = nType;
    m_strUserData = pData ? std::string(pData, strnlen(pData, nLen > 0 && nLen < 64 ? static_cast<size_t>(nLen) : 64))
                          : std::string();
    return 1;
}

int32_t KorvexSim::SetMessCallBack(ZDK_fMessCallBack cb, void *pUser)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cbMessage = cb;
        m_pMessageUser = pUser;
    }
    // The callback replaced is not called after this returns.
    m_events.Barrier();
    return 1;
}

int32_t KorvexSim::Cleanup()
{
    if (SimStream::OnLibraryThread()) {
        SetLastError(ZDK_ERR_WRONG_THREAD);
        return 0;
    }
    std::vector<std::shared_ptr<SimHandle>> streams;
    std::vector<std::shared_ptr<SimHandle>> leftOpen;
    bool bWasInitialised = false;
    std::vector<std::thread> graveyard;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto &entry : m_streams)
            streams.push_back(entry.second);
        leftOpen = streams;
        bWasInitialised = m_bInitialised;
        if (m_bInitialised)
            NoteInFile("cleanup: logins left open " + std::to_string(m_logins.size()) + "; streams left open: " +
                       StreamReport::Summary(streams));
        // The logins' live clocks end after their streams.
        for (auto &entry : m_logins)
            if (entry.second->pLiveClock)
                streams.push_back(entry.second->pLiveClock);
        m_bInitialised = false;
        m_streams.clear();
        m_logins.clear();
    }
    for (const std::shared_ptr<SimHandle> &stream : streams) {
        std::thread thread = stream->Stop();
        if (thread.joinable())
            graveyard.push_back(std::move(thread));
    }
    for (const std::shared_ptr<SimHandle> &stream : leftOpen)
        StreamReport::Closed(*stream, "cleanup");
    if (bWasInitialised)
        StreamReport::Cleanup(StreamReport::DescribeEach(leftOpen));
    m_events.Stop();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::thread &thread : m_graveyard)
            graveyard.push_back(std::move(thread));
        m_graveyard.clear();
        m_cbDisConnect = nullptr;
        m_pDisConnectUser = nullptr;
        m_cbMessage = nullptr;
        m_pMessageUser = nullptr;
    }
    for (std::thread &thread : graveyard)
        thread.join();
    return 1;
}

// ----------------------------------------------------------------------------------------------------------
// What a test reads.

std::vector<std::string> KorvexSim::Journal()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_journal;
}

void KorvexSim::ClearJournal()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_journal.clear();
}

int KorvexSim::OpenLogins()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_logins.size());
}

int KorvexSim::OpenStreams()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_streams.size());
}

std::vector<KorvexOpenStream> KorvexSim::OpenStreamList()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<KorvexOpenStream> streams;
    for (const auto &entry : m_streams)
        streams.push_back(StreamReport::Describe(*entry.second));
    return streams;
}

std::vector<KorvexDevice> KorvexSim::Devices()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<KorvexDevice> devices;
    for (const auto &dev : m_devices)
        devices.push_back(*dev);
    return devices;
}

bool KorvexSim::IsInitialised()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bInitialised;
}

ZDK_AppAccountInfo KorvexSim::Account()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_account;
}

int KorvexSim::UserDataType()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nUserDataType;
}

std::string KorvexSim::UserDataText()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strUserData;
}

void KorvexSim::Reset()
{
    Cleanup();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_journal.clear();
    m_failNext.clear();
    m_latency.clear();
    m_loginErrors.clear();
    m_dDownloadSpeed = 8.0;
    m_account = ZDK_AppAccountInfo{};
    m_nUserDataType = 0;
    m_strUserData.clear();
    m_devices.clear();
}
