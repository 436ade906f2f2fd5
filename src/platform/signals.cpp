// The one place that decides what each signal does for the whole run, key waits included: signals
// that end the process leave the terminal as they found it, the keyboard's and the session's end the
// run, a stop at a prompt gives the terminal back until the run continues, and an ignored signal
// stays ignored.
#include <cerrno>
#include <csignal>

#include "platform.h"

// Every signal whose default action ends the process (the real-time ones are added at run time).
// SIGXFSZ is not among them: a log that hits the file-size limit is a failed write, reported as one.
static const int signals_ending[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV,
    SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,   SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// SDL's parachute stops SDL (and gives back a full-screen mode) on these, but only where it finds the
// default action: they are taken once a handler is in place, which then runs after ours.
static const int signals_parachute[] = {SIGSEGV, SIGBUS, SIGFPE, SIGQUIT};

// What each signal did before; a handler installed ahead of ours (SDL's parachute, a sanitizer's) still
// gets its turn.
static struct sigaction signals_prior[NSIG];

static void signals_on_ending(int sig)
{
    platform_terminal_restore();
    struct sigaction action = signals_prior[sig];
    // The run ends here, whatever the run was doing: SDL's handlers would only queue a quit event.
    if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
        action = {};
        action.sa_handler = SIG_DFL;
    }
    sigaction(sig, &action, nullptr);
    // Delivered once this handler returns (a fault is simply taken again), now by the action before ours.
    raise(sig);
}

static void signals_on_stop(int sig)
{
    const int saved_errno = errno;
    platform_terminal_pause();
    struct sigaction stop = {}, ours;
    stop.sa_handler = SIG_DFL;
    sigaction(sig, &stop, &ours);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    // The process stops here, and goes on from here when it is continued.
    raise(sig);
    sigprocmask(SIG_BLOCK, &only, nullptr);
    sigaction(sig, &ours, nullptr);
    platform_terminal_resume();
    errno = saved_errno;
}

// A stop that did not come through the terminal's suspend key (SIGSTOP) may also have left the
// terminal to the shell.
static void signals_on_continue(int)
{
    const int saved_errno = errno;
    platform_terminal_resume();
    errno = saved_errno;
}

// Set once SDL has started: a parachute signal still at its default then has no parachute to wait
// for (the compatibility library installs none), so it is taken like the others.
static int signals_sdl_started = 0;

static int signals_for_parachute(int sig)
{
    for (int p : signals_parachute)
        if (p == sig)
            return 1;
    return 0;
}

static void signals_take(int sig, void (*handler)(int), int flags)
{
    struct sigaction prior;
    if (sig <= 0 || sig >= NSIG || sigaction(sig, nullptr, &prior) != 0)
        return;
    const int info = (prior.sa_flags & SA_SIGINFO) != 0;
    // Ours already; an ignored signal stays ignored (nohup's hang-up, a background job's interrupt).
    if (!info && (prior.sa_handler == handler || prior.sa_handler == SIG_IGN))
        return;
    if (handler == signals_on_ending && signals_for_parachute(sig) && !info && prior.sa_handler == SIG_DFL &&
        !signals_sdl_started)
        return;
    signals_prior[sig] = prior;
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

void platform_signals_init(void)
{
    for (int sig : signals_ending)
        signals_take(sig, signals_on_ending, 0);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        signals_take(sig, signals_on_ending, 0);
    signals_take(SIGTSTP, signals_on_stop, SA_RESTART);
    signals_take(SIGCONT, signals_on_continue, SA_RESTART);
    signal(SIGXFSZ, SIG_IGN);
    // The first call comes before SDL starts, the second after it.
    signals_sdl_started = 1;
}
