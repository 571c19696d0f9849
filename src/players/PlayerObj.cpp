#include "players/PlayerObj.h"

#include "core/MMORPGService.h"
#include "runtime/Log.h"

namespace MMORPG {

PlayerObj::PlayerObj(MMORPGService* service) : m_MMORPGService(service) { Reset(); }

PlayerObj::~PlayerObj() = default;

void PlayerObj::Reset() {
    m_InUse = false;
    m_AnswerWait.Clear();
    m_AccID.clear();
    m_PlayerID = 0;
    m_SessionID = 0;
    m_LoginQueuePos = 0;
}

void PlayerObj::PushAnswer(int32_t action, int32_t errorInfo) {
    auto* answer = new tagPlayerAnswerWait;
    answer->Action = static_cast<uint16_t>(action);
    answer->ErrorInfo = static_cast<uint16_t>(errorInfo);
    m_AnswerWait.Push(answer);
}

bool PlayerObj::ProcessPlayerAnswerWait() {
    if (m_AnswerWait.Count() == 0) return false;
    if (!m_MicroProcess) {
        const tagPlayerAnswerWait* front = m_AnswerWait.Front();
        GetLog()->Warn(
            "SessionID =%d ,PlayerID = %d ,PlayerObj::ProcessPlayerAnswerWait curMicroProcess = NULL, playerIndex = %d, "
            "Action = %d",
            m_SessionID, m_PlayerID, m_PoolIndex, front ? front->Action : 0);
        return false;
    }
    if (m_MicroProcess->GetState() != psWaitFor) return false;
    tagPlayerAnswerWait answer;
    if (!m_AnswerWait.PacketPop(&answer)) return false;
    m_MMORPGService->ServiceDoResponseAction(this, m_MicroProcess, answer.Action, answer.ErrorInfo);
    return true;
}

}  // namespace MMORPG
