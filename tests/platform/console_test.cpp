// The real console stand-ins: key reads from pipes, files and a pseudo-terminal, comparison, title.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// Descriptor 0 closed at start: the next open takes it, and that file is not the keyboard.
TEST_F(StdinTest, ClosedAtStartIgnoresWhatLaterTakesDescriptorZero)
{
    char path[] = "/tmp/talvorin_fd0_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(1, write(fd, "k", 1));
    close(fd);

    close(0);
    platform_console_init();
    int later = open(path, O_RDONLY);
    unlink(path);
    ASSERT_EQ(0, later);
    EXPECT_EQ(-1, _getch());
    char c = 0;
    EXPECT_EQ(1, read(0, &c, 1)); // the byte is still there: _getch did not consume it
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

// The child: what a run does at a prompt while some library (SDL does) has its own SIGINT handler.
[[noreturn]] void key_reader(const Pty &pty, int report)
{
    setsid();
    int s = open(pty.slave.c_str(), O_RDWR); // a session leader's first terminal becomes its controlling one
    dup2(s, 0);
    close(s);
    platform_console_init();
    struct sigaction sa = {};
    sa.sa_handler = swallow;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);

    int key = _getch();

    struct sigaction now;
    sigaction(SIGINT, nullptr, &now);
    int reply[2] = {key, now.sa_handler == swallow};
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
void start_key_reader(Pty *pty, int *report, ChildGuard *guard)
{
    ASSERT_TRUE(open_pty(pty));
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    fflush(stdout);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        key_reader(*pty, fds[1]);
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
    EXPECT_EQ(1, reply[1]) << "the handler in place before the read was not put back";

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

// Runs SetConsoleTitleA with descriptor 1 on the given descriptor; returns its result.
int title_onto(int fd, const char *title)
{
    fflush(stdout);
    int saved = dup(1);
    dup2(fd, 1);
    int r = SetConsoleTitleA(title);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return r;
}

TEST(ConsoleTitle, NothingWrittenWhenOutputIsNotATerminal)
{
    FILE *f = tmpfile();
    ASSERT_NE(nullptr, f);
    title_onto(fileno(f), "Quelmar driver test 1.47");
    struct stat st;
    ASSERT_EQ(0, fstat(fileno(f), &st));
    EXPECT_EQ(0, st.st_size);
    fclose(f);
}

TEST(ConsoleTitle, TerminalGetsTheTitleSequence)
{
    Pty pty;
    ASSERT_TRUE(open_pty(&pty));
    int s = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(s, 0);
    EXPECT_NE(0, title_onto(s, "Quelmar driver test 1.47"));
    close(s);

    char buf[128];
    std::string got;
    struct pollfd p = {pty.master, POLLIN, 0};
    while (poll(&p, 1, 200) == 1) {
        ssize_t n = read(pty.master, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, (size_t)n);
    }
    EXPECT_EQ("\033]0;Quelmar driver test 1.47\007", got);
    close(pty.master);
}

} // namespace
