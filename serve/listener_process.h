// The listener's own process (serve/listener.h has the whole lifecycle):
// its sockets, the connections it holds before they are calls, the lines,
// the configuration and its check, its prepared processes as it sees them,
// the calls' endings and the log, all in one epoll loop.  Not for use
// outside serve/.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "serve/addresses.h"
#include "serve/lines.h"
#include "serve/listener.h"
#include "serve/log_sink.h"
#include "serve/messages.h"
#include "serve/prepared_link.h"
#include "signals/signals.h"

namespace lightbar::serve {

// The most of a web caller's request the listener looks at.
constexpr size_t WEB_REQUEST_PEEK = 8192;

class Listener {
public:
    Listener(const ListenerOptions& options, const ListenerCallbacks& callbacks);
    ~Listener();

    // Binds, drops privileges and reads and checks the configuration: ""
    // or why not.
    std::string start();
    // The loop, until the last call after SIGTERM: 0, or 1 after one line
    // when the configuration fails its first check.
    int run();
    // One line where the log goes, even when quiet.
    void complain(const std::string& line) { log_.line(line); }

private:
    // How long the doors stay shut at start for the prepared process to
    // be ready.
    static constexpr auto PREPARE_TIME = std::chrono::seconds(10);
    // How many times a prepared process that ended on its own is made
    // again for one configuration.
    static constexpr unsigned MOST_RESTARTS = 3;
    // Refusals logged one by one in a second, for each cause.
    static constexpr unsigned REFUSALS_A_SECOND = 5;
    // How often the count of balancers' health checks is logged at most.
    static constexpr auto HEALTH_CHECKS_EVERY = std::chrono::minutes(1);
    // The back-off of accepting while no descriptor is to be had: doubled
    // at each failure in a row, up to the most.
    static constexpr Clock::duration ACCEPT_BACKOFF_FIRST = std::chrono::milliseconds(50);
    static constexpr Clock::duration ACCEPT_BACKOFF_MOST = std::chrono::seconds(1);

    // What each descriptor in the loop is.
    enum class Tag : uint64_t { listening = 1, signals, reports, pending, prepared, verdict, control, control_client };

    // A connection the listener holds before (or instead of) a call: one
    // whose PROXY header is being read, one from a caller who is no
    // balancer whose first bytes may yet start a PROXY header (its line
    // already taken), a web caller whose request is awaited (its line
    // taken too), or a refused one being closed.
    struct Pending {
        enum class Kind { proxy, first_bytes, request, busy } kind;
        int fd;
        Address16 address;
        uint16_t port;
        Clock::time_point start;
        Clock::time_point deadline;
        Transport transport;
        Session session;  // first_bytes, request: the call it is to be
    };

    void log(const std::string& line);
    // A call's line; refusals (busy or refused) at most REFUSALS_A_SECOND
    // a second for each cause, then one line with the count of the rest.
    void log_call(const std::string& address, uint16_t port, int node, Ending ending, const std::string& detail,
                  Clock::time_point start, const std::string& note = {});

    void watch(int fd, uint32_t events, Tag tag);
    void rewatch(int fd, uint32_t events, Tag tag);
    void unwatch(int fd);
    void on_event(Tag tag, int fd, uint32_t events);
    int next_timeout() const;
    void on_deadlines();
    // The counts of what was not logged one by one: refusals past their
    // rate whose second is over, and (`all`: every one, at once) the
    // balancers' health checks.
    void log_counts(bool all);
    struct Refusals;
    void log_unlogged(const std::string& cause, const Refusals& refusals);

    // Callers arriving.
    void open_doors();
    // Accepting stops while no descriptor is to be had, and starts again
    // when one is freed or after a short back-off.
    void pause_accepting(int error);
    void resume_accepting();
    void accept_all(int listening);
    void admit(int fd, const Address16& address, uint16_t port, Transport transport, Clock::time_point start,
               bool from_balancer);
    // A web caller's call starts once its request is there whole (or its
    // time is up), when a prepared process is ready to be handed it: then
    // the listener can open its WebSocket at once.
    void start_call(int fd, Session session);
    void begin_call(int fd, Session session);
    void read_request(Pending& pending, uint32_t events);
    // A web caller whose request did not come whole in its time: answered
    // 408 and refused, as the page's own session would.
    void refuse_slow_request(int fd);
    void refuse_busy(int fd, const Address16& address, uint16_t port, Transport transport, Clock::time_point start,
                     const std::string& why);
    void read_header(Pending& pending, uint32_t events);
    void read_first_bytes(Pending& pending, uint32_t events);
    // Ends the wait of a pending connection: one reading its PROXY header
    // is refused for `why`; one whose first bytes were awaited becomes its
    // call; a refused one is closed.
    void settle_pending(int fd, const std::string& why);
    void end_pending(int fd);

    // Calls on and ending.
    size_t callers_on() const;
    void on_signals();
    void stop_listening();
    void end_all_calls();
    void reap();
    void drain_reports();
    void end_session(pid_t pid, int status);
    // The line and the count of its address that a call held, given back.
    void free_line(const Session& session);
    // A call whose process never started: its line given back, and logged
    // as `ending` for `why`.
    void end_unstarted(const Session& session, Ending ending, const std::string& why, int node = 0);

    // The control socket (serve/listener_control.cpp).
    std::string open_control_socket();
    void accept_control();
    void answer_control(int fd);
    void end_control_client(int fd);
    void note_activity(const ActivityBody& body);
    std::string nodes_text() const;
    // Ends the call on `node`: "" or why not.
    std::string hang_up(int node);

    // The configuration.
    void reread();
    void start_check(Configuration config);
    void finish_check(int status);

    // Its prepared processes.
    // `again`: after the one before ended on its own.
    void start_prepared(bool again = false);
    bool hand_to_prepared(int fd, const Session& session);
    // Sends `answer` and `opening` without waiting: how much of the
    // opening went.
    static uint64_t send_now(int fd, std::string_view answer, std::string_view opening);
    // Opens a web caller's WebSocket when its request is there whole and
    // asks for it (taken off the connection), and sends `opening`: false,
    // the connection as it was, when it does not (`sent`: how much of the
    // opening went).
    bool open_websocket(int fd, std::string_view opening, uint64_t& sent);
    void update_room(int control, bool watching);
    void retire_prepared(int control);
    void on_prepared(int control);
    void drain_prepared();
    void prepared_gone(int control);

    const ListenerOptions& options_;
    const ListenerCallbacks& callbacks_;
    LogSink log_;
    std::vector<Network> balancers_;
    std::map<int, Transport> listening_;  // the sockets, and how their callers speak
    bool doors_open_ = false;
    int epoll_ = -1;
    signals::Watch signals_;
    int reports_[2] = {-1, -1};  // read end in the listener, write end for the callers' processes

    Configuration config_;
    std::unordered_map<pid_t, Session> sessions_;
    std::unordered_map<pid_t, SessionEnd> reported_;
    Nodes nodes_;
    std::unordered_map<Address16, unsigned, AddressHash> per_address_;
    std::map<int, Pending> pending_;
    // The refusals of one cause in its second: logged, and not.
    struct Refusals {
        Clock::time_point second_ends;
        unsigned logged = 0;
        unsigned unlogged = 0;
    };
    std::map<std::string, Refusals> refusals_;  // by cause: the ending and its detail
    unsigned health_checks_ = 0;                 // since their count was last logged
    Clock::time_point health_checks_due_;        // with some: when their count is logged

    bool accept_paused_ = false;
    bool pause_logged_ = false;  // since accepting last took every caller waiting
    Clock::duration accept_backoff_{};
    Clock::time_point accept_resume_;  // while paused: accepting is tried again then

    // What each call is doing, by its process, as its reports tell.
    struct Doing {
        pid_t door = 0;  // the door's first process while one runs
        std::optional<Clock::time_point> last_key;
    };
    int control_ = -1;
    std::set<int> control_clients_;
    std::unordered_map<pid_t, Doing> doing_;

    pid_t check_pid_ = -1;
    int check_pipe_ = -1;
    std::string verdict_;
    bool check_at_start_ = false;
    Configuration checking_;
    bool reread_again_ = false;

    int terms_ = 0;

    std::map<int, PreparedLink> prepared_;  // by the descriptor of its control channel
    int current_prepared_ = -1;             // the one callers go to, or -1
    unsigned prepared_restarts_ = 0;        // since the configuration was read
    Clock::time_point prepare_deadline_;    // at start: the doors open then, ready or not
};

}  // namespace lightbar::serve
