/*
 * Turns termination signals into a Qt signal through a self-pipe. The handler writes the signal
 * number as one byte into a non-blocking pipe. A QSocketNotifier on the read end wakes the event
 * loop, and Drain emits Received for each byte. The pipe is a file-level global shared by the
 * handler and the object.
 */
#include "TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace platform {

namespace {

constexpr int Handled[] = {SIGTERM, SIGINT, SIGHUP};
int Pipe[2] = {-1, -1};

void WriteToPipe(int signalNumber)
{
    // errno is saved and restored because the handler may interrupt code that is about to read
    // errno.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a request to close; nothing is lost by dropping this one.
    [[maybe_unused]] ssize_t ignored = ::write(Pipe[1], &number, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    if (::pipe2(Pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "%s: cannot watch for SIGTERM: %s\n", program_invocation_short_name,
                     std::strerror(errno));
        return;
    }
    Notifier = new QSocketNotifier(Pipe[0], QSocketNotifier::Read, this);
    connect(Notifier, &QSocketNotifier::activated, this, [this] { Drain(); });
    struct sigaction action {};
    action.sa_handler = WriteToPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : Handled)
        ::sigaction(number, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    // Default handling comes back before the pipe closes, so a late signal never writes to a
    // closed descriptor.
    for (int number : Handled)
        std::signal(number, SIG_DFL);
    delete Notifier;
    Notifier = nullptr;
    for (int& fd : Pipe)
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
}

void TerminationSignals::Drain()
{
    unsigned char number = 0;
    // Reads until the non-blocking pipe is empty, so signals that arrived together are each
    // emitted.
    while (::read(Pipe[0], &number, 1) == 1)
        emit Received(number);
}

}  // namespace platform
