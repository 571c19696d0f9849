#pragma once
// Frames as a peer writes them (magic FF CC, 32-bit little-endian payload
// length, payload), built byte by byte so that tests check the wire format
// independently of the code under test; and the packets a receive queue holds.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/IServerObj.h"
#include "packet/MMORPGPacket.h"
#include "packet/MMORPGPacketPool.h"
#include "packet/tagPackHead.h"

namespace MMORPG {

inline tagPackHead MakeHead(uint32_t session, uint16_t player, uint8_t type, uint8_t dest, uint8_t src) {
    tagPackHead h;
    h.SessionID = session;
    h.PlayerIndex = player;
    h.Type = type;
    h.DestServerType = dest;
    h.SrcServerType = src;
    return h;
}

inline std::string HeadBytes(const tagPackHead& h) {
    const auto b = h.GetBuffer();
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

inline std::string Frame(const std::string& payload) {
    std::string f = "\xFF\xCC";
    const auto n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) f += static_cast<char>((n >> (8 * i)) & 0xFF);
    return f + payload;
}

inline std::string PacketFrame(const tagPackHead& h, const std::string& body) { return Frame(HeadBytes(h) + body); }

inline bool SameHead(const tagPackHead& a, const tagPackHead& b) { return HeadBytes(a) == HeadBytes(b); }

struct ReceivedPacket {
    int dir;
    uint32_t client;
    tagPackHead head;
    std::string body;
};

// Empties the queue; every pooled packet goes back to the pool.
inline std::vector<ReceivedPacket> TakeAll(PacketQueue& q) {
    std::vector<ReceivedPacket> out;
    MMORPGPacket_Stack p;
    while (q.PacketPop(&p)) {
        out.push_back({p.GetPackDir(), p.GetClientIndex(), p.GetPackHead(),
                       std::string(reinterpret_cast<const char*>(p.GetData()), static_cast<size_t>(p.GetLength()))});
    }
    return out;
}

// A pooled packet ready to be sent to connection `client`.
inline MMORPGPacket* OutgoingPacket(int dir, uint32_t client, const tagPackHead& head, const std::string& body) {
    MMORPGPacket* p = AllocPacket();
    p->SetPackDir(dir);
    p->SetClientIndex(client);
    p->SetPackHead(&head);
    p->ReadData(body.data(), static_cast<int>(body.size()));
    return p;
}

}  // namespace MMORPG
