// The 32-bit deliverable's live preview budget: how many channels the memory left allows, from the available
// memory (counted up to a ceiling), the program's own working set and what a stream of the kind costs.

#include "requests/CPluginManage.h"

#include "requests/CGetSystemStatus.h"
#include "runtime/LightWeightLog.h"

#include <algorithm>

namespace {

const char *const kTag = "CPluginManage::onMainMsgPreview";

// What a stream costs, and the memory the budget counts on at most.
constexpr int kMainStreamMiB = 40;
constexpr int kSubStreamMiB = 25;
constexpr int kBudgetCeilingMiB = 1024;

} // namespace

int CPluginManage::PreviewSupportNum(int nAvailMiB, int nAppMiB, int nStreamType)
{
    const int nRemain = std::min(nAvailMiB, kBudgetCeilingMiB);
    return (nRemain - nAppMiB) / (nStreamType == 0 ? kMainStreamMiB : kSubStreamMiB);
}

int CPluginManage::PreviewBudget(int nStreamType, bool bRange)
{
    const int nRemain = std::min(m_pSystemStatus->GetAvailMemory(), kBudgetCeilingMiB);
    const int nOwn = m_pSystemStatus->GetAppMemory();
    if (bRange)
        LOGN(QString("nRemainMemory--------->nRemainMemory:%1").arg(nRemain), kTag);
    LOGN(QString("CurAppMemory=%1<==========================>CurRemainMemory=%2").arg(nOwn).arg(nRemain), kTag);
    const int nSupport = PreviewSupportNum(nRemain, nOwn, nStreamType);
    if (!bRange)
        LOGN(QString("nSupportNum : %1").arg(nSupport), kTag);
    return nSupport;
}
