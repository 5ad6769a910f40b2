// A run on this machine's terminal, or scripted from standard input or a
// file of keys: the output goes to the terminal and to --screen, the keys
// handed back to standard output.
#include <unistd.h>

#include "run/exit_status.h"
#include "run/messages.h"
#include "run/run_assembly.h"
#include "run/script_run.h"
#include "terminal/outputs.h"

namespace lightbar::run {
namespace {

class LocalSite : public RunSite {
public:
    explicit LocalSite(const RunOptions& options)
        : options_(options),
          interactive_(options.script.keys.empty() && (options.tty || ::isatty(STDIN_FILENO) != 0))
    {
    }

    void files(std::vector<FileRole>& inputs, std::vector<FileRole>& outputs) const override
    {
        std::string keys_path = options_.script.keys == "-" ? "" : options_.script.keys;  // "-": standard input
        inputs = {{"--keys", keys_path}, FileRole::standard_input()};
        outputs = {FileRole::standard_output()};
    }

    int open() override
    {
        if (!interactive_) {
            keys_fd_ = scripted_keys_fd(options_.script, keys_file_);
            return keys_fd_ < 0 ? EXIT_USAGE : 0;
        }
        std::string error;
        if (terminal_.open(error)) {
            keys_fd_ = terminal_.fd();
            return 0;
        }
        if (options_.tty)
            complain(options_.script.tty_needed_by, "no controlling terminal (" + error + ")");
        else
            complain(error);
        return EXIT_FAILED;
    }

    SiteInput input() const override
    {
        using AtInputEnd = session::SessionKeys::AtInputEnd;
        return {keys_fd_, interactive_, interactive_ ? AtInputEnd::hang_up : AtInputEnd::idle_then_hang_up};
    }

    Output& connect(session::EventLoop& loop, session::SessionKeys& keys) override
    {
        output_.write_through(&loop);
        if (idle_seconds() > 0)
            keys.end_when_idle(session::milliseconds_of(idle_seconds()));
        return output_;
    }

    bool open_config(const RunOptions& options, HostServices& host) override { return config_opened(options, host); }

    // The terminal is entered at the first key poll, once the menus are
    // known to fit it: until then what is drawn is held, so that a refusal
    // leaves the screen as it was.
    int enter(RunParts&, const std::string&) override
    {
        if (interactive_) {
            output_.hold();
            output_.add(terminal_.fd());
        }
        return 0;
    }

    void copy_to(int fd) override
    {
        screen_fd_ = fd;
        output_.add(fd);
    }

    void at_first_poll(RunParts& parts) override
    {
        if (interactive_ && !shown_)
            show_held(parts);
    }

    void leave(RunParts& parts) override
    {
        // An engine that ended before its first key poll (a fault, say)
        // still shows what it drew, and the terminal is put back after it.
        if (interactive_ && !shown_)
            show_held(parts);
        output_.flush();
        terminal_.restore();
    }

    int refused() const override { return refused_; }

    int report_end(RunParts& parts) override
    {
        session::SessionEnd reason = parts.keys.end_reason();
        if (reason == session::SessionEnd::idle)
            complain("no key for " + session::seconds_text(idle_seconds()));
        if (!interactive_ && reason == session::SessionEnd::closed)
            complain("the input ended before a key was chosen");
        return screen_fd_ >= 0 ? output_.error(screen_fd_) : 0;
    }

    int answer_fd() const override { return STDOUT_FILENO; }
    std::string answer_name() const override { return "standard output"; }

private:
    // The menus are checked against the terminal, which is entered and
    // shown what was held; or the run is refused, and what was held is
    // dropped.
    void show_held(RunParts& parts)
    {
        shown_ = true;
        std::string error;
        terminal::TerminalOptions terminal_options;
        terminal_options.alternate_screen = !options_.in_place;
        if (!menus_fit_terminal(options_, parts.host, terminal_.fd())) {
            refused_ = EXIT_FAILED;
        } else if (!enter_terminal(terminal_, terminal_options, parts.loop, parts.chain, error)) {
            complain(error);
            refused_ = EXIT_FAILED;
        }
        if (refused_) {
            output_.discard();
            parts.keys.end(session::SessionEnd::closed);
            return;
        }
        output_.release();
    }

    double idle_seconds() const { return options_.serve.idle_timeout.value_or(0); }

    const RunOptions& options_;
    bool interactive_;
    terminal::Terminal terminal_;
    terminal::OwnedFd keys_file_;
    int keys_fd_ = -1;
    terminal::FdOutput output_;
    int screen_fd_ = -1;
    bool shown_ = false;  // the terminal was entered or the run refused
    int refused_ = 0;
};

}  // namespace

int run_here(const RunOptions& options)
{
    LocalSite site(options);
    return run_assembled(options, site);
}

}  // namespace lightbar::run
