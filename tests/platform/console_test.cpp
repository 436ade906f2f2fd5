// The real console stand-ins: key reads from pipes, files and a pseudo-terminal, comparison, title.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform.h"

namespace {

// Puts a descriptor of the test's choosing on 0 and the original back afterwards.
class StdinTest : public ::testing::Test {
protected:
    int saved_ = -1;
    void SetUp() override { saved_ = dup(0); }
    void TearDown() override
    {
        if (saved_ >= 0) {
            dup2(saved_, 0);
            close(saved_);
        }
        platform_console_init();
    }
    // A pipe on descriptor 0 holding the given bytes; returns the write end, or closes it for end of input.
    int pipe_on_stdin(const char *bytes, size_t n, bool keep_writer)
    {
        int p[2];
        EXPECT_EQ(0, pipe(p));
        EXPECT_EQ((ssize_t)n, write(p[1], bytes, n));
        dup2(p[0], 0);
        close(p[0]);
        if (keep_writer)
            return p[1];
        close(p[1]);
        return -1;
    }
};

TEST_F(StdinTest, PipeGivesOneByteAtATimeThenEndOfInputAtOnce)
{
    pipe_on_stdin("a\xFF", 2, false);
    platform_console_init();
    EXPECT_EQ('a', _getch());
    EXPECT_EQ(0xFF, _getch()); // a byte of 255 is a key, not the end of input
    EXPECT_EQ(-1, _getch());
    EXPECT_EQ(-1, _getch());
}

TEST_F(StdinTest, NullDeviceReturnsAtOnce)
{
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    dup2(fd, 0);
    close(fd);
    platform_console_init();
    EXPECT_EQ(-1, _getch());
}

bool is_null_device(int fd)
{
    struct stat got, null_device;
    return fstat(fd, &got) == 0 && stat("/dev/null", &null_device) == 0 && S_ISCHR(got.st_mode) &&
           got.st_rdev == null_device.st_rdev;
}

// In a child, so that the test's own output survives: closes the given standard descriptors, starts the
// console, and reports which of 0, 1, 2 hold the null device, where the next file opened lands, and
// what a key read gives. Bits 0-2: null device on 0-2; bit 3: next open above 2; bit 4: no key.
int after_closing(std::initializer_list<int> closed)
{
    char path[] = "/tmp/talvorin_fd_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, "k", 1) != 1)
        return -1;
    close(fd);
    int report[2];
    if (pipe(report) != 0)
        return -1;
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        if (report[1] <= 2) {
            int moved = fcntl(report[1], F_DUPFD, 10);
            close(report[1]);
            report[1] = moved;
        }
        for (int c : closed)
            close(c);
        platform_console_init();
        int bits = 0;
        for (int i = 0; i <= 2; i++)
            bits |= is_null_device(i) << i;
        int later = open(path, O_RDONLY);
        bits |= (later > 2) << 3;
        bits |= (_getch() == -1) << 4;
        _exit(write(report[1], &bits, sizeof bits) == (ssize_t)sizeof bits ? 0 : 1);
    }
    close(report[1]);
    int bits = -1;
    if (child < 0 || read(report[0], &bits, sizeof bits) != (ssize_t)sizeof bits)
        bits = -1;
    close(report[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    unlink(path);
    return bits;
}

// A closed standard descriptor gets the null device, so no later file is taken for the keyboard or
// the console; a closed standard input still means no keys.
TEST(StandardDescriptors, ClosedOnesHoldTheNullDevice)
{
    const struct {
        const char *name;
        std::initializer_list<int> closed;
        int null_on; // bits 0-2
    } cases[] = {
        {"standard input", {0}, 1},
        {"standard output", {1}, 2},
        {"standard error", {2}, 4},
        {"output and error", {1, 2}, 6},
        {"all three", {0, 1, 2}, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int bits = after_closing(c.closed);
        ASSERT_GE(bits, 0);
        // The test's own standard input may be the null device already.
        EXPECT_EQ(c.null_on, bits & c.null_on);
        EXPECT_TRUE(bits & 8) << "a later file took a standard descriptor";
        if (c.null_on & 1) {
            EXPECT_TRUE(bits & 16) << "a key was read with standard input closed";
        }
    }
}

TEST_F(StdinTest, ReplacedDescriptorZeroIsNotRead)
{
    pipe_on_stdin("a", 1, false);
    platform_console_init();
    pipe_on_stdin("b", 1, false);
    EXPECT_EQ(-1, _getch());
}

// A descriptor left non-blocking must still wait for the key instead of reporting the end of input.
TEST_F(StdinTest, NonBlockingPipeStillWaitsForTheKey)
{
    int writer = pipe_on_stdin("", 0, true);
    ASSERT_EQ(0, fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK));
    platform_console_init();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct timespec ts = {0, 100 * 1000 * 1000};
        nanosleep(&ts, nullptr);
        _exit(write(writer, "z", 1) == 1 ? 0 : 1);
    }
    close(writer);
    alarm(10);
    EXPECT_EQ('z', _getch());
    alarm(0);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A pseudo-terminal whose slave side becomes a child's controlling terminal and standard input.
struct Pty {
    int master = -1;
    std::string slave;
    struct termios before {};
};

bool open_pty(Pty *pty)
{
    pty->master = posix_openpt(O_RDWR | O_NOCTTY);
    if (pty->master < 0 || grantpt(pty->master) != 0 || unlockpt(pty->master) != 0)
        return false;
    pty->slave = ptsname(pty->master);
    int s = open(pty->slave.c_str(), O_RDWR | O_NOCTTY);
    if (s < 0)
        return false;
    struct termios t;
    tcgetattr(s, &t);
    t.c_lflag |= ICANON | ECHO | ISIG;
    tcsetattr(s, TCSANOW, &t);
    tcgetattr(s, &pty->before);
    close(s);
    return true;
}

// Waits until the terminal's mode has left canonical input, that is, until _getch is reading.
bool wait_for_raw(int master)
{
    for (int i = 0; i < 500; i++) {
        struct termios t;
        if (tcgetattr(master, &t) == 0 && !(t.c_lflag & ICANON))
            return !(t.c_lflag & ECHO);
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    return false;
}

void swallow(int)
{
}

// The child: what a run does at a prompt once some library (SDL does) has put its own SIGINT handler
// in and the run has taken the signals back; `ignored` is a signal ignored from the start, as nohup does.
[[noreturn]] void key_reader(const Pty &pty, int report, int ignored)
{
    setsid();
    int s = open(pty.slave.c_str(), O_RDWR); // a session leader's first terminal becomes its controlling one
    dup2(s, 0);
    close(s);
    platform_console_init();
    if (ignored)
        signal(ignored, SIG_IGN);
    struct sigaction sa = {};
    sa.sa_handler = swallow;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    platform_signals_init();

    struct sigaction before, after;
    sigaction(SIGINT, nullptr, &before);
    int key = _getch();
    sigaction(SIGINT, nullptr, &after);
    int reply[2] = {key, before.sa_handler == after.sa_handler};
    _exit(write(report, reply, sizeof reply) == (ssize_t)sizeof reply ? 0 : 1);
}

// Kills a child that a failed assertion left behind, so no test leaves a process reading a terminal.
struct ChildGuard {
    pid_t pid;
    ~ChildGuard()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    int reap()
    {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = 0;
        return status;
    }
};

bool same_mode(const struct termios &a, const struct termios &b)
{
    return a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// A key_reader child on a fresh terminal, watched by guard; *report is where its reply arrives.
void start_key_reader(Pty *pty, int *report, ChildGuard *guard, int ignored = 0)
{
    ASSERT_TRUE(open_pty(pty));
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    fflush(stdout);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        key_reader(*pty, fds[1], ignored);
    guard->pid = child;
    close(fds[1]);
    *report = fds[0];
}

TEST(TerminalGetch, OneKeyWithoutEnterOrEchoAndTheModeRestored)
{
    Pty pty;
    int report = -1;
    ChildGuard guard{0};
    ASSERT_NO_FATAL_FAILURE(start_key_reader(&pty, &report, &guard));

    ASSERT_TRUE(wait_for_raw(pty.master)) << "terminal never switched to one key without echo";
    ASSERT_EQ(1, write(pty.master, "q", 1)); // no line end: canonical input would wait for one

    struct pollfd p = {report, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 5000)) << "key not delivered without Enter";
    int reply[2] = {0, 0};
    ASSERT_EQ((ssize_t)sizeof reply, read(report, reply, sizeof reply));
    EXPECT_EQ('q', reply[0]);
    EXPECT_EQ(1, reply[1]) << "the key read changed what SIGINT does";

    // Once the child has gone the master reports a hang-up; only bytes read back would be an echo.
    struct pollfd echo = {pty.master, POLLIN, 0};
    char echoed[16];
    ssize_t n = poll(&echo, 1, 100) == 1 ? read(pty.master, echoed, sizeof echoed) : 0;
    EXPECT_LE(n, 0) << "the key was echoed";

    struct termios after;
    ASSERT_EQ(0, tcgetattr(pty.master, &after));
    EXPECT_TRUE(same_mode(pty.before, after));

    int status = guard.reap();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(report);
    close(pty.master);
}

struct EndCase {
    const char *name;
    int sig;
    bool from_keyboard; // Ctrl-C typed at the terminal rather than a signal sent
};

void PrintTo(const EndCase &c, std::ostream *os)
{
    *os << c.name;
}

class TerminalGetchEnded : public ::testing::TestWithParam<EndCase> {};

TEST_P(TerminalGetchEnded, ProgramEndsByTheSignalWithTheModeRestored)
{
    const EndCase &c = GetParam();
    Pty pty;
    int report = -1;
    ChildGuard guard{0};
    ASSERT_NO_FATAL_FAILURE(start_key_reader(&pty, &report, &guard));

    ASSERT_TRUE(wait_for_raw(pty.master));
    if (c.from_keyboard)
        ASSERT_EQ(1, write(pty.master, "\x03", 1));
    else
        kill(guard.pid, c.sig);

    int status = 0;
    for (int i = 0; i < 500 && waitpid(guard.pid, &status, WNOHANG) == 0; i++) {
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    if (!WIFSIGNALED(status) && !WIFEXITED(status))
        FAIL() << "the key read went on after " << c.name;
    guard.pid = 0;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << c.name;

    struct termios after;
    ASSERT_EQ(0, tcgetattr(pty.master, &after));
    EXPECT_TRUE(same_mode(pty.before, after)) << "terminal left without line input or echo";
    close(report);
    close(pty.master);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalGetchEnded,
                         ::testing::Values(EndCase{"CtrlC", SIGINT, true}, EndCase{"SIGTERM", SIGTERM, false},
                                           EndCase{"SIGHUP", SIGHUP, false}),
                         [](const ::testing::TestParamInfo<EndCase> &i) { return std::string(i.param.name); });

// Signals ignored when the run starts (nohup, a background job) are still ignored at a prompt.
TEST(TerminalGetchIgnored, IgnoredSignalLeavesTheKeyReadWaiting)
{
    for (int sig : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        Pty pty;
        int report = -1;
        ChildGuard guard{0};
        ASSERT_NO_FATAL_FAILURE(start_key_reader(&pty, &report, &guard, sig));
        ASSERT_TRUE(wait_for_raw(pty.master));
        kill(guard.pid, sig);
        ASSERT_EQ(1, write(pty.master, "q", 1));
        struct pollfd p = {report, POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, 5000)) << "the run did not live on to read the key";
        int reply[2] = {0, 0};
        ASSERT_EQ((ssize_t)sizeof reply, read(report, reply, sizeof reply));
        EXPECT_EQ('q', reply[0]);
        int status = guard.reap();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        close(report);
        close(pty.master);
    }
}

// Waits until the terminal is back in line mode with echo.
bool wait_for_line_mode(int master)
{
    for (int i = 0; i < 500; i++) {
        struct termios t;
        if (tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO))
            return true;
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    return false;
}

char process_state(pid_t pid)
{
    char path[64], state = '?';
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE *f = fopen(path, "r");
    if (f) {
        if (fscanf(f, "%*d (%*[^)]) %c", &state) != 1)
            state = '?';
        fclose(f);
    }
    return state;
}

// Ctrl-Z at a prompt, then the job continued, as a shell with job control does it: the prompt runs in
// a process group of its own in the foreground of the shell's session (a stop of an orphaned group
// would be dropped).
TEST(TerminalStop, CtrlZGivesTheTerminalBackAndContinuingTakesItAgain)
{
    Pty pty;
    ASSERT_TRUE(open_pty(&pty));
    int reply_pipe[2], pid_pipe[2];
    ASSERT_EQ(0, pipe(reply_pipe));
    ASSERT_EQ(0, pipe(pid_pipe));
    fflush(stdout);
    const pid_t shell = fork();
    ASSERT_GE(shell, 0);
    if (shell == 0) {
        setsid();
        const int s = open(pty.slave.c_str(), O_RDWR);
        const pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            dup2(s, 0);
            close(s);
            platform_console_init();
            platform_signals_init();
            const int key = _getch();
            _exit(write(reply_pipe[1], &key, sizeof key) == (ssize_t)sizeof key ? 0 : 1);
        }
        setpgid(job, job);
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(s, job);
        ssize_t sent = write(pid_pipe[1], &job, sizeof job);
        (void)sent;
        int status = 0;
        while (waitpid(job, &status, 0) == job && !WIFEXITED(status) && !WIFSIGNALED(status)) {
        }
        _exit(0);
    }
    ChildGuard guard{shell};
    close(reply_pipe[1]);
    close(pid_pipe[1]);
    pid_t job = 0;
    ASSERT_EQ((ssize_t)sizeof job, read(pid_pipe[0], &job, sizeof job));
    ChildGuard job_guard{job};

    ASSERT_TRUE(wait_for_raw(pty.master));
    ASSERT_EQ(1, write(pty.master, "\x1A", 1)); // Ctrl-Z
    EXPECT_TRUE(wait_for_line_mode(pty.master)) << "the stopped prompt kept the terminal in one-key mode";
    for (int i = 0; i < 500 && process_state(job) != 'T'; i++) {
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    EXPECT_EQ('T', process_state(job)) << "Ctrl-Z did not stop the run";

    kill(job, SIGCONT);
    ASSERT_TRUE(wait_for_raw(pty.master)) << "the continued prompt did not take one key without echo again";
    ASSERT_EQ(1, write(pty.master, "q", 1));
    struct pollfd p = {reply_pipe[0], POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 5000)) << "no key read after the run continued";
    int key = 0;
    ASSERT_EQ((ssize_t)sizeof key, read(reply_pipe[0], &key, sizeof key));
    EXPECT_EQ('q', key);
    job_guard.pid = 0;
    guard.reap();
    close(reply_pipe[0]);
    close(pid_pipe[0]);
    close(pty.master);
}

// An arrow or function key sends an escape sequence, a non-ASCII character several UTF-8 bytes: each
// is one key, and the next read gets the next key.
TEST_F(StdinTest, AKeyOfSeveralBytesIsOneKey)
{
    const struct {
        const char *name;
        const char *bytes;
    } cases[] = {
        {"arrow up", "\x1B[A"},
        {"F1 (SS3)", "\x1BOP"},
        {"F5", "\x1B[15~"},
        {"Ctrl+arrow right", "\x1B[1;5C"},
        {"F1 on the Linux console", "\x1B[[A"},
        {"Alt+x", "\x1Bx"},
        {"two-byte UTF-8", "\xC3\xA9"},
        {"three-byte UTF-8", "\xE2\x82\xAC"},
        {"four-byte UTF-8", "\xF0\x9F\x98\x80"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string input = std::string(c.bytes) + "q";
        pipe_on_stdin(input.data(), input.size(), false);
        platform_console_init();
        EXPECT_EQ((unsigned char)c.bytes[0], _getch());
        EXPECT_EQ('q', _getch());
        EXPECT_EQ(-1, _getch());
    }
}

TEST_F(StdinTest, EscapeAtTheEndOfInputIsAKeyOfItsOwn)
{
    pipe_on_stdin("\x1B", 1, false);
    platform_console_init();
    EXPECT_EQ(0x1B, _getch());
    EXPECT_EQ(-1, _getch());
}

int screen_keys_seen;
int screen_has_key_on_third_look(void)
{
    return ++screen_keys_seen >= 3;
}

// The final wait: the terminal has nothing, the screen has a key.
TEST_F(StdinTest, KeyFromElsewhereEndsTheWait)
{
    const int writer = pipe_on_stdin("", 0, true);
    platform_console_init();
    int other[2];
    ASSERT_EQ(0, pipe(other));
    screen_keys_seen = 0;
    EXPECT_EQ(PLATFORM_OTHER_KEY, platform_getch_or(other[0], screen_has_key_on_third_look));
    EXPECT_EQ(3, screen_keys_seen);
    close(other[0]);
    close(other[1]);
    close(writer);
}

int screen_never_has_a_key(void)
{
    return 0;
}

TEST_F(StdinTest, TerminalKeyEndsTheWaitThatAlsoWatchesTheScreen)
{
    pipe_on_stdin("\x1B[Bq", 4, false);
    platform_console_init();
    EXPECT_EQ(0x1B, platform_getch_or(-1, screen_never_has_a_key));
    EXPECT_EQ('q', platform_getch_or(-1, screen_never_has_a_key));
    EXPECT_EQ(-1, platform_getch_or(-1, screen_never_has_a_key));
}

int sign(int v)
{
    return (v > 0) - (v < 0);
}

TEST(Stricmp, FoldsAsciiLettersOnlyAndComparesBytesUnsigned)
{
    static const struct {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"lfb", "LfB", 0},
        {"MTRRWC", "mtrrwc", 0},
        {"", "", 0},
        {"lfb", "lfbx", -1},
        {"bs", "lfb", -1},
        {"_", "a", -1},          // compared in lower case: '_' sorts below the letters
        {"[", "A", -1},
        {"\xC4", "\xE4", -1},    // 8-bit letters do not fold
        {"\xE4", "z", 1},        // and sort above ASCII, as unsigned bytes
        {"\xFF", "\x01", 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.sign, sign(_stricmp(c.a, c.b))) << '"' << c.a << "\" vs \"" << c.b << '"';
        EXPECT_EQ(-c.sign, sign(_stricmp(c.b, c.a))) << '"' << c.b << "\" vs \"" << c.a << '"';
    }
}

// Runs SetConsoleTitleA with descriptor 1 on the given descriptor and TERM as given (null: unset).
int title_onto(int fd, const char *title, const char *term)
{
    const char *was = getenv("TERM");
    std::string saved_term = was ? was : "";
    if (term)
        setenv("TERM", term, 1);
    else
        unsetenv("TERM");
    fflush(stdout);
    int saved = dup(1);
    dup2(fd, 1);
    int r = SetConsoleTitleA(title);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    if (was)
        setenv("TERM", saved_term.c_str(), 1);
    else
        unsetenv("TERM");
    return r;
}

std::string drain(int master, int wait_ms)
{
    char buf[256];
    std::string got;
    struct pollfd p = {master, POLLIN, 0};
    while (poll(&p, 1, wait_ms) == 1) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, (size_t)n);
    }
    return got;
}

TEST(ConsoleTitle, NothingWrittenWhenOutputIsNotATerminal)
{
    FILE *f = tmpfile();
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(0, title_onto(fileno(f), "Quelmar driver test 1.47", "xterm"));
    struct stat st;
    ASSERT_EQ(0, fstat(fileno(f), &st));
    EXPECT_EQ(0, st.st_size);
    fclose(f);
}

// In a child, which then ends as each case says; returns everything the terminal got.
std::string title_run(const char *term, void (*end)(void), int *status)
{
    Pty pty;
    if (!open_pty(&pty))
        return "no pseudo-terminal";
    // Held open here as well: a master without any open slave reports a hang-up and reads nothing.
    const int s = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        platform_signals_init();
        title_onto(s, "Quelmar driver test 1.47", term);
        dup2(s, 1); // where the title is given back at the end
        end();
        _exit(0);
    }
    std::string got;
    for (int i = 0; i < 500 && waitpid(child, status, WNOHANG) != child; i++)
        got += drain(pty.master, 10);
    got += drain(pty.master, 0);
    close(s);
    close(pty.master);
    return got;
}

void end_by_exit(void)
{
    exit(3);
}
void end_by_sigint(void)
{
    raise(SIGINT);
}
void end_by_sigterm(void)
{
    kill(getpid(), SIGTERM);
}
void end_by_sigusr1(void)
{
    raise(SIGUSR1);
}
void end_by_sigpipe(void)
{
    int p[2];
    if (pipe(p) == 0) {
        close(p[0]);
        ssize_t ignored = write(p[1], "x", 1);
        (void)ignored;
    }
}
// A library that installs its handler where none is (SDL does) must not keep the run going.
void sdl_like(int)
{
}
void end_after_a_library_handler(void)
{
    struct sigaction now;
    sigaction(SIGINT, nullptr, &now);
    if (now.sa_handler == SIG_DFL)
        signal(SIGINT, sdl_like);
    raise(SIGINT);
    _exit(4); // the run went on
}

// SDL's parachute: installed where it finds the default action, it stops SDL and ends the process.
void parachute(int)
{
    ssize_t ignored = write(1, "parachute", 9);
    (void)ignored;
    _exit(9);
}
// SIGQUIT is one of its signals that no sanitizer claims first.
void end_by_sigquit_behind_a_parachute(void)
{
    struct sigaction now;
    sigaction(SIGQUIT, nullptr, &now);
    if (now.sa_handler == SIG_DFL)
        signal(SIGQUIT, parachute);
    platform_signals_init(); // again, once the library has started
    raise(SIGQUIT);
}

// The terminal's title is pushed before it is set and popped however the process ends;
// a dumb terminal, or none named, gets nothing at all.
TEST(ConsoleTitle, SavedBeforeSettingAndGivenBackAtTheEnd)
{
    const std::string set = "\033[22;0t\033]0;Quelmar driver test 1.47\007";
    const std::string back = "\033[23;0t";
    const struct {
        const char *name;
        const char *term;
        void (*end)(void);
        int sig;   // 0: exits with the code
        int code;
        bool titled;
        const char *after; // what the terminal gets after the title is given back
    } cases[] = {
        {"exit", "xterm", end_by_exit, 0, 3, true, ""},
        {"SIGINT", "xterm-256color", end_by_sigint, SIGINT, 0, true, ""},
        {"SIGTERM", "screen", end_by_sigterm, SIGTERM, 0, true, ""},
        {"SIGUSR1", "xterm", end_by_sigusr1, SIGUSR1, 0, true, ""},
        {"SIGPIPE", "xterm", end_by_sigpipe, SIGPIPE, 0, true, ""},
        {"SIGINT after a library's handler", "xterm", end_after_a_library_handler, SIGINT, 0, true, ""},
        {"SIGQUIT: the library's parachute runs after", "xterm", end_by_sigquit_behind_a_parachute, 0, 9, true,
         "parachute"},
        {"TERM dumb", "dumb", end_by_sigint, SIGINT, 0, false, ""},
        {"TERM empty", "", end_by_exit, 0, 3, false, ""},
        {"TERM unset", nullptr, end_by_exit, 0, 3, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int status = -1;
        const std::string got = title_run(c.term, c.end, &status);
        EXPECT_EQ(c.titled ? set + back + c.after : "", got);
        if (c.sig) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.code) << status;
        }
    }
}

} // namespace
