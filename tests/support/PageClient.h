#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QWebSocket;

// A page's end of the host's WebSocket, as a browser's script holds it: the origin it sends, the text and
// binary messages it sends, every message that comes and the close that ends it. Every wait processes the
// test thread's events until its message or state has come; nothing sleeps.
class PageClient
{
public:
    explicit PageClient(const QString &strOrigin = "null");
    ~PageClient();
    PageClient(const PageClient &) = delete;
    PageClient &operator=(const PageClient &) = delete;

    // True once connected; false when refused, closed or timed out.
    bool Open(quint16 nPort, int nTimeoutMs = 30000);
    void SendText(const QByteArray &utf8);
    void SendBinary(const QByteArray &data);
    // The page's report: {"Host":"Page","Title":...} with the window's sizes in CSS pixels.
    void SendReport(const QString &strTitle, double fOuterWidth, double fOuterHeight, double fInnerWidth,
                    double fInnerHeight, double fDevicePixelRatio, double fScreenX = 0, double fScreenY = 0);

    // The first message not taken yet that satisfies the predicate (taken then); empty when none came in time.
    QByteArray WaitMessage(const std::function<bool(const QByteArray &)> &pred, int nTimeoutMs = 30000);
    // The first message not taken yet whose "MsgID" is the text.
    QByteArray WaitReply(const QString &strMsgId, int nTimeoutMs = 30000);
    QList<QByteArray> Messages() const { return m_messages; }

    bool WaitClosed(int nTimeoutMs = 30000);
    bool IsClosed() const { return m_bClosed; }
    // The close code and reason the host sent (valid once closed).
    int CloseCode() const { return m_nCloseCode; }
    QString CloseReason() const { return m_strCloseReason; }
    // Closes as a page that goes does.
    void Close();

private:
    std::unique_ptr<QWebSocket> m_pSocket;
    QList<QByteArray> m_messages;
    QList<bool> m_taken;
    bool m_bConnected = false;
    bool m_bClosed = false;
    int m_nCloseCode = 0;
    QString m_strCloseReason;
};
