// The user32 calls answered from a real X server: another client's windows as the server holds them, and the
// content area that the host publishes on the browser's window, on a private X server.

#include "platform/winapi.h"
#include "standin/windows/WindowSystem.h"
#include "standin/windows/X11Windows.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/XTestClient.h"

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Widens an X window id to pointer width and reinterprets it as a handle. Id 0 becomes the null
// handle.
HWND H(uint32_t window) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(window)); }

QString ClassOf(HWND hWnd)
{
    char szClass[128] = {};
    // The count the call returns bounds the string, so the text ends where the call says rather
    // than at a terminator.
    const int n = GetClassNameA(hWnd, szClass, sizeof szClass);
    return QString::fromLocal8Bit(szClass, n);
}

QString WideTitle(HWND hWnd)
{
    WCHAR szTitle[256] = {};
    const int n = GetWindowTextW(hWnd, szTitle, 256);
    return QString::fromUtf16(szTitle, n);
}

QPoint ScreenOrigin(HWND hWnd)
{
    POINT pt{0, 0};
    // Mapping client point (0, 0) into desktop coordinates yields where the window's client area
    // starts on screen.
    MapWindowPoints(hWnd, GetDesktopWindow(), &pt, 1);
    return QPoint(pt.x, pt.y);
}

// RECT holds edges and QRect holds an origin and a size, so edges 100, 90, 900, 690 give
// QRect(100, 90, 800, 600).
QRect Rect(const RECT &rc) { return QRect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top); }

class X11WindowsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without the private X server, every test here is skipped with the reason it gave, rather
        // than failed.
        if (!m_display.Started())
            GTEST_SKIP() << m_display.Why().toStdString();
        m_pX = std::make_unique<XTestClient>(m_display.Name());
        ASSERT_TRUE(m_pX->Connected());
        // The test client and the window system under test join the same display, so the windows
        // the client makes are the ones the user32 calls see.
        ASSERT_TRUE(X11Windows::Instance().Connect(m_display.Name().toLocal8Bit()));
        // The X11 path is switched on only after both connections succeed, and TearDown switches
        // it back.
        WindowSystem::UseX11(true);
    }
    void TearDown() override { WindowSystem::UseX11(false); }

    // Declared before m_pX, so it is destroyed after it: the test client's connection closes
    // before the private server goes.
    PrivateDisplay m_display;
    std::unique_ptr<XTestClient> m_pX;
};

TEST_F(X11WindowsTest, BrowserWindowAndItsContentAreaAreFoundAsThePluginSearchesThem)
{
    const uint32_t browser = m_pX->MakeWindow({100, 50, 800, 640}, QString::fromUtf8("Web Viewer \xE2\x80\x94 Chromium"), "Chromium");
    const uint32_t toolbar = m_pX->MakeChild(browser, {0, 0, 800, 40});
    ASSERT_NE(browser, 0u);
    const HWND hBrowser = H(browser);

    EXPECT_TRUE(IsWindow(hBrowser));
    EXPECT_EQ(ClassOf(hBrowser), "Chromium");
    EXPECT_EQ(WideTitle(hBrowser), QString::fromUtf8("Web Viewer \xE2\x80\x94 Chromium"));
    EXPECT_EQ(GetParent(hBrowser), nullptr);
    // The lambda lets GetClientRect's out parameter be used inside one expression. The client area
    // starts at 0, 0 with the window's full size.
    EXPECT_EQ(Rect([&] { RECT rc{}; GetClientRect(hBrowser, &rc); return rc; }()), QRect(0, 0, 800, 640));
    EXPECT_EQ(ScreenOrigin(hBrowser), QPoint(100, 50));

    // Before the host publishes the content area, the browser's only child is its own X child.
    EXPECT_EQ(GetWindow(hBrowser, GW_CHILD), H(toolbar));
    EXPECT_EQ(GetParent(H(toolbar)), hBrowser);

    // Publishing the rectangle makes a new handle appear as the browser's first child, ahead of
    // the toolbar, as the sibling checks below confirm.
    m_pX->SetContentRect(browser, {0, 40, 800, 600});
    const HWND hContent = GetWindow(hBrowser, GW_CHILD);
    ASSERT_NE(hContent, nullptr);
    EXPECT_NE(hContent, H(toolbar));
    EXPECT_TRUE(IsWindow(hContent));
    EXPECT_EQ(ClassOf(hContent), "Chrome_RenderWidgetHostHWND");
    EXPECT_EQ(GetParent(hContent), hBrowser);
    EXPECT_EQ(GetWindow(hContent, GW_HWNDNEXT), H(toolbar));
    EXPECT_EQ(GetWindow(H(toolbar), GW_HWNDPREV), hContent);
    // Browser origin plus the rectangle's offset: (100, 50) + (0, 40) = (100, 90).
    EXPECT_EQ(ScreenOrigin(hContent), QPoint(100, 90));
    POINT pt{0, 0};
    MapWindowPoints(hContent, hBrowser, &pt, 1);
    EXPECT_EQ(QPoint(pt.x, pt.y), QPoint(0, 40));
    RECT rc{};
    ASSERT_TRUE(GetClientRect(hContent, &rc));
    EXPECT_EQ(Rect(rc), QRect(0, 0, 800, 600));
    ASSERT_TRUE(GetWindowRect(hContent, &rc));
    EXPECT_EQ(Rect(rc), QRect(100, 90, 800, 600));
    EXPECT_TRUE(IsWindowVisible(hContent));

    // The browser moves, the page reports a new place: the content area follows both.
    m_pX->Move(browser, {300, 200});
    m_pX->SetContentRect(browser, {4, 87, 792, 549});
    // (300, 200) + (4, 87) = (304, 287), and the same handle follows both the move and the new
    // report.
    EXPECT_EQ(ScreenOrigin(hContent), QPoint(304, 287));
    ASSERT_TRUE(GetClientRect(hContent, &rc));
    EXPECT_EQ(Rect(rc), QRect(0, 0, 792, 549));

    // Hidden with its browser; gone with the page's report.
    m_pX->Unmap(browser);
    EXPECT_FALSE(IsWindowVisible(hBrowser));
    EXPECT_FALSE(IsWindowVisible(hContent));
    EXPECT_EQ(GetWindowLongPtr(hBrowser, GWL_STYLE) & WS_VISIBLE, 0);
    m_pX->Map(browser);
    EXPECT_TRUE(IsWindowVisible(hContent));
    EXPECT_NE(GetWindowLongPtr(hBrowser, GWL_STYLE) & WS_VISIBLE, 0);
    // Removing the report invalidates the content handle and leaves the toolbar as the first child
    // again.
    m_pX->DeleteContentRect(browser);
    EXPECT_FALSE(IsWindow(hContent));
    EXPECT_EQ(ClassOf(hContent), "");
    EXPECT_EQ(GetWindow(hBrowser, GW_CHILD), H(toolbar));

    m_pX->Destroy(browser);
    EXPECT_FALSE(IsWindow(hBrowser));
    EXPECT_FALSE(IsWindow(H(toolbar)));
}

TEST_F(X11WindowsTest, ContentAreaKeepsItsPlaceInTheBrowserWhileTheBrowserIsDragged)
{
    const uint32_t browser = m_pX->MakeWindow({100, 50, 800, 640}, "Web Viewer - Chromium", "Chromium");
    m_pX->SetContentRect(browser, {0, 40, 800, 600});
    const HWND hContent = GetWindow(H(browser), GW_CHILD);
    ASSERT_NE(hContent, nullptr);

    // Another client drags the window about while the plug-in asks where the content lies in it.
    std::atomic<bool> bStop{false};
    std::thread dragger([&] {
        // The dragger opens its own connection, so its moves reach the server as another client's
        // requests while this thread queries.
        XTestClient user(m_display.Name());
        for (int i = 0; !bStop.load(); ++i)
            user.Move(browser, QPoint(100 + i % 300, 50 + i % 200));
    });
    int nWrong = 0;
    QPoint wrong;
    // The loop makes at most 2000 queries and stops at the first wrong answer. The offset inside
    // the browser does not depend on where the browser is, so anything but (0, 40) counts as
    // wrong.
    for (int i = 0; i < 2000 && !nWrong; ++i) {
        POINT pt{0, 0};
        MapWindowPoints(hContent, H(browser), &pt, 1);
        if (QPoint(pt.x, pt.y) != QPoint(0, 40)) {
            ++nWrong;
            wrong = QPoint(pt.x, pt.y);
        }
    }
    // The flag must be set before the join, because the dragger loops until it sees it.
    bStop = true;
    dragger.join();
    EXPECT_EQ(nWrong, 0) << "the content area at " << wrong.x() << "," << wrong.y() << " in its browser";
}

TEST_F(X11WindowsTest, HandlesThatNameNoWindowAreRefused)
{
    const uint32_t browser = m_pX->MakeWindow({10, 10, 200, 100}, "Web Viewer", "Chromium");
    m_pX->SetContentRect(browser, {0, 0, 200, 100});
    const uint32_t gone = m_pX->MakeWindow({10, 10, 50, 50}, "gone", "Other");
    m_pX->Destroy(gone);
    const uintptr_t nBrowser = browser;
    // A content handle of a window that publishes nothing, of one that is gone, ids X never hands out, and
    // handles that only look like one in their low 32 bits.
    const uintptr_t cases[] = {0, gone, 0x40000000u | gone, 0x40000000u | m_pX->Root(), 0x1FFFFFFF, 0x20000000u | nBrowser,
                               0x80000000u | nBrowser, (uintptr_t{1} << 32) | nBrowser, ~uintptr_t{0}};
    for (uintptr_t nHandle : cases) {
        const HWND hWnd = reinterpret_cast<HWND>(nHandle);
        SCOPED_TRACE(QString::number(nHandle, 16).toStdString());
        // Every case must fail every query: it gets no window, class, rectangle, visibility, child
        // or parent.
        EXPECT_FALSE(IsWindow(hWnd));
        EXPECT_EQ(ClassOf(hWnd), "");
        RECT rc{1, 2, 3, 4};
        EXPECT_FALSE(GetWindowRect(hWnd, &rc));
        EXPECT_FALSE(IsWindowVisible(hWnd));
        EXPECT_EQ(GetWindow(hWnd, GW_CHILD), nullptr);
        EXPECT_EQ(GetParent(hWnd), nullptr);
    }
    // The same high-bit form on a browser that publishes a content area is accepted, so the
    // refusals above come from the window and not from the bit pattern alone.
    EXPECT_TRUE(IsWindow(reinterpret_cast<HWND>(0x40000000u | nBrowser)));
}

TEST_F(X11WindowsTest, TitleFallsBackToWmNameAndForegroundIsTheFocusedTopLevelWithoutAManager)
{
    const uint32_t first = m_pX->MakeWindow({0, 0, 300, 200}, "New Tab - Chromium", "Chromium");
    const uint32_t second = m_pX->MakeWindow({400, 0, 300, 200}, "Other", "Other");
    const uint32_t inner = m_pX->MakeChild(second, {10, 10, 50, 50});
    // A client that writes only WM_NAME.
    m_pX->SetTitle(first, QString::fromUtf8("Web Viewer \xC3\xA9 - Chromium"), true);
    // With only WM_NAME written, the wide title still comes back with its non-ASCII characters
    // intact.
    EXPECT_EQ(WideTitle(H(first)), QString::fromUtf8("Web Viewer \xC3\xA9 - Chromium"));

    m_pX->Focus(first);
    EXPECT_EQ(GetForegroundWindow(), H(first));
    m_pX->Focus(inner);
    // Focus on a child makes its top-level window the foreground one.
    EXPECT_EQ(GetForegroundWindow(), H(second));

    // The top-level windows in stacking order, the top first, from the desktop.
    const HWND hTop = GetWindow(GetDesktopWindow(), GW_CHILD);
    // second, made after first, is expected on top, and GW_HWNDNEXT walks downward through the
    // stack.
    EXPECT_EQ(hTop, H(second));
    EXPECT_EQ(GetWindow(H(second), GW_HWNDNEXT), H(first));
    EXPECT_EQ(GetWindow(H(first), GW_HWNDPREV), H(second));
    m_pX->Raise(first);
    EXPECT_EQ(GetWindow(GetDesktopWindow(), GW_CHILD), H(first));
}

TEST_F(X11WindowsTest, ScreenScaleIsTheServersXftDpi)
{
    // GetDC(nullptr) gives the screen's device context, which is released before the horizontal
    // DPI is returned.
    const auto dpi = [] {
        const HDC hDC = GetDC(nullptr);
        const int n = GetDeviceCaps(hDC, LOGPIXELSX);
        ReleaseDC(nullptr, hDC);
        return n;
    };
    // Unset, set as toolkits set it, a fraction, and nonsense.
    const struct
    {
        const char *pResources;
        int nDpi;
    } cases[] = {{nullptr, 96}, {"Xft.dpi:\t144\nXft.antialias:\t1\n", 144}, {"*.foreground: black\nXft.dpi: 120.4\n", 120},
                 {"Xft.dpi:\tlarge\n", 96}, {"Xft.dpi:\t0\n", 96}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pResources ? c.pResources : "(none)");
        m_pX->SetRootResources(c.pResources);
        EXPECT_EQ(dpi(), c.nDpi);
    }
}

} // namespace
