#pragma once

#include "standin/korvex/StreamReport.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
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
    DeviceStreams();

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

    // Success when no handle of the kind ("" for any) is open now, else a failure that names each one open.
    ::testing::AssertionResult NoneOpen(const std::string &strKind = "") const;
    // Success when at least one logout came and no logout found a handle the program had left open; else a
    // failure that names them.
    ::testing::AssertionResult NothingLeftAtLogout() const;

    // "playback 12 (login 5, channel 2, stream 0)".
    static std::string Text(const KorvexOpenStream &stream);
    static std::string Text(const std::vector<KorvexOpenStream> &streams);

private:
    QTemporaryDir m_dir;
    QString m_strPath;
};
