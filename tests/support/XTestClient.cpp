/*
 * Drives an X server through one xcb connection the way a second application would. It makes and
 * changes plain windows, sends the window manager the messages a user's actions would, and reads
 * back geometry, stacking, properties and structure events. Every method that changes something
 * ends with Sync(), a round trip that has the server handle the request before the test looks;
 * ClientMessage() is the exception, and its callers sync instead. Reads go through Atom() and
 * Property(), and every xcb reply passes through Take() so it is freed on return. A failed connect
 * leaves m_pConnection null; only MakeWindow() and Sync() check for that, so tests call
 * Connected() first.
 */
#include "tests/support/XTestClient.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// Wraps a reply that xcb allocated with malloc, so free() runs when the pointer leaves scope. A
// null reply stays null and nothing is freed.
template <typename T>
std::unique_ptr<T, decltype(&std::free)> Take(T *p)
{
    return std::unique_ptr<T, decltype(&std::free)>(p, &std::free);
}

} // namespace

// Connects to the named display. On error the failed connection is still disconnected to release
// it, m_pConnection stays null and Connected() reports false. The root taken is that of the
// setup's first screen.
XTestClient::XTestClient(const QString &strDisplay)
{
    xcb_connection_t *c = xcb_connect(strDisplay.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    m_pConnection = c;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

XTestClient::~XTestClient()
{
    if (m_pConnection)
        xcb_disconnect(m_pConnection);
}

// Interns with only_if_exists 0, so the server creates an atom that did not exist yet.
// XCB_ATOM_NONE comes back only when no reply arrives.
uint32_t XTestClient::Atom(const char *pName)
{
    auto pReply = Take(xcb_intern_atom_reply(
        m_pConnection, xcb_intern_atom(m_pConnection, 0, static_cast<uint16_t>(std::strlen(pName)), pName), nullptr));
    return pReply ? pReply->atom : uint32_t{XCB_ATOM_NONE};
}

// Reads at most 4096 four-byte units of the value, which is 16384 bytes, from its start. A missing
// property has type NONE and gives an empty array. A property of a type other than the one asked
// for comes back with no value bytes, so it gives an empty array as well.
QByteArray XTestClient::Property(uint32_t window, uint32_t property, uint32_t type)
{
    auto pReply = Take(xcb_get_property_reply(
        m_pConnection, xcb_get_property(m_pConnection, 0, window, property, type, 0, 4096), nullptr));
    if (!pReply || pReply->type == XCB_ATOM_NONE)
        return QByteArray();
    return QByteArray(static_cast<const char *>(xcb_get_property_value(pReply.get())),
                      xcb_get_property_value_length(pReply.get()));
}

// WM_STATE is typed with the WM_STATE atom itself, so the same atom serves as both property and
// type.
bool XTestClient::Managed(uint32_t window)
{
    const uint32_t state = Atom("WM_STATE");
    return !Property(window, state, state).isEmpty();
}

uint32_t XTestClient::MakeWindow(const QRect &rect, const QString &strTitle, const QByteArray &className,
                                 uint32_t nColour)
{
    // With no connection there is nothing to create, and 0 tells the caller so.
    if (!m_pConnection)
        return 0;
    const uint32_t window = xcb_generate_id(m_pConnection);
    // Values must follow the order of their mask bits. BACK_PIXEL is a lower bit than EVENT_MASK,
    // so the colour comes first. The window selects StructureNotify on itself.
    const uint32_t values[] = {nColour, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(m_pConnection, XCB_COPY_FROM_PARENT, window, m_root, static_cast<int16_t>(rect.x()),
                      static_cast<int16_t>(rect.y()), static_cast<uint16_t>(rect.width()),
                      static_cast<uint16_t>(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    // The title and class are set before the map, so a window manager sees them when it takes the
    // window.
    SetTitle(window, strTitle);
    // Instance, then class, each ended by a NUL: "Chromium" gives "chromium\0Chromium\0", 18
    // bytes.
    const QByteArray wmClass = className.toLower() + '\0' + className + '\0';
    xcb_change_property(m_pConnection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(wmClass.size()), wmClass.constData());
    // Where the test put it, not where a window manager would like it.
    uint32_t hints[18] = {};
    // WM_SIZE_HINTS is 18 CARDINALs. Only the flags and the x, y, width and height fields after
    // them are filled; the rest stay 0.
    hints[0] = 1 | 2 | 4 | 8;    // USPosition, USSize, PPosition, PSize
    hints[1] = static_cast<uint32_t>(rect.x());
    hints[2] = static_cast<uint32_t>(rect.y());
    hints[3] = static_cast<uint32_t>(rect.width());
    hints[4] = static_cast<uint32_t>(rect.height());
    xcb_change_property(m_pConnection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    xcb_map_window(m_pConnection, window);
    Sync();
    return window;
}

// Unlike MakeWindow, this needs a live connection and selects no events, so the child sends no
// StructureNotify of its own.
uint32_t XTestClient::MakeChild(uint32_t parent, const QRect &rect)
{
    const uint32_t window = xcb_generate_id(m_pConnection);
    const uint32_t values[] = {0x808080};
    xcb_create_window(m_pConnection, XCB_COPY_FROM_PARENT, window, parent, static_cast<int16_t>(rect.x()),
                      static_cast<int16_t>(rect.y()), static_cast<uint16_t>(rect.width()),
                      static_cast<uint16_t>(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL, values);
    xcb_map_window(m_pConnection, window);
    Sync();
    return window;
}

// Publishes x, y, width and height as four CARDINALs, the layout XTestWindow::ContentRect() reads
// back. A negative coordinate goes in as its two's complement: -1 becomes 0xFFFFFFFF, and the cast
// back to int there gives -1 again.
void XTestClient::SetContentRect(uint32_t window, const QRect &rect)
{
    const uint32_t values[] = {static_cast<uint32_t>(rect.x()), static_cast<uint32_t>(rect.y()),
                               static_cast<uint32_t>(rect.width()), static_cast<uint32_t>(rect.height())};
    xcb_change_property(m_pConnection, XCB_PROP_MODE_REPLACE, window, Atom("_QUORRIN_CONTENT_RECT"),
                        XCB_ATOM_CARDINAL, 32, 4, values);
    Sync();
}

void XTestClient::DeleteContentRect(uint32_t window)
{
    // X reports no error for deleting a property that is absent, so this can run on a window that
    // has none.
    xcb_delete_property(m_pConnection, window, Atom("_QUORRIN_CONTENT_RECT"));
    Sync();
}

// WM_NAME gets the Latin-1 bytes that match its STRING type, and _NET_WM_NAME gets UTF-8. With
// bOnlyWmName the delete removes any _NET_WM_NAME left by an earlier call, so readers find WM_NAME
// alone.
void XTestClient::SetTitle(uint32_t window, const QString &strTitle, bool bOnlyWmName)
{
    const QByteArray utf8 = strTitle.toUtf8();
    const QByteArray latin1 = strTitle.toLatin1();
    if (bOnlyWmName)
        xcb_delete_property(m_pConnection, window, Atom("_NET_WM_NAME"));
    else
        xcb_change_property(m_pConnection, XCB_PROP_MODE_REPLACE, window, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"),
                            8, static_cast<uint32_t>(utf8.size()), utf8.constData());
    xcb_change_property(m_pConnection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(latin1.size()), latin1.constData());
    Sync();
}

void XTestClient::Move(uint32_t window, const QPoint &pos)
{
    // The two values follow the X, then Y, order of their mask bits.
    const uint32_t values[] = {static_cast<uint32_t>(pos.x()), static_cast<uint32_t>(pos.y())};
    xcb_configure_window(m_pConnection, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    Sync();
}

void XTestClient::Map(uint32_t window)
{
    xcb_map_window(m_pConnection, window);
    Sync();
}

void XTestClient::Unmap(uint32_t window)
{
    xcb_unmap_window(m_pConnection, window);
    // A managed window that its client withdraws tells the manager so (ICCCM 4.1.4).
    xcb_unmap_notify_event_t event{};
    // The zero-filled fields leave from_configure false. The event field names the root, where the
    // manager listens.
    event.response_type = XCB_UNMAP_NOTIFY;
    event.event = m_root;
    event.window = window;
    // xcb_send_event always sends 32 bytes, and the unmap event struct can be shorter, so it is
    // copied into a zeroed 32-byte buffer.
    char buffer[32] = {};
    std::memcpy(buffer, &event, sizeof event);
    xcb_send_event(m_pConnection, 0, m_root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, buffer);
    Sync();
}

// Sends a format-32 client message carrying five 32-bit values to the root, with the redirect and
// notify masks that window managers listen on. It does not sync; its callers do.
void XTestClient::ClientMessage(uint32_t window, const char *pType, const uint32_t (&data)[5])
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom(pType);
    std::memcpy(event.data.data32, data, sizeof data);
    char buffer[32] = {};
    std::memcpy(buffer, &event, sizeof event);
    xcb_send_event(m_pConnection, 0, m_root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, buffer);
}

void XTestClient::Raise(uint32_t window)
{
    // HasWindowManager() is asked on every call, so a manager that starts or ends between calls
    // changes the path taken.
    if (HasWindowManager()) {
        // Source 2, as a pager's (or a user's click through the manager) would be obeyed.
        ClientMessage(window, "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME, 0, 0, 0});
    } else {
        // With no manager, a configure request is not redirected, and the server restacks the
        // window itself.
        const uint32_t values[] = {XCB_STACK_MODE_ABOVE};
        xcb_configure_window(m_pConnection, window, XCB_CONFIG_WINDOW_STACK_MODE, values);
    }
    Sync();
}

void XTestClient::Iconify(uint32_t window)
{
    // 3 is IconicState, the state an ICCCM WM_CHANGE_STATE message asks for.
    ClientMessage(window, "WM_CHANGE_STATE", {3, 0, 0, 0, 0});
    Sync();
}

void XTestClient::Focus(uint32_t window)
{
    // Focus reverts to the parent if the window later becomes unviewable.
    xcb_set_input_focus(m_pConnection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    Sync();
}

void XTestClient::Destroy(uint32_t window)
{
    xcb_destroy_window(m_pConnection, window);
    Sync();
}

void XTestClient::SetRootResources(const char *pResources)
{
    // A null pResources deletes the property rather than writing an empty one.
    if (pResources)
        xcb_change_property(m_pConnection, XCB_PROP_MODE_REPLACE, m_root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING,
                            8, static_cast<uint32_t>(std::strlen(pResources)), pResources);
    else
        xcb_delete_property(m_pConnection, m_root, XCB_ATOM_RESOURCE_MANAGER);
    Sync();
}

// A GetInputFocus round trip: xcb flushes every queued request, and the reply can only come after
// the server has handled them. The reply is freed at once. Without a connection this does nothing.
void XTestClient::Sync()
{
    if (m_pConnection)
        Take(xcb_get_input_focus_reply(m_pConnection, xcb_get_input_focus(m_pConnection), nullptr));
}

// Two round trips. GetGeometry gives the size without the border. The window's (0, 0), translated
// to root coordinates, gives its place, so a window inside a frame reports where it is on the
// screen rather than within the frame. Either request failing, as for a destroyed window, gives a
// null rectangle.
QRect XTestClient::RootGeometry(uint32_t window)
{
    auto pGeometry = Take(xcb_get_geometry_reply(m_pConnection, xcb_get_geometry(m_pConnection, window), nullptr));
    auto pPlace = Take(xcb_translate_coordinates_reply(
        m_pConnection, xcb_translate_coordinates(m_pConnection, window, m_root, 0, 0), nullptr));
    if (!pGeometry || !pPlace)
        return QRect();
    return QRect(pPlace->dst_x, pPlace->dst_y, pGeometry->width, pGeometry->height);
}

bool XTestClient::Viewable(uint32_t window)
{
    auto pReply = Take(
        xcb_get_window_attributes_reply(m_pConnection, xcb_get_window_attributes(m_pConnection, window), nullptr));
    return pReply && pReply->map_state == XCB_MAP_STATE_VIEWABLE;
}

uint32_t XTestClient::Parent(uint32_t window)
{
    auto pReply = Take(xcb_query_tree_reply(m_pConnection, xcb_query_tree(m_pConnection, window), nullptr));
    // 0 when the query fails, as for a window that is gone.
    return pReply ? pReply->parent : 0;
}

std::vector<uint32_t> XTestClient::RootChildren()
{
    std::vector<uint32_t> children;
    auto pReply = Take(xcb_query_tree_reply(m_pConnection, xcb_query_tree(m_pConnection, m_root), nullptr));
    if (pReply) {
        const xcb_window_t *p = xcb_query_tree_children(pReply.get());
        // X lists the children bottom to top, and the order is kept.
        children.assign(p, p + xcb_query_tree_children_length(pReply.get()));
    }
    return children;
}

// Root children that carry _NET_WM_PID become candidates themselves. Any other root child, such as
// a manager's frame, contributes its direct children instead. A candidate is kept only with the
// pid asked for, while viewable, and larger than 1×1, which leaves out 1×1 helper windows.
std::vector<uint32_t> XTestClient::ViewableWindowsOf(int64_t nPid)
{
    const uint32_t pidAtom = Atom("_NET_WM_PID");
    // -1 when the property is missing or shorter than four bytes. Otherwise the first CARDINAL is
    // read in the client byte order the server delivers it in.
    const auto pidOf = [&](uint32_t window) -> int64_t {
        const QByteArray pid = Property(window, pidAtom, XCB_ATOM_CARDINAL);
        uint32_t nWindowPid = 0;
        if (pid.size() < 4)
            return -1;
        std::memcpy(&nWindowPid, pid.constData(), 4);
        return nWindowPid;
    };
    std::vector<uint32_t> candidates;
    for (uint32_t child : RootChildren()) {
        if (pidOf(child) >= 0) {
            candidates.push_back(child);
            continue;
        }
        // A window manager's frame holds the client a level down.
        auto pReply = Take(xcb_query_tree_reply(m_pConnection, xcb_query_tree(m_pConnection, child), nullptr));
        if (pReply) {
            const xcb_window_t *p = xcb_query_tree_children(pReply.get());
            candidates.insert(candidates.end(), p, p + xcb_query_tree_children_length(pReply.get()));
        }
    }
    std::vector<uint32_t> found;
    for (uint32_t window : candidates) {
        const QRect rect = RootGeometry(window);
        if (pidOf(window) == nPid && Viewable(window) && rect.width() > 1 && rect.height() > 1)
            found.push_back(window);
    }
    return found;
}

uint32_t XTestClient::ViewableWindowOf(int64_t nPid)
{
    const std::vector<uint32_t> windows = ViewableWindowsOf(nPid);
    // 0 both when the process shows no such window and when it shows several.
    return windows.size() == 1 ? windows.front() : 0;
}

std::vector<uint32_t> XTestClient::ClientStacking()
{
    const QByteArray value = Property(m_root, Atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    // One window per four whole bytes; an absent property gives an empty list.
    std::vector<uint32_t> windows(static_cast<size_t>(value.size()) / 4);
    std::memcpy(windows.data(), value.constData(), windows.size() * 4);
    return windows;
}

uint32_t XTestClient::ActiveWindow()
{
    const QByteArray value = Property(m_root, Atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    uint32_t window = 0;
    if (value.size() >= 4)
        std::memcpy(&window, value.constData(), 4);
    return window;
}

uint32_t XTestClient::TransientFor(uint32_t window)
{
    const QByteArray value = Property(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
    uint32_t owner = 0;
    if (value.size() >= 4)
        std::memcpy(&owner, value.constData(), 4);
    return owner;
}

bool XTestClient::HasWindowManager()
{
    // Only checks that the root holds a window id in _NET_SUPPORTING_WM_CHECK; the window it names
    // is not looked at.
    return Property(m_root, Atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW).size() >= 4;
}

void XTestClient::WatchRootChildren()
{
    const uint32_t values[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    // X keeps event masks per client, so this sets only this client's selection on the root. The
    // Sync makes sure changes after the call are reported.
    xcb_change_window_attributes(m_pConnection, m_root, XCB_CW_EVENT_MASK, values);
    Sync();
}

std::vector<XTestClient::Event> XTestClient::Events()
{
    std::vector<Event> events;
    // Takes the events that have already arrived without blocking; Take frees each one at the end
    // of its iteration.
    while (xcb_generic_event_t *pRaw = xcb_poll_for_event(m_pConnection)) {
        auto pEvent = Take(pRaw);
        // The top bit of response_type marks an event sent with SendEvent. Masking it lets
        // synthetic events, such as the one Unmap() sends, fall into the same cases.
        switch (pRaw->response_type & 0x7F) {
        case XCB_CREATE_NOTIFY: {
            const auto *p = reinterpret_cast<const xcb_create_notify_event_t *>(pRaw);
            // Create notifies reach the root's selection for its new children, so the parent field
            // is what is checked here.
            if (p->parent == m_root)
                events.push_back({Event::Create, p->window, QRect(p->x, p->y, p->width, p->height)});
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto *p = reinterpret_cast<const xcb_configure_notify_event_t *>(pRaw);
            // event == m_root keeps only reports that came through the root's SubstructureNotify.
            // A window made by MakeWindow also reports the same change to itself through its own
            // StructureNotify, with event set to that window, and those copies are dropped.
            if (p->event == m_root)
                events.push_back({Event::Configure, p->window, QRect(p->x, p->y, p->width, p->height)});
            break;
        }
        case XCB_MAP_NOTIFY: {
            const auto *p = reinterpret_cast<const xcb_map_notify_event_t *>(pRaw);
            if (p->event == m_root)
                events.push_back({Event::Map, p->window, QRect()});
            break;
        }
        case XCB_UNMAP_NOTIFY: {
            const auto *p = reinterpret_cast<const xcb_unmap_notify_event_t *>(pRaw);
            if (p->event == m_root)
                events.push_back({Event::Unmap, p->window, QRect()});
            break;
        }
        default:
            break;
        }
    }
    return events;
}
