#pragma once

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct xcb_connection_t;

// A client of an X server of the test's own (PrivateDisplay), for what a test does as another application and
// what it reads back from the server: a plain window standing in for a browser (its title, class and the
// content rectangle that the host publishes on it), moved, unmapped and raised as a user would, and the
// windows of a process as the server holds them.
//
//   XTestClient x(display.Name());
//   const uint32_t browser = x.MakeWindow({100, 50, 800, 640}, "Web Viewer", "Chromium");
//   x.SetContentRect(browser, {0, 40, 800, 600});
//   ... the program shows its window ...
//   const uint32_t plugin = x.ViewableWindowOf(plugin.ProgramPid());
//   EXPECT_EQ(x.RootGeometry(plugin), expected);
class XTestClient
{
public:
    explicit XTestClient(const QString &strDisplay);
    ~XTestClient();
    XTestClient(const XTestClient &) = delete;
    XTestClient &operator=(const XTestClient &) = delete;

    bool Connected() const { return m_pConnection != nullptr; }
    uint32_t Root() const { return m_root; }

    // A top-level window of that place and size, titled (WM_NAME and _NET_WM_NAME) and classed (WM_CLASS
    // "instance\0class"), filled with the colour, mapped; 0 on failure.
    uint32_t MakeWindow(const QRect &rect, const QString &strTitle, const QByteArray &className, uint32_t nColour = 0x336699);
    // A child window inside another, mapped.
    uint32_t MakeChild(uint32_t parent, const QRect &rect);
    void SetContentRect(uint32_t window, const QRect &rect);
    void DeleteContentRect(uint32_t window);
    // _NET_WM_NAME and WM_NAME; bOnlyWmName: WM_NAME alone, as an older client writes it.
    void SetTitle(uint32_t window, const QString &strTitle, bool bOnlyWmName = false);
    void Move(uint32_t window, const QPoint &pos);
    void Map(uint32_t window);
    void Unmap(uint32_t window);
    // Raised and activated: through the window manager when there is one (as a click would), else on top.
    void Raise(uint32_t window);
    void Focus(uint32_t window);
    // Minimized through the window manager (WM_CHANGE_STATE), as its button would.
    void Iconify(uint32_t window);
    void Destroy(uint32_t window);
    // The screen's resources (RESOURCE_MANAGER on the root, as xrdb writes them); null: none.
    void SetRootResources(const char *pResources);
    // A round trip: every request before it has been handled.
    void Sync();

    // Where the window's inside lies on the screen; null when it is gone.
    QRect RootGeometry(uint32_t window);
    bool Viewable(uint32_t window);
    // The parent (the frame of a window manager for a managed window).
    uint32_t Parent(uint32_t window);
    // The viewable top-level windows of the process (by _NET_WM_PID; a window manager's frame stands for the
    // client inside it), of more than one pixel; and the one of them when there is exactly one, else 0.
    std::vector<uint32_t> ViewableWindowsOf(int64_t nPid);
    uint32_t ViewableWindowOf(int64_t nPid);
    // The root's children, bottom first (the stacking order).
    std::vector<uint32_t> RootChildren();
    // The managed clients, bottom first (_NET_CLIENT_LIST_STACKING); empty without a window manager.
    std::vector<uint32_t> ClientStacking();
    uint32_t ActiveWindow();
    uint32_t TransientFor(uint32_t window);
    // A window manager manages the window (it carries WM_STATE): false once the client has withdrawn it.
    bool Managed(uint32_t window);
    // A window manager has taken the screen (_NET_SUPPORTING_WM_CHECK).
    bool HasWindowManager();

    // Structure events of the root's children from now on (map, configure, create), in the order the server
    // sent them; Events() takes those that have come.
    struct Event
    {
        enum Kind { Create, Configure, Map, Unmap } kind;
        uint32_t window;
        QRect rect;     // Create and Configure: the geometry relative to the parent
    };
    void WatchRootChildren();
    std::vector<Event> Events();

private:
    uint32_t Atom(const char *pName);
    QByteArray Property(uint32_t window, uint32_t property, uint32_t type);
    void ClientMessage(uint32_t window, const char *pType, const uint32_t (&data)[5]);

    xcb_connection_t *m_pConnection = nullptr;
    uint32_t m_root = 0;
};
