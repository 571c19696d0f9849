#pragma once
// A micro-process manager whose processes all run one body written in the
// test (the body tells the processes apart by GetIndex).
#include <functional>

#include "core/CMicroProcessManager.h"

namespace MMORPG {

class ScriptedManager {
public:
    using Body = std::function<void(CMicroProcess&)>;

    explicit ScriptedManager(Body body) : m_Body(std::move(body)) {
        manager.SetOnProcessStart([this](CMicroProcess* p) { m_Body(*p); });
    }

    CMicroProcess& operator[](int index) { return *manager.GetProcess(index); }
    void Passes(int count) {
        for (int i = 0; i < count; ++i) manager.RunOnce();
    }

private:
    Body m_Body;  // declared first: the manager's last passes still run it

public:
    CMicroProcessManager manager;
};

}  // namespace MMORPG
