/*
 * Picks the window backend once, from QUORRIN_WINDOW_SYSTEM at first use or from UseX11, and
 * returns the X11Windows or BrowserWindows singleton accordingly.
 */
#include "standin/windows/WindowSystem.h"

#include "standin/windows/BrowserWindows.h"
#include "standin/windows/X11Windows.h"

#include <atomic>

namespace {

// -1: not chosen yet; 0: the simulated tree; 1: the X server.
std::atomic<int> g_nBackend{-1};

} // namespace

WindowSystem &WindowSystem::Current()
{
    int nBackend = g_nBackend.load(std::memory_order_acquire);
    if (nBackend < 0) {
        nBackend = qgetenv("QUORRIN_WINDOW_SYSTEM") == "x11" ? 1 : 0;
        int nExpected = -1;
        // When two threads race on first use, the loser takes the stored choice.
        if (!g_nBackend.compare_exchange_strong(nExpected, nBackend))
            nBackend = nExpected;
    }
    if (nBackend == 1)
        return X11Windows::Instance();
    return BrowserWindows::Instance();
}

void WindowSystem::UseX11(bool bX11) { g_nBackend.store(bX11 ? 1 : 0, std::memory_order_release); }
