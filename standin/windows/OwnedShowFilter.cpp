#include "standin/windows/OwnedShowFilter.h"

#include <QEvent>
#include <QWidget>

bool OwnedShowFilter::eventFilter(QObject *pWatched, QEvent *pEvent)
{
    // The show event comes before the window is mapped; a spontaneous one is the window manager's restore.
    if (pEvent->type() == QEvent::Show && !pEvent->spontaneous()) {
        QWidget *pWidget = qobject_cast<QWidget *>(pWatched);
        if (pWidget && pWidget->isWindow() && (pWidget->windowState() & Qt::WindowMinimized))
            pWidget->setWindowState(pWidget->windowState() & ~Qt::WindowMinimized);
    }
    return QObject::eventFilter(pWatched, pEvent);
}
