/*
 * Turns the engine's events for RunGate connections into packets on the receive queue. A RunGate
 * object is made with each client slot and gets the bytes received there; its OnGetPack only
 * queues. A disconnect is queued as a packet without a body and then recorded by the listener
 * itself.
 */
#include "net/RunGateCore.h"

#include "packet/PackDir.h"
#include "packet/PacketTypes.h"
#include "runtime/Log.h"

namespace MMORPG {

RunGate::RunGate(IQZNetService* engine, uint32_t poolIndex, PacketQueue* recvQueue)
    : IServerObj(engine, poolIndex, recvQueue, kRecorderId) {}

// The header is kept as the RunGate sent it.
bool RunGate::OnGetPack(const tagPackHead& head, const uint8_t* body, int length) {
    return QueueReceived(RUNGATE_TO_BALANCESERVER, head, body, length);
}

RunGateCore::RunGateCore(PacketQueue* recvQueue, QZNetServicePtr engine) : INetProcess(recvQueue, std::move(engine)) {
    SetName("RunGate");
    SetServerType(stRunGate);
}

RunGateCore::~RunGateCore() = default;

void RunGateCore::OnClientCreate(IQZNetService& engine, IQZNetClient& client) {
    AdoptObject(client, new RunGate(&engine, client.GetPoolIndex(), RecvQueue()));
}

void RunGateCore::OnClientConnect(IQZNetService& engine, IQZNetClient& client) {
    GetLog()->Info("RunGate(poolIndex = %d) Connect...OK!", client.GetPoolIndex());
}

void RunGateCore::OnRecv(IQZNetService& engine, IQZNetClient& client, uint32_t length, const uint8_t* bytes) {
    // Bytes for a slot without an object are dropped without a log line.
    if (IServerObj* object = ObjectOf(client)) object->OnRecv(bytes, static_cast<int>(length));
}

void RunGateCore::OnClientDisconnect(IQZNetService& engine, IQZNetClient& client) {
    GetLog()->Info("RunGate(poolIndex = %d) Disconnect!", client.GetPoolIndex());
    IServerObj* object = ObjectOf(client);
    // Without an object there is nothing to queue through, and the disconnect is not recorded
    // either.
    if (!object) return;
    const tagPackHead head = DisconnectHead();
    object->OnGetPack(head, nullptr, 0);
    // Recorded here because RunGate::OnGetPack does no recording; a missing recorder is passed
    // over silently.
    if (IPackRecorder* recorder = FindPackRecorder(RunGate::kRecorderId)) {
        recorder->RecordRecv(head.GetBuffer().data(), head.GetBuffer().size());
    }
}

}  // namespace MMORPG
