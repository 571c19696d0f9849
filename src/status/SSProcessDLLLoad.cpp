/*
 * Loads an optional shared library and passes status requests to it. Load looks up two C functions
 * and hands the send function and link to one; OnRequest calls the other, and Unload resets
 * everything so that Load can run again.
 */
#include "status/SSProcessDLLLoad.h"

#include <dlfcn.h>

#include "runtime/CompanionPrograms.h"
#include "runtime/Log.h"

namespace MMORPG {

bool SSProcessDLLLoad::Load(StatusSendPackFunc send, void* link, const std::string& folder) {
    if (m_Library != nullptr) return false;
    // Folder and name are joined as they stand, with no separator added.
    const std::string path = (folder.empty() ? ExecutableDir() : folder) + kLibraryName;
    m_Library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_Library == nullptr) return false;  // the usual case: no library, requests go to the script
    // Either function may be missing without failing the load, so each pointer is tested before
    // use.
    m_SetPackSendFunc = reinterpret_cast<SetPackSendFuncProc>(::dlsym(m_Library, "SetPackSendFunc"));
    m_OnStatusRequest = reinterpret_cast<OnStatusRequestProc>(::dlsym(m_Library, "OnStatusRequest"));
    GetLog()->Info("SSProcessDLLLoad loaded %s (SetPackSendFunc %s, OnStatusRequest %s)", path,
                   m_SetPackSendFunc ? "found" : "missing", m_OnStatusRequest ? "found" : "missing");
    if (m_SetPackSendFunc) m_SetPackSendFunc(send, link);
    return true;
}

bool SSProcessDLLLoad::OnRequest(const MMORPGPacket& packet) {
    if (m_Library == nullptr || m_OnStatusRequest == nullptr) return false;
    const tagPackHead& head = packet.GetPackHead();
    // Any nonzero result counts as answered.
    return m_OnStatusRequest(&head, static_cast<int>(sizeof head), packet.GetData(), packet.GetLength()) != 0;
}

void SSProcessDLLLoad::Unload() {
    if (m_Library != nullptr) ::dlclose(m_Library);
    // Cleared along with both pointers, because they point into the closed library.
    m_Library = nullptr;
    m_SetPackSendFunc = nullptr;
    m_OnStatusRequest = nullptr;
}

}  // namespace MMORPG
