#include "door/door.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "descriptors/passing.h"
#include "door/drop_file.h"
#include "door/relay.h"
#include "remote/telnet.h"
#include "session/activity.h"
#include "signals/signals.h"

extern char** environ;

namespace lightbar::door {
namespace {

// How long the door's processes have after SIGHUP before they are killed.
constexpr int GRACE_MS = 1000;

// $TMPDIR as the listener was given it ("" when none or not absolute).
std::string given_temporary()
{
    const char* base = std::getenv("TMPDIR");
    return base && *base == '/' ? base : "";
}

// Where a call's own directory is made: $TMPDIR when this process (the
// listener's user, which need not be whoever set it) may make one there,
// else /tmp.
std::string temporary_base()
{
    std::string base = given_temporary();
    return !base.empty() && ::access(base.c_str(), W_OK | X_OK) == 0 ? base : "/tmp";
}

// Writes `text` to the file `path` (a /proc file of the namespace's maps).
bool write_small(const char* path, const std::string& text)
{
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// In a process just cloned into new user, PID and mount namespaces: maps
// the user outside to the same uid and gid inside (not root, unless the
// user outside is), keeps the mounts from reaching outside, and mounts a
// /proc of the new PID namespace.  The errno of the step that failed, or 0.
int enter_namespaces(uid_t uid, gid_t gid)
{
    // A process that changed its user is not dumpable, which leaves its
    // /proc files root's: for the moment of writing its maps it is.
    ::prctl(PR_SET_DUMPABLE, 1);
    bool mapped = write_small("/proc/self/setgroups", "deny") &&
        write_small("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") &&
        write_small("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
    int failed = errno;
    ::prctl(PR_SET_DUMPABLE, 0);
    if (!mapped)
        return failed ? failed : EPERM;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return errno;
    if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        return errno;
    return 0;
}

// Clones a process into new user, PID and mount namespaces, the first of
// its PID namespace; `pidfd` gets a descriptor of it in the parent.  As
// fork(): 0 in the child, its pid in the parent, -1 with errno set.
// Without CLONE_VM and without a stack of its own the child runs on a copy
// of the parent's memory, its stack included, as after fork(), and the
// sanitizers' shadow of that memory is copied with it.  What fork() does
// besides (the C library's fork handlers, its locks taken for the fork)
// matters only to a process with other threads, and a caller's process
// has none: nothing in it starts one.
pid_t clone_apart(int* pidfd)
{
    unsigned long flags = CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS | SIGCHLD;
    if (pidfd)
        flags |= CLONE_PIDFD;
    return static_cast<pid_t>(::syscall(SYS_clone, flags, nullptr, pidfd, nullptr, nullptr));
}

void complain_line(const std::string& line)
{
    std::fprintf(stderr, "lightbar: %s\n", line.c_str());
}

// The door's view of the files: its own devpts, and empty file systems over
// the temporary directories and `hidden`, with the call's directory
// `call_path` bound back in.  Parts that do not exist are left out.
int arrange_mounts(const std::vector<std::string>& hidden, const std::string& call_path)
{
    int call_dir = ::open(call_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (call_dir < 0)
        return errno;
    if (::mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=0620") == 0)
        ::mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr);
    std::vector<std::string> emptied = {"/tmp", "/var/tmp", "/dev/shm"};
    // The listener's own TMPDIR too, unless it lies in one of those (and
    // is hidden with it).
    std::string given = given_temporary();
    if (!given.empty() && std::none_of(emptied.begin(), emptied.end(), [&given](const std::string& dir) {
            return given == dir || given.rfind(dir + "/", 0) == 0;
        }))
        emptied.push_back(given);
    for (const std::string& dir : emptied) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
            return errno;
    }
    for (const std::string& dir : hidden) {
        struct stat st {};
        if (!dir.empty() && ::stat(dir.c_str(), &st) == 0 &&
            ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_RDONLY, "mode=0555") != 0)
            return errno;
    }
    // The call's directory may lie deeper than the emptied directory it is
    // in: its parents are made again in the new file system.
    for (size_t slash = call_path.find('/', 1); slash != std::string::npos; slash = call_path.find('/', slash + 1))
        if (::mkdir(call_path.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST)
            return errno;
    if (::mkdir(call_path.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    std::string source = "/proc/self/fd/" + std::to_string(call_dir);
    if (::mount(source.c_str(), call_path.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return errno;
    ::close(call_dir);
    return 0;
}

// In the door's namespaces, once its devpts is mounted: a pseudo-terminal
// of that devpts (so that the door's terminal has its name there) of
// `size`; the master goes to the caller's process over `channel`, the
// terminal's descriptor is put in `terminal`.  The errno of a failure, or 0.
int open_terminal(int channel, const struct winsize& size, int& terminal)
{
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    const char* name = master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 ? ::ptsname(master) : nullptr;
    if (name)
        terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) {
        int failed = errno;
        if (master >= 0)
            ::close(master);
        return failed;
    }
    ::ioctl(master, TIOCSWINSZ, &size);
    char byte = 0;
    struct iovec part = {&byte, 1};
    int failed = descriptors::send_passing(channel, &part, 1, master, MSG_NOSIGNAL) == 1 ? 0 : errno;
    ::close(master);
    return failed;
}

// The door's terminal's master, as the warden sends it over `channel`; -1
// when the warden ended without sending one.
int receive_master(int channel)
{
    char byte = 0;
    struct iovec part = {&byte, 1};
    int master = -1;
    if (descriptors::receive_passed(channel, &part, 1, 0, master) != 1 && master >= 0) {
        ::close(master);
        master = -1;
    }
    return master;
}

// The warden: the first process of the door's PID namespace.  Starts the
// command, waits for it; when it ends, or SIGTERM says the call has, every
// process of the door gets SIGHUP, and the warden ends once they have gone
// or the grace is over, which kills the rest.  Ends with the command's exit
// status (128 + N for signal N), 126 when it could not be started.
[[noreturn]] void warden(const DoorOptions& options, const std::vector<std::string>& environment,
                         const std::string& home, int channel, const struct winsize& size, int connection,
                         const std::string& call_path, uid_t uid, gid_t gid)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::string error;
    signals::reset_after_fork(signals::Forked::bare, error);
    // The call's end (SIGTERM) and the door's processes ending (SIGCHLD),
    // as one descriptor; blocked, they reach the first process of a PID
    // namespace although it has no handler for them.
    signals::Watch waited;
    if (!waited.open({SIGTERM, SIGCHLD}, error)) {
        std::string line = "lightbar: the door's signals: " + error + "\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
        ::_exit(126);
    }

    int failed = enter_namespaces(uid, gid);
    if (!failed)
        failed = arrange_mounts(options.hidden, call_path);
    int terminal = -1;
    if (!failed && options.mode == Mode::pty)
        failed = open_terminal(channel, size, terminal);
    ::close(channel);
    if (failed) {
        std::string line = std::string("lightbar: the door cannot be kept apart: ") + std::strerror(failed) + "\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
        ::_exit(126);
    }

    pid_t command = ::fork();
    if (command == 0) {
        ::setsid();
        int in = options.mode == Mode::pty ? terminal : connection;
        if (options.mode == Mode::pty)
            ::ioctl(terminal, TIOCSCTTY, 0);
        int quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ::dup2(in, STDIN_FILENO);
        ::dup2(in, STDOUT_FILENO);
        ::dup2(options.mode == Mode::pty ? terminal : quiet, STDERR_FILENO);
        int kept = STDERR_FILENO;
        if (options.mode == Mode::socket) {
            ::dup2(connection, DROP_FILE_HANDLE);
            kept = DROP_FILE_HANDLE;
        }
        ::close_range(static_cast<unsigned>(kept) + 1, ~0U, 0);
        signals::reset_after_fork(signals::Forked::bare, error);
        ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
        if (::chdir(home.c_str()) != 0)
            ::_exit(126);
        std::vector<char*> env;
        for (const std::string& variable : environment)
            env.push_back(const_cast<char*>(variable.c_str()));
        env.push_back(nullptr);
        const char* argv[] = {"sh", "-c", options.command.c_str(), nullptr};
        ::execve("/bin/sh", const_cast<char* const*>(argv), env.data());
        std::string line = std::string("lightbar: /bin/sh: ") + std::strerror(errno) + "\r\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
        ::_exit(126);
    }
    if (terminal >= 0)
        ::close(terminal);
    if (connection >= 0)
        ::close(connection);
    int status = command < 0 ? 126 : -1;
    bool ending = command < 0;
    struct timespec deadline {};
    auto begin_ending = [&] {
        ending = true;
        ::kill(-1, SIGHUP);
        ::kill(-1, SIGCONT);
        ::clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += GRACE_MS / 1000;
        deadline.tv_nsec += (GRACE_MS % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    };
    for (;;) {
        int child_status = 0;
        pid_t reaped;
        bool none_left = false;
        while ((reaped = ::waitpid(-1, &child_status, WNOHANG)) != 0) {
            if (reaped < 0) {
                none_left = errno == ECHILD;
                break;
            }
            if (reaped == command) {
                status = WIFEXITED(child_status) ? WEXITSTATUS(child_status) : 128 + WTERMSIG(child_status);
                if (!ending)
                    begin_ending();
            }
        }
        if (ending && none_left)
            break;
        if (!ending) {
            if (waited.wait(-1) == SIGTERM)
                begin_ending();
            continue;
        }
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        long left_ns = (deadline.tv_sec - now.tv_sec) * 1000000000L + (deadline.tv_nsec - now.tv_nsec);
        if (left_ns <= 0)
            break;
        waited.wait(static_cast<int>((left_ns + 999999L) / 1000000L));
    }
    ::_exit(status < 0 ? 128 + SIGHUP : status);
}

// Removes `path` and all in it, whatever modes a door gave its files.
void remove_tree(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path, ignored);
}

bool is_locale(const char* variable)
{
    return std::strncmp(variable, "LANG=", 5) == 0 || std::strncmp(variable, "LANGUAGE=", 9) == 0 ||
           std::strncmp(variable, "LC_", 3) == 0;
}

}  // namespace

bool isolation_available(std::string& error)
{
    if (::geteuid() == 0) {
        error = "doors do not run as root: give --user";
        return false;
    }
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    pid_t pid = clone_apart(nullptr);
    if (pid < 0) {
        error = std::string("new user, PID and mount namespaces cannot be made: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0)
        ::_exit(enter_namespaces(uid, gid));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    int failed = WIFEXITED(status) ? WEXITSTATUS(status) : EPERM;
    if (failed) {
        error = std::string("a /proc of a new PID namespace cannot be mounted: ") + std::strerror(failed);
        return false;
    }
    return true;
}

std::vector<std::string> door_environment(const DoorOptions& options, const Chooser& chooser,
                                          const std::string& terminal_type, const std::string& home,
                                          const std::string& drop_file)
{
    const char* path = std::getenv("PATH");
    std::vector<std::string> env = {
        std::string("PATH=") + (path && *path ? path : "/usr/local/bin:/usr/bin:/bin"),
        "TERM=" + terminal_type,
        "HOME=" + home,
        "LIGHTBAR_KEY=" + chooser.key,
        "LIGHTBAR_PEER=" + chooser.peer,
        "LIGHTBAR_NODE=" + std::to_string(chooser.node),
        "LIGHTBAR_DROPFILE=" + drop_file,
        "LIGHTBAR_USER=" + chooser.user,
    };
    for (char** variable = environ; *variable; ++variable)
        if (is_locale(*variable))
            env.emplace_back(*variable);
    for (const std::string& name : options.pass_env)
        if (const char* value = std::getenv(name.c_str()))
            env.push_back(name + "=" + value);
    return env;
}

Call::~Call() { put_away(); }

void Call::put_away()
{
    if (!directory_.empty())
        remove_tree(directory_);
    directory_.clear();
}

bool Call::make_directory(std::string& error)
{
    if (!directory_.empty())
        return true;
    std::string pattern = temporary_base() + "/lightbar-call-XXXXXX";
    if (!::mkdtemp(pattern.data()) || ::chmod(pattern.c_str(), 0700) != 0 ||
        ::mkdir((pattern + "/home").c_str(), 0700) != 0) {
        error = pattern + ": " + std::strerror(errno);
        return false;
    }
    directory_ = pattern;
    return true;
}

DoorEnd Call::run(const DoorOptions& options, const Chooser& chooser, int in, int out,
                  remote::ProtocolSession* session)
{
    DoorEnd end;
    // A door in socket mode speaks telnet on the connection itself: under
    // any other protocol it would talk past the caller's client.
    if (options.mode == Mode::socket && session && !dynamic_cast<remote::TelnetSession*>(session)) {
        complain_line("a door in socket mode needs a telnet caller");
        return end;
    }
    std::string error;
    if (!make_directory(error)) {
        complain_line("the door's directory: " + error);
        return end;
    }
    Relay relay(in, out, options, session);
    if (options.mode == Mode::pty) {
        // The client is asked once in the call; a session that lasts the
        // call keeps what it was told, resizes included, for later doors.
        relay.learn_terminal(!asked_, terminal_type_, columns_, rows_);
        asked_ = true;
        std::transform(terminal_type_.begin(), terminal_type_.end(), terminal_type_.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    std::string type = terminal_type_.empty() ? "ansi" : terminal_type_;
    std::string home = directory_ + "/home";
    std::string drop_path = directory_ + "/DOOR32.SYS";
    DropFacts facts;
    facts.socket = options.mode == Mode::socket;
    facts.name = chooser.user;
    facts.node = chooser.node;
    if (options.time_up)
        facts.seconds_left = std::chrono::duration_cast<std::chrono::seconds>(*options.time_up - Clock::now()).count();
    if (!write_drop_file(drop_path, facts, error)) {
        complain_line(error);
        return end;
    }

    struct winsize size {};
    size.ws_col = static_cast<unsigned short>(columns_);
    size.ws_row = static_cast<unsigned short>(rows_);
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) {
        complain_line(std::string("a terminal for the door: ") + std::strerror(errno));
        return end;
    }
    std::vector<std::string> environment = door_environment(options, chooser, type, home, drop_path);
    int connection = options.mode == Mode::socket ? ::fcntl(in, F_DUPFD_CLOEXEC, 3) : -1;
    int pidfd = -1;
    // The warden keeps what it needs past the clone: the descriptors are
    // close-on-exec only, and it does not exec.
    pid_t warden_pid = clone_apart(&pidfd);
    if (warden_pid == 0) {
        ::close(channel[0]);
        warden(options, environment, home, channel[1], size, connection, directory_, ::geteuid(), ::getegid());
    }
    int cloned = errno;
    ::close(channel[1]);
    if (connection >= 0)
        ::close(connection);
    if (warden_pid < 0) {
        ::close(channel[0]);
        complain_line(std::string("the door cannot be started apart: ") + std::strerror(cloned));
        return end;
    }
    int master = options.mode == Mode::pty ? receive_master(channel[0]) : -1;
    ::close(channel[0]);
    if (options.mode == Mode::pty && master < 0) {
        // The warden could not make the door's terminal and ends (it said why).
        int ignored = 0;
        while (::waitpid(warden_pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        ::close(pidfd);
        return end;
    }
    session::note_door(warden_pid);
    end = relay.run(master, warden_pid, pidfd, GRACE_MS);
    session::note_menu();
    if (master >= 0)
        ::close(master);
    ::close(pidfd);
    int columns = 0, rows = 0;
    relay.window(columns, rows);
    if (columns > 0 && rows > 0) {
        columns_ = columns;
        rows_ = rows;
    }
    return end;
}

}  // namespace lightbar::door
