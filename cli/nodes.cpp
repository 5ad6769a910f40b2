// lightbar nodes SOCKET: who is on a listener of `lightbar serve --control
// SOCKET`, one line per node, or one call ended with --hang-up N.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "serve/control.h"

namespace lightbar::cli {
namespace {

// Registers the nodes command and, when its action runs, sends one request to the listener behind
// the control socket, either a list or a hang-up, and prints the answer. Parsing fills a shared
// options object that the action reads afterwards.
struct NodesOptions {
    std::string socket;
    unsigned hang_up = 0;
    bool hanging_up = false;
};

int show_nodes(const NodesOptions& options)
{
    // A plain listing also leaves hang_up at 0, so the flag must be tested too: `--hang-up 0` ends
    // here, before the socket is asked.
    if (options.hanging_up && options.hang_up == 0) {
        complain("--hang-up: N must be a node, 1 or more");
        std::fputs("Try 'lightbar --help' for more information.\n", stderr);
        return EXIT_USAGE;
    }
    std::string answer, error;
    bool answered;
    if (options.hanging_up) {
        serve::HangUpBody body{static_cast<int32_t>(options.hang_up)};
        answered = serve::ask_listener(options.socket, serve::MessageType::hang_up, &body, sizeof body, answer, error);
    } else {
        answered = serve::ask_listener(options.socket, serve::MessageType::list, nullptr, 0, answer, error);
    }
    if (!answered) {
        complain(error);
        return EXIT_FAILED;
    }
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    // Output is buffered, so a write error may surface only at this flush, which therefore decides
    // the exit status.
    return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILED;
}

}  // namespace

Action add_nodes_command(Command& command)
{
    // Shared with the returned action, because the options are bound here but read after this
    // function has returned.
    auto options = std::make_shared<NodesOptions>();
    command.footer(
        "Lists node, peer, since when, idle time and state (the menu, or the door's\n"
        "process and command) of each call on.\n"
        "Exit status: 0 listed or hung up, 1 when the listener cannot be reached or has\n"
        "no caller on node N, 2 usage error.");
    command.argument("SOCKET", options->socket, "The control socket of lightbar serve --control");
    command.option("--hang-up", options->hang_up, "End the call on node N (it is logged)", "N");
    // `command` is captured by reference and must outlive the action.
    return [options, &command] {
        options->hanging_up = command.given("--hang-up");
        return show_nodes(*options);
    };
}

}  // namespace lightbar::cli
