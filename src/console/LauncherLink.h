#pragma once
// The console's messages to the launcher that started it. The launcher is
// known by a class and a title (from "autostart CLASS TITLE" or its
// registration request). Messages travel as one notify datagram of the launch
// controller:
//   LAUNCHER_CLASS=<class>\nLAUNCHER_TITLE=<title>\nLAUNCHER_MESSAGE=<code>
// Nothing is sent while no launcher is known or no controller is there to
// carry it, as a message to a window that cannot be found is never delivered.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace MMORPG {

class LauncherLink {
public:
    static constexpr uint32_t kExiting = 0x8002;     // just before ending on the launcher's request
    static constexpr uint32_t kStarted = 0x8003;     // after a successful Start
    static constexpr uint32_t kRegistered = 0x8005;  // acknowledges a registration

    // Sends one datagram; false when it could not be sent (or nothing carries it).
    using Transport = std::function<bool(std::string_view datagram)>;

    // Without a transport the process-wide launch controller's, while it is initialised.
    explicit LauncherLink(Transport transport = {});
    LauncherLink(const LauncherLink&) = delete;
    LauncherLink& operator=(const LauncherLink&) = delete;

    void SetLauncher(std::string className, std::string title);
    // The data of a registration request: "class|title". Exactly two parts
    // become the launcher; anything else is ignored. True when taken.
    bool Register(std::string_view data);
    bool IsKnown() const { return !m_Class.empty() || !m_Title.empty(); }
    const std::string& ClassName() const { return m_Class; }
    const std::string& Title() const { return m_Title; }

    // True when the message went out.
    bool Send(uint32_t message);

private:
    Transport m_Transport;
    std::string m_Class;
    std::string m_Title;
};

}  // namespace MMORPG
