/*
 * Builds a test's application directory inside a temporary root. The folder "app" receives the
 * program's copy and any test files, and beside it lie the chooser's own files: browse-output,
 * browse-starts and the FIFO browse-gate. WriteBrowse writes the shell script "Browse". The script
 * records each start, may block on the FIFO until ReleaseBrowse writes a line, and then prints,
 * crashes or exits as BrowseBehaviour asks. The other methods read back what the program left.
 */
#include "tests/support/PluginAppDir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTextCodec>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QByteArray ShellQuoted(const QString &strText)
{
    QByteArray quoted = strText.toLocal8Bit();
    // Each quote ends the quoted text, adds an escaped quote and reopens it. For example, it's
    // becomes 'it'\''s', which the shell reads as one word.
    quoted.replace('\'', "'\\''");
    return "'" + quoted + "'";
}
} // namespace

PluginAppDir::PluginAppDir(const QString &strVariant)
{
    // m_bValid stays false when the root, the folder or the copy fails; an "app" folder that
    // already exists also counts as a failure.
    if (!m_root.isValid() || !QDir(m_root.path()).mkdir("app"))
        return;
    m_strPath = m_root.filePath("app");
    m_strProgram = QDir(m_strPath).filePath("Quorrin_" + strVariant);
    m_bValid = QFile::copy(QStringLiteral(QUORRIN_BUILD_DIR "/Quorrin_") + strVariant, m_strProgram);
}

PluginAppDir::PluginAppDir(const QString &strVariant, const QString &strParent)
{
    // m_root is still created here and holds the chooser's files, while "app" lies in strParent.
    if (!QDir(strParent).mkdir("app"))
        return;
    m_strPath = QDir(strParent).filePath("app");
    m_strProgram = QDir(m_strPath).filePath("Quorrin_" + strVariant);
    m_bValid = QFile::copy(QStringLiteral(QUORRIN_BUILD_DIR "/Quorrin_") + strVariant, m_strProgram);
}

PluginAppDir::~PluginAppDir()
{
    if (m_nGateFd >= 0)
        ::close(m_nGateFd);
}

QString PluginAppDir::FilePath(const QString &strName) const
{
    return QDir(m_strPath).filePath(strName);
}

bool PluginAppDir::WriteFile(const QString &strName, const QByteArray &content) const
{
    QFile file(FilePath(strName));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray PluginAppDir::ReadFile(const QString &strName) const
{
    QFile file(FilePath(strName));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QVariant PluginAppDir::ClientCfgValue(const QString &strKey) const
{
    QSettings settings(FilePath("ClientCfg.ini"), QSettings::IniFormat);
    settings.setIniCodec(QTextCodec::codecForLocale());
    return settings.value(strKey);
}

bool PluginAppDir::WriteBrowse(const BrowseBehaviour &behaviour)
{
    const QString strOutput = m_root.filePath("browse-output");
    const QString strStarts = m_root.filePath("browse-starts");
    const QString strGate = m_root.filePath("browse-gate");
    QFile output(strOutput);
    // The output lies in its own file, which the script cats, so any bytes pass through unchanged.
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) || output.write(behaviour.output) != behaviour.output.size())
        return false;
    output.close();

    QByteArray script = "#!/bin/sh\n";
    // The line is appended, so each start adds one line: a chooser started with a and b adds "a
    // b".
    script += "echo \"$1 $2\" >> " + ShellQuoted(strStarts) + "\n";
    if (behaviour.bWait) {
        if (m_nGateFd < 0) {
            // Held open for reading and writing, so the chooser's read waits for a line and never for a writer.
            if (::mkfifo(QFile::encodeName(strGate).constData(), 0600) != 0)
                return false;
            m_nGateFd = ::open(QFile::encodeName(strGate).constData(), O_RDWR);
            if (m_nGateFd < 0)
                return false;
        }
        // Each ReleaseBrowse line lets one read return, and lines written before any chooser waits
        // stay in the FIFO.
        script += "read -r line < " + ShellQuoted(strGate) + "\n";
    }
    if (behaviour.bPrintArguments)
        script += "printf '%s %s' \"$1\" \"$2\"\n";
    else
        script += "cat " + ShellQuoted(strOutput) + "\n";
    // The shell kills itself after writing, so the starter sees a signal rather than an exit code.
    if (behaviour.bCrash)
        script += "kill -KILL $$\n";
    script += "exit " + QByteArray::number(behaviour.nExitCode) + "\n";

    QFile file(FilePath("Browse"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(script) != script.size())
        return false;
    file.close();
    // The permissions are replaced rather than added to, so without bExecutable not even the owner
    // can run the file.
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (behaviour.bExecutable)
        permissions |= QFile::ExeOwner;
    return file.setPermissions(permissions);
}

void PluginAppDir::RemoveBrowse() const
{
    QFile::remove(FilePath("Browse"));
}

QStringList PluginAppDir::BrowseStarts() const
{
    QFile file(m_root.filePath("browse-starts"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList starts;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty())
            starts << QString::fromLocal8Bit(line);
    return starts;
}

bool PluginAppDir::ReleaseBrowse()
{
    // This is false when no waiting chooser was ever written, because the gate is then never
    // opened.
    return m_nGateFd >= 0 && ::write(m_nGateFd, "\n", 1) == 1;
}

QByteArray PluginAppDir::LogFiles() const
{
    QDir dir(FilePath("Log/Plugin"));
    QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::Name);
    // Names hold the process id and the time: order by time of change instead, oldest first.
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.lastModified() < b.lastModified();
    });
    QByteArray all;
    for (const QFileInfo &info : files) {
        QFile file(info.absoluteFilePath());
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all;
}

bool PluginAppDir::HasLogFolder() const
{
    return QFileInfo::exists(FilePath("Log"));
}
