/*
 * Drives the request dispatcher through ManageHarness: each test sends request text, waits with
 * Sync or WaitForMessages, then checks the replies in Messages and, through LogCapture, the log.
 * The cases cover the reply envelope and when no reply is sent, replies coming in request order,
 * text cut at a zero byte, secrets masked in the log, CutMessage's UTF-8 bound, which send flag
 * logs, and the event a device disconnect sends.
 */
#include "requests/CPluginManage.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManageHarness.h"

#include <gtest/gtest.h>

TEST(Dispatcher, RepliesAndSilences)
{
    struct Case
    {
        const char *pRequest;
        const char *pReply;   // nullptr: no reply
        bool bError;          // "can not analyze json" logged
    };
    // Nested past the reader's limit: the reader gives up with an exception.
    const std::string strDeep = "{\"MainType\":1,\"MsgID\":" + std::string(5000, '[') + "}";
    // Every expected reply echoes MainType as Msg, MsgID as MsgID and SubType as SubMsg, whatever
    // their JSON type, with null where a field is absent, and keys appear in alphabetical order.
    // Requests with MainType 0, no MainType, or unreadable text get no reply and no error line. A
    // string MainType, a top-level array, a value past 32 bits or too deep nesting get no reply
    // but log the error.
    const Case cases[] = {
        {"{\"MainType\":1,\"MsgID\":5}", "{\"Msg\":1,\"MsgID\":5,\"Ret\":1020,\"SubMsg\":null}\n", false},
        {"{\"MainType\":7,\"SubType\":3,\"MsgID\":\"abc\"}", "{\"Msg\":7,\"MsgID\":\"abc\",\"Ret\":1020,\"SubMsg\":3}\n", false},
        {"{\"MainType\":35,\"SubType\":0}", "{\"Msg\":35,\"MsgID\":null,\"Ret\":1020,\"SubMsg\":0}\n", false},
        {"{\"MainType\":-4}", "{\"Msg\":-4,\"MsgID\":null,\"Ret\":1020,\"SubMsg\":null}\n", false},
        {"{\"MainType\":99,\"SubType\":\"x\",\"MsgID\":[1]}", "{\"Msg\":99,\"MsgID\":[1],\"Ret\":1020,\"SubMsg\":\"x\"}\n", false},
        // Comments are allowed in requests.
        {"{\"MainType\":13 /* c */, \"MsgID\":1}", "{\"Msg\":13,\"MsgID\":1,\"Ret\":1020,\"SubMsg\":null}\n", false},
        {"{\"MainType\":0,\"MsgID\":1}", nullptr, false},
        {"{\"SubType\":4}", nullptr, false},
        {"not json at all", nullptr, false},
        {"{\"MainType\":\"8\"}", nullptr, true},
        {"[1,2,3]", nullptr, true},
        {"{\"MainType\":4294967296}", nullptr, true},
        {strDeep.c_str(), nullptr, true},
        // A handler that cannot read a field answers that the request failed, its envelope as far as it reads.
        {"{\"MainType\":24,\"SubType\":0,\"MsgID\":1,\"Channel\":0,\"Step\":\"1\"}",
         "{\"Msg\":24,\"MsgID\":1,\"Ret\":1016,\"SubMsg\":0}\n", true},
        {"{\"MainType\":2,\"SubType\":\"1\",\"MsgID\":[2]}", "{\"Msg\":2,\"MsgID\":[2],\"Ret\":1016,\"SubMsg\":\"1\"}\n", true},
        {"{\"MainType\":19,\"SubType\":{\"c\":3},\"MsgID\":3}", "{\"Channel\":{\"c\":3},\"Msg\":19,\"MsgID\":3,\"Ret\":1016}\n", true},
    };
    for (const Case &c : cases) {
        // A fresh harness and log capture for each case, so replies and log lines from one case
        // are not counted in the next.
        ManageHarness harness;
        LogCapture log;
        harness.Send(QString::fromUtf8(c.pRequest));
        harness.Sync();
        const QStringList messages = harness.Messages();
        if (c.pReply) {
            // ASSERT ends the case on a count mismatch before messages[0] is indexed.
            ASSERT_EQ(messages.size(), 1) << c.pRequest;
            EXPECT_EQ(messages[0].toStdString(), c.pReply);
        } else {
            EXPECT_TRUE(messages.isEmpty()) << c.pRequest;
        }
        EXPECT_EQ(log.Contains("can not analyze json"), c.bError) << c.pRequest;
        // Every request, even unreadable or too deeply nested ones, is logged exactly once on
        // receipt.
        EXPECT_EQ(log.Count("RecvWeb msg="), 1);
    }
}

TEST(Dispatcher, RequestsAreHandledOneAtATimeInOrder)
{
    ManageHarness harness;
    // Fifty requests go out back to back with no Sync between them, so replies must come one per
    // request and in the order sent.
    for (int i = 0; i < 50; ++i)
        harness.Send(QString("{\"MainType\":1,\"MsgID\":%1}").arg(i));
    ASSERT_TRUE(harness.WaitForMessages(50));
    const QStringList messages = harness.Messages();
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(messages[i].contains(QString("\"MsgID\":%1,").arg(i))) << messages[i].toStdString();
}

TEST(Dispatcher, RequestTextIsCutAtItsFirstZeroByte)
{
    ManageHarness harness;
    // Only the text before QChar(0) is parsed, so the garbage after it neither breaks the parse
    // nor changes the reply.
    harness.Send(QString::fromUtf8("{\"MainType\":1,\"MsgID\":2}") + QChar(0) + "garbage that would not parse");
    harness.Sync();
    ASSERT_EQ(harness.Messages().size(), 1);
    EXPECT_EQ(harness.Messages()[0].toStdString(), "{\"Msg\":1,\"MsgID\":2,\"Ret\":1020,\"SubMsg\":null}\n");
}

TEST(Dispatcher, SecretsNeverReachTheLog)
{
    ManageHarness harness;
    LogCapture log;
    harness.Send("{\"MainType\":1,\"Device\":{\"Password\":\"hunter2\",\"tcsToken\":\"tok-123\"},\"AppSecret\":\"s3\",\"AppKey\":\"k4\"}");
    harness.Sync();
    ASSERT_TRUE(harness.WaitForMessages(1));
    for (const QString &strLine : log.Lines()) {
        // The closing quote after the two short values keeps them from matching inside unrelated
        // log text.
        for (const char *pSecret : {"hunter2", "tok-123", "s3\"", "k4\""})
            EXPECT_FALSE(strLine.contains(pSecret)) << strLine.toStdString();
    }
    // The masked form shows the request itself was logged, not just left out.
    EXPECT_TRUE(log.Contains("\"Password\":\"***\""));
}

TEST(Dispatcher, CutMessageKeepsWholeCharacters)
{
    struct Case { QString strText; int nExpectedBytes; };
    // CutMessage keeps at most 65535 UTF-8 bytes and ends on a whole character. With a leading
    // 'a', 1 + 3k ≤ 65535 allows 21844 euro signs, giving 65533 bytes. The zero byte stops
    // "ab\0cd" at 2.
    const Case cases[] = {
        {QString(70000, 'a'), 65535},
        {QString(32768, QChar(0x00e9)), 65534},          // two-byte characters: the last whole one ends at 65534
        {QString(21846, QChar(0x20ac)), 65535},          // three-byte characters: 21845 of them fill 65535 exactly
        {QString(21846, QChar(0x20ac)).prepend('a'), 65533},
        {"short", 5},
        {QString("ab") + QChar(0) + "cd", 2},
    };
    for (const Case &c : cases) {
        const QByteArray cut = CPluginManage::CutMessage(c.strText);
        EXPECT_EQ(cut.size(), c.nExpectedBytes);
        // A character split by the cut would decode to a replacement and re-encode to different
        // bytes.
        EXPECT_EQ(QString::fromUtf8(cut).toUtf8(), cut) << "the cut split a character";
    }
}

TEST(Dispatcher, SendLogsOnlyWithFlagOne)
{
    ManageHarness harness;
    LogCapture log;
    // All three messages are sent, as WaitForMessages(3) shows, but only flag 1 puts the text in
    // the log.
    harness.Manage()->sendWebSocketMsg("{\"quiet\":0}", 0);
    harness.Manage()->sendWebSocketMsg("{\"kind\":2}", 2);
    harness.Manage()->sendWebSocketMsg("{\"loud\":1}", 1);
    ASSERT_TRUE(harness.WaitForMessages(3));
    EXPECT_FALSE(log.Contains("quiet"));
    EXPECT_FALSE(log.Contains("kind"));
    EXPECT_TRUE(log.Contains("{\"loud\":1}"));
}

TEST(Dispatcher, DeviceDisconnectSendsOneEvent)
{
    ManageHarness harness;
    LogCapture log;
    // Called directly with login id, IP, port and the manage object. It sends exactly one event
    // with Ret 100 and logs IP, login and port.
    CPluginManage::DisconnectFunction(12, "10.0.0.9", 34567, harness.Manage());
    ASSERT_TRUE(harness.WaitForMessages(1));
    EXPECT_EQ(harness.Messages()[0].toStdString(), "{\"MainEvent\":5,\"Ret\":100,\"SubEvent\":0}\n");
    EXPECT_TRUE(log.Contains("Device Disconnect IP=10.0.0.9 LoginID=12 Port=34567"));
}
