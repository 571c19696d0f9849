/*
 * Keeps one flag per filter item and, on each accepted change, packs them into a level mask for
 * the log object.
 */
#include "runtime/LogFilterList.h"

namespace MMORPG {

LogFilterList::LogFilterList(LogObject& log) : m_Log(log) { m_Ticked.fill(true); }

bool LogFilterList::SetTicked(int index, bool ticked) {
    if (index < 0 || index >= static_cast<int>(m_Ticked.size())) return false;
    m_Ticked[static_cast<size_t>(index)] = ticked;
    m_Log.SetLevelFilter(Bits());
    return true;
}

bool LogFilterList::IsTicked(int index) const {
    return index >= 0 && index < static_cast<int>(m_Ticked.size()) && m_Ticked[static_cast<size_t>(index)];
}

uint8_t LogFilterList::Bits() const {
    uint8_t bits = 0;
    // Bit 0 stays clear: five ticked items give 0x3E, item 0 alone gives 0x02.
    for (size_t i = 0; i < m_Ticked.size(); ++i)
        if (m_Ticked[i]) bits |= static_cast<uint8_t>(1u << (i + 1));
    return bits;
}

}  // namespace MMORPG
