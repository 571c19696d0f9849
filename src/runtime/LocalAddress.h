#pragma once
// This host's own addresses: the IPv4 address sent to peers and the adapter
// (MAC) address the center-gate link registers with.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace MMORPG {

// The host's IPv4 addresses as text, in interface order: those of running
// interfaces other than loopback, or the loopback ones when there are no others.
std::vector<std::string> ListLocalIPv4();

// Keeps the first address picked; later calls return it whatever their index.
class LocalIPCache {
public:
    // The cached address, else `addresses[index]` (cached); an index outside
    // the list logs a Warn and gives the empty text, leaving the cache empty.
    std::string Get(int index, const std::vector<std::string>& addresses);

private:
    std::mutex m_Mutex;
    std::string m_Selected;
};

// The host's IPv4 address by index, through the process-wide cache.
std::string GetLocalIP(int index);

// The hardware address of the adapter that carries the first IPv4 address,
// as "AA-BB-CC-DD-EE-FF"; empty when there is none.
std::string GetLocalMacAddress();
// The hardware address of interface `name`, in the same form; empty when unknown.
std::string GetInterfaceMacAddress(const std::string& name);
// Six bytes as upper-case hex pairs joined by '-'.
std::string FormatMacAddress(const uint8_t* bytes);

}  // namespace MMORPG
