#pragma once
// Records the data server sends the route server through the center gate.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "packet/Record.h"

namespace MMORPG {

// Data server sub-types (payload byte 0) the route server acts on.
enum EDataServerSubType : uint8_t {
    dgPlayerNameIsExist = 4,
    dgAccIDSendPrize = 11,
    dgServerMergeInfo = 23,
    dgQueryIsFamilyLeader = 26,
    dgDBUpdateReturn = 81,
    dgDBToMapServer = 114,
};

// Map server sub-type (payload byte 1 of dgDBToMapServer): a merged player's data.
inline constexpr uint8_t gmMergePlayerData = 116;

#pragma pack(push, 1)
// The data server has saved a map's pending player data.
struct tagDBUpdateReturn : FixedRecord<tagDBUpdateReturn> {
    static constexpr CopyRule kCopyRule = CopyRule::Unchecked;
    uint8_t Type = dgDBUpdateReturn;
    uint8_t Reserved1[2] = {};
    uint32_t MapID = 0;
    uint8_t Reserved2[8] = {};

    static constexpr const char* kName = "tagDBUpdateReturn";
    static constexpr auto Fields() {
        return std::tuple{Field("Type", &tagDBUpdateReturn::Type), Field("Reserved1", &tagDBUpdateReturn::Reserved1),
                          Field("MapID", &tagDBUpdateReturn::MapID), Field("Reserved2", &tagDBUpdateReturn::Reserved2)};
    }
};
static_assert(sizeof(tagDBUpdateReturn) == 15);

// Whether the player leads a family; the first value is not read here.
struct tagPlayerFamily_QueryIsFamilyLeader : FixedRecord<tagPlayerFamily_QueryIsFamilyLeader> {
    static constexpr CopyRule kCopyRule = CopyRule::Unchecked;
    uint32_t Value = 0;
    uint32_t IsLeader = 0;

    static constexpr const char* kName = "tagPlayerFamily_QueryIsFamilyLeader";
    static constexpr auto Fields() {
        return std::tuple{Field("Value", &tagPlayerFamily_QueryIsFamilyLeader::Value),
                          Field("IsLeader", &tagPlayerFamily_QueryIsFamilyLeader::IsLeader)};
    }
};
static_assert(sizeof(tagPlayerFamily_QueryIsFamilyLeader) == 8);

// One player of a merged server; its fields belong to the data and map servers.
struct tagServerMergePlayer : FixedRecord<tagServerMergePlayer> {
    static constexpr size_t kTextEnd = 36;  // the byte that ends the text field
    uint8_t Data[89] = {};

    static constexpr const char* kName = "tagServerMergePlayer";
    static constexpr auto Fields() { return std::tuple{Field("Data", &tagServerMergePlayer::Data)}; }
};
static_assert(sizeof(tagServerMergePlayer) == 89);
#pragma pack(pop)

// The merge data of a player's account.
struct tagServerMergeInfo : Record<tagServerMergeInfo> {
    uint8_t Type = 1;
    uint8_t SubType = 34;
    uint16_t Count = 0;
    std::vector<tagServerMergePlayer> Players;

    static constexpr const char* kName = "tagServerMergeInfo";
    static constexpr auto Fields() {
        return std::tuple{Field("Type", &tagServerMergeInfo::Type), Field("SubType", &tagServerMergeInfo::SubType),
                          Array("Count", &tagServerMergeInfo::Count, "Players", &tagServerMergeInfo::Players)};
    }

    // Decodes as many bytes as the record needs out of `available`; every
    // player's text field is terminated. Returns the bytes used, 0 when short.
    size_t Read(const void* bytes, size_t available) {
        const size_t used = ReadFromBuffer(bytes, 0, available);
        for (auto& p : Players) p.Data[tagServerMergePlayer::kTextEnd] = 0;
        return used;
    }
    static constexpr size_t kMaxPlayers = UINT16_MAX;  // what the 16-bit count can describe

    // Appends the players of `other`, up to kMaxPlayers: beyond that the count
    // would no longer match the list, and a data server repeating the record
    // would grow the slot for the whole session.
    void Merge(const tagServerMergeInfo& other) {
        const size_t room = kMaxPlayers - std::min(Players.size(), kMaxPlayers);
        const auto taken = static_cast<std::ptrdiff_t>(std::min(room, other.Players.size()));
        Players.insert(Players.end(), other.Players.begin(), other.Players.begin() + taken);
        Count = static_cast<uint16_t>(Players.size());
    }
};

// Whether a name is taken, and the name asked about.
struct tagDBPlayerNameIsExist : Record<tagDBPlayerNameIsExist> {
    uint8_t Type = dgPlayerNameIsExist;
    uint8_t Result = 0;
    uint8_t NameLen = 0;
    std::string Name;
    uint32_t Value = 0;

    static constexpr const char* kName = "tagDBPlayerNameIsExist";
    static constexpr auto Fields() {
        return std::tuple{Field("Type", &tagDBPlayerNameIsExist::Type), Field("Result", &tagDBPlayerNameIsExist::Result),
                          String("NameLen", &tagDBPlayerNameIsExist::NameLen, "Name", &tagDBPlayerNameIsExist::Name),
                          Field("Value", &tagDBPlayerNameIsExist::Value)};
    }
};

}  // namespace MMORPG
