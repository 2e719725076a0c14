/*
 * Reads the page's JSON report of its browser window and checks it, and works out where the
 * content area lies inside that window. Each number must be present, finite and within its own
 * range. Parse fills a local copy and writes the caller's report only once every field has passed.
 */
#include "tools/plugin-host/PageReport.h"

#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace {

// Beyond any screen: a report past it is not a window's.
constexpr double kMaxExtent = 100000;

// The value must be a JSON number, finite, and within [fMin, fMax].
bool ReadNumber(const QJsonObject &object, const char *pKey, double fMin, double fMax, double &fOut)
{
    const QJsonValue value = object.value(QLatin1String(pKey));
    if (!value.isDouble())
        return false;
    const double f = value.toDouble();
    if (!std::isfinite(f) || f < fMin || f > fMax)
        return false;
    fOut = f;
    return true;
}

// Rounds half away from zero: 2.5 gives 3.
int Pixels(double f)
{
    return static_cast<int>(std::lround(f));
}

} // namespace

bool PageReport::IsReport(const QJsonObject &object)
{
    return object.value(QLatin1String("Host")).toString() == QLatin1String("Page");
}

bool PageReport::Parse(const QJsonObject &object, PageReport &report)
{
    // A failure leaves the caller's report unchanged.
    PageReport parsed;
    const QJsonValue title = object.value(QLatin1String("Title"));
    if (!IsReport(object) || !title.isString())
        return false;
    parsed.strTitle = title.toString();
    if (!ReadNumber(object, "ScreenX", -kMaxExtent, kMaxExtent, parsed.fScreenX) ||
        !ReadNumber(object, "ScreenY", -kMaxExtent, kMaxExtent, parsed.fScreenY) ||
        !ReadNumber(object, "OuterWidth", 0, kMaxExtent, parsed.fOuterWidth) ||
        !ReadNumber(object, "OuterHeight", 0, kMaxExtent, parsed.fOuterHeight) ||
        !ReadNumber(object, "InnerWidth", 0, kMaxExtent, parsed.fInnerWidth) ||
        !ReadNumber(object, "InnerHeight", 0, kMaxExtent, parsed.fInnerHeight) ||
        !ReadNumber(object, "DevicePixelRatio", 0.01, 100, parsed.fDevicePixelRatio))
        return false;
    report = parsed;
    return true;
}

QRect PageReport::ContentRect(double fScreenScale) const
{
    // Take outer 1296x837 at screen scale 1.25, which gives 1620x1046, and inner 1280x698 at ratio
    // 1.25, which gives 1600x873 (872.5 rounds up). Then nLeft is 10 and nTop is 1046 - 873 - 10 =
    // 163.
    const int nOuterWidth = Pixels(fOuterWidth * fScreenScale);
    const int nOuterHeight = Pixels(fOuterHeight * fScreenScale);
    const int nInnerWidth = Pixels(fInnerWidth * fDevicePixelRatio);
    const int nInnerHeight = Pixels(fInnerHeight * fDevicePixelRatio);
    // The frame is as wide left, right and below; what is left above is the tab strip and the toolbar.
    const int nLeft = std::max(0, (nOuterWidth - nInnerWidth) / 2);
    // When the inner size exceeds the outer one, the offsets are clamped at 0.
    const int nTop = std::max(0, nOuterHeight - nInnerHeight - nLeft);
    return QRect(nLeft, nTop, nInnerWidth, nInnerHeight);
}

bool PageReport::operator==(const PageReport &other) const
{
    // Doubles are compared exactly, with no tolerance.
    return strTitle == other.strTitle && fScreenX == other.fScreenX && fScreenY == other.fScreenY &&
           fOuterWidth == other.fOuterWidth && fOuterHeight == other.fOuterHeight &&
           fInnerWidth == other.fInnerWidth && fInnerHeight == other.fInnerHeight &&
           fDevicePixelRatio == other.fDevicePixelRatio;
}
