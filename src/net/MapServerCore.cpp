/*
 * Turns the engine's events for map server connections into packets on the receive queue. A
 * MapServer is made with each client slot and gets the bytes received there; its OnGetPack records
 * a packet, then queues it. A disconnect takes the same path as a packet without a body, so it is
 * recorded too.
 */
#include "net/MapServerCore.h"

#include "packet/PackDir.h"
#include "packet/PacketTypes.h"
#include "runtime/Log.h"
#include "runtime/ShrinkAfterSurge.h"

namespace MMORPG {

MapServer::MapServer(IQZNetService* engine, uint32_t poolIndex, PacketQueue* recvQueue)
    : IServerObj(engine, poolIndex, recvQueue, kRecorderId) {}

// The header is kept as the map server sent it.
bool MapServer::OnGetPack(const tagPackHead& head, const uint8_t* body, int length) {
    // Recording has no say in the result: without a recorder the packet is still queued.
    Record(head, body, length);
    return QueueReceived(MAPSERVER_TO_BALANCESERVER, head, body, length);
}

void MapServer::Record(const tagPackHead& head, const uint8_t* body, int length) {
    IPackRecorder* recorder = FindRecorder();
    if (!recorder) {
        if (!m_NoRecorderLogged) GetLog()->Warn("MapServer::OnGetPack PackRecorder == NULL");
        m_NoRecorderLogged = true;
        return;
    }
    const auto headBytes = head.GetBuffer();
    // The recorder takes one contiguous run, so header and body are joined here; assign reuses the
    // room kept from earlier packets.
    m_RecordBuffer.assign(headBytes.begin(), headBytes.end());
    // A disconnect comes with a null body and length 0 and adds nothing.
    if (length > 0) m_RecordBuffer.insert(m_RecordBuffer.end(), body, body + length);
    recorder->RecordRecv(m_RecordBuffer.data(), m_RecordBuffer.size());
    // Must follow RecordRecv, which reads from this buffer.
    GiveBackAbove(m_RecordBuffer, kKeepRecordBytes);
}

MapServerCore::MapServerCore(PacketQueue* recvQueue, QZNetServicePtr engine) : INetProcess(recvQueue, std::move(engine)) {
    SetName("MapServer");
    SetServerType(stMapServer);
}

MapServerCore::~MapServerCore() = default;

void MapServerCore::OnClientCreate(IQZNetService& engine, IQZNetClient& client) {
    AdoptObject(client, new MapServer(&engine, client.GetPoolIndex(), RecvQueue()));
}

void MapServerCore::OnClientConnect(IQZNetService& engine, IQZNetClient& client) {
    GetLog()->Info("MapServer(poolIndex = %d, IP = %s) Connect...OK!", client.GetPoolIndex(), client.GetIP());
}

void MapServerCore::OnRecv(IQZNetService& engine, IQZNetClient& client, uint32_t length, const uint8_t* bytes) {
    // Bytes for a slot without an object are dropped without a log line.
    if (IServerObj* object = ObjectOf(client)) object->OnRecv(bytes, static_cast<int>(length));
}

void MapServerCore::OnClientDisconnect(IQZNetService& engine, IQZNetClient& client) {
    GetLog()->Info("MapServer(poolIndex = %d) Disconnect!", client.GetPoolIndex());
    if (IServerObj* object = ObjectOf(client)) object->OnGetPack(DisconnectHead(), nullptr, 0);
}

}  // namespace MMORPG
