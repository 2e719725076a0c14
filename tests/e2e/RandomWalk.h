#pragma once

// The random walk of the page's requests: its steps, the program it drives step by step with what it expects
// of every answer, the seeded generator and the shrinking of a failing sequence.

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace RandomWalk {

struct Step
{
    enum class Kind
    {
        Devices,    // the device file for the programs started from here on (text: its JSON)
        Request,    // a JSON request
        Raw,        // a text sent as it stands (no JSON, or no object)
        Pause,      // lets nCount system-load events pass (a round trip when logged out)
        Close,      // the host closes the link: the program must end with status 0
        Terminate,  // SIGTERM: likewise
    };
    Kind eKind = Kind::Request;
    Json::Value request;
    std::string strText;
    int nCount = 0;
};

// One line a step ("request {...}", "raw ...", "pause 2", "close", "terminate", "devices {...}"), and back.
std::string Text(const std::vector<Step> &steps);
bool Parse(const std::string &strText, std::vector<Step> &steps);

struct Outcome
{
    bool bFailed = false;
    int nFailedStep = -1;       // index in the steps run
    std::string strFailure;
    int nEpisodes = 0;          // programs started
    int nLogins = 0;            // answered 100
    int nPlays = 0;             // panes that began to play
    int nPositions = 0;         // play-position events
    int nRecordings = 0;        // recorded files checked
};

struct Model;
struct Episode;

// Runs steps against the program, one at a time, starting a program when none runs, and checks the invariants
// after each. Once one fails the walker takes no further step.
class Walker
{
public:
    Walker();
    ~Walker();

    // False once an invariant has failed (at this step or before).
    bool Do(const Step &step);
    // Ends the running program as the host's close does and checks what it left.
    bool Finish();
    void Run(const std::vector<Step> &steps);

    const Model &State() const { return *m_pModel; }
    RandomWalk::Outcome Outcome() const { return m_outcome; }

private:
    bool Fail(const std::string &strWhy);
    bool StartProgram();
    bool EndProgram(bool bSignal);
    // Takes the program's messages in order, the replies changing the state, the events checked against it.
    bool ProcessMessages();
    bool Check(const Step &step);
    void OnReply(const Json::Value &request, const Json::Value &reply);
    bool AfterLogout();

    std::unique_ptr<Model> m_pModel;
    std::unique_ptr<Episode> m_pEpisode;
    std::string m_strDevices;
    RandomWalk::Outcome m_outcome;
    int m_nStep = -1;
};

// Generates nSteps steps from the seed, each chosen from the state the program is in, and runs them on the
// walker as they come; stops at the first failure. Returns the steps run.
std::vector<Step> Generate(uint32_t nSeed, int nSteps, Walker &walker);

// The fewest steps found, within nSeconds, that still fail (any failure); the steps themselves when none fewer do.
std::vector<Step> Shrink(const std::vector<Step> &steps, const std::string &strFailure, int nSeconds);

} // namespace RandomWalk
