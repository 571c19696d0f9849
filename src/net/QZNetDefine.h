#pragma once
// What the network engine hands to its listener: the message record, its codes,
// the option numbers and the statistic numbers.
#include <cstdint>

namespace MMORPG {

// Codes of an engine message. 104, 106 and 107 all mean "the connection ended";
// the code tells who ended it.
enum ENetMsgCode : int32_t {
    NET_MSG_ON_RECV = 101,                 // bytes received, in order, at most kNetMsgDataSize
    NET_MSG_ON_CLIENTCONNECT = 103,        // a connection is up on the slot
    NET_MSG_ON_CONNECT_ERROR = 104,        // the peer closed, or the connection broke
    NET_MSG_ON_CONNECT_ERROR_CLOSED = 106, // this side closed it (CloseClient, a limit, EngineStop)
    NET_MSG_ON_CONNECT_ERROR_SEND = 107,   // a write failed
    NET_MSG_ON_IDLE = 108,                 // nothing received for the idle-notice time (option 2)
    NET_MSG_ON_CLIENTCREATE = 109,         // a new client slot exists; slots are announced 0, 1, 2...
};

inline bool IsNetDisconnectCode(int32_t code) {
    return code == NET_MSG_ON_CONNECT_ERROR || code == NET_MSG_ON_CONNECT_ERROR_CLOSED ||
           code == NET_MSG_ON_CONNECT_ERROR_SEND;
}

constexpr uint32_t kNetMsgDataSize = 4096;

// One engine message: pool index u32; code i32; 4 bytes not used; data; data length u32.
struct QZNetMsg {
    uint32_t PoolIndex;
    int32_t Code;
    uint32_t Reserved;
    uint8_t Data[kNetMsgDataSize];
    uint32_t DataLen;
};
static_assert(sizeof(QZNetMsg) == 4112, "the message record is 4112 bytes");

// Option numbers of SetOption. A value <= 0 switches a limit off (not option 9).
//
// What the settings' default of 2,000,000,000 means here, on Linux: options 5 to 8
// never trigger at that value (two thousand million queued calls, queued
// messages or messages a second are far beyond what memory or a socket gives),
// so with the defaults only options 1 and 9 bound what one peer can make the
// engine hold. Option 1 defaults to 512 MiB per connection (the RunGate engine
// takes edtMaxRungatePack, 256 MiB); option 9, our own hard cap, to 64 MiB, and
// the lower of the two applies. What a peer can make the engine hold on the
// receive side is bounded by kMaxQueuedRecvMsgs per connection (AsioNetClient).
enum ENetOption : int32_t {
    // Bytes one connection may hold unsent (queued plus being written). A SendTo that
    // would pass it closes the connection as too slow (statistic 22).
    nopMaxSendBuffBytes = 1,
    // Milliseconds without received bytes after which the slot gets one NET_MSG_ON_IDLE.
    nopIdleNoticeMs = 2,
    // SendTo calls one connection may have queued behind its current write; further
    // ones are refused and dropped (statistic 26), the connection stays.
    nopMaxSendMsgQueueCount = 5,
    // New connections are refused while the receive message queue is longer (statistic 24).
    nopRefuseConnectByRecvQueue = 6,
    // New connections are refused while the queued SendTo calls of all connections
    // are more than this (statistic 23).
    nopRefuseConnectBySendQueue = 7,
    // A connection that delivers more receive messages in one second is closed (statistic 25).
    nopHackAttackValue = 8,
    // The hard cap on one connection's unsent bytes, on top of option 1 and acting
    // like it (closed as too slow, statistic 22). It cannot be switched off: a
    // value <= 0 means kDefaultUnsentByteCap. Settings key edtMaxUnsentMiB.
    nopUnsentByteCap = 9,
};
constexpr int kNetOptionCount = 10;
// One stuck peer must not take the machine's memory, whatever option 1 says.
constexpr int64_t kDefaultUnsentByteCap = 64 * 1024 * 1024;

// Statistic numbers of GetStatistic; the console shows them by these numbers.
enum ENetStatistic : int32_t {
    nsMaxClient = 0,                 // client slots made so far
    nsRecvTotalByte = 1,             // bytes received
    nsSendTotalByte = 2,             // bytes written to sockets
    nsOpCount = 3,                   // socket operations in flight (accept, reads, writes)
    nsRecvQueue = 4,                 // messages waiting for GetMessage
    nsSendQueue = 5,                 // SendTo calls queued behind the writes in flight
    nsSendStreamSize = 6,            // bytes accepted by SendTo and not yet written
    nsFreeClientPool = 7,            // closed slots ready for reuse
    nsWaitProcessSendCount = 8,      // writes in flight
    nsAllocedOpCount = 9,            // no such concept here: 0
    nsPushRecvMsgTotal = 10,         // messages queued for GetMessage
    nsPushSendMsgTotal = 11,         // SendTo calls accepted
    nsPopRecvMsgTotal = 12,          // messages taken by GetMessage
    nsPopSendMsgTotal = 13,          // SendTo calls handed to a write
    nsCommitSendTotalByte = 14,      // bytes accepted by SendTo
    nsNetMsgObjPoolCount = 15,       // message records made
    nsNetMsgObjPoolFreeCount = 16,   // message records free in the pool
    nsIocpSendRetry = 17,            // no such concept here: 0
    nsWsaSendRetry = 18,             // no such concept here: 0
    nsWsaSendPending = 19,           // no such concept here: 0
    nsWriteCount = 20,               // writes started
    nsWsaSendReturnZero = 21,        // no such concept here: 0
    nsMaxQueueKickOut = 22,          // connections closed by option 1
    nsRefuseConnectBySendCount = 23, // connections refused by option 7
    nsRefuseConnectByRecvCount = 24, // connections refused by option 6
    nsFindHackerKickOut = 25,        // connections closed by option 8
    nsDropPackCount = 26,            // SendTo calls refused or dropped unsent at a close
    nsTimeKickOutCount = 27,         // no idle kick here: 0
    nsComKeyNullErrorCount = 28,     // no such concept here: 0
    nsIoHandleOlpNullErrorCount = 29, // no such concept here: 0
    nsRetErrorCount = 30,            // socket operations that failed (not counting a normal close)
    nsClientNormalDisCount = 31,     // connections the peer closed normally
    nsMaxConnectRefuseCount = 32,    // connections refused because every slot is in use
    nsCheckHackRefuseCount = 33,     // no such concept here: 0
    nsInitiativeCloseSocketCount = 34, // connections closed by this side
    nsPostRecvErrCount = 35,         // reads that failed
    nsPostSendErrCount = 36,         // writes that failed
    nsPostAcceptErrCount = 37,       // accepts that failed
};
constexpr int kNetStatisticCount = 38;

}  // namespace MMORPG
