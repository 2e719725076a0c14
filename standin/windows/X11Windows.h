#pragma once

#include "standin/windows/WindowSystem.h"
#include "standin/windows/X11Server.h"

#include <QByteArray>
#include <QPointer>

#include <map>
#include <mutex>

class QWidget;

// The user32 calls answered from the real X server, for a real browser. A handle is an X window id: the
// browser's windows are answered from the server as it stands at each call (class from WM_CLASS, title from
// _NET_WM_NAME or WM_NAME, geometry with a window manager's frame as the non-client part, visibility from the
// map state, the foreground from _NET_ACTIVE_WINDOW or else the input focus). The browser's content area has no
// X window: it appears as a child of the browser's window, of the class the plug-in searches for, while the
// host publishes its rectangle on that window (_QUORRIN_CONTENT_RECT: x, y, width, height inside the window);
// its handle is the browser window's id with bit 30 set, which no X id has.
//
// The plug-in's own windows are its widgets, found by their native handle on the GUI thread and answered from
// Qt, as the simulated tree answers them. Their owner is the window they are transient for, so that a window
// manager keeps them above the browser; their style is kept here.
class X11Windows : public WindowSystem
{
public:
    static X11Windows &Instance();

    // Connects to the display (empty: DISPLAY) and forgets what it kept of the plug-in's windows; false when
    // there is no such display.
    bool Connect(const QByteArray &display);
    X11Server &Server() { return m_server; }

    static HWND ContentHandle(uint32_t browser);

    bool IsWindow(HWND hWnd) override;
    bool ClassName(HWND hWnd, QString &strClass) override;
    bool Title(HWND hWnd, QString &strTitle) override;
    HWND Relative(HWND hWnd, UINT uCmd) override;
    HWND Parent(HWND hWnd) override;
    HWND SetParent(HWND hWnd, HWND hNewParent, bool &bOk) override;
    LONG_PTR GetLong(HWND hWnd, int nIndex, bool &bOk) override;
    LONG_PTR SetLong(HWND hWnd, int nIndex, LONG_PTR nValue, bool &bOk) override;
    bool SetPos(HWND hWnd, HWND hInsertAfter, int x, int y, int cx, int cy, UINT uFlags) override;
    bool BringToTop(HWND hWnd) override;
    bool ClientOrigin(HWND hWnd, QPoint &origin) override;
    bool ClientOffset(HWND hFrom, HWND hTo, QPoint &offset) override;
    bool WindowRect(HWND hWnd, QRect &rect) override;
    bool ClientSize(HWND hWnd, QSize &size) override;
    bool IsVisible(HWND hWnd) override;
    bool Invalidate(HWND hWnd) override;
    HWND Foreground() override;
    bool SetForegroundWindow(HWND hWnd) override;
    HWND Desktop() const override;
    DWORD ThreadOf(HWND hWnd, DWORD *pProcessId) override;
    QWindow *MakeForeignParent(HWND hWnd) override;
    int ScreenDpi() override;

private:
    // What the plug-in's window carries beside what Qt knows of it.
    struct PluginRecord
    {
        LONG_PTR nStyle = 0;
        HWND hOwner = nullptr;
        // The owner as a Qt window, the widget's transient parent; a child of the widget, which frees it.
        QPointer<QWindow> pOwnerWindow;
    };

    X11Windows() = default;

    X11Server &Connected();             // connected at first use
    static uint32_t Xid(HWND hWnd);     // 0 when the handle is no X id
    // The browser window whose content area the handle names, while it is published; 0 otherwise.
    uint32_t ContentOf(HWND hWnd, QRect *pRect = nullptr);
    // The X window whose inside a handle's client area lies in, and where in it; false for a plug-in window or a
    // handle that names nothing.
    bool ServerPlace(HWND hWnd, uint32_t &window, QPoint &offset);
    // The plug-in's widget with that native handle (on the GUI thread only), and its record.
    static QWidget *PluginWidget(HWND hWnd);
    PluginRecord &Record(QWidget *pWidget);
    // A top-level window: a window manager's client, or a child of the root.
    bool IsTopLevel(uint32_t window);
    // The window's siblings, itself among them, the top first; the content area first among the browser's
    // children.
    std::vector<HWND> Siblings(HWND hWnd);
    void SetOwner(QWidget *pWidget, HWND hOwner);

    X11Server m_server;
    std::once_flag m_connectOnce;
    std::mutex m_mutex;         // the records
    std::map<uintptr_t, PluginRecord> m_records;   // by native handle
};
