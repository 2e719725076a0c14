/*
 * Wraps one xcb connection to an X server and turns each request into a synchronous question: a
 * query method sends a request, waits for the reply, and hands the reply to a Reply that frees it
 * with std::free on every return path. Open must succeed before any query can return true, and
 * each query fails at once on a null window. Property is the common reader beneath Title,
 * ClassName, IsClient, TransientFor, Cardinals and the root-window questions. Atom interns names
 * in a per-connection cache that Open and Close empty. The writing methods queue requests and end
 * in Flush, which sends them and discards any events that have arrived.
 */
#include "standin/windows/X11Server.h"

#include <QList>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Owns an xcb reply, which xcb allocates with malloc and the caller must release with free; a null
// reply becomes an empty Reply, so callers test it with !.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Deduces the reply type from the pointer, so each call reads Take(xcb_..._reply(...)).
template <typename T>
Reply<T> Take(T *pReply)
{
    return Reply<T>(pReply, &std::free);
}

// More than any title or class a window carries; a property longer than this is read cut.
constexpr uint32_t kMaxPropertyWords = 16384;

} // namespace

// Disconnects any connection still held; copying is deleted, so only one object owns a given
// connection.
X11Server::~X11Server() { Close(); }

bool X11Server::Open(const QByteArray &display)
{
    Close();
    // An empty display passes null, which makes xcb read the DISPLAY environment variable.
    // xcb_connect hands back a connection object even when it fails, so the error is tested rather
    // than the pointer.
    xcb_connection_t *pConnection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
    if (xcb_connection_has_error(pConnection)) {
        // A failed connection object still has to be freed with xcb_disconnect.
        xcb_disconnect(pConnection);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pConnection = pConnection;
    // The root of the first screen in the setup is the one that every root question below asks
    // about.
    m_root = xcb_setup_roots_iterator(xcb_get_setup(pConnection)).data->root;
    // Atom ids belong to one server, so names cached under an earlier connection are dropped.
    m_atoms.clear();
    return true;
}

void X11Server::Close()
{
    // With no connection this only resets the fields, so the destructor and Open may call it at
    // any time.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pConnection)
        xcb_disconnect(m_pConnection);
    m_pConnection = nullptr;
    m_root = 0;
    m_atoms.clear();
}

uint32_t X11Server::Atom(const char *pName)
{
    // The lock is held across the round trip, so two threads asking for the same new name add it
    // to the cache once.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pConnection)
        return XCB_ATOM_NONE;
    // The cache is a linear list compared by name; a name asked for again costs no round trip.
    for (const auto &atom : m_atoms)
        if (atom.first == pName)
            return atom.second;
    // only_if_exists is 0, so the server creates the atom if no client has named it yet. The
    // length excludes the terminating zero.
    auto pReply = Take(xcb_intern_atom_reply(
        m_pConnection, xcb_intern_atom(m_pConnection, 0, static_cast<uint16_t>(std::strlen(pName)), pName), nullptr));
    // A failed lookup is not cached, so a later call asks the server again.
    if (!pReply)
        return XCB_ATOM_NONE;
    m_atoms.emplace_back(pName, pReply->atom);
    return pReply->atom;
}

bool X11Server::Exists(uint32_t window)
{
    if (!m_pConnection || !window)
        return false;
    // The reply is null when the id names no window; it is freed at once, since only its presence
    // matters.
    return Take(xcb_get_window_attributes_reply(m_pConnection, xcb_get_window_attributes(m_pConnection, window),
                                                nullptr)) != nullptr;
}

bool X11Server::MapState(uint32_t window, bool &bMapped, bool &bViewable)
{
    if (!m_pConnection || !window)
        return false;
    auto pReply = Take(
        xcb_get_window_attributes_reply(m_pConnection, xcb_get_window_attributes(m_pConnection, window), nullptr));
    if (!pReply)
        return false;
    // Any state other than unmapped counts as mapped. A mapped window under an unmapped ancestor
    // (XCB_MAP_STATE_UNVIEWABLE) therefore gives bMapped true and bViewable false.
    bMapped = pReply->map_state != XCB_MAP_STATE_UNMAPPED;
    bViewable = pReply->map_state == XCB_MAP_STATE_VIEWABLE;
    return true;
}

bool X11Server::Size(uint32_t window, int &nWidth, int &nHeight, int &nBorder)
{
    if (!m_pConnection || !window)
        return false;
    auto pReply = Take(xcb_get_geometry_reply(m_pConnection, xcb_get_geometry(m_pConnection, window), nullptr));
    if (!pReply)
        return false;
    // The geometry's width and height exclude the border, which is reported separately.
    nWidth = pReply->width;
    nHeight = pReply->height;
    nBorder = pReply->border_width;
    return true;
}

// m_root is 0 before Open, which makes Translate fail.
bool X11Server::RootOrigin(uint32_t window, QPoint &origin) { return Translate(window, m_root, origin); }

bool X11Server::Translate(uint32_t from, uint32_t to, QPoint &offset)
{
    if (!m_pConnection || !from || !to)
        return false;
    // Translating point 0,0 of from into to gives the offset of from's inside within to. For
    // example, a window whose inside starts at 100,50 on screen, translated into one starting at
    // 40,20, gives 60,30.
    auto pReply = Take(xcb_translate_coordinates_reply(
        m_pConnection, xcb_translate_coordinates(m_pConnection, from, to, 0, 0), nullptr));
    if (!pReply)
        return false;
    offset = QPoint(pReply->dst_x, pReply->dst_y);
    return true;
}

bool X11Server::Tree(uint32_t window, uint32_t &parent, std::vector<uint32_t> &children)
{
    if (!m_pConnection || !window)
        return false;
    auto pReply = Take(xcb_query_tree_reply(m_pConnection, xcb_query_tree(m_pConnection, window), nullptr));
    if (!pReply)
        return false;
    parent = pReply->parent;
    // The children array lives inside the reply, so it is copied before pReply frees it.
    const xcb_window_t *pChildren = xcb_query_tree_children(pReply.get());
    // The server lists them bottom first.
    children.assign(pChildren, pChildren + xcb_query_tree_children_length(pReply.get()));
    // Reversing puts the topmost child at index 0, the order in which TopLevelClients and the
    // callers walk the list.
    std::reverse(children.begin(), children.end());
    return true;
}

bool X11Server::Property(uint32_t window, uint32_t property, uint32_t type, QByteArray &value, uint32_t *pType,
                         int *pFormat)
{
    if (!m_pConnection || !window || property == XCB_ATOM_NONE)
        return false;
    // delete is 0, so reading leaves the property in place. The length is counted in 32-bit units
    // from offset 0, so at most 65536 bytes are read and the rest of a longer value is dropped.
    auto pReply = Take(xcb_get_property_reply(
        m_pConnection, xcb_get_property(m_pConnection, 0, window, property, type, 0, kMaxPropertyWords), nullptr));
    // A missing property replies with type NONE. When the type asked for differs from the stored
    // one, the server sends no value but still reports the stored type, which is why the type is
    // compared again here.
    if (!pReply || pReply->type == XCB_ATOM_NONE || (type != XCB_ATOM_ANY && pReply->type != type))
        return false;
    // The value length is in bytes. For example, a format-32 value of four items gives 16 bytes.
    value = QByteArray(static_cast<const char *>(xcb_get_property_value(pReply.get())),
                       xcb_get_property_value_length(pReply.get()));
    if (pType)
        *pType = pReply->type;
    if (pFormat)
        *pFormat = pReply->format;
    return true;
}

bool X11Server::Title(uint32_t window, QString &strTitle)
{
    if (!Exists(window))
        return false;
    QByteArray value;
    uint32_t type = XCB_ATOM_NONE;
    // _NET_WM_NAME counts only when it is stored as UTF8_STRING; any other type falls through to
    // WM_NAME.
    if (Property(window, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), value)) {
        strTitle = QString::fromUtf8(value);
        return true;
    }
    // A window that exists but has neither property still succeeds, with an empty title.
    strTitle.clear();
    if (Property(window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, value, &type)) {
        // STRING is Latin-1; a client that writes UTF-8 under WM_NAME says so by its type.
        strTitle = type == XCB_ATOM_STRING ? QString::fromLatin1(value) : QString::fromUtf8(value);
    }
    return true;
}

bool X11Server::ClassName(uint32_t window, QString &strClass)
{
    if (!Exists(window))
        return false;
    strClass.clear();
    QByteArray value;
    // A window without WM_CLASS still succeeds, with an empty class.
    if (!Property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, value))
        return true;
    // "instance\0class\0".
    const QList<QByteArray> parts = value.split('\0');
    // Splitting "app\0App\0" gives "app", "App" and a trailing empty part. The second part is
    // preferred, and the first is used when the second is missing or empty.
    if (parts.size() > 1 && !parts[1].isEmpty())
        strClass = QString::fromLatin1(parts[1]);
    else if (!parts.isEmpty())
        strClass = QString::fromLatin1(parts[0]);
    return true;
}

bool X11Server::IsClient(uint32_t window)
{
    // WM_STATE is stored with WM_STATE as its own type, so one atom serves as both property and
    // type. Only the presence of the property matters; its value is discarded.
    const uint32_t wmState = Atom("WM_STATE");
    QByteArray value;
    return Property(window, wmState, wmState, value);
}

uint32_t X11Server::TransientFor(uint32_t window)
{
    QByteArray value;
    // Fewer than 4 bytes cannot hold a window id, so the owner is reported as none.
    if (!Property(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, value) || value.size() < 4)
        return 0;
    uint32_t owner = 0;
    // memcpy reads the first 32-bit word whatever the alignment of the byte array's data.
    std::memcpy(&owner, value.constData(), sizeof owner);
    return owner;
}

uint32_t X11Server::Pid(uint32_t window)
{
    std::vector<uint32_t> values;
    // Only the first value is taken, and a property with no values gives 0, just as a missing one
    // does.
    return Cardinals(window, "_NET_WM_PID", values) && !values.empty() ? values[0] : 0;
}

bool X11Server::FrameExtents(uint32_t window, QMargins &margins)
{
    std::vector<uint32_t> values;
    if (!Cardinals(window, "_NET_FRAME_EXTENTS", values) || values.size() < 4)
        return false;
    // Left, right, top, bottom.
    margins = QMargins(static_cast<int>(values[0]), static_cast<int>(values[2]), static_cast<int>(values[1]),
                       static_cast<int>(values[3]));
    return true;
}

bool X11Server::Cardinals(uint32_t window, const char *pProperty, std::vector<uint32_t> &values)
{
    QByteArray value;
    int nFormat = 0;
    // Format 32 is required so the bytes split into whole words; a CARDINAL stored in 8 or 16 bits
    // is refused.
    if (!Property(window, Atom(pProperty), XCB_ATOM_CARDINAL, value, nullptr, &nFormat) || nFormat != 32)
        return false;
    // With format 32 the byte count is a multiple of 4, so the division leaves nothing over.
    values.resize(static_cast<size_t>(value.size()) / 4);
    std::memcpy(values.data(), value.constData(), values.size() * 4);
    return true;
}

int X11Server::ResourceDpi()
{
    QByteArray value;
    // The root's RESOURCE_MANAGER holds the resource database as text lines of the form name,
    // colon, value.
    if (!Property(m_root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, value))
        return 0;
    // Only the first Xft.dpi line is looked at. If its value is unusable, the result is 0 even
    // when a later line has a good one.
    for (const QByteArray &line : value.split('\n')) {
        const int nColon = line.indexOf(':');
        // The name before the first colon is trimmed and compared exactly, so "Xft.dpi:\t96"
        // matches and "*Xft.dpi: 96" does not.
        if (nColon < 0 || line.left(nColon).trimmed() != "Xft.dpi")
            continue;
        bool bOk = false;
        // A value of 144.5 rounds to int(145.0) = 145, while 20 or a non-number gives 0.
        const double dDpi = line.mid(nColon + 1).trimmed().toDouble(&bOk);
        // Nothing a screen has: left to the default.
        return bOk && dDpi >= 24 && dDpi <= 960 ? static_cast<int>(dDpi + 0.5) : 0;
    }
    return 0;
}

bool X11Server::HasWindowManager()
{
    QByteArray value;
    const uint32_t check = Atom("_NET_SUPPORTING_WM_CHECK");
    if (!Property(m_root, check, XCB_ATOM_WINDOW, value) || value.size() < 4)
        return false;
    uint32_t wm = 0;
    std::memcpy(&wm, value.constData(), sizeof wm);
    // A manager that has gone leaves the root's property behind; its own window no longer says so.
    QByteArray own;
    // The manager points the property on its own window at that window itself. A stale id names a
    // window that is gone, or one without the property, so either Property fails or the bytes
    // differ.
    return Property(wm, check, XCB_ATOM_WINDOW, own) && own == value;
}

bool X11Server::ActiveWindow(uint32_t &window)
{
    QByteArray value;
    if (!Property(m_root, Atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, value) || value.size() < 4)
        return false;
    // A root value of 0 (no window active) is passed on with true.
    std::memcpy(&window, value.constData(), sizeof window);
    return true;
}

uint32_t X11Server::InputFocus()
{
    if (!m_pConnection)
        return 0;
    auto pReply = Take(xcb_get_input_focus_reply(m_pConnection, xcb_get_input_focus(m_pConnection), nullptr));
    // A focus of None or PointerRoot names no window, so both give 0.
    if (!pReply || pReply->focus == XCB_NONE || pReply->focus == XCB_INPUT_FOCUS_POINTER_ROOT)
        return 0;
    return pReply->focus;
}

std::vector<uint32_t> X11Server::TopLevelClients()
{
    std::vector<uint32_t> clients;
    uint32_t parent = 0;
    std::vector<uint32_t> children;
    if (!Tree(m_root, parent, children))
        return clients;
    for (uint32_t child : children) {
        // A frame of the window manager holds the client a level or two down; without one the child is it.
        uint32_t client = child;
        if (!IsClient(child)) {
            std::vector<uint32_t> pending{child};
            // The search is breadth first, at most three levels below the child, and stops at the
            // first WM_STATE window. A frame that holds a decoration window holding the client
            // finds it at the second level. When nothing is found, the child itself is kept.
            for (int nDepth = 0; nDepth < 3 && client == child && !pending.empty(); ++nDepth) {
                std::vector<uint32_t> next;
                for (uint32_t window : pending) {
                    std::vector<uint32_t> inside;
                    uint32_t up = 0;
                    if (!Tree(window, up, inside))
                        continue;
                    for (uint32_t candidate : inside) {
                        if (IsClient(candidate)) {
                            client = candidate;
                            break;
                        }
                        // Windows that are not clients become the next level's search list.
                        // Finding a client ends the scan at once, including the scan of the
                        // remaining windows at this level.
                        next.push_back(candidate);
                    }
                    if (client != child)
                        break;
                }
                pending.swap(next);
            }
        }
        // Two top-level windows that lead to the same client list it once, at its higher position.
        if (std::find(clients.begin(), clients.end(), client) == clients.end())
            clients.push_back(client);
    }
    return clients;
}

bool X11Server::SetTransientFor(uint32_t window, uint32_t owner)
{
    if (!m_pConnection || !window)
        return false;
    // A nonzero owner replaces any old value with a single 32-bit WINDOW value; owner 0 removes
    // the property.
    if (owner)
        xcb_change_property(m_pConnection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_TRANSIENT_FOR,
                            XCB_ATOM_WINDOW, 32, 1, &owner);
    else
        xcb_delete_property(m_pConnection, window, XCB_ATOM_WM_TRANSIENT_FOR);
    return Flush();
}

bool X11Server::Flush()
{
    // xcb_flush returns a positive value on success, and 0 or less once the connection has failed.
    const bool bOk = xcb_flush(m_pConnection) > 0;
    // Errors of requests not waited for (a window gone meanwhile) come as events; nothing here reads events.
    while (xcb_generic_event_t *pEvent = xcb_poll_for_event(m_pConnection))
        std::free(pEvent);
    return bOk;
}

bool X11Server::SendToRoot(uint32_t window, const char *pMessage, const uint32_t (&data)[5])
{
    // The event is value-initialised, so the fields not set here, such as the sequence and
    // padding, go out as zero.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom(pMessage);
    std::memcpy(event.data.data32, data, sizeof data);
    // Sending to the root with the substructure masks and propagate 0 delivers the message to
    // whichever client selects SubstructureRedirect there, which is the window manager.
    xcb_send_event(m_pConnection, 0, m_root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
    return Flush();
}

bool X11Server::Restack(uint32_t window, uint32_t sibling)
{
    if (!m_pConnection || !window)
        return false;
    if (HasWindowManager()) {
        // Source 2: a pager or the like, which a manager obeys rather than second-guesses.
        return SendToRoot(window, "_NET_RESTACK_WINDOW",
                          {2, sibling, sibling ? uint32_t{XCB_STACK_MODE_BELOW} : uint32_t{XCB_STACK_MODE_ABOVE}, 0, 0});
    }
    // The value list must hold only the values for the bits set in the mask, in bit order. Without
    // a sibling it starts at the mode, and Above with no sibling puts the window on top of all its
    // siblings.
    const uint32_t values[] = {sibling, sibling ? uint32_t{XCB_STACK_MODE_BELOW} : uint32_t{XCB_STACK_MODE_ABOVE}};
    if (sibling)
        xcb_configure_window(m_pConnection, window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    else
        xcb_configure_window(m_pConnection, window, XCB_CONFIG_WINDOW_STACK_MODE, values + 1);
    return Flush();
}

bool X11Server::Activate(uint32_t window)
{
    if (!m_pConnection || !window)
        return false;
    if (HasWindowManager())
        return SendToRoot(window, "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME, 0, 0, 0});
    // Without a manager, focus is set directly. Revert-to-parent hands the focus to the parent if
    // the window later becomes unviewable.
    xcb_set_input_focus(m_pConnection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    return Flush();
}
