#pragma once
// Loads the optional status request library and hands it the requests that
// the route server does not answer itself. Absent by default: then every
// such request goes on to the status script.
//
// Threads: Load and Unload on the console thread while the link's worker
// does not run; OnRequest on the worker.
#include <string>

#include "packet/MMORPGPacket.h"
#include "status/StatusCommonLogicApi.h"

namespace MMORPG {

class SSProcessDLLLoad {
public:
    static constexpr const char* kLibraryName = "libStatusCommonLogic.so";

    SSProcessDLLLoad() = default;
    ~SSProcessDLLLoad() { Unload(); }
    SSProcessDLLLoad(const SSProcessDLLLoad&) = delete;
    SSProcessDLLLoad& operator=(const SSProcessDLLLoad&) = delete;

    // Loads the library from `folder` (with a trailing '/'; default: the
    // executable's folder) and gives it `send` with `link`. False when already
    // loaded or when there is no library there.
    bool Load(StatusSendPackFunc send, void* link, const std::string& folder = {});
    // True only when the library is loaded, exports OnStatusRequest and answered the packet.
    bool OnRequest(const MMORPGPacket& packet);
    void Unload();
    bool IsLoaded() const { return m_Library != nullptr; }

private:
    SetPackSendFuncProc m_SetPackSendFunc = nullptr;
    OnStatusRequestProc m_OnStatusRequest = nullptr;
    void* m_Library = nullptr;
};

}  // namespace MMORPG
