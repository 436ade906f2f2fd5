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

static struct termios console_saved;
static struct termios console_raw_mode;
// The terminal is in one-key mode; while stopped (Ctrl-Z) it is back in the user's mode, and raw is wanted again.
static volatile sig_atomic_t console_raw;
static volatile sig_atomic_t console_raw_wanted;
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

// A run that ends at a prompt: the next line (the shell's, a message) must not start behind the
// prompt. Async-signal-safe.
static void console_end_prompt_line(void)
{
    if (console_reading == CONSOLE_READING_ON_TERMINAL) {
        ssize_t ignored = write(1, "\n", 1);
        (void)ignored;
    }
    console_reading = 0;
}

// Only async-signal-safe calls: this also runs from signal handlers.
void platform_terminal_restore(void)
{
    console_raw_wanted = 0;
    platform_terminal_pause();
    console_end_prompt_line();
    if (console_title_pushed) {
        console_title_pushed = 0;
        ssize_t ignored = write(1, console_title_pop, sizeof console_title_pop - 1);
        (void)ignored;
    }
}

void platform_abandon(int status, const char *message)
{
    fflush(stdout);
    // The message on a line of its own, after the prompt's line; the title given back last.
    console_end_prompt_line();
    ssize_t ignored = write(2, message, strlen(message));
    (void)ignored;
    platform_terminal_restore();
    _exit(status);
}

static int console_fd0_unchanged(void)
{
    struct stat st;
    (void)console_fd0_recorded;
    return console_fd0_open && fstat(0, &st) == 0 && st.st_dev == console_fd0_dev &&
           st.st_ino == console_fd0_ino;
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

// The rest of a key's bytes come in the same write as its first: a short wait tells them from the next key.
enum { CONSOLE_SEQUENCE_WAIT_MS = 30 };
// How often the screen is asked while the terminal has nothing, in case its descriptor missed a wake-up.
enum { CONSOLE_OTHER_POLL_MS = 100 };

// A byte that is already on its way, or -1.
static int console_next_byte(void)
{
    struct pollfd p = {0, POLLIN, 0};
    if (poll(&p, 1, CONSOLE_SEQUENCE_WAIT_MS) != 1 || !(p.revents & POLLIN))
        return -1;
    unsigned char c;
    return read(0, &c, 1) == 1 ? c : -1;
}

// An arrow or function key is an escape sequence, a non-ASCII character several UTF-8 bytes: the
// bytes after the first are read too, so the next wait (or the shell) does not get them as keys.
static void console_rest_of_key(int first)
{
    if (first == 0x1B) {
        int c = console_next_byte();
        if (c == 'O') {
            console_next_byte(); // SS3: one byte follows
        } else if (c == '[') {
            // CSI: parameter and intermediate bytes, then one final byte; the Linux console's
            // F1 to F5 put a second '[' first.
            c = console_next_byte();
            if (c == '[')
                c = console_next_byte();
            while (c >= 0x20 && c <= 0x3F)
                c = console_next_byte();
        }
        // Any other byte: the key pressed with Alt.
        return;
    }
    int more = first >= 0xF0 && first <= 0xF4 ? 3 : first >= 0xE0 && first <= 0xEF ? 2 : first >= 0xC2 && first <= 0xDF ? 1 : 0;
    while (more-- > 0 && console_next_byte() >= 0) {
    }
}

// Waits until descriptor 0 has something to read (1) or other() reports a key of its own (0).
static int console_wait(int other_fd, int (*other)(void))
{
    for (;;) {
        if (other())
            return 0;
        struct pollfd p[2] = {{0, POLLIN, 0}, {other_fd, POLLIN, 0}};
        const int n = poll(p, other_fd >= 0 ? 2 : 1, CONSOLE_OTHER_POLL_MS);
        if (n < 0 && errno != EINTR)
            return 1; // the read that follows reports it
        if (n > 0 && p[0].revents)
            return 1;
    }
}

static int console_key(int other_fd, int (*other)(void))
{
    if (other && console_wait(other_fd, other) == 0)
        return PLATFORM_OTHER_KEY;
    const int key = console_read_byte();
    if (key >= 0)
        console_rest_of_key(key);
    return key;
}

int platform_getch_or(int other_fd, int (*other)(void))
{
    if (!console_fd0_unchanged())
        return -1;

    console_reading = isatty(1) ? CONSOLE_READING_ON_TERMINAL : 1;
    int key;
    if (tcgetattr(0, &console_saved) == 0) {
        console_raw_mode = console_saved;
        console_raw_mode.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
        console_raw_mode.c_cc[VMIN] = 1;
        console_raw_mode.c_cc[VTIME] = 0;
        console_raw_wanted = 1;
        console_raw = 1;
        // TCSANOW keeps keys typed ahead of the prompt.
        tcsetattr(0, TCSANOW, &console_raw_mode);
        key = console_key(other_fd, other);
        console_raw_wanted = 0;
        tcsetattr(0, TCSANOW, &console_saved);
        console_raw = 0;
    } else {
        key = console_key(other_fd, other);
    }
    console_reading = 0;
    return key;
}

int _getch(void)
{
    return platform_getch_or(-1, nullptr);
}

// Only async-signal-safe calls: these run from the stop and continue signals.
void platform_terminal_pause(void)
{
    if (console_raw) {
        tcsetattr(0, TCSANOW, &console_saved);
        console_raw = 0;
    }
}

void platform_terminal_resume(void)
{
    if (console_raw_wanted && !console_raw) {
        tcsetattr(0, TCSANOW, &console_raw_mode);
        console_raw = 1;
    }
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
