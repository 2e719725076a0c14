// The decode port's play control: play and stop, pause, speed, single steps, seeking, the picture cache and the
// position played.

#include "standin/pavline/PavlinePort.h"

#include "standin/pavline/DecodePool.h"
#include "standin/pavline/MediaFileReader.h"
#include "standin/pavline/PavlineThreads.h"
#include "standin/pavline/PortPlayer.h"
#include "standin/pavline/SoundOutput.h"
#include "standin/windows/NativeSurface.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr int kMaxPictureCache = 50;
constexpr int kMaxSpeed = 4;
// A seek decodes from the key frame before its target; a port still on its way after this long has failed.
constexpr auto kLandingWait = std::chrono::seconds(10);

} // namespace

bool PavlinePort::Playing() const
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    return m_state.bPlaying;
}

int32_t PavlinePort::Play(HWND hWnd)
{
    std::shared_ptr<NativeSurface> pSurface;
    if (hWnd) {
        pSurface = NativeSurface::Find(hWnd);
        if (!pSurface)
            return KTN_ERR_WINDOW;
    }
    std::lock_guard<std::mutex> control(m_controlMutex);
    std::shared_ptr<NativeSurface> pOld;
    PortPlayer *pStarted = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_state.mutex);
        PortState &s = m_state;
        if (s.eSource == Source::None || s.bStop)
            return KTN_ERR_ORDER;
        // Playing already: back to normal speed, out of a pause or single steps, into this window.
        s.nSpeed = 0;
        s.bPaused = false;
        s.bStepping = false;
        s.nStepForward = s.nStepBack = 0;
        s.bShowOne = false;
        s.timeline.Reset();
        if (s.pSurface != pSurface) {
            pOld = s.pSurface;
            s.pSurface = pSurface;
            s.bRedraw = true;
        }
        s.hWnd = hWnd;
        if (s.bPlaying) {
            Wake();
        } else {
            s.bPlaying = true;
            s.bIdle = true;
            m_pPlayer = std::make_unique<PortPlayer>(m_nPort, s, m_sound);
            pStarted = m_pPlayer.get();
        }
    }
    // The player is only destroyed by a stop, which waits for this control call.
    if (pStarted)
        m_pool.Attach(*pStarted);
    if (pOld)
        pOld->Clear();
    return KTN_ERR_NONE;
}

int32_t PavlinePort::StopLocked(std::unique_lock<std::mutex> &control)
{
    std::unique_ptr<PortPlayer> pPlayer;
    {
        std::lock_guard<std::mutex> lock(m_state.mutex);
        if (!m_state.bPlaying || m_state.bStop)
            return KTN_ERR_ORDER;
        m_state.bStop = true;
        pPlayer = std::move(m_pPlayer);
        m_state.landed.notify_all();
    }
    control.unlock();
    // Once the pool lets it go, no service of the player runs and none can start: no callback of the port
    // can come any more.
    if (pPlayer)
        m_pool.Detach(*pPlayer);
    pPlayer.reset();
    control.lock();
    std::shared_ptr<NativeSurface> pSurface;
    {
        std::lock_guard<std::mutex> lock(m_state.mutex);
        PortState &s = m_state;
        s.bStop = false;
        s.bPlaying = false;
        s.bPaused = s.bStepping = s.bShowOne = s.bRedraw = false;
        s.nSpeed = 0;
        // What was received and not shown is dropped; a file starts again from its beginning.
        s.ClearQueues();
        s.pLastFrame.reset();
        s.bHaveCurrent = false;
        s.nCurrentMs = 0;
        s.nWidth = s.nHeight = 0;
        s.bSourceEnded = s.bDecoderDrained = s.bEndReported = false;
        pSurface = std::move(s.pSurface);
        s.hWnd = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(m_state.readerMutex);
        if (m_state.pReader)
            m_state.pReader->SeekToFraction(0.0);
        std::lock_guard<std::mutex> recordLock(m_state.recordMutex);
        if (m_state.pReader)
            m_state.preRoll.Clear();
    }
    if (pSurface)
        pSurface->Clear();
    return KTN_ERR_NONE;
}

int32_t PavlinePort::Stop()
{
    if (PavlineThreads::CurrentPort() == m_nPort)
        return KTN_ERR_WRONG_THREAD;
    std::unique_lock<std::mutex> control(m_controlMutex);
    return StopLocked(control);
}

int32_t PavlinePort::Pause(int nPause)
{
    if (nPause != 0 && nPause != 1)
        return KTN_ERR_PARAM;
    std::lock_guard<std::mutex> lock(m_state.mutex);
    if (!m_state.bPlaying)
        return KTN_ERR_ORDER;
    if (nPause) {
        m_state.bPaused = true;
    } else {
        m_state.bPaused = false;
        m_state.bStepping = false;
        m_state.nStepForward = 0;
    }
    m_state.timeline.Reset();
    Wake();
    return KTN_ERR_NONE;
}

int32_t PavlinePort::Fast() { return ChangeSpeed(+1); }

int32_t PavlinePort::Slow() { return ChangeSpeed(-1); }

int32_t PavlinePort::ChangeSpeed(int nStep)
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    if (!m_state.bPlaying)
        return KTN_ERR_ORDER;
    if (m_state.nSpeed + nStep > kMaxSpeed || m_state.nSpeed + nStep < -kMaxSpeed)
        return KTN_ERR_PARAM;
    m_state.nSpeed += nStep;
    m_state.timeline.Reset();
    Wake();
    return KTN_ERR_NONE;
}

int32_t PavlinePort::StepForward() { return Step(m_state.nStepForward); }

int32_t PavlinePort::StepBack() { return Step(m_state.nStepBack); }

int32_t PavlinePort::Step(int &nSteps)
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    if (!m_state.bPlaying)
        return KTN_ERR_ORDER;
    m_state.bStepping = true;
    m_state.bPaused = false;
    ++nSteps;
    m_state.timeline.Reset();
    Wake();
    return KTN_ERR_NONE;
}

int32_t PavlinePort::SetPlayPos(double dPos)
{
    if (!(dPos >= 0.0 && dPos <= 1.0))
        return KTN_ERR_PARAM;
    PortState &s = m_state;
    std::unique_lock<std::mutex> control(m_controlMutex);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.eSource != Source::File)
            return KTN_ERR_ORDER;
    }
    uint64_t nGeneration = 0;
    bool bWait = false;
    {
        // The reader is not used by the player while this lock is held; what it read before is dropped below.
        std::lock_guard<std::mutex> readerLock(s.readerMutex);
        if (!s.pReader || !s.pReader->SeekToFraction(dPos))
            return KTN_ERR_FILE;
        {
            std::lock_guard<std::mutex> recordLock(s.recordMutex);
            s.preRoll.Clear();
        }
        std::lock_guard<std::mutex> lock(s.mutex);
        s.ClearQueues();
        s.bSourceEnded = s.bDecoderDrained = s.bEndReported = false;
        // From the key frame on, the pictures before the target are decoded and dropped.
        s.bSeeking = true;
        s.nSeekMs = s.nFirstMs + static_cast<int64_t>(dPos * static_cast<double>(s.nLastMs - s.nFirstMs));
        s.bHaveCurrent = true;
        s.nCurrentMs = s.nSeekMs;
        if (s.bPaused || s.bStepping)
            s.bShowOne = true;
        nGeneration = s.nFlushGeneration;
        // A library thread waiting here could be the one the landing needs.
        bWait = s.bPlaying && !PavlineThreads::OnLibraryThread();
        Wake();
    }
    if (!bWait)
        return KTN_ERR_NONE;
    // Other control calls may come meanwhile (the port's own callbacks among them): a stop ends the wait.
    control.unlock();
    std::unique_lock<std::mutex> lock(s.mutex);
    const bool bDone = s.landed.wait_for(lock, kLandingWait, [&] {
        return s.nLandedGeneration == nGeneration || s.nFlushGeneration != nGeneration || s.bEndReported || s.bStop ||
               !s.bPlaying;
    });
    if (s.nLandedGeneration == nGeneration)
        return KTN_ERR_NONE;
    if (!bDone)
        return KTN_ERR_FAILED;
    // The file ended without a picture at the target, or the port was stopped or sought again meanwhile.
    return s.bEndReported ? KTN_ERR_FILE : KTN_ERR_ORDER;
}

int32_t PavlinePort::Refresh()
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    if (m_state.eSource == Source::None)
        return KTN_ERR_ORDER;
    // A file's data is read, not received: there is nothing to drop, and a seek just made is kept.
    if (m_state.eSource == Source::Stream) {
        m_state.ClearQueues();
        Wake();
    }
    return KTN_ERR_NONE;
}

int32_t PavlinePort::PlayPos(float &fPos) const
{
    fPos = 0.0f;
    std::lock_guard<std::mutex> lock(m_state.mutex);
    const PortState &s = m_state;
    if (s.eSource != Source::File)
        return KTN_ERR_ORDER;
    if (s.bEndReported) {
        fPos = 1.0f;
    } else if (s.bHaveCurrent && s.nLastMs > s.nFirstMs) {
        const double d = static_cast<double>(s.nCurrentMs - s.nFirstMs) / static_cast<double>(s.nLastMs - s.nFirstMs);
        fPos = static_cast<float>(std::min(1.0, std::max(0.0, d)));
    }
    return KTN_ERR_NONE;
}

int64_t PavlinePort::CurPlayTime() const
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    if (!m_state.bHaveCurrent)
        return 0;
    return m_state.nCurrentMs >= 0 ? m_state.nCurrentMs / 1000 : 0;
}

int32_t PavlinePort::SetPictureCache(int nPictures)
{
    if (nPictures < 1 || nPictures > kMaxPictureCache)
        return KTN_ERR_PARAM;
    std::lock_guard<std::mutex> lock(m_state.mutex);
    if (m_state.eSource == Source::None)
        return KTN_ERR_ORDER;
    m_state.nPictureCache = nPictures;
    Wake();
    return KTN_ERR_NONE;
}

int32_t PavlinePort::SoundAllowed() const
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    return m_state.eSource == Source::None ? KTN_ERR_ORDER : KTN_ERR_NONE;
}
