// The MP4 writer's route: the journal of the pictures and sound written into the writer's file, which keeps them
// recoverable until the file is whole, and the end of that file.

#include "device/CRecordWorker.h"

#include "device/FreeFileName.h"
#include "device/RecordFiles.h"
#include "device/media/CAudioConvert.h"
#include "device/media/CMp4Writer.h"
#include "runtime/LightWeightLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using RecordFiles::OpenFile;

void CRecordWorker::OpenJournal(int nCodec, int nFrameRate)
{
    m_strJournalStem = m_strSegmentFolder + "/" + QFileInfo(m_strWriterPath).completeBaseName();
    m_bJournalFailed = false;
    m_journalManifest = CRecordManifest();
    m_journalManifest.strMp4Path = m_strWriterPath;
    m_journalManifest.nPort = m_nPort;
    m_journalManifest.nRoute = RouteH265;
    m_journalManifest.nFrameRate = nFrameRate;
    // The sound of the file is the rate its audio stream was made with (8000 Hz when none was known).
    m_journalManifest.nSoundRate = m_nWriterSoundRate > 0 ? m_nWriterSoundRate : 8000;
    m_nJournalCodec = nCodec;
    const QString strVideo = m_strJournalStem + (nCodec == CMp4Writer::kCodecH265 ? ".h265" : ".h264");
    m_pJournal.reset(OpenFile(strVideo, "wb"));
    if (!m_pJournal && QDir().mkpath(m_strSegmentFolder))
        m_pJournal.reset(OpenFile(strVideo, "wb"));
    // One write a picture, so that a killed run leaves whole ones.
    if (m_pJournal)
        std::setvbuf(m_pJournal.get(), nullptr, _IONBF, 0);
    m_pJournalSound.reset();
    if (!m_pJournal || !m_journalManifest.Write(m_strJournalStem + ".rec"))
        m_bJournalFailed = true;
}

void CRecordWorker::JournalSound(const StreamBlock::View &block)
{
    if (m_bJournalFailed || StreamBlock::SampleRateOfCode(block.nRateCode) != m_journalManifest.nSoundRate ||
        block.nPayload == 0)
        return;
    if (!m_pJournalSound) {
        m_pJournalSound.reset(OpenFile(m_strJournalStem + ".pcm", "wb"));
        if (!m_pJournalSound) {
            m_bJournalFailed = true;
            return;
        }
    }
    m_vecJournalPcm.resize(2 * static_cast<size_t>(block.nPayload));
    const int nBytes = CAudioConvert().ToPcm16(block.pPayload, static_cast<int>(block.nPayload), m_vecJournalPcm.data(),
                                               static_cast<int>(m_vecJournalPcm.size()), block.nCodec);
    if (nBytes > 0 &&
        std::fwrite(m_vecJournalPcm.data(), 1, static_cast<size_t>(nBytes), m_pJournalSound.get()) !=
            static_cast<size_t>(nBytes))
        m_bJournalFailed = true;
}

bool CRecordWorker::FinishWriterFile()
{
    if (!m_pWriter)
        return true;
    const bool bWhole = m_pWriter->Finish();
    m_pWriter.reset();  // a file that nothing was written into goes
    for (FilePtr *pFile : {&m_pJournal, &m_pJournalSound}) {
        if (*pFile && (std::fflush(pFile->get()) != 0 || std::ferror(pFile->get())))
            m_bJournalFailed = true;
        if (*pFile && std::fclose(pFile->release()) != 0)
            m_bJournalFailed = true;
    }
    const QString strStem = m_strJournalStem;
    m_strJournalStem.clear();
    if (strStem.isEmpty())
        return bWhole;
    if (bWhole) {
        RecordFiles::RemoveFiles({strStem + ".h264", strStem + ".h265", strStem + ".pcm", strStem + ".rec"});
        QDir().rmdir(m_strSegmentFolder);   // once no recording uses it
        return true;
    }
    // The journal is the whole recording: it waits in a folder of its own for the next start, and the broken
    // file goes. Without a whole journal the file is kept as it is, all there is.
    if (!m_bJournalFailed)
        QFile::remove(m_journalManifest.strMp4Path);
    const QString strPark = FreeFileName(strStem);
    RecordFiles::MoveInto(strPark, {strStem + ".h264", strStem + ".h265", strStem + ".pcm", strStem + ".rec"});
    LOGW(QString("%1 could not be written whole; kept %2 for the next start").arg(m_journalManifest.strMp4Path, strPark),
         "CDecodeChannel::StopRecord");
    return false;
}
