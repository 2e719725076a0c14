#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;

// The host tool in its WebSocket mode, run as a user runs it, on an X display: it serves the pages of that
// display's browsers and starts a program for each. Its notes and the programs' output are read from its
// standard error.
//
//   PageHost host;
//   ASSERT_TRUE(host.Start(display.Name(), {"--origin", "http://viewer"}, {"1", "{server}", app.Path(), "{browser}"},
//                          app.Program()));
//   ... a page connects to host.Port() ...
//   EXPECT_TRUE(host.WaitForOutput("program ended with status 0"));
class PageHost
{
public:
    PageHost();
    // Ends the host (its programs are killed with it).
    ~PageHost();
    PageHost(const PageHost &) = delete;
    PageHost &operator=(const PageHost &) = delete;

    // A variable of the host's (and so its programs') environment, on top of the test's own (before Start).
    void SetEnv(const QString &strName, const QString &strValue);
    // Its standard output and error go to this file instead of a pipe (before Start).
    void SetOutputFile(const QString &strPath) { m_strOutputFile = strPath; }
    // True once the host listens; its port is then Port().
    bool Start(const QString &strDisplay, const QStringList &hostArgs, const QStringList &programArgs,
               const QString &strProgram);
    quint16 Port() const { return m_nPort; }
    qint64 Pid() const;

    // Its standard output and error so far.
    QByteArray Output();
    // Waits until the output holds the text nCount times.
    bool WaitForOutput(const QByteArray &text, int nCount = 1, int nTimeoutMs = 30000);
    // Waits for the host to end; its exit code then (-1 when it ended by a signal).
    bool WaitExit(int nTimeoutMs = 30000);
    int ExitCode() const;
    // The process ids of the programs it said it started, in order.
    QList<qint64> ProgramPids();

private:
    std::unique_ptr<QProcess> m_pProcess;
    QProcessEnvironment m_env;
    QByteArray m_output;
    QString m_strOutputFile;
    quint16 m_nPort = 0;
};
