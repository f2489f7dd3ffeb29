/*
 * Reroutes descriptor 2 into a pipe whose reader thread passes each chunk on to the saved
 * descriptor and then splits it into stored lines. The mutex guards the line store, which the
 * reader fills while other threads may copy or clear it. A saved descriptor of 0 or more marks
 * capture as running. The descriptors are set before the thread exists and closed only after it is
 * joined, so the reader uses them without a lock.
 */
#include "editor/app/log_capture.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace vc::editor {
namespace {

// Writes every byte, going on after short and interrupted writes; gives up
// only on a real error of the descriptor.
void writeAll(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes += written;
        count -= std::size_t(written);
    }
}

} // namespace

LogCapture::~LogCapture() {
    stop();
}

bool LogCapture::start() {
    if (savedStderrFd >= 0) return true;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return false;
    // Text still buffered goes to the inherited descriptor before that is replaced.
    std::fflush(stderr);
    const int saved = ::dup(2);
    if (saved < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }
    if (::dup2(pipeFds[1], 2) < 0) {
        ::close(saved);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }
    ::close(pipeFds[1]);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // Clears the flag of an earlier run; left set, the new reader would quit at its first quiet
    // poll.
    stopRequested.store(false);
    readFd = pipeFds[0];
    savedStderrFd = saved;
    try {
        readerThread = std::thread([this] { readerLoop(); });
    } catch (const std::system_error&) {
        // Undo every step: descriptor 2 is the inherited one again.
        ::dup2(saved, 2);
        ::close(readFd);
        ::close(saved);
        readFd = -1;
        savedStderrFd = -1;
        return false;
    }
    return true;
}

// Putting descriptor 2 back also closes this process's last write end of the pipe, so the reader
// meets end of file after the remaining bytes. The flag covers a child process that still holds a
// write end.
void LogCapture::stop() {
    if (savedStderrFd < 0) return;
    std::fflush(stderr);
    ::dup2(savedStderrFd, 2);
    stopRequested.store(true);
    if (readerThread.joinable()) readerThread.join();
    ::close(readFd);
    ::close(savedStderrFd);
    readFd = -1;
    savedStderrFd = -1;
}

void LogCapture::clear() {
    std::lock_guard lock(mutex);
    // New lines go to new blocks: lists taken before keep theirs.
    blocks.clear();
    firstLine = 0;
    lineCount = 0;
}

LogLines LogCapture::lines() const {
    std::lock_guard lock(mutex);
    LogLines out;
    out.blocks.assign(blocks.begin(), blocks.end());
    out.first = firstLine;
    out.count = lineCount;
    return out;
}

void LogCapture::append(const std::string& line) {
    std::lock_guard lock(mutex);
    push(line);
}

void LogCapture::push(std::string line) {
    // With firstLine 100 and lineCount 156 the place is 256: block 1, slot 0, so a second block is
    // added first.
    const std::size_t at = firstLine + lineCount;
    if (at / LogBlock::kLines == blocks.size()) blocks.push_back(std::make_shared<LogBlock>());
    blocks[at / LogBlock::kLines]->lines[at % LogBlock::kLines] = std::move(line);
    ++lineCount;
}

void LogCapture::takeChunk(const char* bytes, std::size_t count) {
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (c == '\n') {
            push(std::move(partialLine));
            partialLine.clear();
        } else if (c != '\r') {
            partialLine.push_back(c);
        }
    }
    // With firstLine 200 and 10100 lines, firstLine becomes 300, the first block is dropped and
    // firstLine ends at 44.
    if (lineCount > kMaxLines) {
        firstLine += lineCount - kMaxLines;
        lineCount = kMaxLines;
        for (; firstLine >= LogBlock::kLines; firstLine -= LogBlock::kLines)
            blocks.pop_front();
    }
}

void LogCapture::readerLoop() {
    char buffer[4096];
    for (;;) {
        // Read before the poll, so a reader told to stop leaves only after a further poll found
        // nothing.
        const bool stopping = stopRequested.load();
        pollfd entry{readFd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, 50);
        if (ready > 0) {
            const ssize_t got = ::read(readFd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                // A real error: nobody would drain the pipe any more, so the
                // process writes to the inherited standard error again rather
                // than block on a full pipe.
                if (got < 0) ::dup2(savedStderrFd, 2);
                return;
            }
            writeAll(savedStderrFd, buffer, std::size_t(got));
            takeChunk(buffer, std::size_t(got));
            continue;
        }
        if (stopping) return;
    }
}

} // namespace vc::editor
