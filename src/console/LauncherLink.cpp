/*
 * Remembers the launcher's class and title and sends it numeric messages as three-line text
 * datagrams through a replaceable transport. SetLauncher or a successful Register has to come
 * before Send, which otherwise returns false without calling the transport.
 */
#include "console/LauncherLink.h"

#include "runtime/LaunchControl.h"

namespace MMORPG {
namespace {

bool SendThroughLaunchControl(std::string_view datagram) {
    LaunchControl* control = CLaunchControlProxy::Instance().GetInstance();
    return control && control->Send(datagram);
}

}  // namespace

LauncherLink::LauncherLink(Transport transport)
    : m_Transport(transport ? std::move(transport) : Transport(&SendThroughLaunchControl)) {}

void LauncherLink::SetLauncher(std::string className, std::string title) {
    m_Class = std::move(className);
    m_Title = std::move(title);
}

bool LauncherLink::Register(std::string_view data) {
    // Exactly one bar is accepted: "A|B" gives class A and title B, while "AB" and "A|B|C" return
    // false and leave the stored launcher as it was.
    const size_t bar = data.find('|');
    if (bar == std::string_view::npos || data.find('|', bar + 1) != std::string_view::npos) return false;
    SetLauncher(std::string(data.substr(0, bar)), std::string(data.substr(bar + 1)));
    return true;
}

bool LauncherLink::Send(uint32_t message) {
    if (!IsKnown()) return false;
    // Line breaks inside the names would forge further fields of the datagram.
    auto oneLine = [](std::string text) {
        for (char& c : text)
            if (c == '\n' || c == '\r') c = ' ';
        return text;
    };
    const std::string datagram = "LAUNCHER_CLASS=" + oneLine(m_Class) + "\nLAUNCHER_TITLE=" + oneLine(m_Title) +
                                 "\nLAUNCHER_MESSAGE=" + std::to_string(message);
    return m_Transport(datagram);
}

}  // namespace MMORPG
