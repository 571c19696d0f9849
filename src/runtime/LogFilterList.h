#pragma once
// The console's log filter: five tick boxes, each letting one group of levels
// into the log files. Ticking or unticking an item sends the whole set.
#include <array>
#include <cstdint>
#include <string_view>

#include "runtime/Log.h"

namespace MMORPG {

class LogFilterList {
public:
    static constexpr std::array<std::string_view, 5> kItems = {"Debug Log", "Frm Log", "Warning", "Error log",
                                                               "Fatal Log"};

    // All items start ticked; nothing is sent until the operator changes one.
    explicit LogFilterList(LogObject& log = *GetLog());
    LogFilterList(const LogFilterList&) = delete;
    LogFilterList& operator=(const LogFilterList&) = delete;

    // Ticks or unticks item `index` and sends the resulting set; false when the
    // index is out of range.
    bool SetTicked(int index, bool ticked);
    bool IsTicked(int index) const;
    // Bit i + 1 set for every ticked item i.
    uint8_t Bits() const;

private:
    LogObject& m_Log;
    std::array<bool, kItems.size()> m_Ticked;
};

}  // namespace MMORPG
