// A run for a caller on a connection (--telnet, --ssh, --web, --door32):
// the output goes to the caller telnet-encoded, in the SSH channel, in
// WebSocket messages or raw inside the caller's frame, with the
// sysop's console and --screen as copies; the keys handed back to --result;
// and the call's end line.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "menutools/menu_texts.h"
#include "remote/caller_output.h"
#include "remote/door32.h"
#include "remote/link.h"
#include "remote/ssh_session.h"
#include "remote/web.h"
#include "run/caller_frame.h"
#include "run/diagnostics.h"
#include "run/config_input.h"
#include "run/exit_status.h"
#include "run/messages.h"
#include "run/run_assembly.h"
#include "run/served_end.h"
#include "run/status_line.h"
#include "screenmodel/screen_repaint.h"
#include "serve/first_bytes.h"
#include "signals/signals.h"
#include "terminal/serial_line.h"

namespace lightbar::run {
namespace {

// A served run's configuration: a FIFO or a pipe is read under the idle
// limit (none when 0).
bool served_config_opened(const RunOptions& options, HostServices& host, std::chrono::milliseconds idle)
{
    if (options.open || !is_stream_config(options.config))
        return config_opened(options, host);
    std::string bytes, error;
    std::optional<std::chrono::milliseconds> limit;
    if (idle.count() > 0)
        limit = idle;
    if (read_config_input(options.config, ConfigSources::files_and_streams, limit, bytes, error) &&
        host.open_config_bytes(options.config, bytes, error))
        return true;
    complain(options.config, error);
    return false;
}

// The sysop's console for a served run, when it may be had: in the
// foreground, held by no other session, and not the caller's own line.
// Otherwise the run goes on without it, after one line saying why.
bool open_console(terminal::Terminal& terminal, const remote::Link& link, std::chrono::milliseconds write_timeout)
{
    std::string error;
    if (!terminal.open_console(static_cast<long>(write_timeout.count()), error)) {
        complain("--console", error + "; going on without it");
        return false;
    }
    if (link.serial && terminal::same_terminal(terminal.fd(), link.in)) {
        complain("--console", "the console is the caller's line; going on without it");
        return false;
    }
    // A console that the sysop's shell puts in the background later must
    // not stop the session.
    signals::ignore_terminal_stops();
    return true;
}

// From its link on the run ends with its end line, however it ends; a
// session of the listener tells its ending to the listener instead, which
// logs the call.
struct EndLine {
    calls::Party caller;
    bool told_elsewhere = true;
    calls::CallEnd ending{calls::Ending::failed, "", ""};
    session::Clock::time_point started = session::Clock::now();
    void write()
    {
        if (!told_elsewhere)
            write_end_line(caller, ending, started);
        told_elsewhere = true;
    }
    ~EndLine() { write(); }
};

session::Verdict signal_ends_run()
{
    return signals::caught() ? session::Verdict::end_run : session::Verdict::go_on;
}

class ServedSite : public RunSite {
public:
    explicit ServedSite(const RunOptions& options)
        : options_(options),
          serve_(options.serve),
          write_timeout_(session::milliseconds_of(serve_.write_timeout))
    {
    }

    void files(std::vector<FileRole>& inputs, std::vector<FileRole>& outputs) const override
    {
        inputs = {{"the drop file", serve_.door32.empty() ? "" : remote::door32_path(serve_.door32)}};
        outputs = {{"--result", serve_.result}};
    }

    int open() override
    {
        diagnostics::serve_on(serve_.telnet || serve_.ssh || serve_.web ? STDOUT_FILENO : -1, write_timeout_);
        std::string error;
        if (serve_.web && !open_web(error)) {
            complain(error);
            return EXIT_FAILED;
        }
        if (!serve_.door32.empty() && !remote::door_link(serve_.door32, link_, error)) {
            complain(error);
            return EXIT_USAGE;
        }
        // Refused at the start, before the call counts as one.
        if (serve_.ssh) {
            link_.protocol = remote::Protocol::ssh;
            remote::SshSettings settings;
            settings.host_keys = serve_.host_keys;
            settings.users_file = serve_.ssh_users;
            settings.login_timeout = serve_.login_timeout;
            if (!ssh_server_.load(settings, error)) {
                complain(error);
                return EXIT_USAGE;
            }
            // Each packet of the exchange goes out as it is made.
            int on = 1;
            ::setsockopt(link_.in, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            if (link_.out != link_.in)
                ::setsockopt(link_.out, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        if (serve_.call_session)
            link_.protocol = serve_.call_protocol;
        diagnostics::serve_on(link_.out, write_timeout_);
        end_line_.caller = caller_party(link_);
        end_line_.told_elsewhere = serve_.ended != nullptr;
        idle_ = serve_.idle_timeout.value_or(link_.default_idle);
        if (!open_output(serve_.result, result_))
            return EXIT_USAGE;
        // The caller's own terminal (door type 0), or the sysop's console.
        if (link_.local_terminal) {
            if (!terminal_.open(error)) {
                complain(error);
                return EXIT_FAILED;
            }
            link_.in = link_.out = terminal_.fd();
        }
        console_ = serve_.console && !link_.local_terminal && open_console(terminal_, link_, write_timeout_);
        return 0;
    }

    SiteInput input() const override { return {link_.in, true, session::SessionKeys::AtInputEnd::hang_up}; }

    Output& connect(session::EventLoop& loop, session::SessionKeys& keys) override
    {
        if (idle_ > 0)
            keys.end_when_idle(idle_limit());
        if (link_.time_up)
            keys.end_at(*link_.time_up);
        end_at_call_end(keys);
        if (serve_.call_session)
            connection_.emplace(link_.out, *serve_.call_session, loop, write_timeout_);
        else if (link_.protocol == remote::Protocol::ssh)
            connection_.emplace(link_.out, ssh_server_.session(), loop, write_timeout_);
        else
            connection_.emplace(link_.out, link_.protocol, loop, write_timeout_, &web_);
        connection_->read_from(link_.in);
        if (serve_.caller_arrives)
            connection_->hold();
        keys.decode_with(&*connection_);
        caller_.emplace(*connection_, loop, write_timeout_);
        // Keys typed ahead are left on a telnet or serial line for what runs
        // next; the bytes of an SSH connection are the exchange's, of no use
        // to a reader after this one; a browser's connection ends with the
        // run (and an HTTP request must be read whole, or its close resets
        // the answer).
        if (!in_stream())
            keys.keep_type_ahead();
        // A telnet caller's first bytes may not start a PROXY header; an SSH
        // or web caller's are its protocol's, which would refuse one.
        if (serve_.first_bytes && !in_stream())
            keys.decode_with(&serve_.first_bytes->ahead_of(*connection_, link_.in, keys.keeps_type_ahead()));
        // The farewell goes below the menus and the art, where the closing
        // frame leaves the cursor: the frame is written first.
        keys.on_limit([this](session::SessionEnd reason) {
            write_closing_frame();
            caller_->write(remote::farewell(reason, idle_));
            caller_->flush();
        });
        status_line_.emplace(*caller_, console_ ? terminal_.fd() : -1, on_line(serve_.door32, link_.in),
                             link_.time_up);
        return *status_line_;
    }

    bool open_config(const RunOptions& options, HostServices& host) override
    {
        if (!served_config_opened(options, host, idle_ > 0 ? idle_limit() : std::chrono::milliseconds(0)))
            return false;
        // A menu text holding a sequence a terminal would act on (a title,
        // the clipboard, a report) would reach the caller: refused, as the
        // listener refuses it.
        const ConfigFile* file = host.opened_config(options.config);
        std::string refusal = file ? menutools::caller_text_refusal(options.config, *file) : "";
        if (!refusal.empty())
            complain(refusal);
        return refusal.empty();
    }

    int enter(RunParts& parts, const std::string& art) override
    {
        std::string error;
        lowest_row_ = lowest_drawn_row(parts.host, options_.config, art);
        // Armed before the devices are set up: its hook also has the ending
        // signals caught, for the run to end in order.
        // An SSH channel's or a WebSocket's closing frame goes in the
        // protocol's stream, at the end (bytes of its own would break the
        // framing): not at once on a second signal or a fault, where the
        // caller sees the connection drop.
        if (in_stream())
            closing_bytes_ = closing_frame(lowest_row_);
        if (!closing_.arm(in_stream() ? -1 : link_.out, console_ ? terminal_.fd() : -1, closing_frame(lowest_row_),
                          error)) {
            complain(error);
            return EXIT_FAILED;
        }
        if (link_.serial && !line_.enter(link_.in, error)) {
            complain("handle " + std::to_string(link_.in), error);
            return EXIT_FAILED;
        }
        if (link_.local_terminal || console_) {
            if (!enter_terminal(terminal_, terminal::TerminalOptions{}, parts.loop, parts.chain, error)) {
                complain(error);
                return EXIT_FAILED;
            }
            if (console_)
                attach_console(parts);
        } else {
            // No terminal deals with a suspend: a signal that ends the run
            // is all there is to attend to (the caller's closing frame
            // catches the ending signals for the run to end in order).
            parts.loop.wake_on(signals::wake_fd(), signal_ends_run);
        }
        if (link_.protocol == remote::Protocol::web && !tick_web(parts))
            return EXIT_FAILED;
        // A call's own session was opened by its owner.
        if (!serve_.call_session)
            connection_->open();
        if (link_.protocol == remote::Protocol::ssh) {
            if (int status = log_in(parts))
                return status;
        }
        // The caller's screen is the menu's from here to the end of the
        // run; the frame goes out before the art.
        caller_->write(opening_frame(!options_.in_place));
        return 0;
    }

    void copy_to(int fd) override { caller_->add_copy(fd); }

    void at_first_poll(RunParts& parts) override
    {
        if (!serve_.caller_arrives)
            return;
        size_t sent = serve_.caller_arrives(connection_->held(), connection_->held_raw());
        // From here on this is the caller's own process, its signals
        // reset for this run where it was forked.
        parts.keys.restart(session::Clock::now());
        end_at_call_end(parts.keys);
        end_line_.started = session::Clock::now();
        if (!serve_.call_session) {
            connection_->release(sent);
            return;
        }
        // A caller who speaks SSH or comes from a browser: the paint kept
        // goes in the call's own session, once the caller is in.
        link_.protocol = serve_.call_protocol;
        connection_->speak(*serve_.call_session);
        parts.keys.keep_type_ahead(false);
        parts.keys.decode_with(&*connection_);
        closing_bytes_ = closing_frame(lowest_row_);
        closing_.keep_off_caller();
        connection_->release(sent);  // what the listener sent a web caller whose WebSocket it opened
        if (link_.protocol == remote::Protocol::web && !tick_web(parts))
            parts.loop.end(session::SessionEnd::closed);
        if (link_.protocol == remote::Protocol::ssh)
            log_in(parts);  // the loop ends when the caller is not let in
    }

    void leave(RunParts&) override
    {
        write_closing_frame();
        line_.restore();
        terminal_.restore();
    }

    void ending_by_signal(int signo) override
    {
        end_line_.ending = {calls::Ending::signal, calls::signal_name(signo), ""};
        end_line_.write();
    }

    int report_end(RunParts& parts) override
    {
        if (serve_.ended)
            *serve_.ended = {parts.keys.end_reason(), handed_back(parts)};
        return caller_->copy_error();
    }

    int answer_fd() const override { return result_.fd; }
    std::string answer_name() const override { return serve_.result; }

    void ended(RunParts& parts, int status) override
    {
        // A call's own session goes on to the call's next run; it is ended
        // by its owner at the end of the call.
        if (in_stream() && !serve_.call_session)
            connection_->finish(status, std::chrono::seconds(1));
        end_line_.ending = call_ending(status, parts.keys.end_reason(), handed_back(parts));
    }

private:
    // The caller's protocol has a stream of its own that every byte goes
    // in (SSH, a WebSocket): a run's own writes would break it.
    bool in_stream() const
    {
        return link_.protocol == remote::Protocol::ssh || link_.protocol == remote::Protocol::web;
    }

    // A browser's request is to be whole within its bound; a quiet
    // WebSocket is pinged.  False after a line when there is no timer.
    bool tick_web(RunParts& parts)
    {
        if (web_ticks_.attach(parts.loop, std::chrono::seconds(remote::WEB_REQUEST_SECONDS),
                              std::chrono::seconds(remote::WEB_PING_SECONDS), [this] { connection_->tick(); },
                              console_ ? attend_of(terminal_, parts.chain) : signal_ends_run))
            return true;
        complain("--web: no timer for the request's time bound");
        return false;
    }

    // Takes the SSH caller through the key exchange and the login, up to
    // the shell; 0, or the exit status after a line saying why not.  The
    // user name is the session's LIGHTBAR_USER; a change of the caller's
    // window repaints the screen.
    int log_in(RunParts& parts)
    {
        std::string why;
        auto deadline = session::Clock::now() + session::milliseconds_of(serve_.login_timeout);
        if (!connection_->log_in(deadline, why)) {
            auto& ssh = static_cast<remote::SshSession&>(connection_->protocol());
            complain(ssh.broken() && !ssh.fault().empty() ? ssh.fault() : why);
            return EXIT_HUNG_UP;
        }
        auto& ssh = static_cast<remote::SshSession&>(connection_->protocol());
        ::setenv("LIGHTBAR_USER", ssh.user().c_str(), 1);
        OutputChain& chain = parts.chain;
        connection_->on_resize([this, &chain] {
            caller_->write(screenmodel::repaint(chain.shown.model()));
            caller_->flush();
        });
        return 0;
    }

    // The closing frame, once: through the protocol's stream when it must
    // go there (SSH, a WebSocket), else as the frame's own write.
    void write_closing_frame()
    {
        if (!closing_bytes_.empty())
            caller_->write(closing_bytes_);
        closing_bytes_.clear();
        caller_->flush();
        closing_.write_now();
    }

    // The keystrokes handed back, a byte each.
    static std::string handed_back(RunParts& parts)
    {
        std::string keys;
        for (uint16_t keystroke : parts.host.keyboard().keys())
            keys += static_cast<char>(keystroke & 0xFF);
        return keys;
    }

    std::chrono::milliseconds idle_limit() const { return session::milliseconds_of(idle_); }

    // The page's files, and the origins its WebSocket is taken from.
    bool open_web(std::string& error)
    {
        link_.protocol = remote::Protocol::web;
        if (remote::load_bundled_page(serve_.web_origin, web_, error))
            return true;
        error = "--web: " + error;
        return false;
    }

    // A call with a time limit ends when it is up, in the menu too.
    void end_at_call_end(session::SessionKeys& keys) const
    {
        if (serve_.call_ends && *serve_.call_ends)
            keys.end_at(**serve_.call_ends);
    }

    // The console sees what the caller sees, and the status line's minutes
    // go down while no key comes.
    void attach_console(RunParts& parts)
    {
        session::EventLoop& loop = parts.loop;
        loop.watch_console(terminal_.fd());
        caller_->add_console(terminal_.fd(), [this, &loop] {
            const std::string said = "the console is not being read; going on without it";
            terminal_.give_up_screen("\x1b[0m\r\nlightbar: " + said + "\r\n");
            loop.watch_console(-1);
            complain("--console", said);
        });
        if (status_line_->shown() && status_line_->time_up())
            ticks_.attach(loop, *status_line_->time_up(), [this] { status_line_->flush(); },
                          attend_of(terminal_, parts.chain));
    }

    const RunOptions& options_;
    const ServeOptions& serve_;
    std::chrono::milliseconds write_timeout_;
    remote::Link link_;
    double idle_ = 0;
    EndLine end_line_;
    terminal::OwnedFd result_;
    // Declared in the order they are put back in: the terminal last.
    terminal::Terminal terminal_;
    bool console_ = false;
    terminal::SerialLine line_;
    ClosingFrame closing_;
    std::string closing_bytes_;  // the closing frame, when it goes in the protocol's stream
    int lowest_row_ = 0;         // the lowest row drawn on, which the closing frame leaves the cursor below
    remote::SshServer ssh_server_;
    remote::WebSetup web_;
    std::optional<remote::Connection> connection_;
    std::optional<remote::CallerOutput> caller_;
    std::optional<StatusLineOutput> status_line_;
    MinuteTicks ticks_;  // the status line's, while a console with a time limit is attached
    Ticks web_ticks_;    // a browser's connection's: the request's time bound, then pings
};

}  // namespace

int run_served(const RunOptions& options)
{
    ServedSite site(options);
    return run_assembled(options, site);
}

}  // namespace lightbar::run
