#include "tests/support/RealCameraStreams.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>

#include <cstdio>

namespace RealCameraStreams {

namespace {

// clang-format off
const Info kInfos[] = {
    {"b-frames-320x240.h264",     "h264",  320,  240,   0,   0, 25,  75,  25, 3},
    {"b-frames-320x240.h265",     "hevc",  320,  240,   0,   0, 25,  75,  25, 3},
    {"long-gop-640x480.h264",     "h264",  640,  480,   0,   0, 25, 300, 300, 0},
    {"long-gop-400x300.h265",     "hevc",  400,  300,   0,   0, 25, 300, 300, 0},
    {"size-change.h264",          "h264",  320,  240, 640, 480, 25,  50,  25, 0},
    {"size-change.h265",          "hevc",  320,  240, 640, 480, 25,  50,  25, 0},
    {"uhd-3840x2160.h265",        "hevc", 3840, 2160,   0,   0, 15,  30,  15, 3},
};
// clang-format on

bool IsH265(const Info &info) { return QByteArray(info.pCodec) == "hevc"; }

// One ffmpeg run: the test source at a size, frame count and rate (with noise for the streams whose size is the
// point), encoded into raw Annex B.
QStringList EncodeArguments(const Info &info, int nWidth, int nHeight, int nFrames, bool bNoise, int nQp,
                            const QString &strOut)
{
    QString strSource = QString("testsrc=size=%1x%2:rate=%3").arg(nWidth).arg(nHeight).arg(info.nFrameRate);
    // Noise for the first seconds only: the group passes the pre-roll's bound early and then stays long.
    if (bNoise)
        strSource += ",noise=alls=60:allf=t+u:enable='lt(t,3.2)'";
    // Closed groups of a fixed length, parameter sets before every key frame, B-frames placed as asked.
    QString strParams = QString("keyint=%1:min-keyint=%1:scenecut=0:repeat-headers=1").arg(info.nKeyInterval);
    if (info.nBFrames > 0)
        strParams += QString(":bframes=%1:b-adapt=0:b-pyramid=%2").arg(info.nBFrames).arg(IsH265(info) ? "1" : "normal");
    else
        strParams += ":bframes=0";
    if (nQp > 0)
        strParams += QString(":qp=%1").arg(nQp);
    QStringList args{"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", strSource, "-frames:v",
                     QString::number(nFrames), "-pix_fmt", "yuv420p"};
    if (IsH265(info))
        args << "-c:v" << "libx265" << "-preset" << "ultrafast" << "-x265-params"
             << "log-level=error:open-gop=0:" + strParams << "-f" << "hevc";
    else
        args << "-c:v" << "libx264" << "-preset" << "veryfast" << "-x264-params" << strParams << "-f" << "h264";
    args << strOut;
    return args;
}

// The runs that make the stream, in order; their outputs are laid end to end.
QList<QStringList> Runs(Stream stream, const QString &strPartBase)
{
    const Info &info = InfoOf(stream);
    QList<QStringList> runs;
    switch (stream) {
    case Stream::H264LongGop:
        runs << EncodeArguments(info, info.nWidth, info.nHeight, info.nFrames, true, 17, strPartBase + "0");
        break;
    case Stream::H265LongGop:
        runs << EncodeArguments(info, info.nWidth, info.nHeight, info.nFrames, true, 2, strPartBase + "0");
        break;
    case Stream::H264SizeChange:
    case Stream::H265SizeChange:
        runs << EncodeArguments(info, info.nWidth, info.nHeight, info.nFrames / 2, false, 0, strPartBase + "0");
        runs << EncodeArguments(info, info.nWidth2, info.nHeight2, info.nFrames - info.nFrames / 2, false, 0,
                                strPartBase + "1");
        break;
    default:
        runs << EncodeArguments(info, info.nWidth, info.nHeight, info.nFrames, false, 0, strPartBase + "0");
        break;
    }
    return runs;
}

QString CacheFolder() { return QStringLiteral(QUORRIN_BUILD_DIR "/real-camera-streams"); }

bool Make(Stream stream, const QString &strPath, std::string &strError)
{
    const QString strBase = QString("%1.part-%2-%3-").arg(strPath).arg(QCoreApplication::applicationPid()).arg(
        QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
    const QList<QStringList> runs = Runs(stream, strBase);
    QByteArray whole;
    bool bOk = true;
    for (int i = 0; i < runs.size() && bOk; ++i) {
        QProcess ffmpeg;
        ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
        ffmpeg.start("ffmpeg", runs[i]);
        // A bound for a machine that cannot encode, not a pause: the 3840x2160 stream takes seconds.
        if (!ffmpeg.waitForFinished(10 * 60 * 1000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
            ffmpeg.exitCode() != 0) {
            strError = "ffmpeg " + runs[i].join(' ').toStdString() + ": " + ffmpeg.readAll().toStdString();
            bOk = false;
        }
        QFile part(runs[i].last());
        if (bOk && part.open(QIODevice::ReadOnly))
            whole += part.readAll();
        part.close();
        part.remove();
    }
    if (!bOk)
        return false;
    if (whole.isEmpty()) {
        strError = "ffmpeg wrote nothing for " + strPath.toStdString();
        return false;
    }
    const QString strTemp = strBase + "whole";
    QFile out(strTemp);
    if (!out.open(QIODevice::WriteOnly) || out.write(whole) != whole.size() || !out.flush()) {
        strError = "cannot write " + strTemp.toStdString();
        out.remove();
        return false;
    }
    out.close();
    if (std::rename(QFile::encodeName(strTemp).constData(), QFile::encodeName(strPath).constData()) != 0) {
        strError = "cannot rename " + strTemp.toStdString();
        QFile::remove(strTemp);
        return false;
    }
    return true;
}

} // namespace

const Info &InfoOf(Stream stream) { return kInfos[static_cast<int>(stream)]; }

QString Path(Stream stream, std::string *pError)
{
    std::string strError;
    const Info &info = InfoOf(stream);
    // The arguments are part of the name, so a changed recipe makes a new file rather than reading an old one.
    QByteArray recipe;
    for (const QStringList &run : Runs(stream, QString()))
        recipe += run.join(' ').toUtf8() + '\n';
    const QString strHash = QCryptographicHash::hash(recipe, QCryptographicHash::Sha1).toHex().left(10);
    const QString strFolder = CacheFolder();
    const QString strPath = QDir(strFolder).filePath(QString("%1-%2").arg(strHash, info.pName));
    if (QFile::exists(strPath))
        return strPath;
    if (!QDir().mkpath(strFolder)) {
        if (pError)
            *pError = "cannot make " + strFolder.toStdString();
        return QString();
    }
    QLockFile lock(strPath + ".lock");
    // Only a lock whose process has gone is stale: an encode may take long on a loaded machine.
    lock.setStaleLockTime(0);
    if (!lock.tryLock(15 * 60 * 1000)) {
        if (pError)
            *pError = "cannot lock " + strPath.toStdString();
        return QString();
    }
    if (QFile::exists(strPath))
        return strPath;
    if (!Make(stream, strPath, strError)) {
        if (pError)
            *pError = strError;
        return QString();
    }
    // The stream made by an earlier recipe is not read any more.
    for (const QString &strOld : QDir(strFolder).entryList({QString("*-%1").arg(info.pName)}, QDir::Files))
        if (QDir(strFolder).filePath(strOld) != strPath)
            QFile::remove(QDir(strFolder).filePath(strOld));
    return strPath;
}

QByteArray DeviceJson(const QString &strMediaFile, int nChannels)
{
    QJsonObject device{{"IP", "127.0.0.1"},
                       {"Port", 34567},
                       {"Channels", nChannels},
                       {"Audio", QJsonObject{{"Codec", "None"}}},
                       {"MediaFile", strMediaFile}};
    return QJsonDocument(QJsonArray{device}).toJson(QJsonDocument::Compact);
}

} // namespace RealCameraStreams
