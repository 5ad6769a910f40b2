// Where a run's terminal output goes: collected while the plug-in paints and
// written out in one piece when the host flushes (before every key poll), to
// each of the file descriptors it was given; with none it is discarded.
#pragma once

#include <string>
#include <vector>

#include "platform/host_services.h"
#include "session/event_loop.h"

namespace lightbar::terminal {

// Writes all of `bytes` to `fd`, retrying an interrupted write and waiting
// while a non-blocking `fd` is full, through the session's write loop
// (session/event_loop.h) with no session around it.  0, or the errno of the
// failed write.
int write_fully(int fd, std::string_view bytes);
// Appends what `fd` holds to its end to `into`, retrying an interrupted
// read.  0, or the errno of the failed read (EAGAIN: a non-blocking `fd`
// with nothing more yet).
int read_fully(int fd, std::string& into);

// A descriptor of this process's own for writes to `fd` that never block,
// or -1 when `fd` is to be written through as it is.  A terminal or a FIFO
// is opened afresh, non-blocking, so that the flags of the open file it
// shares with another process (the shell that started this one, the board
// that started a door) stay as they are.  Anything else is not: a regular
// file never blocks, and opened afresh by its name it would have a file
// position of its own (at the start, not appending) and overwrite what was
// written before; a socket is sent to without blocking.
int own_nonblocking(int fd);

// A file descriptor that is closed when the object goes.
struct OwnedFd {
    int fd = -1;
    OwnedFd() = default;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd();
};

// Opens `path` for writing, created when missing and emptied, into `file`
// (non-blocking); false, with the reason in `error`, when it cannot be (a
// FIFO with no reader among them).
bool open_output_file(const std::string& path, OwnedFd& file, std::string& error);

class FdOutput : public Output {
public:
    // Writes go through `loop`, which attends to signals while a write
    // waits for room (a signal that ends the session ends the write); none:
    // write_fully().
    void write_through(session::EventLoop* loop) { loop_ = loop; }
    // `fd` stays open and owned by the caller.
    void add(int fd) { targets_.push_back({fd, 0, {}}); }

    void write(std::string_view bytes) override
    {
        if (!targets_.empty())
            pending_.append(bytes);
    }
    void flush() override;

    // What is flushed from now on is kept for each descriptor, not written,
    // until release() writes it (the first paint of a run that may yet be
    // refused), or discard() drops it.
    void hold() { holding_ = true; }
    void release();
    void discard();

    // The errno of the first failed write to `fd`, or 0.
    int error(int fd) const;

private:
    struct Target {
        int fd;
        int error;  // first errno; nothing more is written there after it
        std::string held;
    };
    void send(Target& target, std::string_view bytes);

    session::EventLoop* loop_ = nullptr;
    bool holding_ = false;
    std::vector<Target> targets_;
    std::string pending_;
};

}  // namespace lightbar::terminal
