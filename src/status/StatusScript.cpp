// <Python.h> must come first.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "status/StatusScript.h"

#include <atomic>
#include <mutex>

#include "runtime/Log.h"
#include "script/CPythonScript.h"
#include "status/CSSLogicProcess.h"

namespace MMORPG {
namespace {

constexpr const char* kModuleName = "IPY_SSLogicProcess";
// The class scripts use; its method forwards to the module's native function.
constexpr const char* kClassSource =
    "class IPY_SSLogicProcess(object):\n"
    "    def SendPack(self, head, headLen, body, bodyLen):\n"
    "        return _SendPack(head, headLen, body, bodyLen)\n";

// The link that _SendPack uses. While it is null, a call with fitting lengths sends nothing and
// answers 0.
std::atomic<CSSLogicProcess*> g_Link{nullptr};
std::once_flag g_Registered;

// _SendPack(head: bytes, headLen: int, body: bytes, bodyLen: int) -> int
PyObject* SendPack(PyObject*, PyObject* args) {
    Py_buffer head{}, body{};
    int headLength = 0, bodyLength = 0;
    // y* holds each object's buffer until it is released, so every way out after this line passes
    // the two releases below; a failed parse lets go of its own.
    if (!PyArg_ParseTuple(args, "y*iy*i", &head, &headLength, &body, &bodyLength)) return nullptr;
    int result = 0;
    // The script names its own lengths. A shorter one sends just the front of the bytes, but 10
    // for a 9-byte head would read past its end, so it raises ValueError.
    const bool fits = headLength >= 0 && bodyLength >= 0 && headLength <= head.len && bodyLength <= body.len;
    if (!fits) PyErr_SetString(PyExc_ValueError, "SendPack: a length is beyond the bytes given");
    else if (CSSLogicProcess* link = g_Link.load()) result = link->SendPack(head.buf, headLength, body.buf, bodyLength);
    PyBuffer_Release(&head);
    PyBuffer_Release(&body);
    return fits ? PyLong_FromLong(result) : nullptr;
}

void DefineClass(CPythonScript& host) {
    CPythonScript::Lock lock(host);
    PyObject* module = PyImport_ImportModule(kModuleName);
    if (module == nullptr) {
        host.Message("SysNameSpace", host.GetErrorText(), true);
        return;
    }
    // A borrowed reference, so it is not released. Used as both globals and locals, it puts the
    // class into the module and lets its method find _SendPack there.
    PyObject* names = PyModule_GetDict(module);
    PyObject* done = PyRun_String(kClassSource, Py_file_input, names, names);
    if (done == nullptr) host.Message(kModuleName, host.GetErrorText(), true);
    Py_XDECREF(done);
    Py_DECREF(module);
}

}  // namespace

void RegisterStatusScriptModule(CSSLogicProcess* link) {
    g_Link.store(link);
    // The order inside matters: DefineClass imports the module, so it has to be registered first.
    std::call_once(g_Registered, [] {
        CPythonScriptEx& host = CPythonScriptEx::Instance();
        host.AddMethod("_SendPack", &SendPack, "Send one packet on the status link");
        host.RegisterModule(kModuleName);
        DefineClass(host);
    });
}

void ForgetStatusScriptLink(CSSLogicProcess* link) {
    // Clears the link only if it is still this one; a newer link registered meanwhile stays. The
    // copy is needed because a failed exchange overwrites it.
    CSSLogicProcess* expected = link;
    g_Link.compare_exchange_strong(expected, nullptr);
}

bool CallStatusScript(MMORPGPacket& packet, const std::string& file, const std::string& function) {
    const auto frame = packet.GetSendData();
    return CPythonScriptEx::Instance().RunFunctionWithBytes(file, function, frame.data(), frame.size());
}

}  // namespace MMORPG
