#pragma once
// Records between the RunGates, the route server and the login server.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>

#include "packet/Record.h"

namespace MMORPG {

// Inner message sub-types of a RunGate (payload byte 0 of an atInner packet).
enum ERunGateInnerType : uint8_t {
    rgiAskLine = 0,
    rgiRefreshGateServerIP = 37,
    rgiRunGateDisconnect = 38,  // sent to the data server when a RunGate goes away
    rgiToDataServerA = 39,
    rgiToDataServerB = 63,
};

#pragma pack(push, 1)
// A RunGate announces a new client.
struct tagRunGateToGameServerPlayerLoginReq : FixedRecord<tagRunGateToGameServerPlayerLoginReq> {
    static constexpr CopyRule kCopyRule = CopyRule::Checked;
    uint8_t Reserved = 0;
    int32_t IndexInRunGate = 0;
    char IP[16] = {};

    static constexpr const char* kName = "tagRunGateToGameServerPlayerLoginReq";
    static constexpr auto Fields() {
        return std::tuple{Field("Reserved", &tagRunGateToGameServerPlayerLoginReq::Reserved),
                          Field("IndexInRunGate", &tagRunGateToGameServerPlayerLoginReq::IndexInRunGate),
                          Field("IP", &tagRunGateToGameServerPlayerLoginReq::IP)};
    }
    // Reads the record; the IP text always ends within its field.
    void Read(const void* bytes, size_t length) {
        ReadFromBuffer(bytes, length, length);
        IP[sizeof IP - 1] = 0;
    }
};
static_assert(sizeof(tagRunGateToGameServerPlayerLoginReq) == 21);

// The login request the route server passes to the login server for a new client.
struct tagBalancePlayerLoginReq : FixedRecord<tagBalancePlayerLoginReq> {
    static constexpr size_t kIPChars = 15;
    int32_t PoolIndex = 0;
    int32_t LineIndex = 0;
    uint16_t RunGate = 0;
    char IP[kIPChars] = {};
    uint8_t End = 0;

    static constexpr const char* kName = "tagBalancePlayerLoginReq";
    static constexpr auto Fields() {
        return std::tuple{Field("PoolIndex", &tagBalancePlayerLoginReq::PoolIndex),
                          Field("LineIndex", &tagBalancePlayerLoginReq::LineIndex),
                          Field("RunGate", &tagBalancePlayerLoginReq::RunGate), Field("IP", &tagBalancePlayerLoginReq::IP),
                          Field("End", &tagBalancePlayerLoginReq::End)};
    }
    // At most kIPChars characters of `ip`, zero-filled.
    void SetIP(const std::string& ip) {
        std::memset(IP, 0, sizeof IP);
        std::memcpy(IP, ip.data(), std::min(ip.size(), kIPChars));
    }
};
static_assert(sizeof(tagBalancePlayerLoginReq) == 26);

// Tells the login server that a RunGate connection went away.
struct tagRunGateDisconnect : FixedRecord<tagRunGateDisconnect> {
    uint16_t RunGate = 0;
    uint8_t Reserved[4] = {};

    static constexpr const char* kName = "tagRunGateDisconnect";
    static constexpr auto Fields() {
        return std::tuple{Field("RunGate", &tagRunGateDisconnect::RunGate), Field("Reserved", &tagRunGateDisconnect::Reserved)};
    }
};
static_assert(sizeof(tagRunGateDisconnect) == 6);

// The client answers the route server's online check.
struct tagCOnlineReturn : FixedRecord<tagCOnlineReturn> {
    static constexpr CopyRule kCopyRule = CopyRule::Checked;
    uint8_t Cmd = 1;
    uint8_t SubCmd = 4;
    uint8_t Value = 0;

    static constexpr const char* kName = "tagCOnlineReturn";
    static constexpr auto Fields() {
        return std::tuple{Field("Cmd", &tagCOnlineReturn::Cmd), Field("SubCmd", &tagCOnlineReturn::SubCmd),
                          Field("Value", &tagCOnlineReturn::Value)};
    }
};
static_assert(sizeof(tagCOnlineReturn) == 3);
#pragma pack(pop)

// A RunGate reports its public address and load; passed on to the data server.
struct tagRefreshGateServerIP : Record<tagRefreshGateServerIP> {
    uint8_t Type = rgiRefreshGateServerIP;
    double RefreshTime = 0;
    uint8_t RazozIdazizIndex = 0;
    int32_t LineNO = 0;
    uint8_t GateServerIndex = 0;
    uint16_t Len = 0;
    std::string IP;  // no terminator on the wire
    uint16_t Port = 0;
    int32_t CurPlayerCnt = 0;
    int32_t MaxPlayerCnt = 0;
    uint8_t LineType = 0;

    static constexpr const char* kName = "tagRefreshGateServerIP";
    static constexpr const char* kComment = "刷新GateServer外网IP";
    static constexpr auto Fields() {
        return std::tuple{Field("Type", &tagRefreshGateServerIP::Type),
                          Field("RefreshTime", &tagRefreshGateServerIP::RefreshTime),
                          Field("RazozIdazizIndex", &tagRefreshGateServerIP::RazozIdazizIndex),
                          Field("LineNO", &tagRefreshGateServerIP::LineNO),
                          Field("GateServerIndex", &tagRefreshGateServerIP::GateServerIndex),
                          String("Len", &tagRefreshGateServerIP::Len, "IP", &tagRefreshGateServerIP::IP),
                          Field("Port", &tagRefreshGateServerIP::Port),
                          Field("CurPlayerCnt", &tagRefreshGateServerIP::CurPlayerCnt),
                          Field("MaxPlayerCnt", &tagRefreshGateServerIP::MaxPlayerCnt),
                          Field("LineType", &tagRefreshGateServerIP::LineType)};
    }
};

}  // namespace MMORPG
