#pragma once

#include "tests/support/PageHost.h"
#include "tests/support/PluginAppDir.h"
#include "tests/support/PrivateDisplay.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>

class QProcess;
class XTestClient;

// What the screen shows of the test page (tests/browser/page.html): the video's div, found by the ring of its own
// colour around it, and how well the program's video lies over it.
struct PageJudgement
{
    bool bRingFound = false; // and of the size the zoom gives it
    QRect rcDiv;            // where the div lies on the screen
    int nUncovered = 0;     // pixels of the div (less 2 on every side) where the page shows through
    int nForeign = 0;       // pixels outside the div (plus 2 on every side), up to 20 beyond the ring, not the page's
    bool Good() const { return bRingFound && nUncovered == 0 && nForeign == 0; }
    QString Text() const;
    QString strPicture;     // where the screen was kept when it was judged bad for good
};

// A real browser on a private X server, on the test page, with the host in WebSocket mode and the program it
// starts for the page:
//
//   BrowserRun run;
//   if (!run.Available()) GTEST_SKIP() << run.Why();
//   ASSERT_TRUE(run.Start(BrowserRun::Options()));     // the video shown over the div, one channel playing
//   EXPECT_TRUE(run.WaitGood()) << run.Judge().Text();
//
// Everything is waited for by looking again (the screen, the host's output), never by sleeping.
class BrowserRun
{
public:
    struct Options
    {
        bool bApp = false;            // an --app window (no tab strip, no toolbar)
        bool bWindowManager = false;  // openbox on the display first
        int nXftDpi = 0;              // the screen's scale for the browser and the program (Xft.dpi); 0: none
        QString strPageBase;          // where the test page is opened from ("http://..."); empty: its file
        QStringList browserArgs;      // more for the browser's command line
        bool bWaitForVideo = true;    // Start waits until the page's channel is open
        QRect rcWindow = QRect(0, 0, 900, 700);
    };

    BrowserRun();
    ~BrowserRun();
    BrowserRun(const BrowserRun &) = delete;
    BrowserRun &operator=(const BrowserRun &) = delete;

    // Chromium, xdotool (and openbox when asked), Xvfb and ffmpeg are there; else Why() says what is missing.
    bool Available(bool bWindowManager = false);
    QString Why() const { return m_strWhy; }

    // Starts it all and (unless told not to) waits until the page has logged in, shown the video and opened its
    // channel.
    bool Start(const Options &options);

    PageHost &Host() { return m_host; }
    XTestClient &X() { return *m_pX; }
    QString Display() const { return m_display.Name(); }
    uint32_t BrowserWindow();
    qint64 ProgramPid();
    bool BrowserRunning() const;
    void StopBrowser();

    // The whole screen as the server holds it now.
    QImage Grab() const;
    // The page's zoom as the ring's size shows it (1 at 100 %).
    PageJudgement Judge(const QImage &screen, double fZoom = 1) const;
    PageJudgement Judge(double fZoom = 1) const { return Judge(Grab(), fZoom); }
    // Judges the screen again and again until it is good; the last judgement. A screen that never was is kept
    // as a picture in the temporary folder (named in the judgement's text) for whoever looks into it.
    PageJudgement WaitGood(double fZoom = 1, int nTimeoutMs = 30000) const;

    // Keys and clicks as a user gives them (xdotool, through the server's test extension).
    bool Keys(const QStringList &keys);
    bool Click(const QPoint &point);
    bool Scroll(const QPoint &point, int nClicks);

private:
    bool Tool(const QStringList &args);

    PrivateDisplay m_display;
    PluginAppDir m_app;
    PageHost m_host;
    std::unique_ptr<XTestClient> m_pX;
    std::unique_ptr<QProcess> m_pWindowManager;
    std::unique_ptr<QProcess> m_pBrowser;
    QString m_strProfile;
    QString m_strWhy;
};
