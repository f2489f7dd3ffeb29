#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vc::editor {

// Copies everything the process writes to descriptor 2 into a list of lines
// for the log window, while the same bytes still reach the standard error the
// process inherited. One reader thread drains a pipe that replaces
// descriptor 2.
class LogCapture {
public:
    static constexpr std::size_t kMaxLines = 10000;

    LogCapture() = default;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture();

    // True when capture runs afterwards (also when it already ran); false,
    // with nothing changed, when a step of the redirection failed.
    bool start();
    // Puts the inherited standard error back on descriptor 2 and joins the
    // reader once it has drained the pipe.
    void stop();
    void clear();
    std::vector<std::string> lines() const;
    void append(const std::string& line);
    // The inherited standard error while capturing, else -1.
    int savedStderr() const { return savedStderrFd; }

private:
    void readerLoop();
    void takeChunk(const char* bytes, std::size_t count);

    mutable std::mutex mutex;
    std::thread readerThread;
    std::deque<std::string> capturedLines;
    std::string partialLine;
    std::atomic<bool> stopRequested{false};
    int readFd = -1;
    int savedStderrFd = -1;
};

} // namespace vc::editor
