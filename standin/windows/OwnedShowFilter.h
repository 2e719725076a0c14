#pragma once

#include <QObject>

// Watches an owned plug-in window. A window manager minimizes an owned window with its owner; when the plug-in
// hides it meanwhile, Qt keeps it minimized and would map it again iconified, which under a manager that
// minimizes a transient window's owner with it takes the browser down again. A window the plug-in shows comes
// up as on Windows: not minimized.
class OwnedShowFilter : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override;
};
