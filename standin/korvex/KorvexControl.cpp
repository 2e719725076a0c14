/*
 * Gives tests one entry point to the simulated device library, and stores nothing itself. Each
 * function forwards to the singleton that owns that part of the state: KorvexSim for the journal,
 * logins, streams and set-up records; DeviceConfig for command replies; FileTransfer for
 * transfers; and VoiceCom for talk frames. The static members of SimStream and UpgradeTask hold
 * the clock and the upgrade pacing. Reset is the one call that reaches all of them, and it cleans
 * the library up before the other parts forget their settings.
 */
#include "standin/korvex/KorvexControl.h"

#include "standin/korvex/DeviceConfig.h"
#include "standin/korvex/KorvexSim.h"
#include "standin/korvex/UpgradeTask.h"
#include "standin/korvex/VoiceCom.h"

#include <cstring>

namespace KorvexControl {

// A copy of the in-memory journal, taken under the simulator's lock, so it does not change while
// the test reads it.
std::vector<std::string> Journal() { return KorvexSim::Instance().Journal(); }

// Lines of one function by exact prefix. A line counts if it is the name alone (a call journaled
// with no arguments) or the name followed by a space. For example, asking for "Play" does not pick
// up a "PlayBack ..." line, because the compared span includes the space.
std::vector<std::string> JournalOf(const std::string &strName)
{
    std::vector<std::string> lines;
    for (const std::string &line : KorvexSim::Instance().Journal())
        if (line == strName || line.compare(0, strName.size() + 1, strName + " ") == 0)
            lines.push_back(line);
    return lines;
}

void ClearJournal() { KorvexSim::Instance().ClearJournal(); }

bool IsInitialised() { return KorvexSim::Instance().IsInitialised(); }

std::string AppUuid()
{
    // The account fields are fixed-size char arrays that a caller may fill to the brim without a
    // terminator. Bounding strnlen by the field's size keeps the copy inside the array.
    const ZDK_AppAccountInfo account = KorvexSim::Instance().Account();
    return std::string(account.Uuid, strnlen(account.Uuid, sizeof account.Uuid));
}

std::string AppKey()
{
    const ZDK_AppAccountInfo account = KorvexSim::Instance().Account();
    return std::string(account.AppKey, strnlen(account.AppKey, sizeof account.AppKey));
}

int AppMoveCard() { return KorvexSim::Instance().Account().MoveCard; }
int UserDataType() { return KorvexSim::Instance().UserDataType(); }
std::string UserData() { return KorvexSim::Instance().UserDataText(); }

void FailNextCall(const std::string &strName, int32_t nError) { KorvexSim::Instance().FailNextCall(strName, nError); }
void SetLatency(const std::string &strName, int nMilliseconds) { KorvexSim::Instance().SetLatency(strName, nMilliseconds); }

void SetLoginError(const std::string &strAddressOrSerial, int32_t nError, const std::string &strCloudText)
{
    KorvexSim::Instance().SetLoginError(strAddressOrSerial, nError, strCloudText);
}

void SetDownloadSpeed(double dSpeed) { KorvexSim::Instance().SetDownloadSpeed(dSpeed); }
bool CutLogin(int32_t lLogin) { return KorvexSim::Instance().CutLogin(lLogin); }

bool RaiseAlarm(int32_t lLogin, int32_t nChannel, int32_t nEvent, int32_t nStatus, int32_t nKind)
{
    return KorvexSim::Instance().RaiseAlarm(lLogin, nChannel, nEvent, nStatus, nKind);
}

int OpenLogins() { return KorvexSim::Instance().OpenLogins(); }
int OpenStreams() { return KorvexSim::Instance().OpenStreams(); }
std::vector<KorvexOpenStream> OpenStreamList() { return KorvexSim::Instance().OpenStreamList(); }
// Counted by SimStream's static bookkeeping, not by KorvexSim, so it includes threads of every
// stream and task kind.
int RunningThreads() { return SimStream::RunningThreads(); }
std::vector<KorvexDevice> Devices() { return KorvexSim::Instance().Devices(); }
void ReplyNext(const std::string &strName, const std::string &strReply)
{
    DeviceConfig::Instance().ReplyNext(strName, strReply);
}

void SetReplyTail(const std::string &strTail) { DeviceConfig::Instance().SetReplyTail(strTail); }
std::string ImportedConfig(int32_t lLogin) { return DeviceConfig::Instance().ImportedConfig(lLogin); }
void SetNextTransferResult(int32_t nKind, int32_t nValue) { FileTransfer::Instance().SetNextResult(nKind, nValue); }
std::vector<KorvexReceivedFile> ReceivedFiles() { return FileTransfer::Instance().ReceivedFiles(); }
std::vector<KorvexTalkFrame> TalkFrames() { return VoiceCom::Instance().Frames(); }
bool WaitForTalkFrames(size_t nCount, int nTimeoutMs) { return VoiceCom::Instance().WaitForFrames(nCount, nTimeoutMs); }
void ClearTalkFrames() { VoiceCom::Instance().ClearFrames(); }
int OpenTalks() { return VoiceCom::Instance().OpenTalks(); }
void SetUpgradeStep(int nMilliseconds) { UpgradeTask::SetStepMs(nMilliseconds); }

void HoldClock() { SimStream::HoldClock(); }
// The test's milliseconds become a chrono duration here; the clock itself lives in SimStream's
// statics.
void AdvanceClock(int nMilliseconds) { SimStream::AdvanceClock(std::chrono::milliseconds(nMilliseconds)); }
void ReleaseClock() { SimStream::ReleaseClock(); }
bool WaitForIdle(int nTimeoutMs) { return SimStream::WaitForIdle(nTimeoutMs); }

// KorvexSim::Reset goes first because it runs Cleanup. That stops every stream and task and joins
// their threads before the clock is let go and the other parts forget their settings and state.
void Reset()
{
    KorvexSim::Instance().Reset();
    // Without this, a clock held by one test would stay held for the next, and its streams would
    // deliver nothing until someone advanced it.
    SimStream::ReleaseClock();
    DeviceConfig::Instance().Reset();
    FileTransfer::Instance().Reset();
    UpgradeTask::Reset();
    VoiceCom::Instance().Reset();
}

} // namespace KorvexControl
