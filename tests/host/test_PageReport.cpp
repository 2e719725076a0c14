// Where the host puts a page's content area inside its browser window, from the page's own report.

#include "tools/plugin-host/PageReport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

namespace {

struct ContentCase
{
    const char *pName;
    double fOuterWidth, fOuterHeight, fInnerWidth, fInnerHeight, fRatio, fScreenScale;
    QRect expected;
};

} // namespace

TEST(PageReport, ContentRectFromTheWindowSizesAtEveryZoom)
{
    const ContentCase cases[] = {
        // No window manager, an --app window: the content is the whole window.
        {"app window", 1280, 720, 1280, 720, 1, 1, QRect(0, 0, 1280, 720)},
        // The tab strip and the toolbar above, no frame.
        {"normal window", 1280, 800, 1280, 713, 1, 1, QRect(0, 87, 1280, 713)},
        // The browser's own frame, as wide on three sides.
        {"own frame", 1288, 804, 1280, 713, 1, 1, QRect(4, 87, 1280, 713)},
        // 150 % zoom: the outer sizes stay unzoomed, the inner ones and the ratio are zoomed. Scaled by the page's
        // ratio the outer sizes would put the content 500 pixels to the left and 300 below.
        {"zoom 150 %", 1000, 760, 667, 411, 1.5, 1, QRect(0, 143, 1001, 617)},
        {"zoom 50 %", 1280, 800, 2560, 1426, 0.5, 1, QRect(0, 87, 1280, 713)},
        // A screen of scale 2 at 100 % and then at 125 %.
        {"screen scale 2", 640, 400, 640, 356, 2, 2, QRect(0, 88, 1280, 712)},
        {"screen scale 2, zoom 125 %", 640, 400, 512, 284.8, 2.5, 2, QRect(0, 88, 1280, 712)},
    };
    for (const ContentCase &c : cases) {
        PageReport report;
        report.fOuterWidth = c.fOuterWidth;
        report.fOuterHeight = c.fOuterHeight;
        report.fInnerWidth = c.fInnerWidth;
        report.fInnerHeight = c.fInnerHeight;
        report.fDevicePixelRatio = c.fRatio;
        EXPECT_EQ(report.ContentRect(c.fScreenScale), c.expected) << c.pName;
    }
}

TEST(PageReport, AReportWithoutItsValuesIsNoReport)
{
    const QByteArray good = R"({"Host":"Page","Title":"T","ScreenX":0,"ScreenY":0,"OuterWidth":800,"OuterHeight":600,
        "InnerWidth":800,"InnerHeight":513,"DevicePixelRatio":1})";
    PageReport report;
    ASSERT_TRUE(PageReport::Parse(QJsonDocument::fromJson(good).object(), report));
    EXPECT_EQ(report.strTitle, "T");
    EXPECT_EQ(report.fInnerHeight, 513);

    const struct
    {
        const char *pKey;
        QJsonValue value;
    } bad[] = {
        {"Title", QJsonValue(5)},
        {"OuterWidth", QJsonValue("800")},
        {"InnerHeight", QJsonValue(-1)},
        {"InnerWidth", QJsonValue(1e12)},
        {"DevicePixelRatio", QJsonValue(0)},
        {"ScreenX", QJsonValue()},
    };
    for (const auto &b : bad) {
        QJsonObject object = QJsonDocument::fromJson(good).object();
        object.insert(b.pKey, b.value);
        PageReport untouched = report;
        EXPECT_FALSE(PageReport::Parse(object, untouched)) << b.pKey;
        EXPECT_TRUE(untouched == report) << b.pKey;
    }
}
