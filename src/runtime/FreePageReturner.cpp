/*
 * Runs a callback at most once per interval of the caller's clock; the first run comes a full
 * interval after construction, not at once.
 */
#include "runtime/FreePageReturner.h"

#include <malloc.h>

#include "runtime/Clock.h"

namespace MMORPG {

FreePageReturner::FreePageReturner(uint32_t nowMs, std::function<void()> giveBack, uint32_t everyMs)
    : m_GiveBack(giveBack ? std::move(giveBack) : [] { malloc_trim(0); }), m_EveryMs(everyMs), m_LastMs(nowMs) {}

bool FreePageReturner::Tick(uint32_t nowMs) {
    if (TickDiff(nowMs, m_LastMs) < m_EveryMs) return false;
    m_LastMs = nowMs;
    m_GiveBack();
    return true;
}

}  // namespace MMORPG
