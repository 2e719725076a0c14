// A seeded random walk of the page's requests through the real program over its socket: a stateful sequence of
// plausible requests (and some wrong ones) with faults at random points, and after every step the invariants that
// hold whatever the sequence. A failing seed prints its steps, shrunk to the fewest that still fail, as lines that
// QUORRIN_WALK_REPLAY replays.
//
//   QUORRIN_WALK_SEED=N          run that seed alone (RandomWalk.OneSeed)
//   QUORRIN_WALK_STEPS=N         steps a seed takes (default 100)
//   QUORRIN_WALK_MINUTES=M       run seeds one after another for M minutes (RandomWalk.ForMinutes)
//   QUORRIN_WALK_FIRST_SEED=N    where that run starts (default from the clock; printed)
//   QUORRIN_WALK_REPLAY=FILE     replay the steps of the file (RandomWalk.Replay)
//   QUORRIN_WALK_SHRINK_S=S      time the shrinking may take (default 240)
//   QUORRIN_WALK_KEEP=FOLDER     where a recording found broken is copied, with the program's log

#include "tests/e2e/LoginFixture.h"
#include "tests/e2e/PlaybackFixture.h"
#include "tests/e2e/RandomWalk.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

int EnvInt(const char *pName, int nDefault)
{
    const char *pValue = std::getenv(pName);
    return pValue && *pValue ? std::atoi(pValue) : nDefault;
}

// Runs the seed; on a failure shrinks it and fails the test with the steps that replay it.
void WalkSeed(uint32_t nSeed, int nSteps)
{
    RandomWalk::Walker walker;
    const std::vector<RandomWalk::Step> steps = RandomWalk::Generate(nSeed, nSteps, walker);
    const RandomWalk::Outcome outcome = walker.Outcome();
    std::printf("walk seed %u: %zu steps, %d programs, %d logins, %d plays, %d position events, %d recordings%s\n",
                nSeed, steps.size(), outcome.nEpisodes, outcome.nLogins, outcome.nPlays, outcome.nPositions,
                outcome.nRecordings, outcome.bFailed ? ", FAILED" : "");
    std::fflush(stdout);
    if (!outcome.bFailed)
        return;
    const std::vector<RandomWalk::Step> failing(steps.begin(), steps.begin() + outcome.nFailedStep + 1);
    const std::vector<RandomWalk::Step> shrunk =
        RandomWalk::Shrink(failing, outcome.strFailure, EnvInt("QUORRIN_WALK_SHRINK_S", 240));
    const QString strFile = QString("walk-seed-%1.steps").arg(nSeed);
    QFile file(strFile);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QByteArray::fromStdString(RandomWalk::Text(shrunk)));
    ADD_FAILURE() << "seed " << nSeed << " failed at step " << outcome.nFailedStep + 1 << " of " << steps.size()
                  << ": " << outcome.strFailure << "\nsteps to the failure:\n"
                  << RandomWalk::Text(failing) << "shrunk to " << shrunk.size() << " steps (in " << strFile.toStdString()
                  << ", replay with QUORRIN_WALK_REPLAY=" << strFile.toStdString() << "):\n"
                  << RandomWalk::Text(shrunk);
}

class RandomWalkSeeds : public ::testing::TestWithParam<uint32_t>
{
};

} // namespace

// The suite's fixed seeds, each a test of its own so that they run side by side.
TEST_P(RandomWalkSeeds, InvariantsHoldAfterEveryStep)
{
    WalkSeed(GetParam(), EnvInt("QUORRIN_WALK_STEPS", 100));
}

INSTANTIATE_TEST_SUITE_P(Fixed, RandomWalkSeeds, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

TEST(RandomWalk, OneSeed)
{
    const int nSeed = EnvInt("QUORRIN_WALK_SEED", -1);
    if (nSeed < 0)
        GTEST_SKIP() << "QUORRIN_WALK_SEED names the seed";
    WalkSeed(static_cast<uint32_t>(nSeed), EnvInt("QUORRIN_WALK_STEPS", 100));
}

TEST(RandomWalk, ForMinutes)
{
    const int nMinutes = EnvInt("QUORRIN_WALK_MINUTES", 0);
    if (nMinutes <= 0)
        GTEST_SKIP() << "QUORRIN_WALK_MINUTES names the time";
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    uint32_t nSeed = static_cast<uint32_t>(
        EnvInt("QUORRIN_WALK_FIRST_SEED", static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(now).count() % 1000000)));
    QElapsedTimer timer;
    timer.start();
    int nSeeds = 0;
    const uint32_t nFirst = nSeed;
    while (timer.elapsed() < nMinutes * 60000LL && !::testing::Test::HasFailure()) {
        WalkSeed(nSeed++, EnvInt("QUORRIN_WALK_STEPS", 100));
        ++nSeeds;
    }
    std::printf("walk: seeds %u to %u (%d seeds), %lld s, %s\n", nFirst, nSeed - 1, nSeeds,
                static_cast<long long>(timer.elapsed() / 1000), ::testing::Test::HasFailure() ? "FAILED" : "no failure");
}

TEST(RandomWalk, Replay)
{
    const char *pFile = std::getenv("QUORRIN_WALK_REPLAY");
    if (!pFile || !*pFile)
        GTEST_SKIP() << "QUORRIN_WALK_REPLAY names a file of steps";
    QFile file(pFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << pFile;
    std::vector<RandomWalk::Step> steps;
    ASSERT_TRUE(RandomWalk::Parse(file.readAll().toStdString(), steps));
    RandomWalk::Walker walker;
    walker.Run(steps);
    const RandomWalk::Outcome outcome = walker.Outcome();
    EXPECT_FALSE(outcome.bFailed) << "step " << outcome.nFailedStep + 1 << ": " << outcome.strFailure;
}
