/*
 * Finds this host's IPv4 and hardware addresses by walking the system's interface list. Each
 * lookup takes a fresh list, freed by its smart pointer on every return path. The chosen IPv4 text
 * is then fixed for the life of the process by a shared cache, while the hardware address is
 * looked up anew on each call.
 */
#include "runtime/LocalAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <memory>

#include "runtime/Log.h"

namespace MMORPG {
namespace {

struct IfAddrsFree {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};
using IfAddrsPtr = std::unique_ptr<ifaddrs, IfAddrsFree>;

IfAddrsPtr Interfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return nullptr;
    return IfAddrsPtr(list);
}

bool IsRunningIPv4(const ifaddrs* ifa) {
    // An interface without an address has a null ifa_addr, so that test must come first.
    // AddressText relies on the AF_INET check for its cast.
    return ifa->ifa_addr && ifa->ifa_addr->sa_family == AF_INET && (ifa->ifa_flags & IFF_UP);
}

std::string AddressText(const sockaddr* addr) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, buf, sizeof buf);
    return buf;
}

// The interface that carries the first address of ListLocalIPv4.
std::string FirstIPv4Interface() {
    const auto addresses = ListLocalIPv4();
    if (addresses.empty()) return {};
    const IfAddrsPtr list = Interfaces();
    // This is a second snapshot, taken after the one in ListLocalIPv4; if the address has gone in
    // between, no entry matches and the result is empty.
    for (const ifaddrs* ifa = list.get(); ifa; ifa = ifa->ifa_next)
        if (IsRunningIPv4(ifa) && AddressText(ifa->ifa_addr) == addresses.front()) return ifa->ifa_name;
    return {};
}

}  // namespace

std::vector<std::string> ListLocalIPv4() {
    std::vector<std::string> outside;
    std::vector<std::string> loopback;
    const IfAddrsPtr list = Interfaces();
    for (const ifaddrs* ifa = list.get(); ifa; ifa = ifa->ifa_next) {
        if (!IsRunningIPv4(ifa)) continue;
        ((ifa->ifa_flags & IFF_LOOPBACK) ? loopback : outside).push_back(AddressText(ifa->ifa_addr));
    }
    return outside.empty() ? loopback : outside;
}

std::string LocalIPCache::Get(int index, const std::vector<std::string>& addresses) {
    std::lock_guard lock(m_Mutex);
    // Empty text means nothing has been picked yet, so after a bad index a later call can still
    // choose.
    if (!m_Selected.empty()) return m_Selected;
    const int count = static_cast<int>(addresses.size());
    if (index < 0 || index >= count) {
        GetLog()->Warn("%s Error:DefIndex:%d, Count:%d", "..\\ShareDefine\\ServerCommon : 457", index, count);
        return {};
    }
    m_Selected = addresses[static_cast<size_t>(index)];
    return m_Selected;
}

std::string GetLocalIP(int index) {
    static auto* cache = new LocalIPCache;  // shared by every thread until the process ends
    return cache->Get(index, ListLocalIPv4());
}

std::string FormatMacAddress(const uint8_t* bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 6; ++i) {
        if (i) out += '-';
        // High half first: 0x0A gives '0' then 'A'. The caller must supply six readable bytes.
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

std::string GetInterfaceMacAddress(const std::string& name) {
    const IfAddrsPtr list = Interfaces();
    for (const ifaddrs* ifa = list.get(); ifa; ifa = ifa->ifa_next) {
        // An interface appears once per address, and its hardware address is in the AF_PACKET
        // entry, so entries of the same name with other families are passed over.
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_PACKET || name != ifa->ifa_name) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
        if (ll->sll_halen == 6) return FormatMacAddress(ll->sll_addr);
    }
    return {};
}

std::string GetLocalMacAddress() {
    const std::string name = FirstIPv4Interface();
    return name.empty() ? std::string() : GetInterfaceMacAddress(name);
}

}  // namespace MMORPG
