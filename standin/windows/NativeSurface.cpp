/*
 * Keeps one drawing surface per native widget handle, in a process-wide map of weak pointers
 * guarded by its own mutex. The SurfacePainter child that Attach creates holds the shared pointer,
 * so a surface lives as long as its widget. Producer threads hand pictures over with Present or
 * DrawOnShown, and RequestRepaint wakes the painter once until RepaintDone clears the pending
 * flag. The painter's events on the GUI thread drive Resize, ChangeHandle and WidgetGone, and its
 * paint pass calls Paint.
 */
#include "standin/windows/NativeSurface.h"

#include "standin/windows/GuiThreadCheck.h"
#include "standin/windows/SurfacePainter.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QWidget>

#include <map>

namespace {

// Handle to surface, for every widget that has one.
struct Registry
{
    std::mutex mutex;
    std::map<HWND, std::weak_ptr<NativeSurface>> surfaces;
};

// Never destroyed, as the repaint registry: the decode stand-in's ports, stopped by its own static object at exit,
// may still look a window's surface up then.
Registry &TheRegistry()
{
    static Registry *const pRegistry = new Registry;
    return *pRegistry;
}

QImage BlankImage(const QSize &size)
{
    // An empty size, such as a hidden widget's 0x0, still gives a 1x1 black image rather than a
    // null one.
    QImage image(size.isEmpty() ? QSize(1, 1) : size, QImage::Format_RGB32);
    image.fill(Qt::black);
    return image;
}

} // namespace

std::shared_ptr<NativeSurface> NativeSurface::Attach(QWidget *pWidget)
{
    if (!pWidget || !GuiThreadCheck::OnGuiThread())
        return nullptr;
    // A second Attach on the same widget returns the surface its existing painter holds instead of
    // making a second painter.
    for (QObject *pChild : pWidget->children())
        if (auto *pPainter = dynamic_cast<SurfacePainter *>(pChild))
            return pPainter->Surface();
    pWidget->setAttribute(Qt::WA_NativeWindow);
    const HWND hWnd = reinterpret_cast<HWND>(pWidget->winId());
    std::shared_ptr<NativeSurface> pSurface(
        new NativeSurface(hWnd, pWidget->size() * pWidget->devicePixelRatioF()));
    auto *pPainter = new SurfacePainter(pWidget, pSurface);  // owned by the widget
    {
        std::lock_guard<std::mutex> lock(pSurface->m_mutex);
        pSurface->m_pPainter = pPainter;
    }
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // Assignment replaces a stale entry left under the same handle.
    registry.surfaces[hWnd] = pSurface;
    return pSurface;
}

std::shared_ptr<NativeSurface> NativeSurface::Find(HWND hWnd)
{
    if (!hWnd)
        return nullptr;
    {
        Registry &registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto it = registry.surfaces.find(hWnd);
        if (it != registry.surfaces.end())
            if (std::shared_ptr<NativeSurface> pSurface = it->second.lock())
                return pSurface;
    }
    if (!GuiThreadCheck::OnGuiThread())
        return nullptr;
    const WId id = reinterpret_cast<WId>(hWnd);
    // internalWinId() does not create a handle, so only widgets that already have a native window
    // can match.
    for (QWidget *pWidget : QApplication::allWidgets())
        if (pWidget->internalWinId() == id)
            return Attach(pWidget);
    return nullptr;
}

int NativeSurface::Count()
{
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    int n = 0;
    // Expired entries stay in the map until WidgetGone or ChangeHandle removes them, so each one
    // is checked.
    for (const auto &entry : registry.surfaces)
        if (!entry.second.expired())
            ++n;
    return n;
}

NativeSurface::NativeSurface(HWND hWnd, const QSize &size)
    : m_hWnd(hWnd)
    , m_size(size)
    , m_front(BlankImage(size))
{
}

NativeSurface::~NativeSurface() = default;

HWND NativeSurface::Handle() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hWnd;
}

QSize NativeSurface::Size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_size;
}

uint64_t NativeSurface::SizeGeneration() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nSizeGeneration;
}

bool NativeSurface::HasWidget() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pPainter != nullptr;
}

void NativeSurface::Present(QImage &image)
{
    // Size() takes and releases the lock, so scaling runs unlocked; a resize before the swap is
    // handled by Paint stretching the front.
    QSize size = Size();
    if (image.size() != size || image.format() != QImage::Format_RGB32) {
        // The widget changed its size after the picture was drawn.
        QImage scaled = BlankImage(size);
        QPainter painter(&scaled);
        painter.drawImage(scaled.rect(), image);
        painter.end();
        image = std::move(scaled);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The image given back is the picture shown before: nobody reads it outside the lock.
        m_front.swap(image);
        m_bShowing = true;
    }
    RequestRepaint();
}

void NativeSurface::Clear()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bShowing = false;
    }
    RequestRepaint();
}

QImage &NativeSurface::DrawTarget()
{
    // Every reader of the front holds the lock: it is drawn on in place.
    if (!m_bShowing)
        m_front.fill(Qt::black);
    return m_front;
}

QImage NativeSurface::Shown() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bShowing)
        return QImage();
    // A deep copy, because the front is later drawn into in place.
    return m_front.copy();
}

bool NativeSurface::IsShowing() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bShowing;
}

void NativeSurface::RequestRepaint()
{
    // Only the first request since the last RepaintDone schedules; ten Presents in a row before
    // the pass wake the GUI thread once.
    if (m_bRepaintPending.exchange(true))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // With no painter or no scheduler the flag is reset, so a later request tries again.
    if (!m_pPainter || !SurfacePainter::Schedule(m_pPainter))
        m_bRepaintPending = false;
}

void NativeSurface::Resize(const QSize &size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (size == m_size)
        return;
    QImage resized = BlankImage(size);
    // A surface that shows nothing does not carry its old front over; it starts blank.
    if (m_bShowing) {
        QPainter painter(&resized);
        painter.drawImage(resized.rect(), m_front);
    }
    m_front = std::move(resized);
    m_size = size;
    // The counter tells callers of any change, even back to an earlier size: 300x150 to 400x200 to
    // 300x150 adds 2.
    ++m_nSizeGeneration;
}

void NativeSurface::ChangeHandle(HWND hWnd)
{
    HWND hOld = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!hWnd || hWnd == m_hWnd)
            return;
        hOld = m_hWnd;
        m_hWnd = hWnd;
    }
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.surfaces.find(hOld);
    if (it != registry.surfaces.end()) {
        // The weak pointer is copied out before the entry is erased.
        std::weak_ptr<NativeSurface> pSelf = it->second;
        registry.surfaces.erase(it);
        registry.surfaces[hWnd] = pSelf;
    }
}

void NativeSurface::WidgetGone()
{
    HWND hWnd = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pPainter = nullptr;
        hWnd = m_hWnd;
    }
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.surfaces.find(hWnd);
    // An entry that now points at another surface, or at none, is left in place.
    if (it != registry.surfaces.end() && it->second.lock().get() == this)
        registry.surfaces.erase(it);
}

bool NativeSurface::Paint(QPainter &painter, const QRect &target)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bShowing)
        return false;
    // A front of the target's size is blitted unscaled; any other size is stretched into the
    // rectangle.
    if (m_front.size() == target.size())
        painter.drawImage(target.topLeft(), m_front);
    else
        painter.drawImage(target, m_front);
    return true;
}
