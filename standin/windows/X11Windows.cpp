/*
 * Answers window questions asked with HWND handles on an X display. It handles three kinds of
 * handle: a native widget of this process found with QWidget::find, a content area encoded as its
 * browser window's id with kContentBit set, and any other X window id, which goes to the shared
 * X11Server. Most methods test the kinds in that order, answering from Qt, from the browser
 * window's content-rect property, or through the server. Instance holds the single object, and
 * Connected opens the default display on first use unless Connect ran before. Per-widget style and
 * owner live in m_records, keyed by native id and erased when the widget is destroyed.
 */
#include "standin/windows/X11Windows.h"

#include "standin/windows/GuiThreadCheck.h"
#include "standin/windows/OwnedShowFilter.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <memory>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// X ids use the low 29 bits; the content area's handle is its browser window's id with this bit.
constexpr uintptr_t kContentBit = 0x40000000;
// A handle with any bit set above the 29 id bits is not an X id: Xid gives 0 for it, and ContentOf
// accepts only exactly kContentBit above them.
constexpr uintptr_t kXidMask = 0x1FFFFFFF;

// These are the styles reported for foreign windows: overlapped for top-level ones, child for the
// rest.
constexpr LONG_PTR kTopLevelStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
constexpr LONG_PTR kChildStyle = WS_CHILD | WS_CLIPSIBLINGS;

// Widening the id to pointer size means Xid(Handle(w)) gives back w for any id within 29 bits.
HWND Handle(uint32_t window) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(window)); }

// Owners and transient parents are written only when Qt itself runs on xcb, where a widget's
// native id is an X window id.
bool OnXcb() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

} // namespace

X11Windows &X11Windows::Instance()
{
    // Constructed once, on the first call.
    static X11Windows windows;
    return windows;
}

bool X11Windows::Connect(const QByteArray &display)
{
    // Running the once flag with an empty body marks it done, so a later Connected() never
    // replaces this connection with one to the default display.
    std::call_once(m_connectOnce, [] {});
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Records made under the previous connection are dropped before connecting again.
        m_records.clear();
    }
    return m_server.Open(display);
}

X11Server &X11Windows::Connected()
{
    // The first call without an earlier Connect opens the default display. If that fails, the
    // server stays closed and every query answers false.
    std::call_once(m_connectOnce, [this] { m_server.Open(QByteArray()); });
    return m_server;
}

HWND X11Windows::ContentHandle(uint32_t browser)
{
    // Bits of the browser id above the mask are dropped. For example, 0x03a00005 becomes
    // 0x43a00005.
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(browser & kXidMask) | kContentBit);
}

uint32_t X11Windows::Xid(HWND hWnd)
{
    const uintptr_t nId = reinterpret_cast<uintptr_t>(hWnd);
    // A content handle such as 0x43a00005 has a bit above the mask, so it gives 0.
    return nId & ~kXidMask ? 0 : static_cast<uint32_t>(nId);
}

uint32_t X11Windows::ContentOf(HWND hWnd, QRect *pRect)
{
    const uintptr_t nId = reinterpret_cast<uintptr_t>(hWnd);
    if ((nId & ~kXidMask) != kContentBit)
        return 0;
    const uint32_t browser = static_cast<uint32_t>(nId & kXidMask);
    std::vector<uint32_t> values;
    // The rect is read fresh on every call from the browser window's four-value CARDINAL/32
    // property, as x, y, width and height. A missing property, or one of another size, means the
    // handle names no content area.
    if (!Connected().Cardinals(browser, "_QUORRIN_CONTENT_RECT", values) || values.size() != 4)
        return 0;
    // The host writes unsigned words; a place left of or above the window's origin reads back negative.
    const QRect rect(static_cast<int32_t>(values[0]), static_cast<int32_t>(values[1]),
                     static_cast<int>(std::min<uint32_t>(values[2], 32767)),
                     static_cast<int>(std::min<uint32_t>(values[3], 32767)));
    if (pRect)
        *pRect = rect;
    return browser;
}

QWidget *X11Windows::PluginWidget(HWND hWnd)
{
    const uint32_t window = Xid(hWnd);
    // Off the GUI thread this always gives null, so callers there treat even this process's
    // windows as foreign X windows.
    if (!window || !GuiThreadCheck::OnGuiThread())
        return nullptr;
    QWidget *pWidget = QWidget::find(static_cast<WId>(window));
    // Only a widget whose own native window has this id counts.
    return pWidget && pWidget->internalWinId() == static_cast<WId>(window) ? pWidget : nullptr;
}

X11Windows::PluginRecord &X11Windows::Record(QWidget *pWidget)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_records.find(pWidget->internalWinId());
    if (it == m_records.end()) {
        PluginRecord record;
        // A new record starts with a popup style for windows and the child style for other
        // widgets; the owner starts unset.
        record.nStyle = pWidget->isWindow() ? (WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN) : kChildStyle;
        const uintptr_t nId = pWidget->internalWinId();
        it = m_records.emplace(nId, record).first;
        // The record goes with the widget (a later window may come to have its id).
        QObject::connect(pWidget, &QObject::destroyed, [this, nId] {
            std::lock_guard<std::mutex> lockGone(m_mutex);
            m_records.erase(nId);
        });
    }
    return it->second;
}

bool X11Windows::IsTopLevel(uint32_t window)
{
    // A window counts as top-level when it carries WM_STATE, wherever a frame has put it, or when
    // it is a direct child of the root.
    X11Server &server = Connected();
    if (server.IsClient(window))
        return true;
    uint32_t parent = 0;
    std::vector<uint32_t> children;
    return server.Tree(window, parent, children) && parent == server.Root();
}

bool X11Windows::IsWindow(HWND hWnd)
{
    // Desktop() is null with no connection, so the hWnd test keeps a null handle from matching it.
    if (hWnd == Desktop() && hWnd)
        return true;
    if (PluginWidget(hWnd))
        return true;
    if (ContentOf(hWnd))
        return true;
    return Connected().Exists(Xid(hWnd));
}

bool X11Windows::ClassName(HWND hWnd, QString &strClass)
{
    if (hWnd == Desktop() && hWnd) {
        strClass = "#32769";
        return true;
    }
    if (QWidget *pWidget = PluginWidget(hWnd)) {
        // Only a top-level widget of type Qt::Tool gets the second name; child widgets and other
        // windows share the first.
        strClass = !pWidget->isWindow() ? "Qt5QWindowIcon"
                   : pWidget->windowType() == Qt::Tool ? "Qt5QWindowToolSaveBits" : "Qt5QWindowIcon";
        return true;
    }
    if (ContentOf(hWnd)) {
        strClass = "Chrome_RenderWidgetHostHWND";
        return true;
    }
    return Connected().ClassName(Xid(hWnd), strClass);
}

bool X11Windows::Title(HWND hWnd, QString &strTitle)
{
    if (QWidget *pWidget = PluginWidget(hWnd)) {
        strTitle = pWidget->windowTitle();
        return true;
    }
    // The desktop and content areas have empty titles.
    if (hWnd == Desktop() || ContentOf(hWnd)) {
        strTitle.clear();
        return true;
    }
    return Connected().Title(Xid(hWnd), strTitle);
}

std::vector<HWND> X11Windows::Siblings(HWND hWnd)
{
    std::vector<HWND> siblings;
    X11Server &server = Connected();
    // A content area's siblings are itself first, then its browser window's children, top first.
    if (const uint32_t browser = ContentOf(hWnd)) {
        siblings.push_back(hWnd);
        uint32_t parent = 0;
        std::vector<uint32_t> children;
        if (server.Tree(browser, parent, children))
            for (uint32_t child : children)
                siblings.push_back(Handle(child));
        return siblings;
    }
    const uint32_t window = Xid(hWnd);
    // Top-level windows share the list of top-level clients, so each frame is stood for by its
    // client.
    if (IsTopLevel(window)) {
        for (uint32_t client : server.TopLevelClients())
            siblings.push_back(Handle(client));
        return siblings;
    }
    uint32_t parent = 0;
    uint32_t grandparent = 0;
    std::vector<uint32_t> children;
    // The second Tree call replaces children with the parent's children, which are the window's
    // siblings including itself, top first.
    if (!server.Tree(window, parent, children) || !server.Tree(parent, grandparent, children))
        return siblings;
    // A browser's content area comes first among its children.
    if (ContentOf(ContentHandle(parent)))
        siblings.push_back(ContentHandle(parent));
    for (uint32_t child : children)
        siblings.push_back(Handle(child));
    return siblings;
}

HWND X11Windows::Relative(HWND hWnd, UINT uCmd)
{
    X11Server &server = Connected();
    if (QWidget *pWidget = PluginWidget(hWnd)) {
        // A plug-in widget's owner is the one recorded through SetLong, not any X property.
        if (uCmd == GW_OWNER)
            return Record(pWidget).hOwner;
    } else if (uCmd == GW_OWNER) {
        // Content areas have no owner. For a foreign window, a WM_TRANSIENT_FOR naming the root or
        // a window that is gone gives none.
        const uint32_t owner = ContentOf(hWnd) ? 0 : server.TransientFor(Xid(hWnd));
        return owner && owner != server.Root() && server.Exists(owner) ? Handle(owner) : nullptr;
    }
    switch (uCmd) {
    case GW_CHILD: {
        if (ContentOf(hWnd))
            return nullptr;
        const uint32_t window = Xid(hWnd);
        // Asked of the desktop, GW_CHILD gives the topmost top-level client.
        if (window == server.Root()) {
            const std::vector<uint32_t> clients = server.TopLevelClients();
            return clients.empty() ? nullptr : Handle(clients.front());
        }
        // A browser window with the content property lists its content area as its first child,
        // matching the order Siblings builds.
        if (ContentOf(ContentHandle(window)))
            return ContentHandle(window);
        uint32_t parent = 0;
        std::vector<uint32_t> children;
        return server.Tree(window, parent, children) && !children.empty() ? Handle(children.front()) : nullptr;
    }
    case GW_HWNDNEXT:
    case GW_HWNDPREV: {
        // The desktop has no siblings. Next and previous step through the order Siblings gives,
        // top first, and both ends give null.
        if (!IsWindow(hWnd) || hWnd == Desktop())
            return nullptr;
        const std::vector<HWND> siblings = Siblings(hWnd);
        auto it = std::find(siblings.begin(), siblings.end(), hWnd);
        if (it == siblings.end())
            return nullptr;
        if (uCmd == GW_HWNDNEXT)
            return it + 1 == siblings.end() ? nullptr : *(it + 1);
        return it == siblings.begin() ? nullptr : *(it - 1);
    }
    default:
        return nullptr;
    }
}

HWND X11Windows::Parent(HWND hWnd)
{
    if (QWidget *pWidget = PluginWidget(hWnd)) {
        if (!pWidget->isWindow()) {
            // A child widget's parent is its nearest ancestor that has a native window.
            QWidget *pNative = pWidget->nativeParentWidget();
            return pNative ? reinterpret_cast<HWND>(pNative->internalWinId()) : nullptr;
        }
        const QWindow *pWindow = pWidget->windowHandle();
        // A top-level widget placed inside a foreign window through a QWindow parent reports that
        // window as its parent.
        if (pWindow && pWindow->parent())
            return reinterpret_cast<HWND>(pWindow->parent()->winId());
        const PluginRecord &record = Record(pWidget);
        // Otherwise only a popup-styled window reports its owner as its parent.
        return (record.nStyle & WS_POPUP) ? record.hOwner : nullptr;
    }
    if (const uint32_t browser = ContentOf(hWnd))
        return Handle(browser);
    const uint32_t window = Xid(hWnd);
    X11Server &server = Connected();
    uint32_t parent = 0;
    std::vector<uint32_t> children;
    // The root, top-level windows and windows whose tree cannot be read have no parent.
    if (window == server.Root() || IsTopLevel(window) || !server.Tree(window, parent, children))
        return nullptr;
    return Handle(parent);
}

HWND X11Windows::SetParent(HWND hWnd, HWND hNewParent, bool &bOk)
{
    // Another client's windows are not ours to rearrange; a plug-in window that lies inside one (made its child
    // through CreateForeignParentWindow) may leave it for the desktop.
    bOk = false;
    QWidget *pWidget = PluginWidget(hWnd);
    if (hNewParent == Desktop())
        hNewParent = nullptr;
    // Only moving a plug-in top-level window to the desktop is accepted; any other request returns
    // null with bOk false.
    if (!pWidget || !pWidget->isWindow() || hNewParent)
        return nullptr;
    QWindow *pWindow = pWidget->windowHandle();
    // The old parent is read before detaching, since Parent looks at the QWindow parent. A window
    // without a foreign parent reports the desktop.
    const HWND hOld = pWindow && pWindow->parent() ? Parent(hWnd) : Desktop();
    if (pWindow && pWindow->parent())
        pWindow->setParent(nullptr);
    bOk = true;
    return hOld;
}

LONG_PTR X11Windows::GetLong(HWND hWnd, int nIndex, bool &bOk)
{
    bOk = false;
    if (nIndex != GWL_STYLE && nIndex != GWLP_HWNDPARENT)
        return 0;
    if (QWidget *pWidget = PluginWidget(hWnd)) {
        bOk = true;
        const PluginRecord &record = Record(pWidget);
        if (nIndex == GWL_STYLE)
            return (record.nStyle & ~WS_VISIBLE) | (pWidget->isVisible() ? WS_VISIBLE : 0);
        // A top-level widget without a foreign parent reports its owner. Any other widget reports
        // its parent, falling back to its owner when it has none.
        const HWND hParent = pWidget->isWindow() && !pWidget->windowHandle()->parent() ? nullptr : Parent(hWnd);
        return reinterpret_cast<LONG_PTR>(hParent ? hParent : record.hOwner);
    }
    if (!IsWindow(hWnd) || hWnd == Desktop())
        return 0;
    bOk = true;
    const HWND hParent = Parent(hWnd);
    if (nIndex == GWLP_HWNDPARENT)
        return reinterpret_cast<LONG_PTR>(hParent ? hParent : Relative(hWnd, GW_OWNER));
    // For example, a viewable child of a browser window gives WS_CHILD | WS_CLIPSIBLINGS |
    // WS_VISIBLE.
    return (hParent ? kChildStyle : kTopLevelStyle) | (IsVisible(hWnd) ? WS_VISIBLE : 0);
}

LONG_PTR X11Windows::SetLong(HWND hWnd, int nIndex, LONG_PTR nValue, bool &bOk)
{
    QWidget *pWidget = PluginWidget(hWnd);
    // GetLong both checks the index and supplies the previous value that is returned.
    const LONG_PTR nPrevious = pWidget ? GetLong(hWnd, nIndex, bOk) : 0;
    if (!pWidget || !bOk) {
        bOk = false;
        return 0;
    }
    if (nIndex == GWL_STYLE) {
        Record(pWidget).nStyle = nValue & ~WS_VISIBLE;
        return nPrevious;
    }
    const HWND hOwner = reinterpret_cast<HWND>(nValue);
    // An owner that is the window itself, or that names no window, is refused; a null owner clears
    // it.
    if (hOwner && (hOwner == hWnd || !IsWindow(hOwner))) {
        bOk = false;
        return 0;
    }
    SetOwner(pWidget, hOwner);
    return nPrevious;
}

void X11Windows::SetOwner(QWidget *pWidget, HWND hOwner)
{
    PluginRecord &record = Record(pWidget);
    record.hOwner = hOwner;
    QWindow *pWindow = pWidget->windowHandle();
    // The record is updated for every widget, but the X side only for top-level widgets that have
    // a native window under xcb.
    if (!pWidget->isWindow() || !pWindow || !OnXcb())
        return;
    // An owned window lies above its owner: under a window manager that is a transient window. Qt writes the
    // transient parent when it maps the window; one that is mapped already takes it now.
    const uint32_t browser = ContentOf(hOwner);
    // A plug-in owner gives 0. Only a foreign window, or a content area's browser window in its
    // place, becomes the transient parent.
    const uint32_t owner = PluginWidget(hOwner) ? 0 : browser ? browser : Xid(hOwner);
    // A new wrapper is made only when the owner id changes. pPrevious deletes the old one at the
    // end of this block, after the transient parent has been moved off it.
    if (!record.pOwnerWindow || record.pOwnerWindow->winId() != owner) {
        std::unique_ptr<QWindow> pPrevious(record.pOwnerWindow.data());
        record.pOwnerWindow = owner ? QWindow::fromWinId(static_cast<WId>(owner)) : nullptr;
        // The cast reaches QObject::setParent, which QWindow::setParent would otherwise hide and
        // which would reparent the window itself. It makes the wrapper die with the widget.
        if (record.pOwnerWindow)
            static_cast<QObject *>(record.pOwnerWindow.data())->setParent(pWidget);
        pWindow->setTransientParent(record.pOwnerWindow.data());
    }
    // findChild looks only at direct children, so repeated calls install one filter per widget.
    if (owner && !pWidget->findChild<OwnedShowFilter *>(QString(), Qt::FindDirectChildrenOnly))
        pWidget->installEventFilter(new OwnedShowFilter(pWidget));
    // A visible window gets WM_TRANSIENT_FOR written now; owner 0 removes it.
    if (pWidget->isVisible())
        Connected().SetTransientFor(static_cast<uint32_t>(pWidget->internalWinId()), owner);
}

bool X11Windows::SetPos(HWND hWnd, HWND hInsertAfter, int x, int y, int cx, int cy, UINT uFlags)
{
    QWidget *pWidget = PluginWidget(hWnd);
    if (!pWidget)
        return false;
    if (!(uFlags & SWP_NOMOVE))
        pWidget->move(x, y);
    if (!(uFlags & SWP_NOSIZE))
        pWidget->resize(cx, cy);
    if (!(uFlags & SWP_NOZORDER) && pWidget->isWindow() && pWidget->isVisible()) {
        // Directly below the window named (null: on top); the browser's windows are named by their clients,
        // which a window manager restacks for us.
        const uint32_t sibling = hInsertAfter == reinterpret_cast<HWND>(1) ? 0 : Xid(hInsertAfter);
        // Insert-after handle 1 (HWND_BOTTOM) lowers the widget through Qt. Any other handle that
        // is not an X id, including null or a content handle, gives sibling 0 and puts the window
        // on top.
        if (hInsertAfter == reinterpret_cast<HWND>(1))
            pWidget->lower();
        else
            Connected().Restack(static_cast<uint32_t>(pWidget->internalWinId()), sibling);
    }
    return true;
}

bool X11Windows::BringToTop(HWND hWnd)
{
    // Only this process's widgets can be raised; foreign windows give false.
    if (QWidget *pWidget = PluginWidget(hWnd)) {
        pWidget->raise();
        return true;
    }
    return false;
}

bool X11Windows::ClientOrigin(HWND hWnd, QPoint &origin)
{
    // A null handle and the desktop both have their origin at 0,0.
    if (!hWnd || hWnd == Desktop()) {
        origin = QPoint(0, 0);
        return true;
    }
    if (QWidget *pWidget = PluginWidget(hWnd)) {
        origin = pWidget->mapToGlobal(QPoint(0, 0));
        return true;
    }
    QRect content;
    if (const uint32_t browser = ContentOf(hWnd, &content)) {
        if (!Connected().RootOrigin(browser, origin))
            return false;
        // For example, a browser inside starting at 200,100 with content at 0,80 gives 200,180.
        origin += content.topLeft();
        return true;
    }
    return Connected().RootOrigin(Xid(hWnd), origin);
}

bool X11Windows::ServerPlace(HWND hWnd, uint32_t &window, QPoint &offset)
{
    // Maps a handle to an X window and the offset of its inside within that window. Plug-in
    // widgets give false, so ClientOffset takes the general path for them.
    offset = QPoint(0, 0);
    if (!hWnd || hWnd == Desktop()) {
        window = Connected().Root();
        return window != 0;
    }
    if (PluginWidget(hWnd))
        return false;
    QRect content;
    if (const uint32_t browser = ContentOf(hWnd, &content)) {
        window = browser;
        offset = content.topLeft();
        return true;
    }
    window = Xid(hWnd);
    return window != 0;
}

bool X11Windows::ClientOffset(HWND hFrom, HWND hTo, QPoint &offset)
{
    // One question to the server for both windows: read one at a time, a window that moves in between (the
    // browser, dragged) would give the offset between two of its places.
    uint32_t from = 0, to = 0;
    QPoint fromInside, toInside;
    if (!ServerPlace(hFrom, from, fromInside) || !ServerPlace(hTo, to, toInside))
        return WindowSystem::ClientOffset(hFrom, hTo, offset);
    QPoint between;
    if (!Connected().Translate(from, to, between))
        return false;
    // For example, content at 0,80 in a browser whose inside is at 200,100, measured to the
    // desktop, gives 200,100 + 0,80 - 0,0 = 200,180.
    offset = between + fromInside - toInside;
    return true;
}

bool X11Windows::WindowRect(HWND hWnd, QRect &rect)
{
    if (QWidget *pWidget = PluginWidget(hWnd)) {
        rect = QRect(pWidget->mapToGlobal(QPoint(0, 0)), pWidget->size());
        if (pWidget->isWindow() && pWidget->windowHandle())
            rect = rect.marginsAdded(pWidget->windowHandle()->frameMargins());
        return true;
    }
    QPoint origin;
    QSize size;
    if (!ClientOrigin(hWnd, origin) || !ClientSize(hWnd, size))
        return false;
    rect = QRect(origin, size);
    // Content areas have neither a border nor a frame.
    if (ContentOf(hWnd))
        return true;
    // The border and a window manager's frame are the part outside the client area.
    X11Server &server = Connected();
    int nWidth = 0, nHeight = 0, nBorder = 0;
    // If Size fails, the border stays 0.
    server.Size(Xid(hWnd), nWidth, nHeight, nBorder);
    rect = rect.marginsAdded(QMargins(nBorder, nBorder, nBorder, nBorder));
    QMargins frame;
    // For example, a client at 100,60 sized 800x600, with no border and extents 4,4,30,4, gives a
    // rect at 96,30 sized 808x634.
    if (IsTopLevel(Xid(hWnd)) && server.FrameExtents(Xid(hWnd), frame))
        rect = rect.marginsAdded(frame);
    return true;
}

bool X11Windows::ClientSize(HWND hWnd, QSize &size)
{
    if (QWidget *pWidget = PluginWidget(hWnd)) {
        size = pWidget->size();
        return true;
    }
    QRect content;
    if (ContentOf(hWnd, &content)) {
        size = content.size();
        return true;
    }
    int nWidth = 0, nHeight = 0, nBorder = 0;
    if (!Connected().Size(Xid(hWnd), nWidth, nHeight, nBorder))
        return false;
    size = QSize(nWidth, nHeight);
    return true;
}

bool X11Windows::IsVisible(HWND hWnd)
{
    if (QWidget *pWidget = PluginWidget(hWnd))
        return pWidget->isVisible();
    if (const uint32_t browser = ContentOf(hWnd))
        hWnd = Handle(browser);
    bool bMapped = false, bViewable = false;
    // A content area is as visible as its browser window. Foreign windows count only when
    // viewable, that is, mapped with every ancestor.
    return Connected().MapState(Xid(hWnd), bMapped, bViewable) && bViewable;
}

bool X11Windows::Invalidate(HWND hWnd)
{
    if (QWidget *pWidget = PluginWidget(hWnd)) {
        pWidget->update();
        return true;
    }
    // Foreign windows are not repainted; the call only reports whether the handle names a window.
    return IsWindow(hWnd);
}

HWND X11Windows::Foreground()
{
    X11Server &server = Connected();
    uint32_t window = 0;
    // With a manager, _NET_ACTIVE_WINDOW is taken as the answer. When there is no manager or the
    // root has no such property, the input focus is used instead.
    if (!server.HasWindowManager() || !server.ActiveWindow(window)) {
        // Without a manager the window with the focus, taken up to its top-level window.
        window = server.InputFocus();
        // The walk climbs through parents until it reaches a top-level window or the root; a tree
        // that cannot be read gives null.
        while (window && window != server.Root() && !IsTopLevel(window)) {
            uint32_t parent = 0;
            std::vector<uint32_t> children;
            if (!server.Tree(window, parent, children))
                return nullptr;
            window = parent;
        }
    }
    // An answer of 0, the root, or a window that is gone gives null.
    return window && window != server.Root() && server.Exists(window) ? Handle(window) : nullptr;
}

bool X11Windows::SetForegroundWindow(HWND hWnd)
{
    if (QWidget *pWidget = PluginWidget(hWnd)) {
        pWidget->activateWindow();
        return true;
    }
    // Content areas and non-top-level foreign windows cannot be made foreground.
    if (ContentOf(hWnd) || !IsTopLevel(Xid(hWnd)))
        return false;
    return Connected().Activate(Xid(hWnd));
}

HWND X11Windows::Desktop() const
{
    // Connected may open the connection, hence the const_cast. The handle is the root's, or null
    // when there is no connection.
    X11Server &server = const_cast<X11Windows *>(this)->Connected();
    return server.IsOpen() ? Handle(server.Root()) : nullptr;
}

DWORD X11Windows::ThreadOf(HWND hWnd, DWORD *pProcessId)
{
    if (PluginWidget(hWnd)) {
        if (pProcessId)
            *pProcessId = static_cast<DWORD>(getpid());
        // PluginWidget is non-null only on the GUI thread, so this is the GUI thread's id.
        return static_cast<DWORD>(syscall(SYS_gettid));
    }
    if (const uint32_t browser = ContentOf(hWnd))
        hWnd = Handle(browser);
    if (!IsWindow(hWnd) || hWnd == Desktop())
        return 0;
    // Another client's threads are not known here: its process stands for its one thread.
    const DWORD nPid = Connected().Pid(Xid(hWnd));
    // Without _NET_WM_PID, the window id is reported as both the thread id and the process id.
    const DWORD nId = nPid ? nPid : Xid(hWnd);
    if (pProcessId)
        *pProcessId = nId;
    return nId;
}

QWindow *X11Windows::MakeForeignParent(HWND hWnd)
{
    // This works only on the GUI thread under xcb, and never for this process's own widgets.
    if (!GuiThreadCheck::OnGuiThread() || !OnXcb() || PluginWidget(hWnd))
        return nullptr;
    // The content area lies in its browser's window: a child placed in the content's coordinates is placed
    // by the caller from MapWindowPoints into the top window, as for any child.
    const uint32_t browser = ContentOf(hWnd);
    const uint32_t window = browser ? browser : Xid(hWnd);
    if (!Connected().Exists(window))
        return nullptr;
    // QWindow::fromWinId wraps the existing foreign window in a new QWindow, which the caller
    // takes.
    return QWindow::fromWinId(static_cast<WId>(window));
}

// Gives 0 when Xft.dpi is unset or out of range, leaving the choice to the default.
int X11Windows::ScreenDpi() { return Connected().ResourceDpi(); }
