// The decode port's state: opening and closing a stream or a file, the input cut into units, its figures and
// its reset. Play control is defined in PavlinePortPlay.cpp; display, colour, capture and recording in
// PavlinePortDisplay.cpp.

#include "standin/pavline/PavlinePort.h"

#include "platform/stream_block.h"
#include "standin/pavline/BlockFileReader.h"
#include "standin/pavline/DecodePool.h"
#include "standin/pavline/MediaFileReader.h"
#include "standin/pavline/PavlineThreads.h"
#include "standin/pavline/PortPlayer.h"
#include "standin/pavline/PortRecorder.h"
#include "standin/pavline/SoundOutput.h"

#include <string>

namespace {

// The smallest buffer OpenStream accepts, in bytes.
constexpr int kMinBuffer = 1024;

} // namespace

PavlinePort::PavlinePort(int nPort, SoundOutput &sound, DecodePool &pool)
    : m_nPort(nPort)
    , m_sound(sound)
    , m_pool(pool)
{
}

// Destroying the port closes whatever is open, as a library reset does.
PavlinePort::~PavlinePort() { Reset(); }

void PavlinePort::Wake()
{
    // With no player, as on a port that does not play, nothing is scheduled.
    if (m_pPlayer)
        m_pool.Ready(*m_pPlayer);
}

bool PavlinePort::ShownTime(int64_t &nShownMs) const
{
    // The time is written even when bHaveCurrent is false; callers look at the returned flag
    // first.
    nShownMs = m_state.nCurrentMs;
    return m_state.bHaveCurrent;
}

// ---------------------------------------------------------------------------------------------------------
// Opening and closing.

int32_t PavlinePort::Open(std::unique_lock<std::mutex> &control, Source eSource, uint32_t nBufferSize,
                          std::unique_ptr<MediaFileReader> pReader)
{
    Source eOpen = Source::None;
    {
        std::lock_guard<std::mutex> lock(m_state.mutex);
        // The source is read under the state mutex, which is released before Close, since Close
        // takes that mutex itself.
        eOpen = m_state.eSource;
    }
    if (eOpen != Source::None) {
        // A second open starts the port afresh.
        const int32_t nClose = Close(control, eOpen);
        // A close that fails, as from the port's own thread, leaves the old source open and the
        // open fails with that error.
        if (nClose != KTN_ERR_NONE)
            return nClose;
    }
    std::lock_guard<std::mutex> lock(m_state.mutex);
    // Every figure of the last open is reset: queues, end flags, realtime mode, a picture cache of
    // 10, the render settings, the picture and the stats.
    PortState &s = m_state;
    s.eSource = eSource;
    s.nCapacity = nBufferSize;
    s.ClearQueues();
    s.bSourceEnded = s.bDecoderDrained = s.bEndReported = false;
    s.nStreamMode = STREAME_REALTIME;
    s.nPictureCache = 10;
    s.settings = RenderSettings();
    s.bHaveCurrent = false;
    s.nCurrentMs = 0;
    s.nWidth = s.nHeight = 0;
    s.pLastFrame.reset();
    s.stats = PortStats();
    // The file's first and last times are read before the reader is moved into the state.
    s.nFirstMs = pReader ? pReader->FirstMs() : 0;
    s.nLastMs = pReader ? pReader->LastMs() : 0;
    {
        std::lock_guard<std::mutex> readerLock(s.readerMutex);
        s.pReader = std::move(pReader);
    }
    return KTN_ERR_NONE;
}

int32_t PavlinePort::Close(std::unique_lock<std::mutex> &control, Source eSource)
{
    // A thread that currently serves this port, as inside one of its callbacks, may not close it:
    // the stop waits for that same service to end.
    if (PavlineThreads::CurrentPort() == m_nPort)
        return KTN_ERR_WRONG_THREAD;
    {
        std::lock_guard<std::mutex> lock(m_state.mutex);
        // CloseFile on a stream port, CloseStream on a file port, or a close with nothing open is
        // an order error.
        if (m_state.eSource != eSource || eSource == Source::None)
            return KTN_ERR_ORDER;
    }
    if (Playing()) {
        const int32_t nStop = StopLocked(control);
        if (nStop != KTN_ERR_NONE)
            return nStop;
    }
    {
        // Input writes to the recorder under recordMutex, so once Finish runs under it no more
        // bytes reach the file.
        std::lock_guard<std::mutex> lock(m_state.recordMutex);
        if (m_state.pRecorder) {
            m_state.pRecorder->Finish();
            m_state.pRecorder.reset();
        }
        // A closed port keeps no buffers for units to come: a page of closed tiles would hold the room of every
        // unit its pre-roll and its input once had, growing login after login as the room fits larger pictures.
        m_state.preRoll.Release();
    }
    m_sound.PortClosed(m_nPort);
    {
        std::lock_guard<std::mutex> lock(m_state.mutex);
        m_state.eSource = Source::None;
        m_state.ClearQueues();
        m_state.buffers.Release();
        m_state.pLastFrame.reset();
        m_state.bHaveCurrent = false;
        m_state.nWidth = m_state.nHeight = 0;
    }
    {
        std::lock_guard<std::mutex> lock(m_state.readerMutex);
        m_state.pReader.reset();
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_state.callbackMutex);
        // Only the file-end callback goes with the source; the decode callback lasts until Reset.
        m_state.cbFileEnd = nullptr;
        m_state.pFileEndUser = nullptr;
    }
    return KTN_ERR_NONE;
}

int32_t PavlinePort::OpenStream(uint32_t nBufferSize)
{
    // 1023 is refused and 1024 accepted; the upper bound keeps the size within a signed 32-bit
    // value.
    if (nBufferSize < static_cast<uint32_t>(kMinBuffer) || nBufferSize > 0x7FFFFFFFu)
        return KTN_ERR_PARAM;
    std::unique_lock<std::mutex> control(m_controlMutex);
    return Open(control, Source::Stream, nBufferSize, nullptr);
}

int32_t PavlinePort::CloseStream()
{
    std::unique_lock<std::mutex> control(m_controlMutex);
    return Close(control, Source::Stream);
}

int32_t PavlinePort::OpenFile(const std::string &strPath)
{
    int32_t nError = KTN_ERR_NONE;
    // The file is opened before the control lock is taken, so a slow open holds up no other
    // control call.
    std::unique_ptr<MediaFileReader> pReader = MediaFileReader::Open(strPath, nError);
    if (!pReader)
        return nError != KTN_ERR_NONE ? nError : KTN_ERR_FORMAT;
    std::unique_lock<std::mutex> control(m_controlMutex);
    return Open(control, Source::File, 0, std::move(pReader));
}

int32_t PavlinePort::CloseFile()
{
    std::unique_lock<std::mutex> control(m_controlMutex);
    return Close(control, Source::File);
}

int32_t PavlinePort::SetFileEndCallBack(KTN_fFileEndCallBack cb, void *pUser)
{
    {
        std::lock_guard<std::mutex> lock(m_state.mutex);
        // Only a port with a file open takes an end callback, so it must be set after OpenFile; a
        // close clears it.
        if (m_state.eSource != Source::File)
            return KTN_ERR_ORDER;
    }
    std::lock_guard<std::recursive_mutex> lock(m_state.callbackMutex);
    m_state.cbFileEnd = cb;
    m_state.pFileEndUser = pUser;
    return KTN_ERR_NONE;
}

int32_t PavlinePort::SetStreamMode(int nMode)
{
    if (nMode != STREAME_REALTIME && nMode != STREAME_FILE)
        return KTN_ERR_PARAM;
    std::lock_guard<std::mutex> lock(m_state.mutex);
    if (m_state.eSource != Source::Stream)
        return KTN_ERR_ORDER;
    m_state.nStreamMode = nMode;
    // The timeline starts afresh under the new mode, and the player is woken to follow it.
    m_state.timeline.Reset();
    Wake();
    return KTN_ERR_NONE;
}

int32_t PavlinePort::Input(const uint8_t *pData, uint32_t nSize)
{
    if (!pData || nSize == 0)
        return KTN_ERR_PARAM;
    PortState &s = m_state;
    // Held for the whole call, so inputs on one port are parsed one after another and in order.
    std::lock_guard<std::mutex> input(m_inputMutex);
    uint64_t nGeneration = 0;
    int64_t nShownMs = 0;
    bool bShown = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.eSource != Source::Stream)
            return KTN_ERR_ORDER;
        ++s.stats.nInputCalls;
        // The capacity covers bytes held in the parser plus the source bytes of queued units. With
        // 1024 and 1000 held, 100 more are refused whole and nothing is kept.
        if (s.nParserBytes + s.nPendingBytes + nSize > s.nCapacity) {
            ++s.stats.nInputRefused;
            return KTN_ERR_BUFFER_FULL;
        }
        // The flush generation is noted so that a flush made while the lock is released can be
        // detected afterwards.
        nGeneration = s.nFlushGeneration;
        bShown = ShownTime(nShownMs);
    }
    if (nGeneration != m_nParserGeneration) {
        // A flush came since the last input: a block cut before it is not completed by this one.
        m_parser.Reset();
        m_nParserGeneration = nGeneration;
    }
    // The bytes' one copy, outside the port's lock: each whole block's payload into a unit of its own, in a
    // buffer the port has used before.
    m_parsed.clear();
    m_parser.Feed(pData, nSize, [&](const StreamBlock::View &view) {
        m_parsed.emplace_back();
        m_parsed.back().data = s.buffers.Take();
        BlockFileReader::ToUnit(view, m_parsed.back());
    });
    const bool bVideo = std::any_of(m_parsed.begin(), m_parsed.end(), [](const MediaUnit &u) { return u.IsVideo(); });
    // Audio-only input counts only when the sound device plays this port.
    const bool bHeard = !bVideo && !m_parsed.empty() && m_sound.IsAudible(m_nPort);
    {
        std::lock_guard<std::mutex> lock(s.recordMutex);
        for (const MediaUnit &unit : m_parsed)
            s.preRoll.Keep(unit, bShown, nShownMs);
        if (s.pRecorder)
            s.pRecorder->WriteBytes(pData, nSize);
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    // The port may have been closed while its lock was released for parsing.
    if (s.eSource != Source::Stream)
        return KTN_ERR_ORDER;
    // With no flush meanwhile, the units are queued and the parser's leftover bytes counted.
    // Otherwise they are dropped and their buffers returned for reuse.
    if (nGeneration == s.nFlushGeneration) {
        s.nParserBytes = m_parser.PendingBytes();
        for (MediaUnit &unit : m_parsed) {
            s.nPendingBytes += unit.nSourceBytes;
            s.pending.push_back(std::move(unit));
        }
        // Sound nobody hears waits for the next picture (or the idle player's own look).
        if (s.bIdle && (bVideo || bHeard))
            Wake();
    } else {
        for (MediaUnit &unit : m_parsed)
            s.buffers.Give(std::move(unit.data));
    }
    return KTN_ERR_NONE;
}

PortStats PavlinePort::Stats() const
{
    int64_t nKept = 0;
    {
        std::lock_guard<std::mutex> lock(m_state.recordMutex);
        nKept = static_cast<int64_t>(m_state.preRoll.Spares());
    }
    nKept += static_cast<int64_t>(m_state.buffers.Kept());
    std::lock_guard<std::mutex> lock(m_state.mutex);
    const PortState &s = m_state;
    PortStats stats = s.stats;
    stats.nKeptBuffers = nKept;
    stats.bOpen = s.eSource != Source::None;
    stats.bFile = s.eSource == Source::File;
    stats.bPlaying = s.bPlaying;
    stats.bPaused = s.bPaused;
    stats.bStepping = s.bStepping;
    stats.nSpeed = s.nSpeed;
    stats.nStreamMode = s.nStreamMode;
    stats.nPictureCache = s.nPictureCache;
    stats.bIdle = s.bIdle;
    stats.settings = s.settings;
    return stats;
}

void PavlinePort::Reset()
{
    {
        // The control lock covers only the close; the decode callback is cleared after it is
        // released.
        std::unique_lock<std::mutex> control(m_controlMutex);
        Source eSource = Source::None;
        {
            std::lock_guard<std::mutex> lock(m_state.mutex);
            eSource = m_state.eSource;
        }
        if (eSource != Source::None)
            Close(control, eSource);
    }
    std::lock_guard<std::recursive_mutex> lock(m_state.callbackMutex);
    m_state.cbDecode = nullptr;
    m_state.pDecodeUser = nullptr;
}
