/*
 * Gives each test a freshly reset and initialised library, and drives the library's held clock in
 * steps, waiting for its threads to go idle after each one. BlockSink is passed to the library as
 * the user value of its data, frame and position callbacks; it copies what they deliver under a
 * mutex and wakes waiters through a condition variable. AvTestDecoder feeds whole access units to
 * libavcodec and counts the pictures that come out, treating any reported or flagged decoding
 * error as a failure.
 */
#include "tests/support/KorvexFixture.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <cstring>

void KorvexFixture::SetUp()
{
    ASSERT_TRUE(m_tempDir.isValid());
    // Unset before Init, so a device file named by the shell or by an earlier test does not reach
    // the library.
    unsetenv("KORVEX_DEVICES");
    KorvexControl::Reset();
    ASSERT_NE(ZDK_DEV_Init(nullptr, nullptr), 0);
}

void KorvexFixture::TearDown()
{
    m_bClockHeld = false;
    EXPECT_NE(ZDK_DEV_Cleanup(), 0);
    EXPECT_EQ(KorvexControl::RunningThreads(), 0);
    KorvexControl::Reset();
    unsetenv("KORVEX_DEVICES");
}

void KorvexFixture::UseDevices(const std::string &strJson)
{
    const QString strPath = TempPath("devices.json");
    QFile file(strPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(strJson.data(), static_cast<qint64>(strJson.size()));
    file.close();
    // Overwrites any earlier value; the Cleanup and Init that follow restart the library so that
    // it reads the new file.
    setenv("KORVEX_DEVICES", strPath.toLocal8Bit().constData(), 1);
    ASSERT_NE(ZDK_DEV_Cleanup(), 0);
    ASSERT_NE(ZDK_DEV_Init(nullptr, nullptr), 0);
}

void KorvexFixture::HoldClock()
{
    m_bClockHeld = true;
    KorvexControl::HoldClock();
    EXPECT_TRUE(KorvexControl::WaitForIdle()) << "a library thread stayed busy";
}

void KorvexFixture::RunLibraryFor(int nMilliseconds, int nStepMs)
{
    const bool bLetGo = !m_bClockHeld;
    if (bLetGo) {
        KorvexControl::HoldClock();
        EXPECT_TRUE(KorvexControl::WaitForIdle()) << "a library thread stayed busy";
    }
    // For 50 ms in steps of 20, the clock advances 20, 20 and then 10, and each step is waited out
    // before the next one.
    for (int nRun = 0; nRun < nMilliseconds; nRun += nStepMs) {
        KorvexControl::AdvanceClock(std::min(nStepMs, nMilliseconds - nRun));
        EXPECT_TRUE(KorvexControl::WaitForIdle()) << "a library thread stayed busy";
    }
    if (bLetGo)
        KorvexControl::ReleaseClock();
}

int32_t KorvexFixture::LoginBuiltIn() { return LoginAt("127.0.0.1", 34567); }

int32_t KorvexFixture::LoginAt(const std::string &strIP, int nPort, const std::string &strUser,
                               const std::string &strPassword)
{
    NetDeviceInfo info{};
    int32_t nError = 0;
    const int32_t lLogin = ZDK_DEV_Login(strIP.c_str(), nPort, strUser.c_str(), strPassword.c_str(), &info, &nError,
                                         ZDK_CONNECT_ADDRESS);
    // A refused login records a failure, but its value is still returned to the caller.
    EXPECT_GT(lLogin, 0) << "login error " << nError;
    return lLogin;
}

namespace {
void OnVoiceFileSent(int32_t, int32_t, int32_t, int32_t, void *) {}
} // namespace

std::string KorvexFixture::VoiceFileHeader()
{
    return R"({"FileType": 1,"FilePurpose": 0,"FileSize": 4,"FileName": "customAlarmVoice.pcm",)"
           R"("Parameter": {"AudioFormat": {"BitRate": 128,"SampleRate": 8000,"SampleBit": 8,)"
           R"("EncodeType": "G711_ALAW"}}})";
}

int32_t KorvexFixture::SendVoiceFile(int32_t lLogin)
{
    QFile file(TempPath("voice.pcm"));
    if (!file.open(QIODevice::WriteOnly)) {
        ADD_FAILURE() << "the voice file does not open";
        return 0;
    }
    file.write(QByteArray("\x00\x01\xFE\xFF", 4));
    file.close();
    const std::string strHeader = VoiceFileHeader();
    const int32_t nAnnounced = ZDK_DEV_Cmd_Json(lLogin, ZDK_CMD_FILE, "OPFile", strHeader.data(),
                                                static_cast<uint32_t>(strHeader.size()), 1000, -1);
    // Only a return of 1 is taken as acceptance of the header; anything else ends the send with 0.
    EXPECT_EQ(nAnnounced, 1) << "the device refused the file's header";
    if (nAnnounced != 1)
        return 0;
    const int32_t lTransfer = ZDK_DEV_SendFileDataToDevice(lLogin, TempPath("voice.pcm").toLocal8Bit().constData(),
                                                           &OnVoiceFileSent, nullptr);
    EXPECT_GT(lTransfer, 0);
    return lTransfer > 0 ? lTransfer : 0;
}

int32_t BlockSink::Take(Block &&block)
{
    // Claims one refusal with compare-exchange; when the exchange fails, nRefuse is reloaded and
    // the loop retries until it succeeds or the counter reaches 0, so two threads never both spend
    // the last refusal.
    int nRefuse = m_nRefuse.load();
    while (nRefuse > 0 && !m_nRefuse.compare_exchange_weak(nRefuse, nRefuse - 1)) {
    }
    // nRefuse still holds the value from before the decrement, so a positive value means this
    // delivery was refused.
    if (nRefuse > 0) {
        ++m_nRefused;
        return 0;
    }
    block.thread = std::this_thread::get_id();
    block.at = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blocks.push_back(std::move(block));
        ++m_nTotal;
        const size_t nKeep = m_nKeep.load();
        // Trims only past twice the limit and then keeps the last nKeep: with KeepLast(100) the
        // vector grows to 201 and drops back to 100, so a trim happens once per 101 blocks;
        // m_nTotal still counts every block.
        if (nKeep > 0 && m_blocks.size() > 2 * nKeep)
            m_blocks.erase(m_blocks.begin(), m_blocks.end() - static_cast<std::ptrdiff_t>(nKeep));
    }
    m_cv.notify_all();
    return 1;
}

int32_t OpenLiveStream(int32_t lLogin, int nChannel, int nStream)
{
    ZDK_ClientInfo client{};
    client.nChannel = nChannel;
    client.nStreamType = nStream;
    return ZDK_DEV_RealPlay(lLogin, &client, nullptr);
}

int32_t BlockSink::OnData(int32_t lHandle, int32_t nType, const unsigned char *pData, uint32_t nSize, void *pUser)
{
    Block block;
    block.nHandle = lHandle;
    block.nType = nType;
    // Copied so that the block does not point into the library's buffer.
    block.data.assign(pData, pData + nSize);
    return static_cast<BlockSink *>(pUser)->Take(std::move(block));
}

int32_t BlockSink::OnFrame(int32_t lHandle, const RealDataFrame *pFrame, void *pUser)
{
    Block block;
    block.nHandle = lHandle;
    block.nType = pFrame->nKind;
    block.data.assign(pFrame->pData, pFrame->pData + pFrame->nDataLength);
    block.bHasFrame = true;
    block.frame = *pFrame;
    // The bytes live on in block.data, and the original pointer is not valid after the callback,
    // so the copy's pointer is cleared.
    block.frame.pData = nullptr;
    return static_cast<BlockSink *>(pUser)->Take(std::move(block));
}

void BlockSink::OnPos(int32_t lHandle, int32_t nTotal, int32_t nPos, void *pUser)
{
    BlockSink *pSink = static_cast<BlockSink *>(pUser);
    {
        std::lock_guard<std::mutex> lock(pSink->m_mutex);
        // Positions are not trimmed by KeepLast and are not counted in m_nTotal.
        pSink->m_positions.push_back(Position{lHandle, nTotal, nPos});
    }
    pSink->m_cv.notify_all();
}

size_t BlockSink::Count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nTotal;
}

std::vector<BlockSink::Block> BlockSink::Blocks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blocks;
}

std::vector<BlockSink::Position> BlockSink::Positions() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_positions;
}

bool BlockSink::WaitForBlocks(size_t nCount, int nTimeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Waits on the running total rather than the kept blocks, so a KeepLast trim cannot stop the
    // wait from ending.
    return m_cv.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), [&] { return m_nTotal >= nCount; });
}

bool BlockSink::WaitForPositions(size_t nCount, int nTimeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), [&] { return m_positions.size() >= nCount; });
}

void BlockSink::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blocks.clear();
    m_positions.clear();
    m_nTotal = 0;
}

struct AvTestDecoder::Impl
{
    AVCodecContext *pContext = nullptr;
    AVPacket *pPacket = nullptr;
    AVFrame *pFrame = nullptr;
    ~Impl()
    {
        avcodec_free_context(&pContext);
        av_packet_free(&pPacket);
        av_frame_free(&pFrame);
    }
};

AvTestDecoder::AvTestDecoder(bool bH265)
    : m_pImpl(std::make_unique<Impl>())
{
    const AVCodec *pCodec = avcodec_find_decoder(bH265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    m_pImpl->pContext = avcodec_alloc_context3(pCodec);
    m_pImpl->pContext->thread_count = 1;
    // A corrupt picture is an error here, not something to conceal.
    m_pImpl->pContext->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM;
    avcodec_open2(m_pImpl->pContext, pCodec, nullptr);
    m_pImpl->pPacket = av_packet_alloc();
    m_pImpl->pFrame = av_frame_alloc();
}

AvTestDecoder::~AvTestDecoder() = default;

bool AvTestDecoder::Receive()
{
    for (;;) {
        const int nRet = avcodec_receive_frame(m_pImpl->pContext, m_pImpl->pFrame);
        // EAGAIN means the decoder needs more input and EOF means a flush has drained; both end
        // the loop as success.
        if (nRet == AVERROR(EAGAIN) || nRet == AVERROR_EOF)
            return true;
        if (nRet < 0)
            return false;
        // A picture that the decoder flags as damaged fails the call even though libavcodec
        // returned it.
        if (m_pImpl->pFrame->decode_error_flags != 0 || (m_pImpl->pFrame->flags & AV_FRAME_FLAG_CORRUPT))
            return false;
        ++m_nPictures;
        m_nWidth = m_pImpl->pFrame->width;
        m_nHeight = m_pImpl->pFrame->height;
        av_frame_unref(m_pImpl->pFrame);
    }
}

bool AvTestDecoder::Decode(const uint8_t *pData, size_t nSize)
{
    // av_new_packet allocates nSize bytes plus libavcodec's zeroed input padding, which the
    // caller's buffer may lack, so the bytes are copied in.
    if (av_new_packet(m_pImpl->pPacket, static_cast<int>(nSize)) < 0)
        return false;
    std::memcpy(m_pImpl->pPacket->data, pData, nSize);
    const int nRet = avcodec_send_packet(m_pImpl->pContext, m_pImpl->pPacket);
    // The decoder keeps its own reference after the send, so the packet is released at once for
    // reuse.
    av_packet_unref(m_pImpl->pPacket);
    if (nRet < 0)
        return false;
    return Receive();
}

bool AvTestDecoder::Flush()
{
    // A null packet puts the decoder into draining mode, after which Receive ends at EOF.
    if (avcodec_send_packet(m_pImpl->pContext, nullptr) < 0)
        return false;
    return Receive();
}
