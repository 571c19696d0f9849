#pragma once
// A log entry for the data server's database: what happened (log type), when,
// on which map and to which player, two numbers and a text. The route server
// writes its own entries with sub-type 35; a map server sends the same record
// with sub-type 20, which the route server passes on.
#include <cstdint>
#include <string>
#include <tuple>

#include "packet/Record.h"

namespace MMORPG {

struct tagDBServerLogRec : Record<tagDBServerLogRec> {
    static constexpr uint8_t kToDataServer = 35;
    static constexpr uint8_t kFromMapServer = 20;

    uint8_t Type = kToDataServer;  // sub-type
    uint16_t LogType = 0;
    double LogTime = 0;  // local date and time (core/DateTimeValue.h)
    uint16_t MapID = 0;
    uint32_t PlayerID = 0;
    uint32_t Value1 = 0;
    uint32_t Value2 = 0;
    uint16_t MsgLen = 0;
    std::string Msg;  // no terminator on the wire
    uint8_t End = 0;  // always 0

    static constexpr const char* kName = "tagDBServerLogRec";
    static constexpr auto Fields() {
        return std::tuple{Field("Type", &tagDBServerLogRec::Type),
                          Field("LogType", &tagDBServerLogRec::LogType),
                          Field("LogTime", &tagDBServerLogRec::LogTime),
                          Field("MapID", &tagDBServerLogRec::MapID),
                          Field("PlayerID", &tagDBServerLogRec::PlayerID),
                          Field("Value1", &tagDBServerLogRec::Value1),
                          Field("Value2", &tagDBServerLogRec::Value2),
                          String("MsgLen", &tagDBServerLogRec::MsgLen, "Msg", &tagDBServerLogRec::Msg),
                          Field("End", &tagDBServerLogRec::End)};
    }
};

}  // namespace MMORPG
