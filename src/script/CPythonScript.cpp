// <Python.h> must come before any standard header.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "script/CPythonScript.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <deque>
#include <exception>
#include <filesystem>

#include "runtime/Log.h"
#include "runtime/CompanionPrograms.h"
#include "runtime/SafeFormat.h"
#include "runtime/TimeText.h"

namespace MMORPG {
namespace {

// What GetErrorText answers when no Python error is pending or the interpreter does not run.
constexpr const char* kNoError = "NoError Or Unknown";

// Makes the module table's keys, so "Quest/AI.py" and "quest/ai.py" share one entry. The lambda
// takes unsigned char because tolower is undefined for negative values, which UTF-8 bytes can be
// as plain char.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file name up to its first "."; a name without one leaves the whole path.
std::string ModuleNameOf(const std::string& path) {
    // "scripts/quest.v2.py" gives "quest": the search takes the first dot, not the last.
    const std::string file = FileNameOf(path);
    const size_t dot = file.find('.');
    return dot == std::string::npos ? path : file.substr(0, dot);
}

// The path with a compiled or source twin's extension when such a file exists.
std::string ProbeExtension(const std::string& path) {
    // The order is the preference: "quest.pyc" becomes "quest.py" when both files exist. The error
    // code overload turns a failed lookup into "does not exist" instead of an exception.
    for (const char* extension : {".py", ".pyo", ".pyc"}) {
        std::filesystem::path candidate(path);
        candidate.replace_extension(extension);
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec)) return candidate.string();
    }
    return path;
}

// str(object) as UTF-8; text the codec cannot take is escaped, never lost.
std::string Text(PyObject* object) {
    // Used while reporting errors, so it must not leave an error of its own: a failing __str__ is
    // cleared and gives an empty text.
    if (!object) return {};
    PyObject* str = PyObject_Str(object);
    PyObject* bytes = str ? PyUnicode_AsEncodedString(str, "utf-8", "backslashreplace") : nullptr;
    Py_XDECREF(str);
    if (!bytes) {
        PyErr_Clear();
        return {};
    }
    // The explicit length keeps embedded zero bytes, and the copy is made before the bytes object
    // is released.
    std::string text(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    return text;
}

// The class's own name, without its module.
std::string TypeName(PyObject* type) {
    if (!type || !PyType_Check(type)) return Text(type);
    PyObject* name = PyType_GetName(reinterpret_cast<PyTypeObject*>(type));
    // Text accepts null, so a failed name lookup gives an empty text here and its error is cleared
    // below.
    std::string text = Text(name);
    Py_XDECREF(name);
    if (!name) PyErr_Clear();
    return text;
}

// One line per traceback entry, outermost call first.
std::string TracebackText(PyObject* traceback) {
    std::string text;
    // tb_next leads from the outermost call towards the place of the raise. PyFrame_GetCode
    // returns a new reference, so each round releases its own.
    for (auto* tb = reinterpret_cast<PyTracebackObject*>(traceback); tb; tb = tb->tb_next) {
        PyCodeObject* code = PyFrame_GetCode(tb->tb_frame);
        text += SafeFormat("%s: %s(# %d)\r\n", Text(code->co_name), Text(code->co_filename), tb->tb_lineno);
        Py_DECREF(code);
    }
    return text;
}

// New module files dropped into a search folder while the server runs must
// be found: the import system caches folder listings.
void InvalidateImportCaches() {
    // Best effort: a failure is cleared, so that it is not still pending when the import that
    // follows starts.
    PyObject* importlib = PyImport_ImportModule("importlib");
    PyObject* done = importlib ? PyObject_CallMethod(importlib, "invalidate_caches", nullptr) : nullptr;
    if (!done) PyErr_Clear();
    Py_XDECREF(done);
    Py_XDECREF(importlib);
}

}  // namespace

// A method table and the texts it points to. It must outlive the interpreter's
// use of it: a published module keeps pointers to its definitions.
struct CPythonScript::MethodTable {
    std::deque<std::string> texts;  // a deque never moves its strings
    // Grows while methods are added and may move, so its address is taken only once the table is
    // complete.
    std::vector<PyMethodDef> methods;
    PyModuleDef module{};

    // The returned pointer lives as long as the table. Short strings keep their characters inside
    // the string object, so a container that moved its elements would break it.
    const char* Keep(const std::string& text) { return texts.emplace_back(text).c_str(); }
};

// ---- Lock ----

CPythonScript::Lock::Lock(CPythonScript& host) : m_Hold(host.m_Mutex, std::defer_lock) {
    // The mutex is recursive, so public methods may call each other under a Lock: a nested
    // try_lock by the owner succeeds at once.
    if (!m_Hold.try_lock()) {
        // A thread started by a script can get here holding the interpreter
        // lock that the mutex's owner needs to finish: give it up meanwhile.
        if (host.m_Ready && PyGILState_Check()) {
            PyThreadState* state = PyEval_SaveThread();
            m_Hold.lock();
            PyEval_RestoreThread(state);
        } else {
            m_Hold.lock();
        }
    }
    // Before the interpreter runs, a Lock is the mutex alone. PyGILState_Ensure nests, and also
    // gives a thread that Python has not seen before a thread state.
    if (host.m_Ready) {
        m_GilState = static_cast<int>(PyGILState_Ensure());
        m_HasInterpreter = true;
    }
}

CPythonScript::Lock::~Lock() {
    // This body runs before m_Hold is destroyed, so the interpreter lock goes back first and the
    // mutex second, the reverse of taking them.
    if (m_HasInterpreter) PyGILState_Release(static_cast<PyGILState_STATE>(m_GilState));
}

// ---- life ----

CPythonScript::CPythonScript() : m_CurrentTable(std::make_unique<MethodTable>()) {
    // An interpreter that already runs is used as it is, and the destructor will not finalise it.
    if (Py_IsInitialized()) {
        m_Ready = true;
    } else {
        m_OwnsInterpreter = true;
        StartInterpreter();
    }
    if (m_Ready) {
        // Scripts can now write `import LogUI` and call LogUI.Msg("text").
        AddMethod("Msg", &LogUIMsg, "Message Handle");
        RegisterModule("LogUI");
    } else {
        Message("Sys", "python init fail!", true);
    }
}

// Each early return leaves m_Ready false; the host then stays usable, but NotReady refuses its
// script calls.
void CPythonScript::StartInterpreter() {
    // The process's locale and environment stay the server's; scripts and
    // file names are UTF-8 whatever the locale.
    PyPreConfig preconfig;
    // Must come before the PyConfig work: setting a config string would otherwise pre-initialise
    // Python with its default locale handling.
    PyPreConfig_InitPythonConfig(&preconfig);
    preconfig.configure_locale = 0;
    preconfig.coerce_c_locale = 0;
    preconfig.utf8_mode = 1;
    PyStatus status = Py_PreInitialize(&preconfig);
    if (PyStatus_Exception(status)) return;

    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    // The server handles SIGINT and SIGTERM itself.
    config.install_signal_handlers = 0;
    config.parse_argv = 0;
    // Python works out where its library lies from the program name, among other things.
    std::string exe = ExecutablePath();
    if (exe.empty()) exe = "routeserver";
    status = PyConfig_SetBytesString(&config, &config.program_name, exe.c_str());
    if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
    // The config owns copies of its strings, so it is cleared whether or not the start succeeded.
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status) || !Py_IsInitialized()) return;
    m_Ready = true;
    // From here on every call takes the interpreter lock through Lock.
    m_StartState = PyEval_SaveThread();
}

CPythonScript::~CPythonScript() {
    // Must come before the Lock: Stop joins the watchdog thread, which may be waiting for the
    // interpreter lock in Interrupt. Joining it while holding that lock would never end.
    m_Watchdog.Stop();
    {
        Lock lock(*this);
        if (m_Ready) {
            // tagModuleDict has no destructor that drops its references, so they are released
            // here, under the interpreter lock and before the table is cleared.
            for (int i = 0; i < m_ModuleTable.GetCount(); ++i) {
                tagModuleDict* entry = m_ModuleTable.GetByIndex(i);
                Py_CLEAR(entry->dictionary);
                Py_CLEAR(entry->module);
            }
        }
        m_ModuleTable.Clear();
    }
    // The Lock above has ended by now. Finalising needs the start-up thread's state back in place;
    // m_StartState is null when the start failed.
    if (m_OwnsInterpreter && m_StartState) {
        PyEval_RestoreThread(m_StartState);
        Py_FinalizeEx();
    }
    // The method tables go with the members, after the interpreter.
}

// True means the caller must give up; the refusal has then been reported under `category`.
bool CPythonScript::NotReady(const std::string& category) {
    if (m_Ready) return false;
    Message(category, "python init fail!", true);
    return true;
}

// ---- built-in modules ----

void CPythonScript::AddMethod(const std::string& name, ScriptFunction function, const std::string& doc) {
    Lock lock(*this);
    MethodTable& table = *m_CurrentTable;
    // The table keeps its own copies of both texts, so the caller's strings may be temporaries.
    table.methods.push_back(PyMethodDef{table.Keep(name), function, METH_VARARGS, table.Keep(doc)});
}

void CPythonScript::RegisterModule(const std::string& name) {
    Lock lock(*this);
    MethodTable& table = *m_CurrentTable;
    // The interpreter reads the definitions up to a null name, so LogUI's table holds two entries:
    // Msg and this one. It is pushed before data() is taken below, since a push may move the
    // array.
    table.methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
    // The size of -1 declares that the module has no state memory of its own.
    table.module = PyModuleDef{PyModuleDef_HEAD_INIT, table.Keep(name), nullptr, -1, table.methods.data(),
                               nullptr, nullptr, nullptr, nullptr};
    bool published = false;
    if (m_Ready) {
        // Creates a new reference. The dictionary of loaded modules takes its own, so this one is
        // dropped in either case.
        PyObject* module = PyModule_Create2(&table.module, PYTHON_API_VERSION);
        // Into the loaded modules, so that `import <name>` finds it.
        published = module && PyDict_SetItemString(PyImport_GetModuleDict(), table.module.m_name, module) == 0;
        Py_XDECREF(module);
        if (!published) PyErr_Clear();
    }
    if (!published) Message("SysNameSpace", "python init can't find module!", true);
    // The filled table moves to the list that lives until after finalising, and a fresh one
    // collects the methods of the next module.
    m_MethodTables.Add(m_CurrentTable.release());
    m_CurrentTable = std::make_unique<MethodTable>();
}

PyObject* CPythonScript::LogUIMsg(PyObject* /*self*/, PyObject* args) {
    const char* text = nullptr;
    // `text` points into the argument object and is valid only during this call. A wrong argument
    // returns null with the error set, which raises it in the script.
    if (!PyArg_ParseTuple(args, "s:Msg", &text)) return nullptr;
    CPythonScriptEx::Instance().Message("Alert", text, false);
    return PyUnicode_FromString(text);
}

// ---- loading ----

bool CPythonScript::LoadFromFile(const std::string& path) {
    // LoadUnderLock is separate so that FindFunction, already inside a Lock, can load a file too.
    Lock lock(*this);
    return LoadUnderLock(path);
}

bool CPythonScript::LoadUnderLock(const std::string& path) {
    try {
        // Message numbers restart with each load, so a load's first message is #0.
        m_MessageCounter = 0;
        CheckDirectoryName(path);
        const std::string moduleName = ModuleNameOf(path);
        const std::string key = Lower(path);
        tagModuleDict* entry = m_ModuleTable.Find(key);
        if (!entry) {
            // The entry is added before the import. If that fails it stays with a null module, and
            // the next load imports again instead of reloading.
            auto fresh = std::make_unique<tagModuleDict>();
            fresh->name = key;
            entry = fresh.get();
            m_ModuleTable.AddEx(key, fresh.release());
        } else if (entry->module) {
            return ReloadModule(*entry, path);
        }
        if (NotReady(path)) return false;
        return ImportModule(*entry, path, moduleName);
    } catch (const std::exception& e) {
        // C++ exceptions end here, so a caller sees a failed load as false only.
        Message(path, SafeFormat("%s(%s) failed:Exception %s", "CPythonScript::LoadFromFile", path, e.what()), true);
        return false;
    }
}

// A script named like a folder on its own path may be shadowed by that
// folder (a package of the same name): warn, and load it anyway.
void CPythonScript::CheckDirectoryName(const std::string& path) {
    // "data/quest/quest.py" gives the name "quest" and the directory "/data/quest/", which
    // contains "/quest/", so it warns. "data/quest/ai.py" does not. The comparison is
    // case-sensitive.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return;
    const std::string file = path.substr(slash + 1);
    const std::string name = file.substr(0, file.find('.'));
    if (name.empty()) return;
    // A leading separator lets a relative path's first folder count.
    const std::string directory = "/" + path.substr(0, slash + 1);
    if (directory.find("/" + name + "/") == std::string::npos) return;
    Message(path,
            SafeFormat("文件 %s 读取有可能失败, 请检查python脚本名称是否和目录名相同(如果相同, 则执行不了)!", path),
            true);
}

// The module is found by name along the module search path, not by `path`, so the script's folder
// must be on that path. `path` serves only as the message category.
bool CPythonScript::ImportModule(tagModuleDict& entry, const std::string& path, const std::string& moduleName) {
    InvalidateImportCaches();
    PyObject* module = nullptr;
    bool stopped = false;
    {
        // The scope limits the watch to the import itself. End disarms it and takes back a stop
        // that was raised but not yet delivered, so that it cannot hit the error reporting below.
        ScriptWatchdog::Watch watch(m_Watchdog);
        module = PyImport_ImportModule(moduleName.c_str());
        stopped = watch.End();
    }
    if (!module) {
        Message(path, GetErrorText(), true);
        // Checked only on failure: a script that caught the stop and still finished counts as
        // loaded.
        if (stopped) ReportStopped(path, "Import of " + moduleName);
        return false;
    }
    entry.module = module;
    // A module may have put some other object in its place.
    entry.dictionary = PyModule_Check(module) ? Py_NewRef(PyModule_GetDict(module)) : nullptr;
    return true;
}

bool CPythonScript::ReloadModule(tagModuleDict& entry, const std::string& path) {
    // Matches anywhere in the path and in this exact case. The loaded module stays as it is and
    // the call still counts as a success.
    if (path.find("PyGameData.py") != std::string::npos) {
        GetLog()->Info("%s no reload !!!", path);
        return true;
    }
    if (NotReady(path)) return false;
    PyObject* module = nullptr;
    bool stopped = false;
    {
        ScriptWatchdog::Watch watch(m_Watchdog);
        // Runs the file again in the module's existing namespace, so names the new source no
        // longer defines stay there.
        module = PyImport_ReloadModule(entry.module);
        stopped = watch.End();
    }
    // On failure the entry keeps its old module and dictionary, so later calls still find
    // functions there.
    if (!module) {
        Message(path, SafeFormat("Reload file : %s fail. %s", path, GetErrorText()), true);
        if (stopped) ReportStopped(path, "Reload of " + path);
        return false;
    }
    // Py_SETREF stores the new pointer before dropping the old reference, so code run by that
    // release never sees a dead module in the entry.
    Py_SETREF(entry.module, module);
    Py_XSETREF(entry.dictionary, PyModule_Check(module) ? Py_NewRef(PyModule_GetDict(module)) : nullptr);
    m_MessageCounter = 0;
    return true;
}

// Gives, for example, "Function : OnLogin stopped: it ran longer than 10000 ms". The limit is read
// now, so a change made during the call shows here.
void CPythonScript::ReportStopped(const std::string& path, const std::string& what) {
    Message(path, SafeFormat("%s stopped: it ran longer than %u ms", what, m_Watchdog.GetLimit()), true);
}

// ---- calling ----

PyObject* CPythonScript::RunFunction(const std::string& path, const std::string& function, PyObject* args) {
    // Held until the script returns, so other threads' calls wait meanwhile. The caller keeps its
    // reference to `args`.
    Lock lock(*this);
    if (NotReady(path)) return nullptr;
    // From here on the probed path is both the table key and the message category.
    const std::string file = ProbeExtension(path);
    PyObject* callable = FindFunction(file, function);
    if (!callable) return nullptr;
    PyObject* result = nullptr;
    bool stopped = false;
    {
        ScriptWatchdog::Watch watch(m_Watchdog);
        result = PyObject_CallObject(callable, args);
        // Ends the watch before Py_DECREF and GetErrorText, which may run Python code themselves.
        stopped = watch.End();
    }
    Py_DECREF(callable);
    if (!result) {
        Message(file, GetErrorText(), true);
        if (stopped) ReportStopped(file, "Function : " + function);
    }
    return result;
}

// The callable (a new reference), loading the file first when needed; null
// when there is none, reported.
PyObject* CPythonScript::FindFunction(const std::string& path, const std::string& function) {
    const std::string key = Lower(path);
    tagModuleDict* entry = m_ModuleTable.Find(key);
    if (!entry) {
        // The result is not needed: the second lookup shows what was loaded, and a failure has
        // already been reported.
        LoadUnderLock(path);
        entry = m_ModuleTable.Find(key);
    }
    if (!entry) {
        Message(path, "dict is NULL!", true);
        return nullptr;
    }
    // An earlier import failed. The entry exists, so calls do not try again; LoadFromFile does.
    if (!entry->module) {
        Message(path, "Can Not Find File!", true);
        return nullptr;
    }
    PyObject* dictionary = entry->dictionary;
    if (!dictionary && PyModule_Check(entry->module)) dictionary = PyModule_GetDict(entry->module);
    if (!dictionary) {
        Message(path, SafeFormat("Function : %s Run Fail,can't Find pDict : %s", function, GetErrorText()), true);
        return nullptr;
    }
    // A missing name gives null without raising an error, so the message then usually ends in
    // "NoError Or Unknown".
    PyObject* callable = PyDict_GetItemString(dictionary, function.c_str());
    if (!callable || !PyCallable_Check(callable)) {
        Message(path, SafeFormat("Function : %s Run Fail : %s", function, GetErrorText()), true);
        ReportNamespace(path, dictionary);
        return nullptr;
    }
    // The dictionary only lends the function. The script may rebind the name or reload its module
    // while it runs, so the call needs its own reference.
    return Py_NewRef(callable);
}

// Names what the module does define, one error line each.
void CPythonScript::ReportNamespace(const std::string& path, PyObject* dictionary) {
    // The keys come as a separate list, so the dictionary is not walked while messages are
    // written.
    PyObject* keys = PyDict_Keys(dictionary);
    if (!keys) {
        PyErr_Clear();
        return;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys); ++i) Message(path, Text(PyList_GET_ITEM(keys, i)), true);
    Py_DECREF(keys);
}

// The reference to `args` is consumed on failure too, so the caller must not release it again. The
// outer Lock spans both the call and the release.
PyObject* CPythonScript::RunFunctionAndRelease(const std::string& path, const std::string& function, PyObject* args) {
    Lock lock(*this);
    PyObject* result = RunFunction(path, function, args);
    // Without a running interpreter no interpreter lock is held, so reference counts are left
    // alone.
    if (m_Ready) Py_XDECREF(args);
    return result;
}

bool CPythonScript::RunFunctionWithBytes(const std::string& path, const std::string& function, const void* data,
                                         size_t length) {
    Lock lock(*this);
    if (NotReady(path)) return false;
    // Null data must mean an empty argument: given a null pointer and a length, Python would hand
    // out that many uninitialised bytes.
    if (!data) length = 0;
    // A length above PY_SSIZE_T_MAX would turn negative in the cast, so it becomes a MemoryError,
    // reported below like a failed allocation.
    PyObject* bytes = length <= static_cast<size_t>(PY_SSIZE_T_MAX)
                          ? PyBytes_FromStringAndSize(static_cast<const char*>(data), static_cast<Py_ssize_t>(length))
                          : PyErr_NoMemory();
    // The tuple takes its own reference to the bytes, so ours is dropped at once.
    PyObject* args = bytes ? PyTuple_Pack(1, bytes) : nullptr;
    Py_XDECREF(bytes);
    if (!args) {
        Message(path, GetErrorText(), true);
        return false;
    }
    PyObject* result = RunFunctionAndRelease(path, function, args);
    Py_XDECREF(result);
    // Only the pointer is compared, not the released object. A function that returns None or False
    // still counts as a success.
    return result != nullptr;
}

// ---- errors and messages ----

std::string CPythonScript::GetErrorText() {
    Lock lock(*this);
    if (!m_Ready) return kNoError;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    // Moves the pending error into these three references, so a second call for the same failure
    // finds nothing: fetch the text once.
    PyErr_Fetch(&type, &value, &traceback);
    // Errors raised without a value (PyErr_SetNone) get one here.
    if (type) PyErr_NormalizeException(&type, &value, &traceback);
    std::string text = kNoError;
    if (value) {
        // A ValueError raised with "bad id" reads "ValueError:bad id" on the second line.
        text = SafeFormat("Error Message:\r\n%s:%s", TypeName(type), Text(value));
        if (traceback) text += "\r\nTraceback:\r\n" + TracebackText(traceback);
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return text;
}

void CPythonScript::Message(const std::string& category, const std::string& text, bool isError) {
    Lock lock(*this);
    // The check comes before the append, so the list can reach 10001 entries. The next message
    // then empties it and becomes its only entry.
    if (m_MessageList.size() > kMaxMessages) m_MessageList.clear();
    if (isError) {
        GetLog()->ScriptError(text.c_str());
    } else {
        GetLog()->ScriptMessage(text.c_str());
    }
    // Gives, for example, "[Alert][#0 12:30:05] : hello". Emptying the list does not reset the
    // number; a load does.
    m_MessageList.push_back(SafeFormat("[%s][#%d %s] : %s", category, m_MessageCounter, TimeOfDayText(), text));
    ++m_MessageCounter;
}

std::vector<std::string> CPythonScript::GetMessageList() {
    // The copy is made under the Lock, so the caller can read it while other threads add messages.
    Lock lock(*this);
    return m_MessageList;
}

size_t CPythonScript::GetMessageCount() {
    Lock lock(*this);
    return m_MessageList.size();
}

uint32_t CPythonScript::GetMessageCounter() {
    Lock lock(*this);
    return m_MessageCounter;
}

// ---- search path ----

void CPythonScript::PrependSearchPath(const std::string& directory) {
    Lock lock(*this);
    if (NotReady("Sys")) return;
    PyObject* searchPath = PySys_GetObject("path");  // borrowed
    PyObject* entry = PyUnicode_DecodeFSDefault(directory.c_str());
    bool done = false;
    if (searchPath && PyList_Check(searchPath) && entry) {
        // Runs from the end, so deleting an entry does not shift those still to be visited: with
        // three entries it visits 2, 1, 0.
        for (Py_ssize_t i = PyList_GET_SIZE(searchPath); i-- > 0;) {
            const int same = PyObject_RichCompareBool(PyList_GET_ITEM(searchPath, i), entry, Py_EQ);
            if (same == 1) PySequence_DelItem(searchPath, i);
            // An entry that cannot be compared is kept, and its error must not stay pending for
            // the calls that follow.
            if (same < 0) PyErr_Clear();
        }
        done = PyList_Insert(searchPath, 0, entry) == 0;
    }
    Py_XDECREF(entry);
    if (!done) Message("Sys", SafeFormat("can't put %s on the module search path: %s", directory, GetErrorText()), true);
}

// ---- CPythonScriptEx ----

CPythonScriptEx& CPythonScriptEx::Instance() {
    // The language runs this initialiser once even when several threads arrive together.
    static CPythonScriptEx* const host = new CPythonScriptEx();
    return *host;
}

void CPythonScriptEx::EnableTrack(bool enable) {
    {
        Lock lock(*this);
        // Cleared when switching off too, so read GetTrackOutput before calling
        // EnableTrack(false).
        m_TrackOutput.clear();
        m_Tracking = enable;
    }
    GetLog()->Info("CPythonScriptEx::EnableTrack(%d) OK", enable);
}

void CPythonScriptEx::Track(const std::string& line) {
    Lock lock(*this);
    if (m_Tracking) {
        m_TrackOutput.push_back(line);
    } else {
        // The "%s" keeps percent signs in the line from being read as format directives.
        GetLog()->Info("%s", line);
    }
}

std::vector<std::string> CPythonScriptEx::GetTrackOutput() {
    Lock lock(*this);
    return m_TrackOutput;
}

bool CPythonScriptEx::IsTracking() {
    // The answer may be outdated on return, so Track checks m_Tracking itself under its own Lock.
    Lock lock(*this);
    return m_Tracking;
}

}  // namespace MMORPG
