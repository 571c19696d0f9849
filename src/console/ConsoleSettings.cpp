/*
 * Holds the console's settings in two config objects, one per file, driven by the two definition
 * tables. Open has to run before the values mean anything: it reads the files and then declares
 * the tables' keys. The getters look a key up through Find, which yields both the object to ask
 * and the default to fall back on, while Set changes memory only until Save.
 */
#include "console/ConsoleSettings.h"

#include <cstdlib>

#include "runtime/Log.h"

namespace MMORPG {

ConsoleSettings::ConsoleSettings(std::string folder)
    : m_Folder(std::move(folder)), m_Server(CreateConfig()), m_Config(CreateConfig()) {}

// Both results are taken before they are combined, so a failure of the first file does not skip
// the second, and the keys are defined either way. Save works alike.
bool ConsoleSettings::Open() {
    const bool serverOk = m_Server->Open(m_Folder + kServerIni, kSection);
    const bool configOk = m_Config->Open(m_Folder + kConfigIni, kSection);
    DefineAll(*m_Server, kServerIniSettings);
    DefineAll(*m_Config, kConfigIniSettings);
    return serverOk && configOk;
}

bool ConsoleSettings::Save() {
    const bool serverOk = m_Server->Save();
    const bool configOk = m_Config->Save();
    return serverOk && configOk;
}

void ConsoleSettings::DefineAll(KvConfig& config, std::span<const SettingDef> defs) {
    for (const SettingDef& d : defs) {
        const std::string key(d.key);
        switch (d.type) {
            case EKvType::Bool: config.DefineBool(key, d.number != 0); break;
            case EKvType::Int: config.DefineInt(key, d.number); break;
            case EKvType::Text: config.DefineString(key, std::string(d.text)); break;
            case EKvType::Unknown: break;
        }
    }
}

ConsoleSettings::Found ConsoleSettings::Find(std::string_view key) const {
    for (const SettingDef& d : kServerIniSettings)
        if (d.key == key) return {m_Server.get(), &d};
    for (const SettingDef& d : kConfigIniSettings)
        if (d.key == key) return {m_Config.get(), &d};
    // Found has no value for a missing key, so the process ends here. Keys that come from outside
    // should go through Definition or Set, which report an unknown one.
    GetLog()->Fatal("ConsoleSettings: no setting named %s", std::string(key));
    std::abort();
}

const SettingDef* ConsoleSettings::Definition(std::string_view key) {
    for (const SettingDef& d : kServerIniSettings)
        if (d.key == key) return &d;
    for (const SettingDef& d : kConfigIniSettings)
        if (d.key == key) return &d;
    return nullptr;
}

// Only the argument that fits the key's type is used; the other is ignored. A bool key given 5 is
// stored as true, and an int is stored without a range check.
bool ConsoleSettings::Set(std::string_view key, int32_t number, const std::string& text) {
    const SettingDef* def = Definition(key);
    if (!def) return false;
    const bool inServerIni = def >= kServerIniSettings.data() && def < kServerIniSettings.data() + kServerIniSettings.size();
    KvConfig& config = inServerIni ? *m_Server : *m_Config;
    const std::string name(key);
    switch (def->type) {
        case EKvType::Bool: config.WriteBool(name, number != 0); break;
        case EKvType::Int: config.WriteInt(name, number); break;
        case EKvType::Text: config.WriteString(name, text); break;
        case EKvType::Unknown: return false;
    }
    return true;
}

int32_t ConsoleSettings::Int(std::string_view key) const {
    const Found f = Find(key);
    return f.config->ReadInt(std::string(key), f.def->number);
}

bool ConsoleSettings::Bool(std::string_view key) const {
    const Found f = Find(key);
    return f.config->ReadBool(std::string(key), f.def->number != 0);
}

std::string ConsoleSettings::Text(std::string_view key) const {
    const Found f = Find(key);
    return f.config->ReadString(std::string(key), std::string(f.def->text));
}

}  // namespace MMORPG
