/*
 * Uses one xcb connection, opened in the constructor, to find a browser's window by title among
 * the root's children and grandchildren, to read its size and the screen's DPI scale, and to write
 * or delete a property of four CARDINALs that holds a page's content rectangle. Every request
 * waits for its reply, and replies are freed through Reply. m_published keeps, for each window,
 * the rectangles of its pages, so that Unpublish can fall back to the rectangle of a page still
 * there. When the connection fails, m_pConnection stays null, the lookups return 0, an empty size
 * or scale 1, and publishing does nothing.
 */
#include "tools/plugin-host/PageWindows.h"

#include <QByteArray>
#include <QRegularExpression>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// xcb replies are allocated with malloc and must be released with free, which Reply does at the
// end of its scope.
struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

const char *const kRectProperty = "_QUORRIN_CONTENT_RECT";

} // namespace

PageWindows::PageWindows()
{
    int nScreen = 0;
    // A null display name means DISPLAY is used; nScreen receives the default screen's number.
    xcb_connection_t *pConnection = xcb_connect(nullptr, &nScreen);
    if (xcb_connection_has_error(pConnection)) {
        // xcb_connect returns a connection object even on error, and that object still has to be
        // disconnected.
        xcb_disconnect(pConnection);
        m_strWhy = std::getenv("DISPLAY") ? "cannot connect to the X display" : "no X display (DISPLAY is not set)";
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(pConnection));
    // This steps the iterator to the display's screen: DISPLAY :0.1 gives nScreen 1, so one step.
    for (int i = 0; i < nScreen && it.rem; ++i)
        xcb_screen_next(&it);
    m_pConnection = pConnection;
    m_nRoot = it.data->root;
    // The atom is interned once here and is 0 if the request fails.
    m_nRectAtom = Atom(kRectProperty);
}

PageWindows::~PageWindows()
{
    if (m_pConnection)
        xcb_disconnect(m_pConnection);
}

uint32_t PageWindows::Atom(const char *pName) const
{
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_pConnection, xcb_intern_atom(m_pConnection, 0, static_cast<uint16_t>(std::strlen(pName)), pName), nullptr));
    return reply ? reply->atom : 0;
}

QString PageWindows::Title(uint32_t nWindow) const
{
    // _NET_WM_NAME is tried first and the predefined WM_NAME atom second. Only 8-bit values with a
    // length above zero count. The length limit is given in 4-byte units, so at most 16384 bytes
    // are read.
    static const char *const kNames[] = {"_NET_WM_NAME", "WM_NAME"};
    for (const char *pName : kNames) {
        const uint32_t nAtom = std::strcmp(pName, "WM_NAME") == 0 ? uint32_t(XCB_ATOM_WM_NAME) : Atom(pName);
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_pConnection, xcb_get_property(m_pConnection, 0, nWindow, nAtom, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
            nullptr));
        if (!reply || reply->format != 8)
            continue;
        const int nLength = xcb_get_property_value_length(reply.get());
        if (nLength <= 0)
            continue;
        const QByteArray bytes(static_cast<const char *>(xcb_get_property_value(reply.get())), nLength);
        return QString::fromUtf8(bytes);
    }
    return QString();
}

bool PageWindows::IsMapped(uint32_t nWindow) const
{
    Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
        m_pConnection, xcb_get_window_attributes(m_pConnection, nWindow), nullptr));
    // Viewable means the window and all its ancestors are mapped.
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Titles match by containment, not equality, so the title "Demo" finds a window named "Demo -
// Browser". Each top-level window is followed by its own children in the list, so the reverse walk
// checks frames' clients before their frames.
uint32_t PageWindows::FindByTitle(const QString &strTitle) const
{
    if (!m_pConnection || strTitle.isEmpty())
        return 0;
    std::vector<uint32_t> candidates;
    Reply<xcb_query_tree_reply_t> top(
        xcb_query_tree_reply(m_pConnection, xcb_query_tree(m_pConnection, m_nRoot), nullptr));
    if (!top)
        return 0;
    const xcb_window_t *pTop = xcb_query_tree_children(top.get());
    for (int i = 0; i < xcb_query_tree_children_length(top.get()); ++i) {
        candidates.push_back(pTop[i]);
        // A window manager's frame holds the client one level down.
        Reply<xcb_query_tree_reply_t> inner(
            xcb_query_tree_reply(m_pConnection, xcb_query_tree(m_pConnection, pTop[i]), nullptr));
        if (!inner)
            continue;
        const xcb_window_t *pInner = xcb_query_tree_children(inner.get());
        for (int j = 0; j < xcb_query_tree_children_length(inner.get()); ++j)
            candidates.push_back(pInner[j]);
    }
    // This keeps the first unmapped match met from the top. It is returned only when no mapped
    // window matches.
    uint32_t nUnmapped = 0;
    // The last in stacking order is the one on top.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        if (!Title(*it).contains(strTitle))
            continue;
        if (IsMapped(*it))
            return *it;
        if (!nUnmapped)
            nUnmapped = *it;
    }
    return nUnmapped;
}

// The geometry is that of the window itself; a window manager's frame is its parent, so the frame
// is not counted.
QSize PageWindows::Size(uint32_t nWindow) const
{
    if (!m_pConnection || !nWindow)
        return QSize();
    Reply<xcb_get_geometry_reply_t> reply(
        xcb_get_geometry_reply(m_pConnection, xcb_get_geometry(m_pConnection, nWindow), nullptr));
    return reply ? QSize(reply->width, reply->height) : QSize();
}

// Reads the RESOURCE_MANAGER string from the root window (up to 65536 units, 256 KiB) and takes
// the Xft.dpi line found at a line start. "Xft.dpi: 144" gives 1.5. A value that is absent,
// unparsable or outside 24 to 960 gives 1.
double PageWindows::ScreenScale() const
{
    if (!m_pConnection)
        return 1;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_pConnection,
        xcb_get_property(m_pConnection, 0, m_nRoot, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 65536), nullptr));
    if (!reply || reply->format != 8)
        return 1;
    const QByteArray resources(static_cast<const char *>(xcb_get_property_value(reply.get())),
                               xcb_get_property_value_length(reply.get()));
    const QRegularExpressionMatch match =
        QRegularExpression("(?:^|\\n)Xft\\.dpi:\\s*([0-9.]+)").match(QString::fromLatin1(resources));
    bool bOk = false;
    const double fDpi = match.hasMatch() ? match.captured(1).toDouble(&bOk) : 0;
    return bOk && fDpi >= 24 && fDpi <= 960 ? fDpi / 96 : 1;
}

void PageWindows::Publish(uint32_t nWindow, int nPage, const QRect &rect)
{
    if (!m_pConnection || !nWindow)
        return;
    // operator[] creates the window's entry on its first publish.
    auto &pages = m_published[nWindow];
    // The page's earlier rectangle is dropped and the new one appended, so back() is always the
    // one published last.
    pages.erase(std::remove_if(pages.begin(), pages.end(), [nPage](const auto &page) { return page.first == nPage; }),
                pages.end());
    pages.emplace_back(nPage, rect);
    Write(nWindow, rect);
}

void PageWindows::Unpublish(uint32_t nWindow, int nPage)
{
    auto it = m_published.find(nWindow);
    if (!m_pConnection || it == m_published.end())
        return;
    auto &pages = it->second;
    pages.erase(std::remove_if(pages.begin(), pages.end(), [nPage](const auto &page) { return page.first == nPage; }),
                pages.end());
    // Another page (tab) is still on the window, so the rectangle it published last among those
    // left is written back.
    if (!pages.empty()) {
        Write(nWindow, pages.back().second);
        return;
    }
    // The window's last page has gone, so its entry is dropped and the property deleted.
    m_published.erase(it);
    // A window gone meanwhile answers with an error, which is taken here and not left in the queue.
    std::free(xcb_request_check(m_pConnection, xcb_delete_property_checked(m_pConnection, nWindow, m_nRectAtom)));
}

void PageWindows::Write(uint32_t nWindow, const QRect &rect) const
{
    // The property holds x, y, width and height in that order, 32 bits each, and replaces any
    // earlier value.
    const uint32_t values[4] = {static_cast<uint32_t>(rect.x()), static_cast<uint32_t>(rect.y()),
                                static_cast<uint32_t>(rect.width()), static_cast<uint32_t>(rect.height())};
    // A checked request waits for the server's answer, so an error such as a vanished window is
    // consumed here. The returned error, or null, is freed.
    std::free(xcb_request_check(m_pConnection, xcb_change_property_checked(m_pConnection, XCB_PROP_MODE_REPLACE,
                                                                           nWindow, m_nRectAtom, XCB_ATOM_CARDINAL,
                                                                           32, 4, values)));
}
