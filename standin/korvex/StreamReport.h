#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SimHandle;

// A handle the simulated library holds open for a login: a live stream, a playback, a download, a voice talk (or
// an upgrade or file transfer); Channel and StreamType are -1 where the kind has none.
struct KorvexOpenStream
{
    int32_t nHandle = 0;
    int32_t nLogin = 0;
    std::string strKind;    // "live", "playback", "download", "talk", "upgrade", "transfer"
    int32_t nChannel = -1;
    int32_t nStreamType = -1;
};

// The streams the simulated devices hold open, for tests whose program runs in a process of its own: when the
// environment variable KORVEX_STREAMS names a file, every handle opened and closed, each logout and the clean-up
// are appended to it as JSON lines, flushed at once, in the order they happen:
//   {"Opened": {"Handle", "Login", "Kind", "Channel", "StreamType"}}
//   {"Closed": {"Handle", "Login", "Kind", "Channel", "StreamType", "By"}}     By: "stop", "logout" or "cleanup"
//   {"Logout": {"Login", "LeftOpen": [stream, ...]}}
//   {"Cleanup": {"LeftOpen": [stream, ...]}}
// A handle is "Opened" before the call that opened it returns and "Closed" once no callback of it can run any
// more, before the call that closed it returns; LeftOpen lists what the caller had not closed itself.
namespace StreamReport {

KorvexOpenStream Describe(const SimHandle &stream);
const char *KindName(int nKind);

void Opened(const SimHandle &stream);
void Closed(const SimHandle &stream, const char *pBy);
void Logout(int32_t lLogin, const std::vector<KorvexOpenStream> &leftOpen);
void Cleanup(const std::vector<KorvexOpenStream> &leftOpen);

} // namespace StreamReport
