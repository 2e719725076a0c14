#pragma once

#include "tools/plugin-host/PageReport.h"
#include "tools/plugin-host/PluginHost.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <memory>

class PageWindows;
class QWebSocket;

// One page connected over WebSocket, and the one program the host starts for it. Once the page's first report
// names its browser window, the program is started with that window and the page's requests go to it as they
// came; its replies and events go back to the page as they came. The page's close ends the program as the
// host's close does; the program's end closes the page.
class PageSession : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString strProgram;
        QStringList args;           // "{server}" and "{browser}" stand for the local server and the window
        int nFindWindowMs = 5000;   // a title that names no window in this time closes the page
    };

    // Takes the socket (a child of this object from then on).
    PageSession(int nId, QWebSocket *pSocket, PageWindows &windows, const Options &options,
                QObject *parent = nullptr);
    ~PageSession() override;

    // Closes the page as the host's end (1001); its program then ends as on the host's close.
    void Close(const QString &strReason);

signals:
    // The page has gone and the program has ended (or was never started): the session may be deleted.
    void doneSig(int nId);

private slots:
    void onTextMessage(const QString &strText);
    void onBinaryMessage(const QByteArray &data);
    void onSocketDisconnected();
    void onFindWindowTick();
    void onProgramMessage(const QByteArray &payload);
    void onProgramFinished(int nExitCode, bool bCrashed);

private:
    void Refuse(int nCloseCode, const QString &strReason);
    void HandleReport(const PageReport &report);
    void StartProgram();
    void Publish();
    void EndPage();
    void CheckDone();

    int m_nId;
    QWebSocket *m_pSocket;
    PageWindows &m_windows;
    Options m_options;
    std::unique_ptr<PluginHost> m_pHost;
    PageReport m_report;
    bool m_bHasReport = false;
    uint32_t m_nBrowserWindow = 0;
    QRect m_rcPublished;
    QTimer m_findTimer;
    int m_nFindTicks = 0;
    QList<QByteArray> m_pending;  // requests that came before the program was started
    bool m_bPageGone = false;     // no longer served: refused, or its connection went
    bool m_bSocketDone = false;   // the connection has ended (the peer answered the close, or it was cut)
    bool m_bProgramDone = false;
};
