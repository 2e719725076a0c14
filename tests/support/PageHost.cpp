/*
 * Runs the host tool as a child process and reads what it prints. Start launches it with the
 * stored environment plus DISPLAY, then learns the port from its listening line. Output gathers
 * the merged standard output and error, either from the pipe or from the output file. Start,
 * WaitForOutput and ProgramPids all parse that same accumulated text. The destructor ends a host
 * that is still running: terminate first, then kill.
 */
#include "tests/support/PageHost.h"

#include "tests/support/WaitUntil.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#ifndef QUORRIN_BUILD_DIR
#error QUORRIN_BUILD_DIR must be defined
#endif

PageHost::PageHost()
    : m_env(QProcessEnvironment::systemEnvironment())
{
}

PageHost::~PageHost()
{
    if (m_pProcess && m_pProcess->state() != QProcess::NotRunning) {
        m_pProcess->terminate();
        if (!m_pProcess->waitForFinished(30000))
            m_pProcess->kill();
        m_pProcess->waitForFinished(30000);
    }
}

void PageHost::SetEnv(const QString &strName, const QString &strValue)
{
    m_env.insert(strName, strValue);
}

bool PageHost::Start(const QString &strDisplay, const QStringList &hostArgs, const QStringList &programArgs,
                     const QString &strProgram)
{
    m_pProcess = std::make_unique<QProcess>();
    // This is a copy, so DISPLAY is set for this start without entering m_env.
    QProcessEnvironment env = m_env;
    env.insert("DISPLAY", strDisplay);
    m_pProcess->setProcessEnvironment(env);
    m_pProcess->setProcessChannelMode(QProcess::MergedChannels);
    if (!m_strOutputFile.isEmpty())
        m_pProcess->setStandardOutputFile(m_strOutputFile);
    m_pProcess->start(QUORRIN_BUILD_DIR "/tools/plugin-host/plugin-host",
                      QStringList() << "--websocket" << "0" << hostArgs << "--" << strProgram << programArgs);
    if (!m_pProcess->waitForStarted(30000))
        return false;
    static const QRegularExpression listening("listening on ws://127\\.0\\.0\\.1:([0-9]+)");
    bool bOk = WaitUntil([&] {
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(Output()));
        if (match.hasMatch())
            m_nPort = static_cast<quint16>(match.captured(1).toUInt());
        return m_nPort != 0 || m_pProcess->state() == QProcess::NotRunning;
    }, 30000);
    return bOk && m_nPort != 0;
}

qint64 PageHost::Pid() const
{
    return m_pProcess ? m_pProcess->processId() : 0;
}

QByteArray PageHost::Output()
{
    if (!m_strOutputFile.isEmpty()) {
        QFile file(m_strOutputFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    if (m_pProcess)
        m_output += m_pProcess->readAll();
    return m_output;
}

bool PageHost::WaitForOutput(const QByteArray &text, int nCount, int nTimeoutMs)
{
    // The count covers all output since Start, so nCount 2 waits for the second occurrence.
    return WaitUntil([&] { return Output().count(text) >= nCount; }, nTimeoutMs);
}

QList<qint64> PageHost::ProgramPids()
{
    QList<qint64> pids;
    static const QRegularExpression started("page [0-9]+: program ([0-9]+) started");
    QRegularExpressionMatchIterator it = started.globalMatch(QString::fromUtf8(Output()));
    while (it.hasNext())
        pids << it.next().captured(1).toLongLong();
    return pids;
}

bool PageHost::WaitExit(int nTimeoutMs)
{
    return m_pProcess && WaitUntil([this] { return m_pProcess->state() == QProcess::NotRunning; }, nTimeoutMs);
}

int PageHost::ExitCode() const
{
    // The result is also -1 before Start and while the host still runs.
    if (!m_pProcess || m_pProcess->state() != QProcess::NotRunning || m_pProcess->exitStatus() != QProcess::NormalExit)
        return -1;
    return m_pProcess->exitCode();
}
