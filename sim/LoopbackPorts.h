#pragma once
// Loopback ports for a route server and a simulated cluster started side by
// side (the end-to-end tests, the benchmarks), where each must be told the
// other's ports before either listens.
#include <cstdint>

namespace MMORPG::sim {

// A loopback port nothing listens on (just now): bound to port 0, read back,
// and let go, for a listener of another process to take. Never one of the
// last 64 it returned (any thread).
uint16_t FreePort();

// A loopback port that refuses every connection for as long as it is held:
// bound, never listening, so no one else can take it meanwhile.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    uint16_t Port() const { return m_Port; }

private:
    int m_Fd = -1;
    uint16_t m_Port = 0;
};

}  // namespace MMORPG::sim
