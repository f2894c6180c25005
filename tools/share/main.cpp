// Runs one share from the command line with the session's own argument
// definitions, the log on standard error, until the room ends it, the
// --seconds option runs out or SIGINT (which sends Stop). Exits 0 after a
// normal end and 1 after an error, whose text is the last line. A Stop ends
// with the line "stopped" once the room has had the goodbye, or, when the
// room was still holding its pairing answer a second after the Stop, with
// "stopped before the room answered" once the connection is closed.
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <fmt/format.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/log.h"
#include "base/thread.h"
#include "client/control_link.h"
#include "client/options_command.h"
#include "client/session.h"
#include "platform/heap/heap_policy.h"
#include "platform/signals/broken_pipe.h"
#include "session-support/priority.h"

int main(int argc, char** argv) {
    platform::signals::ignore_broken_pipes();
    platform::heap::bound_heap_retention();
    std::vector<std::string> args(argv, argv + argc);
    auto options = client::parse_options(args);
    if (!options) return client::report_argument_error(options.error());

    auto [stop, commands] = base::Channel<client::SessionCommand>::unbounded();

    // SIGINT asks the session to stop, as the window's Stop does.
    asio::io_context signal_context(1);
    asio::signal_set signals(signal_context, SIGINT);
    signals.async_wait([stop = stop](const asio::error_code& error, int) mutable {
        if (!error) (void)stop.send(client::SessionCommand::Stop{});
    });
    base::Thread signal_thread = base::spawn_named("signals", [&] { signal_context.run(); });

    std::optional<client::SessionResult> result;
    std::optional<client::ControlLink> control;
    base::Thread share = base::spawn_named("share", [&] {
        result = client::run_session(*options, commands, [](client::SessionEvent) {}, {}, &control);
        // A session that ended in video settings leaves no lowered priority behind.
        session_support::set_low_priority(false);
    });
    share.join();
    signal_context.stop();
    signal_thread.join();
    // The session leaves the control thread to end by itself, which the
    // process's end would cut short: a Stop while pairing, for one, has the
    // thread say bye only once the room has paired, or leave the pairing.
    client::ControlEnd control_end;
    if (control) control_end = client::wait_for_control_end(std::move(*control));

    if (!result) return 1;  // the "share" thread ended on a broken invariant, already reported
    if (*result) {
        if (**result != "stopped") return 0;  // the share loop has logged the reason
        const bool left_pairing =
            control_end.reason && control_end.reason->kind == client::RoomEnd::Kind::StoppedPairing;
        base::log_line(left_pairing ? client::to_string(*control_end.reason) : std::string("stopped"));
        return 0;
    }
    fmt::print(stderr, "{}\n", result->error());
    return 1;
}
