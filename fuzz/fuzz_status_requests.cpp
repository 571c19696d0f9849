// Hands status requests built from the input to the request processor: the
// first byte chooses who answers (even: the processor alone, odd: with the
// console's full handler in front), the rest is the request's body. Every
// reply sent must parse back, whole, as the record its first two bytes name,
// and the pool must be back where it started.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "console/FakeService.h"
#include "console/StatusRequestHandler.h"
#include "packet/MMORPGPacket.h"
#include "packet/MMORPGPacketPool.h"
#include "records/StatusRecords.h"
#include "runtime/Log.h"
#include "status/CProcessStatusRequest.h"
#include "status/FakeStatusLink.h"

namespace {

using namespace MMORPG;

template <class R>
bool ParsesWhole(const std::string& body) {
    R record;
    return record.ReadFromBuffer(body.data(), body.size(), body.size()) == body.size();
}

bool ReplyParses(const FakeStatusLink::Sent& sent) {
    const std::string& b = sent.body;
    if (sent.head.DestServerType != kStatusServerType || sent.head.SrcServerType != kStatusServerType) return false;
    if (b.size() >= 2 && b[0] == 5 && b[1] == 1) return ParsesWhole<tagSVCBaseInfoReply>(b);
    if (b.size() >= 2 && b[0] == 1 && b[1] == 5) return ParsesWhole<tagCSVCommonCmdReply>(b);
    return false;
}

struct World {
    World() {
        if (std::getenv("FUZZ_LOG")) GetLog()->SetConsoleEcho(0);
        folder = std::filesystem::temp_directory_path() / ("rs_fuzz_status_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "ServerLog");
        GetLog()->SetLogDir((folder / "ServerLog/").string());
        settings.Open();
    }
    std::filesystem::path folder;
    ConsoleSettings settings{(std::filesystem::temp_directory_path() / "rs_fuzz_status_settings/").string()};
    FakeService service;
    FakeStatusLink link;
    CProcessStatusRequest requests{link};
    SSProcessDLLLoad library;
    StatusRequestHandler handler{service, settings, requests, library};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    if (size == 0) return 0;
    const int32_t poolBefore = MMORPGPacket::GetInUseCount();
    world.link.packets.clear();
    if (data[0] & 1) world.requests.SetHandler([](const MMORPGPacket& r) { return world.handler.Handle(r); });
    else world.requests.SetHandler({});
    {
        PacketPtr request(AllocPacket());
        const tagPackHead head{};
        request->SetPackHead(&head);
        request->ReadData(data + 1, static_cast<int>(size - 1));
        world.requests.Process(request.get());
    }
    for (const FakeStatusLink::Sent& sent : world.link.packets)
        if (!ReplyParses(sent)) std::abort();
    if (MMORPGPacket::GetInUseCount() != poolBefore) std::abort();
    return 0;
}
