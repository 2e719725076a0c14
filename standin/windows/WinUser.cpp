// The user32 calls of platform/winapi.h over the simulated window tree or the X server (WindowSystem).

#include "platform/winapi.h"
#include "standin/windows/BrowserWindows.h"
#include "standin/windows/WindowSystem.h"

#include <QWindow>

#include <QByteArray>
#include <QString>

#include <cstring>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The backend that answers, with the call counted.
WindowSystem &Tree(const char *pName)
{
    // The call is counted on BrowserWindows whichever backend answers.
    BrowserWindows::Instance().Count(pName);
    return WindowSystem::Current();
}

// What the screen and the threads are, whichever backend answers for the windows.
BrowserWindows &Screen(const char *pName)
{
    BrowserWindows &windows = BrowserWindows::Instance();
    windows.Count(pName);
    return windows;
}

// At most nMaxCount - 1 bytes of the text in the local 8-bit encoding, never ending inside a character.
int CopyText8(const QString &strText, char *pBuffer, int nMaxCount)
{
    // A null buffer or a count below 1 writes nothing and returns 0.
    if (!pBuffer || nMaxCount <= 0)
        return 0;
    QByteArray bytes = strText.toLocal8Bit();
    int nLength = qMin(bytes.size(), nMaxCount - 1);
    // Backs off over bytes of the form 10xxxxxx: for "é" (C3 A9) and nMaxCount 2, nLength 1 lands
    // on A9 and drops to 0, so the buffer gets an empty string.
    if (nLength < bytes.size())
        while (nLength > 0 && (static_cast<unsigned char>(bytes[nLength]) & 0xC0) == 0x80)
            --nLength;
    std::memcpy(pBuffer, bytes.constData(), static_cast<size_t>(nLength));
    pBuffer[nLength] = '\0';
    return nLength;
}

// At most nMaxCount - 1 UTF-16 units, never half a surrogate pair.
int CopyText16(const QString &strText, WCHAR *pBuffer, int nMaxCount)
{
    if (!pBuffer || nMaxCount <= 0)
        return 0;
    int nLength = qMin(strText.size(), nMaxCount - 1);
    // For "a" followed by a surrogate pair (3 units) and nMaxCount 3, nLength 2 ends on the high
    // surrogate and drops to 1, writing only "a".
    if (nLength > 0 && nLength < strText.size() && strText[nLength - 1].isHighSurrogate())
        --nLength;
    for (int i = 0; i < nLength; ++i)
        pBuffer[i] = static_cast<WCHAR>(strText[i].unicode());
    pBuffer[nLength] = 0;
    return nLength;
}

} // namespace

BOOL IsWindow(HWND hWnd) { return Tree("IsWindow").IsWindow(hWnd); }

int GetClassNameA(HWND hWnd, char *pClassName, int nMaxCount)
{
    QString strClass;
    // An unknown window returns 0 and leaves the buffer untouched.
    return Tree("GetClassNameA").ClassName(hWnd, strClass) ? CopyText8(strClass, pClassName, nMaxCount) : 0;
}

int GetClassNameW(HWND hWnd, WCHAR *pClassName, int nMaxCount)
{
    QString strClass;
    return Tree("GetClassNameW").ClassName(hWnd, strClass) ? CopyText16(strClass, pClassName, nMaxCount) : 0;
}

int GetWindowTextA(HWND hWnd, char *pString, int nMaxCount)
{
    QString strTitle;
    if (!Tree("GetWindowTextA").Title(hWnd, strTitle))
        return CopyText8(QString(), pString, nMaxCount);
    return CopyText8(strTitle, pString, nMaxCount);
}

int GetWindowTextW(HWND hWnd, WCHAR *pString, int nMaxCount)
{
    QString strTitle;
    if (!Tree("GetWindowTextW").Title(hWnd, strTitle))
        return CopyText16(QString(), pString, nMaxCount);
    return CopyText16(strTitle, pString, nMaxCount);
}

HWND GetWindow(HWND hWnd, UINT uCmd) { return Tree("GetWindow").Relative(hWnd, uCmd); }

HWND GetParent(HWND hWnd) { return Tree("GetParent").Parent(hWnd); }

HWND SetParent(HWND hWndChild, HWND hWndNewParent)
{
    bool bOk = false;
    // The success flag is discarded; callers go by the returned handle.
    return Tree("SetParent").SetParent(hWndChild, hWndNewParent, bOk);
}

LONG_PTR GetWindowLongPtr(HWND hWnd, int nIndex)
{
    bool bOk = false;
    return Tree("GetWindowLongPtr").GetLong(hWnd, nIndex, bOk);
}

LONG_PTR SetWindowLongPtr(HWND hWnd, int nIndex, LONG_PTR dwNewLong)
{
    bool bOk = false;
    return Tree("SetWindowLongPtr").SetLong(hWnd, nIndex, dwNewLong, bOk);
}

BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags)
{
    return Tree("SetWindowPos").SetPos(hWnd, hWndInsertAfter, X, Y, cx, cy, uFlags);
}

BOOL BringWindowToTop(HWND hWnd) { return Tree("BringWindowToTop").BringToTop(hWnd); }

int MapWindowPoints(HWND hWndFrom, HWND hWndTo, POINT *pPoints, UINT cPoints)
{
    QPoint offset;
    if (!Tree("MapWindowPoints").ClientOffset(hWndFrom, hWndTo, offset))
        return 0;
    // With a null array or no points only the offset is worked out and returned.
    for (UINT i = 0; pPoints && i < cPoints; ++i) {
        pPoints[i].x += offset.x();
        pPoints[i].y += offset.y();
    }
    // The x offset goes in the low word and y in the high word, each cut to 16 bits: (-3, 5) gives
    // 0x0005FFFD. A failed lookup also returns 0.
    return static_cast<int>((static_cast<uint32_t>(offset.y() & 0xFFFF) << 16) | static_cast<uint32_t>(offset.x() & 0xFFFF));
}

BOOL GetWindowRect(HWND hWnd, RECT *pRect)
{
    QRect rect;
    if (!pRect || !Tree("GetWindowRect").WindowRect(hWnd, rect))
        return 0;
    *pRect = RECT{rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
    return 1;
}

BOOL GetClientRect(HWND hWnd, RECT *pRect)
{
    QSize size;
    if (!pRect || !Tree("GetClientRect").ClientSize(hWnd, size))
        return 0;
    *pRect = RECT{0, 0, size.width(), size.height()};
    return 1;
}

BOOL IsWindowVisible(HWND hWnd) { return Tree("IsWindowVisible").IsVisible(hWnd); }

// The rectangle and erase flag are ignored; the whole window is invalidated.
BOOL InvalidateRect(HWND hWnd, const RECT *, BOOL) { return Tree("InvalidateRect").Invalidate(hWnd); }

HWND GetForegroundWindow() { return Tree("GetForegroundWindow").Foreground(); }

BOOL SetForegroundWindow(HWND hWnd) { return Tree("SetForegroundWindow").SetForegroundWindow(hWnd); }

HWND GetDesktopWindow() { return Tree("GetDesktopWindow").Desktop(); }

DWORD GetWindowThreadProcessId(HWND hWnd, DWORD *pProcessId)
{
    return Tree("GetWindowThreadProcessId").ThreadOf(hWnd, pProcessId);
}

// The kernel thread id of the caller, from the gettid system call.
DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

BOOL AttachThreadInput(DWORD idAttach, DWORD idAttachTo, BOOL fAttach)
{
    return Screen("AttachThreadInput").AttachInput(idAttach, idAttachTo, fAttach != 0);
}

HDC GetDC(HWND hWnd)
{
    BrowserWindows &tree = Screen("GetDC");
    // A null window gets the screen's DC; any other goes through GetWindowDC, after GetDC itself
    // is counted.
    return hWnd ? GetWindowDC(hWnd) : tree.ScreenDC();
}

int GetDeviceCaps(HDC hDC, int nIndex)
{
    const int nCaps = Screen("GetDeviceCaps").DeviceCaps(hDC, nIndex);
    // A real screen's scale is the X server's (the one the browser draws at).
    const int nDpi = nCaps && nIndex == LOGPIXELSX ? WindowSystem::Current().ScreenDpi() : 0;
    return nDpi > 0 ? nDpi : nCaps;
}

int WindowsVersion() { return BrowserWindows::Instance().WindowsVersion(); }

std::unique_ptr<QWindow> CreateForeignParentWindow(HWND hWnd)
{
    // Ownership passes to the caller; a null pointer means no foreign parent could be made.
    return std::unique_ptr<QWindow>(WindowSystem::Current().MakeForeignParent(hWnd));
}
