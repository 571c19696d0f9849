// A request library for the tests: answers every (6, 2) request with the body
// 7, 2, 'o', 'k' through the send function it was given, and nothing else.
#include <cstdint>
#include <cstring>

#include "status/StatusCommonLogicApi.h"

namespace {
StatusSendPackFunc g_Send = nullptr;
void* g_Link = nullptr;
}  // namespace

extern "C" __attribute__((visibility("default"))) void SetPackSendFunc(StatusSendPackFunc send, void* link) {
    g_Send = send;
    g_Link = link;
}

extern "C" __attribute__((visibility("default"))) int OnStatusRequest(const void* head, int headLength,
                                                                      const void* body, int bodyLength) {
    const auto* bytes = static_cast<const uint8_t*>(body);
    if (bodyLength < 2 || bytes[0] != 6 || bytes[1] != 2 || g_Send == nullptr) return 0;
    uint8_t replyHead[9];
    std::memcpy(replyHead, head, sizeof replyHead < static_cast<size_t>(headLength) ? sizeof replyHead : headLength);
    const uint8_t reply[] = {7, 2, 'o', 'k'};
    return g_Send(g_Link, replyHead, sizeof replyHead, reply, sizeof reply);
}
