#pragma once
// What map servers send about players and on behalf of the server besides the
// map registration: the player data stream and its checks, the crash data of a
// map server going down, the change-map request, answer, remap and login, the
// map broadcast, the values a map server keeps on the route server, and the
// renumbering of the sub-types the route server passes on.
#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "packet/Record.h"
#include "records/GameServerRecords.h"  // tagBDStringTypeSend (sub-type 39), shared with the game server

namespace MMORPG {

// Inner sub-types (first payload byte) of a map server's player and server traffic.
enum EMapServerPlayerSubType : uint8_t {
    mgChangeMapAnswerToSource = 3,  // player: passed to the login server
    mgPlayerRemap = 4,              // player: the source hands the player over
    mgPlayerRemapOKChangeMap = 5,   // player: the destination took the moving player
    mgPlayerRemapOKLogin = 6,       // player: new index, told to the login server
    mgPlayerRemapOK = 7,            // player: new index
    mgMapBroadcast = 8,             // player: a client packet for every player of some maps
    mgPlayerInitOK = 10,            // player: initialised on the map server
    mgChangeMapRequest = 12,        // player: the source asks to move the player
    mgChangeMapAskAnswer = 13,      // server: the destination's answer to the ask
    mgGetPlayerMail = 14,
    mgGetMailDetail = 15,
    mgUpdateMail = 16,
    mgDeleteMail = 17,
    mgGetPlayerMailState = 18,
    mgPlayerChangeMapLogin = 19,    // player: the destination hands the data back for the map login
    mgDBServerLog = 20,             // player and server: a database log record
    mgNationValue = 25,             // player: change-map request value I
    mgLevelValue = 28,              // player: the level the console shows
    mgCopyLineAnswer = 37,          // server: the data server learns the connection's index
    mgStringToGameServer = 39,      // server: bytes for the game server
    mgLineIndexQuery = 41,          // server: the map server asks for the line index
    mgCopyDataBySubType = 42,       // player: byte 1 becomes the sub-type for the data server
    mgPlayerDataSave = 80,          // player: a new player data block / server: to the data server as is
    mgSaveCrashData = 81,           // server: every player's data before the map server goes down
    mgPlayerToDataServer = 82,      // player: to the data server as is
    mgBroadcastBlockValue = 115,    // player: non-zero keeps map broadcasts from the player
};

// The data server's sub-type for a line index query of sub-type 37.
inline constexpr uint8_t kDataServerLineIndexSubType = 33;
// The login server's sub-type for a player's new MapID after a remap.
inline constexpr uint8_t kLoginServerNewMapSubType = 2;
// The sub-type the remap packet carries to the destination map server.
inline constexpr uint8_t kRemapToDestinationSubType = 8;
// The data server's save sub-type that begins a player data block.
inline constexpr uint8_t kPlayerDataBlockSubType = 80;
// The crash data's CRC is continued from this value instead of 0.
inline constexpr uint32_t kCrashDataCRCSeed = 65416;

// One renumbering: a map server sub-type and the receiving server's number.
struct tagSubTypeRenumber {
    uint8_t From;
    uint8_t To;
};

// Server-level sub-types passed to the data server with a new number.
inline constexpr std::array<tagSubTypeRenumber, 6> kServerToDataServer = {
    {{83, 11}, {20, 35}, {33, 50}, {35, 42}, {36, 59}, {38, 32}}};
// Player sub-types passed to the data server with a new number.
inline constexpr std::array<tagSubTypeRenumber, 14> kPlayerToDataServer = {{{14, 6},
                                                                             {15, 7},
                                                                             {16, 8},
                                                                             {17, 9},
                                                                             {18, 12},
                                                                             {20, 35},
                                                                             {23, 15},
                                                                             {24, 16},
                                                                             {30, 20},
                                                                             {31, 23},
                                                                             {32, 24},
                                                                             {34, 48},
                                                                             {111, 101},
                                                                             {112, 102}}};
// Player sub-types passed to the login server unchanged.
inline constexpr std::array<uint8_t, 8> kPlayerToLoginServer = {3, 11, 21, 22, 26, 27, 29, 114};

// The database log types (low byte) the login server also receives.
inline constexpr bool IsLoginServerLogType(uint8_t type) {
    constexpr uint8_t kSingles[] = {26, 27, 30, 31, 32, 33, 35, 87, 89, 99, 111, 117, 121, 128, 133, 136, 139, 142, 143,
                                    149, 157, 162};
    if (type >= 37 && type <= 62) return true;
    if (type >= 65 && type <= 72) return true;
    for (uint8_t single : kSingles)
        if (single == type) return true;
    return false;
}

// CRC-32 of IEEE 802.3, continued from `seed` (0 starts afresh).
inline uint32_t StreamCRC32(const void* bytes, size_t length, uint32_t seed = 0) {
    return static_cast<uint32_t>(crc32_z(seed, static_cast<const Bytef*>(bytes), length));
}

// A player's saved data as map servers and the login server exchange it: the
// CRC of the bytes from offset 5, a flag the route server sets to 5 when that
// CRC is wrong (the receiver decides what to do), then the data, which begins
// with the player record tagDBPlayer.
struct PlayerDataStream {
    static constexpr size_t kCRCOffset = 0;
    static constexpr size_t kFlagOffset = 4;
    static constexpr size_t kDataOffset = 5;
    static constexpr uint8_t kCRCErrorFlag = 5;

    uint32_t PackCRC = 0;  // as received
    uint32_t CalcCRC = 0;  // over the data as received

    // Checks the stream of `length` bytes at `stream` and marks it on a
    // mismatch. A stream too short to carry its CRC fails, and is marked only
    // where the flag lies within it.
    bool Verify(uint8_t* stream, size_t length) {
        PackCRC = 0;
        CalcCRC = 0;
        if (stream == nullptr || length < kDataOffset) {
            if (stream != nullptr && length > kFlagOffset) stream[kFlagOffset] = kCRCErrorFlag;
            return false;
        }
        std::memcpy(&PackCRC, stream + kCRCOffset, sizeof PackCRC);
        CalcCRC = StreamCRC32(stream + kDataOffset, length - kDataOffset);
        if (CalcCRC == PackCRC) return true;
        stream[kFlagOffset] = kCRCErrorFlag;
        return false;
    }
    bool Verify(std::string& stream) { return Verify(reinterpret_cast<uint8_t*>(stream.data()), stream.size()); }

    // Writes the CRC of the data after a change; false when there is no room for it.
    static bool Seal(std::string& stream) {
        if (stream.size() < kDataOffset) return false;
        const uint32_t crc = StreamCRC32(stream.data() + kDataOffset, stream.size() - kDataOffset);
        std::memcpy(stream.data() + kCRCOffset, &crc, sizeof crc);
        return true;
    }
};

#pragma pack(push, 1)

// The player record at the start of the player data. The route server reads
// and changes only the named fields and passes the rest through.
struct tagDBPlayer : FixedRecord<tagDBPlayer> {
    static constexpr size_t kSize = 834;
    // Each ends a fixed text field: forced to 0 after reading.
    static constexpr std::array<uint16_t, 11> kTextEnds = {68, 101, 175, 419, 446, 506, 531, 561, 716, 766, 793};

    uint8_t Head[232] = {};
    uint32_t MapID = 0;      // 232
    uint32_t DataMapID = 0;  // 236
    uint8_t Bytes240[4] = {};
    uint16_t PosX = 0;  // 244
    uint16_t PosY = 0;  // 246
    uint8_t Bytes248[12] = {};
    uint32_t BroadcastBlock = 0;  // 260: the player's sub-type 115 value
    uint8_t Tail[570] = {};

    static constexpr const char* kName = "tagDBPlayer";
    static constexpr CopyRule kCopyRule = CopyRule::Checked;
    static constexpr auto Fields() {
        using T = tagDBPlayer;
        return std::tuple{Field("Head", &T::Head),         Field("MapID", &T::MapID), Field("DataMapID", &T::DataMapID),
                          Field("Bytes240", &T::Bytes240), Field("PosX", &T::PosX),   Field("PosY", &T::PosY),
                          Field("Bytes248", &T::Bytes248), Field("BroadcastBlock", &T::BroadcastBlock),
                          Field("Tail", &T::Tail)};
    }

    // Exactly kSize bytes or nothing (0); the text fields end in terminators.
    size_t ReadFromBuffer(const void* bytes, size_t length, size_t available = kUnbounded) {
        const size_t used = FixedRecord<tagDBPlayer>::ReadFromBuffer(bytes, length, available);
        if (used != 0) {
            auto* image = reinterpret_cast<uint8_t*>(this);
            for (uint16_t end : kTextEnds) image[end] = 0;
        }
        return used;
    }
};
static_assert(sizeof(tagDBPlayer) == tagDBPlayer::kSize);

// Sub-types 5, 6 and 7: the player's index on the map server.
struct tagMGPlayerRemapOK : FixedRecord<tagMGPlayerRemapOK> {
    uint8_t SubType = mgPlayerRemapOK;
    int32_t IndexInMapServer = -1;

    static constexpr const char* kName = "tagMGPlayerRemapOK";
    static constexpr CopyRule kCopyRule = CopyRule::Unchecked;
    static constexpr auto Fields() {
        return std::tuple{Field("SubType", &tagMGPlayerRemapOK::SubType),
                          Field("IndexInMapServer", &tagMGPlayerRemapOK::IndexInMapServer)};
    }
};
static_assert(sizeof(tagMGPlayerRemapOK) == 5);

// Sub-types 25, 28 and 115: one value the map server keeps on the route server.
struct tagDServerValueType : FixedRecord<tagDServerValueType> {
    uint8_t SubType = 0;
    uint32_t Value = 0;

    static constexpr const char* kName = "tagDServerValueType";
    static constexpr CopyRule kCopyRule = CopyRule::Unchecked;
    static constexpr auto Fields() {
        return std::tuple{Field("SubType", &tagDServerValueType::SubType), Field("Value", &tagDServerValueType::Value)};
    }
};
static_assert(sizeof(tagDServerValueType) == 5);

// Carried by the remap packet, passed through.
struct tagMGTruckChangeMap : FixedRecord<tagMGTruckChangeMap> {
    uint8_t Data[25] = {};
    static constexpr const char* kName = "tagMGTruckChangeMap";
    static constexpr auto Fields() { return std::tuple{Field("Data", &tagMGTruckChangeMap::Data)}; }
};
struct tagMGCreateNPC : FixedRecord<tagMGCreateNPC> {
    uint8_t Data[6] = {};
    static constexpr const char* kName = "tagMGCreateNPC";
    static constexpr auto Fields() { return std::tuple{Field("Data", &tagMGCreateNPC::Data)}; }
};
struct tagMGSummonBuff : FixedRecord<tagMGSummonBuff> {
    uint8_t Data[16] = {};
    static constexpr const char* kName = "tagMGSummonBuff";
    static constexpr auto Fields() { return std::tuple{Field("Data", &tagMGSummonBuff::Data)}; }
};

#pragma pack(pop)

// One player's saved data inside the crash data.
struct tagMapServerPlayerSaveStream : Record<tagMapServerPlayerSaveStream> {
    uint32_t Length = 0;
    std::string Data;

    static constexpr const char* kName = "tagMapServerPlayerSaveStream";
    static constexpr auto Fields() {
        return std::tuple{String("Length", &tagMapServerPlayerSaveStream::Length, "Data", &tagMapServerPlayerSaveStream::Data)};
    }
};

// Every player's saved data: what the crash data's CRC covers.
struct tagAllMapServerPlayerStreamData : Record<tagAllMapServerPlayerStreamData> {
    uint16_t Count = 0;
    std::vector<tagMapServerPlayerSaveStream> Streams;

    static constexpr const char* kName = "tagAllMapServerPlayerStreamData";
    static constexpr auto Fields() {
        return std::tuple{Array("Count", &tagAllMapServerPlayerStreamData::Count, "Streams",
                                &tagAllMapServerPlayerStreamData::Streams)};
    }
};

// Sub-type 81: a map server saves the data of all its players before it goes
// down. The nested tagMapServerAllPlayerSaveStream (Value0, CRC, Flag) and its
// tagAllMapServerPlayerStreamData (Count, Streams) are laid out in line.
struct tagMDSaveMapServerCrashData : Record<tagMDSaveMapServerCrashData> {
    uint8_t SubType = mgSaveCrashData;
    uint8_t Value1 = 0;
    uint8_t Value2 = 0;
    uint16_t Value3 = 0;
    uint32_t MapID = 0;  // overwritten with the sending connection's map
    // tagMapServerAllPlayerSaveStream
    uint16_t Value0 = 0;
    uint32_t CRC = 0;  // of the serialised tagAllMapServerPlayerStreamData, continued from 65416
    uint8_t Flag = 0;  // 5: the CRC was found wrong
    // tagAllMapServerPlayerStreamData
    uint16_t Count = 0;
    std::vector<tagMapServerPlayerSaveStream> Streams;

    static constexpr const char* kName = "tagMDSaveMapServerCrashData";
    static constexpr auto Fields() {
        using T = tagMDSaveMapServerCrashData;
        return std::tuple{Field("SubType", &T::SubType), Field("Value1", &T::Value1), Field("Value2", &T::Value2),
                          Field("Value3", &T::Value3),   Field("MapID", &T::MapID),   Field("Value0", &T::Value0),
                          Field("CRC", &T::CRC),         Field("Flag", &T::Flag),
                          Array("Count", &T::Count, "Streams", &T::Streams)};
    }

    // The CRC the streams should carry.
    uint32_t CalcStreamsCRC() const {
        tagAllMapServerPlayerStreamData all;
        all.Streams = Streams;
        const auto bytes = all.GetBuffer();
        return StreamCRC32(bytes.data(), bytes.size(), kCrashDataCRCSeed);
    }
};

// Sub-type 12: the source map server asks to move the player.
struct tagMBChangeMapRequest : Record<tagMBChangeMapRequest> {
    uint8_t SubType = mgChangeMapRequest;
    uint32_t DataMapID = 0;  // request value A
    uint32_t DestMapID = 0;
    uint32_t ValueB = 0;
    uint32_t ValueC = 0;
    uint8_t ValueD = 0;
    uint8_t ValueE = 0;
    uint32_t ValueF = 0;
    uint8_t ValueG = 0;
    uint32_t ValueH = 0;
    uint8_t ValueI = 0;
    uint16_t TextLen = 0;
    std::string Text;

    static constexpr const char* kName = "tagMBChangeMapRequest";
    static constexpr auto Fields() {
        using T = tagMBChangeMapRequest;
        return std::tuple{Field("SubType", &T::SubType), Field("DataMapID", &T::DataMapID), Field("DestMapID", &T::DestMapID),
                          Field("ValueB", &T::ValueB),   Field("ValueC", &T::ValueC),       Field("ValueD", &T::ValueD),
                          Field("ValueE", &T::ValueE),   Field("ValueF", &T::ValueF),       Field("ValueG", &T::ValueG),
                          Field("ValueH", &T::ValueH),   Field("ValueI", &T::ValueI),
                          String("TextLen", &T::TextLen, "Text", &T::Text)};
    }
};

// Server-level sub-type 13: the destination map server's answer to the ask.
struct tagMGPlayerChangeMapAskAnswer : Record<tagMGPlayerChangeMapAskAnswer> {
    uint8_t SubType = mgChangeMapAskAnswer;
    uint32_t PlayerID = 0;
    uint8_t Answer = 0;  // 3: accepted
    uint8_t TextLen = 0;
    std::string Text;

    static constexpr const char* kName = "tagMGPlayerChangeMapAskAnswer";
    static constexpr auto Fields() {
        using T = tagMGPlayerChangeMapAskAnswer;
        return std::tuple{Field("SubType", &T::SubType), Field("PlayerID", &T::PlayerID), Field("Answer", &T::Answer),
                          String("TextLen", &T::TextLen, "Text", &T::Text)};
    }
};

struct tagMGSummonChangeMap : Record<tagMGSummonChangeMap> {
    uint32_t Value0 = 0;
    uint32_t Value4 = 0;
    uint16_t Value8 = 0;
    uint32_t Value10 = 0;
    uint32_t Value14 = 0;
    uint32_t Value18 = 0;
    uint8_t BuffCount = 0;
    std::vector<tagMGSummonBuff> Buffs;

    static constexpr const char* kName = "tagMGSummonChangeMap";
    static constexpr auto Fields() {
        using T = tagMGSummonChangeMap;
        return std::tuple{Field("Value0", &T::Value0),   Field("Value4", &T::Value4),   Field("Value8", &T::Value8),
                          Field("Value10", &T::Value10), Field("Value14", &T::Value14), Field("Value18", &T::Value18),
                          Array("BuffCount", &T::BuffCount, "Buffs", &T::Buffs)};
    }
};

struct tagMGSummonPetChangeMap : Record<tagMGSummonPetChangeMap> {
    uint32_t V0 = 0, V1 = 0, V2 = 0, V3 = 0, V4 = 0, V5 = 0, V6 = 0, V7 = 0, V8 = 0;
    uint8_t Value36 = 0;
    uint8_t BuffCount = 0;
    std::vector<tagMGSummonBuff> Buffs;

    static constexpr const char* kName = "tagMGSummonPetChangeMap";
    static constexpr auto Fields() {
        using T = tagMGSummonPetChangeMap;
        return std::tuple{Field("V0", &T::V0),         Field("V1", &T::V1), Field("V2", &T::V2), Field("V3", &T::V3),
                          Field("V4", &T::V4),         Field("V5", &T::V5), Field("V6", &T::V6), Field("V7", &T::V7),
                          Field("V8", &T::V8),         Field("Value36", &T::Value36),
                          Array("BuffCount", &T::BuffCount, "Buffs", &T::Buffs)};
    }
};

// Sub-type 4: the source map server hands the player over. The route server
// keeps it (sub-type 8) for the destination and reads the destination and the
// line-change flag and kind from it.
struct tagMGPlayerRemap : Record<tagMGPlayerRemap> {
    uint8_t SubType = mgPlayerRemap;
    uint32_t PlayerID = 0;
    uint32_t Value5 = 0;
    uint32_t Value9 = 0;
    uint16_t DestMapID = 0;  // 13
    uint16_t Value15 = 0, Value17 = 0, Value19 = 0, Value21 = 0;
    uint32_t Value23 = 0;
    uint16_t Value27 = 0, Value29 = 0, Value31 = 0, Value33 = 0;
    uint32_t PlayerDataLen = 0;  // 35
    std::string PlayerData;      // a player data stream
    uint16_t BytesLen = 0;
    std::string Bytes;
    uint8_t TruckCount = 0;
    std::vector<tagMGTruckChangeMap> Trucks;
    uint8_t SummonCount = 0;
    std::vector<tagMGSummonChangeMap> Summons;
    uint8_t ValueA = 0;
    uint8_t ValueB = 0;
    uint8_t NPCCount = 0;
    std::vector<tagMGCreateNPC> NPCs;
    uint32_t ValueC = 0;
    uint8_t LineChangeFlag = 0;  // non-zero: the client is told of the line change
    uint8_t LineChangeKind = 0;  // chooses the notice's key
    uint8_t PetCount = 0;
    std::vector<tagMGSummonPetChangeMap> Pets;
    uint32_t TailLen = 0;
    std::string Tail;

    static constexpr const char* kName = "tagMGPlayerRemap";
    static constexpr auto Fields() {
        using T = tagMGPlayerRemap;
        return std::tuple{Field("SubType", &T::SubType),
                          Field("PlayerID", &T::PlayerID),
                          Field("Value5", &T::Value5),
                          Field("Value9", &T::Value9),
                          Field("DestMapID", &T::DestMapID),
                          Field("Value15", &T::Value15),
                          Field("Value17", &T::Value17),
                          Field("Value19", &T::Value19),
                          Field("Value21", &T::Value21),
                          Field("Value23", &T::Value23),
                          Field("Value27", &T::Value27),
                          Field("Value29", &T::Value29),
                          Field("Value31", &T::Value31),
                          Field("Value33", &T::Value33),
                          String("PlayerDataLen", &T::PlayerDataLen, "PlayerData", &T::PlayerData),
                          String("BytesLen", &T::BytesLen, "Bytes", &T::Bytes),
                          Array("TruckCount", &T::TruckCount, "Trucks", &T::Trucks),
                          Array("SummonCount", &T::SummonCount, "Summons", &T::Summons),
                          Field("ValueA", &T::ValueA),
                          Field("ValueB", &T::ValueB),
                          Array("NPCCount", &T::NPCCount, "NPCs", &T::NPCs),
                          Field("ValueC", &T::ValueC),
                          Field("LineChangeFlag", &T::LineChangeFlag),
                          Field("LineChangeKind", &T::LineChangeKind),
                          Array("PetCount", &T::PetCount, "Pets", &T::Pets),
                          String("TailLen", &T::TailLen, "Tail", &T::Tail)};
    }
};

// Sub-type 19: the destination hands the player's data back for the map login.
struct tagMGPlayerChangeMapLogin : Record<tagMGPlayerChangeMapLogin> {
    uint8_t SubType = mgPlayerChangeMapLogin;
    uint32_t MapID = 0;
    uint32_t StreamLen = 0;
    std::string Stream;  // a player data stream
    uint32_t AccountLen = 0;
    std::string Account;

    static constexpr const char* kName = "tagMGPlayerChangeMapLogin";
    static constexpr auto Fields() {
        using T = tagMGPlayerChangeMapLogin;
        return std::tuple{Field("SubType", &T::SubType), Field("MapID", &T::MapID),
                          String("StreamLen", &T::StreamLen, "Stream", &T::Stream),
                          String("AccountLen", &T::AccountLen, "Account", &T::Account)};
    }
};

// Sub-type 8: a client packet for every player on the listed maps.
struct tagMapServerToBalanceServer : Record<tagMapServerToBalanceServer> {
    uint8_t SubType = mgMapBroadcast;
    uint8_t MapCount = 0;
    std::vector<uint16_t> MapIDs;
    uint16_t PackLen = 0;
    std::string Pack;

    static constexpr const char* kName = "tagMapServerToBalanceServer";
    static constexpr auto Fields() {
        using T = tagMapServerToBalanceServer;
        return std::tuple{Field("SubType", &T::SubType), Array("MapCount", &T::MapCount, "MapIDs", &T::MapIDs),
                          String("PackLen", &T::PackLen, "Pack", &T::Pack)};
    }
};

// Tells the login server a player's MapID after a remap.
#pragma pack(push, 1)
struct tagBLPlayerNewMap : FixedRecord<tagBLPlayerNewMap> {
    uint8_t SubType = kLoginServerNewMapSubType;
    uint8_t Reserved[3] = {};
    uint32_t MapID = 0;

    static constexpr const char* kName = "tagBLPlayerNewMap";
    static constexpr auto Fields() {
        return std::tuple{Field("SubType", &tagBLPlayerNewMap::SubType), Field("Reserved", &tagBLPlayerNewMap::Reserved),
                          Field("MapID", &tagBLPlayerNewMap::MapID)};
    }
};
static_assert(sizeof(tagBLPlayerNewMap) == 8);

// Tells the data server which connection asked (sub-type 37).
struct tagBDMapServerIndex : FixedRecord<tagBDMapServerIndex> {
    uint8_t SubType = kDataServerLineIndexSubType;
    uint32_t MapIndex = 0;

    static constexpr const char* kName = "tagBDMapServerIndex";
    static constexpr auto Fields() {
        return std::tuple{Field("SubType", &tagBDMapServerIndex::SubType), Field("MapIndex", &tagBDMapServerIndex::MapIndex)};
    }
};
static_assert(sizeof(tagBDMapServerIndex) == 5);
#pragma pack(pop)

}  // namespace MMORPG
