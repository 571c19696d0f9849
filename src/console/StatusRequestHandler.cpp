/*
 * Answers status requests in three steps: the base-information report is built and sent here, a
 * service command is decoded and run, and whatever remains goes to the request library. The report
 * gathers process, link, engine and setting figures plus the player count into one reply object,
 * each part appending to it in turn. An engine figure is told apart by its number and a sub-number
 * for its engine.
 */
#include "console/StatusRequestHandler.h"

#include <string_view>

#include "net/QZNetDefine.h"
#include "packet/MMORPGPacket.h"
#include "runtime/Log.h"

namespace MMORPG {
namespace {

constexpr uint32_t kMapServerSub = 6;
constexpr uint32_t kRunGateSub = 7;
// Figures 0 to 37 come from each engine, which leaves 46 to 49 clear for the limits under the same
// sub-number.
constexpr int32_t kEngineStatistics = 38;
// The four engine limits each listener takes from the settings, as figures 46 to 49.
constexpr std::string_view kLimitKeys[] = {"MaxSendMsgQueueCount", "RefuseConnectBySendQueue",
                                           "RefuseConnectByRecvQueue", "HackAttackValue"};

}  // namespace

bool StatusRequestHandler::Handle(const MMORPGPacket& request) {
    if (IsStatusRecord(request, 6, 1)) {
        BaseInfoReply reply(m_Requests.Link().GetServerNumber(), m_Requests.Link().GetServerType());
        FillBaseInfo(reply);
        m_Requests.SendReply(request, reply.Record().GetBuffer());
        return true;
    }
    // A command that is malformed, unknown or refused gives false here and is still offered to the
    // library.
    if (IsStatusRecord(request, 3, 4) && HandleCommand(request)) return true;
    return m_Library.OnRequest(request);
}

bool StatusRequestHandler::HandleCommand(const MMORPGPacket& request) {
    tagCSVCommonCmd command;
    const size_t length = static_cast<size_t>(request.GetLength());
    // Decoded as far as the record goes, then held against the body: a
    // parameter length past the body and bytes after the record both get the
    // record error line.
    if (command.ReadFromBuffer(request.GetData(), 0, length) != length) {
        record::LogRecordError(tagCSVCommonCmd::kName, request.GetData(), length);
        return false;
    }
    if (command.NameText() != "GetErrorLog") return false;
    return m_Requests.GetErrorLog(request, command);
}

void StatusRequestHandler::FillBaseInfo(BaseInfoReply& reply) {
    AddProcessFigures(reply);
    m_Service.AddLinkFigures(reply);
    AddEngineFigures(reply);
    AddSettingFigures(reply);
    reply.AddNumber(siPlayerCount, 0, m_Service.PlayerCount());
}

void StatusRequestHandler::AddProcessFigures(BaseInfoReply& reply) {
    const ProcessFigures& figures = m_Requests.Figures();
    reply.AddNumber(siCpuPercent, 0, figures.CpuPercent());
    reply.AddNumber(siWorkingSet, 0, figures.WorkingSetBytes());
    reply.AddNumber(siPageFile, 0, figures.PageFileBytes());
    LogObject& log = *GetLog();
    // The error and fatal texts are added only once such an entry has been counted, so a report
    // without them means a count of zero.
    if (log.GetErrorCount() > 0)
        reply.AddText(siErrorText, 0, "C++ Error;LastErrorTime:" + log.GetLastErrorTimeText());
    if (log.GetFatalCount() > 0)
        reply.AddText(siFatalText, 0, "C++ Fatal;LastFatalTime:" + log.GetLastFatalTimeText());
    reply.AddNumber(siPeakPackets, 0, MMORPGPacket::PeakCount.load());
    reply.AddNumber(siPacketsInUse, 0, MMORPGPacket::GetInUseCount());
}

void StatusRequestHandler::AddEngineFigures(BaseInfoReply& reply) {
    for (int32_t i = 0; i < kEngineStatistics; ++i)
        reply.AddNumber(static_cast<uint32_t>(i), kMapServerSub,
                        static_cast<int64_t>(m_Service.GetEngineStatistic(EEngine::MapServer, i)));
    for (int32_t i = 0; i < kEngineStatistics; ++i)
        reply.AddNumber(static_cast<uint32_t>(i), kRunGateSub,
                        static_cast<int64_t>(m_Service.GetEngineStatistic(EEngine::RunGate, i)));
}

void StatusRequestHandler::AddSettingFigures(BaseInfoReply& reply) {
    // Counts up with the key order, so MaxSendMsgQueueCount is 46 and HackAttackValue 49;
    // reordering kLimitKeys would change what each number reports.
    uint32_t id = 46;
    for (const std::string_view key : kLimitKeys)
        reply.AddNumber(id++, kRunGateSub, m_Settings.Config().ReadInt("edtGateServer" + std::string(key), 0));
    // Restarted so both engines report under the same numbers, apart only in the sub-number.
    id = 46;
    for (const std::string_view key : kLimitKeys)
        reply.AddNumber(id++, kMapServerSub, m_Settings.Config().ReadInt("edtMapServer" + std::string(key), 0));
}

}  // namespace MMORPG
