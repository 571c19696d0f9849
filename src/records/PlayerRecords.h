#pragma once
// Records a player slot builds or keeps: the account record, the two kick
// requests to the login server, and the map server login.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "packet/Record.h"

namespace MMORPG {

#pragma pack(push, 1)

// The account as the login server describes it, copied as one 323-byte block.
// Ten fixed text fields; the reader terminates each of them, so no field can
// run into the next. The first field is the account name.
struct tagDSAccount : FixedRecord<tagDSAccount> {
    static constexpr size_t kSize = 323;
    static constexpr std::array<uint16_t, 10> kTextEnds = {64, 97, 130, 155, 190, 218, 250, 270, 285, 309};

    char AccName[65] = {};  // 0
    char Text65[33] = {};
    char Text98[33] = {};
    uint32_t Value131 = 0;
    uint8_t Value135 = 0;
    char Text136[20] = {};
    uint8_t Value156 = 0;
    char Text157[34] = {};
    char Text191[28] = {};
    char Text219[32] = {};
    char Text251[20] = {};
    char Text271[15] = {};
    char Text286[24] = {};
    uint8_t Tail[13] = {};

    static constexpr const char* kName = "tagDSAccount";
    static constexpr auto Fields() {
        using T = tagDSAccount;
        return std::tuple{Field("AccName", &T::AccName),   Field("Text65", &T::Text65),   Field("Text98", &T::Text98),
                          Field("Value131", &T::Value131), Field("Value135", &T::Value135), Field("Text136", &T::Text136),
                          Field("Value156", &T::Value156), Field("Text157", &T::Text157), Field("Text191", &T::Text191),
                          Field("Text219", &T::Text219),   Field("Text251", &T::Text251), Field("Text271", &T::Text271),
                          Field("Text286", &T::Text286),   Field("Tail", &T::Tail)};
    }

    // A payload shorter than the record leaves it all zero (returns 0); a
    // longer one gives its first 323 bytes and logs the record error line.
    // `length` 0 reads the record's own size.
    size_t ReadFromBuffer(const void* bytes, size_t length, size_t available = kUnbounded) {
        if (!bytes) available = 0;
        const size_t given = std::min(length != 0 ? length : kSize, available);
        Zero();
        if (given < kSize) return 0;
        std::memcpy(static_cast<void*>(this), bytes, kSize);
        Terminate();
        if (given > kSize) record::LogRecordError(kName, static_cast<const uint8_t*>(bytes), given);
        return kSize;
    }
    // The account name up to its terminator.
    std::string GetAccName() const { return std::string(AccName, strnlen(AccName, sizeof AccName)); }
    void SetAccName(const std::string& name) {
        std::memset(AccName, 0, sizeof AccName);
        std::memcpy(AccName, name.data(), std::min(name.size(), sizeof AccName - 1));
    }
    void Zero() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
    // Writes the terminator of every text field.
    void Terminate() {
        auto* image = reinterpret_cast<uint8_t*>(this);
        for (uint16_t end : kTextEnds) image[end] = 0;
    }
};
static_assert(sizeof(tagDSAccount) == tagDSAccount::kSize);

// Asks the login server to end a player's session.
struct tagKickOutPlayer : FixedRecord<tagKickOutPlayer> {
    uint8_t Reason = 0;
    uint8_t Reserved[3] = {};
    uint32_t PlayerIndex = 0;  // pool index

    static constexpr const char* kName = "tagKickOutPlayer";
    static constexpr auto Fields() {
        return std::tuple{Field("Reason", &tagKickOutPlayer::Reason), Field("Reserved", &tagKickOutPlayer::Reserved),
                          Field("PlayerIndex", &tagKickOutPlayer::PlayerIndex)};
    }
};
static_assert(sizeof(tagKickOutPlayer) == 8);

// Tells the login server, in the RunGate's name, that the client left.
struct tagRunGateKickOutPlayer : FixedRecord<tagRunGateKickOutPlayer> {
    uint32_t PlayerIndex = 0;  // pool index
    uint8_t Reserved[4] = {};

    static constexpr const char* kName = "tagRunGateKickOutPlayer";
    static constexpr auto Fields() {
        return std::tuple{Field("PlayerIndex", &tagRunGateKickOutPlayer::PlayerIndex),
                          Field("Reserved", &tagRunGateKickOutPlayer::Reserved)};
    }
};
static_assert(sizeof(tagRunGateKickOutPlayer) == 8);

#pragma pack(pop)

// What a map server needs to take a player in: 34 + data + account bytes.
struct tagMapServerPlayerLogin : Record<tagMapServerPlayerLogin> {
    uint32_t PlayerIndex = 0;  // pool index
    uint32_t SessionID = 0;
    char IP[16] = {};  // zero padded; the reader terminates it
    uint32_t DataLen = 0;
    std::string PlayerData;
    uint16_t AccountLen = 0;
    std::string Account;  // the 323-byte tagDSAccount when the route server builds it
    uint32_t MapID = 0;

    static constexpr const char* kName = "tagMapServerPlayerLogin";
    static constexpr auto Fields() {
        using T = tagMapServerPlayerLogin;
        return std::tuple{Field("PlayerIndex", &T::PlayerIndex), Field("SessionID", &T::SessionID), Field("IP", &T::IP),
                          String("DataLen", &T::DataLen, "PlayerData", &T::PlayerData),
                          String("AccountLen", &T::AccountLen, "Account", &T::Account), Field("MapID", &T::MapID)};
    }

    // Decodes exactly `length` bytes and terminates the IP text; 0 on a bad length.
    size_t Read(const void* bytes, size_t length) {
        const size_t used = ReadFromBuffer(bytes, length);
        IP[sizeof IP - 1] = 0;
        return used;
    }
    void SetIP(const std::string& ip) {
        std::memset(IP, 0, sizeof IP);
        std::memcpy(IP, ip.data(), std::min(ip.size(), sizeof IP - 1));
    }
};

// Asks the destination map server whether the player may enter (sub-type 7).
struct tagBMChangeMapAsk : Record<tagBMChangeMapAsk> {
    uint8_t SubType = 7;
    uint32_t PlayerID = 0;
    uint32_t DestMapID = 0;
    uint32_t ValueB = 0;
    uint32_t ValueC = 0;
    uint8_t Zero = 0;
    uint8_t ValueE = 0;
    uint8_t ValueI = 0;
    uint32_t ValueF = 0;
    uint8_t ValueG = 0;
    uint32_t ValueH = 0;
    uint16_t TextLen = 0;
    std::string Text;

    static constexpr const char* kName = "tagBMChangeMapAsk";
    static constexpr auto Fields() {
        using T = tagBMChangeMapAsk;
        return std::tuple{Field("SubType", &T::SubType), Field("PlayerID", &T::PlayerID), Field("DestMapID", &T::DestMapID),
                          Field("ValueB", &T::ValueB),   Field("ValueC", &T::ValueC),     Field("Zero", &T::Zero),
                          Field("ValueE", &T::ValueE),   Field("ValueI", &T::ValueI),     Field("ValueF", &T::ValueF),
                          Field("ValueG", &T::ValueG),   Field("ValueH", &T::ValueH),
                          String("TextLen", &T::TextLen, "Text", &T::Text)};
    }
};

// Tells the source map server whether the player may move (sub-type 6).
struct tagBMCanChangeMap : Record<tagBMCanChangeMap> {
    static constexpr uint8_t kAccepted = 3;
    static constexpr uint8_t kRefused = 1;     // not ready, or no answer from the destination
    static constexpr uint8_t kNoSuchMap = 0;

    uint8_t SubType = 6;
    uint8_t Result = 0;
    uint32_t DestMapID = 0;
    uint32_t ValueB = 0;
    uint32_t ValueC = 0;
    uint8_t ValueD = 0;
    uint8_t Zero = 0;
    uint8_t ValueE = 0;
    uint8_t TextLen = 0;
    std::string Text;

    static constexpr const char* kName = "tagBMCanChangeMap";
    static constexpr auto Fields() {
        using T = tagBMCanChangeMap;
        return std::tuple{Field("SubType", &T::SubType), Field("Result", &T::Result), Field("DestMapID", &T::DestMapID),
                          Field("ValueB", &T::ValueB),   Field("ValueC", &T::ValueC), Field("ValueD", &T::ValueD),
                          Field("Zero", &T::Zero),       Field("ValueE", &T::ValueE),
                          String("TextLen", &T::TextLen, "Text", &T::Text)};
    }
};

// One parameter of a client notice.
struct tagNotifyStr : Record<tagNotifyStr> {
    uint32_t Value = 0;
    uint8_t TextLen = 0;
    std::string Text;

    static constexpr const char* kName = "tagNotifyStr";
    static constexpr auto Fields() {
        return std::tuple{Field("Value", &tagNotifyStr::Value), String("TextLen", &tagNotifyStr::TextLen, "Text", &tagNotifyStr::Text)};
    }
};

// A client notice named by its key, with parameters (command 2, sub-command 18).
struct tagNotifyCode : Record<tagNotifyCode> {
    uint8_t Cmd = 2;
    uint8_t SubCmd = 18;
    uint8_t KeyLen = 0;
    std::string Key;  // no terminator
    uint8_t ParamCount = 0;
    std::vector<tagNotifyStr> Params;

    static constexpr const char* kName = "tagNotifyCode";
    static constexpr auto Fields() {
        using T = tagNotifyCode;
        return std::tuple{Field("Cmd", &T::Cmd), Field("SubCmd", &T::SubCmd), String("KeyLen", &T::KeyLen, "Key", &T::Key),
                          Array("ParamCount", &T::ParamCount, "Params", &T::Params)};
    }
};

}  // namespace MMORPG
