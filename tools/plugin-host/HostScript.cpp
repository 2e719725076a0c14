/*
 * Drives the started program's link from a script of request lines, read from a file or from
 * standard input, and writes each message the program sends to standard output, one per line.
 * Lines queue in m_pendingLines, and SendPending sends them only while the link is up, still open
 * and not paused. A '#' line is a command: sleep, wait or close; any other '#' line is skipped.
 * Once every request is read and sent and nothing arrives for nIdleMs, the idle check closes the
 * link. The program's end or the overall timeout ends the application with an exit code. Start
 * must be called after construction.
 */
#include "tools/plugin-host/HostScript.h"

#include "tools/plugin-host/HostNote.h"
#include "tools/plugin-host/PluginHost.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

HostScript::HostScript(PluginHost *pHost, const Options &options, QObject *parent)
    : QObject(parent)
    , m_pHost(pHost)
    , m_options(options)
{
    connect(m_pHost, &PluginHost::messageSig, this, &HostScript::onMessage);
    // Restarts the idle clock from the connection and sends the lines queued before it.
    connect(m_pHost, &PluginHost::linkedSig, this, [this] {
        m_sinceLastMessage.start();
        SendPending();
    });
    connect(m_pHost, &PluginHost::finishedSig, this, &HostScript::onProgramFinished);
    connect(&m_idleTimer, &QTimer::timeout, this, &HostScript::onIdleCheck);
    m_pauseTimer.setSingleShot(true);
    // When a '#sleep' ends, sending resumes.
    connect(&m_pauseTimer, &QTimer::timeout, this, [this] {
        m_bPaused = false;
        SendPending();
    });
}

HostScript::~HostScript() = default;

bool HostScript::Start()
{
    // Standard input is read piece by piece as it arrives. A file is read whole here, so its
    // requests are done at once.
    if (m_options.strRequestFile.isEmpty() || m_options.strRequestFile == "-") {
        m_pStdinNotifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        connect(m_pStdinNotifier.get(), &QSocketNotifier::activated, this, &HostScript::onStdinReadable);
    } else {
        m_pRequestFile = std::make_unique<QFile>(m_options.strRequestFile);
        if (!m_pRequestFile->open(QIODevice::ReadOnly)) {
            HostNote("cannot read " + m_options.strRequestFile);
            return false;
        }
        // The text after the last newline is queued too, so a file ending in '\n' adds an empty
        // line, which SendPending skips.
        for (const QByteArray &line : m_pRequestFile->readAll().split('\n'))
            m_pendingLines.append(line);
        m_bRequestsDone = true;
    }
    // The overall timeout counts from Start, not from the link.
    QTimer::singleShot(m_options.nTimeoutMs, this, &HostScript::onTimeout);
    m_idleTimer.start(50);
    return true;
}

void HostScript::onMessage(const QByteArray &payload)
{
    QByteArray line = payload;
    if (line.endsWith('\n'))
        line.chop(1);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    m_sinceLastMessage.start();
    ++m_nMessages;
    // With "#wait 3" read after two messages, the third message makes m_nMessages 3 and sending
    // resumes.
    if (m_nWaitFor > 0 && m_nMessages >= m_nWaitFor) {
        m_nWaitFor = 0;
        m_bPaused = false;
        SendPending();
    }
}

void HostScript::onStdinReadable()
{
    char buf[65536];
    const ssize_t nRead = ::read(STDIN_FILENO, buf, sizeof buf);
    // At end of input or a read error, a last line without its newline is still queued.
    if (nRead <= 0) {
        m_pStdinNotifier->setEnabled(false);
        if (!m_stdinBuffer.isEmpty())
            m_pendingLines.append(m_stdinBuffer);
        m_stdinBuffer.clear();
        m_bRequestsDone = true;
    } else {
        m_stdinBuffer.append(buf, static_cast<int>(nRead));
        int nEnd;
        // A partial line stays in m_stdinBuffer until its newline arrives.
        while ((nEnd = m_stdinBuffer.indexOf('\n')) >= 0) {
            m_pendingLines.append(m_stdinBuffer.left(nEnd));
            m_stdinBuffer.remove(0, nEnd + 1);
        }
    }
    SendPending();
}

void HostScript::SendPending()
{
    // Lines wait for the link, so that a '#sleep' counts from the program's connection.
    while (m_pHost->IsLinked() && !m_bPaused && !m_pHost->IsLinkClosed() && !m_pendingLines.isEmpty()) {
        QByteArray line = m_pendingLines.takeFirst();
        // Lines ending in CRLF lose the '\r'.
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        if (line.startsWith('#')) {
            HandleCommand(line);
        } else {
            m_pHost->Send(line);
            m_sinceLastMessage.start();
        }
    }
}

void HostScript::HandleCommand(const QByteArray &line)
{
    // A missing word reads as empty, so "#sleep" with no number starts the pause timer at 0 ms.
    const QList<QByteArray> words = line.mid(1).simplified().split(' ');
    if (words.value(0) == "sleep") {
        m_bPaused = true;
        m_pauseTimer.start(words.value(1).toInt());
    } else if (words.value(0) == "wait") {
        // However slow the program, what follows waits for the messages that came before it.
        const int nWaitFor = words.value(1).toInt();
        // A count already reached does not pause.
        if (m_nMessages < nWaitFor) {
            m_bPaused = true;
            m_nWaitFor = nWaitFor;
        }
    } else if (words.value(0) == "close") {
        // "#close" drops every line after it.
        m_pendingLines.clear();
        m_pHost->CloseLink();
    }
    // Any other '#' line is a comment.
}

void HostScript::onIdleCheck()
{
    // The link is closed only when it is up and still open, nothing is paused or pending, and all
    // requests have been read.
    if (m_options.bKeepOpen || !m_pHost->IsLinked() || m_pHost->IsLinkClosed() || m_bPaused || !m_bRequestsDone
        || !m_pendingLines.isEmpty())
        return;
    if (m_sinceLastMessage.elapsed() >= m_options.nIdleMs)
        m_pHost->CloseLink();
}

void HostScript::onProgramFinished(int nExitCode, bool bCrashed)
{
    // A crash ends the application with 134 (128 + 6) and is noted as crashed.
    const int nCode = bCrashed ? 128 + 6 : nExitCode;
    HostNote(QString("exit status %1%2").arg(nCode).arg(bCrashed ? " (crashed)" : ""));
    QCoreApplication::exit(nCode);
}

void HostScript::onTimeout()
{
    HostNote("timed out; killing the program");
    m_pHost->Kill();
    // A timeout ends the application with 124.
    QCoreApplication::exit(124);
}
