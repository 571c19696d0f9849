#pragma once
// One player session slot, bound for good to the micro-process of the same
// pool index. This holds what the central service needs of a slot: its
// identity, its process, and the queue of answers waiting for its flow.
//
// Threads: the scheduler thread only; the answer queue locks on its own.
#include <cstdint>
#include <string>

#include "core/CMicroProcess.h"
#include "packet/CThreadQueue.h"

namespace MMORPG {

class MMORPGService;

// One queued answer for the flow.
struct tagPlayerAnswerWait {
    uint16_t Action = 0;
    uint16_t ErrorInfo = 0;
};

class PlayerObj {
public:
    explicit PlayerObj(MMORPGService* service);
    PlayerObj(const PlayerObj&) = delete;
    PlayerObj& operator=(const PlayerObj&) = delete;
    ~PlayerObj();

    // Clears the slot for the next connection; the pool index and the process stay.
    void Reset();

    // Queues an answer; it waits, in order, until the flow waits.
    void PushAnswer(int32_t action, int32_t errorInfo);
    // Delivers the oldest queued answer when the flow is waiting; true if it did.
    bool ProcessPlayerAnswerWait();
    int GetAnswerCount() { return m_AnswerWait.Count(); }

    MMORPGService* GetService() const { return m_MMORPGService; }
    CMicroProcess* GetMicroProcess() const { return m_MicroProcess; }
    void SetMicroProcess(CMicroProcess* process) { m_MicroProcess = process; }
    int32_t GetPoolIndex() const { return m_PoolIndex; }
    void SetPoolIndex(int32_t index) { m_PoolIndex = index; }
    bool IsInUse() const { return m_InUse; }
    void SetInUse(bool inUse) { m_InUse = inUse; }
    uint32_t GetSessionID() const { return m_SessionID; }
    void SetSessionID(uint32_t id) { m_SessionID = id; }
    uint32_t GetPlayerID() const { return m_PlayerID; }
    void SetPlayerID(uint32_t id) { m_PlayerID = id; }
    const std::string& GetAccID() const { return m_AccID; }
    void SetAccID(std::string accID) { m_AccID = std::move(accID); }
    // Position in the login queue, 0 when not queued.
    int32_t GetLoginQueuePos() const { return m_LoginQueuePos; }
    void SetLoginQueuePos(int32_t pos) { m_LoginQueuePos = pos; }

private:
    bool m_InUse = false;
    CThreadQueue<tagPlayerAnswerWait> m_AnswerWait;
    CMicroProcess* m_MicroProcess = nullptr;
    std::string m_AccID;
    MMORPGService* const m_MMORPGService;
    uint32_t m_PlayerID = 0;
    uint32_t m_SessionID = 0;
    int32_t m_PoolIndex = -1;
    int32_t m_LoginQueuePos = 0;
};

}  // namespace MMORPG
