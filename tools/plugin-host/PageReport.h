#pragma once

#include <QRect>
#include <QString>

class QJsonObject;

// The page's own report of its browser window: {"Host":"Page","Title":...,"ScreenX":...,"ScreenY":...,
// "OuterWidth":...,"OuterHeight":...,"InnerWidth":...,"InnerHeight":...,"DevicePixelRatio":...}, the window
// properties of those names.
struct PageReport
{
    QString strTitle;
    double fScreenX = 0;
    double fScreenY = 0;
    double fOuterWidth = 0;
    double fOuterHeight = 0;
    double fInnerWidth = 0;
    double fInnerHeight = 0;
    double fDevicePixelRatio = 1;

    // True for a message that is the page's report (it has "Host":"Page"), whatever else it holds.
    static bool IsReport(const QJsonObject &object);
    // False when a value is missing, of another type, not finite or beyond what a screen can hold.
    static bool Parse(const QJsonObject &object, PageReport &report);

    // Where the content area (viewport) lies inside the browser's own window, in physical pixels. The outer
    // sizes are in the screen's CSS pixels whatever the page's zoom, the inner sizes and the ratio in zoomed
    // ones: the outer ones are scaled by the screen's own scale (the ratio at 100 %), not by the page's ratio.
    QRect ContentRect(double fScreenScale) const;

    bool operator==(const PageReport &other) const;
    bool operator!=(const PageReport &other) const { return !(*this == other); }
};
