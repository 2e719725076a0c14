// The plug-in window over another application's real X window, as over a browser: the program runs on a private
// X server with the window system's backend that reads the server, a plain window stands in for the browser
// (its title, its class and the content rectangle the host publishes on it), and what the test judges is what
// the X server holds: where the plug-in's window lies, whether it is mapped, what it is stacked over.

#include "tests/e2e/LoginFixture.h"
#include "tests/support/HostedPlugin.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestClient.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <iostream>
#include <memory>

namespace {

// Where the stand-in browser lies, where its page's content area lies inside it, where the page's div lies in
// that area.
const QRect kBrowser(100, 50, 800, 640);
const QRect kContent(0, 40, 800, 600);
const QRect kRegion(20, 30, 320, 180);
// The place a user would see as right: within 2 pixels on every side.
constexpr int kSlack = 2;

bool Near(const QRect &a, const QRect &b)
{
    return std::abs(a.left() - b.left()) <= kSlack && std::abs(a.top() - b.top()) <= kSlack &&
           std::abs(a.right() - b.right()) <= kSlack && std::abs(a.bottom() - b.bottom()) <= kSlack;
}

// The region's pixels that the window does not cover.
qint64 Uncovered(const QRect &region, const QRect &window)
{
    const QRect covered = region.intersected(window);
    return qint64(region.width()) * region.height() - qint64(covered.width()) * covered.height();
}

std::string Text(const QRect &r)
{
    return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

class OverXWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!m_display.Started())
            GTEST_SKIP() << m_display.Why().toStdString();
        m_pX = std::make_unique<XTestClient>(m_display.Name());
        ASSERT_TRUE(m_pX->Connected());
    }

    void TearDown() override
    {
        m_pPlugin.reset();
        if (m_pWindowManager) {
            m_pWindowManager->terminate();
            m_pWindowManager->waitForFinished(HostedPlugin::kWaitMs);
        }
    }

    // Starts a window manager (openbox); false when there is none on the machine.
    bool StartWindowManager()
    {
        const QString strOpenbox = QStandardPaths::findExecutable("openbox");
        if (strOpenbox.isEmpty())
            return false;
        m_pWindowManager = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", m_display.Name());
        m_pWindowManager->setProcessEnvironment(env);
        m_pWindowManager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_pWindowManager->start(strOpenbox, {"--sm-disable"});
        return m_pWindowManager->waitForStarted(HostedPlugin::kWaitMs) &&
               WaitUntil([&] { return m_pX->HasWindowManager(); }, HostedPlugin::kWaitMs);
    }

    // The stand-in browser, with its content area published.
    void MakeBrowser()
    {
        m_browser = m_pX->MakeWindow(kBrowser, "Web Viewer - Chromium", "Chromium", 0x20a040);
        ASSERT_NE(m_browser, 0u);
        m_pX->SetContentRect(m_browser, kContent);
        // A window manager that has only just taken the screen may drop a map request made meanwhile: asked
        // again until the window is up.
        ASSERT_TRUE(WaitUntil(
            [&] {
                if (m_pX->Viewable(m_browser))
                    return true;
                m_pX->Map(m_browser);
                return false;
            },
            HostedPlugin::kWaitMs));
    }

    // The program started with the browser's window id, on the X server's backend, logged in; on a Windows
    // version of that number when one is given (7, 0x90, embeds the window as a child of the browser's).
    void StartAndLogIn(int nWindowsVersion = 0)
    {
        HostedPlugin::Options options;
        options.strWndHandle = QString::number(m_browser, 16);
        m_pPlugin = std::make_unique<HostedPlugin>(options);
        m_pPlugin->SetEnv("QUORRIN_WINDOW_SYSTEM", "x11");
        if (nWindowsVersion)
            m_pPlugin->SetEnv("QUORRIN_WINDOWS_VERSION", QString::number(nWindowsVersion));
        m_display.Use(*m_pPlugin);
        ASSERT_TRUE(m_pPlugin->Start());
        const HostMessage reply = m_pPlugin->Request(LoginByAddress("login"));
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply["Ret"].asInt(), 100);
        // The content area was found below the browser's window.
        EXPECT_TRUE(reply["adjustBytool"].asBool());
    }

    void Page(int nType, const QRect &region)
    {
        Json::Value request = HostedPlugin::NewRequest(12, nType, "pos");
        request["Pos"]["Left"] = region.left();
        request["Pos"]["Top"] = region.top();
        request["Pos"]["Width"] = region.width();
        request["Pos"]["Height"] = region.height();
        ASSERT_EQ(m_pPlugin->Request(request)["Ret"].asInt(), 100);
    }

    // Where the region lies on the screen while the browser's window is at that place.
    QRect Expected(const QPoint &browser, const QRect &content = kContent) const
    {
        return kRegion.translated(browser + content.topLeft());
    }

    // The plug-in's one viewable window, once it is shown; 0 when none is.
    uint32_t WaitForShownWindow()
    {
        uint32_t window = 0;
        WaitUntil([&] { return (window = m_pX->ViewableWindowOf(m_pPlugin->ProgramPid())) != 0; },
                  HostedPlugin::kWaitMs);
        return window;
    }

    bool WaitForPlace(uint32_t window, const QRect &expected)
    {
        return WaitUntil([&] { return Near(m_pX->RootGeometry(window), expected); }, HostedPlugin::kWaitMs);
    }

    // Over the region wherever the browser's window is when the test looks (a window manager may move it in
    // steps).
    bool WaitForPlaceOverBrowser(uint32_t window)
    {
        return WaitUntil([&] { return Near(m_pX->RootGeometry(window), Expected(m_pX->RootGeometry(m_browser).topLeft())); },
                         HostedPlugin::kWaitMs);
    }

    bool WaitForViewable(uint32_t window, bool bViewable)
    {
        return WaitUntil([&] { return m_pX->Viewable(window) == bViewable; }, HostedPlugin::kWaitMs);
    }

    PrivateDisplay m_display;
    std::unique_ptr<XTestClient> m_pX;
    std::unique_ptr<QProcess> m_pWindowManager;
    std::unique_ptr<HostedPlugin> m_pPlugin;
    uint32_t m_browser = 0;
};

// Both ways of embedding: a window of its own owned by the browser's and moved by the move timer (Windows
// 10), and a child window of the browser's (Windows 7).
class OverXWindowEmbedded : public OverXWindow, public ::testing::WithParamInterface<int>
{
};

INSTANTIATE_TEST_SUITE_P(Embedding, OverXWindowEmbedded, ::testing::Values(0xc0, 0x90),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param == 0x90 ? std::string("ChildOfTheBrowserWindow")
                                                       : std::string("OwnedByTheBrowserWindow");
                         });

TEST_P(OverXWindowEmbedded, LiesOverTheContentAreaAndFollowsTheBrowserWindowAndThePage)
{
    MakeBrowser();
    StartAndLogIn(GetParam());
    Page(2, kRegion);
    const uint32_t window = WaitForShownWindow();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(WaitForPlace(window, Expected(kBrowser.topLeft())))
        << Text(m_pX->RootGeometry(window)) << " for " << Text(Expected(kBrowser.topLeft()));
    EXPECT_FALSE(m_pPlugin->Output().contains("m_hCurBrowseWnd is invalid window"));
    // In sight: a window of its own is stacked above the browser's, a child lies inside it.
    if (GetParam() == 0x90) {
        EXPECT_EQ(m_pX->Parent(window), m_browser);
    } else {
        const std::vector<uint32_t> stacking = m_pX->RootChildren();
        EXPECT_GT(std::find(stacking.begin(), stacking.end(), window), std::find(stacking.begin(), stacking.end(), m_browser));
    }

    // The user moves the browser's window, a few times: the video follows (on the move timer, or with its
    // parent), at its size.
    QPoint moved;
    std::vector<qint64> follows;
    for (const QPoint &to : {QPoint(260, 170), QPoint(40, 300), QPoint(500, 20), QPoint(510, 25), QPoint(260, 170)}) {
        moved = to;
        QElapsedTimer followed;
        followed.start();
        m_pX->Move(m_browser, moved);
        ASSERT_TRUE(WaitForPlace(window, Expected(moved)))
            << Text(m_pX->RootGeometry(window)) << " for " << Text(Expected(moved));
        follows.push_back(followed.elapsed());
        EXPECT_EQ(Uncovered(Expected(moved), m_pX->RootGeometry(window)), 0) << Text(m_pX->RootGeometry(window));
    }
    std::sort(follows.begin(), follows.end());
    std::cout << "[ figures  ] " << (GetParam() == 0x90 ? "child" : "owned") << " window, " << follows.size()
              << " moves of the browser window: followed in " << follows[follows.size() / 2] << " ms (median), "
              << follows.back() << " ms (most); 0 pixels of the region uncovered once followed" << std::endl;

    // The page's content area moves inside the window (a toolbar appears): the owned window follows it on its
    // move timer; the child window when the page, resized, places the video again.
    const QRect content(4, 87, 792, 549);
    m_pX->SetContentRect(m_browser, content);
    if (GetParam() == 0x90)
        Page(4, kRegion);
    ASSERT_TRUE(WaitForPlace(window, Expected(moved, content))) << Text(m_pX->RootGeometry(window));

    // The page hides and shows the video.
    Page(1, QRect());
    EXPECT_TRUE(WaitForViewable(window, false));
    Page(2, kRegion);
    EXPECT_TRUE(WaitForViewable(window, true));
    EXPECT_TRUE(WaitForPlace(window, Expected(moved, content)));

    // The browser shows another tab (its title is that tab's), then the page's again.
    m_pX->SetTitle(m_browser, "New Tab - Chromium");
    EXPECT_TRUE(WaitForViewable(window, false));
    m_pX->SetTitle(m_browser, "Web Viewer - Chromium");
    EXPECT_TRUE(WaitForViewable(window, true));
    EXPECT_TRUE(WaitForPlace(window, Expected(moved, content)));

    // The browser is hidden (minimized) and comes back.
    m_pX->Unmap(m_browser);
    EXPECT_TRUE(WaitForViewable(window, false));
    m_pX->Map(m_browser);
    EXPECT_TRUE(WaitForViewable(window, true));
    EXPECT_TRUE(WaitForPlace(window, Expected(moved, content)));

    ASSERT_TRUE(m_pPlugin->Finish());
    EXPECT_EQ(m_pPlugin->ExitCode(), 0);
}

TEST_F(OverXWindow, WindowHasItsSizeAndPlaceBeforeItIsMapped)
{
    MakeBrowser();
    m_pX->WatchRootChildren();
    StartAndLogIn();
    // The parent timer has seen the content area visible and refused to show a window the page has not asked
    // for: the show below is the one that maps the window.
    ASSERT_TRUE(m_pPlugin->WaitForLog("can't show window reason:ShowPlugin:0,BrowseClientVisible:1"));
    Page(2, kRegion);
    const uint32_t window = WaitForShownWindow();
    ASSERT_NE(window, 0u);

    QRect before;
    bool bMapped = false;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const XTestClient::Event &event : m_pX->Events()) {
                if (event.window != window || bMapped)
                    continue;
                if (event.kind == XTestClient::Event::Map)
                    bMapped = true;
                else if (event.kind != XTestClient::Event::Unmap)
                    before = event.rect;
            }
            return bMapped;
        },
        HostedPlugin::kWaitMs));
    EXPECT_TRUE(Near(before, Expected(kBrowser.topLeft())))
        << "mapped at " << Text(before) << ", asked for " << Text(Expected(kBrowser.topLeft()));
}

TEST_F(OverXWindow, UnderAWindowManagerStaysAboveTheBrowserWhenTheBrowserIsRaised)
{
    if (!StartWindowManager())
        GTEST_SKIP() << "openbox is not installed (package openbox): no window manager to test under";
    MakeBrowser();
    const uint32_t other = m_pX->MakeWindow({0, 0, 300, 300}, "Other", "Other", 0x808080);
    StartAndLogIn();
    Page(2, kRegion);
    const uint32_t window = WaitForShownWindow();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(WaitForPlaceOverBrowser(window))
        << Text(m_pX->RootGeometry(window)) << " for " << Text(Expected(m_pX->RootGeometry(m_browser).topLeft()));
    EXPECT_EQ(m_pX->TransientFor(window), m_browser);

    const auto stackedOver = [&](uint32_t upper, uint32_t lower) {
        const std::vector<uint32_t> stacking = m_pX->ClientStacking();
        const auto itUpper = std::find(stacking.begin(), stacking.end(), upper);
        const auto itLower = std::find(stacking.begin(), stacking.end(), lower);
        return itUpper != stacking.end() && itLower != stacking.end() && itUpper > itLower;
    };
    const auto above = [&] { return stackedOver(window, m_browser); };
    // Another application comes to the front, over the video too; then the user brings the browser back.
    m_pX->Raise(other);
    ASSERT_TRUE(WaitUntil([&] { return m_pX->ActiveWindow() == other; }, HostedPlugin::kWaitMs));
    EXPECT_TRUE(WaitUntil([&] { return stackedOver(other, window) && above(); }, HostedPlugin::kWaitMs));
    m_pX->Raise(m_browser);
    EXPECT_TRUE(WaitUntil([&] { return m_pX->ActiveWindow() == m_browser && above(); }, HostedPlugin::kWaitMs));

    // Minimized and brought back: the video goes and comes back with the browser, above it.
    m_pX->Iconify(m_browser);
    EXPECT_TRUE(WaitUntil([&] { return !m_pX->Viewable(m_browser) && !m_pX->Viewable(window); }, HostedPlugin::kWaitMs));
    m_pX->Raise(m_browser);
    EXPECT_TRUE(WaitUntil([&] { return m_pX->Viewable(window) && above(); }, HostedPlugin::kWaitMs));
    EXPECT_TRUE(WaitForPlaceOverBrowser(window));

    // The manager's frame moves with the browser: followed as without one.
    const QPoint browser = m_pX->RootGeometry(m_browser).topLeft();
    m_pX->Move(m_browser, browser + QPoint(120, 60));
    ASSERT_TRUE(WaitUntil([&] { return m_pX->RootGeometry(m_browser).topLeft() != browser; }, HostedPlugin::kWaitMs));
    EXPECT_TRUE(WaitForPlaceOverBrowser(window))
        << Text(m_pX->RootGeometry(window)) << " for " << Text(Expected(m_pX->RootGeometry(m_browser).topLeft()));
}

TEST_F(OverXWindow, UnderAWindowManagerComesBackWhenHiddenWhileMinimized)
{
    if (!StartWindowManager())
        GTEST_SKIP() << "openbox is not installed (package openbox): no window manager to test under";
    MakeBrowser();
    StartAndLogIn();
    Page(2, kRegion);
    const uint32_t window = WaitForShownWindow();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(WaitForPlaceOverBrowser(window));
    ASSERT_TRUE(m_pX->Managed(window));

    // The manager minimizes the video with the browser; the program sees the browser gone and withdraws its
    // window. Restored, the browser brings the video back over it, and both stay up.
    m_pX->Iconify(m_browser);
    ASSERT_TRUE(WaitUntil([&] { return !m_pX->Viewable(m_browser) && !m_pX->Managed(window); }, HostedPlugin::kWaitMs));
    m_pX->Raise(m_browser);
    EXPECT_TRUE(WaitUntil([&] { return m_pX->Viewable(m_browser) && m_pX->Viewable(window); }, HostedPlugin::kWaitMs))
        << "browser viewable " << m_pX->Viewable(m_browser) << ", video viewable " << m_pX->Viewable(window);
    EXPECT_TRUE(WaitForPlaceOverBrowser(window));
}

} // namespace
