#pragma once
// A fixed-capacity byte buffer in which the stream writers gather frames
// before one write. It never holds more than capacity - 2 bytes.
#include <cstdint>
#include <vector>

namespace MMORPG {

class PackBufer {
public:
    explicit PackBufer(int capacity);
    PackBufer(const PackBufer&) = delete;
    PackBufer& operator=(const PackBufer&) = delete;

    void Clear();
    // Copies `n` bytes in; false (and nothing copied) when they do not fit.
    bool Append(const void* bytes, int n);

    const uint8_t* GetData() const { return m_Storage.data(); }
    int GetUsed() const { return m_Used; }
    int GetCapacity() const { return static_cast<int>(m_Storage.size()); }
    bool IsEmpty() const { return m_Used == 0; }

private:
    std::vector<uint8_t> m_Storage;
    int32_t m_Used = 0;
};

}  // namespace MMORPG
