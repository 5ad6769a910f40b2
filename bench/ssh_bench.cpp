// SSH callers for bench/ssh-bench.sh: each connects (libssh's client),
// logs in with no password (or with the private key LIGHTBAR_BENCH_KEY
// names), asks for a terminal and a shell, and reads until it has as many
// bytes as the expected first paint, which it then compares byte for byte.
// Prints connect to end of first paint (median, p99) and how many callers
// had every byte right.
//
//   ssh_bench PORT CALLERS serial|together EXPECTED_FILE [USER]
//   ssh_bench PORT 1 learn OUT_FILE [USER]
//
// serial: one caller after another, each leaving after its paint.
// together: all at once; once all have painted it prints "idle" and waits
// for a line on standard input before they leave (the script measures the
// idle sessions meanwhile).
// learn: one caller, who writes what it was sent until a second passed
// without more to OUT_FILE (a first paint not known beforehand: another
// server's).
#include <libssh/libssh.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench_callers.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Caller {
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    double ms = 0;
    bool right = false;
    std::string why;
    std::string learned;  // learning: what came
};

void call(Caller& caller, int port, const std::string& user, const std::string& expected)
{
    auto start = Clock::now();
    ssh_session session = caller.session = ssh_new();
    bool off = false;
    int strict = 0;
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &off);
    ssh_options_set(session, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session, SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(session, SSH_OPTIONS_STRICTHOSTKEYCHECK, &strict);
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    if (ssh_connect(session) != SSH_OK) {
        caller.why = std::string("connect: ") + ssh_get_error(session);
        return;
    }
    const char* key_file = std::getenv("LIGHTBAR_BENCH_KEY");
    ssh_key key = nullptr;
    if (key_file && ssh_pki_import_privkey_file(key_file, nullptr, nullptr, nullptr, &key) != SSH_OK) {
        caller.why = std::string("cannot read ") + key_file;
        return;
    }
    int admitted = key ? ssh_userauth_publickey(session, nullptr, key) : ssh_userauth_none(session, nullptr);
    ssh_key_free(key);
    if (admitted != SSH_AUTH_SUCCESS) {
        caller.why = "not admitted";
        return;
    }
    ssh_channel channel = caller.channel = ssh_channel_new(session);
    if (ssh_channel_open_session(channel) != SSH_OK || ssh_channel_request_pty_size(channel, "xterm", 80, 25) != SSH_OK ||
        ssh_channel_request_shell(channel) != SSH_OK) {
        caller.why = std::string("session: ") + ssh_get_error(session);
        return;
    }
    std::string got;
    char buffer[16384];
    if (expected.empty()) {  // learning: all that comes until a second passes without more
        int n;
        while ((n = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, 1000)) > 0)
            got.append(buffer, static_cast<size_t>(n));
        caller.learned = got;
        return;
    }
    while (got.size() < expected.size()) {
        int n = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, 20000);
        if (n <= 0) {
            caller.why = "the paint stopped after " + std::to_string(got.size()) + " bytes";
            return;
        }
        got.append(buffer, static_cast<size_t>(n));
    }
    caller.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    caller.right = got == expected;
    if (!caller.right)
        caller.why = "wrong bytes";
}

void leave(Caller& caller)
{
    if (caller.channel) {
        ssh_channel_send_eof(caller.channel);
        ssh_channel_close(caller.channel);
        ssh_channel_free(caller.channel);
    }
    if (caller.session) {
        ssh_disconnect(caller.session);
        ssh_free(caller.session);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: ssh_bench PORT CALLERS serial|together EXPECTED_FILE [USER]\n");
        return 2;
    }
    int port = std::stoi(argv[1]);
    int count = std::stoi(argv[2]);
    bool together = std::string(argv[3]) == "together";
    std::string user = argc > 5 ? argv[5] : "guest";
    ssh_init();
    if (std::string(argv[3]) == "learn") {
        Caller caller;
        call(caller, port, user, "");
        leave(caller);
        ssh_finalize();
        std::ofstream(argv[4], std::ios::binary) << caller.learned;
        if (caller.learned.empty())
            std::fprintf(stderr, "ssh_bench: nothing learned%s%s\n", caller.why.empty() ? "" : ": ", caller.why.c_str());
        return caller.learned.empty() ? 1 : 0;
    }
    std::ifstream file(argv[4], std::ios::binary);
    std::string expected((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<Caller> callers(static_cast<size_t>(count));
    if (together) {
        std::vector<std::thread> threads;
        for (Caller& caller : callers)
            threads.emplace_back([&caller, port, &user, &expected] { call(caller, port, user, expected); });
        for (std::thread& thread : threads)
            thread.join();
    } else {
        for (Caller& caller : callers) {
            call(caller, port, user, expected);
            leave(caller);
            caller.session = nullptr;
            caller.channel = nullptr;
        }
    }
    std::vector<double> ms;
    int right = 0;
    std::string why;
    for (const Caller& caller : callers) {
        if (caller.right) {
            ++right;
            ms.push_back(caller.ms);
        } else if (why.empty()) {
            why = caller.why;
        }
    }
    std::printf("connect to end of first paint  median %.2f ms, p99 %.2f ms; every byte right %d / %d%s%s\n",
                ms.empty() ? -1.0 : bench::percentile(ms, 0.5), ms.empty() ? -1.0 : bench::percentile(ms, 0.99), right, count, why.empty() ? "" : "; first fault: ",
                why.c_str());
    std::fflush(stdout);
    if (together) {
        std::printf("idle\n");
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
        for (Caller& caller : callers)
            leave(caller);
    }
    ssh_finalize();
    return right == count ? 0 : 1;
}
