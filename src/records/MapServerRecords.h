#pragma once
// What map servers and the route server say to each other about maps: the
// registration and init-complete record, the default-map table, and what the
// route server tells the map server, the data server, the game server and the
// login server about a map. Plus the route server's own memory of one map.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "packet/Record.h"

namespace MMORPG {

// Inner sub-types (first payload byte) of the map registration exchange.
enum EMapServerSubType : uint8_t {
    mgRegisterMap = 1,    // map server: register a map / route server: the line answer
    mgMapInitOK = 2,      // map server: the map is initialised
    bgMapServerInfo = 8,   // to the game server: where a map is served
    mgRegDefaultMap = 84,  // map server: default maps
    bdMapNeedData = 85,    // to the data server: the map wants its data
    bdMapRegistered = 86,  // to the data server: a map registered
};

#pragma pack(push, 1)

// Sent with sub-type 1 to register a map and with sub-type 2 once it is initialised.
struct tagMGInitMapServer : FixedRecord<tagMGInitMapServer> {
    uint8_t SubType = 0;
    uint32_t MapID = 0;
    uint32_t DataMapID = 0;
    uint8_t Unused9 = 0;
    uint8_t Attribute = 0;  // kept from the init-complete record
    uint8_t Unused11[8] = {};
    uint16_t Value16 = 0;   // passed on to the game server
    uint8_t NeedData = 0;   // non-zero: the map needs its data from the data server
    uint8_t LineID = 0;

    static constexpr const char* kName = "tagMGInitMapServer";
    static constexpr CopyRule kCopyRule = CopyRule::Checked;
    static constexpr auto Fields() {
        using T = tagMGInitMapServer;
        return std::tuple{Field("SubType", &T::SubType),     Field("MapID", &T::MapID),
                          Field("DataMapID", &T::DataMapID), Field("Unused9", &T::Unused9),
                          Field("Attribute", &T::Attribute), Field("Unused11", &T::Unused11),
                          Field("Value16", &T::Value16),     Field("NeedData", &T::NeedData),
                          Field("LineID", &T::LineID)};
    }
};
static_assert(sizeof(tagMGInitMapServer) == 23);

// Where a player goes when the map it should enter is not available.
struct tagDefaultMap : FixedRecord<tagDefaultMap> {
    uint32_t Value0 = 0;
    uint32_t MapID = 0;         // the map the entry is for
    uint32_t Value8 = 0;
    uint32_t ReplaceMapID = 0;  // 0: none
    uint8_t NoReplace = 0;      // non-zero forbids the replacement
    uint32_t PosX = 0;          // position given on the replacement map
    uint32_t PosY = 0;

    static constexpr const char* kName = "tagDefaultMap";
    static constexpr CopyRule kCopyRule = CopyRule::Checked;
    static constexpr auto Fields() {
        using T = tagDefaultMap;
        return std::tuple{Field("Value0", &T::Value0),       Field("MapID", &T::MapID),
                          Field("Value8", &T::Value8),       Field("ReplaceMapID", &T::ReplaceMapID),
                          Field("NoReplace", &T::NoReplace), Field("PosX", &T::PosX),
                          Field("PosY", &T::PosY)};
    }
};
static_assert(sizeof(tagDefaultMap) == 25);

// Sent to the login server when a map server connection is lost.
struct tagMapServerDisconnect : FixedRecord<tagMapServerDisconnect> {
    uint32_t MapID = 0;
    uint32_t Reserved = 0;

    static constexpr const char* kName = "tagMapServerDisconnect";
    static constexpr auto Fields() {
        return std::tuple{Field("MapID", &tagMapServerDisconnect::MapID),
                          Field("Reserved", &tagMapServerDisconnect::Reserved)};
    }
};
static_assert(sizeof(tagMapServerDisconnect) == 8);

// The route server's answer to a registration: the line this server serves.
struct tagBMRegLineAnswer : FixedRecord<tagBMRegLineAnswer> {
    uint8_t SubType = mgRegisterMap;
    uint32_t LineNO = 0;  // the configured line number less one

    static constexpr const char* kName = "tagBMRegLineAnswer";
    static constexpr auto Fields() {
        return std::tuple{Field("SubType", &tagBMRegLineAnswer::SubType), Field("LineNO", &tagBMRegLineAnswer::LineNO)};
    }
};
static_assert(sizeof(tagBMRegLineAnswer) == 5);

// Tells the data server that a map registered (86) or needs its data (85).
struct tagBDMapNotice : FixedRecord<tagBDMapNotice> {
    uint8_t SubType = bdMapRegistered;
    uint32_t MapID = 0;

    static constexpr const char* kName = "tagBDMapNotice";
    static constexpr auto Fields() {
        return std::tuple{Field("SubType", &tagBDMapNotice::SubType), Field("MapID", &tagBDMapNotice::MapID)};
    }
};
static_assert(sizeof(tagBDMapNotice) == 5);

#pragma pack(pop)

// Sub-type 84: the default maps a map server knows.
struct tagMGRegDefaultMap : Record<tagMGRegDefaultMap> {
    uint8_t SubType = mgRegDefaultMap;
    uint16_t Count = 0;
    std::vector<tagDefaultMap> Maps;

    static constexpr const char* kName = "tagMGRegDefaultMap";
    static constexpr auto Fields() {
        return std::tuple{Field("SubType", &tagMGRegDefaultMap::SubType),
                          Array("Count", &tagMGRegDefaultMap::Count, "Maps", &tagMGRegDefaultMap::Maps)};
    }
};

// Tells the game server where an initialised map is served.
struct tagBGMapServerInfo : Record<tagBGMapServerInfo> {
    uint8_t SubType = bgMapServerInfo;
    uint32_t MapID = 0;
    uint32_t DataMapID = 0;
    uint16_t Value16 = 0;
    uint8_t IPLen = 0;
    std::string IP;

    static constexpr const char* kName = "tagBGMapServerInfo";
    static constexpr auto Fields() {
        using T = tagBGMapServerInfo;
        return std::tuple{Field("SubType", &T::SubType), Field("MapID", &T::MapID), Field("DataMapID", &T::DataMapID),
                          Field("Value16", &T::Value16), String("IPLen", &T::IPLen, "IP", &T::IP)};
    }
};

// One registered map (memory only).
struct tagMapRegInfo {
    uint32_t MapID = 0;
    uint32_t DataMapID = 0;
    uint8_t Attribute = 0;
    int32_t MapIndex = -1;  // client index of the map server's connection
    uint32_t MapSerial = 0;  // and which connection of that slot made the registration
    uint16_t Value16 = 0;
    uint8_t LineID = 255;
    uint8_t InitOK = 0;
    uint8_t IsWaitForDataSave = 1;  // until the data server confirms the map's data is saved
    std::string IP;

    bool IsCanLogin() const { return InitOK == 1 && IsWaitForDataSave == 0; }
};

// One default-map entry (memory copy of tagDefaultMap).
struct tagDefaultMapInfo {
    uint32_t Value0 = 0;
    uint32_t MapID = 0;
    uint32_t Value8 = 0;
    uint32_t ReplaceMapID = 0;
    uint8_t NoReplace = 0;
    uint32_t PosX = 0;
    uint32_t PosY = 0;
};

}  // namespace MMORPG
