// The host's WebSocket mode, through the tool as a user runs it: a page (the test's client) connects from an
// origin, reports its browser window (a window of the test's own on a private X server), and drives the program
// the host starts for it.

#include "tests/support/PageClient.h"
#include "tests/support/PageHost.h"
#include "tests/support/PluginAppDir.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestWindow.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

namespace {

const char *const kTitle = "Camera Wall";
const QByteArray kLogin = R"({"MainType":8,"SubType":0,"MsgID":"login","Device":{"LoginType":0,"IP":"127.0.0.1",)"
                          R"("Port":34567,"User":"admin","Password":""},"Title":"Camera Wall","Browse":2})";

QJsonObject Parsed(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

// A request without a handler: its reply proves that the program has the link and has handled what came before.
QByteArray Probe(const QString &strId)
{
    return QString(R"({"MainType":999,"SubType":0,"MsgID":"%1"})").arg(strId).toUtf8();
}

class PageHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!m_display.Started())
            GTEST_SKIP() << qPrintable(m_display.Why());
        ASSERT_TRUE(m_app.IsValid());
        // The browser's window: a normal window's title is the page's and the browser's name.
        m_pWindow = std::make_unique<XTestWindow>(m_display.Name(), QString(kTitle) + " - Chromium",
                                                  QRect(40, 30, 1280, 800));
        ASSERT_NE(m_pWindow->Id(), 0u);
    }

    bool StartHost(const QStringList &hostArgs = {})
    {
        return m_host.Start(m_display.Name(), hostArgs, {"1", "{server}", m_app.Path(), "{browser}"},
                            m_app.Program());
    }

    // A page that has reported its window and whose program answers.
    std::unique_ptr<PageClient> OpenPage(const QString &strProbeId)
    {
        auto pPage = std::make_unique<PageClient>();
        if (!pPage->Open(m_host.Port()))
            return nullptr;
        pPage->SendReport(kTitle, 1280, 800, 1280, 713, 1);
        pPage->SendText(Probe(strProbeId));
        if (pPage->WaitReply(strProbeId).isEmpty())
            return nullptr;
        return pPage;
    }

    PrivateDisplay m_display;
    PluginAppDir m_app;
    PageHost m_host;
    std::unique_ptr<XTestWindow> m_pWindow;
};

QByteArray Environment(qint64 nPid)
{
    QFile file(QString("/proc/%1/environ").arg(nPid));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST_F(PageHostTest, ThePageDrivesAProgramStartedForItsBrowserWindow)
{
    ASSERT_TRUE(StartHost());
    PageClient page;
    ASSERT_TRUE(page.Open(m_host.Port()));
    page.SendReport(kTitle, 1280, 800, 1280, 713, 1);
    // Requests go as they came, spaces and all; the reply comes back as the program wrote it.
    const QByteArray spaced = R"({ "MainType" : 999, "SubType": 0,  "MsgID": "spaced" })";
    page.SendText(spaced);
    const QByteArray reply = page.WaitReply("spaced");
    ASSERT_FALSE(reply.isEmpty()) << m_host.Output().constData();
    EXPECT_EQ(Parsed(reply).value("Ret").toInt(), 1020);
    EXPECT_TRUE(reply.endsWith("}\n")) << reply.constData();
    EXPECT_TRUE(m_host.WaitForOutput("RecvWeb msg=" + spaced)) << m_host.Output().constData();

    // The program was given the browser's window, and told to take windows from the X server.
    ASSERT_EQ(m_host.ProgramPids().size(), 1);
    EXPECT_TRUE(Environment(m_host.ProgramPids().front()).contains("QUORRIN_WINDOW_SYSTEM=x11"));
    page.SendText(kLogin);
    const QByteArray login = page.WaitReply("login");
    ASSERT_FALSE(login.isEmpty());
    EXPECT_TRUE(m_host.WaitForOutput("WndHandle " + QByteArray::number(m_pWindow->Id(), 16)))
        << m_host.Output().constData();
    EXPECT_EQ(Parsed(login).value("Ret").toInt(), 100) << login.constData();
}

TEST_F(PageHostTest, TheContentRectFollowsTheReportsAndGoesWithThePage)
{
    ASSERT_TRUE(StartHost());
    PageClient page;
    ASSERT_TRUE(page.Open(m_host.Port()));
    QRect rect;
    EXPECT_FALSE(m_pWindow->ContentRect(rect));

    page.SendReport(kTitle, 1280, 800, 1280, 713, 1);
    EXPECT_TRUE(WaitUntil([&] { return m_pWindow->ContentRect(rect) && rect == QRect(0, 87, 1280, 713); }))
        << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
    // The page zoomed to 150 %: the outer sizes stay, the inner ones and the ratio change.
    page.SendReport(kTitle, 1280, 800, 852, 472, 1.5);
    EXPECT_TRUE(WaitUntil([&] { return m_pWindow->ContentRect(rect) && rect == QRect(1, 91, 1278, 708); }))
        << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
    // Its tab hidden, a page reports its content area's sizes as the window's: not the window's place. The
    // probe's reply comes after the report was taken.
    page.SendReport(kTitle, 852, 472, 852, 472, 1.5);
    page.SendText(Probe("after-hidden"));
    ASSERT_FALSE(page.WaitReply("after-hidden").isEmpty());
    EXPECT_TRUE(m_pWindow->ContentRect(rect) && rect == QRect(1, 91, 1278, 708))
        << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();

    // The page goes (a reload, the tab closed): the rectangle goes, and its program ends as on the host's close.
    page.Close();
    EXPECT_TRUE(m_host.WaitForOutput("page 1: program ended with status 0")) << m_host.Output().constData();
    EXPECT_FALSE(m_pWindow->ContentRect(rect));
}

TEST_F(PageHostTest, TwoPagesInOneBrowserWindowShareItsRectangleUntilTheLastGoes)
{
    ASSERT_TRUE(StartHost());
    // Two tabs of the viewer in one window: the one reported last is the one shown.
    std::unique_ptr<PageClient> pFirst = OpenPage("first");
    ASSERT_TRUE(pFirst) << m_host.Output().constData();
    std::unique_ptr<PageClient> pSecond = OpenPage("second");
    ASSERT_TRUE(pSecond) << m_host.Output().constData();
    pSecond->SendReport(kTitle, 1280, 800, 852, 472, 1.5);
    QRect rect;
    EXPECT_TRUE(WaitUntil([&] { return m_pWindow->ContentRect(rect) && rect == QRect(1, 91, 1278, 708); }));

    // The second tab closed: the first page's rectangle is the window's again, not none.
    pSecond->Close();
    ASSERT_TRUE(m_host.WaitForOutput("page 2: program ended with status 0"));
    EXPECT_TRUE(m_pWindow->ContentRect(rect) && rect == QRect(0, 87, 1280, 713))
        << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
    pFirst->Close();
    ASSERT_TRUE(m_host.WaitForOutput("page 1: program ended with status 0"));
    EXPECT_FALSE(m_pWindow->ContentRect(rect));
}

TEST_F(PageHostTest, EachPageHasAProgramOfItsOwn)
{
    ASSERT_TRUE(StartHost());
    std::unique_ptr<PageClient> pFirst = OpenPage("first");
    ASSERT_TRUE(pFirst) << m_host.Output().constData();
    std::unique_ptr<PageClient> pSecond = OpenPage("second");
    ASSERT_TRUE(pSecond) << m_host.Output().constData();
    const QList<qint64> pids = m_host.ProgramPids();
    ASSERT_EQ(pids.size(), 2);
    EXPECT_NE(pids[0], pids[1]);
    // Each reply goes to its own page only.
    for (const QByteArray &text : pFirst->Messages())
        EXPECT_NE(Parsed(text).value("MsgID").toString(), "second");
    for (const QByteArray &text : pSecond->Messages())
        EXPECT_NE(Parsed(text).value("MsgID").toString(), "first");

    // The first page goes: its program ends; the second still answers.
    pFirst->Close();
    EXPECT_TRUE(m_host.WaitForOutput("page 1: program ended with status 0")) << m_host.Output().constData();
    pSecond->SendText(Probe("still"));
    EXPECT_FALSE(pSecond->WaitReply("still").isEmpty());

    // A program that ends on its own closes its page.
    ASSERT_EQ(::kill(static_cast<pid_t>(pids[1]), SIGKILL), 0);
    EXPECT_TRUE(pSecond->WaitClosed());
    EXPECT_EQ(pSecond->CloseCode(), 1001);
    EXPECT_TRUE(m_host.WaitForOutput("page 2: program ended by a signal"));
}

TEST_F(PageHostTest, PagesFromForeignOriginsAreRefusedWith403)
{
    ASSERT_TRUE(StartHost({"--origin", "https://viewer.example"}));
    const struct
    {
        const char *pOrigin; // null: no Origin header at all
        bool bAllowed;
    } cases[] = {
        {"null", true},
        {"http://127.0.0.1:8080", true},
        {"http://localhost:3000", true},
        {"http://localhost", true},
        {"https://viewer.example", true},
        {"http://example.com", false},
        {"http://127.0.0.1.example.com", false},
        {"http://localhost.example.com:80", false},
        {"https://localhost:3000", false},
        {"https://viewer.example.org", false},
        {"file://", false},
        {nullptr, false},
    };
    for (const auto &c : cases) {
        const QString strOrigin = c.pOrigin ? c.pOrigin : "(none)";
        QTcpSocket socket;
        socket.connectToHost("127.0.0.1", m_host.Port());
        ASSERT_TRUE(socket.waitForConnected(30000));
        QByteArray handshake = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
        if (c.pOrigin)
            handshake += QByteArray("Origin: ") + c.pOrigin + "\r\n";
        socket.write(handshake + "\r\n");
        QByteArray answer;
        WaitUntil([&] {
            socket.waitForReadyRead(10);
            answer += socket.readAll();
            return answer.contains("\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
        }, 30000);
        const QByteArray status = answer.left(answer.indexOf("\r\n"));
        EXPECT_TRUE(status.startsWith(c.bAllowed ? "HTTP/1.1 101" : "HTTP/1.1 403"))
            << qPrintable(strOrigin) << ": " << status.constData();
        if (!c.bAllowed && c.pOrigin) {
            EXPECT_TRUE(m_host.WaitForOutput(QByteArray("refused a page from origin \"") + c.pOrigin + "\""))
                << qPrintable(strOrigin);
        }
    }
    EXPECT_TRUE(m_host.ProgramPids().isEmpty());
}

TEST_F(PageHostTest, BadInputClosesThePageWithItsCodeAndReachesNothing)
{
    ASSERT_TRUE(StartHost());
    const QByteArray tooLong = R"({"MainType":999,"MsgID":"long","Pad":")" + QByteArray(65536, 'x') + "\"}";
    const struct
    {
        const char *pName;
        QByteArray message;
        bool bBinary;
        int nCloseCode;
    } cases[] = {
        {"binary", R"({"MainType":999,"SubType":0,"MsgID":"binary"})", true, 1003},
        {"not JSON", R"({"MainType":999,"SubType":0,"MsgID":"cut")", false, 1007},
        {"JSON but no object", R"([{"MainType":999,"SubType":0,"MsgID":"array"}])", false, 1007},
        {"a report without its values", R"({"Host":"Page","Title":"Camera Wall","OuterWidth":"wide"})", false, 1007},
        {"longer than the link takes", tooLong, false, 1009},
    };
    // The longest message the link takes still goes through.
    {
        std::unique_ptr<PageClient> pPage = OpenPage("probe0");
        ASSERT_TRUE(pPage);
        QByteArray longest = R"({"MainType":999,"SubType":0,"MsgID":"longest","Pad":""})";
        longest.insert(longest.size() - 2, QByteArray(65535 - longest.size(), 'y'));
        ASSERT_EQ(longest.size(), 65535);
        pPage->SendText(longest);
        EXPECT_FALSE(pPage->WaitReply("longest").isEmpty()) << m_host.Output().right(3000).constData();
        pPage->Close();
        ASSERT_TRUE(m_host.WaitForOutput("page 1: program ended with status 0"));
    }
    int nPage = 1;
    for (const auto &c : cases) {
        ++nPage;
        std::unique_ptr<PageClient> pPage = OpenPage(QString("probe%1").arg(nPage));
        ASSERT_TRUE(pPage) << c.pName << "\n" << m_host.Output().constData();
        if (c.bBinary)
            pPage->SendBinary(c.message);
        else
            pPage->SendText(c.message);
        ASSERT_TRUE(pPage->WaitClosed()) << c.pName;
        EXPECT_EQ(pPage->CloseCode(), c.nCloseCode) << c.pName << ": " << qPrintable(pPage->CloseReason());
        EXPECT_TRUE(m_host.WaitForOutput(QString("page %1: program ended with status 0").arg(nPage).toUtf8()))
            << c.pName;
    }
    // Nothing of it reached a program: each logs every request it is given.
    const QByteArray output = m_host.Output();
    for (const char *pMarker : {"\"binary\"", "\"cut\"", "\"array\"", "\"long\"", "wide"}) {
        EXPECT_FALSE(output.contains(pMarker)) << pMarker;
    }
}

TEST_F(PageHostTest, TheHostsNotesInAFileOutliveTheProgramsItStarts)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    m_host.SetOutputFile(dir.filePath("host.txt"));
    ASSERT_TRUE(StartHost());
    // The program writes to the host's standard error: were it opened afresh, the file would lose what the host
    // wrote before.
    ASSERT_TRUE(OpenPage("first"));
    ASSERT_TRUE(OpenPage("second"));
    const QByteArray output = m_host.Output();
    for (const char *pNote : {"listening on ws://127.0.0.1:", "page 1: browser window", "page 1: program",
                              "page 2: browser window", "page 2: program"}) {
        EXPECT_TRUE(output.contains(pNote)) << pNote;
    }
    EXPECT_FALSE(output.contains('\0'));
}

TEST_F(PageHostTest, TheHostsEndClosesItsPagesAndTheirProgramsEndFirst)
{
    ASSERT_TRUE(StartHost());
    std::unique_ptr<PageClient> pPage = OpenPage("first");
    ASSERT_TRUE(pPage) << m_host.Output().constData();
    ASSERT_EQ(::kill(static_cast<pid_t>(m_host.Pid()), SIGTERM), 0);
    ASSERT_TRUE(pPage->WaitClosed());
    EXPECT_EQ(pPage->CloseCode(), 1001);
    EXPECT_EQ(pPage->CloseReason(), "the host is ending");
    ASSERT_TRUE(m_host.WaitExit());
    EXPECT_EQ(m_host.ExitCode(), 0);
    EXPECT_TRUE(m_host.Output().contains("page 1: program ended with status 0")) << m_host.Output().constData();
}

TEST_F(PageHostTest, APageWhoseTitleNamesNoWindowIsClosedWithTheReason)
{
    ASSERT_TRUE(StartHost());
    PageClient page;
    ASSERT_TRUE(page.Open(m_host.Port()));
    // The reason, cut to what a close frame carries, at a character's start.
    const QString strTitle = "Another Page " + QString(60, QChar(0x00E9));
    page.SendReport(strTitle, 1280, 800, 1280, 713, 1);
    page.SendText(Probe("waiting"));
    ASSERT_TRUE(page.WaitClosed());
    EXPECT_EQ(page.CloseCode(), 1008);
    EXPECT_TRUE(page.CloseReason().contains("Another Page")) << qPrintable(page.CloseReason());
    EXPECT_LE(page.CloseReason().toUtf8().size(), 123);
    EXPECT_FALSE(page.CloseReason().contains(QChar::ReplacementCharacter));
    EXPECT_TRUE(m_host.Output().contains("no browser window has the page's title")) << m_host.Output().constData();
    EXPECT_TRUE(m_host.ProgramPids().isEmpty());

    // Requests kept for a program not started yet are bounded.
    PageClient flood;
    ASSERT_TRUE(flood.Open(m_host.Port()));
    for (int i = 0; i < 1001; ++i)
        flood.SendText(Probe(QString("early%1").arg(i)));
    ASSERT_TRUE(flood.WaitClosed());
    EXPECT_EQ(flood.CloseCode(), 1008);
    EXPECT_TRUE(m_host.ProgramPids().isEmpty());
}
