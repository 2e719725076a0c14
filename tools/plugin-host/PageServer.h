#pragma once

#include "tools/plugin-host/PageSession.h"

#include <QObject>
#include <QStringList>

#include <map>
#include <memory>

class PageWindows;
class QWebSocketCorsAuthenticator;
class QWebSocketServer;

// The host's WebSocket mode: a server on 127.0.0.1 for the pages of the browsers on this machine, each
// connection one page with a program of its own. Connections from an origin not allowed are refused (HTTP 403).
class PageServer : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        quint16 nPort = 0;          // 0: one the system chooses
        QStringList extraOrigins;   // allowed besides "null", http://127.0.0.1[:port] and http://localhost[:port]
        PageSession::Options session;
    };

    PageServer(const Options &options, PageWindows &windows, QObject *parent = nullptr);
    ~PageServer() override;

    // Listens; false, with a note on standard error, when it cannot.
    bool Start();
    quint16 Port() const;

    static bool IsOriginAllowed(const QString &strOrigin, const QStringList &extraOrigins);

    // Takes no more pages and closes those there as the host's end (1001); shutDownSig once their programs
    // have ended.
    void Shutdown();

signals:
    void shutDownSig();

private slots:
    void onOriginCheck(QWebSocketCorsAuthenticator *pAuthenticator);
    void onNewConnection();
    void onSessionDone(int nId);

private:
    Options m_options;
    PageWindows &m_windows;
    std::unique_ptr<QWebSocketServer> m_pServer;
    std::map<int, std::unique_ptr<PageSession>> m_sessions;
    int m_nNextId = 1;
    bool m_bShuttingDown = false;
};
