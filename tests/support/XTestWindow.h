#pragma once

#include <QRect>
#include <QString>

#include <cstdint>

struct xcb_connection_t;

// A top-level window of a test's own on an X display, standing for a browser's window: a title, a place, and
// the content rectangle property the host publishes on it.
class XTestWindow
{
public:
    // Connects to the display and makes the window, mapped, titled (_NET_WM_NAME and WM_NAME); Id() is 0 when
    // that failed.
    XTestWindow(const QString &strDisplay, const QString &strTitle, const QRect &rect);
    ~XTestWindow();
    XTestWindow(const XTestWindow &) = delete;
    XTestWindow &operator=(const XTestWindow &) = delete;

    uint32_t Id() const { return m_nWindow; }
    // The property _QUORRIN_CONTENT_RECT as four CARDINALs; false when the window has none (or another kind).
    bool ContentRect(QRect &rect) const;

private:
    xcb_connection_t *m_pConnection = nullptr;
    uint32_t m_nWindow = 0;
    uint32_t m_nRectAtom = 0;
};
