/*
 * Runs CPythonScript against a real embedded interpreter. Tests write small scripts into the
 * fixture's folder, load or call them through host, and compare the returned text and the messages
 * left behind. Call gives a result as text, with "<null>" for a failure, and NewMessages and
 * NewTexts return what has arrived since they were last read, so each step reads its own messages
 * before the next one begins. Where a test uses the Python API directly, it holds a
 * CPythonScript::Lock, because Python objects and the pending error may be touched only by the
 * thread that holds the interpreter.
 */
#include "script/ScriptFixture.h"
// ScriptFixture.h brings <Python.h> first, as it must come.

#include <signal.h>

#include <clocale>
#include <filesystem>

#include "support/LogCapture.h"

namespace MMORPG {
namespace {

using ScriptTest = ScriptFixture;
using Texts = std::vector<std::string>;

bool HasText(const Texts& texts, const std::string& part) {
    for (const std::string& t : texts)
        if (t.find(part) != std::string::npos) return true;
    return false;
}

TEST_F(ScriptTest, StartingTheInterpreterLeavesTheProcessSignalsAndLocaleAlone) {
    EXPECT_TRUE(host.OwnsInterpreter());
    // The server handles SIGINT itself; an interpreter handler would turn it into KeyboardInterrupt.
    struct sigaction current {};
    // With no new action given, sigaction only reports the current one.
    ASSERT_EQ(::sigaction(SIGINT, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
    // A normal interpreter start sets SIGXFSZ to ignored, so the default action here shows that it
    // left the signals alone.
    ASSERT_EQ(::sigaction(SIGXFSZ, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
    // A C++ program starts in the "C" locale; the interpreter would take the environment's.
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    // Scripts still read and write UTF-8.
    const std::string path = Write(Name("Utf8") + ".py", "import sys\ndef Mode():\n    return sys.flags.utf8_mode\n");
    // UTF-8 mode is separate from the process locale, which is how the scripts can have it while
    // the program stays in "C".
    EXPECT_EQ(Call(path, "Mode"), "1");
}

TEST_F(ScriptTest, ScriptCallsAFunctionAndLogsThroughLogUI) {
    const std::string name = Name("Greet");
    const std::string path = Write(name + ".py",
                                   "import LogUI\n"
                                   "def Hello(who):\n"
                                   "    return LogUI.Msg('hi ' + who)\n");
    ASSERT_TRUE(host.LoadFromFile(path));
    EXPECT_EQ(host.GetMessageCounter(), 0u);  // every load starts the count again

    PyObject* args = nullptr;
    {
        CPythonScript::Lock lock(host);
        // The parentheses in the format make a tuple of one argument, the form in which a Python
        // call takes its arguments.
        args = Py_BuildValue("(s)", "bob");
    }
    EXPECT_EQ(Call(path, "Hello", args), "hi bob");  // LogUI.Msg gives its text back
    EXPECT_EQ(Call(path, "Hello", args), "hi bob");
    {
        CPythonScript::Lock lock(host);
        // Call only borrows args, which is why the same tuple served twice. The reference from
        // Py_BuildValue is still the test's own and is dropped under the lock, since that may free
        // Python objects.
        Py_DECREF(args);
    }
    const std::vector<ScriptMessage> messages = NewMessages();
    ASSERT_EQ(messages.size(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(messages[i].category, "Alert");
        // The load set the counter to 0, so the two calls are numbered 0 and 1.
        EXPECT_EQ(messages[i].counter, i);
        EXPECT_EQ(messages[i].text, "hi bob");
    }
}

TEST_F(ScriptTest, FirstRunLoadsTheFileAndProbesTheSourceExtensionFirst) {
    const std::string name = Name("Probe");
    Write(name + ".py", "def Where():\n    return __file__\n");
    // Asked for by another extension, the source twin is found, loaded and called.
    EXPECT_EQ(Call(Folder() + "/" + name + ".txt", "Where"), Folder() + "/" + name + ".py");
    // Nothing was loaded beforehand; the probing and the load inside the first call must both stay
    // silent.
    EXPECT_TRUE(NewTexts().empty());
}

TEST_F(ScriptTest, CompiledFileAloneIsLoadedWhenTheSourceIsAsked) {
    const std::string name = Name("Compiled");
    const std::string source = Write(name + ".py", "def Where():\n    return __file__\n");
    const std::string compiled = Folder() + "/" + name + ".pyc";
    {
        CPythonScript::Lock lock(host);
        PyObject* py_compile = PyImport_ImportModule("py_compile");
        ASSERT_NE(py_compile, nullptr);
        // compile(file, cfile, dfile, doraise): the .pyc beside the source, not in __pycache__.
        PyObject* done = PyObject_CallMethod(py_compile, "compile", "ssOO", source.c_str(), compiled.c_str(), Py_None,
                                             Py_True);
        // With doraise set, a compile error becomes an exception: the result is null and the
        // pending error can explain the failure.
        ASSERT_NE(done, nullptr) << host.GetErrorText();
        Py_DECREF(done);
        Py_DECREF(py_compile);
    }
    // Removed only after compiling, so that the .pyc is the one file left to find.
    std::filesystem::remove(source);

    // The script returns its own __file__, which proves that the code came from the compiled file.
    EXPECT_EQ(Call(source, "Where"), compiled);
    EXPECT_TRUE(NewTexts().empty());
}

TEST_F(ScriptTest, MissingFunctionIsReportedWithEveryNameTheModuleDefines) {
    const std::string name = Name("Few");
    const std::string path = Write(name + ".py", "LIMIT = 3\ndef Present():\n    return LIMIT\n");
    EXPECT_EQ(Call(path, "Absent"), "<null>");
    EXPECT_EQ(Call(path, "LIMIT"), "<null>");  // defined, but not callable

    std::vector<std::string> keys;  // the module's names in the interpreter's order
    {
        CPythonScript::Lock lock(host);
        // The module is already loaded, so this import just returns it with a new reference.
        // PyModule_GetDict lends its dictionary, so only the list and the module are released
        // below.
        PyObject* module = PyImport_ImportModule(name.c_str());
        ASSERT_NE(module, nullptr);
        PyObject* list = PyDict_Keys(PyModule_GetDict(module));
        // The names are copied into std::string because the UTF-8 text belongs to the Python
        // objects.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) keys.emplace_back(PyUnicode_AsUTF8(PyList_GET_ITEM(list, i)));
        Py_DECREF(list);
        Py_DECREF(module);
    }
    // Guards the comparison below: a list without the script's own function would prove nothing.
    ASSERT_TRUE(std::find(keys.begin(), keys.end(), "Present") != keys.end());
    const std::vector<ScriptMessage> messages = NewMessages();
    // Each failed call leaves one heading and then one message per name. With 10 names that makes
    // 22 messages, and the second heading sits at index 11.
    ASSERT_EQ(messages.size(), 2 * (1 + keys.size()));
    for (const char* function : {"Absent", "LIMIT"}) {
        const size_t first = function == std::string("Absent") ? 0 : 1 + keys.size();
        EXPECT_EQ(messages[first].category, path);
        EXPECT_EQ(messages[first].text, std::string("Function : ") + function + " Run Fail : NoError Or Unknown");
        for (size_t k = 0; k < keys.size(); ++k) EXPECT_EQ(messages[first + 1 + k].text, keys[k]);
    }
}

TEST_F(ScriptTest, ScriptErrorTextNamesTypeValueAndEveryFrameOutermostFirst) {
    const std::string name = Name("Raises");
    const std::string path = Write(name + ".py",
                                   "class BadInput(Exception):\n"         // 1
                                   "    pass\n"                          // 2
                                   "def Inner(kind):\n"                  // 3
                                   "    if kind == 'value':\n"           // 4
                                   "        raise ValueError('bad value')\n"  // 5
                                   "    raise BadInput('no ' + kind)\n"  // 6
                                   "def Outer(kind):\n"                  // 7
                                   "    return Inner(kind)\n");          // 8
    struct Case {
        const char* kind;
        const char* head;  // the type is named without its module
    };
    for (const Case c : {Case{"value", "ValueError:bad value"}, Case{"input", "BadInput:no input"}}) {
        PyObject* args = nullptr;
        {
            CPythonScript::Lock lock(host);
            args = Py_BuildValue("(s)", c.kind);
        }
        // Takes over the reference to args even when the function fails, so no Py_DECREF follows
        // here, unlike after Call.
        EXPECT_EQ(host.RunFunctionAndRelease(path, "Outer", args), nullptr);
        const int innerLine = c.kind == std::string("value") ? 5 : 6;
        const Texts texts = NewTexts();
        // The whole traceback arrives as one message, with its frames on lines inside the text.
        ASSERT_EQ(texts.size(), 1u) << c.kind;
        EXPECT_EQ(texts[0], std::string("Error Message:\r\n") + c.head + "\r\nTraceback:\r\n" + "Outer: " + path +
                                "(# 8)\r\n" + "Inner: " + path + "(# " + std::to_string(innerLine) + ")\r\n");
    }
    // Taken once: the next call starts clean.
    EXPECT_EQ(host.GetErrorText(), "NoError Or Unknown");
}

TEST_F(ScriptTest, GetErrorTextTakesThePendingErrorOnce) {
    struct Case {
        const char* label;
        void (*raise)();
        const char* text;
    };
    // No script frame is involved, so these texts have no traceback part. KeyError shows its key
    // in quotes because Python prints that exception with the key's repr.
    const Case cases[] = {
        {"none pending", [] {}, "NoError Or Unknown"},
        {"with a value", [] { PyErr_SetString(PyExc_KeyError, "k"); }, "Error Message:\r\nKeyError:'k'"},
        // Raised without a value: normalising gives it one.
        {"type only", [] { PyErr_SetNone(PyExc_LookupError); }, "Error Message:\r\nLookupError:"},
    };
    for (const Case& c : cases) {
        // The pending error belongs to the Python thread state, so it is raised and taken under
        // one lock.
        CPythonScript::Lock lock(host);
        c.raise();
        EXPECT_EQ(host.GetErrorText(), c.text) << c.label;
        EXPECT_EQ(PyErr_Occurred(), nullptr) << c.label;
        EXPECT_EQ(host.GetErrorText(), "NoError Or Unknown") << c.label;
    }
}

TEST_F(ScriptTest, ImportOfSomethingMissingFailsTheLoadAndLaterRuns) {
    const std::string name = Name("NeedsMissing");
    const std::string path = Write(name + ".py", "import no_such_module_here\ndef F():\n    return 1\n");
    EXPECT_FALSE(host.LoadFromFile(path));
    Texts texts = NewTexts();
    ASSERT_EQ(texts.size(), 1u);
    // Searching from position 0 compares just the start of the text, as the traceback with its
    // paths comes after it.
    EXPECT_EQ(texts[0].rfind("Error Message:\r\nModuleNotFoundError:No module named 'no_such_module_here'", 0), 0u)
        << texts[0];
    // The entry stays without a module until a load succeeds.
    EXPECT_EQ(Call(path, "F"), "<null>");
    // The run does not try the load again: although the file exists, the entry without a module is
    // reported as not found. Only the explicit load below brings it back.
    EXPECT_EQ(NewTexts(), Texts{"Can Not Find File!"});

    Write(name + ".py", "def F():\n    return 1\n");
    EXPECT_TRUE(host.LoadFromFile(path));
    EXPECT_EQ(Call(path, "F"), "1");
}

TEST_F(ScriptTest, SecondLoadReloadsTheModuleAndAFailedReloadKeepsTheOldCode) {
    const std::string name = Name("Reloaded");
    const std::string path = Write(name + ".py", "def Get():\n    return 1\n");
    ASSERT_TRUE(host.LoadFromFile(path));
    EXPECT_EQ(Call(path, "Get"), "1");

    // Each version has another length, so a cached compiled file never passes for it.
    Write(name + ".py", "def Get():\n    return 22\n");
    EXPECT_TRUE(host.LoadFromFile(path));
    EXPECT_EQ(Call(path, "Get"), "22");

    Write(name + ".py", "def Get(:\n    return 333\n");
    // The syntax error stops the reload before a line of the new version runs, so the module still
    // holds the function that returns 22.
    EXPECT_FALSE(host.LoadFromFile(path));
    const Texts texts = NewTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("Reload file : " + path + " fail. Error Message:\r\nSyntaxError:", 0), 0u) << texts[0];
    EXPECT_EQ(Call(path, "Get"), "22");
}

TEST_F(ScriptTest, GameDataModuleIsNeverReloaded) {
    // The name is fixed: forget a module of that name from an earlier run in this process.
    {
        CPythonScript::Lock lock(host);
        // Deleting a name that is not there raises KeyError, which must be cleared or it would
        // stay pending for later Python calls.
        if (PyDict_DelItemString(PyImport_GetModuleDict(), "PyGameData") != 0) PyErr_Clear();
    }
    // The message is sent at module level, so each run of the file would leave one more.
    const std::string path = Write("PyGameData.py", "import LogUI\nLogUI.Msg('data loaded')\n");
    ASSERT_TRUE(host.LoadFromFile(path));
    // Set up after the first load, so it records the second load alone.
    LogCapture cap;
    // Skipping the reload counts as success.
    EXPECT_TRUE(host.LoadFromFile(path));
    EXPECT_TRUE(cap.Contains(ELogLevel::Info, path + " no reload !!!"));
    EXPECT_EQ(NewTexts(), Texts{"data loaded"});  // ran once
}

TEST_F(ScriptTest, ScriptNamedLikeAFolderOnItsPathIsWarnedAboutAndStillLoaded) {
    const std::string name = Name("Twin");
    Write(name + "/" + name + ".py", "def F():\n    return 7\n");
    // Several of the paths below name no file at all. They still load because the module is looked
    // up by its bare name, and this folder is on the search path.
    host.PrependSearchPath(Folder() + "/" + name);
    const std::string warning = "请检查python脚本名称是否和目录名相同";
    struct Case {
        std::string path;
        bool warned;
    };
    // A folder on the path must equal the script's name as a whole, at any depth:
    // "x/Twin/y/Twin.py" would be warned about, but a folder "Twinx" would not.
    const Case cases[] = {
        {Folder() + "/" + name + "/" + name + ".py", true},
        {name + "/" + name + ".py", true},  // a relative first folder counts
        {"x/" + name + "/y/" + name + ".py", true},
        {Folder() + "/" + name + "x/" + name + ".py", false},
        {Folder() + "/" + name + ".py", false},
        {name + ".py", false},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(host.LoadFromFile(c.path)) << c.path;
        const Texts texts = NewTexts();
        EXPECT_EQ(HasText(texts, "文件 " + c.path + " 读取有可能失败, " + warning), c.warned) << c.path;
        // The warning is the one message of such a load; the other paths leave none.
        EXPECT_EQ(texts.size(), c.warned ? 1u : 0u) << c.path;
    }
}

PyObject* Twice(PyObject* /*self*/, PyObject* args) {
    long value = 0;
    // On a wrong argument PyArg_ParseTuple has already set the TypeError; returning null passes it
    // on to the calling script.
    if (!PyArg_ParseTuple(args, "l", &value)) return nullptr;
    return PyLong_FromLong(2 * value);
}

TEST_F(ScriptTest, ModuleRegisteredAfterStartUpIsImportable) {
    const std::string module = Name("Native");
    // The method is added first and RegisterModule then offers it under the module's name.
    // Python's own table of built-in modules can be extended only before the interpreter starts,
    // so a later registration needs its own check.
    host.AddMethod("Twice", &Twice, "doubles a number");
    host.RegisterModule(module);
    const std::string path = Write(Name("UsesNative") + ".py",
                                   "import " + module + "\n"
                                   "def Use():\n"
                                   "    return " + module + ".Twice(21)\n"
                                   "def Doc():\n"
                                   "    return " + module + ".Twice.__doc__\n"
                                   "def Wrong():\n"
                                   "    return " + module + ".Twice('x')\n");
    EXPECT_EQ(Call(path, "Use"), "42");
    EXPECT_EQ(Call(path, "Doc"), "doubles a number");
    EXPECT_EQ(Call(path, "Wrong"), "<null>");
    const Texts texts = NewTexts();
    // Three functions were called, but only the wrong argument left a message.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(HasText(texts, "TypeError:")) << texts[0];
}

TEST_F(ScriptTest, BytesPayloadReachesTheFunction) {
    const std::string path = Write(Name("Payload") + ".py",
                                   "import LogUI\n"
                                   "def Take(data):\n"
                                   "    LogUI.Msg(type(data).__name__ + ':' + data.hex())\n"
                                   "def Refuse(data):\n"
                                   "    raise RuntimeError(len(data))\n");
    // The zero in the middle shows that the given size counts and not a terminator, and 0xFF shows
    // that the data is not decoded as UTF-8.
    const unsigned char payload[] = {0x01, 0x00, 0xFF};
    EXPECT_TRUE(host.RunFunctionWithBytes(path, "Take", payload, sizeof payload));
    // A null pointer with size 0 arrives as an empty bytes object, not as None. Take returns None
    // in both calls, which still counts as success.
    EXPECT_TRUE(host.RunFunctionWithBytes(path, "Take", nullptr, 0));
    // Only two of the three bytes are passed, and the function raises their count, so the error
    // text must say 2.
    EXPECT_FALSE(host.RunFunctionWithBytes(path, "Refuse", payload, 2));
    const Texts texts = NewTexts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "bytes:0100ff");
    EXPECT_EQ(texts[1], "bytes:");
    EXPECT_EQ(texts[2].rfind("Error Message:\r\nRuntimeError:2\r\n", 0), 0u) << texts[2];
}

TEST_F(ScriptTest, MessageListIsClearedOnceItHoldsMoreThanTheLimit) {
    const size_t limit = CPythonScript::kMaxMessages;
    // Starts from the messages already there, so the list ends at limit + 1 whatever came before.
    // One above the limit is still allowed to stand, because the check comes with the next
    // message.
    for (size_t i = host.GetMessageCount(); i < limit + 1; ++i) host.Message("Fill", "m" + std::to_string(i), false);
    std::vector<std::string> all = host.GetMessageList();
    ASSERT_EQ(all.size(), limit + 1);
    EXPECT_EQ(ParseMessage(all.back()).text, "m" + std::to_string(limit));

    // Finds more than the limit in the list, so the old messages go and this one is left alone.
    host.Message("Next", "after", true);
    all = host.GetMessageList();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(ParseMessage(all[0]).category, "Next");
    EXPECT_EQ(ParseMessage(all[0]).text, "after");
}

TEST_F(ScriptTest, MessageGoesBareIntoTheScriptLog) {
    // The log is shared by the process, so its folder is remembered and set back afterwards.
    const std::string logDir = GetLog()->GetLogDir();
    GetLog()->SetLogDir(Folder() + "/log");
    host.Message("Cat", "plain words", false);
    host.Message("Cat", "bad words", true);
    GetLog()->SetLogDir(logDir);  // closes the files
    const std::string log = TempFolder::Read(Folder() + "/log/Script.log");
    // The last argument of Message picks the tag, Script or ScriptError; both kinds go to the same
    // file.
    EXPECT_NE(log.find("\tScript\tplain words\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\tScriptError\tbad words\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("[Cat]"), std::string::npos) << log;  // the list's line is not the log's
}

TEST_F(ScriptTest, SearchPathTakesAFolderFirstAndOnlyOnce) {
    const std::string other = Folder() + "/other";
    host.PrependSearchPath(other);
    host.PrependSearchPath(Folder());
    // The folder is already on the path, behind the one added after it, so it must move to the
    // front without leaving a second entry.
    host.PrependSearchPath(other);
    CPythonScript::Lock lock(host);
    // PySys_GetObject lends the list, so it is not released here.
    PyObject* path = PySys_GetObject("path");
    ASSERT_NE(path, nullptr);
    ASSERT_GE(PyList_GET_SIZE(path), 2);
    EXPECT_EQ(PyUnicode_AsUTF8(PyList_GET_ITEM(path, 0)), other);
    EXPECT_EQ(PyUnicode_AsUTF8(PyList_GET_ITEM(path, 1)), Folder());
    int seen = 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(path); ++i) seen += PyUnicode_AsUTF8(PyList_GET_ITEM(path, i)) == other;
    EXPECT_EQ(seen, 1);
}

TEST_F(ScriptTest, TrackLinesGoToTheOutputListOrTheInfoLog) {
    LogCapture cap;
    EXPECT_FALSE(host.IsTracking());
    host.EnableTrack(true);
    EXPECT_TRUE(cap.Contains(ELogLevel::Info, "CPythonScriptEx::EnableTrack(1) OK"));
    // While tracking is on, a line goes to the output list and stays out of the log; once it is
    // off, the same call writes to the log and leaves the list empty.
    host.Track("call A");
    EXPECT_EQ(host.GetTrackOutput(), Texts{"call A"});
    EXPECT_FALSE(cap.Contains(ELogLevel::Info, "call A"));

    host.EnableTrack(false);
    EXPECT_TRUE(cap.Contains(ELogLevel::Info, "CPythonScriptEx::EnableTrack(0) OK"));
    // Switching tracking off also drops the line collected before.
    EXPECT_TRUE(host.GetTrackOutput().empty());
    host.Track("call B");
    EXPECT_TRUE(host.GetTrackOutput().empty());
    EXPECT_TRUE(cap.Contains(ELogLevel::Info, "call B"));
}

}  // namespace
}  // namespace MMORPG
