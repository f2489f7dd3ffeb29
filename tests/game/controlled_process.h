#pragma once

// A game program child driven through its control channel, and a dedicated
// server started on a free port, as the loop tests use them.

#include "tests/game/process_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vc::test {

using Env = std::vector<std::pair<std::string, std::string>>;

inline std::string logs(const std::string& who, const std::string& out, const std::string& err) {
    return "--- " + who + " stdout\n" + out + "--- " + who + " stderr\n" + err;
}

// One child driven through its control channel: every line is answered by
// "done", so the answers are counted.
class Controlled {
public:
    explicit Controlled(const KelvoxProcess::Setup& setup) : process(setup) {}

    // What the line printed before its "done"; empty, with `lost` set, when
    // no answer came before the deadline.
    std::string ask(const std::string& line, std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
        // What came before this line is not its answer.
        answeredUpTo_ = process.output().size();
        process.send(line + "\n");
        ++asked_;
        if (!process.waitForOutputCount("done\n", asked_, deadline)) {
            lost = true;
            return {};
        }
        const std::string& out = process.output();
        size_t end = 0;
        size_t start = answeredUpTo_;
        for (size_t n = 0, at = out.find("done\n"); at != std::string::npos; at = out.find("done\n", at + 5)) {
            if (++n == asked_) {
                end = at;
                break;
            }
            start = std::max(start, at + 5);
        }
        return out.substr(start, end - start);
    }
    inline std::string logs(const std::string& who) const { return vc::test::logs(who, process.output(), process.errors()); }

    KelvoxProcess process;
    bool lost = false;

private:
    size_t asked_ = 0;
    size_t answeredUpTo_ = 0;
};

// A dedicated server with the control channel on a free port, once it has
// printed its status line; one retry on a port that was taken meanwhile.
inline std::unique_ptr<Controlled> startServer(const std::vector<std::string>& args, int& port, const Env& env = {}) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        port = freeUdpPort();
        std::vector<std::string> full = {"--server", "--control", "--port", std::to_string(port)};
        full.insert(full.end(), args.begin(), args.end());
        auto server = std::make_unique<Controlled>(KelvoxProcess::Setup{full, env});
        if (server->process.waitForOutput(" on port " + std::to_string(port) + "\n")) return server;
        server->process.closeInput();
        const ProcessResult result = server->process.finish(std::chrono::seconds(30));
        ADD_FAILURE() << "the server did not start\n" << vc::test::logs("server", result.out, result.err);
        if (result.err.find("cannot listen on port") == std::string::npos) break;
    }
    return nullptr;
}

// The pawn line of `players` output for the name, or empty.
inline std::string pawnLine(const std::string& players, const std::string& name) {
    const size_t at = players.find(" name " + name + " ");
    if (at == std::string::npos) return {};
    const size_t start = players.rfind('\n', at);
    return players.substr(start == std::string::npos ? 0 : start + 1,
                          players.find('\n', at) - (start == std::string::npos ? 0 : start + 1));
}

} // namespace vc::test
