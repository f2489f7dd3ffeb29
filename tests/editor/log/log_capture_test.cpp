// The log capture replaces descriptor 2, so its tests have a program of their
// own: each test makes descriptor 2 a pipe it reads (the "inherited" standard
// error) and puts the real one back afterwards.

#include "editor/app/log_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vc::editor {
namespace {

using Lines = std::vector<std::string>;

class LogCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        realStderr = ::dup(2);
        ASSERT_EQ(::pipe(original), 0);
        // Room for everything the tests write before they read it back.
        ::fcntl(original[1], F_SETPIPE_SZ, 1 << 20);
        ::fcntl(original[0], F_SETFL, O_NONBLOCK);
        ::dup2(original[1], 2);
    }
    void TearDown() override {
        capture.reset();
        ::dup2(realStderr, 2);
        ::close(realStderr);
        ::close(original[0]);
        ::close(original[1]);
    }

    static void put(const std::string& text) {
        ASSERT_EQ(::write(2, text.data(), text.size()), ssize_t(text.size()));
    }
    // What reached the original descriptor so far.
    std::string drain() {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(original[0], buffer, sizeof buffer);
            if (got <= 0) break;
            echoed.append(buffer, size_t(got));
        }
        return echoed;
    }
    // Waits (with a generous deadline) until the condition holds.
    static bool eventually(const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    bool echoedHas(const std::string& text) {
        return eventually([&] { return drain().find(text) != std::string::npos; });
    }
    static size_t threadCount() {
        size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
        return count;
    }

    int realStderr = -1;
    int original[2] = {-1, -1};
    std::string echoed;
    std::unique_ptr<LogCapture> capture = std::make_unique<LogCapture>();
};

TEST_F(LogCaptureTest, SplitsLines) {
    struct Case {
        std::vector<std::string> chunks;
        Lines lines;
    };
    const Case cases[] = {
        {{"a\r\nb", "c\n"}, {"a", "bc"}},
        {{"\n\n"}, {"", ""}},
        {{"x\ny", "\r", "z\n"}, {"x", "yz"}},
    };
    for (const Case& c : cases) {
        capture = std::make_unique<LogCapture>();
        ASSERT_TRUE(capture->start());
        for (const std::string& chunk : c.chunks) {
            put(chunk);
            ASSERT_TRUE(echoedHas(chunk));
        }
        EXPECT_TRUE(eventually([&] { return capture->lines() == c.lines; })) << c.chunks[0];
        capture->stop();
        echoed.clear();
    }
}

TEST_F(LogCaptureTest, PartialLineWaitsForItsNewlineAndSurvivesClear) {
    ASSERT_TRUE(capture->start());
    put("ab");
    ASSERT_TRUE(echoedHas("ab"));
    EXPECT_TRUE(capture->lines().empty());
    capture->clear();
    put("c\n");
    EXPECT_TRUE(eventually([&] { return capture->lines() == Lines{"abc"}; }));
}

TEST_F(LogCaptureTest, KeepsTheNewestTenThousand) {
    ASSERT_TRUE(capture->start());
    std::string text;
    for (int i = 0; i <= 10000; ++i) text += std::to_string(i) + "\n";
    put(text);
    ASSERT_TRUE(eventually([&] {
        const LogLines lines = capture->lines();
        return !lines.empty() && lines.back() == "10000";
    }));
    const LogLines lines = capture->lines();
    ASSERT_EQ(lines.size(), 10000u);
    EXPECT_EQ(lines.front(), "1");
    // Appended lines are not trimmed until the next chunk arrives.
    for (int i = 0; i < 5; ++i) capture->append("appended");
    EXPECT_EQ(capture->lines().size(), 10005u);
    put("next\n");
    ASSERT_TRUE(eventually([&] { return capture->lines().back() == "next"; }));
    EXPECT_EQ(capture->lines().size(), 10000u);
    EXPECT_EQ(capture->lines()[9994], "appended");
}

// A list once taken keeps its lines: later lines, trimming to the newest ten
// thousand and clearing change only the lists taken after them.
TEST_F(LogCaptureTest, TakenListsStayAsTheyWere) {
    Lines first;
    for (int i = 0; i < 300; ++i) {
        first.push_back("first " + std::to_string(i));
        capture->append(first.back());
    }
    const LogLines taken = capture->lines();
    capture->append("later");
    ASSERT_TRUE(capture->start());
    std::string text;
    for (int i = 0; i < 10000; ++i) text += std::to_string(i) + "\n";
    put(text);
    ASSERT_TRUE(eventually([&] {
        const LogLines lines = capture->lines();
        return !lines.empty() && lines.back() == "9999";
    }));
    const LogLines trimmed = capture->lines();
    capture->clear();
    capture->append("fresh");

    EXPECT_TRUE(taken == first);
    EXPECT_EQ(Lines(taken.begin(), taken.end()), first);
    ASSERT_EQ(trimmed.size(), 10000u);
    EXPECT_EQ(trimmed.front(), "0");
    EXPECT_EQ(trimmed[9999], "9999");
    EXPECT_TRUE(capture->lines() == Lines{"fresh"});
}

TEST_F(LogCaptureTest, StartTwiceStopAndDescriptors) {
    EXPECT_EQ(capture->savedStderr(), -1);
    capture->stop(); // nothing to do
    const size_t before = threadCount();
    ASSERT_TRUE(capture->start());
    ASSERT_TRUE(capture->start());
    EXPECT_EQ(threadCount(), before + 1);
    EXPECT_GE(capture->savedStderr(), 0);
    std::string all;
    for (int i = 0; i < 2000; ++i) all += "line " + std::to_string(i) + " of the run\n";
    put(all);
    capture->stop();
    EXPECT_EQ(capture->savedStderr(), -1);
    EXPECT_EQ(threadCount(), before);
    // Every byte written before stop reached the original descriptor and the list.
    EXPECT_EQ(drain(), all);
    EXPECT_EQ(capture->lines().size(), 2000u);
    // After stop, writes go straight to the original descriptor.
    put("after\n");
    EXPECT_EQ(drain(), all + "after\n");
    EXPECT_EQ(capture->lines().size(), 2000u);
}

// With no descriptor left after the pipe, start fails and leaves nothing
// changed: descriptor 2, no thread, no saved descriptor.
TEST_F(LogCaptureTest, FailedStartChangesNothing) {
    const size_t before = threadCount();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &small), 0);
    std::vector<int> filler;
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY);
        if (fd < 0) break;
        filler.push_back(fd);
        if (filler.size() > 100000) break;
    }
    ASSERT_GE(filler.size(), 2u);
    // Room for the pipe only: duplicating descriptor 2 fails.
    ::close(filler.back());
    filler.pop_back();
    ::close(filler.back());
    filler.pop_back();
    const bool started = capture->start();
    for (int fd : filler) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(started);
    EXPECT_EQ(capture->savedStderr(), -1);
    EXPECT_EQ(threadCount(), before);
    put("still the original\n");
    EXPECT_EQ(drain(), "still the original\n");
}

void ignoreSignal(int) {}

// A signal that interrupts the reader's poll or read does not end capture.
TEST_F(LogCaptureTest, SignalsDoNotEndCapture) {
    struct sigaction action {};
    action.sa_handler = ignoreSignal;
    action.sa_flags = 0; // no SA_RESTART
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    ASSERT_TRUE(capture->start());
    // Only the reader may take the signal.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    for (int i = 0; i < 20; ++i) {
        ::kill(::getpid(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        put("tick\n");
    }
    EXPECT_TRUE(eventually([&] { return capture->lines().size() == 20; }));
    capture->stop();
    pthread_sigmask(SIG_UNBLOCK, &block, nullptr);
    ::sigaction(SIGUSR1, &previous, nullptr);
}

} // namespace
} // namespace vc::editor
