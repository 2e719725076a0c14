// The decode port's display region, scaling and colour, its buffers' figures, the capture of the last picture,
// the recording of its input and the decode callback.

#include "standin/pavline/PavlinePort.h"

#include "standin/pavline/PortRecorder.h"

#include <string>

namespace {

// Coordinates are in KTN_DISPLAY_REGION_SCALE units, and the rectangle must be non-empty: left
// equal to right is refused.
bool ValidRegion(const RECT &r)
{
    return r.left >= 0 && r.top >= 0 && r.right <= KTN_DISPLAY_REGION_SCALE && r.bottom <= KTN_DISPLAY_REGION_SCALE &&
           r.left < r.right && r.top < r.bottom;
}

// Each colour value lies from 0 to KTN_COLOR_MAX, both ends included.
bool ValidColour(int n) { return n >= 0 && n <= KTN_COLOR_MAX; }

} // namespace

int32_t PavlinePort::SetRegion(const RECT *pRect, bool bEnable)
{
    // The rectangle is checked only when it will be used; a null pointer or bEnable false turns
    // the region off without a check.
    if (pRect && bEnable && !ValidRegion(*pRect))
        return KTN_ERR_PARAM;
    std::lock_guard<std::mutex> lock(m_state.mutex);
    if (m_state.eSource == Source::None)
        return KTN_ERR_ORDER;
    m_state.settings.bRegion = pRect && bEnable;
    // A region turned off becomes the whole picture.
    m_state.settings.region =
        m_state.settings.bRegion ? *pRect : RECT{0, 0, KTN_DISPLAY_REGION_SCALE, KTN_DISPLAY_REGION_SCALE};
    // The flag and the wake make the player apply the change at its next tick.
    m_state.bRedraw = true;
    Wake();
    return KTN_ERR_NONE;
}

int32_t PavlinePort::SetVideoMode(int nKind, int nValue)
{
    if (nKind != KTN_VIDEO_MODE_SCALING || nValue < KTN_SCALING_FAST || nValue > KTN_SCALING_BICUBIC)
        return KTN_ERR_PARAM;
    std::lock_guard<std::mutex> lock(m_state.mutex);
    if (m_state.eSource == Source::None)
        return KTN_ERR_ORDER;
    m_state.settings.nScaling = nValue;
    m_state.bRedraw = true;
    Wake();
    return KTN_ERR_NONE;
}

int32_t PavlinePort::SetActualSize(bool bOn)
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    if (m_state.eSource == Source::None)
        return KTN_ERR_ORDER;
    m_state.settings.bActualSize = bOn;
    m_state.bRedraw = true;
    Wake();
    return KTN_ERR_NONE;
}

int32_t PavlinePort::PictureSize(int &nWidth, int &nHeight) const
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    // Open and Close set the size to zero, so until a picture is decoded the answer is
    // KTN_ERR_NO_PICTURE.
    if (m_state.nWidth <= 0 || m_state.nHeight <= 0)
        return KTN_ERR_NO_PICTURE;
    nWidth = m_state.nWidth;
    nHeight = m_state.nHeight;
    return KTN_ERR_NONE;
}

int32_t PavlinePort::SetColor(int nBrightness, int nContrast, int nSaturation, int nHue)
{
    if (!ValidColour(nBrightness) || !ValidColour(nContrast) || !ValidColour(nSaturation) || !ValidColour(nHue))
        return KTN_ERR_PARAM;
    // Unlike the region and scaling, colour is set even with nothing open; the next Open resets
    // the settings.
    std::lock_guard<std::mutex> lock(m_state.mutex);
    RenderSettings &settings = m_state.settings;
    settings.nBrightness = nBrightness;
    settings.nContrast = nContrast;
    settings.nSaturation = nSaturation;
    settings.nHue = nHue;
    m_state.bRedraw = true;
    Wake();
    return KTN_ERR_NONE;
}

int32_t PavlinePort::GetColor(int &nBrightness, int &nContrast, int &nSaturation, int &nHue) const
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    const RenderSettings &settings = m_state.settings;
    nBrightness = settings.nBrightness;
    nContrast = settings.nContrast;
    nSaturation = settings.nSaturation;
    nHue = settings.nHue;
    return KTN_ERR_NONE;
}

int32_t PavlinePort::SourceBytes(int &nBytes) const
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    // The count is written even on a closed port; the returned error tells whether it means
    // anything.
    nBytes = static_cast<int>(m_state.nParserBytes + m_state.nPendingBytes);
    return m_state.eSource == Source::None ? KTN_ERR_ORDER : KTN_ERR_NONE;
}

int32_t PavlinePort::DecodedPictures(int &nPictures) const
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    nPictures = m_state.nPresentPictures;
    return m_state.eSource == Source::None ? KTN_ERR_ORDER : KTN_ERR_NONE;
}

int32_t PavlinePort::Capture(uint8_t *pBuffer, uint32_t nBufferSize, int &nWidth, int &nHeight, int nType)
{
    if (!pBuffer || (nType != KTN_CAPTURE_BMP && nType != KTN_CAPTURE_I420))
        return KTN_ERR_PARAM;
    AvFramePtr pFrame;
    RenderSettings settings;
    {
        std::lock_guard<std::mutex> lock(m_state.mutex);
        if (!m_state.pLastFrame)
            return KTN_ERR_NO_PICTURE;
        // The frame is taken under the lock and rendered after it is released; a null handle is
        // reported as KTN_ERR_FAILED.
        pFrame = RefAvFrame(m_state.pLastFrame.get());
        settings = m_state.settings;
    }
    if (!pFrame)
        return KTN_ERR_FAILED;
    // A renderer of its own: the player keeps using the port's.
    PictureRenderer renderer;
    int32_t nError = KTN_ERR_NONE;
    if (!renderer.Capture(pFrame.get(), settings, nType, pBuffer, nBufferSize, nWidth, nHeight, nError))
        return nError;
    return KTN_ERR_NONE;
}

int32_t PavlinePort::StartRecord(const std::string &strPath, int nType)
{
    // The control mutex keeps the start of a recording in line with stops and other control calls.
    std::lock_guard<std::mutex> control(m_controlMutex);
    int64_t nShownMs = 0;
    bool bShown = false;
    {
        std::lock_guard<std::mutex> lock(m_state.mutex);
        if (m_state.eSource == Source::None)
            return KTN_ERR_ORDER;
        // The shown time is read under the state mutex, which is released before recordMutex is
        // taken.
        bShown = ShownTime(nShownMs);
    }
    std::lock_guard<std::mutex> lock(m_state.recordMutex);
    // A port records into one file at a time.
    if (m_state.pRecorder)
        return KTN_ERR_BUSY;
    int32_t nError = KTN_ERR_NONE;
    m_state.pRecorder = PortRecorder::Create(strPath, nType, nError);
    if (!m_state.pRecorder)
        return nError;
    // It begins with the key frame before the picture on screen.
    m_state.preRoll.WriteTo(*m_state.pRecorder, bShown, nShownMs);
    return KTN_ERR_NONE;
}

int32_t PavlinePort::StopRecord()
{
    std::lock_guard<std::mutex> control(m_controlMutex);
    std::unique_ptr<PortRecorder> pRecorder;
    {
        std::lock_guard<std::mutex> lock(m_state.recordMutex);
        // Once the recorder is moved out under the lock, Input stops writing to it; Finish runs
        // after the lock is released.
        pRecorder = std::move(m_state.pRecorder);
    }
    if (!pRecorder)
        return KTN_ERR_ORDER;
    // The recording has ended whatever its file became; the caller learns whether the file is worth keeping.
    return pRecorder->Finish();
}

int32_t PavlinePort::SetDecCallBack(KTN_fDecCallBack cb, void *pUser)
{
    // No source is checked: the callback can be set on a closed port, is kept across closes and is
    // cleared only by Reset.
    std::lock_guard<std::recursive_mutex> lock(m_state.callbackMutex);
    m_state.cbDecode = cb;
    m_state.pDecodeUser = pUser;
    return KTN_ERR_NONE;
}
