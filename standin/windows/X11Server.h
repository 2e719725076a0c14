#pragma once

#include <QByteArray>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <mutex>
#include <vector>

struct xcb_connection_t;

// A connection of the window stand-in's own to the X server, and the questions it asks of other clients'
// windows: tree, geometry, map state, the ICCCM and EWMH properties. Every question is a round trip, so what
// it answers is what the server holds at that moment. Thread-safe (xcb is; the atoms are looked up once).
//
// Windows are X ids (uint32_t); 0 is none. A question about a window that does not exist (any more) fails.
class X11Server
{
public:
    X11Server() = default;
    ~X11Server();
    X11Server(const X11Server &) = delete;
    X11Server &operator=(const X11Server &) = delete;

    // Connects to the display (empty: DISPLAY); false, and no connection, when it cannot. A previous connection
    // is closed first.
    bool Open(const QByteArray &display);
    void Close();
    bool IsOpen() const { return m_pConnection != nullptr; }
    uint32_t Root() const { return m_root; }

    bool Exists(uint32_t window);
    // Map state: mapped, and viewable (mapped with every ancestor).
    bool MapState(uint32_t window, bool &bMapped, bool &bViewable);
    // Size of the window's inside, and its border width.
    bool Size(uint32_t window, int &nWidth, int &nHeight, int &nBorder);
    // Where the window's inside begins on the screen.
    bool RootOrigin(uint32_t window, QPoint &origin);
    // Where the inside of one window begins in the inside of another, read at one moment.
    bool Translate(uint32_t from, uint32_t to, QPoint &offset);
    // The parent and the children, the top of the stacking order first.
    bool Tree(uint32_t window, uint32_t &parent, std::vector<uint32_t> &children);

    // _NET_WM_NAME (UTF-8), else WM_NAME.
    bool Title(uint32_t window, QString &strTitle);
    // WM_CLASS: its class part, else its instance part; empty when it has none.
    bool ClassName(uint32_t window, QString &strClass);
    // The managed client window of a window manager (it carries WM_STATE).
    bool IsClient(uint32_t window);
    // WM_TRANSIENT_FOR; 0 when none.
    uint32_t TransientFor(uint32_t window);
    // _NET_WM_PID; 0 when none.
    uint32_t Pid(uint32_t window);
    // _NET_FRAME_EXTENTS as margins (what the frame adds on each side); false when the window has none.
    bool FrameExtents(uint32_t window, QMargins &margins);
    // The named CARDINAL/32 property's values; false when the window has no such property.
    bool Cardinals(uint32_t window, const char *pProperty, std::vector<uint32_t> &values);

    // Xft.dpi of the screen's resources (RESOURCE_MANAGER on the root), the scale that toolkits and browsers
    // draw at; 0 when it is not set.
    int ResourceDpi();
    // A window manager that says so (_NET_SUPPORTING_WM_CHECK on the root and on its own window).
    bool HasWindowManager();
    // _NET_ACTIVE_WINDOW of the root; false when the root has none.
    bool ActiveWindow(uint32_t &window);
    // The window with the input focus; 0 for none or the pointer root.
    uint32_t InputFocus();
    // The client windows directly under the root (a frame stands for the client inside it), top first.
    std::vector<uint32_t> TopLevelClients();

    // Requests to the server, flushed at once; false when the connection is gone.
    bool SetTransientFor(uint32_t window, uint32_t owner);
    // Restacks the window directly below the sibling (0: on top of its siblings); through the window manager
    // when there is one.
    bool Restack(uint32_t window, uint32_t sibling);
    // Asks for the window to be the active one (the window manager), or gives it the input focus.
    bool Activate(uint32_t window);

private:
    uint32_t Atom(const char *pName);
    // The property's value; false when the window has none (or is gone).
    bool Property(uint32_t window, uint32_t property, uint32_t type, QByteArray &value, uint32_t *pType = nullptr,
                  int *pFormat = nullptr);
    // Sends what is queued; drops the errors the server reported meanwhile.
    bool Flush();
    bool SendToRoot(uint32_t window, const char *pMessage, const uint32_t (&data)[5]);

    std::mutex m_mutex;     // the connection's place and the atom cache
    xcb_connection_t *m_pConnection = nullptr;
    uint32_t m_root = 0;
    std::vector<std::pair<QByteArray, uint32_t>> m_atoms;
};
