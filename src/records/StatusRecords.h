#pragma once
// Records between the route server and the status server. Every body begins
// with its category and kind byte; multi-byte fields are little-endian.
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "packet/Record.h"

namespace MMORPG {

// The server type both ends of every status packet carry.
inline constexpr uint8_t kStatusServerType = 13;

// The announcement, sent once per connection.
struct tagSVSTServerLogin : Record<tagSVSTServerLogin> {
    static constexpr uint16_t kLoginCode = 19494;
    uint8_t Cat = 1;
    uint8_t Kind = 1;
    uint16_t LoginCode = kLoginCode;
    uint16_t Reserved = 0;
    uint8_t NameLen = 0;
    std::string Name;

    static constexpr const char* kName = "tagSVSTServerLogin";
    static constexpr auto Fields() {
        return std::tuple{Field("Cat", &tagSVSTServerLogin::Cat), Field("Kind", &tagSVSTServerLogin::Kind),
                          Field("LoginCode", &tagSVSTServerLogin::LoginCode),
                          Field("Reserved", &tagSVSTServerLogin::Reserved),
                          String("NameLen", &tagSVSTServerLogin::NameLen, "Name", &tagSVSTServerLogin::Name)};
    }
};

// The heartbeat body, once a minute.
inline constexpr uint8_t kStatusHeartbeat[] = {0x01, 0x04, 0xB3};

// A numeric figure of the base-information reply.
struct tagSrvBaseInfoDw : Record<tagSrvBaseInfoDw> {
    uint32_t Key = 0;
    int64_t Value = 0;

    static constexpr const char* kName = "tagSrvBaseInfoDw";
    static constexpr auto Fields() {
        return std::tuple{Field("Key", &tagSrvBaseInfoDw::Key), Field("Value", &tagSrvBaseInfoDw::Value)};
    }
};

// A text figure of the base-information reply.
struct tagSrvBaseInfoStr : Record<tagSrvBaseInfoStr> {
    uint32_t Key = 0;
    uint16_t TextLen = 0;
    std::string Text;

    static constexpr const char* kName = "tagSrvBaseInfoStr";
    static constexpr auto Fields() {
        return std::tuple{Field("Key", &tagSrvBaseInfoStr::Key),
                          String("TextLen", &tagSrvBaseInfoStr::TextLen, "Text", &tagSrvBaseInfoStr::Text)};
    }
};

// The answer to a base-information request (6, 1).
struct tagSVCBaseInfoReply : Record<tagSVCBaseInfoReply> {
    uint8_t Cat = 5;
    uint8_t Kind = 1;
    uint8_t Reserved = 0;
    uint16_t DwCount = 0;
    std::vector<tagSrvBaseInfoDw> Dw;
    uint16_t StrCount = 0;
    std::vector<tagSrvBaseInfoStr> Str;

    static constexpr const char* kName = "tagSVCBaseInfoReply";
    static constexpr auto Fields() {
        return std::tuple{Field("Cat", &tagSVCBaseInfoReply::Cat), Field("Kind", &tagSVCBaseInfoReply::Kind),
                          Field("Reserved", &tagSVCBaseInfoReply::Reserved),
                          Array("DwCount", &tagSVCBaseInfoReply::DwCount, "Dw", &tagSVCBaseInfoReply::Dw),
                          Array("StrCount", &tagSVCBaseInfoReply::StrCount, "Str", &tagSVCBaseInfoReply::Str)};
    }
};

// A service command (3, 4).
struct tagCSVCommonCmd : Record<tagCSVCommonCmd> {
    static constexpr size_t kNameBytes = 32;
    uint8_t Cat = 3;
    uint8_t Kind = 4;
    uint8_t Reserved = 0;
    char Name[kNameBytes] = {};  // zero-padded; all 32 bytes may be text
    uint8_t ParamLen = 0;
    std::string Param;

    static constexpr const char* kName = "tagCSVCommonCmd";
    static constexpr auto Fields() {
        return std::tuple{Field("Cat", &tagCSVCommonCmd::Cat), Field("Kind", &tagCSVCommonCmd::Kind),
                          Field("Reserved", &tagCSVCommonCmd::Reserved), Field("Name", &tagCSVCommonCmd::Name),
                          String("ParamLen", &tagCSVCommonCmd::ParamLen, "Param", &tagCSVCommonCmd::Param)};
    }
    // The name as text: up to the first zero, at most the 32 bytes.
    std::string NameText() const { return {Name, strnlen(Name, kNameBytes)}; }
};

// The answer to a service command.
struct tagCSVCommonCmdReply : Record<tagCSVCommonCmdReply> {
    static constexpr size_t kNameBytes = 32;
    uint8_t Cat = 1;
    uint8_t Kind = 5;
    uint8_t Reserved = 0;
    char Name[kNameBytes] = {};  // at most 31 characters, zero-padded
    uint32_t DataLen = 0;
    std::string Data;
    uint8_t ParamLen = 0;
    std::string Param;

    static constexpr const char* kName = "tagCSVCommonCmdReply";
    static constexpr auto Fields() {
        return std::tuple{Field("Cat", &tagCSVCommonCmdReply::Cat), Field("Kind", &tagCSVCommonCmdReply::Kind),
                          Field("Reserved", &tagCSVCommonCmdReply::Reserved), Field("Name", &tagCSVCommonCmdReply::Name),
                          String("DataLen", &tagCSVCommonCmdReply::DataLen, "Data", &tagCSVCommonCmdReply::Data),
                          String("ParamLen", &tagCSVCommonCmdReply::ParamLen, "Param", &tagCSVCommonCmdReply::Param)};
    }
};

}  // namespace MMORPG
