// Console stand-ins: one key without echo, case-insensitive comparison, the window title.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform.h"

// What descriptor 0 was when the program started; a later open may take a closed 0 (under X, the display socket).
static int console_fd0_open;
static dev_t console_fd0_dev;
static ino_t console_fd0_ino;

// Signals that end the program from the keyboard or the session; during a key read they end it after
// the terminal is put back, whatever handler (SDL's among them) was installed after the start.
static const int console_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
enum { CONSOLE_SIGNAL_COUNT = sizeof console_signals / sizeof console_signals[0] };
static struct sigaction console_prior[CONSOLE_SIGNAL_COUNT];
static struct termios console_saved;
static volatile sig_atomic_t console_raw;
// During a key read: 1, or CONSOLE_READING_ON_TERMINAL when the prompt went to a terminal.
static volatile sig_atomic_t console_reading;
enum { CONSOLE_READING_ON_TERMINAL = 2 };
static volatile sig_atomic_t console_title_pushed;

static const char console_title_push[] = "\033[22;0t";
static const char console_title_pop[] = "\033[23;0t";

// A closed 0, 1 or 2 would be taken by the next file opened: the log would get the console text, or the
// display connection the key reads and printf. The null device holds each place instead.
static void console_fill_standard_descriptors(void)
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lower descriptors are open by now, so the lowest free one is fd itself.
        const int null_fd = open(PLATFORM_NULL_DEVICE, fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd > fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
}

void platform_console_init(void)
{
    console_fill_standard_descriptors();
    struct stat st;
    console_fd0_open = fcntl(0, F_GETFD) != -1 && fstat(0, &st) == 0;
    console_fd0_dev = console_fd0_open ? st.st_dev : 0;
    console_fd0_ino = console_fd0_open ? st.st_ino : 0;
}

// Taken before main as well, for programs that never call platform_console_init.
static const int console_fd0_recorded = (platform_console_init(), 1);

// Only async-signal-safe calls: this also runs from signal handlers.
void platform_terminal_restore(void)
{
    if (console_raw) {
        tcsetattr(0, TCSANOW, &console_saved);
        console_raw = 0;
    }
    // A signal at a prompt: the shell's next line must not start behind the prompt.
    if (console_reading == CONSOLE_READING_ON_TERMINAL) {
        ssize_t ignored = write(1, "\n", 1);
        (void)ignored;
    }
    console_reading = 0;
    if (console_title_pushed) {
        console_title_pushed = 0;
        ssize_t ignored = write(1, console_title_pop, sizeof console_title_pop - 1);
        (void)ignored;
    }
}

static int console_fd0_unchanged(void)
{
    struct stat st;
    (void)console_fd0_recorded;
    return console_fd0_open && fstat(0, &st) == 0 && st.st_dev == console_fd0_dev &&
           st.st_ino == console_fd0_ino;
}

static void console_on_signal(int sig)
{
    platform_terminal_restore();
    // SA_RESETHAND has put back the default action; it takes effect once this handler returns.
    raise(sig);
}

static void console_trap_signals(void)
{
    struct sigaction sa = {};
    sa.sa_handler = console_on_signal;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < CONSOLE_SIGNAL_COUNT; i++)
        sigaddset(&sa.sa_mask, console_signals[i]);
    for (int i = 0; i < CONSOLE_SIGNAL_COUNT; i++)
        sigaction(console_signals[i], &sa, &console_prior[i]);
}

static void console_release_signals(void)
{
    for (int i = 0; i < CONSOLE_SIGNAL_COUNT; i++)
        sigaction(console_signals[i], &console_prior[i], nullptr);
}

// One byte, or -1 at the end of input or on an error.
static int console_read_byte(void)
{
    unsigned char c;
    for (;;) {
        ssize_t n = read(0, &c, 1);
        if (n == 1)
            return c;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor left non-blocking by whoever shares it: wait for the key all the same.
            struct pollfd p = {0, POLLIN, 0};
            if (poll(&p, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        return -1;
    }
}

int _getch(void)
{
    if (!console_fd0_unchanged())
        return -1;

    console_trap_signals();
    console_reading = isatty(1) ? CONSOLE_READING_ON_TERMINAL : 1;
    int key;
    if (tcgetattr(0, &console_saved) == 0) {
        struct termios raw = console_saved;
        raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        console_raw = 1;
        // TCSANOW keeps keys typed ahead of the prompt.
        tcsetattr(0, TCSANOW, &raw);
        key = console_read_byte();
        tcsetattr(0, TCSANOW, &console_saved);
        console_raw = 0;
    } else {
        key = console_read_byte();
    }
    console_reading = 0;
    console_release_signals();
    return key;
}

// Only the ASCII letters fold, as in the C locale; other bytes compare by their unsigned value.
static int console_fold(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

int _stricmp(const char *a, const char *b)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    for (;; p++, q++) {
        int d = console_fold(*p) - console_fold(*q);
        if (d != 0 || *p == 0)
            return d;
    }
}

// The title the terminal had comes back off xterm's title stack; terminals without one ignore it.
static void console_pop_title(void)
{
    if (!console_title_pushed)
        return;
    fflush(stdout);
    platform_terminal_restore();
}

int SetConsoleTitleA(const char *title)
{
    // Piped or redirected output gets no escape sequence, so it stays byte for byte what was printed;
    // a dumb terminal, or none named, would show the sequence as text.
    const char *term = getenv("TERM");
    if (!isatty(1) || !term || !*term || strcmp(term, "dumb") == 0)
        return 0;
    static int pop_registered;
    if (!console_title_pushed) {
        fputs(console_title_push, stdout);
        console_title_pushed = 1;
        if (!pop_registered)
            atexit(console_pop_title);
        pop_registered = 1;
    }
    printf("\033]0;%s\007", title);
    fflush(stdout);
    return 1;
}
