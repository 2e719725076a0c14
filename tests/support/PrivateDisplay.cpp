#include "tests/support/PrivateDisplay.h"

#include "tests/support/HostedPlugin.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// A bound for a server or a grabber that never answers, not a pause.
constexpr int kStartMs = 30000;
constexpr int kGrabSlackMs = 60000;
const char *const kScreen = "1600x1000x24";

} // namespace

PrivateDisplay::PrivateDisplay()
{
    const QString strServer = QStandardPaths::findExecutable("Xvfb");
    if (strServer.isEmpty()) {
        m_strWhy = "Xvfb is not installed (package xvfb)";
        return;
    }
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) {
        m_strWhy = "ffmpeg is not installed";
        return;
    }
    m_pServer = std::make_unique<QProcess>();
    // The server writes the display it took to the descriptor given: its standard output here.
    m_pServer->setProcessChannelMode(QProcess::SeparateChannels);
    m_pServer->setStandardErrorFile(QProcess::nullDevice());
    m_pServer->start(strServer, {"-displayfd", "1", "-screen", "0", kScreen, "-nolisten", "tcp"});
    if (!m_pServer->waitForStarted(kStartMs)) {
        m_strWhy = "Xvfb did not start";
        return;
    }
    QByteArray line;
    while (!line.contains('\n') && m_pServer->waitForReadyRead(kStartMs))
        line += m_pServer->readAllStandardOutput();
    bool bOk = false;
    const int nDisplay = line.trimmed().toInt(&bOk);
    if (!bOk) {
        m_strWhy = "Xvfb named no display";
        return;
    }
    m_strName = QString(":%1").arg(nDisplay);
}

PrivateDisplay::~PrivateDisplay()
{
    if (m_pServer && m_pServer->state() != QProcess::NotRunning) {
        m_pServer->terminate();
        if (!m_pServer->waitForFinished(kStartMs))
            m_pServer->kill();
        m_pServer->waitForFinished(kStartMs);
    }
}

void PrivateDisplay::Use(HostedPlugin &plugin) const
{
    plugin.SetEnv("DISPLAY", m_strName);
    plugin.SetEnv("QT_QPA_PLATFORM", "xcb");
    plugin.SetEnv("QT_XCB_GL_INTEGRATION", "none");
}

std::vector<QImage> PrivateDisplay::Grab(const QRect &rect, int nFrames, int nPerSecond) const
{
    std::vector<QImage> frames;
    QTemporaryDir dir;
    if (!Started() || !dir.isValid() || rect.isEmpty() || nFrames < 1 || nPerSecond < 1)
        return frames;
    QProcess grabber;
    grabber.setProcessChannelMode(QProcess::MergedChannels);
    grabber.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0",
                             "-framerate", QString::number(nPerSecond), "-video_size",
                             QString("%1x%2").arg(rect.width()).arg(rect.height()), "-i",
                             QString("%1+%2,%3").arg(m_strName).arg(rect.left()).arg(rect.top()), "-frames:v",
                             QString::number(nFrames), "-y", dir.filePath("f%04d.png")});
    if (!grabber.waitForFinished(nFrames * 1000 / nPerSecond + kGrabSlackMs) ||
        grabber.exitStatus() != QProcess::NormalExit || grabber.exitCode() != 0)
        return frames;
    for (const QString &strName : QDir(dir.path()).entryList({"f*.png"}, QDir::Files, QDir::Name))
        frames.push_back(QImage(dir.filePath(strName)).convertToFormat(QImage::Format_RGB32));
    return frames;
}

bool PrivateDisplay::Click(const QPoint &point, int nButton) const
{
    if (!Started() || nButton < 1 || nButton > 5)
        return false;
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t *)> pConnection(
        xcb_connect(m_strName.toLocal8Bit().constData(), nullptr), xcb_disconnect);
    if (xcb_connection_has_error(pConnection.get()))
        return false;
    xcb_connection_t *c = pConnection.get();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const auto nX = static_cast<int16_t>(point.x()), nY = static_cast<int16_t>(point.y());
    // Down the tree to the innermost window under the point, with the point in its coordinates.
    xcb_window_t window = root;
    int16_t nWx = nX, nWy = nY;
    for (;;) {
        std::unique_ptr<xcb_translate_coordinates_reply_t, void (*)(void *)> pReply(
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, root, window, nX, nY), nullptr),
            std::free);
        if (!pReply)
            return false;
        nWx = pReply->dst_x;
        nWy = pReply->dst_y;
        if (pReply->child == XCB_WINDOW_NONE)
            break;
        window = pReply->child;
    }
    if (window == root)
        return false;
    for (const uint8_t type : {uint8_t{XCB_BUTTON_PRESS}, uint8_t{XCB_BUTTON_RELEASE}}) {
        // The event is 32 bytes on the wire, whatever its own structure's size.
        char buffer[32] = {};
        xcb_button_press_event_t event{};
        event.response_type = type;
        event.detail = static_cast<xcb_button_t>(nButton);
        event.time = XCB_CURRENT_TIME;
        event.root = root;
        event.event = window;
        event.child = XCB_WINDOW_NONE;
        event.root_x = nX;
        event.root_y = nY;
        event.event_x = nWx;
        event.event_y = nWy;
        // The release names the button held.
        event.state = type == XCB_BUTTON_RELEASE ? static_cast<uint16_t>(XCB_BUTTON_MASK_1 << (nButton - 1)) : 0;
        event.same_screen = 1;
        static_assert(sizeof(event) <= sizeof(buffer), "a core event fits the wire's 32 bytes");
        std::memcpy(buffer, &event, sizeof(event));
        // No event mask: the server gives it to the client that made the window.
        xcb_send_event(c, 0, window, 0, buffer);
    }
    // The round trip makes sure both were handled by the server before the connection closes.
    std::unique_ptr<xcb_get_input_focus_reply_t, void (*)(void *)> pSync(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), std::free);
    return pSync != nullptr;
}

QRect PrivateDisplay::WindowPlace(const QByteArray &output)
{
    static const QRegularExpression place("nLeft:(-?\\d+),nTop:(-?\\d+),Width:(\\d+),Height:(\\d+)");
    QRect rect;
    QRegularExpressionMatchIterator it = place.globalMatch(QString::fromUtf8(output));
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        rect = QRect(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(),
                     match.captured(4).toInt());
    }
    return rect;
}
