#pragma once
// The line's map registry as the player flows and the other peer services see
// it: which connection serves a map, which line a player goes to, and the
// packets every map server gets. The map server service keeps the registry
// and implements this; the central service hands it out.
//
// Threads: the scheduler thread.
#include <cstdint>
#include <optional>

namespace MMORPG {

class IMapRegistry {
public:
    // The client index of the map's connection, or -1 (logged).
    virtual int32_t GetMapIndexByMapID(uint32_t mapID) = 0;
    // The serial of the map's connection (IServerObj::GetSerial), 0 without one.
    virtual uint32_t GetMapSerialByMapID(uint32_t mapID) const = 0;
    // The map's line, or -1 (logged).
    virtual int32_t GetLineIDByMapID(uint32_t mapID) = 0;
    // The MapID of the line of a map with this LineID (-1: the least loaded line).
    virtual std::optional<uint32_t> GetLineMapID(uint32_t dataMapID, int32_t lineID) = 0;
    virtual bool IsMapRegistered(uint32_t mapID) const = 0;
    // The data server saved the pending data of this map.
    virtual void SetMapIDDataSaved(uint32_t mapID) = 0;
    // The center gate link is gone: every registration goes.
    virtual void ClearAllMaps() = 0;
    // One packet per registration, to its connection; returns the number sent.
    virtual int SendToAllMapServer(const void* data, int length, uint8_t packType) = 0;
    // The decimal text of `number` and a line feed, to one connection.
    virtual bool SendNumberToMapServer(int32_t mapIndex, int32_t number) = 0;

protected:
    ~IMapRegistry() = default;
};

}  // namespace MMORPG
