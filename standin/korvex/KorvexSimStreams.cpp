// The simulated library's streams: live streams and their data callbacks, playbacks and their control,
// downloads, and the tasks of the device side kept in files of their own (configuration, upgrades, transfers).

#include "standin/korvex/KorvexSim.h"

#include "standin/korvex/DownloadTask.h"
#include "standin/korvex/LiveClock.h"
#include "standin/korvex/LiveStream.h"
#include "standin/korvex/PlaybackStream.h"

namespace {

// The profile is chosen by stream type, and the channel becomes the video's label. All channels of
// a device share its one media file.
VideoSpec SpecOf(const KorvexDevice &dev, int nChannel, int nStreamType)
{
    const StreamProfile &profile = dev.Profile(nStreamType);
    VideoSpec videoSpec;
    videoSpec.strMediaFile = dev.strMediaFile;
    videoSpec.nCodec = profile.nCodec;
    videoSpec.nWidth = profile.nWidth;
    videoSpec.nHeight = profile.nHeight;
    videoSpec.nFrameRate = profile.nFrameRate;
    videoSpec.nLabel = nChannel;
    return videoSpec;
}

} // namespace

// Takes m_mutex itself, unlike FindLogin, so callers must not already hold it. A handle of another
// kind counts as invalid, and the static cast to T depends on that check.
template <typename T>
std::shared_ptr<T> KorvexSim::FindStream(int32_t lHandle, SimStream::Kind eKind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_streams.find(lHandle);
    if (it == m_streams.end() || it->second->GetKind() != eKind) {
        SetLastError(ZDK_ERR_INVALID_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(it->second);
}

int32_t KorvexSim::RealPlay(int32_t lLogin, const ZDK_ClientInfo &client)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<LoginState> login = FindLogin(lLogin);
    if (!login)
        return 0;
    if (client.nChannel < 0 || client.nChannel >= login->device->ChannelCount()) {
        SetLastError(ZDK_ERR_NO_CHANNEL);
        return 0;
    }
    if (client.nStreamType != 0 && client.nStreamType != 1) {
        SetLastError(ZDK_ERR_ILLEGAL_PARAM);
        return 0;
    }
    const KorvexDevice &dev = *login->device;
    // Each login has one live clock. It is made and started with the login's first live stream,
    // shared by later ones, and stopped by Logout after the streams.
    if (!login->pLiveClock) {
        login->pLiveClock = std::make_shared<LiveClock>(lLogin);
        login->pLiveClock->Start();
    }
    // AddStream registers the stream under the lock before Start is called.
    auto stream = std::make_shared<LiveStream>(NextHandle(), lLogin, SpecOf(dev, client.nChannel, client.nStreamType),
                                               dev.nAudioType, dev.nAudioRate, login->pLiveClock);
    AddStream(stream, client.nChannel, client.nStreamType);
    stream->Start();
    return stream->Handle();
}

namespace {

// Sets or removes a live stream's V1 or V2 data callback.
template <typename Callback>
int32_t ChangeLiveCallback(const std::shared_ptr<LiveStream> &stream, Callback cb, void *pUser, bool bSet)
{
    // A null stream means FindStream failed, and it has already set the last error.
    if (!stream)
        return 0;
    if (!cb) {
        KorvexSim::SetLastError(ZDK_ERR_ILLEGAL_PARAM);
        return 0;
    }
    if (bSet) {
        stream->SetCallback(cb, pUser);
        return 1;
    }
    // When RemoveCallback returns false, the call fails with ZDK_ERR_ILLEGAL_PARAM.
    if (!stream->RemoveCallback(cb, pUser)) {
        KorvexSim::SetLastError(ZDK_ERR_ILLEGAL_PARAM);
        return 0;
    }
    return 1;
}

} // namespace

int32_t KorvexSim::SetRealDataCallBack(int32_t lPlay, ZDK_fRealDataCallBack cb, void *pUser, bool bSet)
{
    // V1 and V2 share the one template; only the callback type differs.
    return ChangeLiveCallback(FindStream<LiveStream>(lPlay, SimStream::Kind::Live), cb, pUser, bSet);
}

int32_t KorvexSim::SetRealDataCallBackV2(int32_t lPlay, ZDK_fRealDataCallBack_V2 cb, void *pUser, bool bSet)
{
    return ChangeLiveCallback(FindStream<LiveStream>(lPlay, SimStream::Kind::Live), cb, pUser, bSet);
}

// The kind must match the handle, so a playback handle cannot be stopped as a live one. As in
// Logout, the stream leaves m_streams under the lock and is stopped without it.
int32_t KorvexSim::StopStream(int32_t lHandle, SimHandle::Kind eKind)
{
    std::shared_ptr<SimHandle> stream;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_streams.find(lHandle);
        if (it == m_streams.end() || it->second->GetKind() != eKind) {
            SetLastError(ZDK_ERR_INVALID_HANDLE);
            return 0;
        }
        stream = it->second;
        m_streams.erase(it);
    }
    StopStreams({stream});
    StreamReport::Closed(*stream, "stop");
    return 1;
}

// Checks the login, channel and stream type and stores nothing.
int32_t KorvexSim::SetStreamOption(int32_t lLogin, int32_t nChannel, int32_t nStreamType)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<LoginState> login = FindLoginChannel(lLogin, nChannel);
    if (!login)
        return 0;
    if (nStreamType != 0 && nStreamType != 1) {
        SetLastError(ZDK_ERR_ILLEGAL_PARAM);
        return 0;
    }
    return 1;
}

// The argument checks come first, so a bad stream type is reported before a bad span. When a span
// is needed, a begin of 0 or less, or an end not after the begin, gives ZDK_ERR_NO_RECORD: begin
// 1000 with end 1000 fails, and with end 1001 it passes.
bool KorvexSim::RecordingRequest(bool bArguments, int32_t nStreamType, bool bSpan, int64_t nBegin, int64_t nEnd)
{
    if (!bArguments || nStreamType < 0 || nStreamType > 1) {
        SetLastError(ZDK_ERR_ILLEGAL_PARAM);
        return false;
    }
    if (bSpan && !(nBegin > 0 && nEnd > nBegin)) {
        SetLastError(ZDK_ERR_NO_RECORD);
        return false;
    }
    return true;
}

int32_t KorvexSim::PlayBack(int32_t lLogin, int32_t nChannel, int32_t nStreamType, int64_t nBegin, int64_t nEnd,
                            ZDK_fRealDataCallBack cbData, void *pDataUser, ZDK_fDownLoadPosCallBack cbPos,
                            void *pPosUser)
{
    // Runs before the lock and before the login lookup, so a missing data callback gives
    // ZDK_ERR_ILLEGAL_PARAM even for an unknown login.
    if (!RecordingRequest(cbData != nullptr, nStreamType, true, nBegin, nEnd))
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<LoginState> login = FindLoginChannel(lLogin, nChannel);
    if (!login)
        return 0;
    const KorvexDevice &dev = *login->device;
    // The span is passed in milliseconds: begin 100 and end 160 give 60000.
    auto stream = std::make_shared<PlaybackStream>(NextHandle(), lLogin, SpecOf(dev, nChannel, nStreamType),
                                                   dev.nAudioType, dev.nAudioRate, nBegin, (nEnd - nBegin) * 1000,
                                                   cbData, pDataUser, cbPos, pPosUser);
    AddStream(stream, nChannel, nStreamType);
    stream->Start();
    return stream->Handle();
}

int32_t KorvexSim::PlayBackControl(int32_t lPlay, int32_t nCommand, int32_t nValue)
{
    std::shared_ptr<PlaybackStream> stream = FindStream<PlaybackStream>(lPlay, SimStream::Kind::Playback);
    if (!stream)
        return 0;
    if (!stream->Control(nCommand, nValue)) {
        SetLastError(ZDK_ERR_ILLEGAL_PARAM);
        return 0;
    }
    return 1;
}

int32_t KorvexSim::Download(int32_t lLogin, int32_t nChannel, int32_t nStreamType, int64_t nBegin, int64_t nEnd,
                            const char *pFileName, const char *pPath, ZDK_fDownLoadPosCallBack cbPos, void *pUser)
{
    // A file name containing ".jpg" makes a picture download, which needs no span. Every download
    // needs a non-empty path.
    const bool bPicture = pFileName && std::strstr(pFileName, ".jpg") != nullptr;
    if (!RecordingRequest(pPath && *pPath, nStreamType, !bPicture, nBegin, nEnd))
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<LoginState> login = FindLoginChannel(lLogin, nChannel);
    if (!login)
        return 0;
    // The file is created (or emptied) under the lock, before the task exists, and is then moved
    // into the task.
    FilePtr file(std::fopen(pPath, "wb"));
    if (!file) {
        SetLastError(ZDK_ERR_FILE_OPEN);
        return 0;
    }
    const KorvexDevice &dev = *login->device;
    // The smallest positive nAfterDownloadPercent among the device's events is used: events at 50
    // and 30 give 30. With no such event, cut stays empty.
    int nCutPercent = 0;
    for (const KorvexTimedEvent &ev : dev.events)
        if (ev.nAfterDownloadPercent > 0 && (nCutPercent == 0 || ev.nAfterDownloadPercent < nCutPercent))
            nCutPercent = ev.nAfterDownloadPercent;
    DownloadTask::Cut cut;
    if (nCutPercent > 0)
        cut = {nCutPercent, [this, lLogin] { CutLogin(lLogin); }};
    auto task = std::make_shared<DownloadTask>(NextHandle(), lLogin, SpecOf(dev, nChannel, nStreamType),
                                               dev.nAudioType, dev.nAudioRate, nBegin, (nEnd - nBegin) * 1000, bPicture,
                                               std::move(file), m_dDownloadSpeed, std::move(cut), cbPos, pUser);
    AddStream(task, nChannel, nStreamType);
    task->Start();
    return task->Handle();
}

// ----------------------------------------------------------------------------------------------------------
// Tasks of the device side in files of their own.

std::shared_ptr<const KorvexDevice> KorvexSim::LoginDevice(int32_t lLogin)
{
    // A cut login gives null with ZDK_ERR_DISCONNECTED.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<LoginState> login = FindLogin(lLogin);
    return login ? login->device : nullptr;
}

int32_t KorvexSim::StartTask(int32_t lLogin, const TaskMaker &make, int32_t nChannel)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<LoginState> login = FindLogin(lLogin);
    if (!login)
        return 0;
    // The maker is given m_nNextHandle without using it up. The counter moves on only once a task
    // comes back, so a refusal costs no handle.
    std::shared_ptr<SimStream> task = make(m_nNextHandle, login->device);
    if (!task)
        return 0;
    NextHandle();
    // A task is kept with its channel but with no stream type.
    AddStream(task, nChannel);
    task->Start();
    return task->Handle();
}

std::shared_ptr<SimStream> KorvexSim::FindTask(int32_t lHandle, SimStream::Kind eKind)
{
    return FindStream<SimStream>(lHandle, eKind);  // the kinds of tasks, each a SimStream
}
