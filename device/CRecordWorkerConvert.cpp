// The conversion of an H.265 segment by the ffmpeg program, run as a child with a time limit, and the keeping of
// a segment that is not converted.

#include "device/CRecordWorker.h"

#include "device/RecordFiles.h"
#include "runtime/LightWeightLog.h"

#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kChildPoll{10};

using RecordFiles::Local;
using RecordFiles::OpenFile;
using RecordFiles::Stem;

// The ffmpeg program: the one in the application directory when it is there, else the one on the PATH.
QString FfmpegProgram(const QString &strAppDir)
{
    const QString strLocal = strAppDir + "/ffmpeg";
    return QFileInfo(strLocal).isExecutable() ? strLocal : QString();
}

} // namespace

bool CRecordWorker::Convert(const QString &strAppDir, const QString &strSegment, const QString &strTarget, bool &bHung)
{
    const Clock::time_point deadline = Clock::now() + kConvertLimit;
    const QString strProgram = FfmpegProgram(strAppDir);
    const QByteArray program = strProgram.isEmpty() ? QByteArray("ffmpeg") : Local(strProgram);
    const QByteArray dir = Local(strAppDir), segment = Local(strSegment), target = Local(strTarget);
    // No B-frames: the joined file is remuxed with each picture shown when it is decoded.
    const char *argv[] = {"ffmpeg", "-i", segment.constData(), "-vcodec", "h264", "-bf", "0", "-y",
                          target.constData(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Nothing of this process's open files goes to the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The child runs in the application directory; the process's own directory is never changed.
    posix_spawn_file_actions_addchdir_np(&actions, dir.constData());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so that a child past its time is ended with everything it started.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    char **args = const_cast<char **>(argv);
    const int nSpawn = strProgram.isEmpty() ? posix_spawnp(&pid, program.constData(), &actions, &attr, args, environ)
                                            : posix_spawn(&pid, program.constData(), &actions, &attr, args, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (nSpawn != 0) {
        LOGW(QString("ffmpeg did not start: %1").arg(std::strerror(nSpawn)), "CDecodeChannel::ConvertFile");
        return false;
    }
    int nStatus = 0;
    for (;;) {
        const pid_t nDone = waitpid(pid, &nStatus, WNOHANG);
        if (nDone == pid)
            break;
        if (nDone < 0 && errno != EINTR)
            return false;
        if (Clock::now() >= deadline) {
            kill(-pid, SIGKILL);
            while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
            }
            bHung = true;
            LOGW(QString("ffmpeg ended past its time: %1").arg(strSegment), "CDecodeChannel::ConvertFile");
            return false;
        }
        std::this_thread::sleep_for(kChildPoll);
    }
    const bool bExited = WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    if (!bExited)
        LOGW(QString("ffmpeg failed on %1").arg(strSegment), "CDecodeChannel::ConvertFile");
    return bExited && QFileInfo(strTarget).size() > 0;
}

void CRecordWorker::KeepUnconverted(const QString &strSegment)
{
    // What cannot be converted is kept as it came, beside the recording.
    std::lock_guard<std::mutex> file(m_fileMutex);
    if (!m_bJoining.load())
        return;
    const QString strKept = Stem(m_strMp4Path) + ".h265";
    std::FILE *pKept = OpenFile(strKept, "ab");
    if (!pKept || RecordFiles::AppendFile(strSegment, pKept) != RecordFiles::Append::Done)
        m_bRecordFailed = true;
    if (pKept && std::fclose(pKept) != 0)
        m_bRecordFailed = true;
}
