// plugin-host: drives the plug-in program as the browser's host does, for tests and demonstrations.

#include "tools/plugin-host/PageWindows.h"
#include "tools/plugin-host/HostScript.h"
#include "tools/plugin-host/PageServer.h"
#include "tools/plugin-host/PluginHost.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The signal handler writes to element 0 and the event loop reads from element 1; socketpair in
// main fills both.
int g_signalFds[2] = {-1, -1};

// write is allowed inside a signal handler. Putting SIGINT and SIGTERM back to their default
// action means a second signal ends the process without waiting.
void OnStopSignal(int)
{
    // Only what a signal handler may do: the event loop reads it. A second signal ends the host at once.
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalFds[0], &c, 1);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

void Usage()
{
    std::fprintf(stderr,
                 "usage: plugin-host [--server NAME] [--requests FILE|-] [--idle-ms N] [--keep-open] [--timeout-ms N]\n"
                 "                   -- PROGRAM [ARG...]\n"
                 "Starts PROGRAM with the arguments ({server} stands for the server name), sends each request line\n"
                 "(JSON; from FILE or standard input) as a frame, and prints every message received as one line.\n"
                 "Empty lines and lines starting with '#' are not sent; '#sleep N' pauses N ms, '#wait N' waits until\n"
                 "N messages have come in all, '#close' closes the link. After the last request the link is closed once no message came for --idle-ms (default 1500),\n"
                 "unless --keep-open. The exit status is the program's.\n"
                 "\n"
                 "       plugin-host --websocket PORT [--origin ORIGIN]... -- PROGRAM [ARG...]\n"
                 "Serves the pages of the browsers of this X display on ws://127.0.0.1:PORT (0: a free port, printed):\n"
                 "each page gets a program of its own once its first report names its browser window ({browser} in\n"
                 "the arguments, hexadecimal); its requests go to the program and the program's messages to it, as\n"
                 "text messages. Pages from the origins \"null\", http://127.0.0.1[:port] and http://localhost[:port]\n"
                 "are served, and those that --origin names.\n");
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    PluginHost::Options options;
    HostScript::Options script;
    PageServer::Options pages;
    bool bWebSocket = false;
    int i = 1;
    for (; i < argc; ++i) {
        const char *pArg = argv[i];
        // Takes the option's value. A missing value prints the usage and exits with status 2.
        auto next = [&]() -> QString {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return QString::fromLocal8Bit(argv[++i]);
        };
        // Everything after "--" is the program and its arguments.
        if (!std::strcmp(pArg, "--")) {
            ++i;
            break;
        } else if (!std::strcmp(pArg, "--server")) {
            options.strServerName = next();
        } else if (!std::strcmp(pArg, "--requests")) {
            script.strRequestFile = next();
        } else if (!std::strcmp(pArg, "--idle-ms")) {
            script.nIdleMs = next().toInt();
        } else if (!std::strcmp(pArg, "--timeout-ms")) {
            script.nTimeoutMs = next().toInt();
        } else if (!std::strcmp(pArg, "--websocket")) {
            bool bOk = false;
            const uint nPort = next().toUInt(&bOk);
            // The port must be between 0 and 65535; 0 lets the system choose one.
            if (!bOk || nPort > 65535) {
                Usage();
                return 2;
            }
            pages.nPort = static_cast<quint16>(nPort);
            bWebSocket = true;
        } else if (!std::strcmp(pArg, "--origin")) {
            pages.extraOrigins << next();
        } else if (!std::strcmp(pArg, "--keep-open")) {
            script.bKeepOpen = true;
        } else {
            Usage();
            return 2;
        }
    }
    // Without a program name after the options, the host prints the usage and exits with status 2.
    if (i >= argc) {
        Usage();
        return 2;
    }
    options.strProgram = QString::fromLocal8Bit(argv[i++]);
    for (; i < argc; ++i)
        options.args << QString::fromLocal8Bit(argv[i]);

    // The program and its arguments become the session options. windows and server live in this
    // block, so they outlast app.exec().
    if (bWebSocket) {
        pages.session.strProgram = options.strProgram;
        pages.session.args = options.args;
        PageWindows windows;
        // Without an X display no browser window could be found, so the host does not start.
        if (!windows.IsOpen()) {
            std::fprintf(stderr, "plugin-host: %s\n", windows.Why().toLocal8Bit().constData());
            return 2;
        }
        PageServer server(pages, windows);
        if (!server.Start())
            return 2;
        // SIGINT and SIGTERM close every page as the host's end and wait for their programs to end.
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFds) != 0)
            return 2;
        // The notifier on the read end turns the handler's byte into a call on the event loop.
        QSocketNotifier stopNotifier(g_signalFds[1], QSocketNotifier::Read);
        QObject::connect(&stopNotifier, &QSocketNotifier::activated, [&] {
            char c = 0;
            [[maybe_unused]] const ssize_t n = ::read(g_signalFds[1], &c, 1);
            // Disabled after the first byte, so Shutdown runs only once.
            stopNotifier.setEnabled(false);
            server.Shutdown();
        });
        // The host exits with status 0 once every page's program has ended.
        QObject::connect(&server, &PageServer::shutDownSig, &app, [] { QCoreApplication::exit(0); });
        // The handlers are installed only after the socket pair exists, so the handler always has
        // a descriptor to write to.
        std::signal(SIGINT, OnStopSignal);
        std::signal(SIGTERM, OnStopSignal);
        return app.exec();
    }

    PluginHost host(options);
    HostScript runner(&host, script);
    // runner.Start runs first; if it fails, the program is never launched.
    if (!runner.Start() || !host.Start())
        return 2;
    return app.exec();
}
