#pragma once

struct SwsContext;

// The libswscale contexts a thread draws with. A context costs about 80 KB; kept by each port's renderer, a page
// of 64 tiles would hold two for every tile, while a decode worker draws many ports of the same sizes one after
// another. So each thread keeps the few it used last, and every renderer it runs takes them from there.
class ScalerCache
{
public:
    struct Key
    {
        int nSrcW = 0, nSrcH = 0, nSrcFormat = 0;
        int nDstW = 0, nDstH = 0, nDstFormat = 0;
        int nFlags = 0;
        // -1: the context's own colour details; 0 or 1: BT.601 from a limited or a full range source.
        int nSrcRange = -1;
        bool operator==(const Key &o) const;
    };

    // The calling thread's context for the key, made when it has none; null when libswscale refuses it. Valid
    // until the thread's next call for another key.
    static SwsContext *Get(const Key &key);

    static constexpr int kMaxContexts = 6;
};
