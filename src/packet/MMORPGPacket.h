#pragma once
// The packet object: the 9-byte header, a body, and values that never travel
// on the wire (the packet direction, and the connection: the engine pool index
// and which of the connections that slot has carried). Packets are pooled and reused, so a buffer here keeps its
// capacity across Reset, and a warm packet allocates nothing; a buffer that grew
// past kKeepBufferBytes (the size of most client packets) is given back at Reset
// instead: the pool's packets would otherwise each come to hold the largest body
// they ever carried, and resident memory would climb for hours.
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "packet/VoPackageDispatcher.h"
#include "packet/PacketTypes.h"
#include "packet/tagPackHead.h"

namespace MMORPG {

class MMORPGPacketPool;

class MMORPGPacket {
public:
    MMORPGPacket();
    virtual ~MMORPGPacket();
    MMORPGPacket(const MMORPGPacket&) = delete;
    MMORPGPacket& operator=(const MMORPGPacket&) = delete;

    // False for a working copy, which the pool refuses to take back.
    virtual bool CanFree() const { return true; }

    uint32_t SessionID() const { return m_PackHead.SessionID; }
    void SetSessionID(uint32_t id) { m_PackHead.SessionID = id; }
    uint16_t GetPlayerIndex() const { return m_PackHead.PlayerIndex; }
    void SetPlayerIndex(uint16_t index) { m_PackHead.PlayerIndex = index; }
    uint8_t GetType() const { return m_PackHead.Type; }
    void SetType(uint8_t type) { m_PackHead.Type = type; }
    uint8_t GetDestServerType() const { return m_PackHead.DestServerType; }
    void SetDestServerType(uint8_t type) { m_PackHead.DestServerType = type; }
    uint8_t GetSrcServerType() const { return m_PackHead.SrcServerType; }
    void SetSrcServerType(uint8_t type) { m_PackHead.SrcServerType = type; }
    const tagPackHead& GetPackHead() const { return m_PackHead; }
    // Copies the 9 header bytes in; a null source resets the packet instead.
    void SetPackHead(const void* head);

    int GetPackDir() const { return m_PackDir; }
    void SetPackDir(int dir) { m_PackDir = dir; }
    uint32_t GetClientIndex() const { return m_ClientIndex; }
    void SetClientIndex(uint32_t index) { m_ClientIndex = index; }
    // A slot carries one connection after another: a received packet names the
    // one it came on, and a packet to a listener is written only to the one it
    // names, never to whoever took the slot after it. 0 names none: such a
    // packet goes to whichever connection is up (broadcasts).
    uint32_t GetClientSerial() const { return m_ClientSerial; }
    void SetClientSerial(uint32_t serial) { m_ClientSerial = serial; }
    bool IsInUse() const { return m_InUse.load(std::memory_order_relaxed) != 0; }

    // The body; never null, and followed by a 0 byte.
    const uint8_t* GetData() const { return reinterpret_cast<const uint8_t*>(m_Body.data()) + kBodyStart; }
    int GetLength() const { return static_cast<int>(m_Body.size() - kBodyStart); }
    // Replaces the body with a copy of `len` bytes; returns `len`. A negative
    // length is logged and leaves the body as it was.
    int ReadData(const void* data, int len);
    // The body as hexadecimal text, for log lines.
    std::string GetDataHex() const;

    // Hints for a consumer that walks a batch of packets made on another core:
    // the object's lines now, the body (whose address the object holds) once
    // the object has arrived. No effect on what the packet holds.
    void PrefetchObject() const {
        __builtin_prefetch(this);
        __builtin_prefetch(reinterpret_cast<const char*>(this) + 64);
    }
    void PrefetchBody() const { __builtin_prefetch(m_Body.data()); }

    // The frame for a stream: head, header, body, written in place in front of
    // the body. The bytes stay valid until the packet is next changed or framed.
    std::span<const uint8_t> GetSendData();

    // Header, direction, client index and body of `other` (not the in-use
    // flag); null resets this packet.
    void CopyFrom(const MMORPGPacket* other);
    // Empties the packet for reuse; the header is left alone.
    void Reset();
    // Gives back what the body holds, as a fresh packet has it; the pool does it
    // to its resting packets when it trims after a surge.
    void ReleaseBuffers();

    static const size_t kKeepBufferBytes;
    // Heap bytes the packet's buffers hold.
    size_t HeldBytes() const { return m_Body.capacity(); }

    // Packets handed out by the pools now (summed over the threads' counts, so
    // no core bumps a shared counter per packet), and the most that were out
    // when a packet object was constructed.
    static int32_t GetInUseCount();
    static inline std::atomic<int32_t> PeakCount{0};

private:
    friend class MMORPGPacketPool;
    friend MMORPGPacket* AllocPacket();

    // Every peer takes the default frame: a 32-bit length field and no checksum.
    static constexpr VoPackageDispatcher::FrameSettings kFrame{};
    static_assert(!kFrame.crc, "a checksum would follow the body: the frame could not be built in place");
    // The body is kept behind room for the frame head and the header, so that
    // framing writes both in front of it and copies nothing.
    static constexpr size_t kFrameSlot = static_cast<size_t>(kFrame.HeadLen());
    static constexpr size_t kHeadSlot = sizeof(tagPackHead);
    static constexpr size_t kBodyStart = kFrameSlot + kHeadSlot;

    void WarnIfInvalidServerTypes() const;

    tagPackHead m_PackHead;
    std::string m_Body;
    int32_t m_PackDir = 0;
    uint32_t m_ClientIndex = 0;
    uint32_t m_ClientSerial = 0;
    std::atomic<uint8_t> m_InUse{0};  // exchanged, so only one of two racing frees wins
};

// The consumer's private working copy; it never goes back to the pool.
class MMORPGPacket_Stack : public MMORPGPacket {
public:
    bool CanFree() const override { return false; }
};

}  // namespace MMORPG
