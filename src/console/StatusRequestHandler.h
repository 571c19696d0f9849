#pragma once
// The console's answer to status requests: the full base-information report
// (6, 1), the "GetErrorLog" service command (3, 4), and whatever the optional
// request library takes. Installed in the status link as its request handler.
//
// Threads: runs on the status link's worker. It reads figures that other
// threads publish for display (counters, engine statistics, the settings
// store); every figure is a snapshot.
#include "console/ConsoleSettings.h"
#include "console/IServiceControl.h"
#include "packet/MMORPGPacket.h"
#include "status/CProcessStatusRequest.h"
#include "status/SSProcessDLLLoad.h"
#include "status/StatusInfo.h"

namespace MMORPG {

class StatusRequestHandler {
public:
    StatusRequestHandler(IServiceControl& service, ConsoleSettings& settings, CProcessStatusRequest& requests,
                         SSProcessDLLLoad& library)
        : m_Service(service), m_Settings(settings), m_Requests(requests), m_Library(library) {}
    StatusRequestHandler(const StatusRequestHandler&) = delete;
    StatusRequestHandler& operator=(const StatusRequestHandler&) = delete;

    // True when the request was answered here or by the library.
    bool Handle(const MMORPGPacket& request);
    // The full report, in its order.
    void FillBaseInfo(BaseInfoReply& reply);

private:
    bool HandleCommand(const MMORPGPacket& request);
    void AddProcessFigures(BaseInfoReply& reply);
    void AddEngineFigures(BaseInfoReply& reply);
    void AddSettingFigures(BaseInfoReply& reply);

    IServiceControl& m_Service;
    ConsoleSettings& m_Settings;
    CProcessStatusRequest& m_Requests;
    SSProcessDLLLoad& m_Library;
};

}  // namespace MMORPG
