#pragma once
// The C interface of the optional status request library
// ("libStatusCommonLogic.so" beside the executable). The library may take
// over requests the route server does not answer, and may send on the status
// link through the function it is given.
#ifdef __cplusplus
extern "C" {
#endif

// Sends one packet on the status link: a 9-byte packet header and a body.
// Returns non-zero when it was queued.
typedef int (*StatusSendPackFunc)(void* link, const void* head, int headLength, const void* body, int bodyLength);

// Exported as "SetPackSendFunc": called once after loading.
typedef void (*SetPackSendFuncProc)(StatusSendPackFunc send, void* link);

// Exported as "OnStatusRequest": one received request (header and body);
// non-zero when the library answered it.
typedef int (*OnStatusRequestProc)(const void* head, int headLength, const void* body, int bodyLength);

#ifdef __cplusplus
}
#endif
