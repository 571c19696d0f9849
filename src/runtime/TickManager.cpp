#include "runtime/TickManager.h"

#include "runtime/Clock.h"
#include "runtime/Log.h"

namespace MMORPG {

TickObj::TickObj() : m_Last(GetTickMs()) {}

void TickObj::Reset() { m_Last = GetTickMs(); }

bool TickObj::IsDue(uint32_t now) {
    if (m_Interval == 0) return true;
    if (!TickAfter(now, m_Last)) return false;
    if (TickDiff(now, m_Last) <= m_Interval) return false;
    m_Last = now;
    return true;
}

bool TickObj::IsDue() { return IsDue(GetTickMs()); }

TickManager::TickManager() { m_Ticks.reserve(10); }

void TickManager::SetTick(int type, uint32_t intervalMs) {
    while (type >= 0 && GetCount() <= type) m_Ticks.push_back(std::make_unique<TickObj>());
    if (TickObj* tick = GetTick(type)) tick->SetInterval(intervalMs);
}

TickObj* TickManager::GetTick(int type) {
    if (type < 0 || type >= GetCount()) {
        GetLog()->Error("TickManager::GetTick 错误 : TickType = %d", type);
        return nullptr;
    }
    return m_Ticks[static_cast<size_t>(type)].get();
}

}  // namespace MMORPG
