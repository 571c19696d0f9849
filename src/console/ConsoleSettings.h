#pragma once
// The console's two settings files, section "VornServer", each through one
// settings object. Every key is declared once, in the tables below, with its
// type and default; opening defines them all, so the next Save writes both
// files back with every key. Keys are named like the console edits that show them.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "runtime/KvConfig.h"

namespace MMORPG {

struct SettingDef {
    std::string_view key;
    EKvType type;
    int32_t number;         // default of a bool (0 or 1) or int key
    std::string_view text;  // default of a text key
};

constexpr SettingDef BoolSetting(std::string_view key, bool def) { return {key, EKvType::Bool, def ? 1 : 0, {}}; }
constexpr SettingDef IntSetting(std::string_view key, int32_t def) { return {key, EKvType::Int, def, {}}; }
constexpr SettingDef TextSetting(std::string_view key, std::string_view def) { return {key, EKvType::Text, 0, def}; }

constexpr int32_t kNoEngineLimit = 2000000000;

// "VornRazozIdaziz.ini"
inline constexpr std::array kServerIniSettings = {
    TextSetting("edtCenterGateServerIP", "127.0.0.1"),
    TextSetting("edtMutexSign", "VoraVureve"),
};

// "Config/Config.ini"
inline constexpr std::array kConfigIniSettings = {
    IntSetting("edtRunGatePort", 19000),
    IntSetting("edtRunGateThreadNum", 10),
    IntSetting("edt_MapPort", 19001),
    IntSetting("cbb_MapThreadNum", 350),
    IntSetting("edtCenterGateServerPort", 19008),
    IntSetting("edtMaxClientCount", 1500),
    IntSetting("edtPlayerLoginQueueCount", 500),
    IntSetting("edtRefreshPlayerQueueInterval", 5000),
    IntSetting("edtMaxRungatePack", 256),
    // Hard cap on one connection's unsent bytes, both listeners (engine option 9).
    IntSetting("edtMaxUnsentMiB", 64),
    IntSetting("edtServerSupportTime", 300),
    IntSetting("edtServerNO", 0),
    BoolSetting("cbDebugModule", false),
    IntSetting("edtLineNO", 1),
    BoolSetting("btEnableWatch", false),
    IntSetting("edtGateServerMaxSendMsgQueueCount", kNoEngineLimit),
    IntSetting("edtGateServerRefuseConnectBySendQueue", kNoEngineLimit),
    IntSetting("edtGateServerRefuseConnectByRecvQueue", kNoEngineLimit),
    IntSetting("edtGateServerHackAttackValue", kNoEngineLimit),
    IntSetting("edtMapServerMaxSendMsgQueueCount", kNoEngineLimit),
    IntSetting("edtMapServerRefuseConnectBySendQueue", kNoEngineLimit),
    IntSetting("edtMapServerRefuseConnectByRecvQueue", kNoEngineLimit),
    IntSetting("edtMapServerHackAttackValue", kNoEngineLimit),
    TextSetting("edtSSIP", "127.0.0.1"),
    IntSetting("edtSSPort", 21888),
    // The status-server link is built in and off unless this is set.
    BoolSetting("edtSSEnable", false),
};

class ConsoleSettings {
public:
    static constexpr const char* kServerIni = "VornRazozIdaziz.ini";
    static constexpr const char* kConfigIni = "Config/Config.ini";
    static constexpr const char* kSection = "VornServer";

    // `folder` is the instance folder with a trailing '/', or empty for the
    // working directory.
    explicit ConsoleSettings(std::string folder = {});
    ConsoleSettings(const ConsoleSettings&) = delete;
    ConsoleSettings& operator=(const ConsoleSettings&) = delete;

    // Opens both files and defines every key of the tables. False, with a log
    // line, when a file exists but cannot be read: running on defaults would
    // silently ignore the operator's settings.
    bool Open();
    // Writes both files; false when either could not be written.
    bool Save();

    KvConfig& Server() { return *m_Server; }
    KvConfig& Config() { return *m_Config; }

    // The value of a key of either table, or the table's default when the
    // file holds no valid value. A key of no table is a programming error.
    int32_t Int(std::string_view key) const;
    bool Bool(std::string_view key) const;
    std::string Text(std::string_view key) const;

    // The key's definition in either table, or null.
    static const SettingDef* Definition(std::string_view key);
    // Sets a key in memory as its type says (a bool from `number` != 0);
    // Save writes the files. False, changing nothing, for a key of no table.
    bool Set(std::string_view key, int32_t number, const std::string& text);

private:
    struct Found {
        const KvConfig* config;
        const SettingDef* def;
    };
    Found Find(std::string_view key) const;
    static void DefineAll(KvConfig& config, std::span<const SettingDef> defs);

    std::string m_Folder;
    std::unique_ptr<KvConfig> m_Server;
    std::unique_ptr<KvConfig> m_Config;
};

}  // namespace MMORPG
