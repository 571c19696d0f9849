#pragma once
// The process's script host with a fresh folder first on the module search
// path. The interpreter is one per process, so every test writes modules with
// names of its own (Name) instead of resetting it.
#define PY_SSIZE_T_CLEAN
#include <Python.h>  // before any standard header
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "runtime/TempFolder.h"
#include "script/CPythonScript.h"

namespace MMORPG {

// One entry of the host's message list, "[category][#counter HH:MM:SS] : text".
struct ScriptMessage {
    std::string category;
    uint32_t counter = 0;
    std::string text;
};

inline ScriptMessage ParseMessage(const std::string& line) {
    ScriptMessage m;
    const size_t counterAt = line.find("][#");
    const size_t timeAt = line.find(' ', counterAt);
    const size_t textAt = line.find("] : ", timeAt);
    if (line.empty() || line[0] != '[' || counterAt == std::string::npos || textAt == std::string::npos) {
        ADD_FAILURE() << "not a message line: " << line;
        return m;
    }
    m.category = line.substr(1, counterAt - 1);
    m.counter = static_cast<uint32_t>(std::stoul(line.substr(counterAt + 3, timeAt - counterAt - 3)));
    m.text = line.substr(textAt + 4);
    return m;
}

class ScriptFixture : public ::testing::Test {
protected:
    // Room in the message list for what one test adds, which it could not
    // see whole if the list were cleared under way.
    static constexpr size_t kRoom = 1000;

    ScriptFixture() : host(CPythonScriptEx::Instance()) {
        host.PrependSearchPath(m_Folder.Path().string());
        while (host.GetMessageCount() + kRoom > CPythonScript::kMaxMessages + 1) host.Message("Room", "", false);
        m_Seen = host.GetMessageCount();
    }
    ~ScriptFixture() override { host.SetCallTimeLimit(CPythonScript::kDefaultCallTimeLimitMs); }

    // A module name no other test uses.
    static std::string Name(const std::string& base) {
        static std::atomic<int> counter{0};
        return base + "_" + std::to_string(counter.fetch_add(1));
    }
    std::string Folder() const { return m_Folder.Path().string(); }
    // Writes `<folder>/<file>` and gives its path.
    std::string Write(const std::string& file, const std::string& text) const {
        const std::string path = m_Folder / file;
        TempFolder::Write(path, text);
        return path;
    }

    // The messages added since the fixture began (or since the list was cleared).
    std::vector<ScriptMessage> NewMessages() {
        const std::vector<std::string> all = host.GetMessageList();
        std::vector<ScriptMessage> fresh;
        for (size_t i = all.size() < m_Seen ? 0 : m_Seen; i < all.size(); ++i) fresh.push_back(ParseMessage(all[i]));
        m_Seen = all.size();
        return fresh;
    }
    std::vector<std::string> NewTexts() {
        std::vector<std::string> texts;
        for (const ScriptMessage& m : NewMessages()) texts.push_back(m.text);
        return texts;
    }

    // Calls `function` with no arguments and gives str() of its result, or
    // "<null>" when the host answered null.
    std::string Call(const std::string& path, const std::string& function, PyObject* args = nullptr) {
        CPythonScript::Lock lock(host);
        PyObject* result = host.RunFunction(path, function, args);
        if (!result) return "<null>";
        PyObject* text = PyObject_Str(result);
        std::string out = text ? PyUnicode_AsUTF8(text) : "<str failed>";
        Py_XDECREF(text);
        Py_DECREF(result);
        return out;
    }

    CPythonScriptEx& host;

private:
    TempFolder m_Folder{"rs_script"};
    size_t m_Seen = 0;
};

}  // namespace MMORPG
