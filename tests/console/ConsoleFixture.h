#pragma once
// A console controller over a fake service in a fresh instance folder, with
// the process-level steps replaced by recorders and no service manager around.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/FakeService.h"
#include "console/TBalanceServerMainFrm.h"
#include "runtime/TempFolder.h"
#include "support/ScopedEnv.h"

namespace MMORPG {

class ConsoleFixture : public ::testing::Test {
protected:
    ~ConsoleFixture() override {
        for (auto& f : m_Forms) f->FormDestroy();
    }

    std::string Dir() const { return m_Folder.Path().string() + "/"; }

    ConsoleHooks Hooks() {
        ConsoleHooks h;
        h.checkCrashReporterSwitch = [](const std::vector<std::string>&) {};
        h.isCrashReporterActive = [this] { return crashReporterActive; };
        h.runEnvInfoDump = [this](const std::string& root) { envDumps.push_back(root); };
        h.runFileIntegrityCheck = [](const std::string&) {};
        h.depCheck = [this] { return depCheckPasses; };
        h.pumpMessages = [this] {
            ++pumps;
            if (pump) pump();
        };
        h.exitProcess = [this](int code) { exits.push_back(code); };
        h.statusChanged = [this](const std::string& text) { statuses.push_back(text); };
        h.launcherTransport = [this](std::string_view datagram) {
            launcherSent.emplace_back(datagram);
            return true;
        };
        return h;
    }

    // A new controller in the fixture's folder (the first one is `frm`).
    TBalanceServerMainFrm& Make(CLaunchControlProxy* proxy = nullptr) {
        m_Forms.push_back(std::make_unique<TBalanceServerMainFrm>(service, Dir(), Hooks(), proxy ? *proxy : m_Proxy));
        m_Forms.back()->SetStartRetryInterval(0);  // one round per attempt; the pacing test sets its own
        return *m_Forms.back();
    }
    // Makes the controller and runs window creation with `params`.
    TBalanceServerMainFrm& Create(const std::vector<std::string>& params = {}) {
        TBalanceServerMainFrm& f = Make();
        EXPECT_TRUE(f.FormCreate(params));
        return f;
    }

    ScopedEnv m_NoManager{"NOTIFY_SOCKET", nullptr};
    TempFolder m_Folder{"rs_console"};
    CLaunchControlProxy m_Proxy;
    FakeService service;
    bool crashReporterActive = true;
    bool depCheckPasses = true;
    int pumps = 0;
    std::function<void()> pump;
    std::vector<std::string> envDumps;
    std::vector<int> exits;
    std::vector<std::string> statuses;
    std::vector<std::string> launcherSent;

private:
    std::vector<std::unique_ptr<TBalanceServerMainFrm>> m_Forms;
};

}  // namespace MMORPG
