#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVCodecParserContext;

// Where the pictures of one H.264 or H.265 stream, given in decoding order, are shown: each picture's place from
// its picture order count (as a decoder reckons it), so that a file can give each sample its composition offset.
// Places count in pictures: a picture decoded n-th is shown when picture Present is decoded, Present >= n, and
// Delay is how far presentation runs behind decoding. A stream whose pictures are shown as they are decoded gets
// Present == n and a delay of 0.
//
// The first pictures are held until their order tells the count's step and the delay (the first group, or 16
// pictures): Add gives the places once they are known, and after that every picture's place at once.
class CPictureOrder
{
public:
    struct Placed
    {
        int64_t nDecode = 0;    // the picture's number in decoding order, from 0
        int64_t nPresent = 0;
    };

    explicit CPictureOrder(bool bHevc);
    ~CPictureOrder();
    CPictureOrder(const CPictureOrder &) = delete;
    CPictureOrder &operator=(const CPictureOrder &) = delete;

    // The next access unit (Annex B) in decoding order. The pictures whose place this settles, in decoding
    // order, are appended to placed.
    void Add(const uint8_t *pData, int nLength, bool bKeyFrame, std::vector<Placed> &placed);
    // The end of the stream: the places of the pictures still held.
    void Flush(std::vector<Placed> &placed);
    bool Settled() const { return m_bSettled; }
    int Delay() const { return m_nDelay; }

    // The picture size its sequence parameter set gives an access unit that carries one; false without.
    static bool PictureSize(const uint8_t *pData, int nLength, bool bHevc, int &nWidth, int &nHeight);

private:
    static constexpr int kHeldMost = 16;
    static constexpr int kNoOrder = INT32_MIN;

    struct Held
    {
        int64_t nDecode;
        int nPoc;
        bool bKey;
    };

    int ReadPoc(const uint8_t *pData, int nLength);
    void Settle(std::vector<Placed> &placed);
    // A picture's place without the delay (a key frame begins its group), and with it.
    int64_t Slot(int64_t nDecode, int nPoc, bool bKey);
    int64_t Place(int64_t nDecode, int nPoc, bool bKey);

    bool m_bHevc;
    struct ParserDeleter { void operator()(AVCodecParserContext *p) const; };
    struct ContextDeleter { void operator()(AVCodecContext *p) const; };
    std::unique_ptr<AVCodecParserContext, ParserDeleter> m_pParser;
    std::unique_ptr<AVCodecContext, ContextDeleter> m_pContext;
    std::vector<uint8_t> m_padded;
    std::vector<Held> m_held;
    bool m_bSettled = false;
    int m_nStep = 1;        // the count's step from one picture to the next
    int m_nDelay = 0;
    int64_t m_nDecoded = 0;
    // The group the pictures belong to: its key frame's number and count.
    int64_t m_nKeyDecode = 0;
    int m_nKeyPoc = kNoOrder;
};
