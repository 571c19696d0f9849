#pragma once
// The status link's side of the script host: the script module
// "IPY_SSLogicProcess" (class IPY_SSLogicProcess with SendPack), through which
// scripts send on the link, and the call of the status script.
#include <string>

#include "packet/MMORPGPacket.h"

namespace MMORPG {

class CSSLogicProcess;

// Registers the module once per process and points it at `link` (scripts
// then send through it); later calls only point it at the new link.
void RegisterStatusScriptModule(CSSLogicProcess* link);
// The module answers 0 from now on if it pointed at `link`.
void ForgetStatusScriptLink(CSSLogicProcess* link);
// Calls `function` of `file` with the packet's framed bytes as one bytes
// argument; false when the script failed (reported by the host).
bool CallStatusScript(MMORPGPacket& packet, const std::string& file, const std::string& function);

}  // namespace MMORPG
