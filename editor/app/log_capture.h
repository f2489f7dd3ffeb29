#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vc::editor {

// The captured lines are kept in blocks that are only ever filled, never
// rewritten: a line once stored stays where it is until its block goes.
struct LogBlock {
    static constexpr std::size_t kLines = 256;
    std::array<std::string, kLines> lines;
};

// The captured lines at one moment. It shares the capture's blocks, so taking
// it copies no line, and later lines, trimming and clearing leave it as it was.
class LogLines {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::string*;
        using reference = const std::string&;
        const_iterator() = default;
        reference operator*() const { return (*lines)[index]; }
        pointer operator->() const { return &(*lines)[index]; }
        const_iterator& operator++() {
            ++index;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++index;
            return before;
        }
        bool operator==(const const_iterator& other) const { return index == other.index; }

    private:
        friend class LogLines;
        const_iterator(const LogLines* lines, std::size_t index) : lines(lines), index(index) {}
        const LogLines* lines = nullptr;
        std::size_t index = 0;
    };

    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const std::string& operator[](std::size_t i) const {
        const std::size_t at = first + i;
        return blocks[at / LogBlock::kLines]->lines[at % LogBlock::kLines];
    }
    const std::string& front() const { return (*this)[0]; }
    const std::string& back() const { return (*this)[count - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, count}; }
    bool operator==(const std::vector<std::string>& other) const {
        return other.size() == count && std::equal(other.begin(), other.end(), begin());
    }

private:
    friend class LogCapture;
    std::vector<std::shared_ptr<const LogBlock>> blocks;
    // The first line's place in the first block.
    std::size_t first = 0;
    std::size_t count = 0;
};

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
    LogLines lines() const;
    void append(const std::string& line);
    // The inherited standard error while capturing, else -1.
    int savedStderr() const { return savedStderrFd; }

private:
    void readerLoop();
    void takeChunk(const char* bytes, std::size_t count);
    // Stores a line after the last one; the caller holds the mutex.
    void push(std::string line);

    mutable std::mutex mutex;
    std::thread readerThread;
    // The lines from place `firstLine` of the first block on, `lineCount` of
    // them. A block taken by a LogLines is shared, and only its places after
    // that list's last line are filled afterwards.
    std::deque<std::shared_ptr<LogBlock>> blocks;
    std::size_t firstLine = 0;
    std::size_t lineCount = 0;
    std::string partialLine;
    std::atomic<bool> stopRequested{false};
    int readFd = -1;
    int savedStderrFd = -1;
};

} // namespace vc::editor
