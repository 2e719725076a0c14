#pragma once

#include "platform/winapi.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

// What answers the user32 calls about windows: the simulated browser tree (BrowserWindows, the default) or the
// real X server (X11Windows, where QUORRIN_WINDOW_SYSTEM is "x11": the host sets it for a real browser). The
// calls of platform/winapi.h go to Current() and do not know which.
class WindowSystem
{
public:
    // The backend the environment chose at first use (or a test chose since).
    static WindowSystem &Current();
    // For tests: the X server's windows (true) or the simulated tree (false) from now on.
    static void UseX11(bool bX11);

    virtual ~WindowSystem() = default;

    virtual bool IsWindow(HWND hWnd) = 0;
    virtual bool ClassName(HWND hWnd, QString &strClass) = 0;
    virtual bool Title(HWND hWnd, QString &strTitle) = 0;
    virtual HWND Relative(HWND hWnd, UINT uCmd) = 0;
    virtual HWND Parent(HWND hWnd) = 0;
    virtual HWND SetParent(HWND hWnd, HWND hNewParent, bool &bOk) = 0;
    virtual LONG_PTR GetLong(HWND hWnd, int nIndex, bool &bOk) = 0;
    virtual LONG_PTR SetLong(HWND hWnd, int nIndex, LONG_PTR nValue, bool &bOk) = 0;
    virtual bool SetPos(HWND hWnd, HWND hInsertAfter, int x, int y, int cx, int cy, UINT uFlags) = 0;
    virtual bool BringToTop(HWND hWnd) = 0;
    virtual bool ClientOrigin(HWND hWnd, QPoint &origin) = 0;   // null: the screen
    // What a point in the client coordinates of one window (null: the screen) adds to be in those of another.
    virtual bool ClientOffset(HWND hFrom, HWND hTo, QPoint &offset)
    {
        QPoint from, to;
        if (!ClientOrigin(hFrom, from) || !ClientOrigin(hTo, to))
            return false;
        offset = from - to;
        return true;
    }
    virtual bool WindowRect(HWND hWnd, QRect &rect) = 0;
    virtual bool ClientSize(HWND hWnd, QSize &size) = 0;
    virtual bool IsVisible(HWND hWnd) = 0;
    virtual bool Invalidate(HWND hWnd) = 0;
    virtual HWND Foreground() = 0;
    virtual bool SetForegroundWindow(HWND hWnd) = 0;
    virtual HWND Desktop() const = 0;
    virtual DWORD ThreadOf(HWND hWnd, DWORD *pProcessId) = 0;
    // The screen's pixels per logical inch where the window system says; 0: the stand-in's own figure.
    virtual int ScreenDpi() { return 0; }
    // A QWindow to parent a plug-in window into the foreign one (owned by the caller); null when it cannot be.
    virtual QWindow *MakeForeignParent(HWND hWnd) = 0;
};
