// The recorder's lifetime, its failure callback, the names it records into, and the worker's loop over the queue
// of closed segments. The tap and its segments, the MP4 writer's journal, the conversion and the joining are
// defined beside it, a file each (CRecordWorkerTap.cpp, CRecordWorkerJournal.cpp, CRecordWorkerConvert.cpp,
// CRecordWorkerJoin.cpp).

#include "device/CRecordWorker.h"

#include "device/media/CMp4Writer.h"
#include "runtime/CDataCenter.h"
#include "runtime/LightWeightLog.h"

#include <QDateTime>
#include <QDir>

namespace {

constexpr std::chrono::milliseconds kIdlePoll{100};

// Every recorder's worker of the process, so that its end can be waited for after its channel has gone.
struct WorkerCount
{
    std::mutex mutex;
    std::condition_variable done;
    int nRunning = 0;
};

WorkerCount &Workers()
{
    // Never destroyed: a worker may end while the process does.
    static WorkerCount *pWorkers = new WorkerCount;
    return *pWorkers;
}

// The failure callback, held while it runs so that its replacement waits for it.
struct FailReport
{
    std::mutex mutex;
    CRecordWorker::FailCallBack cb = nullptr;
    void *pUser = nullptr;
};

FailReport &FailReports()
{
    // Never destroyed: a worker may report while the process ends.
    static FailReport *pReport = new FailReport;
    return *pReport;
}

} // namespace

constexpr int64_t CRecordWorker::kRollOverBytes;
constexpr std::chrono::milliseconds CRecordWorker::kConvertLimit;
constexpr std::chrono::milliseconds CRecordWorker::kCloseBudget;

CRecordWorker::CRecordWorker(int nPort)
    : m_nPort(nPort)
{
}

std::shared_ptr<CRecordWorker> CRecordWorker::Create(int nPort)
{
    std::shared_ptr<CRecordWorker> pWorker(new CRecordWorker(nPort));
    {
        std::lock_guard<std::mutex> lock(Workers().mutex);
        ++Workers().nRunning;
    }
    pWorker->m_thread = std::thread(&CRecordWorker::RecordThreadProc, pWorker);
    return pWorker;
}

CRecordWorker::~CRecordWorker()
{
    // Reached once the thread has let go of its reference: joined by Close, or ended on its own after it (and
    // then possibly on that very thread).
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

bool CRecordWorker::Close(std::chrono::milliseconds wait)
{
    Stop();
    bool bEnded = false;
    {
        std::unique_lock<std::mutex> lock(m_queueMutex);
        m_bStopRequest = true;
        m_bWake = true;
        m_wake.notify_all();
        bEnded = m_ended.wait_for(lock, wait, [this] { return m_bEnded; });
    }
    if (m_thread.joinable()) {
        if (bEnded) {
            m_thread.join();
        } else {
            // Still converting or remuxing: it finishes the files on its own, the channel does not wait.
            LOGN(QString("port %1: the recording is finished after the channel").arg(m_nPort),
                 "CDecodeChannel::~CDecodeChannel");
            m_thread.detach();
        }
    }
    return bEnded;
}

bool CRecordWorker::WaitForAll(std::chrono::milliseconds timeout)
{
    WorkerCount &workers = Workers();
    std::unique_lock<std::mutex> lock(workers.mutex);
    return workers.done.wait_for(lock, timeout, [&] { return workers.nRunning == 0; });
}

void CRecordWorker::SetFailCallBack(FailCallBack cbFail, void *pUser)
{
    FailReport &report = FailReports();
    std::lock_guard<std::mutex> lock(report.mutex);
    report.cb = cbFail;
    report.pUser = pUser;
}

void CRecordWorker::ReportFailure(bool bRecording) const
{
    LOGW(QString("port %1: a recorded file could not be finished; its data is kept for the next start").arg(m_nPort),
         "CDecodeChannel::ConvertFile");
    FailReport &report = FailReports();
    std::lock_guard<std::mutex> lock(report.mutex);
    if (report.cb)
        report.cb(m_nPort, bRecording, report.pUser);
}

CRecordWorker::Route CRecordWorker::RouteOf(const QString &strPath)
{
    if (strPath.endsWith(".h264"))
        return RouteH264;
    if (strPath.endsWith(".h265"))
        return RouteH265;
    return RouteNone;
}

QString CRecordWorker::TempFolder()
{
    const CDataCenter *pCenter = CDataCenter::GetInstance();
    return QDir::cleanPath(pCenter->m_strAppDir + QString("/Temp%1").arg(pCenter->m_nSessionId));
}

QString CRecordWorker::RollOverName(const QString &strPath)
{
    const int nSlash = strPath.lastIndexOf('/');
    const int nNameStart = nSlash + 1;
    int nUnderscore = strPath.indexOf('_', nNameStart);
    if (nUnderscore < 0) {
        // A name without "_": the whole name before its extension is kept.
        const int nDot = strPath.indexOf('.', nNameStart);
        nUnderscore = nDot < 0 ? strPath.size() : nDot;
    }
    const int nDot = strPath.indexOf('.', nUnderscore);
    const QString strTail = nDot < 0 ? QString() : strPath.mid(nDot);
    return strPath.left(nUnderscore) + "_" + QDateTime::currentDateTime().toString("yyyyMMdd_hhmmss") + strTail;
}

int CRecordWorker::RecordThreadProc(std::shared_ptr<CRecordWorker> pWorker)
{
    pWorker->ConvertFile();
    {
        std::lock_guard<std::mutex> lock(pWorker->m_queueMutex);
        pWorker->m_bEnded = true;
    }
    pWorker->m_ended.notify_all();
    // The last reference once the channel has gone: the recorder goes with its thread.
    pWorker.reset();
    WorkerCount &workers = Workers();
    {
        std::lock_guard<std::mutex> lock(workers.mutex);
        --workers.nRunning;
    }
    workers.done.notify_all();
    return 0;
}

void CRecordWorker::ConvertFile()
{
    for (;;) {
        Segment segment;
        if (TakeSegment(segment)) {
            JoinSegment(segment);
            continue;
        }
        FinishIfStopped();
        if (m_bStopRequest.load() && !m_bJoining.load())
            return;
        std::unique_lock<std::mutex> lock(m_queueMutex);
        m_wake.wait_for(lock, kIdlePoll, [this] { return !m_segments.empty() || m_bWake || m_bStopRequest.load(); });
        m_bWake = false;
    }
}

bool CRecordWorker::TakeSegment(Segment &segment)
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    if (m_segments.empty())
        return false;
    segment = m_segments.front();
    m_segments.pop_front();
    return true;
}
