#include "console/ConsoleCommands.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <stdexcept>

#include "console/TBalanceServerMainFrm.h"
#include "runtime/Log.h"

namespace MMORPG {
namespace {

struct ActionName {
    EConsoleAction action;
    std::string_view name;
};
constexpr std::array<ActionName, 6> kActionNames = {{
    {EConsoleAction::Start, "start"},
    {EConsoleAction::Stop, "stop"},
    {EConsoleAction::Save, "save"},
    {EConsoleAction::Apply, "apply"},
    {EConsoleAction::ApplyIocpGate, "apply-iocp-gate"},
    {EConsoleAction::ApplyIocpMap, "apply-iocp-map"},
}};

}  // namespace

std::string_view ConsoleActionName(EConsoleAction action) {
    for (const ActionName& a : kActionNames)
        if (a.action == action) return a.name;
    return "?";
}

std::optional<EConsoleAction> ConsoleActionByName(std::string_view name) {
    for (const ActionName& a : kActionNames)
        if (a.name == name) return a.action;
    return std::nullopt;
}

ConsoleCommandQueue::ConsoleCommandQueue() : m_EventFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (m_EventFd < 0) throw std::runtime_error("ConsoleCommandQueue: eventfd failed");
}

ConsoleCommandQueue::~ConsoleCommandQueue() { ::close(m_EventFd); }

bool ConsoleCommandQueue::Push(ConsoleCommand command) {
    {
        std::lock_guard lock(m_Mutex);
        if (m_Pending.size() >= kMaxPending) return false;
        m_Pending.push_back(std::move(command));
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_EventFd, &one, sizeof one);
    return true;
}

std::vector<ConsoleCommand> ConsoleCommandQueue::TakeAll() {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_EventFd, &count, sizeof count);
    std::lock_guard lock(m_Mutex);
    std::vector<ConsoleCommand> taken(std::make_move_iterator(m_Pending.begin()),
                                      std::make_move_iterator(m_Pending.end()));
    m_Pending.clear();
    return taken;
}

void RunConsoleCommand(TBalanceServerMainFrm& frm, const ConsoleCommand& command) {
    GetLog()->Info("Console: %s requested by %s", ConsoleActionName(command.action), command.remote);
    switch (command.action) {
        case EConsoleAction::Start: frm.btn_StartClick(); break;
        case EConsoleAction::Stop: frm.Btn_StopClick(); break;
        case EConsoleAction::Save:
            if (!frm.btSaveClick()) GetLog()->Error("Console: the settings files could not be written");
            break;
        case EConsoleAction::Apply: frm.btApplyClick(); break;
        case EConsoleAction::ApplyIocpGate: frm.btnApplyIOCPSettingsClick(); break;
        case EConsoleAction::ApplyIocpMap: frm.Button4Click(); break;
    }
}

}  // namespace MMORPG
