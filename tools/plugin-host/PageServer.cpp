#include "tools/plugin-host/PageServer.h"

#include "tools/plugin-host/HostNote.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <cstdio>

namespace {

// A message is read whole up to this size before the session refuses one beyond the link's limit: cut off in
// the middle, a page still sending would be reset before it could read the close's code.
constexpr quint64 kMaxReadBytes = 16 * 1024 * 1024;

} // namespace

PageServer::PageServer(const Options &options, PageWindows &windows, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_windows(windows)
{
}

PageServer::~PageServer()
{
    // A session's program is killed with it; the server goes first, so that no page comes in meanwhile.
    m_pServer.reset();
    m_sessions.clear();
}

bool PageServer::IsOriginAllowed(const QString &strOrigin, const QStringList &extraOrigins)
{
    // A page opened from a file sends "null"; the host's own pages are served on this machine, on any port.
    static const QRegularExpression local("^http://(127\\.0\\.0\\.1|localhost)(:[0-9]{1,5})?$");
    if (strOrigin == QLatin1String("null") || local.match(strOrigin).hasMatch())
        return true;
    return !strOrigin.isEmpty() && extraOrigins.contains(strOrigin);
}

bool PageServer::Start()
{
    m_pServer = std::make_unique<QWebSocketServer>(QStringLiteral("plugin-host"), QWebSocketServer::NonSecureMode);
    connect(m_pServer.get(), &QWebSocketServer::originAuthenticationRequired, this, &PageServer::onOriginCheck);
    connect(m_pServer.get(), &QWebSocketServer::newConnection, this, &PageServer::onNewConnection);
    if (!m_pServer->listen(QHostAddress::LocalHost, m_options.nPort)) {
        HostNote(QString("cannot listen on 127.0.0.1:%1: %2").arg(m_options.nPort).arg(m_pServer->errorString()));
        return false;
    }
    HostNote(QString("listening on ws://127.0.0.1:%1").arg(m_pServer->serverPort()));
    return true;
}

quint16 PageServer::Port() const
{
    return m_pServer ? m_pServer->serverPort() : 0;
}

void PageServer::onOriginCheck(QWebSocketCorsAuthenticator *pAuthenticator)
{
    const bool bAllowed = IsOriginAllowed(pAuthenticator->origin(), m_options.extraOrigins);
    pAuthenticator->setAllowed(bAllowed);
    if (!bAllowed)
        HostNote(QString("refused a page from origin \"%1\" (403)").arg(pAuthenticator->origin()));
}

void PageServer::onNewConnection()
{
    while (QWebSocket *pSocket = m_pServer->nextPendingConnection()) {
        pSocket->setMaxAllowedIncomingMessageSize(kMaxReadBytes);
        pSocket->setMaxAllowedIncomingFrameSize(kMaxReadBytes);
        const int nId = m_nNextId++;
        HostNote(QString("page %1 connected from origin \"%2\"").arg(nId).arg(pSocket->origin()));
        auto pSession = std::make_unique<PageSession>(nId, pSocket, m_windows, m_options.session);
        connect(pSession.get(), &PageSession::doneSig, this, &PageServer::onSessionDone, Qt::QueuedConnection);
        m_sessions.emplace(nId, std::move(pSession));
    }
}

void PageServer::onSessionDone(int nId)
{
    m_sessions.erase(nId);
    if (m_bShuttingDown && m_sessions.empty())
        emit shutDownSig();
}

void PageServer::Shutdown()
{
    if (m_bShuttingDown)
        return;
    m_bShuttingDown = true;
    HostNote("ending: closing every page");
    if (m_pServer)
        m_pServer->close();
    if (m_sessions.empty()) {
        QMetaObject::invokeMethod(this, &PageServer::shutDownSig, Qt::QueuedConnection);
        return;
    }
    for (auto &session : m_sessions)
        session.second->Close("the host is ending");
}
