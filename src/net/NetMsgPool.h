#pragma once
// Message records for one engine, reused: a record goes back to the pool when the
// listener has taken its message, so the warm path allocates nothing. At most
// kMaxFree rest; beyond them a record given back is deleted, so the records a
// surge made (4 KiB each) do not stay for the life of the process.
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "net/QZNetDefine.h"

namespace MMORPG {

class NetMsgPool {
public:
    static constexpr size_t kMaxFree = 64;  // 256 KiB an engine: the records a steady line has out at once

    NetMsgPool() = default;
    NetMsgPool(const NetMsgPool&) = delete;
    NetMsgPool& operator=(const NetMsgPool&) = delete;

    // A record from the free list, or a new one when the list is empty.
    QZNetMsg* Acquire();
    void Release(QZNetMsg* msg);

    size_t Count() const;
    size_t FreeCount() const;

private:
    mutable std::mutex m_Lock;
    std::vector<std::unique_ptr<QZNetMsg>> m_All;
    std::vector<QZNetMsg*> m_Free;
};

}  // namespace MMORPG
