/*
 * Serves one WebSocket page. Each text message is checked for size and for being a JSON object.
 * The page's reports find its browser window by title and publish its content rectangle, and its
 * requests wait in m_pending until StartProgram hands them to a PluginHost. The window search runs
 * first from HandleReport, then from a polling timer (onFindWindowTick), and leads to
 * StartProgram; the program's replies come back through onProgramMessage. Ending has two halves:
 * EndPage marks the page gone and closes the program's link, and CheckDone emits doneSig only once
 * both m_bSocketDone and m_bProgramDone are set, whichever comes first. Refuse is the one place
 * that closes the socket from the host's side.
 */
#include "tools/plugin-host/PageSession.h"

#include "tools/plugin-host/HostNote.h"
#include "tools/plugin-host/PageWindows.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QProcessEnvironment>
#include <QWebSocket>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// With the default nFindWindowMs of 5000, the search gives up when the tick count reaches 50 (50 ×
// 100 = 5000).
constexpr int kFindWindowTickMs = 100;
// The link's own limit: the program cuts a request beyond it.
constexpr int kMaxMessageBytes = 65535;
// Requests kept for a program not started yet (the browser window not found yet); more is no page's doing.
constexpr int kMaxPending = 1000;
// A page that does not answer the host's close within this time is cut off.
constexpr int kCloseWaitMs = 5000;
// The outer size in CSS pixels times the screen's scale may be a pixel off the window's.
constexpr int kSizeSlack = 2;

} // namespace

PageSession::PageSession(int nId, QWebSocket *pSocket, PageWindows &windows, const Options &options,
                         QObject *parent)
    : QObject(parent)
    , m_nId(nId)
    , m_pSocket(pSocket)
    , m_windows(windows)
    , m_options(options)
{
    // As a child, the socket is deleted together with the session.
    m_pSocket->setParent(this);
    connect(m_pSocket, &QWebSocket::textMessageReceived, this, &PageSession::onTextMessage);
    connect(m_pSocket, &QWebSocket::binaryMessageReceived, this, &PageSession::onBinaryMessage);
    connect(m_pSocket, &QWebSocket::disconnected, this, &PageSession::onSocketDisconnected);
    m_findTimer.setInterval(kFindWindowTickMs);
    connect(&m_findTimer, &QTimer::timeout, this, &PageSession::onFindWindowTick);
    // A socket that went before its signals were connected.
    if (m_pSocket->state() != QAbstractSocket::ConnectedState)
        QMetaObject::invokeMethod(this, &PageSession::onSocketDisconnected, Qt::QueuedConnection);
}

// The socket and the program are cut off from this object first, so that none of their signals
// reaches a session whose members are being destroyed. The socket goes later as a child, and the
// PluginHost member's destructor kills a program still running.
PageSession::~PageSession()
{
    m_pSocket->disconnect(this);
    if (m_pHost)
        m_pHost->disconnect(this);
    // The window id is kept after EndPage, so this runs even after EndPage has already withdrawn
    // the page's rectangle.
    if (m_nBrowserWindow)
        m_windows.Unpublish(m_nBrowserWindow, m_nId);
}

// The order matters. First the close goes out with its code. Then a timer is set to cut the
// connection if the page never answers. Last, EndPage runs, so no further message is served.
// m_bSocketDone is set later, when the socket reports that it disconnected.
void PageSession::Refuse(int nCloseCode, const QString &strReason)
{
    HostNote(QString("page %1: %2; closing it (%3)").arg(m_nId).arg(strReason).arg(nCloseCode));
    // The socket stays until the page has answered the close: cut at once, a page still sending would be reset
    // and might never read the code.
    m_pSocket->close(static_cast<QWebSocketProtocol::CloseCode>(nCloseCode), strReason);
    // The session is the timer's context object, so the lambda never runs after the session is
    // deleted. If m_bSocketDone is set, the close handshake has already finished.
    QTimer::singleShot(kCloseWaitMs, this, [this] {
        if (!m_bSocketDone)
            m_pSocket->abort();
    });
    EndPage();
}

// A page already refused or disconnected is left as it is, so calling Close again does nothing.
void PageSession::Close(const QString &strReason)
{
    if (!m_bPageGone)
        Refuse(QWebSocketProtocol::CloseCodeGoingAway, strReason);
}

// The link carries text only, so any binary message ends the page with 1003.
void PageSession::onBinaryMessage(const QByteArray &)
{
    if (!m_bPageGone)
        Refuse(QWebSocketProtocol::CloseCodeDatatypeNotSupported, "a binary message");
}

// Messages are handled in this order: size, JSON object, report, request. The size is counted in
// UTF-8 bytes, which is what the program receives. For example, 30,000 characters that each take
// three bytes make 90,000 bytes and are refused with 1009 before any parsing.
void PageSession::onTextMessage(const QString &strText)
{
    if (m_bPageGone)
        return;
    const QByteArray utf8 = strText.toUtf8();
    if (utf8.size() > kMaxMessageBytes) {
        Refuse(QWebSocketProtocol::CloseCodeTooMuchData, QString("a message of %1 bytes").arg(utf8.size()));
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        Refuse(QWebSocketProtocol::CloseCodeWrongDatatype, "a message that is not a JSON object");
        return;
    }
    const QJsonObject object = document.object();
    // Reports stay in the host and are never forwarded to the program.
    if (PageReport::IsReport(object)) {
        PageReport report;
        if (!PageReport::Parse(object, report)) {
            Refuse(QWebSocketProtocol::CloseCodeWrongDatatype, "a page report without its values");
            return;
        }
        HandleReport(report);
        return;
    }
    // A JSON object that has no MainType is only noted, and the page stays connected.
    if (!object.contains(QLatin1String("MainType"))) {
        HostNote(QString("page %1: a message that is neither a request nor the page's report, not passed on").arg(m_nId));
        return;
    }
    // Before the program exists, requests are queued in the order they came. The 1001st queued
    // request closes the page with 1008.
    if (m_pHost) {
        m_pHost->Send(utf8);
    } else if (m_pending.size() < kMaxPending) {
        m_pending.append(utf8);
    } else {
        Refuse(QWebSocketProtocol::CloseCodePolicyViolated,
               QString("more than %1 requests before its browser window was found").arg(kMaxPending));
    }
}

// Every report replaces m_report, so a title that changes while the search is still running is
// used by the next tick. Later reports only republish, and publishing does nothing until a window
// has been found.
void PageSession::HandleReport(const PageReport &report)
{
    const bool bFirst = !m_bHasReport;
    m_report = report;
    m_bHasReport = true;
    if (bFirst) {
        HostNote(QString("page %1: title \"%2\"").arg(m_nId).arg(report.strTitle));
        m_nFindTicks = 0;
        // The first try runs at once, so a window that is already there is found without waiting a
        // tick. The timer starts only if that try neither found the window nor ended the page.
        onFindWindowTick();
        if (!m_nBrowserWindow && !m_bPageGone)
            m_findTimer.start();
        return;
    }
    Publish();
}

// The immediate try from HandleReport counts as tick 1. With nFindWindowMs 5000, the page is
// refused on tick 50, which is the timer's 49th firing at about 4.9 s.
void PageSession::onFindWindowTick()
{
    if (m_bPageGone) {
        m_findTimer.stop();
        return;
    }
    m_nBrowserWindow = m_windows.FindByTitle(m_report.strTitle);
    if (m_nBrowserWindow) {
        m_findTimer.stop();
        HostNote(QString("page %1: browser window 0x%2").arg(m_nId).arg(m_nBrowserWindow, 0, 16));
        // Publish runs before StartProgram, so the rectangle property is already on the window
        // when the program is launched.
        Publish();
        StartProgram();
        return;
    }
    if (++m_nFindTicks * kFindWindowTickMs >= m_options.nFindWindowMs) {
        m_findTimer.stop();
        Refuse(QWebSocketProtocol::CloseCodePolicyViolated,
               QString("no browser window has the page's title \"%1\"").arg(m_report.strTitle));
    }
}

// The size check works like this. At scale 1.5, a report of an 800x600 CSS outer size gives
// 1200x900. A window of 1201x900 is within the 2-pixel slack and is published. A window of
// 1920x1080 means the report came from a hidden tab, and it is skipped. An empty window size,
// meaning the window is gone, skips the check.
void PageSession::Publish()
{
    if (!m_nBrowserWindow)
        return;
    const double fScale = m_windows.ScreenScale();
    // A hidden tab reports its content area's sizes as the window's, and still does a moment after it is back
    // in front: taken for the window's, they would put the content at the window's corner. A report is the
    // window's when its outer size is the window's own.
    const QSize window = m_windows.Size(m_nBrowserWindow);
    const QSize outer(int(std::lround(m_report.fOuterWidth * fScale)), int(std::lround(m_report.fOuterHeight * fScale)));
    if (!window.isEmpty() && (std::abs(outer.width() - window.width()) > kSizeSlack ||
                              std::abs(outer.height() - window.height()) > kSizeSlack)) {
        HostNote(QString("page %1: a report of a %2x%3 window for one of %4x%5, not the window's; not published")
                 .arg(m_nId).arg(outer.width()).arg(outer.height()).arg(window.width()).arg(window.height()));
        return;
    }
    const QRect rect = m_report.ContentRect(fScale);
    // An unchanged rectangle writes no property and adds no note, so repeated identical reports
    // stay quiet.
    if (rect == m_rcPublished)
        return;
    m_rcPublished = rect;
    m_windows.Publish(m_nBrowserWindow, m_nId, rect);
    HostNote(QString("page %1: content at %2,%3 %4x%5")
             .arg(m_nId).arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()));
}

// {browser} is replaced with the window id in hexadecimal without a 0x prefix, so 0x3a00007
// becomes "3a00007". {server} is left for PluginHost::Start to replace. The program gets the
// host's environment plus one variable set to x11.
void PageSession::StartProgram()
{
    PluginHost::Options options;
    options.strProgram = m_options.strProgram;
    const QString strBrowser = QString::number(m_nBrowserWindow, 16);
    // strArg is taken by value, so replace does not alter m_options.args.
    for (QString strArg : m_options.args)
        options.args << strArg.replace("{browser}", strBrowser);
    options.env = QProcessEnvironment::systemEnvironment();
    options.env.insert("QUORRIN_WINDOW_SYSTEM", "x11");
    m_pHost = std::make_unique<PluginHost>(options);
    connect(m_pHost.get(), &PluginHost::messageSig, this, &PageSession::onProgramMessage);
    connect(m_pHost.get(), &PluginHost::finishedSig, this, &PageSession::onProgramFinished);
    if (!m_pHost->Start()) {
        // The program is marked done, so the session's end then waits only for the socket.
        m_bProgramDone = true;
        Refuse(QWebSocketProtocol::CloseCodeBadOperation, "the program could not be started");
        return;
    }
    HostNote(QString("page %1: program %2 started").arg(m_nId).arg(m_pHost->ProgramPid()));
    // Queued requests go out in arrival order. PluginHost holds them again until the program
    // connects back.
    for (const QByteArray &request : m_pending)
        m_pHost->Send(request);
    m_pending.clear();
}

// Once the page is gone, the program's messages are dropped.
void PageSession::onProgramMessage(const QByteArray &payload)
{
    if (!m_bPageGone)
        m_pSocket->sendTextMessage(QString::fromUtf8(payload));
}

// The program's end closes a page that is still served, with 1001. The session is done here only
// if the socket has already ended; otherwise it is done later, in onSocketDisconnected.
void PageSession::onProgramFinished(int nExitCode, bool bCrashed)
{
    m_bProgramDone = true;
    if (bCrashed)
        HostNote(QString("page %1: program ended by a signal").arg(m_nId));
    else
        HostNote(QString("page %1: program ended with status %2").arg(m_nId).arg(nExitCode));
    if (!m_bPageGone)
        Refuse(QWebSocketProtocol::CloseCodeGoingAway, "the program ended");
    CheckDone();
}

// The guard makes the queued call from the constructor and the socket's own signal act only once.
void PageSession::onSocketDisconnected()
{
    if (m_bSocketDone)
        return;
    m_bSocketDone = true;
    EndPage();
    CheckDone();
}

// The flag makes this run only once. A running program has its link closed so that it ends as on
// the host's close, and doneSig then waits for its finishedSig. With no program, or one that has
// already ended, m_bProgramDone is set, so only the socket remains to wait for.
void PageSession::EndPage()
{
    if (m_bPageGone)
        return;
    m_bPageGone = true;
    m_findTimer.stop();
    m_pending.clear();
    HostNote(QString("page %1: gone").arg(m_nId));
    if (m_nBrowserWindow) {
        m_windows.Unpublish(m_nBrowserWindow, m_nId);
        m_rcPublished = QRect();
    }
    if (m_pHost && !m_bProgramDone)
        m_pHost->CloseLink();
    else
        m_bProgramDone = true;
}

// The receiver may delete the session, and both callers call this as their last step.
void PageSession::CheckDone()
{
    if (m_bSocketDone && m_bProgramDone)
        emit doneSig(m_nId);
}
