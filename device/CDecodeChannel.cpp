// A decode channel's stream and play, its speed, position and time, its picture, sound and display. Recording,
// snapshots and conversion are defined in CDecodeChannelRecord.cpp.

#include "device/CDecodeChannel.h"

#include "device/CRecordWorker.h"
#include "platform/stream_block.h"
#include "runtime/CDataCenter.h"
#include "runtime/LightWeightLog.h"

#include <QString>

#include <cstdio>
#include <ctime>

namespace {

// Stream buffer sizes for KTN_VIEW_OpenStream: open mode 1 gets the smaller one, every other mode
// the larger.
constexpr uint32_t kLiveBufferSize = 2048000;     // open mode 1
constexpr uint32_t kOtherBufferSize = 4096000;
// The picture cache that StartPreview sets before a live play.
constexpr int kPreviewPictureCache = 8;
// The stream header the library is opened with: the block format has none, one byte stands for it.
const unsigned char kStreamHeader[1] = {0};

// Seconds since 1970 of a device-local time, counted as the device counts its timestamps.
int64_t Seconds(const SYSTEMTIME &t)
{
    // Read as UTC by timegm, so the result carries no local-zone offset.
    struct tm fields = {};
    fields.tm_year = t.wYear - 1900;
    fields.tm_mon = t.wMonth - 1;
    fields.tm_mday = t.wDay;
    fields.tm_hour = t.wHour;
    fields.tm_min = t.wMinute;
    fields.tm_sec = t.wSecond;
    return static_cast<int64_t>(timegm(&fields));
}

SYSTEMTIME ReadTime(const char *pText)
{
    // Fields sscanf cannot read, or all of them when pText is null, stay 0.
    int v[6] = {0, 0, 0, 0, 0, 0};
    if (pText)
        std::sscanf(pText, "%04d-%02d-%02d %02d:%02d:%02d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    SYSTEMTIME t{};
    t.wYear = static_cast<uint16_t>(v[0]);
    t.wMonth = static_cast<uint16_t>(v[1]);
    t.wDay = static_cast<uint16_t>(v[2]);
    t.wHour = static_cast<uint16_t>(v[3]);
    t.wMinute = static_cast<uint16_t>(v[4]);
    t.wSecond = static_cast<uint16_t>(v[5]);
    return t;
}

} // namespace

CDecodeChannel::CDecodeChannel(int nPort)
    : m_nPort(nPort)
    , m_nOemMode(g_nOemMode)
{
    LOGN(QString("port %1").arg(nPort), "CDecodeChannel::CDecodeChannel");
    // A record worker exists only in OEM modes 1 and 2; otherwise m_pRecordWorker stays null and
    // InputData taps nothing.
    if (m_nOemMode == 1 || m_nOemMode == 2)
        m_pRecordWorker = CRecordWorker::Create(nPort);
}

CDecodeChannel::~CDecodeChannel()
{
    // A recording still running is ended. The worker is given the close's budget to finish it; past that it
    // finishes on its own thread, with nothing of the channel.
    if (m_bRecording.load())
        StopRecord();
    if (m_pRecordWorker)
        m_pRecordWorker->Close(CRecordWorker::kCloseBudget);
    // The port keeps a registered filter past the channel; once this returns no picture may call into it. The
    // decode library waits for a callback under way before it lets the registration go.
    if (m_bDecCallBackSet)
        KTN_VIEW_SetDecCallBack(m_nPort, nullptr, nullptr);
}

void CDecodeChannel::SetPlayWnd(HWND hWnd) { m_hPlayWnd = hWnd; }

// ---------------------------------------------------------------------------------------------------------
// Stream and play.

int CDecodeChannel::Open(int nOpenMode)
{
    // An open stream is left as it is and reported as success.
    if (m_bStreamOpen)
        return 1;
    m_nOpenMode = nOpenMode;
    // For example, live open mode 1 gets 2048000 bytes and any other mode 4096000.
    const uint32_t nSize = nOpenMode == 1 ? kLiveBufferSize : kOtherBufferSize;
    const int nRet = KTN_VIEW_OpenStream(m_nPort, kStreamHeader, 1, nSize);
    if (nRet)
        m_bStreamOpen = true;
    LOGN(QString("size=%1 res=%2").arg(nSize).arg(nRet), "CDecodeChannel::Open");
    return nRet;
}

int CDecodeChannel::Close()
{
    if (!m_bStreamOpen)
        return 1;
    const int nRet = KTN_VIEW_CloseStream(m_nPort);
    // The stream and sound flags are cleared only when the close succeeds; the open mode is reset
    // either way.
    if (nRet) {
        m_bStreamOpen = false;
        m_bSoundOpen = false;
    }
    m_nOpenMode = -1;
    LOGN(QString("res=%1").arg(nRet), "CDecodeChannel::Close");
    return nRet;
}

int CDecodeChannel::StartPreview()
{
    // Only a stopped channel starts; any other state counts as already playing and returns 1.
    if (m_nPlayState != PLAY_STATE_STOPPED)
        return 1;
    // Play is attempted only once the picture cache has been set.
    int nRet = KTN_VIEW_SetPictureCache(m_nPort, kPreviewPictureCache);
    if (nRet) {
        nRet = KTN_VIEW_Play(m_nPort, m_hPlayWnd.load());
        if (nRet)
            m_nPlayState = PLAY_STATE_NORMAL;
    }
    LOGN(QString("Port=%1 Res=%2").arg(m_nPort).arg(nRet), "CDecodeChannel::StartPreview");
    return nRet;
}

int CDecodeChannel::StartPlayback(bool bLocalFile)
{
    if (m_nPlayState != PLAY_STATE_STOPPED)
        return 1;
    if (!bLocalFile) {
        // Device playback arrives faster than it plays: every picture is kept and paced.
        KTN_VIEW_SetStreamOpenMode(m_nPort, STREAME_FILE);
        LOGN("KTN_VIEW_SetStreamOpenMode STREAME_FILE", "CDecodeChannel::StartPlayback");
    }
    const int nRet = KTN_VIEW_Play(m_nPort, m_hPlayWnd.load());
    if (nRet)
        m_nPlayState = PLAY_STATE_NORMAL;
    LOGN(QString("Port=%1 Res=%2").arg(m_nPort).arg(nRet), "CDecodeChannel::StartPlayback");
    return nRet;
}

int CDecodeChannel::StopPlay(const char *pTag)
{
    // Already stopped returns 0, unlike the start calls, which return 1 in the matching case.
    if (m_nPlayState == PLAY_STATE_STOPPED)
        return 0;
    // The zoomed display region is cleared before the stop; SetDisplayRegion does this only while
    // the state is PLAY_STATE_NORMAL.
    SetDisplayRegion(nullptr, false);
    const int nRet = KTN_VIEW_Stop(m_nPort);
    if (nRet)
        m_nPlayState = PLAY_STATE_STOPPED;
    LOGN(QString("Port=%1 Res=%2").arg(m_nPort).arg(nRet), pTag);
    return nRet;
}

int CDecodeChannel::StopPreview()
{
    {
        // What the port never took goes with the play it was for.
        std::lock_guard<std::mutex> lock(m_heldBackMutex);
        // Held under the same lock as InputLive, so no block is queued while the queue is being
        // emptied.
        ForgetHeldBack();
        m_bSkipToKeyFrame = false;
    }
    return StopPlay("CDecodeChannel::StopPreview");
}

int CDecodeChannel::StopPlayback() { return StopPlay("CDecodeChannel::StopPlayback"); }

int CDecodeChannel::BeginLocalPlay(const char *pFilePath, KTN_fFileEndCallBack cbFileEnd, void *pUser)
{
    const char *pTag = "CDecodeChannel::BeginLocalPlay";
    int nRet = KTN_VIEW_OpenFile(m_nPort, pFilePath);
    LOGN(QString("KTN_VIEW_OpenFile Port =%1 Res=%2").arg(m_nPort).arg(nRet), pTag);
    // A failed open skips the end callback and returns 0; otherwise the result is the callback
    // registration's.
    if (!nRet)
        return 0;
    nRet = KTN_VIEW_SetFileEndCallBack(m_nPort, cbFileEnd, pUser);
    LOGN(QString("KTN_VIEW_SetFileEndCallBack Port =%1 Res=%2").arg(m_nPort).arg(nRet), pTag);
    return nRet;
}

int CDecodeChannel::StopLocalPlay()
{
    const int nRet = KTN_VIEW_CloseFile(m_nPort);
    LOGN(QString("KTN_VIEW_CloseFile Port =%1 Res=%2").arg(m_nPort).arg(nRet), "CDecodeChannel::StopLocalPlay");
    return nRet;
}

int CDecodeChannel::InputData(const unsigned char *pData, uint32_t nLength, const RealDataFrame *pFrame)
{
    // Every block is passed to the record worker first, whether or not the port then takes it.
    if (m_pRecordWorker)
        m_pRecordWorker->Tap(pData, nLength, pFrame);
    // Playback blocks go as they come: their sender reads the refusal and offers the block again.
    if (m_nPort < DECODE_PORT_LIVE || m_nPort >= DECODE_PORT_PLAYBACK)
        return KTN_VIEW_InputData(m_nPort, pData, nLength);
    std::lock_guard<std::mutex> lock(m_heldBackMutex);
    return InputLive(pData, nLength);
}

// The caller holds m_heldBackMutex. Returns 1 when the port took the block or it was queued, and 0
// when it was dropped. A key frame is one whose first four bytes are 00 00 01 followed by
// StreamBlock::kTypeKeyFrame.
int CDecodeChannel::InputLive(const unsigned char *pData, uint32_t nLength)
{
    // Null or empty input is dropped and returns 0.
    if (!pData || nLength == 0)
        return 0;
    const bool bKeyFrame = nLength >= 4 && pData[0] == 0 && pData[1] == 0 && pData[2] == 1 &&
                           pData[3] == StreamBlock::kTypeKeyFrame;
    // After an overflow, everything up to the next key frame is dropped; the key frame itself
    // clears the flag and goes on.
    if (m_bSkipToKeyFrame) {
        if (!bKeyFrame)
            return 0;
        m_bSkipToKeyFrame = false;
    }
    // What the port refused before goes first, in order.
    while (!m_heldBack.empty()) {
        const std::vector<unsigned char> &block = m_heldBack.front();
        if (!KTN_VIEW_InputData(m_nPort, block.data(), static_cast<uint32_t>(block.size())))
            break;
        m_nHeldBackBytes -= block.size();
        m_heldBack.pop_front();
    }
    // While anything is still held back, a new block skips the port and joins the queue, so the
    // order of blocks is kept.
    if (m_heldBack.empty()) {
        if (KTN_VIEW_InputData(m_nPort, pData, nLength))
            return 1;
        // Only a full buffer is waited out; a port that cannot take input at all (closed, stopped) drops it.
        if (KTN_VIEW_GetLastError() != KTN_ERR_BUFFER_FULL)
            return 0;
        // Logged once per channel: the flag is never cleared.
        if (!m_bHeldBackLogged) {
            m_bHeldBackLogged = true;
            LOGN(QString("port %1: the decode library's buffer is full; blocks are held back and offered again")
                     .arg(m_nPort),
                 "CDecodeChannel::InputData");
        }
    }
    // The queue is full by count, or by bytes when this block is added.
    if (m_heldBack.size() >= kHeldBackBlocks || m_nHeldBackBytes + nLength > kHeldBackBytes) {
        // The port cannot keep up: rather than pictures decoded without their references, the stream goes on at
        // its next key frame (this one, when it is one).
        ForgetHeldBack();
        m_bLiveLost = true;
        LOGW(QString("port %1: the decode library refused blocks past what is held back for it (%2 blocks, %3 "
                     "bytes); the stream resumes at the next key frame")
                 .arg(m_nPort)
                 .arg(kHeldBackBlocks)
                 .arg(kHeldBackBytes),
             "CDecodeChannel::InputData");
        // A key frame is queued alone after the clear, so the stream resumes with it.
        if (!bKeyFrame) {
            m_bSkipToKeyFrame = true;
            return 0;
        }
    }
    m_heldBack.emplace_back(pData, pData + nLength);
    m_nHeldBackBytes += nLength;
    return 1;
}

void CDecodeChannel::ForgetHeldBack()
{
    m_heldBack.clear();
    m_nHeldBackBytes = 0;
}

// ---------------------------------------------------------------------------------------------------------
// Speed, position and time.

int CDecodeChannel::SetPlayState(int nCode)
{
    const int s = m_nPlayState;
    const HWND hWnd = m_hPlayWnd.load();
    // A step is made from any state; the state changes only when the library accepts it.
    if (nCode == PLAY_STATE_STEP || nCode == PLAY_STATE_STEP_BACK) {
        const int nRet = nCode == PLAY_STATE_STEP ? KTN_VIEW_OneByOne(m_nPort) : KTN_VIEW_OneByOneBack(m_nPort);
        if (nRet)
            m_nPlayState = nCode;
        return m_nPlayState;
    }
    if (nCode == PLAY_STATE_NORMAL) {
        // Leaving a step, fast or slow speed uses Play; leaving a pause uses Pause(0). From any
        // other state nothing is called.
        if (s >= PLAY_STATE_STEP || IsFastPlayState(s) || IsSlowPlayState(s)) {
            if (KTN_VIEW_Play(m_nPort, hWnd))
                m_nPlayState = PLAY_STATE_NORMAL;
        } else if (s == PLAY_STATE_PAUSE) {
            if (KTN_VIEW_Pause(m_nPort, 0))
                m_nPlayState = PLAY_STATE_NORMAL;
        }
        return m_nPlayState;
    }
    // Only the four fast codes step the speed up; 36-47 and codes above 49 are no play state.
    if (IsFastPlayState(nCode)) {
        // A current state above PLAY_STATE_FAST_4 refuses the code. Otherwise Play first returns
        // to normal speed, then Fast is called nCode - 31 times.
        if (s > PLAY_STATE_FAST_4 || !KTN_VIEW_Play(m_nPort, hWnd))
            return m_nPlayState;
        // Any failed Fast leaves m_nPlayState unchanged, although the earlier calls have already
        // taken effect.
        for (int i = 0; i < nCode - 31; ++i)
            if (!KTN_VIEW_Fast(m_nPort))
                return m_nPlayState;
        m_nPlayState = nCode;
        return m_nPlayState;
    }
    if (IsSlowPlayState(nCode)) {
        if (!KTN_VIEW_Play(m_nPort, hWnd))
            return m_nPlayState;
        // Slow is called nCode - 15 times after Play, on the same pattern as the fast codes.
        for (int i = 0; i < nCode - 15; ++i)
            if (!KTN_VIEW_Slow(m_nPort))
                return m_nPlayState;
        m_nPlayState = nCode;
        return m_nPlayState;
    }
    if (nCode == PLAY_STATE_PAUSE) {
        // From another speed or a single step, back to normal speed first.
        if ((IsSlowPlayState(s) || IsFastPlayState(s) || s >= PLAY_STATE_STEP) && !KTN_VIEW_Play(m_nPort, hWnd))
            return m_nPlayState;
        if (KTN_VIEW_Pause(m_nPort, 1))
            m_nPlayState = PLAY_STATE_PAUSE;
        return m_nPlayState;
    }
    return m_nPlayState;
}

int CDecodeChannel::SetPlayTime(const char *pBeginTime, const char *pEndTime)
{
    // Only parsed and stored; GetPlayPos and GetSeekTime read the span through Seconds.
    m_stBeginTime = ReadTime(pBeginTime);
    m_stEndTime = ReadTime(pEndTime);
    return 1;
}

float CDecodeChannel::GetPlayPos(int nMode)
{
    if (m_nPlayState == PLAY_STATE_STOPPED)
        return 0.0f;
    // The current play time compared with the span's start; at 0 or below, or before the start,
    // the position is 0.
    const int64_t nCurrent = KTN_VIEW_GetCurPlayTime(m_nPort);
    const int64_t nBegin = Seconds(m_stBeginTime);
    if (nCurrent <= 0 || nCurrent < nBegin)
        return 0.0f;
    if (nMode == 2)
        return static_cast<float>(nCurrent % 86400);
    // An empty (or reversed) span has no position in it.
    const int64_t nSpan = Seconds(m_stEndTime) - nBegin;
    if (nSpan <= 0)
        return 0.0f;
    // For example, 30 seconds into a 120-second span gives 0.25.
    return static_cast<float>(static_cast<double>(nCurrent - nBegin) / static_cast<double>(nSpan));
}

int CDecodeChannel::GetSeekTime(int nPerMille)
{
    if (m_nPlayState == PLAY_STATE_STOPPED)
        return 0;
    const int64_t nCurrent = KTN_VIEW_GetCurPlayTime(m_nPort);
    const int64_t nBegin = Seconds(m_stBeginTime);
    if (nCurrent <= 0 || nCurrent < nBegin)
        return 0;
    const int64_t nSpan = Seconds(m_stEndTime) - nBegin;
    // An empty span gives 0 here, since nSpan is 0.
    if (nSpan < 0)
        return 0;
    // Seconds from the span's start: 500 per mille of a 3600-second span is 1800.
    return static_cast<int>(nPerMille / 1000.0 * static_cast<double>(nSpan));
}

float CDecodeChannel::GetLocalPlayPos() { return KTN_VIEW_GetPlayPos(m_nPort, 0); }

int CDecodeChannel::SetPlayPos(double dPos)
{
    // The seek's own result: the page answers the seek with it.
    const int nRet = KTN_VIEW_SetPlayPos(m_nPort, dPos);
    // Refreshes after the seek; its result is not returned.
    KTN_VIEW_RefreshPlay(m_nPort);
    return nRet;
}

bool CDecodeChannel::RefreshPlay() { return KTN_VIEW_RefreshPlay(m_nPort) != 0; }

int CDecodeChannel::GetYuvVal() { return KTN_VIEW_GetBufferValue(m_nPort, KTN_BUF_DECODED_PICTURES); }

int CDecodeChannel::GetBufVal() { return KTN_VIEW_GetSourceBufferRemain(m_nPort); }

// ---------------------------------------------------------------------------------------------------------
// Picture, sound and display.

int CDecodeChannel::OpenSound()
{
    const int nRet = KTN_VIEW_PlaySound(m_nPort);
    if (nRet)
        m_bSoundOpen = true;
    return nRet;
}

int CDecodeChannel::CloseSound()
{
    const int nRet = KTN_VIEW_StopSound();
    if (nRet)
        m_bSoundOpen = false;
    return nRet;
}

int CDecodeChannel::GetColor(int &nBrightness, int &nContrast, int &nSaturation, int &nHue)
{
    LOGN(QString("m_nPort = %1").arg(m_nPort), "CDecodeChannel::GetColor");
    int b = 0, c = 0, s = 0, h = 0;
    const int nRet = KTN_VIEW_GetColor(m_nPort, 0, &b, &c, &s, &h);
    // The cached values are updated only when the read succeeds; otherwise the last known ones are
    // returned.
    if (nRet) {
        m_nBrightness = b;
        m_nContrast = c;
        m_nSaturation = s;
        m_nHue = h;
    }
    nBrightness = m_nBrightness;
    nContrast = m_nContrast;
    nSaturation = m_nSaturation;
    nHue = m_nHue;
    return nRet;
}

int CDecodeChannel::SetColor(int nWhich, int nValue)
{
    // 0 to 3 set one component and 4 sets all four; any other value changes nothing. All four
    // cached values are then sent again in every case.
    switch (nWhich) {
    case 0: m_nBrightness = nValue; break;
    case 1: m_nContrast = nValue; break;
    case 2: m_nSaturation = nValue; break;
    case 3: m_nHue = nValue; break;
    case 4: m_nBrightness = m_nContrast = m_nSaturation = m_nHue = nValue; break;
    default: break;
    }
    return KTN_VIEW_SetColor(m_nPort, 0, m_nBrightness, m_nContrast, m_nSaturation, m_nHue);
}

int CDecodeChannel::SetDisplayRegion(const RECT *pRect, bool bEnable)
{
    // Only in normal play; any other state returns 0 without calling the library.
    if (m_nPlayState != PLAY_STATE_NORMAL)
        return 0;
    const int nRet = KTN_VIEW_SetDisplayRegion(m_nPort, 0, pRect, nullptr, bEnable ? 1 : 0);
    const char *pTag = "CDecodeChannel::SetDisplayRegion";
    if (pRect)
        LOGN(QString("KTN_VIEW_SetDisplayRegion Port=%1 left=%2 right=%3 top=%4  bottom=%5 Enable=%6 Ret=%7")
                 .arg(m_nPort)
                 .arg(pRect->left)
                 .arg(pRect->right)
                 .arg(pRect->top)
                 .arg(pRect->bottom)
                 .arg(bEnable ? 1 : 0)
                 .arg(nRet),
             pTag);
    else
        LOGN(QString("KTN_VIEW_SetDisplayRegion Port=%5 left=%1 top=%2 Enable=%3 Ret=%4")
                 .arg(0)
                 .arg(0)
                 .arg(bEnable ? 1 : 0)
                 .arg(nRet)
                 .arg(m_nPort),
             pTag);
    return nRet;
}

bool CDecodeChannel::SetDisplayRegionNoLog(int nLeft, int nTop, int nRight, int nBottom, bool bEnable)
{
    const RECT rect{nLeft, nTop, nRight, nBottom};
    // Disabling passes no rectangle.
    return KTN_VIEW_SetDisplayRegion(m_nPort, 0, bEnable ? &rect : nullptr, nullptr, bEnable ? 1 : 0) != 0;
}

int CDecodeChannel::SetVideoMode(int nPort, int nValue)
{
    // Acts on the port passed in, not on this channel's port.
    return KTN_VIEW_SetVideoMode(nPort, KTN_VIDEO_MODE_SCALING, nValue);
}

int CDecodeChannel::SetOriginalValue(int nValue) { return KTN_VIEW_SetActualSize(m_nPort, 0, &nValue); }

int CDecodeChannel::GetPictureSize(int &nWidth, int &nHeight)
{
    // Zeroed first, so a failed call leaves the caller with 0 × 0.
    nWidth = 0;
    nHeight = 0;
    return KTN_VIEW_GetPictureSize(m_nPort, &nWidth, &nHeight);
}

int CDecodeChannel::SetDecCallBack(DecodeDrawCallBack cbDecode, void *pUser)
{
    // Stored before the library is given the filter, so the filter never reads an unset callback.
    m_cbDecode = cbDecode;
    m_pDecodeUser = pUser;
    m_bDecCallBackSet = true;
    return KTN_VIEW_SetDecCallBack(m_nPort, &CDecodeChannel::FilterDecCallBack, this);
}

void CDecodeChannel::FilterDecCallBack(int32_t nStatus, void *pData, void *pUser)
{
    CDecodeChannel *pChannel = static_cast<CDecodeChannel *>(pUser);
    // Pictures with a nonzero status or no data never reach the user's callback.
    if (!pChannel || !pData || nStatus != 0)
        return;
    // Re-read on each picture, so a later SetDecCallBack or SetPlayWnd applies to the next
    // picture.
    const DecodeDrawCallBack cb = pChannel->m_cbDecode.load();
    if (cb)
        cb(nStatus, pData, pChannel->m_hPlayWnd.load(), pChannel->m_pDecodeUser.load());
}
