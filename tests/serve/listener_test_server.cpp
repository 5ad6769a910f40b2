// The listener with a trivial session, for the tests, the balancer's test
// and the benchmark.  Each caller gets one paint, then one byte from the
// caller decides how the call ends:
//   c cancelled, w write timeout, i idle, p protocol error,
//   k the session kills itself (SIGKILL), x it exits with status 7 saying
//   nothing, end of input: hung up; any other byte is the key chosen.
//   f first writes "open N\r\n", the number of descriptors from 3 up that
//   the session holds, then is chosen.
// The paint is "node N peer ADDR port P uid U gid G config BYTES\r\n", or
// with --paint FILE that file's bytes.  The configuration is any file; its
// check fails when it holds the word "bad".
//
//   listener_test_server [--listen ADDR:PORT]... [--max-callers N]
//       [--max-per-address N] [--ipv6-prefix BITS] [--proxy-from NET]... [--proxy-timeout S]
//       [--user NAME] [--quiet] [--syslog-socket PATH] [--paint FILE]
//       [--unprepared] CONFIG
// --unprepared: each caller's process is forked from the listener, not
// from a session prepared before the caller came.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "serve/listener.h"

using namespace lightbar::serve;

namespace {

std::string read_whole(const std::string& path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_all(int fd, const std::string& bytes)
{
    for (size_t at = 0; at < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    ListenerOptions options;
    std::string config_path, paint_path;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "listener_test_server: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--listen")
            options.listen.push_back(value());
        else if (arg == "--max-callers")
            options.max_callers = static_cast<unsigned>(std::atoi(value().c_str()));
        else if (arg == "--max-per-address")
            options.max_per_address = static_cast<unsigned>(std::atoi(value().c_str()));
        else if (arg == "--ipv6-prefix")
            options.ipv6_prefix = static_cast<unsigned>(std::atoi(value().c_str()));
        else if (arg == "--proxy-from")
            options.proxy_from.push_back(value());
        else if (arg == "--proxy-timeout")
            options.proxy_timeout = std::atof(value().c_str());
        else if (arg == "--user")
            options.user = value();
        else if (arg == "--quiet")
            options.quiet = true;
        else if (arg == "--syslog-socket")
            options.syslog_socket = value();
        else if (arg == "--paint")
            paint_path = value();
        else if (arg == "--unprepared")
            options.prepared = false;
        else if (config_path.empty() && arg.rfind("--", 0) != 0)
            config_path = arg;
        else {
            std::fprintf(stderr, "listener_test_server: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    std::string paint;
    if (!paint_path.empty()) {
        bool ok;
        paint = read_whole(paint_path, ok);
        if (!ok) {
            std::fprintf(stderr, "listener_test_server: cannot read %s\n", paint_path.c_str());
            return 2;
        }
    }

    ListenerCallbacks callbacks;
    callbacks.prepare = [&](Configuration& config, std::string& error) {
        bool ok;
        config.bytes = read_whole(config_path, ok);
        if (!ok)
            error = config_path + ": cannot be read";
        return ok;
    };
    callbacks.load = [](const Configuration& config) -> std::string {
        return config.bytes.find("bad") == std::string::npos ? "" : "the configuration says bad";
    };
    callbacks.session = [&](int fd, const Caller& given, const Configuration& config, const NextCaller& next) {
        Caller caller = given;
        size_t sent = 0;
        if (next) {
            // Prepared: a paint of --paint may go out before the caller's
            // process is forked; the one that names the caller is made
            // in that process.
            int connection = next(caller, Openings{paint, ""}, sent);
            ::close(fd);
            fd = connection;
        }
        std::string first = paint;
        if (first.empty())
            first = "node " + std::to_string(caller.node) + " peer " + caller.address + " port " +
                    std::to_string(caller.port) + " uid " + std::to_string(::getuid()) + " gid " +
                    std::to_string(::getgid()) + " config " + config.bytes + "\r\n";
        SessionEnd end;
        if (!write_all(fd, first.substr(std::min(sent, first.size())))) {
            end.ending = Ending::write_timeout;
            return end;
        }
        char byte;
        if (::read(fd, &byte, 1) != 1) {
            end.ending = Ending::hung_up;
            return end;
        }
        switch (byte) {
        case 'c': end.ending = Ending::cancelled; break;
        case 'w': end.ending = Ending::write_timeout; break;
        case 'i': end.ending = Ending::idle; break;
        case 'p': end.ending = Ending::protocol_error; break;
        case 'k': ::raise(SIGKILL); break;
        case 'x': ::_exit(7);
        case 'f': {
            int open = 0;
            DIR* fds = ::opendir("/proc/self/fd");
            while (struct dirent* entry = ::readdir(fds))
                open += entry->d_name[0] != '.' && std::atoi(entry->d_name) >= 3 && std::atoi(entry->d_name) != ::dirfd(fds);
            ::closedir(fds);
            write_all(fd, "open " + std::to_string(open) + "\r\n");
            end.ending = Ending::chosen;
            end.detail = "f";
            break;
        }
        default:
            end.ending = Ending::chosen;
            end.detail.assign(1, byte);
        }
        return end;
    };
    return run_listener(options, callbacks);
}
