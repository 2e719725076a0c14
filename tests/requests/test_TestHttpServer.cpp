// The tests' update-server stand-in, fetched from with Qt's network access manager as the version checks do.

#include "tests/support/TestHttpServer.h"
#include "tests/support/WaitUntil.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Upper bound in milliseconds for each WaitUntil. A wait that runs out fails the assertion around
// it.
constexpr int kWaitMs = 30000;

// A reply and the body gathered from it so far. bFinished is set once finished fires.
struct Fetch
{
    // In every test the Fetch objects are declared after the manager, so their replies are deleted
    // before the manager that made them.
    std::unique_ptr<QNetworkReply> pReply;
    QByteArray body;
    bool bFinished = false;
};

// Starts the GET and returns at once. The body fills only as Qt signals fire, which happens only
// while the thread's event loop runs.
std::unique_ptr<Fetch> Get(QNetworkAccessManager &manager, const QString &strUrl, bool bVerifyPeer = false)
{
    QNetworkRequest request{QUrl(strUrl)};
    // Peer checks are turned off for https unless asked for. The server's certificate fails
    // verification, as CertificateIsRefusedWhenThePeerIsVerified shows.
    if (!bVerifyPeer && strUrl.startsWith("https")) {
        QSslConfiguration ssl = request.sslConfiguration();
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        request.setSslConfiguration(ssl);
    }
    auto pFetch = std::make_unique<Fetch>();
    pFetch->pReply.reset(manager.get(request));
    // The raw pointer is captured because the unique_ptr is moved out on return, while the heap
    // object stays put.
    Fetch *pRaw = pFetch.get();
    // Each piece is appended as it arrives, so a partial body such as the stalled one can be seen
    // before finished fires.
    QObject::connect(pRaw->pReply.get(), &QNetworkReply::readyRead, [pRaw] { pRaw->body += pRaw->pReply->readAll(); });
    QObject::connect(pRaw->pReply.get(), &QNetworkReply::finished, [pRaw] {
        // Whatever is still unread is taken before the flag is set, so a finished Fetch holds its
        // whole body.
        pRaw->body += pRaw->pReply->readAll();
        pRaw->bFinished = true;
    });
    return pFetch;
}

int Status(const Fetch &fetch)
{
    // Gives 0 when no HTTP status came back, since toInt of an invalid QVariant is 0.
    return fetch.pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

TEST(TestHttpServer, AnswersStatusesAndBodiesOverHttpAndHttps)
{
    // The same checks run for both schemes, each with its own server.
    for (TestHttpServer::Scheme eScheme : {TestHttpServer::Http, TestHttpServer::Https}) {
        TestHttpServer server(eScheme);
        ASSERT_TRUE(server.Listen());
        server.SetResponse("/ocx/version.ini", {200, "[Tool]\nversion=2.0.0.0\n"});
        server.SetResponse("/web/WebVersion.txt", {503, "busy"});
        QNetworkAccessManager manager;

        // Answered with the /ocx/version.ini response, so responses match on the path without the
        // query, while Requests keeps the full target with the query.
        const auto pOk = Get(manager, server.Url("/ocx/version.ini?lang=zh"));
        const auto pBusy = Get(manager, server.Url("/web/WebVersion.txt"));
        // No response set for this path: the server answers 404, which Qt reports as
        // ContentNotFoundError.
        const auto pMissing = Get(manager, server.Url("/nothing"));
        ASSERT_TRUE(WaitUntil([&] { return pOk->bFinished && pBusy->bFinished && pMissing->bFinished; }, kWaitMs));
        EXPECT_EQ(pOk->pReply->error(), QNetworkReply::NoError) << pOk->pReply->errorString().toStdString();
        EXPECT_EQ(Status(*pOk), 200);
        EXPECT_EQ(pOk->body, QByteArray("[Tool]\nversion=2.0.0.0\n"));
        EXPECT_EQ(Status(*pBusy), 503);
        // Qt counts a 503 as an error, yet the body still arrives.
        EXPECT_NE(pBusy->pReply->error(), QNetworkReply::NoError);
        EXPECT_EQ(pBusy->body, QByteArray("busy"));
        EXPECT_EQ(Status(*pMissing), 404);
        EXPECT_EQ(pMissing->pReply->error(), QNetworkReply::ContentNotFoundError);

        QList<QByteArray> targets;
        for (const TestHttpServer::Request &request : server.Requests()) {
            targets << request.target;
            EXPECT_EQ(request.method, QByteArray("GET"));
            EXPECT_TRUE(request.headers.contains("Host: 127.0.0.1:" + QByteArray::number(server.serverPort())));
        }
        // The three requests may reach the server in any order, so the targets are sorted before
        // comparing.
        std::sort(targets.begin(), targets.end());
        EXPECT_EQ(targets, (QList<QByteArray>{"/nothing", "/ocx/version.ini?lang=zh", "/web/WebVersion.txt"}));
    }
}

TEST(TestHttpServer, CertificateIsRefusedWhenThePeerIsVerified)
{
    TestHttpServer server(TestHttpServer::Https);
    ASSERT_TRUE(server.Listen());
    server.SetResponse("/v", {200, "x"});
    QNetworkAccessManager manager;
    // With verification on, the handshake fails and no body is delivered.
    const auto pFetch = Get(manager, server.Url("/v"), true);
    ASSERT_TRUE(WaitUntil([&] { return pFetch->bFinished; }, kWaitMs));
    EXPECT_EQ(pFetch->pReply->error(), QNetworkReply::SslHandshakeFailedError);
    EXPECT_TRUE(pFetch->body.isEmpty());
}

TEST(TestHttpServer, SlowCutClosedAndNeverAnsweringConnections)
{
    for (TestHttpServer::Scheme eScheme : {TestHttpServer::Http, TestHttpServer::Https}) {
        TestHttpServer server(eScheme);
        ASSERT_TRUE(server.Listen());
        // Slow sends the body in nPieces parts spaced nDelayMs apart: here 17 bytes in 3 parts, 20
        // ms apart.
        TestHttpServer::Response slow{200, "Version:V1.0.2.5\n"};
        slow.eMode = TestHttpServer::Slow;
        slow.nPieces = 3;
        slow.nDelayMs = 20;
        server.SetResponse("/slow", slow);
        // The second piece would come after an hour: the reply stays open with the first one.
        TestHttpServer::Response stalled{200, "first-second"};
        stalled.eMode = TestHttpServer::Slow;
        stalled.nPieces = 2;
        // One hour in milliseconds, far beyond any wait in this test.
        stalled.nDelayMs = 3600 * 1000;
        server.SetResponse("/stalled", stalled);
        TestHttpServer::Response cut{200, "0123456789abcdef"};
        cut.eMode = TestHttpServer::Cut;
        // Cut sends only the first nCutBytes and then closes: body "0123" and
        // RemoteHostClosedError.
        cut.nCutBytes = 4;
        server.SetResponse("/cut", cut);
        // Close drops the connection without any response.
        TestHttpServer::Response closed;
        closed.eMode = TestHttpServer::Close;
        server.SetResponse("/closed", closed);
        TestHttpServer::Response never;
        // Never reads the request and then says nothing.
        never.eMode = TestHttpServer::Never;
        server.SetResponse("/never", never);
        QNetworkAccessManager manager;

        const auto pSlow = Get(manager, server.Url("/slow"));
        const auto pCut = Get(manager, server.Url("/cut"));
        const auto pClosed = Get(manager, server.Url("/closed"));
        const auto pNever = Get(manager, server.Url("/never"));
        const auto pStalled = Get(manager, server.Url("/stalled"));
        // Only the three replies that end are waited for here. The never-answered and stalled ones
        // are checked below.
        ASSERT_TRUE(WaitUntil([&] { return pSlow->bFinished && pCut->bFinished && pClosed->bFinished; }, kWaitMs));
        EXPECT_EQ(pSlow->pReply->error(), QNetworkReply::NoError);
        EXPECT_EQ(pSlow->body, QByteArray("Version:V1.0.2.5\n"));
        EXPECT_EQ(pCut->pReply->error(), QNetworkReply::RemoteHostClosedError);
        EXPECT_EQ(pCut->body, QByteArray("0123"));
        EXPECT_EQ(pClosed->pReply->error(), QNetworkReply::RemoteHostClosedError);

        // "first-" is the first of the two parts of the 12-byte body, and the reply is still open.
        ASSERT_TRUE(WaitUntil([&] { return pStalled->body == "first-"; }, kWaitMs));
        EXPECT_FALSE(pStalled->bFinished);
        // The request reached the server, which holds the connection without a word.
        ASSERT_TRUE(WaitUntil([&] {
            for (const TestHttpServer::Request &request : server.Requests())
                if (request.target == "/never")
                    return true;
            return false;
        }, kWaitMs));
        EXPECT_FALSE(pNever->bFinished);
        // The answered ones close; the client may keep a spare connection it never asked anything on, so the
        // connections are told apart by what was asked on them.
        EXPECT_TRUE(WaitUntil([&] { return server.OpenTargets() == QList<QByteArray>{"/never", "/stalled"}; }, kWaitMs))
            << server.OpenTargets().join(' ').toStdString();
        for (Fetch *pFetch : {pNever.get(), pStalled.get()}) {
            // abort emits finished at once, so bFinished is checked with no wait, and the error
            // becomes OperationCanceledError.
            pFetch->pReply->abort();
            EXPECT_TRUE(pFetch->bFinished);
            EXPECT_EQ(pFetch->pReply->error(), QNetworkReply::OperationCanceledError);
        }
        // Once both replies are aborted, the server sees no connection left with a target on it.
        EXPECT_TRUE(WaitUntil([&] { return server.OpenTargets().isEmpty(); }, kWaitMs));
    }
}
