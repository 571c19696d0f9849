/*
 * Gates periodic work by comparing the current tick with the last opening; TickManager creates the
 * gates and finds them by number.
 */
#include "runtime/TickManager.h"

#include <algorithm>

#include "runtime/Clock.h"
#include "runtime/Log.h"

namespace MMORPG {

TickObj::TickObj() : m_Last(GetTickMs()) {}

void TickObj::Reset() { m_Last = GetTickMs(); }

bool TickObj::IsDue(uint32_t now) {
    if (m_Interval == 0) return true;
    if (!TickAfter(now, m_Last)) return false;
    // With interval 1000, a gate opens after 1001 ms by default, and after 1000 with
    // m_OpensAtInterval set.
    if (TickDiff(now, m_Last) + (m_OpensAtInterval ? 1 : 0) <= m_Interval) return false;
    m_Last = now;
    return true;
}

uint32_t TickObj::MsUntilDue(uint32_t now) const {
    // Mirrors IsDue: by default 1000 gives 1001, so 400 ms after opening 601 remain. A `now`
    // before the last opening counts as 0 passed.
    const uint32_t due = m_Interval + (m_OpensAtInterval ? 0 : 1);
    const uint32_t passed = TickAfter(now, m_Last) ? TickDiff(now, m_Last) : 0;
    return passed >= due ? 1 : std::max<uint32_t>(1, due - passed);
}

bool TickObj::IsDue() { return IsDue(GetTickMs()); }

TickManager::TickManager() { m_Ticks.reserve(10); }

void TickManager::SetTick(int type, uint32_t intervalMs) {
    while (type >= 0 && GetCount() <= type) m_Ticks.push_back(std::make_unique<TickObj>());
    // A negative type creates nothing; GetTick logs it and no interval is set.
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
