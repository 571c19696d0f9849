#pragma once
// The console's thread list as a view model: five columns, one row per
// registered worker, produced on demand from the registry.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/ThreadManager.h"

namespace MMORPG {

struct ThreadRow {
    std::string caption;                // the worker's name, "ERROR" when it is gone
    std::vector<std::string> subItems;  // thread id, CPU %, kernel CPU %, state text
};

class ThreadManagerView {
public:
    static constexpr std::array<std::string_view, 5> kColumns = {"Thread Name", "Thread ID", "CPU Useage",
                                                                 "Kernel CPU Useage", "Thread State"};

    explicit ThreadManagerView(const ThreadManager& manager = ThreadManager::Instance()) : m_Manager(manager) {}
    ThreadManagerView(const ThreadManagerView&) = delete;
    ThreadManagerView& operator=(const ThreadManagerView&) = delete;

    // The view of the process-wide registry, created on first use.
    static ThreadManagerView& Instance();

    int GetCount() const { return m_Manager.GetCount(); }
    ThreadRow Row(int index) const;

private:
    const ThreadManager& m_Manager;
};

}  // namespace MMORPG
