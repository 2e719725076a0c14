/*
 * Opens its own xcb connection and makes one titled, mapped top-level window on the screen the
 * display name picks; ContentRect() then reads back the _QUORRIN_CONTENT_RECT property the host
 * publishes on it. The constructor interns that atom once and ends with a round trip. The
 * destructor's disconnect closes the connection, and by X's default close-down mode the window
 * goes with it.
 */
#include "tests/support/XTestWindow.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// 0 when no reply comes. only_if_exists 0 makes the server create an atom that is missing.
uint32_t InternAtom(xcb_connection_t *pConnection, const char *pName)
{
    xcb_intern_atom_reply_t *pReply = xcb_intern_atom_reply(
        pConnection, xcb_intern_atom(pConnection, 0, static_cast<uint16_t>(std::strlen(pName)), pName), nullptr);
    const uint32_t nAtom = pReply ? pReply->atom : 0;
    std::free(pReply);
    return nAtom;
}

} // namespace

XTestWindow::XTestWindow(const QString &strDisplay, const QString &strTitle, const QRect &rect)
{
    int nScreen = 0;
    xcb_connection_t *pConnection = xcb_connect(strDisplay.toLocal8Bit().constData(), &nScreen);
    if (xcb_connection_has_error(pConnection)) {
        xcb_disconnect(pConnection);
        return;
    }
    m_pConnection = pConnection;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(pConnection));
    // Steps the iterator forward to the screen number xcb_connect parsed from the display name.
    for (int i = 0; i < nScreen && it.rem; ++i)
        xcb_screen_next(&it);
    const xcb_screen_t *pScreen = it.data;
    m_nWindow = xcb_generate_id(pConnection);
    // The background is the screen's white pixel and the visual its root visual.
    const uint32_t values[] = {pScreen->white_pixel};
    xcb_create_window(pConnection, XCB_COPY_FROM_PARENT, m_nWindow, pScreen->root, static_cast<int16_t>(rect.x()),
                      static_cast<int16_t>(rect.y()), static_cast<uint16_t>(rect.width()),
                      static_cast<uint16_t>(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, pScreen->root_visual,
                      XCB_CW_BACK_PIXEL, values);
    const QByteArray title = strTitle.toUtf8();
    xcb_change_property(pConnection, XCB_PROP_MODE_REPLACE, m_nWindow, InternAtom(pConnection, "_NET_WM_NAME"),
                        InternAtom(pConnection, "UTF8_STRING"), 8, static_cast<uint32_t>(title.size()), title.data());
    xcb_change_property(pConnection, XCB_PROP_MODE_REPLACE, m_nWindow, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(title.size()), title.data());
    xcb_map_window(pConnection, m_nWindow);
    m_nRectAtom = InternAtom(pConnection, "_QUORRIN_CONTENT_RECT");
    // The round trip makes sure the server has made the window before anyone looks for it.
    std::free(xcb_get_input_focus_reply(pConnection, xcb_get_input_focus(pConnection), nullptr));
}

XTestWindow::~XTestWindow()
{
    if (m_pConnection)
        xcb_disconnect(m_pConnection);
}

// Asks for four 32-bit units of type CARDINAL. A value of another type comes back empty, and a
// reply of another format or length fails the check, so at least four CARDINALs are needed and the
// first four are read. rect is left unchanged when this returns false.
bool XTestWindow::ContentRect(QRect &rect) const
{
    if (!m_pConnection || !m_nWindow)
        return false;
    xcb_get_property_reply_t *pReply = xcb_get_property_reply(
        m_pConnection, xcb_get_property(m_pConnection, 0, m_nWindow, m_nRectAtom, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    bool bOk = pReply && pReply->format == 32 && xcb_get_property_value_length(pReply) == 16;
    if (bOk) {
        const uint32_t *pValues = static_cast<const uint32_t *>(xcb_get_property_value(pReply));
        rect = QRect(static_cast<int>(pValues[0]), static_cast<int>(pValues[1]), static_cast<int>(pValues[2]),
                     static_cast<int>(pValues[3]));
    }
    std::free(pReply);
    return bOk;
}
