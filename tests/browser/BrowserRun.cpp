/*
 * Runs a real Chromium on a private X display and judges from the screen's pixels how the
 * program's video lies over the test page's div. Available checks the tools and the display, and
 * Start must follow it. Start brings up openbox when asked, puts Xft.dpi on the root, starts the
 * host and then the browser on the page with the host's port, and can wait for the channel-open
 * line in the host's output. Grab reads the screen over a connection of its own, Judge scores it,
 * and WaitGood repeats both. Keys, clicks and scrolls go through xdotool on the same display.
 */
#include "tests/browser/BrowserRun.h"

#include "tests/support/WaitUntil.h"
#include "tests/support/XTestClient.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>

#ifndef QUORRIN_SOURCE_DIR
#error QUORRIN_SOURCE_DIR must be defined
#endif

namespace {

// The test page's colours.
const QRgb kPage = qRgb(200, 160, 230);
// The ring's outer size is the div plus the ring on each side: 320 + 2 × 8 = 336 and 180 + 2 × 8 =
// 196.
const QRgb kRing = qRgb(255, 140, 0);
const QRgb kDiv = qRgb(20, 120, 60);
constexpr int kRingCss = 8;
const QSize kRingSizeCss(336, 196);
// kBand is how far beyond the ring foreign pixels are counted. kSlack is the strip on each side of
// the div's edge that is judged neither way.
constexpr int kBand = 20;
constexpr int kSlack = 2;

// Each channel may differ by up to 10, so shades close to a colour count as that colour.
bool Near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 10 && std::abs(qGreen(a) - qGreen(b)) <= 10 &&
           std::abs(qBlue(a) - qBlue(b)) <= 10;
}

} // namespace

QString PageJudgement::Text() const
{
    // The picture's path is appended only when WaitGood kept one.
    const QString strKept = strPicture.isEmpty() ? QString() : " (the screen: " + strPicture + ")";
    if (!bRingFound)
        return "the test page's ring is not on the screen at its size" + strKept;
    return QString("div at %1,%2 %3x%4: %5 pixels of it uncovered, %6 pixels around it not the page's")
               .arg(rcDiv.x()).arg(rcDiv.y()).arg(rcDiv.width()).arg(rcDiv.height()).arg(nUncovered).arg(nForeign) +
           strKept;
}

BrowserRun::BrowserRun() = default;

BrowserRun::~BrowserRun()
{
    // The browser is stopped before the window manager, and the profile is removed only after
    // both.
    StopBrowser();
    if (m_pWindowManager && m_pWindowManager->state() != QProcess::NotRunning) {
        m_pWindowManager->kill();
        m_pWindowManager->waitForFinished(30000);
    }
    if (!m_strProfile.isEmpty())
        QDir(m_strProfile).removeRecursively();
}

bool BrowserRun::Available(bool bWindowManager)
{
    // The third entry is null when no window manager is asked for, and the loop skips it.
    // pPackages is indexed in step with pNeeded.
    const char *pNeeded[] = {"chromium", "xdotool", bWindowManager ? "openbox" : nullptr};
    const char *pPackages[] = {"chromium", "xdotool", "openbox"};
    for (int i = 0; i < 3; ++i) {
        if (pNeeded[i] && QStandardPaths::findExecutable(pNeeded[i]).isEmpty()) {
            m_strWhy = QString("%1 is not installed (package %2; scripts/setup.sh --browser installs it)")
                           .arg(pNeeded[i]).arg(pPackages[i]);
            return false;
        }
    }
    if (!m_display.Started()) {
        m_strWhy = m_display.Why();
        return false;
    }
    return true;
}

bool BrowserRun::Tool(const QStringList &args)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_display.Name());
    tool.setProcessEnvironment(env);
    tool.start("xdotool", args);
    // Success needs the tool to finish within 30 s, exit normally and return code 0.
    return tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

bool BrowserRun::Start(const Options &options)
{
    // Available must have started the display.
    if (!m_display.Started() || !m_app.IsValid())
        return false;
    m_pX = std::make_unique<XTestClient>(m_display.Name());
    if (!m_pX->Connected())
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_display.Name());
    if (options.bWindowManager) {
        m_pWindowManager = std::make_unique<QProcess>();
        m_pWindowManager->setProcessEnvironment(env);
        m_pWindowManager->setStandardOutputFile(QProcess::nullDevice());
        m_pWindowManager->setStandardErrorFile(QProcess::nullDevice());
        m_pWindowManager->start("openbox", {"--sm-disable"});
        // A window manager must be seen on the display before the host and the browser start.
        if (!WaitUntil([this] { return m_pX->HasWindowManager(); }, 30000))
            return false;
    }

    if (options.nXftDpi > 0) {
        // As xrdb leaves it on the root window for the clients that start after.
        xcb_connection_t *pConnection = xcb_connect(m_display.Name().toLocal8Bit().constData(), nullptr);
        if (xcb_connection_has_error(pConnection)) {
            xcb_disconnect(pConnection);
            return false;
        }
        const QByteArray resources = QByteArray("Xft.dpi:\t") + QByteArray::number(options.nXftDpi) + "\n";
        xcb_change_property(pConnection, XCB_PROP_MODE_REPLACE, m_pX->Root(), XCB_ATOM_RESOURCE_MANAGER,
                            XCB_ATOM_STRING, 8, static_cast<uint32_t>(resources.size()), resources.constData());
        // The reply's round trip makes the server handle the property change before the connection
        // closes.
        std::free(xcb_get_input_focus_reply(pConnection, xcb_get_input_focus(pConnection), nullptr));
        xcb_disconnect(pConnection);
    }
    m_host.SetEnv("QT_QPA_PLATFORM", "xcb");
    m_host.SetEnv("QT_XCB_GL_INTEGRATION", "none");
    if (!m_host.Start(m_display.Name(), {}, {"1", "{server}", m_app.Path(), "{browser}"}, m_app.Program()))
        return false;

    // The directory outlives this object, and the destructor removes it through m_strProfile.
    QTemporaryDir profile;
    profile.setAutoRemove(false);
    m_strProfile = profile.path();
    const QString strUrl = (options.strPageBase.isEmpty()
                                ? QUrl::fromLocalFile(QUORRIN_SOURCE_DIR "/tests/browser/page.html").toString()
                                : options.strPageBase + "/page.html") +
                           QString("?port=%1").arg(m_host.Port());
    QStringList args = {"--no-sandbox", "--test-type", "--disable-gpu", "--no-first-run",
                        "--disable-background-networking", "--disable-component-update", "--disable-sync",
                        "--disable-default-apps", "--password-store=basic", "--user-data-dir=" + m_strProfile,
                        QString("--window-position=%1,%2").arg(options.rcWindow.x()).arg(options.rcWindow.y()),
                        QString("--window-size=%1,%2").arg(options.rcWindow.width()).arg(options.rcWindow.height())};
    // Extra arguments come before the URL. In app mode the URL is passed as --app=.
    args << options.browserArgs << (options.bApp ? "--app=" + strUrl : strUrl);
    m_pBrowser = std::make_unique<QProcess>();
    m_pBrowser->setProcessEnvironment(env);
    m_pBrowser->setStandardOutputFile(QProcess::nullDevice());
    m_pBrowser->setStandardErrorFile(QProcess::nullDevice());
    m_pBrowser->start("chromium", args);
    // Waits only until the process starts. Without bWaitForVideo the call returns here.
    if (!m_pBrowser->waitForStarted(30000))
        return false;
    if (!options.bWaitForVideo)
        return true;
    // The page's channel is open once the program has answered its open request.
    static const QRegularExpression opened("\"Msg\":4,\"MsgID\":\"t[0-9]+\",\"Ret\":100");
    // The host's whole output is searched again at each look, for up to 60 s.
    return WaitUntil([this] { return opened.match(QString::fromUtf8(m_host.Output())).hasMatch(); }, 60000);
}

uint32_t BrowserRun::BrowserWindow()
{
    // Returns the first id the host logged for page 1, read as hex, or 0 while none is logged.
    static const QRegularExpression found("page 1: browser window 0x([0-9a-f]+)");
    const QRegularExpressionMatch match = found.match(QString::fromUtf8(m_host.Output()));
    return match.hasMatch() ? match.captured(1).toUInt(nullptr, 16) : 0;
}

qint64 BrowserRun::ProgramPid()
{
    // Returns the first of the host's program ids, or 0 when there is none.
    const QList<qint64> pids = m_host.ProgramPids();
    return pids.isEmpty() ? 0 : pids.front();
}

bool BrowserRun::BrowserRunning() const
{
    return m_pBrowser && m_pBrowser->state() != QProcess::NotRunning;
}

void BrowserRun::StopBrowser()
{
    if (!BrowserRunning())
        return;
    // Terminate first, then kill after 30 s. The last wait reaps the killed process.
    m_pBrowser->terminate();
    if (!m_pBrowser->waitForFinished(30000))
        m_pBrowser->kill();
    m_pBrowser->waitForFinished(30000);
}

QImage BrowserRun::Grab() const
{
    // Without a connected XTestClient, which only Start creates, the result is a null image.
    if (!m_pX || !m_pX->Connected())
        return QImage();
    // A connection of its own: the picture is large, and the shared one's events stay as they are.
    xcb_connection_t *pConnection = xcb_connect(m_display.Name().toLocal8Bit().constData(), nullptr);
    QImage image;
    if (!xcb_connection_has_error(pConnection)) {
        // Reads the first screen's whole root as a ZPixmap with all planes.
        const xcb_screen_t *pScreen = xcb_setup_roots_iterator(xcb_get_setup(pConnection)).data;
        xcb_get_image_reply_t *pReply = xcb_get_image_reply(
            pConnection,
            xcb_get_image(pConnection, XCB_IMAGE_FORMAT_Z_PIXMAP, pScreen->root, 0, 0, pScreen->width_in_pixels,
                          pScreen->height_in_pixels, ~0u),
            nullptr);
        const int nBytes = pReply ? xcb_get_image_data_length(pReply) : 0;
        // Only depth 24 with exactly 4 bytes per pixel and no row padding is read; anything else
        // leaves the image null. The copy is needed because the pixel data belongs to the reply,
        // which is freed next.
        if (pReply && pReply->depth == 24 && nBytes == pScreen->width_in_pixels * pScreen->height_in_pixels * 4)
            image = QImage(xcb_get_image_data(pReply), pScreen->width_in_pixels, pScreen->height_in_pixels,
                           QImage::Format_RGB32)
                        .copy();
        std::free(pReply);
    }
    xcb_disconnect(pConnection);
    return image;
}

PageJudgement BrowserRun::Judge(const QImage &screen, double fZoom) const
{
    PageJudgement judgement;
    // A null screen gives a judgement with no ring found.
    if (screen.isNull())
        return judgement;
    QRect rcRing;
    // The ring is the bounding box of every near-ring pixel, so a stray orange pixel anywhere
    // widens it and fails the size check below.
    for (int y = 0; y < screen.height(); ++y) {
        const QRgb *pLine = reinterpret_cast<const QRgb *>(screen.constScanLine(y));
        for (int x = 0; x < screen.width(); ++x)
            if (Near(pLine[x], kRing))
                rcRing |= QRect(x, y, 1, 1);
    }
    // A ring of another size is the page at another zoom, or one that something lies over.
    const QSize expected(static_cast<int>(std::lround(kRingSizeCss.width() * fZoom)),
                         static_cast<int>(std::lround(kRingSizeCss.height() * fZoom)));
    // One pixel of rounding is allowed. At zoom 1.25 the expected size is 420×245.
    if (rcRing.isEmpty() || std::abs(rcRing.width() - expected.width()) > 1 ||
        std::abs(rcRing.height() - expected.height()) > 1)
        return judgement;
    judgement.bRingFound = true;
    // The div is the ring inset by its thickness. At 1.25, 8 becomes 10, so 420×245 gives a
    // 400×225 div.
    const int nRing = static_cast<int>(std::lround(kRingCss * fZoom));
    judgement.rcDiv = rcRing.adjusted(nRing, nRing, -nRing, -nRing);
    const QRect rcInside = judgement.rcDiv.adjusted(kSlack, kSlack, -kSlack, -kSlack);
    const QRect rcOutside = judgement.rcDiv.adjusted(-kSlack, -kSlack, kSlack, kSlack);
    // The band is clipped to the screen, so a ring near an edge never reads outside the image.
    const QRect rcBand = rcRing.adjusted(-kBand, -kBand, kBand, kBand) & screen.rect();
    for (int y = rcBand.top(); y <= rcBand.bottom(); ++y) {
        const QRgb *pLine = reinterpret_cast<const QRgb *>(screen.constScanLine(y));
        for (int x = rcBand.left(); x <= rcBand.right(); ++x) {
            const QRgb pixel = pLine[x];
            const bool bPage = Near(pixel, kPage) || Near(pixel, kRing) || Near(pixel, kDiv);
            // Inside, any page colour counts as uncovered. Outside, a pixel must match the ring's
            // colour on the ring and the page's elsewhere, so the div's own colour counts as
            // foreign there.
            if (rcInside.contains(x, y)) {
                if (bPage)
                    ++judgement.nUncovered;
            } else if (!rcOutside.contains(x, y)) {
                if (!Near(pixel, rcRing.contains(x, y) ? kRing : kPage))
                    ++judgement.nForeign;
            }
        }
    }
    return judgement;
}

PageJudgement BrowserRun::WaitGood(double fZoom, int nTimeoutMs) const
{
    PageJudgement judgement;
    QImage screen;
    // WaitUntil's result is not used. The last judgement made is what is returned.
    WaitUntil([&] {
        screen = Grab();
        judgement = Judge(screen, fZoom);
        return judgement.Good();
    }, nTimeoutMs);
    // A screen is kept only when the last judgement is bad and a screen was grabbed, and its
    // directory is left in place.
    if (!judgement.Good() && !screen.isNull()) {
        QTemporaryDir dir(QDir::tempPath() + "/browser-test-XXXXXX");
        dir.setAutoRemove(false);
        judgement.strPicture = dir.filePath("screen.png");
        screen.save(judgement.strPicture);
    }
    return judgement;
}

bool BrowserRun::Keys(const QStringList &keys)
{
    // Keys are sent 50 ms apart.
    return Tool(QStringList{"key", "--delay", "50"} << keys);
}

bool BrowserRun::Click(const QPoint &point)
{
    return Tool({"mousemove", QString::number(point.x()), QString::number(point.y()), "click", "1"});
}

bool BrowserRun::Scroll(const QPoint &point, int nClicks)
{
    // Clicks X button 5, the wheel's downward step, nClicks times 30 ms apart.
    return Tool({"mousemove", QString::number(point.x()), QString::number(point.y()), "click", "--repeat",
                 QString::number(nClicks), "--delay", "30", "5"});
}
