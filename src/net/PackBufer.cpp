#include "net/PackBufer.h"

#include <cstring>

#include "net/SourceText.h"
#include "runtime/Log.h"

namespace MMORPG {

PackBufer::PackBufer(int capacity) {
    if (capacity > 65536) GetLog()->Warn("%s Huge Packet Len:%d", SourceText(), capacity);
    m_Storage.assign(capacity > 0 ? static_cast<size_t>(capacity) : 0, 0);
}

// Bytes past m_Used are still zero from the last clear, so zeroing the used
// part leaves the whole storage zeroed.
void PackBufer::Clear() {
    std::memset(m_Storage.data(), 0, static_cast<size_t>(m_Used));
    m_Used = 0;
}

bool PackBufer::Append(const void* bytes, int n) {
    if (n < 0 || static_cast<int64_t>(n) + m_Used >= static_cast<int64_t>(GetCapacity()) - 1) return false;
    if (n > 0) std::memcpy(m_Storage.data() + m_Used, bytes, static_cast<size_t>(n));
    m_Used += n;
    return true;
}

}  // namespace MMORPG
