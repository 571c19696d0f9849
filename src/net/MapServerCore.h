#pragma once
// The map servers' listener and its connection objects: every packet a map
// server sends reaches the server core's receive queue stamped
// MAPSERVER_TO_BALANCESERVER with the connection's pool index.
#include <vector>

#include "net/INetProcess.h"
#include "net/IServerObj.h"

namespace MMORPG {

class MapServer final : public IServerObj {
public:
    static constexpr int kRecorderId = 6;

    MapServer(IQZNetService* engine, uint32_t poolIndex, PacketQueue* recvQueue);
    bool OnGetPack(const tagPackHead& head, const uint8_t* body, int length) override;
    // Heap bytes the record buffer holds between packets.
    size_t HeldBytes() const { return m_RecordBuffer.capacity(); }

private:
    // A packet larger than this is copied for the recorder into a buffer given
    // back afterwards: one huge frame must not stay with the connection.
    static constexpr size_t kKeepRecordBytes = 64 * 1024;

    void Record(const tagPackHead& head, const uint8_t* body, int length);

    // The missing recorder is reported once per connection object, not per packet.
    bool m_NoRecorderLogged = false;
    std::vector<uint8_t> m_RecordBuffer;
};

class MapServerCore final : public INetProcess {
public:
    explicit MapServerCore(PacketQueue* recvQueue, QZNetServicePtr engine = {});
    ~MapServerCore() override;

    void OnClientCreate(IQZNetService& engine, IQZNetClient& client) override;
    void OnClientConnect(IQZNetService& engine, IQZNetClient& client) override;
    void OnRecv(IQZNetService& engine, IQZNetClient& client, uint32_t length, const uint8_t* bytes) override;
    void OnClientDisconnect(IQZNetService& engine, IQZNetClient& client) override;
    void OnIdle(IQZNetService& engine, IQZNetClient& client) override {}
};

}  // namespace MMORPG
