#pragma once

#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

struct xcb_connection_t;

// The browsers' windows on the X server the host runs on: the top-level window whose title names a page, and
// the content rectangle the host publishes on it for the programs it starts.
class PageWindows
{
public:
    // Connects to DISPLAY; IsOpen() is false, and Why() says why, when it cannot.
    PageWindows();
    ~PageWindows();
    PageWindows(const PageWindows &) = delete;
    PageWindows &operator=(const PageWindows &) = delete;

    bool IsOpen() const { return m_pConnection != nullptr; }
    QString Why() const { return m_strWhy; }

    // The client window (not a window manager's frame) among the root's children and their children whose
    // _NET_WM_NAME or WM_NAME contains the title; a mapped one before one that is not; 0 when none does.
    uint32_t FindByTitle(const QString &strTitle) const;
    // The window's own size (without a window manager's frame); an empty size when it is gone.
    QSize Size(uint32_t nWindow) const;
    // The screen's own scale (Xft.dpi / 96, 1 when the server's resources name none), which a browser takes as
    // its device pixel ratio at 100 % zoom.
    double ScreenScale() const;

    // The content rectangle of a page (nPage) as the window's property _QUORRIN_CONTENT_RECT (CARDINAL, 32 bits:
    // x, y, width, height). Pages of one window (its tabs) share the property: it holds the rectangle published
    // last, the one of a page still there once the last has gone, and goes with the window's last page.
    void Publish(uint32_t nWindow, int nPage, const QRect &rect);
    void Unpublish(uint32_t nWindow, int nPage);

private:
    QString Title(uint32_t nWindow) const;
    bool IsMapped(uint32_t nWindow) const;
    uint32_t Atom(const char *pName) const;
    void Write(uint32_t nWindow, const QRect &rect) const;

    xcb_connection_t *m_pConnection = nullptr;
    uint32_t m_nRoot = 0;
    uint32_t m_nRectAtom = 0;
    QString m_strWhy;
    // Per window, its pages' rectangles, the one published last at the back.
    std::map<uint32_t, std::vector<std::pair<int, QRect>>> m_published;
};
