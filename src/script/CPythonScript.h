#pragma once
// The embedded Python interpreter: loads script files as modules, calls named
// functions in them, turns Python errors into readable text, keeps the
// scripts' messages and lets native code publish functions to scripts as
// built-in modules. One host per process (CPythonScriptEx::Instance).
//
// Threads: any thread may call the host; each public call holds the host's
// Lock (a recursive mutex, then the interpreter lock), so a second caller
// waits for the first. Between calls no thread holds the interpreter lock.
// A caller that builds an argument tuple or reads a result object itself
// must hold a Lock around that work too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "packet/AIndexList.h"
#include "packet/AList.h"
#include "script/PythonFwd.h"
#include "script/ScriptWatchdog.h"

namespace MMORPG {

// One loaded script file.
struct tagModuleDict {
    std::string name;                // the lower-cased path the file was asked for by
    PyObject* module = nullptr;      // owned reference; null while not imported
    PyObject* dictionary = nullptr;  // owned reference to the module's namespace, or null
};

// A native function published to scripts: (self, argument tuple) -> new reference.
using ScriptFunction = PyObject* (*)(PyObject* self, PyObject* args);

class CPythonScript {
public:
    // Holds the host for one caller: the host mutex first, then the
    // interpreter lock, so two native callers never wait on each other in the
    // opposite order.
    class Lock {
    public:
        explicit Lock(CPythonScript& host);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        std::unique_lock<std::recursive_mutex> m_Hold;
        bool m_HasInterpreter = false;
        int m_GilState = 0;  // the interpreter's PyGILState_STATE
    };

    static constexpr size_t kMaxMessages = 10000;
    // A call into a script that runs longer is interrupted (0: never).
    static constexpr uint32_t kDefaultCallTimeLimitMs = 10000;

    virtual ~CPythonScript();
    CPythonScript(const CPythonScript&) = delete;
    CPythonScript& operator=(const CPythonScript&) = delete;

    // Appends a definition (variable arguments) to the table RegisterModule publishes next.
    void AddMethod(const std::string& name, ScriptFunction function, const std::string& doc);
    // Publishes the methods added since the last registration as the built-in
    // module `name`, importable by scripts from now on.
    void RegisterModule(const std::string& name);

    // Imports the module named by the file's base name; a file loaded before is reloaded.
    bool LoadFromFile(const std::string& path);
    // Calls `function` of the file's module (loading it first when needed) with
    // `args` (a tuple, or null for none). A new reference, or null on failure.
    PyObject* RunFunction(const std::string& path, const std::string& function, PyObject* args);
    // RunFunction, then releases the caller's reference to `args`.
    PyObject* RunFunctionAndRelease(const std::string& path, const std::string& function, PyObject* args);
    // Calls `function` with one `bytes` argument; true when it returned without error.
    bool RunFunctionWithBytes(const std::string& path, const std::string& function, const void* data, size_t length);

    // Takes and clears the interpreter's pending error and describes it.
    std::string GetErrorText();
    // Logs a script message and keeps it in the message list.
    void Message(const std::string& category, const std::string& text, bool isError);

    // Puts `directory` first on the module search path (once: an earlier
    // entry for it is moved).
    void PrependSearchPath(const std::string& directory);
    void SetCallTimeLimit(uint32_t ms) { m_Watchdog.SetLimit(ms); }
    uint32_t GetCallTimeLimit() { return m_Watchdog.GetLimit(); }

    std::vector<std::string> GetMessageList();
    size_t GetMessageCount();
    uint32_t GetMessageCounter();
    bool OwnsInterpreter() const { return m_OwnsInterpreter; }

protected:
    CPythonScript();

private:
    struct MethodTable;

    static PyObject* LogUIMsg(PyObject* self, PyObject* args);

    void StartInterpreter();
    bool NotReady(const std::string& category);
    bool LoadUnderLock(const std::string& path);
    bool ImportModule(tagModuleDict& entry, const std::string& path, const std::string& moduleName);
    bool ReloadModule(tagModuleDict& entry, const std::string& path);
    PyObject* FindFunction(const std::string& path, const std::string& function);
    void ReportNamespace(const std::string& path, PyObject* dictionary);
    void CheckDirectoryName(const std::string& path);
    void ReportStopped(const std::string& path, const std::string& what);

    std::recursive_mutex m_Mutex;  // first half of Lock
    std::vector<std::string> m_MessageList;
    AList<MethodTable> m_MethodTables{true};
    std::unique_ptr<MethodTable> m_CurrentTable;
    AIndexListPro<std::string, tagModuleDict> m_ModuleTable{true};
    uint32_t m_MessageCounter = 0;
    bool m_OwnsInterpreter = false;
    bool m_Ready = false;  // the interpreter runs: calls into it are allowed
    // The start-up thread's state, set aside once started; taken back to finalise.
    PyThreadState* m_StartState = nullptr;
    ScriptWatchdog m_Watchdog{kDefaultCallTimeLimitMs};
};

class CPythonScriptEx : public CPythonScript {
public:
    // The process-wide host, created on first use and never destroyed, so a
    // late caller on another thread never reaches a finalised interpreter.
    static CPythonScriptEx& Instance();

    // Clears the track output and sends later call-trace lines into it (true)
    // or to the Info log (false).
    void EnableTrack(bool enable);
    // One call-trace line, routed as EnableTrack chose.
    void Track(const std::string& line);
    std::vector<std::string> GetTrackOutput();
    bool IsTracking();

private:
    CPythonScriptEx() = default;

    std::vector<std::string> m_TrackOutput;
    bool m_Tracking = false;
};

}  // namespace MMORPG
