/*
 * Runs one plug-in program and talks to it over a local socket. Start listens on a named
 * QLocalServer, launches the program with {server} replaced by that name, and the program connects
 * back. Text sent before that connection waits in m_unsent and is written, framed by
 * HostLinkFrame, once the connection comes. Bytes read are reassembled by m_frame, and each
 * complete message is emitted as messageSig. CloseLink ends the link for good, and finishedSig
 * reports the program's end after any messages still in the socket.
 */
#include "tools/plugin-host/PluginHost.h"

#include "tools/plugin-host/HostNote.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>

#include <atomic>
#include <cstdio>

namespace {
// The counter is atomic and gives each host in the process a distinct default name. Pid 4242 and
// the second host give a name ending in "-4242-2".
std::atomic<int> g_nHostCount{0};
} // namespace

PluginHost::PluginHost(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
    if (m_options.strServerName.isEmpty())
        m_options.strServerName =
            QString("quorrin-host-%1-%2").arg(QCoreApplication::applicationPid()).arg(++g_nHostCount);
    // qOverload selects the finished signal that carries the exit code and the exit status.
    connect(&m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, &PluginHost::onProgramFinished);
}

// Kill blocks until the program is gone, for up to 30 s; the server is removed after that.
PluginHost::~PluginHost()
{
    // Nothing of ours may run while the members go.
    m_process.disconnect(this);
    if (m_pSocket)
        m_pSocket->disconnect(this);
    Kill();
    m_pServer.reset();
}

bool PluginHost::Start()
{
    m_pServer = std::make_unique<QLocalServer>();
    // This removes a socket file of the same name left by an earlier run that did not close it;
    // without that, listen would fail.
    QLocalServer::removeServer(m_options.strServerName);
    if (!m_pServer->listen(m_options.strServerName)) {
        HostNote("cannot listen on " + m_options.strServerName + ": " + m_pServer->errorString());
        return false;
    }
    connect(m_pServer.get(), &QLocalServer::newConnection, this, &PluginHost::onNewConnection);

    QStringList args;
    for (const QString &strArg : m_options.args) {
        QString strCopy = strArg;
        args << strCopy.replace("{server}", m_options.strServerName);
    }
    if (!m_options.strWorkingDir.isEmpty())
        m_process.setWorkingDirectory(m_options.strWorkingDir);
    if (!m_options.env.isEmpty())
        m_process.setProcessEnvironment(m_options.env);
    if (m_options.strOutputFile.isEmpty()) {
        // Our standard output may carry the messages: the program's own output goes to standard error.
        // Appended: a standard error that is a file keeps what was written to it before.
        m_process.setStandardOutputFile("/dev/stderr", QIODevice::Append);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    } else {
        m_process.setStandardOutputFile(m_options.strOutputFile, QIODevice::Append);
        m_process.setStandardErrorFile(m_options.strOutputFile, QIODevice::Append);
    }
    m_process.start(m_options.strProgram, args);
    // Start blocks for up to 30 s while the program launches, and returns false if it does not
    // start.
    if (!m_process.waitForStarted(30000)) {
        HostNote("cannot start " + m_options.strProgram + ": " + m_process.errorString());
        return false;
    }
    return true;
}

void PluginHost::onNewConnection()
{
    QLocalSocket *pSocket = m_pServer->nextPendingConnection();
    // A link closed before the program came: it learns so at once.
    if (m_pSocket || m_bLinkClosed) {
        // One plug-in, one link.
        pSocket->disconnectFromServer();
        pSocket->deleteLater();
        return;
    }
    // From here on m_pSocket stays set, and every later connection is turned away.
    m_pSocket = pSocket;
    connect(m_pSocket, &QLocalSocket::readyRead, this, &PluginHost::onSocketReadyRead);
    // On disconnect, the socket is read once more, so data that arrived with the close is still
    // delivered. The flag keeps linkClosedSig from being emitted again after CloseLink.
    connect(m_pSocket, &QLocalSocket::disconnected, this, [this] {
        onSocketReadyRead();
        if (!m_bLinkClosed) {
            m_bLinkClosed = true;
            emit linkClosedSig();
        }
    });
    emit linkedSig();
    // linkedSig's receivers run before the queued text is written. The text is written from a copy
    // in the order it was sent.
    const QList<QByteArray> unsent = m_unsent;
    m_unsent.clear();
    for (const QByteArray &text : unsent)
        Write(text);
}

void PluginHost::onSocketReadyRead()
{
    if (!m_pSocket)
        return;
    // Frames may be split or joined across reads; m_frame keeps a partial tail until the rest
    // arrives.
    m_frame.Append(m_pSocket->readAll());
    QByteArray payload;
    while (m_frame.TakeMessage(payload))
        emit messageSig(payload);
}

void PluginHost::Send(const QByteArray &utf8Text)
{
    // After the link has closed, text is dropped instead of queued.
    if (m_bLinkClosed)
        return;
    if (!m_pSocket)
        m_unsent.append(utf8Text);
    else
        Write(utf8Text);
}

// This needs m_pSocket to be set. flush pushes the bytes out now instead of waiting for the event
// loop.
void PluginHost::Write(const QByteArray &utf8Text)
{
    m_pSocket->write(HostLinkFrame::Encode(QString::fromUtf8(utf8Text)));
    m_pSocket->flush();
}

// Text still waiting for the program's connection is discarded. A program that connects afterwards
// is turned away at once by onNewConnection.
void PluginHost::CloseLink()
{
    if (m_bLinkClosed)
        return;
    m_bLinkClosed = true;
    m_unsent.clear();
    if (m_pSocket) {
        m_pSocket->flush();
        m_pSocket->disconnectFromServer();
    }
    emit linkClosedSig();
}

void PluginHost::Kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    // Waits up to 30 s for the killed program to be reaped.
    m_process.waitForFinished(30000);
}

void PluginHost::onProgramFinished(int nExitCode, QProcess::ExitStatus status)
{
    // Messages still in the socket are delivered before the end is.
    onSocketReadyRead();
    m_bFinished = true;
    m_bCrashed = status != QProcess::NormalExit;
    // A crash reports -1 as the exit code, whatever QProcess passed.
    m_nExitCode = m_bCrashed ? -1 : nExitCode;
    emit finishedSig(m_nExitCode, m_bCrashed);
}
