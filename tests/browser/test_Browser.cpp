// The video over a real browser's page: Chromium on a private X server, on a test page that drives the program
// through the host's WebSocket mode, judged by the screen's pixels.

#include "tests/browser/BrowserRun.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestPatternCheck.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestClient.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace {

struct WindowCase
{
    const char *pName;
    bool bApp;
    bool bWindowManager;
};

std::ostream &operator<<(std::ostream &os, const WindowCase &c)
{
    return os << c.pName;
}

class BrowserWindowTest : public ::testing::TestWithParam<WindowCase>
{
};

// Starts the run with the options, or skips the test when a browser cannot be had here.
#define START_OR_SKIP(run, options)                                                                            \
    do {                                                                                                       \
        if (!(run).Available((options).bWindowManager))                                                       \
            GTEST_SKIP() << qPrintable((run).Why());                                                           \
        ASSERT_TRUE((run).Start(options)) << (run).Host().Output().right(4000).constData();                   \
    } while (0)

} // namespace

TEST_P(BrowserWindowTest, TheVideoLiesOverTheDivAndThePageIsUntouchedAroundIt)
{
    BrowserRun run;
    BrowserRun::Options options;
    options.bApp = GetParam().bApp;
    options.bWindowManager = GetParam().bWindowManager;
    START_OR_SKIP(run, options);
    const PageJudgement judgement = run.WaitGood();
    EXPECT_TRUE(judgement.Good()) << qPrintable(judgement.Text());
    EXPECT_EQ(judgement.rcDiv.size(), QSize(320, 180)) << qPrintable(judgement.Text());
}

INSTANTIATE_TEST_SUITE_P(Browser, BrowserWindowTest,
                         ::testing::Values(WindowCase{"NormalWindow", false, false}, WindowCase{"AppWindow", true, false},
                                           WindowCase{"UnderOpenbox", false, true}),
                         [](const ::testing::TestParamInfo<WindowCase> &info) { return info.param.pName; });

TEST(Browser, TheVideoFollowsThePagesZoom)
{
    BrowserRun run;
    START_OR_SKIP(run, BrowserRun::Options());
    ASSERT_TRUE(run.WaitGood().Good());
    // 110 % and then 125 %: whole pixels for the page's sizes, which are multiples of 4.
    ASSERT_TRUE(run.Keys({"ctrl+plus", "ctrl+plus"}));
    const PageJudgement judgement = run.WaitGood(1.25);
    EXPECT_TRUE(judgement.Good()) << qPrintable(judgement.Text());
    EXPECT_EQ(judgement.rcDiv.size(), QSize(400, 225)) << qPrintable(judgement.Text());
}

// A screen of scale 1.5 and the page at 80 % on it: the page's ratio is 1.2, its outer sizes stay at 1.5.
TEST(Browser, TheVideoLiesOverTheDivOnAScaledScreenAndFollowsItsZoom)
{
    BrowserRun run;
    BrowserRun::Options options;
    options.nXftDpi = 144;
    START_OR_SKIP(run, options);
    PageJudgement judgement = run.WaitGood(1.5);
    EXPECT_TRUE(judgement.Good()) << qPrintable(judgement.Text());
    EXPECT_EQ(judgement.rcDiv.size(), QSize(480, 270)) << qPrintable(judgement.Text());
    ASSERT_TRUE(run.Keys({"ctrl+minus", "ctrl+minus"}));
    judgement = run.WaitGood(1.2);
    EXPECT_TRUE(judgement.Good()) << qPrintable(judgement.Text());
    EXPECT_NEAR(judgement.rcDiv.width(), 384, 1) << qPrintable(judgement.Text());
    EXPECT_NEAR(judgement.rcDiv.height(), 216, 1) << qPrintable(judgement.Text());
}

TEST(Browser, TheVideoFollowsAScrollOfThePage)
{
    BrowserRun run;
    START_OR_SKIP(run, BrowserRun::Options());
    const PageJudgement before = run.WaitGood();
    ASSERT_TRUE(before.Good()) << qPrintable(before.Text());
    ASSERT_TRUE(run.Scroll(before.rcDiv.topLeft() + QPoint(before.rcDiv.width() + 60, 0), 2));
    PageJudgement after;
    EXPECT_TRUE(WaitUntil([&] {
        after = run.Judge();
        return after.Good() && after.rcDiv.top() < before.rcDiv.top();
    }, 30000)) << qPrintable(after.Text());
}

class BrowserMoveTest : public ::testing::TestWithParam<WindowCase>
{
};

// How fast it follows is a figure printed here (300 ms is the aim), not a condition: a loaded machine
// may take longer to run the test's own looks.
TEST_P(BrowserMoveTest, TheVideoFollowsAMoveOfTheBrowserWindow)
{
    BrowserRun run;
    BrowserRun::Options options;
    options.bWindowManager = GetParam().bWindowManager;
    START_OR_SKIP(run, options);
    const PageJudgement before = run.WaitGood();
    ASSERT_TRUE(before.Good()) << qPrintable(before.Text());
    const uint32_t browser = run.BrowserWindow();
    ASSERT_NE(browser, 0u);
    const QRect rcBrowser = run.X().RootGeometry(browser);
    const QPoint ptTo(rcBrowser.x() + 260, rcBrowser.y() + 140);
    QElapsedTimer timer;
    timer.start();
    run.X().Move(browser, ptTo);
    // The first look at the page in its new place, and the first where the video lies over it again.
    PageJudgement moved;
    PageJudgement judgement;
    qint64 nFollowedMs = -1;
    WaitUntil([&] {
        judgement = run.Judge();
        if (!judgement.bRingFound || judgement.rcDiv.topLeft() == before.rcDiv.topLeft())
            return false;
        if (!moved.bRingFound)
            moved = judgement;
        if (!judgement.Good())
            return false;
        nFollowedMs = timer.elapsed();
        return true;
    }, 30000);
    std::printf("figure: %s: the browser window moved by (260, 140); %d pixels of the div uncovered at the first "
                "look in its new place (%d pixels of the page covered around it); the video over it after %lld ms\n",
                GetParam().pName, moved.nUncovered, moved.nForeign, static_cast<long long>(nFollowedMs));
    ASSERT_GE(nFollowedMs, 0) << qPrintable(judgement.Text());
    EXPECT_EQ(judgement.rcDiv.topLeft() - before.rcDiv.topLeft(), ptTo - rcBrowser.topLeft())
        << qPrintable(judgement.Text());
}

INSTANTIATE_TEST_SUITE_P(Browser, BrowserMoveTest,
                         ::testing::Values(WindowCase{"NoWindowManager", false, false},
                                           WindowCase{"UnderOpenbox", false, true}),
                         [](const ::testing::TestParamInfo<WindowCase> &info) { return info.param.pName; });

TEST(Browser, TheVideoHidesAndShowsWithThePage)
{
    BrowserRun run;
    START_OR_SKIP(run, BrowserRun::Options());
    const PageJudgement shown = run.WaitGood();
    ASSERT_TRUE(shown.Good()) << qPrintable(shown.Text());
    const int nInside = (shown.rcDiv.width() - 4) * (shown.rcDiv.height() - 4);
    ASSERT_TRUE(run.Keys({"h"}));
    PageJudgement hidden;
    EXPECT_TRUE(WaitUntil([&] {
        hidden = run.Judge();
        return hidden.bRingFound && hidden.nUncovered == nInside && hidden.nForeign == 0;
    }, 30000)) << qPrintable(hidden.Text());
    ASSERT_TRUE(run.Keys({"s"}));
    const PageJudgement again = run.WaitGood();
    EXPECT_TRUE(again.Good()) << qPrintable(again.Text());
}

TEST(Browser, AnotherTabHidesTheVideoAndThePageBackShowsIt)
{
    BrowserRun run;
    START_OR_SKIP(run, BrowserRun::Options());
    const PageJudgement shown = run.WaitGood();
    ASSERT_TRUE(shown.Good()) << qPrintable(shown.Text());
    EXPECT_TRUE(WaitUntil([&] { return TestPattern::ShowsPattern(run.Grab().copy(shown.rcDiv)); }));
    // A new tab: the browser's title no longer names the page, and the video must not lie over the other tab.
    ASSERT_TRUE(run.Keys({"ctrl+t"}));
    EXPECT_TRUE(WaitUntil([&] {
        const QImage screen = run.Grab();
        return !run.Judge(screen).bRingFound && !TestPattern::ShowsPattern(screen.copy(shown.rcDiv));
    }));
    ASSERT_TRUE(run.Keys({"ctrl+w"}));
    const PageJudgement again = run.WaitGood();
    EXPECT_TRUE(again.Good()) << qPrintable(again.Text()) << run.Host().Output().right(6000).constData();
    EXPECT_EQ(again.rcDiv, shown.rcDiv);
    // A hidden tab's window sizes are its content area's; reported, they put the content at the window's corner:
    // the place is published once.
    const QByteArray output = run.Host().Output();
    EXPECT_EQ(output.count("page 1: content at "), 1) << output.right(6000).constData();
}

TEST(Browser, AClickIntoThePageUnderOpenboxLeavesTheVideoOnTop)
{
    BrowserRun run;
    BrowserRun::Options options;
    options.bWindowManager = true;
    START_OR_SKIP(run, options);
    const PageJudgement before = run.WaitGood();
    ASSERT_TRUE(before.Good()) << qPrintable(before.Text());
    const uint32_t browser = run.BrowserWindow();
    ASSERT_NE(browser, 0u);
    // Something else active first, so that the click activates (and raises) the browser.
    const uint32_t other = run.X().MakeWindow(QRect(1200, 700, 200, 200), "Another Application", "Other");
    run.X().Raise(other);
    ASSERT_TRUE(WaitUntil([&] { return run.X().ActiveWindow() == other; }, 30000));
    ASSERT_TRUE(run.Click(before.rcDiv.topLeft() + QPoint(before.rcDiv.width() + 60, 10)));
    ASSERT_TRUE(WaitUntil([&] { return run.X().ActiveWindow() == browser; }, 30000));
    // Whatever the window manager does after the click, the video stays over the div.
    const PageJudgement after = run.WaitGood();
    EXPECT_TRUE(after.Good()) << qPrintable(after.Text());
    run.X().Sync();
    EXPECT_TRUE(run.Judge().Good());
}

TEST(Browser, AReloadEndsThePagesProgramAndTheNewPageGetsItsOwn)
{
    BrowserRun run;
    START_OR_SKIP(run, BrowserRun::Options());
    const PageJudgement before = run.WaitGood();
    ASSERT_TRUE(before.Good()) << qPrintable(before.Text());
    ASSERT_TRUE(run.Keys({"F5"}));
    EXPECT_TRUE(run.Host().WaitForOutput("page 1: program ended with status 0", 1, 60000))
        << run.Host().Output().right(4000).constData();
    EXPECT_TRUE(run.Host().WaitForOutput("page 2: program", 1, 60000)) << run.Host().Output().right(4000).constData();
    EXPECT_TRUE(WaitUntil([&] { return run.Host().ProgramPids().size() == 2; }));
    const PageJudgement after = run.WaitGood();
    EXPECT_TRUE(after.Good()) << qPrintable(after.Text());
    EXPECT_EQ(after.rcDiv, before.rcDiv);
}

TEST(Browser, ClosingTheTabEndsTheProgramWithStatus0)
{
    BrowserRun run;
    START_OR_SKIP(run, BrowserRun::Options());
    ASSERT_TRUE(run.WaitGood().Good());
    ASSERT_TRUE(run.Keys({"ctrl+w"}));
    EXPECT_TRUE(run.Host().WaitForOutput("page 1: program ended with status 0", 1, 60000))
        << run.Host().Output().right(4000).constData();
}

TEST(Browser, ClosingTheBrowserEndsTheProgramWithStatus0)
{
    BrowserRun run;
    START_OR_SKIP(run, BrowserRun::Options());
    ASSERT_TRUE(run.WaitGood().Good());
    run.StopBrowser();
    EXPECT_TRUE(run.Host().WaitForOutput("page 1: program ended with status 0", 1, 60000))
        << run.Host().Output().right(4000).constData();
}

// The test page served over HTTP: from this machine's own address it is served; under another name (which the
// browser is told lies here) the host refuses it, and no program is started for it.
TEST(Browser, APageFromAnotherOriginIsRefusedAndOneFromThisMachineIsServed)
{
    QFile file(QUORRIN_SOURCE_DIR "/tests/browser/page.html");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    TestHttpServer server;
    ASSERT_TRUE(server.Listen());
    TestHttpServer::Response page;
    page.body = file.readAll();
    page.contentType = "text/html; charset=utf-8";
    server.SetResponse("/page.html", page);
    const QString strPort = server.HostPort().section(':', 1);

    BrowserRun foreign;
    BrowserRun::Options options;
    options.strPageBase = "http://viewer.example:" + strPort;
    options.browserArgs << "--host-resolver-rules=MAP viewer.example 127.0.0.1";
    options.bWaitForVideo = false;
    START_OR_SKIP(foreign, options);
    EXPECT_TRUE(foreign.Host().WaitForOutput(
        QString("refused a page from origin \"http://viewer.example:%1\" (403)").arg(strPort).toUtf8(), 1, 60000))
        << foreign.Host().Output().right(4000).constData();
    EXPECT_FALSE(foreign.Host().Output().contains("connected from origin"));
    EXPECT_TRUE(foreign.Host().ProgramPids().isEmpty());

    BrowserRun local;
    options = BrowserRun::Options();
    options.strPageBase = "http://127.0.0.1:" + strPort;
    START_OR_SKIP(local, options);
    const PageJudgement judgement = local.WaitGood();
    EXPECT_TRUE(judgement.Good()) << qPrintable(judgement.Text());
}
