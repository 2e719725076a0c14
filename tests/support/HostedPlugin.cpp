/*
 * Runs the plug-in program through a PluginHost and keeps every message it sends, in arrival
 * order, so that the waits can pick out replies and events later. Start builds the argument list
 * and the environment, including the KORVEX_STREAMS report file that a DeviceStreams object reads.
 * onMessage records each payload and flags the 0/5 load events, and Take scans those records under
 * WaitUntil and marks what it returns as taken. The stream checks run once the program has ended
 * of itself, from WaitExit or at the latest from the destructor, and then drop the DeviceStreams
 * so they run only once.
 */
#include "tests/support/HostedPlugin.h"

#include "runtime/JsonText.h"
#include "tests/support/DeviceStreams.h"
#include "tests/support/WaitUntil.h"
#include "tools/plugin-host/PluginHost.h"

#include <QFile>

#include <csignal>
#include <sys/types.h>

namespace {
// Compares the written text of two values, so equal numbers of different JSON types, such as 5 and
// 5u, count as equal.
bool SameJson(const Json::Value &a, const Json::Value &b)
{
    return JsonText::Write(a) == JsonText::Write(b);
}

bool IsInt(const Json::Value &value, int nExpected)
{
    return value.isInt() && value.asInt() == nExpected;
}
} // namespace

const Json::Value &HostMessage::operator[](const char *pKey) const
{
    // A message that is not an object yields this static null, so the returned reference stays
    // valid after the call.
    static const Json::Value null;
    return value.isObject() ? value[pKey] : null;
}

HostedPlugin::HostedPlugin()
    : HostedPlugin(Options())
{
}

HostedPlugin::HostedPlugin(const Options &options)
    : m_options(options)
    , m_app(options.strVariant)
    , m_env(QProcessEnvironment::systemEnvironment())
{
    if (!m_env.contains("QT_QPA_PLATFORM"))
        m_env.insert("QT_QPA_PLATFORM", "offscreen");
    // Named after this object's own application directory even when the options share another's,
    // so two programs sharing one directory write separate output files.
    m_strOutputFile = m_app.Path() + ".output";
}

HostedPlugin::~HostedPlugin()
{
    if (!m_pHost)
        return;
    // A program still running is asked to end by closing the link, given the default wait, and
    // killed only if it has not ended by then.
    if (!HasExited()) {
        CloseLink();
        if (!WaitExit())
            m_pHost->Kill();
    }
    CheckStreamsClosed();
    m_pHost.reset();
}

void HostedPlugin::CheckStreamsClosed()
{
    // Whatever the test looked at, the program closed every stream it opened before each logout and its end.
    if (!m_pStreams || !HasExited() || Crashed())
        return;
    if (!m_pStreams->Logouts().empty()) {
        EXPECT_TRUE(m_pStreams->NothingLeftAtLogout());
    }
    EXPECT_TRUE(m_pStreams->NothingLeftAtCleanup());
    m_pStreams.reset();
}

void HostedPlugin::SetEnv(const QString &strName, const QString &strValue)
{
    m_env.insert(strName, strValue);
}

bool HostedPlugin::Start()
{
    if (!App().IsValid() || m_pHost)
        return false;
    PluginHost::Options options;
    options.strProgram = App().Program();
    // The fourth argument goes in, empty if need be, whenever the fifth does; with only strSdkInfo
    // set the arguments are 1, {server}, the directory, an empty string and the SDK text.
    options.args << QString::number(m_options.nSessionId) << "{server}" << App().Path();
    if (!m_options.strWndHandle.isEmpty() || !m_options.strSdkInfo.isEmpty())
        options.args << m_options.strWndHandle;
    if (!m_options.strSdkInfo.isEmpty())
        options.args << m_options.strSdkInfo;
    options.strWorkingDir = App().Path();
    // The report file must be in m_env before the copy into options.env below, or the program
    // would not be told the file this object reads.
    if (m_env.contains("KORVEX_STREAMS")) {
        m_pStreams = std::make_unique<DeviceStreams>(m_env.value("KORVEX_STREAMS"));
    } else {
        m_pStreams = std::make_unique<DeviceStreams>();
        m_env.insert("KORVEX_STREAMS", m_pStreams->Path());
    }
    options.env = m_env;
    options.strOutputFile = m_strOutputFile;
    m_pHost = std::make_unique<PluginHost>(options);
    QObject::connect(m_pHost.get(), &PluginHost::messageSig, [this](const QByteArray &payload) { onMessage(payload); });
    if (!m_pHost->Start()) {
        m_pHost.reset();
        return false;
    }
    // Waits for either state, so a program that ends before connecting fails at once rather than
    // after kWaitMs; only a link counts as success.
    return WaitUntil([this] { return m_pHost->IsLinked() || m_pHost->HasFinished(); }, kWaitMs)
        && m_pHost->IsLinked();
}

void HostedPlugin::onMessage(const QByteArray &payload)
{
    Received received;
    received.message.text = payload;
    // Text that does not parse is kept with a null value, so Messages() still returns it.
    if (!JsonText::Parse(payload.toStdString(), received.message.value))
        received.message.value = Json::Value();
    const Json::Value &value = received.message.value;
    received.bLoad = value.isObject() && IsInt(value["MainEvent"], 0) && IsInt(value["SubEvent"], 5);
    m_received.append(received);
}

Json::Value HostedPlugin::NewRequest(int nMainType, int nSubType, const Json::Value &msgId)
{
    Json::Value request(Json::objectValue);
    request["MainType"] = nMainType;
    request["SubType"] = nSubType;
    request["MsgID"] = msgId;
    return request;
}

void HostedPlugin::Send(const QByteArray &text)
{
    if (m_pHost)
        m_pHost->Send(text);
}

void HostedPlugin::Send(const Json::Value &request)
{
    std::string strText = JsonText::Write(request);
    // Drops a trailing line feed the writer may add, so the request goes out as one compact line.
    if (!strText.empty() && strText.back() == '\n')
        strText.pop_back();
    Send(QByteArray::fromStdString(strText));
}

HostMessage HostedPlugin::Take(bool bLoad, const std::function<bool(const HostMessage &)> &pred, int nTimeoutMs)
{
    HostMessage found;
    // Each pass scans all records in arrival order, so the oldest untaken match wins; on a timeout
    // found keeps its empty text and tests false.
    WaitUntil([&] {
        for (Received &received : m_received) {
            if (received.bTaken || received.bLoad != bLoad || !pred(received.message))
                continue;
            received.bTaken = true;
            found = received.message;
            return true;
        }
        return false;
    }, nTimeoutMs);
    return found;
}

HostMessage HostedPlugin::WaitReply(const Json::Value &msgId, int nTimeoutMs)
{
    return Take(false, [&](const HostMessage &message) {
        return message.value.isObject() && message.value.isMember("Msg") && message.value.isMember("MsgID")
            && SameJson(message.value["MsgID"], msgId);
    }, nTimeoutMs);
}

HostMessage HostedPlugin::Request(const Json::Value &request, int nTimeoutMs)
{
    Send(request);
    return WaitReply(request.isObject() ? request["MsgID"] : Json::Value(), nTimeoutMs);
}

HostMessage HostedPlugin::WaitEvent(int nMainEvent, int nSubEvent, int nTimeoutMs)
{
    const bool bLoad = nMainEvent == 0 && nSubEvent == 5;
    return Take(bLoad, [&](const HostMessage &message) {
        return message.value.isObject() && IsInt(message.value["MainEvent"], nMainEvent)
            && IsInt(message.value["SubEvent"], nSubEvent);
    }, nTimeoutMs);
}

HostMessage HostedPlugin::WaitMessage(const std::function<bool(const HostMessage &)> &pred, int nTimeoutMs)
{
    return Take(false, pred, nTimeoutMs);
}

bool HostedPlugin::Sync(int nTimeoutMs)
{
    // Each call uses a new MsgID (host-sync-1, host-sync-2 and so on), so a late reply to an
    // earlier sync cannot satisfy a later one.
    return static_cast<bool>(Request(NewRequest(1, 0, "host-sync-" + std::to_string(++m_nSyncCount)), nTimeoutMs));
}

QList<HostMessage> HostedPlugin::Messages() const
{
    QList<HostMessage> messages;
    for (const Received &received : m_received)
        if (!received.bLoad)
            messages << received.message;
    return messages;
}

QList<HostMessage> HostedPlugin::LoadEvents() const
{
    QList<HostMessage> messages;
    for (const Received &received : m_received)
        if (received.bLoad)
            messages << received.message;
    return messages;
}

QByteArray HostedPlugin::Output()
{
    QFile file(m_strOutputFile);
    // Reads only the bytes past m_nOutputRead and appends them, so repeated polls from WaitForLog
    // do not reread the whole file; when the file does not open, the text gathered so far is
    // returned.
    if (file.open(QIODevice::ReadOnly) && file.seek(m_nOutputRead)) {
        const QByteArray more = file.readAll();
        m_output += more;
        m_nOutputRead += more.size();
    }
    return m_output;
}

bool HostedPlugin::WaitForLog(const QByteArray &text, int nTimeoutMs)
{
    return WaitUntil([&] { return Output().contains(text); }, nTimeoutMs);
}

void HostedPlugin::CloseLink()
{
    if (m_pHost)
        m_pHost->CloseLink();
}

bool HostedPlugin::Signal(int nSignal)
{
    // The pid must be positive because kill with 0 or a negative pid signals a process group
    // instead of a single process.
    return m_pHost && !HasExited() && m_pHost->ProgramPid() > 0
        && kill(static_cast<pid_t>(m_pHost->ProgramPid()), nSignal) == 0;
}

bool HostedPlugin::WaitExit(int nTimeoutMs)
{
    // The stream check runs whether or not the wait succeeded; it does nothing while the program
    // is still running.
    const bool bExited = m_pHost && WaitUntil([this] { return m_pHost->HasFinished(); }, nTimeoutMs);
    // While the test's own report file is still there.
    CheckStreamsClosed();
    return bExited;
}

bool HostedPlugin::HasExited() const
{
    return m_pHost && m_pHost->HasFinished();
}

qint64 HostedPlugin::ProgramPid() const
{
    return m_pHost && !m_pHost->HasFinished() ? m_pHost->ProgramPid() : 0;
}

int HostedPlugin::ExitCode() const
{
    return m_pHost ? m_pHost->ExitCode() : -1;
}

bool HostedPlugin::Crashed() const
{
    return m_pHost && m_pHost->Crashed();
}
