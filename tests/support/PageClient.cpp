/*
 * Runs a WebSocket client on the test thread. The constructor wires the socket's signals to flags
 * and to a list of received texts, and m_taken holds a taken flag for each text at the same index.
 * The waits run WaitUntil over that state. A message handed out by WaitMessage is marked taken and
 * is never returned again, though Messages still lists it.
 */
#include "tests/support/PageClient.h"

#include "tests/support/WaitUntil.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QWebSocket>

PageClient::PageClient(const QString &strOrigin)
    : m_pSocket(std::make_unique<QWebSocket>(strOrigin))
{
    QObject::connect(m_pSocket.get(), &QWebSocket::connected, [this] { m_bConnected = true; });
    QObject::connect(m_pSocket.get(), &QWebSocket::disconnected, [this] {
        m_bClosed = true;
        // The close code and reason are copied when the disconnect arrives, so CloseCode and
        // CloseReason stay readable afterwards.
        m_nCloseCode = m_pSocket->closeCode();
        m_strCloseReason = m_pSocket->closeReason();
    });
    QObject::connect(m_pSocket.get(), &QWebSocket::textMessageReceived, [this](const QString &strText) {
        m_messages << strText.toUtf8();
        // This keeps m_taken the same length as m_messages, because WaitMessage indexes both with
        // one index.
        m_taken << false;
    });
}

PageClient::~PageClient()
{
    // Every connection is cut first, so the abort cannot run the lambdas above, which capture
    // this, while the object is being destroyed.
    m_pSocket->disconnect();
    m_pSocket->abort();
}

bool PageClient::Open(quint16 nPort, int nTimeoutMs)
{
    m_pSocket->open(QUrl(QString("ws://127.0.0.1:%1/").arg(nPort)));
    // The wait also stops when the socket falls back to unconnected, as after a refused
    // connection, and the result is then false.
    WaitUntil([this] { return m_bConnected || m_bClosed || m_pSocket->state() == QAbstractSocket::UnconnectedState; },
              nTimeoutMs);
    return m_bConnected && !m_bClosed;
}

void PageClient::SendText(const QByteArray &utf8)
{
    m_pSocket->sendTextMessage(QString::fromUtf8(utf8));
    m_pSocket->flush();
}

void PageClient::SendBinary(const QByteArray &data)
{
    m_pSocket->sendBinaryMessage(data);
    m_pSocket->flush();
}

void PageClient::SendReport(const QString &strTitle, double fOuterWidth, double fOuterHeight, double fInnerWidth,
                            double fInnerHeight, double fDevicePixelRatio, double fScreenX, double fScreenY)
{
    QJsonObject report{{"Host", "Page"},
                       {"Title", strTitle},
                       {"ScreenX", fScreenX},
                       {"ScreenY", fScreenY},
                       {"OuterWidth", fOuterWidth},
                       {"OuterHeight", fOuterHeight},
                       {"InnerWidth", fInnerWidth},
                       {"InnerHeight", fInnerHeight},
                       {"DevicePixelRatio", fDevicePixelRatio}};
    SendText(QJsonDocument(report).toJson(QJsonDocument::Compact));
}

QByteArray PageClient::WaitMessage(const std::function<bool(const QByteArray &)> &pred, int nTimeoutMs)
{
    QByteArray found;
    WaitUntil([&] {
        // The scan runs oldest first, so of several matches the earliest one not yet taken is
        // returned; on timeout found stays empty.
        for (int i = 0; i < m_messages.size(); ++i)
            if (!m_taken[i] && pred(m_messages[i])) {
                m_taken[i] = true;
                found = m_messages[i];
                return true;
            }
        return false;
    }, nTimeoutMs);
    return found;
}

QByteArray PageClient::WaitReply(const QString &strMsgId, int nTimeoutMs)
{
    return WaitMessage([&](const QByteArray &text) {
        const QJsonDocument document = QJsonDocument::fromJson(text);
        // Text that is not a JSON object never matches, so such a message stays untaken.
        return document.isObject() && document.object().value("MsgID").toString() == strMsgId;
    }, nTimeoutMs);
}

bool PageClient::WaitClosed(int nTimeoutMs)
{
    return WaitUntil([this] { return m_bClosed; }, nTimeoutMs);
}

void PageClient::Close()
{
    m_pSocket->close();
}
