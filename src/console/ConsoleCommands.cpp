/*
 * Carries operator actions from the HTTP side to the console thread and runs them there. A command
 * enters through Push, which bounds the backlog and raises an eventfd; the console thread waits on
 * that descriptor, empties the queue with TakeAll and runs the commands with RunConsoleCommand.
 * The main window's buttons are pressed on the controller directly, while the remaining actions go
 * to the service or the settings. Arguments count as already checked when they arrive, so they are
 * not validated again here.
 */
#include "console/ConsoleCommands.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <stdexcept>

#include "console/TBalanceServerMainFrm.h"
#include "runtime/DebugPlayerData.h"
#include "runtime/Log.h"

namespace MMORPG {
namespace {

struct ActionName {
    EConsoleAction action;
    std::string_view name;
};
// Both look-ups scan this one table, so name and action cannot drift apart. An action missing from
// it would be logged as "?" and have no API path.
constexpr std::array<ActionName, 17> kActionNames = {{
    {EConsoleAction::Start, "start"},
    {EConsoleAction::Stop, "stop"},
    {EConsoleAction::Save, "save"},
    {EConsoleAction::Apply, "apply"},
    {EConsoleAction::ApplyIocpGate, "apply-iocp-gate"},
    {EConsoleAction::ApplyIocpMap, "apply-iocp-map"},
    {EConsoleAction::FindPlayer, "find-player"},
    {EConsoleAction::KickPlayers, "kick-players"},
    {EConsoleAction::WatchPlayer, "watch-player"},
    {EConsoleAction::KickRunGate, "kick-rungate"},
    {EConsoleAction::EnableWatch, "enable-watch"},
    {EConsoleAction::ClearGrade, "clear-grade"},
    {EConsoleAction::ResetMapPlayer, "reset-map-player"},
    {EConsoleAction::ForceVersion, "force-version"},
    {EConsoleAction::DeleteFamily, "delete-family"},
    {EConsoleAction::DebugModule, "debug-module"},
    {EConsoleAction::SetSetting, "set-setting"},
}};

void Refused(const ConsoleCommand& command) {
    GetLog()->Warn("Console: %s refused: the service is not running or its target is gone", ConsoleActionName(command.action));
}

// The reply promise is fulfilled either by the service's callback or, when the service does not
// take the look-up, right here with nullopt. The HTTP worker waiting on the future tells the two
// apart: -1 is an answer, nullopt means not running.
void FindPlayer(IServiceControl& service, const ConsoleCommand& command) {
    std::shared_ptr<FindPlayerReply> reply = command.found;
    // The callback holds its own reference to the promise, so it may run after the command itself
    // is gone.
    auto answer = [reply](int32_t poolIndex) {
        if (reply) reply->set_value(poolIndex);
    };
    if (!service.FindPlayer(command.args.accID, answer) && reply) reply->set_value(std::nullopt);
}

// The watch views' actions; each that needs the running service says so when it is not.
void RunWatchAction(TBalanceServerMainFrm& frm, const ConsoleCommand& command) {
    IServiceControl& service = frm.Service();
    const ConsoleArgs& a = command.args;
    // Stays true for calls that report nothing; only a false from the service leads to the refusal
    // in the log.
    bool taken = true;
    switch (command.action) {
        case EConsoleAction::FindPlayer: FindPlayer(service, command); break;
        case EConsoleAction::KickPlayers: taken = service.KickPlayers(a.indexes, kConsoleKickReason); break;
        // ParseActionArgs stores exactly one index for this action and for KickRunGate, so at(0)
        // has an element to return.
        case EConsoleAction::WatchPlayer: taken = service.WatchPlayer(a.indexes.at(0)); break;
        case EConsoleAction::KickRunGate: taken = service.KickRunGate(a.indexes.at(0)); break;
        case EConsoleAction::EnableWatch:
            // The switch is written to the configuration as well as applied to the service, so the
            // two agree.
            frm.Settings().Config().WriteBool("btEnableWatch", a.on);
            service.SetGrading(a.on);
            break;
        case EConsoleAction::ClearGrade: service.ClearGrade(); break;
        case EConsoleAction::ResetMapPlayer: taken = service.ResetMapPlayers(); break;
        case EConsoleAction::ForceVersion: service.SetAllServerVersion(static_cast<int32_t>(a.number)); break;
        // The parser limits the family to 0 to 4294967295, so the narrowing loses nothing.
        case EConsoleAction::DeleteFamily: taken = service.DeleteFamily(static_cast<uint32_t>(a.number)); break;
        case EConsoleAction::DebugModule:
            frm.Settings().Config().WriteBool("cbDebugModule", a.on);
            SetDebugModule(a.on);
            break;
        case EConsoleAction::SetSetting:
            frm.Settings().Set(a.key, static_cast<int32_t>(a.number), a.text);
            // Definition is dereferenced without a null check: the key must be one that
            // ReadSetting has already found.
            GetLog()->Info("Console: %s = %s", a.key,
                           ConsoleSettings::Definition(a.key)->type == EKvType::Text ? a.text : std::to_string(a.number));
            break;
        default: break;
    }
    if (!taken) Refused(command);
}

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
        // Refusing here, under the lock, keeps the backlog at kMaxPending even when several HTTP
        // workers push at once.
        if (m_Pending.size() >= kMaxPending) return false;
        m_Pending.push_back(std::move(command));
    }
    // The wake follows the insertion, so a woken console thread finds the command. Three pushes
    // before a read leave the counter at 3, and one read clears it.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_EventFd, &one, sizeof one);
    return true;
}

std::vector<ConsoleCommand> ConsoleCommandQueue::TakeAll() {
    uint64_t count = 0;
    // The counter is cleared before the queue is emptied. A push in between leaves the descriptor
    // readable and costs one empty wake; in the reverse order its wake would be wiped out while
    // the command still waited. With nothing pending the non-blocking read returns at once.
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
        // Actions without a button on the main window all take this branch.
        default: RunWatchAction(frm, command); break;
    }
}

}  // namespace MMORPG
