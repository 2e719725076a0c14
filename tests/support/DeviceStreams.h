#pragma once

#include "standin/korvex/StreamReport.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the simulated devices of a program running in a process of its own hold open, read from the file the
// program's device library reports to (KORVEX_STREAMS, standin/korvex/StreamReport.h). Every read takes the file
// as it is now; a line still being written is left out.
//
//   DeviceStreams streams;
//   plugin.SetEnv("KORVEX_STREAMS", streams.Path());
//   ... a stop answered 100: EXPECT_TRUE(streams.NoneOpen("playback"));
//   ... the logout answered: EXPECT_TRUE(streams.NothingLeftAtLogout());
class DeviceStreams
{
public:
    // A report file of its own in a temporary folder; or the report file a program was given.
    DeviceStreams();
    explicit DeviceStreams(const QString &strPath);

    QString Path() const { return m_strPath; }

    struct Logout
    {
        int32_t nLogin = 0;
        std::vector<KorvexOpenStream> leftOpen;    // what the program had not closed before its logout
    };

    // The handles open now, in the order they were opened; of one kind ("live", "playback", "download", "talk";
    // "" for every kind).
    std::vector<KorvexOpenStream> OpenNow(const std::string &strKind = "") const;
    // Every handle opened so far, in order.
    std::vector<KorvexOpenStream> Opened(const std::string &strKind = "") const;
    // Every logout so far, in order.
    std::vector<Logout> Logouts() const;
    // Whether the library's clean-up ran, and what it found still open.
    bool CleanedUp(std::vector<KorvexOpenStream> *pLeftOpen = nullptr) const;

    // Success when no handle of the kind is open now, else a failure that names each one open. "" stands for
    // every kind the program can close: the library has no call that ends a file transfer (it ends with its
    // login), so "transfer" is checked only when asked for by name.
    ::testing::AssertionResult NoneOpen(const std::string &strKind = "") const;
    // Success when at least one logout came and no logout found a handle the program had left open (of the
    // kinds it can close); else a failure that names them.
    ::testing::AssertionResult NothingLeftAtLogout() const;
    // Success when the library's clean-up did not run or found nothing open of the kinds the program can close.
    ::testing::AssertionResult NothingLeftAtCleanup() const;

    // "playback 12 (login 5, channel 2, stream 0)".
    static std::string Text(const KorvexOpenStream &stream);
    static std::string Text(const std::vector<KorvexOpenStream> &streams);

private:
    std::unique_ptr<QTemporaryDir> m_pDir;
    QString m_strPath;
};
