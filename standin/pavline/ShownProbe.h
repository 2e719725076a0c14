#pragma once

#include <cstdint>

// For benchmarks: a function called after each picture a port shows, with the picture's presentation time, on
// the worker that showed it (the port's lock held: it must only take note). One at a time; null ends it.
class ShownProbe
{
public:
    using Function = void (*)(int nPort, int64_t nTimeMs, void *pUser);

    static void Set(Function fn, void *pUser);
    static void Notify(int nPort, int64_t nTimeMs);
};
