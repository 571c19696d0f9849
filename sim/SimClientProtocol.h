#pragma once
// The client messages of the simulated cluster: what the route server itself
// sends to clients, and the sim's own messages between clients and map and
// game servers (opaque to the route server, which routes them by their first
// two bytes through its direction table).
#include <cstdint>

namespace MMORPG::sim::client {

// Route server → client (command 1).
inline constexpr uint8_t kSystemCmd = 1;
inline constexpr uint8_t kKickNotice = 4;     // 1, 4, reason
inline constexpr uint8_t kOnlineReturn = 4;   // client → route server: 1, 4, value
inline constexpr uint8_t kGamingNotice = 9;   // 1, 9, 0
inline constexpr uint8_t kQueuePos = 16;      // 1, 16, position (u32)
inline constexpr uint8_t kOnlineReply = 17;   // 1, 17, 0
inline constexpr uint8_t kKeepAlive = 19;     // 1, 19, 0
inline constexpr uint8_t kEnterWorld = 21;    // route server → map server: 1, 21, 0 (atWorldLogic)

// Client → map server: 2, 1, sequence (u32, from 1 per session). A pair the
// direction table sends to the map server.
inline constexpr uint8_t kMapCmd = 2;
inline constexpr uint8_t kMapSub = 1;
// Client → login server: 1, 3, sequence (u32, from 1 per session). The direction
// table keeps 1, 3 at the route server, which passes it to the login server.
inline constexpr uint8_t kLoginCmd = 1;
inline constexpr uint8_t kLoginSub = 3;
// Client → game server: 9, 1, sequence (u32). Command 9 belongs to the game server.
inline constexpr uint8_t kGameCmd = 9;
inline constexpr uint8_t kGameSub = 1;
// Map server → client once the player entered the world, and on the
// destination after a change of map: 3, 1, MapID (u32)[, LineID (u8)].
inline constexpr uint8_t kWelcomeCmd = 3;
inline constexpr uint8_t kWelcomeSub = 1;
// Map server → client, the answer to each client packet 2, 1, seq:
// 3, 2, seq (u32), SessionID (u32): arrives at the client in order.
inline constexpr uint8_t kMapAnswerSub = 2;
// Map broadcast (sub-type 8) as the clients of the listed maps get it:
// 3, 3, sequence of the map server (u32), MapID (u32).
inline constexpr uint8_t kMapBroadcastSub = 3;
// Source map server → client before it hands the player over: 3, 4, MapID (u32).
inline constexpr uint8_t kMovingSub = 4;
// Map server → client once it told the route server to keep broadcasts from
// the player (sub-type 115): 3, 5.
inline constexpr uint8_t kBroadcastsOffSub = 5;
// Game server → every client (inner type 14): 9, 2, sequence (u32).
inline constexpr uint8_t kGameBroadcastSub = 2;
// Game server → client, the answer to each client packet 9, 1, seq: 9, 3, seq (u32).
inline constexpr uint8_t kGameAnswerSub = 3;
// Route server → client after a change of map: the gaming notice 1, 9, 0 and,
// for a change of line, the notice 2, 18 (tagNotifyCode) with the new line.
inline constexpr uint8_t kNotifyCmd = 2;
inline constexpr uint8_t kNotifySub = 18;

}  // namespace MMORPG::sim::client
