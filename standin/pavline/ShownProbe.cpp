#include "standin/pavline/ShownProbe.h"

#include <atomic>
#include <mutex>

namespace {

std::mutex g_mutex;
ShownProbe::Function g_fn = nullptr;
void *g_pUser = nullptr;
// Read without the lock on every picture: most runs have no probe.
std::atomic<bool> g_bSet{false};

} // namespace

void ShownProbe::Set(Function fn, void *pUser)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_fn = fn;
    g_pUser = pUser;
    g_bSet = fn != nullptr;
}

void ShownProbe::Notify(int nPort, int64_t nTimeMs)
{
    if (!g_bSet.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_fn)
        g_fn(nPort, nTimeMs, g_pUser);
}
