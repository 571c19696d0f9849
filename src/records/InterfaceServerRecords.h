#pragma once
// Records of the interface server protocol (account, payment and customer
// service systems). Every record begins with its type and sub-type; texts are
// carried after a one-byte length.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "packet/Record.h"

namespace MMORPG {

// ---- received --------------------------------------------------------------------

struct tagIRAccCheck : Record<tagIRAccCheck> {
    // Among the received records each kType/kSubType pair occurs once. A new record needs a free
    // pair, because the bytes that follow don't say which layout they have.
    static constexpr uint8_t kType = 1, kSubType = 1;
    uint8_t Type = kType, SubType = kSubType;
    // One byte of length limits the account ID to 255 bytes.
    uint8_t AccIDLen = 0;
    std::string AccID;
    uint8_t Result = 0;
    uint8_t TelState = 0;
    uint8_t Flag = 0;

    static constexpr const char* kName = "tagIRAccCheck";
    static constexpr auto Fields() {
        using T = tagIRAccCheck;
        // The tuple order is the wire order, so reordering it changes the protocol even if the
        // members stay put. With a 5-byte account ID, the length is at byte 2, the text at 3 to 7,
        // Result at 8, TelState at 9 and Flag at 10, 11 bytes in all.
        return std::tuple{Field("Type", &T::Type), Field("SubType", &T::SubType), String("AccIDLen", &T::AccIDLen, "AccID", &T::AccID),
                          Field("Result", &T::Result), Field("TelState", &T::TelState), Field("Flag", &T::Flag)};
    }
};

// Starts exactly like tagIRAccCheck but has one byte after the account ID instead of three, so the
// sub-type has to be checked before the rest is decoded.
struct tagIRTelState : Record<tagIRTelState> {
    static constexpr uint8_t kType = 1, kSubType = 2;
    uint8_t Type = kType, SubType = kSubType;
    uint8_t AccIDLen = 0;
    std::string AccID;
    uint8_t State = 0;

    static constexpr const char* kName = "tagIRTelState";
    static constexpr auto Fields() {
        using T = tagIRTelState;
        return std::tuple{Field("Type", &T::Type), Field("SubType", &T::SubType), String("AccIDLen", &T::AccIDLen, "AccID", &T::AccID),
                          Field("State", &T::State)};
    }
};

// Coin follows a text of varying length and so has no fixed offset: it starts at byte 7 after a
// 4-byte account ID and at byte 8 after a 5-byte one. That rules out mapping a struct directly
// onto the packet.
struct tagIRPlayerCoin : Record<tagIRPlayerCoin> {
    static constexpr uint8_t kType = 1, kSubType = 3;
    uint8_t Type = kType, SubType = kSubType;
    uint8_t AccIDLen = 0;
    std::string AccID;
    int32_t Coin = 0;

    static constexpr const char* kName = "tagIRPlayerCoin";
    static constexpr auto Fields() {
        using T = tagIRPlayerCoin;
        return std::tuple{Field("Type", &T::Type), Field("SubType", &T::SubType), String("AccIDLen", &T::AccIDLen, "AccID", &T::AccID),
                          Field("Coin", &T::Coin)};
    }
};

// CardType comes before the account ID, which moves the ID's length to byte 3. The four values
// other than the account reappear in tagIClientSaveCard, the message for the client.
struct tagIRSaveCard : Record<tagIRSaveCard> {
    static constexpr uint8_t kType = 1, kSubType = 4;
    uint8_t Type = kType, SubType = kSubType;
    uint8_t CardType = 0;
    uint8_t AccIDLen = 0;
    std::string AccID;
    uint8_t Value = 0;
    int32_t CurrentCoin = 0;
    int32_t CardPoint = 0;

    static constexpr const char* kName = "tagIRSaveCard";
    static constexpr auto Fields() {
        using T = tagIRSaveCard;
        return std::tuple{Field("Type", &T::Type),         Field("SubType", &T::SubType),
                          Field("CardType", &T::CardType), String("AccIDLen", &T::AccIDLen, "AccID", &T::AccID),
                          Field("Value", &T::Value),       Field("CurrentCoin", &T::CurrentCoin),
                          Field("CardPoint", &T::CardPoint)};
    }
};

// After the account ID come 4 + 4 + 1 = 9 bytes. The three values are carried without any meaning
// being given to them here.
struct tagIRAddItem : Record<tagIRAddItem> {
    static constexpr uint8_t kType = 1, kSubType = 5;
    uint8_t Type = kType, SubType = kSubType;
    uint8_t AccIDLen = 0;
    std::string AccID;
    uint32_t Value1 = 0;
    uint32_t Value2 = 0;
    uint8_t Value3 = 0;

    static constexpr const char* kName = "tagIRAddItem";
    static constexpr auto Fields() {
        using T = tagIRAddItem;
        return std::tuple{Field("Type", &T::Type),     Field("SubType", &T::SubType), String("AccIDLen", &T::AccIDLen, "AccID", &T::AccID),
                          Field("Value1", &T::Value1), Field("Value2", &T::Value2),   Field("Value3", &T::Value3)};
    }
};

// Also has 9 bytes after the account ID, but with the single byte first, where tagIRAddItem has it
// last. The two can therefore be equally long, and decoding one as the other would succeed with
// shifted values.
struct tagIRDelCoinReply : Record<tagIRDelCoinReply> {
    static constexpr uint8_t kType = 1, kSubType = 7;
    uint8_t Type = kType, SubType = kSubType;
    uint8_t AccIDLen = 0;
    std::string AccID;
    uint8_t Result = 0;
    uint32_t Value1 = 0;
    uint32_t Value2 = 0;

    static constexpr const char* kName = "tagIRDelCoinReply";
    static constexpr auto Fields() {
        using T = tagIRDelCoinReply;
        return std::tuple{Field("Type", &T::Type),     Field("SubType", &T::SubType), String("AccIDLen", &T::AccIDLen, "AccID", &T::AccID),
                          Field("Result", &T::Result), Field("Value1", &T::Value1),   Field("Value2", &T::Value2)};
    }
};

// Has the same layout as tagIRTelState and tagIRSendGMLetterResult, one byte after the account ID;
// the sub-type is what separates them.
struct tagIRChangePsw : Record<tagIRChangePsw> {
    static constexpr uint8_t kType = 1, kSubType = 18;
    uint8_t Type = kType, SubType = kSubType;
    uint8_t AccIDLen = 0;
    std::string AccID;
    uint8_t Result = 0;

    static constexpr const char* kName = "tagIRChangePsw";
    static constexpr auto Fields() {
        using T = tagIRChangePsw;
        return std::tuple{Field("Type", &T::Type), Field("SubType", &T::SubType), String("AccIDLen", &T::AccIDLen, "AccID", &T::AccID),
                          Field("Result", &T::Result)};
    }
};

// Holds three texts in a row, so each position depends on the lengths before it. With a 4-byte
// account ID and a 10-byte title, Value is at byte 7, TitleLen at 8, the title at 9 to 18, TextLen
// at 19 and the text starts at 20.
struct tagIRGMLetterAnswer : Record<tagIRGMLetterAnswer> {
    static constexpr uint8_t kType = 1, kSubType = 19;
    uint8_t Type = kType, SubType = kSubType;
    uint8_t AccIDLen = 0;
    std::string AccID;
    uint8_t Value = 0;
    uint8_t TitleLen = 0;
    std::string Title;
    uint8_t TextLen = 0;
    std::string Text;

    static constexpr const char* kName = "tagIRGMLetterAnswer";
    static constexpr auto Fields() {
        using T = tagIRGMLetterAnswer;
        return std::tuple{Field("Type", &T::Type),   Field("SubType", &T::SubType), String("AccIDLen", &T::AccIDLen, "AccID", &T::AccID),
                          Field("Value", &T::Value), String("TitleLen", &T::TitleLen, "Title", &T::Title),
                          String("TextLen", &T::TextLen, "Text", &T::Text)};
    }
};

// The account ID says whose letter the result belongs to; the result byte itself fits
// tagIClientResult, which has no account field.
struct tagIRSendGMLetterResult : Record<tagIRSendGMLetterResult> {
    static constexpr uint8_t kType = 1, kSubType = 20;
    uint8_t Type = kType, SubType = kSubType;
    uint8_t AccIDLen = 0;
    std::string AccID;
    uint8_t Result = 0;

    static constexpr const char* kName = "tagIRSendGMLetterResult";
    static constexpr auto Fields() {
        using T = tagIRSendGMLetterResult;
        return std::tuple{Field("Type", &T::Type), Field("SubType", &T::SubType), String("AccIDLen", &T::AccIDLen, "AccID", &T::AccID),
                          Field("Result", &T::Result)};
    }
};

// The part after the account ID is 4 + 2 + 4 * 4 + 1 = 23 bytes. In memory the compiler may pad
// after Count, but Fields() names no padding, so the size of this struct says nothing about the
// size on the wire.
struct tagIRAddExpiationItem : Record<tagIRAddExpiationItem> {
    static constexpr uint8_t kType = 1, kSubType = 21;
    uint8_t Type = kType, SubType = kSubType;
    uint8_t AccIDLen = 0;
    std::string AccID;
    uint32_t ItemID = 0;
    uint16_t Count = 0;
    uint32_t Value1 = 0, Value2 = 0, Value3 = 0, Value4 = 0;
    uint8_t Flag = 0;

    static constexpr const char* kName = "tagIRAddExpiationItem";
    static constexpr auto Fields() {
        using T = tagIRAddExpiationItem;
        return std::tuple{Field("Type", &T::Type),     Field("SubType", &T::SubType), String("AccIDLen", &T::AccIDLen, "AccID", &T::AccID),
                          Field("ItemID", &T::ItemID), Field("Count", &T::Count),     Field("Value1", &T::Value1),
                          Field("Value2", &T::Value2), Field("Value3", &T::Value3),   Field("Value4", &T::Value4),
                          Field("Flag", &T::Flag)};
    }
};

// Both texts have one-byte lengths, so a message holds at most 255 bytes and longer notices need
// several records.
struct tagIRSysMessage : Record<tagIRSysMessage> {
    static constexpr uint8_t kType = 1, kSubType = 22;
    uint8_t Type = kType, SubType = kSubType;
    uint8_t AccIDLen = 0;
    std::string AccID;
    uint8_t MessageLen = 0;
    std::string Message;

    static constexpr const char* kName = "tagIRSysMessage";
    static constexpr auto Fields() {
        using T = tagIRSysMessage;
        return std::tuple{Field("Type", &T::Type), Field("SubType", &T::SubType), String("AccIDLen", &T::AccIDLen, "AccID", &T::AccID),
                          String("MessageLen", &T::MessageLen, "Message", &T::Message)};
    }
};

// Carries the same account, amount and log text as tagDBPlayerSaveCoinLog. The texts here can
// reach 255 bytes, while that record has arrays of fixed size, so they can't be copied across
// without a limit.
struct tagIRSaveCardLog : Record<tagIRSaveCardLog> {
    static constexpr uint8_t kType = 1, kSubType = 24;
    uint8_t Type = kType, SubType = kSubType;
    uint8_t AccIDLen = 0;
    std::string AccID;
    int32_t Value = 0;
    uint8_t LogLen = 0;
    std::string Log;

    static constexpr const char* kName = "tagIRSaveCardLog";
    static constexpr auto Fields() {
        using T = tagIRSaveCardLog;
        return std::tuple{Field("Type", &T::Type), Field("SubType", &T::SubType), String("AccIDLen", &T::AccIDLen, "AccID", &T::AccID),
                          Field("Value", &T::Value), String("LogLen", &T::LogLen, "Log", &T::Log)};
    }
};

// Matches tagIRSysMessage field for field, an account ID and then one text, and differs in
// sub-type: 25 here, 22 there.
struct tagIRAccoutMsg : Record<tagIRAccoutMsg> {
    static constexpr uint8_t kType = 1, kSubType = 25;
    uint8_t Type = kType, SubType = kSubType;
    uint8_t AccIDLen = 0;
    std::string AccID;
    uint8_t TextLen = 0;
    std::string Text;

    static constexpr const char* kName = "tagIRAccoutMsg";
    static constexpr auto Fields() {
        using T = tagIRAccoutMsg;
        return std::tuple{Field("Type", &T::Type), Field("SubType", &T::SubType), String("AccIDLen", &T::AccIDLen, "AccID", &T::AccID),
                          String("TextLen", &T::TextLen, "Text", &T::Text)};
    }
};

// Two more texts stand between Result and the last two values. An empty text still takes its
// length byte: with a 5-byte account ID and both texts empty, the record is 3 + 5 + 1 + 1 + 1 + 2
// = 13 bytes.
struct tagIRAccActiveResult : Record<tagIRAccActiveResult> {
    static constexpr uint8_t kType = 2, kSubType = 1;
    uint8_t Type = kType, SubType = kSubType;
    uint8_t AccIDLen = 0;
    std::string AccID;
    uint8_t Result = 0;
    uint8_t Text1Len = 0;
    std::string Text1;
    uint8_t Text2Len = 0;
    std::string Text2;
    uint8_t Value1 = 0;
    uint8_t Value2 = 0;

    static constexpr const char* kName = "tagIRAccActiveResult";
    static constexpr auto Fields() {
        using T = tagIRAccActiveResult;
        return std::tuple{Field("Type", &T::Type),     Field("SubType", &T::SubType), String("AccIDLen", &T::AccIDLen, "AccID", &T::AccID),
                          Field("Result", &T::Result), String("Text1Len", &T::Text1Len, "Text1", &T::Text1),
                          String("Text2Len", &T::Text2Len, "Text2", &T::Text2), Field("Value1", &T::Value1),
                          Field("Value2", &T::Value2)};
    }
};

// Has the same shape as tagIRAccCheck, three single bytes after the account ID, under type 2
// instead of type 1.
struct tagIRGYTelResult : Record<tagIRGYTelResult> {
    static constexpr uint8_t kType = 2, kSubType = 2;
    uint8_t Type = kType, SubType = kSubType;
    uint8_t AccIDLen = 0;
    std::string AccID;
    uint8_t Value1 = 0, Value2 = 0, Value3 = 0;

    static constexpr const char* kName = "tagIRGYTelResult";
    static constexpr auto Fields() {
        using T = tagIRGYTelResult;
        return std::tuple{Field("Type", &T::Type),     Field("SubType", &T::SubType), String("AccIDLen", &T::AccIDLen, "AccID", &T::AccID),
                          Field("Value1", &T::Value1), Field("Value2", &T::Value2),   Field("Value3", &T::Value3)};
    }
};

// In type 3, sub-types 1 to 3 put a Value byte ahead of the account ID, so the ID's length is at
// byte 3 and not at byte 2 as in most type 1 records. The three 32-bit values then take 12 bytes
// before the length of the text.
struct tagIRAccCheck1 : Record<tagIRAccCheck1> {
    static constexpr uint8_t kType = 3, kSubType = 1;
    uint8_t Type = kType, SubType = kSubType;
    uint8_t Value = 0;
    uint8_t AccIDLen = 0;
    std::string AccID;
    uint32_t Value1 = 0, Value2 = 0, Value3 = 0;
    uint8_t TextLen = 0;
    std::string Text;

    static constexpr const char* kName = "tagIRAccCheck1";
    static constexpr auto Fields() {
        using T = tagIRAccCheck1;
        return std::tuple{Field("Type", &T::Type),     Field("SubType", &T::SubType), Field("Value", &T::Value),
                          String("AccIDLen", &T::AccIDLen, "AccID", &T::AccID),       Field("Value1", &T::Value1),
                          Field("Value2", &T::Value2), Field("Value3", &T::Value3),   String("TextLen", &T::TextLen, "Text", &T::Text)};
    }
};

// Card and Code have no length byte: they take a fixed 16 + 7 = 23 bytes between the account ID
// and the length of the closing text.
struct tagIRSecurityCardInfo : Record<tagIRSecurityCardInfo> {
    static constexpr uint8_t kType = 3, kSubType = 2;
    uint8_t Type = kType, SubType = kSubType;
    uint8_t Value = 0;
    uint8_t AccIDLen = 0;
    std::string AccID;
    // Raw bytes, not text: all 16 count, and a zero among them doesn't end the array.
    uint8_t Card[16] = {};
    char Code[7] = {};  // its last byte ends the text
    uint8_t TextLen = 0;
    std::string Text;

    static constexpr const char* kName = "tagIRSecurityCardInfo";
    static constexpr auto Fields() {
        using T = tagIRSecurityCardInfo;
        return std::tuple{Field("Type", &T::Type), Field("SubType", &T::SubType), Field("Value", &T::Value),
                          String("AccIDLen", &T::AccIDLen, "AccID", &T::AccID), Field("Card", &T::Card), Field("Code", &T::Code),
                          String("TextLen", &T::TextLen, "Text", &T::Text)};
    }
    // Index 6 is overwritten whatever arrived there, which leaves at most 6 characters of code and
    // lets it be read as a C string. This has to happen after the fields are filled, since
    // decoding would replace the zero.
    void AfterRead() { Code[sizeof Code - 1] = 0; }
};

// Equals tagIRAccCheck1 without its three 32-bit values: the text's length follows the account ID
// directly.
struct tagIRCheckSecurityCardResult : Record<tagIRCheckSecurityCardResult> {
    static constexpr uint8_t kType = 3, kSubType = 3;
    uint8_t Type = kType, SubType = kSubType;
    uint8_t Value = 0;
    uint8_t AccIDLen = 0;
    std::string AccID;
    uint8_t TextLen = 0;
    std::string Text;

    static constexpr const char* kName = "tagIRCheckSecurityCardResult";
    static constexpr auto Fields() {
        using T = tagIRCheckSecurityCardResult;
        return std::tuple{Field("Type", &T::Type), Field("SubType", &T::SubType), Field("Value", &T::Value),
                          String("AccIDLen", &T::AccIDLen, "AccID", &T::AccID), String("TextLen", &T::TextLen, "Text", &T::Text)};
    }
};

// Unlike the other records with a text, this one has no account ID field. The part before the text
// is therefore constant, 2 + 4 + 4 + 1 + 4 + 4 = 19 bytes, with TextLen at byte 19 and the text
// from byte 20.
struct tagIRMttDelCoinReply : Record<tagIRMttDelCoinReply> {
    static constexpr uint8_t kType = 3, kSubType = 5;
    uint8_t Type = kType, SubType = kSubType;
    uint32_t Value1 = 0, Value2 = 0;
    uint8_t Value3 = 0;
    uint32_t Value4 = 0, Value5 = 0;
    uint8_t TextLen = 0;
    std::string Text;

    static constexpr const char* kName = "tagIRMttDelCoinReply";
    static constexpr auto Fields() {
        using T = tagIRMttDelCoinReply;
        return std::tuple{Field("Type", &T::Type),     Field("SubType", &T::SubType), Field("Value1", &T::Value1),
                          Field("Value2", &T::Value2), Field("Value3", &T::Value3),   Field("Value4", &T::Value4),
                          Field("Value5", &T::Value5), String("TextLen", &T::TextLen, "Text", &T::Text)};
    }
};

// One function the interface server offers.
struct tagIRServerFunc : Record<tagIRServerFunc> {
    // A list element without type or sub-type, meaningful inside tagIRRegServerFunc. Its size
    // varies with the name, so finding one element means decoding those before it.
    uint8_t NameLen = 0;
    std::string Name;

    static constexpr const char* kName = "tagIRServerFunc";
    static constexpr auto Fields() { return std::tuple{String("NameLen", &tagIRServerFunc::NameLen, "Name", &tagIRServerFunc::Name)}; }
};

// Lists the functions being registered, at most 255 because Count is one byte. Two functions with
// names of 3 and 5 bytes make 3 + 4 + 6 = 13 bytes. tagIServerRegFuncResult is the reply.
struct tagIRRegServerFunc : Record<tagIRRegServerFunc> {
    static constexpr uint8_t kType = 16, kSubType = 2;
    uint8_t Type = kType, SubType = kSubType;
    uint8_t Count = 0;
    std::vector<tagIRServerFunc> Funcs;

    static constexpr const char* kName = "tagIRRegServerFunc";
    static constexpr auto Fields() {
        using T = tagIRRegServerFunc;
        return std::tuple{Field("Type", &T::Type), Field("SubType", &T::SubType), Array("Count", &T::Count, "Funcs", &T::Funcs)};
    }
};

#pragma pack(push, 1)
// Records of a fixed size, read by copy when the packet holds them.
struct tagIRGetPlayerCnt : FixedRecord<tagIRGetPlayerCnt> {
    // The pair 1/6 is also the one tagIServerPlayer goes out with, so the same two bytes mean a
    // 3-byte message coming in and a list of maps going out.
    static constexpr uint8_t kType = 1, kSubType = 6;
    uint8_t Type = kType, SubType = kSubType;
    uint8_t Value = 0;

    static constexpr const char* kName = "tagIRGetPlayerCnt";
    static constexpr auto Fields() {
        using T = tagIRGetPlayerCnt;
        return std::tuple{Field("Type", &T::Type), Field("SubType", &T::SubType), Field("Value", &T::Value)};
    }
};
// A fixed record's memory is its wire image, so a padding byte or a widened member would shift
// what follows. The assertion turns such a change into a build error.
static_assert(sizeof(tagIRGetPlayerCnt) == 3);

// The 5 bytes after the pair are kept as one block, with no layout for them given here; code that
// needs single values must pick them out itself.
struct tagIRServerLoginResult : FixedRecord<tagIRServerLoginResult> {
    static constexpr uint8_t kType = 1, kSubType = 16;
    uint8_t Type = kType, SubType = kSubType;
    uint8_t Data[5] = {};

    static constexpr const char* kName = "tagIRServerLoginResult";
    static constexpr auto Fields() {
        using T = tagIRServerLoginResult;
        return std::tuple{Field("Type", &T::Type), Field("SubType", &T::SubType), Field("Data", &T::Data)};
    }
};
static_assert(sizeof(tagIRServerLoginResult) == 7);

// Has the same 3 bytes as tagIRGetPlayerCnt; the sub-type, 17 against 6, is the difference.
struct tagIRAllPlayerTransfer : FixedRecord<tagIRAllPlayerTransfer> {
    static constexpr uint8_t kType = 1, kSubType = 17;
    uint8_t Type = kType, SubType = kSubType;
    uint8_t Value = 0;

    static constexpr const char* kName = "tagIRAllPlayerTransfer";
    static constexpr auto Fields() {
        using T = tagIRAllPlayerTransfer;
        return std::tuple{Field("Type", &T::Type), Field("SubType", &T::SubType), Field("Value", &T::Value)};
    }
};
static_assert(sizeof(tagIRAllPlayerTransfer) == 3);

// The third record with this 3-byte shape. It has no account ID, so nothing in it limits the
// message to one account.
struct tagIRClearPlayerGrade : FixedRecord<tagIRClearPlayerGrade> {
    static constexpr uint8_t kType = 1, kSubType = 23;
    uint8_t Type = kType, SubType = kSubType;
    uint8_t Value = 0;

    static constexpr const char* kName = "tagIRClearPlayerGrade";
    static constexpr auto Fields() {
        using T = tagIRClearPlayerGrade;
        return std::tuple{Field("Type", &T::Type), Field("SubType", &T::SubType), Field("Value", &T::Value)};
    }
};
static_assert(sizeof(tagIRClearPlayerGrade) == 3);

// Keeps its 13 bytes undivided. As byte arrays need no alignment, packing adds nothing here: 2 +
// 13 = 15.
struct tagIRMttPlayerCoin : FixedRecord<tagIRMttPlayerCoin> {
    static constexpr uint8_t kType = 3, kSubType = 4;
    uint8_t Type = kType, SubType = kSubType;
    uint8_t Data[13] = {};

    static constexpr const char* kName = "tagIRMttPlayerCoin";
    static constexpr auto Fields() {
        using T = tagIRMttPlayerCoin;
        return std::tuple{Field("Type", &T::Type), Field("SubType", &T::SubType), Field("Data", &T::Data)};
    }
};
static_assert(sizeof(tagIRMttPlayerCoin) == 15);

// The largest received record of fixed size, 2 + 57 = 59 bytes, again with its content left as one
// block.
struct tagIRMttCashResult : FixedRecord<tagIRMttCashResult> {
    static constexpr uint8_t kType = 3, kSubType = 6;
    uint8_t Type = kType, SubType = kSubType;
    uint8_t Data[57] = {};

    static constexpr const char* kName = "tagIRMttCashResult";
    static constexpr auto Fields() {
        using T = tagIRMttCashResult;
        return std::tuple{Field("Type", &T::Type), Field("SubType", &T::SubType), Field("Data", &T::Data)};
    }
};
static_assert(sizeof(tagIRMttCashResult) == 59);

// The pair is the whole message, with nothing to decode after it.
struct tagInterfaceHeartBeat : FixedRecord<tagInterfaceHeartBeat> {
    static constexpr uint8_t kType = 16, kSubType = 1;
    uint8_t Type = kType, SubType = kSubType;

    static constexpr const char* kName = "tagInterfaceHeartBeat";
    static constexpr auto Fields() {
        return std::tuple{Field("Type", &tagInterfaceHeartBeat::Type), Field("SubType", &tagInterfaceHeartBeat::SubType)};
    }
};
static_assert(sizeof(tagInterfaceHeartBeat) == 2);

// ---- sent to the interface server ----------------------------------------------------------

struct tagIServerMapPlayer : FixedRecord<tagIServerMapPlayer> {
    // An element of tagIServerPlayer::Maps, hence without type or sub-type. At a constant 12 bytes
    // each, n maps add 12 * n bytes.
    uint32_t MapID = 0;
    int32_t Players = 0;
    int32_t PeakPlayers = 0;

    static constexpr const char* kName = "tagIServerMapPlayer";
    static constexpr auto Fields() {
        using T = tagIServerMapPlayer;
        return std::tuple{Field("MapID", &T::MapID), Field("Players", &T::Players), Field("PeakPlayers", &T::PeakPlayers)};
    }
};
static_assert(sizeof(tagIServerMapPlayer) == 12);

// The answer to a function registration.
struct tagIServerRegFuncResult : FixedRecord<tagIServerRegFuncResult> {
    // The reply is sent as 16/1 although the registration arrives as 16/2. Coming in, 16/1 is the
    // heartbeat, so the direction matters when reading a packet dump.
    uint8_t Type = 16, SubType = 1;
    uint8_t Result = 0;

    static constexpr const char* kName = "tagIServerRegFuncResult";
    static constexpr auto Fields() {
        using T = tagIServerRegFuncResult;
        return std::tuple{Field("Type", &T::Type), Field("SubType", &T::SubType), Field("Result", &T::Result)};
    }
};
static_assert(sizeof(tagIServerRegFuncResult) == 3);

// ---- to the data server, the map server and the client ----------------------------------------

// A card top-up for the data server's coin log; texts are cut to keep their terminator.
struct tagDBPlayerSaveCoinLog : FixedRecord<tagDBPlayerSaveCoinLog> {
    // A static constant takes no room in the record: the 127 bytes are 4 + 65 + 4 + 50 + 4. The
    // sub-type travels in the wrapping record instead.
    static constexpr uint8_t kLogSubType = 52;  // as a tagBDStringTypeSend
    uint8_t Reserved[4] = {};
    // Room for 64 characters and the closing zero, while a received account ID may have up to 255.
    char AccID[65] = {};
    // Starts at offset 4 + 65 = 69, which isn't a multiple of 4. Without the packing, the compiler
    // would insert 3 bytes here and move the log text.
    int32_t Value = 0;
    // Holds 49 characters and the closing zero; the array starts zeroed, so a shorter text stays
    // terminated.
    char Log[50] = {};
    uint8_t Tail[4] = {};

    static constexpr const char* kName = "tagDBPlayerSaveCoinLog";
    static constexpr auto Fields() {
        using T = tagDBPlayerSaveCoinLog;
        return std::tuple{Field("Reserved", &T::Reserved), Field("AccID", &T::AccID), Field("Value", &T::Value),
                          Field("Log", &T::Log), Field("Tail", &T::Tail)};
    }
};
static_assert(sizeof(tagDBPlayerSaveCoinLog) == 127);

// The player's coin balance, for the map server.
struct tagIMapServerPlayerCoin : FixedRecord<tagIMapServerPlayerCoin> {
    // A single type byte with no sub-type, which puts Coin at offset 1. Packing keeps the record
    // at 5 bytes where normal alignment would give 8.
    uint8_t Type = 11;
    int32_t Coin = 0;

    static constexpr const char* kName = "tagIMapServerPlayerCoin";
    static constexpr auto Fields() {
        return std::tuple{Field("Type", &tagIMapServerPlayerCoin::Type), Field("Coin", &tagIMapServerPlayerCoin::Coin)};
    }
};
static_assert(sizeof(tagIMapServerPlayerCoin) == 5);

// Client messages.
struct tagIClientSaveCard : FixedRecord<tagIClientSaveCard> {
    // Four single bytes come first, so the two 32-bit values land on offsets 4 and 8 and the 12
    // bytes would be the same without packing. The account is left out of the message.
    uint8_t Cmd = 1, SubCmd = 24;
    uint8_t CardType = 0;
    uint8_t Value = 0;
    int32_t CurrentCoin = 0;
    int32_t CardPoint = 0;

    static constexpr const char* kName = "tagIClientSaveCard";
    static constexpr auto Fields() {
        using T = tagIClientSaveCard;
        return std::tuple{Field("Cmd", &T::Cmd),     Field("SubCmd", &T::SubCmd),           Field("CardType", &T::CardType),
                          Field("Value", &T::Value), Field("CurrentCoin", &T::CurrentCoin), Field("CardPoint", &T::CardPoint)};
    }
};
static_assert(sizeof(tagIClientSaveCard) == 12);

// A one-byte result to the client (password change, GM letter).
struct tagIClientResult : FixedRecord<tagIClientResult> {
    // One struct serves several messages, so both command bytes default to 0 and the sender has to
    // set them for each use.
    uint8_t Cmd = 0, SubCmd = 0;
    uint8_t Result = 0;

    static constexpr const char* kName = "tagIClientResult";
    static constexpr auto Fields() {
        using T = tagIClientResult;
        return std::tuple{Field("Cmd", &T::Cmd), Field("SubCmd", &T::SubCmd), Field("Result", &T::Result)};
    }
};
static_assert(sizeof(tagIClientResult) == 3);
#pragma pack(pop)

// Reports the online figures in total and by map. The part before the list is 2 + 4 + 4 + 2 = 12
// bytes and each map adds 12, so three maps make 48 bytes.
struct tagIServerPlayer : Record<tagIServerPlayer> {
    uint8_t Type = 1, SubType = 6;
    int32_t PlayerCount = 0;
    int32_t PeakOnline = 0;
    // 16 bits describe at most 65535 maps; the count and the length of Maps must agree, or the
    // reader would stop at the wrong place.
    uint16_t MapCount = 0;
    std::vector<tagIServerMapPlayer> Maps;

    static constexpr const char* kName = "tagIServerPlayer";
    static constexpr auto Fields() {
        using T = tagIServerPlayer;
        return std::tuple{Field("Type", &T::Type),           Field("SubType", &T::SubType), Field("PlayerCount", &T::PlayerCount),
                          Field("PeakOnline", &T::PeakOnline), Array("MapCount", &T::MapCount, "Maps", &T::Maps)};
    }
};

// One entry of tagIOnlinePlayerInfo, taking 1 + the account ID's length + 2 bytes.
struct tagICurrentPlayerInfo : Record<tagICurrentPlayerInfo> {
    uint8_t AccIDLen = 0;
    std::string AccID;
    // Narrower than the 32-bit level in PlayerWatchRow: a level above 65535 would lose its upper
    // bits here.
    uint16_t LV = 0;

    static constexpr const char* kName = "tagICurrentPlayerInfo";
    static constexpr auto Fields() {
        using T = tagICurrentPlayerInfo;
        return std::tuple{String("AccIDLen", &T::AccIDLen, "AccID", &T::AccID), Field("LV", &T::LV)};
    }
};

// Lists online players by account and level. Two players with account IDs of 4 and 6 bytes give 4
// + 7 + 9 = 20 bytes. The pair 1/16 is tagIRServerLoginResult when it comes from the other side.
struct tagIOnlinePlayerInfo : Record<tagIOnlinePlayerInfo> {
    uint8_t Type = 1, SubType = 16;
    // Limits one record to 65535 players, a bound whoever fills the list has to keep.
    uint16_t Count = 0;
    std::vector<tagICurrentPlayerInfo> Players;

    static constexpr const char* kName = "tagIOnlinePlayerInfo";
    static constexpr auto Fields() {
        using T = tagIOnlinePlayerInfo;
        return std::tuple{Field("Type", &T::Type), Field("SubType", &T::SubType), Array("Count", &T::Count, "Players", &T::Players)};
    }
};

}  // namespace MMORPG
