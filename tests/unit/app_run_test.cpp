// Whole runs of the front end over the SDL and platform doubles, each in a fresh directory.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "fake_sdl.h"
#include "fake_trace.h"
#include "talvorin.h"
#include "test_files.h"
#include "test_records.h"
#include "vesa.h"

namespace {

// Printed for --help and whenever the argument count is neither four nor five, a run without
// arguments included.
const char *const kSyntax = "Syntax: TALVORIN W H BPP BS|LFB [MTRRWC]\n"
                            "probe VESA videomode WxH/BPP BankSwitched or Linear FrameBuffer\n"
                            "and try to enable MTRR Write-Combining on P6+/K7+ systems if 'MTRRWC' given.\n"
                            "note: Write-Combining set works under pure DOS only, Windows usually enable it.\n"
                            "\n";

// Fixture for complete runs. Each test works inside its own scratch directory, because the program
// opens its log and crtc.cfg by relative name. run() leaves the return value in result_ and the
// raw console text in out_; console() and log() then give the texts to compare.
class AppRun : public testing::Test {
protected:
    // Working directory before the test, restored in TearDown so that the scratch directory can be
    // removed and later tests start where they expect.
    std::string home_;
    std::string dir_;
    std::string out_;
    int result_ = 0;

    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
        home_ = cwd;
        dir_ = test_make_dir(testing::TempDir(), "talvorin_app_");
        ASSERT_NE("", dir_);
        // From here on relative names, those in clear_dir() and log() included, mean files in the
        // scratch directory.
        ASSERT_EQ(0, chdir(dir_.c_str()));
        fresh();
    }

    void TearDown() override
    {
        // Must come before the chdir back, since clear_dir() works on relative names. The rmdir
        // below succeeds only on an empty directory, which is how a stray file is noticed.
        clear_dir();
        EXPECT_EQ(0, chdir(home_.c_str()));
        EXPECT_EQ(0, rmdir(dir_.c_str())) << "the run left files of its own";
    }

    static void clear_dir()
    {
        // The results are ignored because either name may be absent. unlink does not remove a
        // directory, so rmdir follows for the test that puts one in place of the log.
        for (const char *name : {TALVORIN_LOG_NAME, TALVORIN_CFG_NAME}) {
            unlink(name);
            rmdir(name);
        }
    }

    // Doubles and driver records as a new process has them, and an empty directory, for one more run.
    static void fresh()
    {
        // Anything a test prepares in the directory or in the doubles has to come after fresh(),
        // which wipes both.
        clear_dir();
        test_reset_driver();
        fake_platform_reset();
    }

    // Calls talvorin_main as a process start would. The arguments are taken by value, so the
    // strings are this call's own and may be handed over as writable char pointers.
    void run(std::vector<std::string> args)
    {
        // The program name goes in before the pointers are collected, because an insertion
        // afterwards would invalidate them. It also makes args.size() the right argc.
        args.insert(args.begin(), "talvorin");
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(&a[0]);
        // argv ends with a null pointer that argc does not count, as the C standard requires for
        // main.
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        result_ = talvorin_main((int)args.size(), argv.data());
        out_ = testing::internal::GetCapturedStdout();
    }

    // A log that does not exist reads as an empty string, so callers check the size or compare the
    // content.
    static std::string log()
    {
        std::ifstream f(TALVORIN_LOG_NAME, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    // The console text with the build-dependent compiler line and contact address checked and replaced.
    std::string console()
    {
        std::string text = out_;
        // __VERSION__ here is that of the compiler building the test, so the program must be built
        // with the same one for this text to be found.
        const std::string compiled = "\nCompiled by GCC " __VERSION__ " at ";
        size_t at = text.find(compiled);
        EXPECT_NE(std::string::npos, at) << text;
        if (at != std::string::npos) {
            size_t stamp = at + compiled.size();
            size_t end = text.find('\n', stamp);
            // Only the shape of the stamp can be checked, as its value changes with each build.
            EXPECT_TRUE(end != std::string::npos && build_stamp(text.substr(stamp, end - stamp))) << text;
            // The range stops before the newline, so the line structure stays intact for the
            // comparison.
            text.replace(at, end - at, "\nCompiled by GCC <build>");
        }
        const std::string notice = "please send it to author: ";
        at = text.find(notice);
        EXPECT_NE(std::string::npos, at) << text;
        if (at != std::string::npos) {
            size_t from = at + notice.size();
            size_t end = text.find('\n', from);
            // Any non-empty text up to the end of the line is accepted as the address.
            EXPECT_TRUE(end != std::string::npos && end > from) << "no contact address";
            text.replace(from, end - from, "<contact>");
        }
        return text;
    }

    // "hh:mm:ss, Mmm dd yyyy", the day padded with a blank below 10.
    static bool build_stamp(const std::string &s)
    {
        // 9 stands for a digit, A for an upper-case and a for a lower-case letter, _ for a blank
        // or a digit; any other character must match itself. Day 5 therefore passes as a blank and
        // a 5, day 15 as two digits.
        static const char shape[] = "99:99:99, Aaa _9 9999";
        if (s.size() != sizeof shape - 1)
            return false;
        for (size_t i = 0; i < s.size(); i++) {
            // The ctype functions are undefined for negative values other than EOF, which a plain
            // char may hold.
            const unsigned char c = (unsigned char)s[i];
            bool ok = shape[i] == '9'   ? isdigit(c)
                      : shape[i] == 'A' ? isupper(c)
                      : shape[i] == 'a' ? islower(c)
                      : shape[i] == '_' ? c == ' ' || isdigit(c)
                                        : c == (unsigned char)shape[i];
            if (!ok)
                return false;
        }
        return true;
    }

    // Expected start of the console text after console() has put in its placeholders. host has to
    // bring its own newline, as the next sentence follows directly.
    static std::string banner(const char *host)
    {
        return std::string("\n" TALVORIN_TITLE " " TALVORIN_COPYRIGHT "\nCompiled by GCC <build>\nHost CPU: ") + host +
               "This program will create TALVORIN.LOG please send it to author: <contact>\n\n";
    }

    // What the probe prints before its first key wait, for a request it describes as given.
    static std::string probe_intro(const std::string &request, unsigned memory_kb, const char *driver)
    {
        // The product name is taken from vesa_adapter_info at the moment of the call, so the tests
        // build this text after run().
        return "Probing SDL videomode " + request + "\nSDL VBE 2.0 wrapper [" + std::to_string(memory_kb) +
               " kB]\nSimple DirectMedia Layer 1.2.15\n" + vesa_adapter_info.product_name + "\n" + driver +
               "\nOEM software revision 1.0\nVBE/AF version 0.0\n(0 VESA videomodes available)\n\n"
               "press any key to continue...\n";
    }

    // Expected log header. os carries its own line ending, because the Windows 4.0 line is
    // followed by an empty line in the log and the others are not.
    static std::string log_header(const char *os, unsigned memory_kb, const char *driver)
    {
        return std::string("Generated by " TALVORIN_TITLE "\nHost CPU id: 906EAh, host OS: ") + os +
               "SDL VBE 2.0 wrapper [" + std::to_string(memory_kb) + " kB]\nSimple DirectMedia Layer 1.2.15\n" +
               vesa_adapter_info.product_name + "\n" + driver +
               "\nOEM software revision 1.0\nVBE/AF version 0.0\n0 videomodes available on this card\n\n\n";
    }
};

TEST_F(AppRun, DefaultRunTranscriptAndLogHeader)
{
    fake_sdl.video_mem_kb = 65536;
    fake_sdl.driver_name = "x11";
    run({});

    EXPECT_EQ(1, result_);
    EXPECT_EQ(banner("GenuineIntel 906EAh, host OS: DOS\n") + kSyntax +
                  probe_intro("640x480/16, Windowed", 65536, "x11") +
                  "VESA videomode 640x480/16 (0h) test: OK.\n"
                  "File TALVORIN.LOG was written to current directory.\n",
              console());

    const std::string text = log();
    const std::string header = log_header("DOS\n", 65536, "x11");
    // Only the start is compared, since the probe's own lines follow the header.
    EXPECT_EQ(header, text.substr(0, header.size()));
    // The probe's own lines follow the header's empty line directly.
    EXPECT_EQ("VideoModeNumber = 0h\n", text.substr(header.size(), 21));

    EXPECT_EQ(1, fake_platform.title_calls);
    EXPECT_STREQ(TALVORIN_TITLE, fake_platform.title);
    // The trace must begin with these two entries, 13 characters each, so nothing else that is
    // traced may happen before them.
    EXPECT_EQ(0, strncmp(fake_trace, "console_init;signals_init;", 26))
        << "standard descriptors and signals taken care of only after " << fake_trace;
    // Without arguments the mode handed to SDL is the default 640x480/16.
    EXPECT_EQ(640, fake_sdl.last_w);
    EXPECT_EQ(480, fake_sdl.last_h);
    EXPECT_EQ(16, fake_sdl.last_bpp);
}

// Only the probe's result decides the verdict, which names the mode the probe left behind.
TEST_F(AppRun, VerdictFromTheProbeResultAndTheModeActuallySet)
{
    // Results 0 and 1 both count as OK, with crtc.cfg read or absent; the refused mode gives 4 and
    // failed. In the second row the verdict must name the 800x600/32 of the file and not the
    // default request.
    static const struct {
        const char *name;
        const char *cfg; // null: no crtc.cfg
        int refuse;
        int result;
        const char *verdict;
    } cases[] = {
        {"no crtc.cfg", nullptr, 0, 1, "VESA videomode 640x480/16 (0h) test: OK.\n"},
        {"crtc.cfg read", "[800 600]\n1 2 3 4 a b\n1 2 3 4 a\n1.0\nset_crtc = 1\nbpp = 32\nuse_lfb = 1\n"
                          "use_mtrr_wc = 0\nuse_vsync = 0\n",
         0, 0, "VESA videomode 800x600/32 (0h) test: OK.\n"},
        {"mode refused", nullptr, 1, 4, "VESA videomode 640x480/16 (0h) test: failed.\n"},
    };
    for (const auto &c : cases) {
        fresh();
        if (c.cfg) {
            ASSERT_TRUE(test_write_file(TALVORIN_CFG_NAME, c.cfg)) << c.name;
        }
        fake_sdl.refuse_mode = c.refuse;
        run({});
        EXPECT_EQ(c.result, result_) << c.name;
        const std::string tail = std::string(c.verdict) + "File TALVORIN.LOG was written to current directory.\n";
        // Without this guard the subtraction below would wrap around for a short output and substr
        // would throw.
        ASSERT_GE(out_.size(), tail.size()) << c.name;
        EXPECT_EQ(tail, out_.substr(out_.size() - tail.size())) << c.name;
        // The log ends with the same verdict line.
        const std::string text = log();
        const size_t n = strlen(c.verdict);
        ASSERT_GE(text.size(), n) << c.name;
        EXPECT_EQ(c.verdict, text.substr(text.size() - n)) << c.name;
    }
}

TEST_F(AppRun, HostFamilyOnConsoleAndInLog)
{
    // The first row keeps platform id 2 but fails the query, so the id must not be used then.
    static const struct {
        const char *name;
        int version_ok;
        uint32_t platform_id;
        const char *console;
        const char *log;
    } cases[] = {
        {"no Windows", 0, 2, "DOS\n", "DOS\n"},
        {"Windows 4.0", 1, 1, "Windows 4.0\n", "Windows 4.0\n\n"},
        {"NT", 1, 2, "Windows NT-based\n", "Windows NT-based\n"},
    };
    for (const auto &c : cases) {
        fresh();
        fake_platform.version_ok = c.version_ok;
        fake_platform.platform_id = c.platform_id;
        // Version 6.1 is set for all rows, yet the second still prints Windows 4.0: the text
        // follows the family, not the reported numbers.
        fake_platform.major = 6;
        fake_platform.minor = 1;
        run({});
        // Ending the pattern with the next sentence shows that the console has no extra empty line
        // after the host, unlike the log.
        const std::string host = std::string("\nHost CPU: GenuineIntel 906EAh, host OS: ") + c.console + "This program";
        EXPECT_NE(std::string::npos, out_.find(host)) << c.name << "\n" << out_;
        // The memory size of 0 and the driver name fake are what the double holds after a reset.
        const std::string header = log_header(c.log, 0, "fake");
        EXPECT_EQ(header, log().substr(0, header.size())) << c.name;
    }
}

TEST_F(AppRun, NoCpuidLeavesTwoBlanksBeforeTheZeroSignature)
{
    // The vendor is then an empty string, so the blank before it and the one after it stand side
    // by side.
    fake_platform.cpuid_ok = 0;
    run({});
    EXPECT_NE(std::string::npos, out_.find("\nHost CPU:  0h, host OS: DOS\n")) << out_;
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(0, log().rfind("Generated by " TALVORIN_TITLE "\nHost CPU id: 0h, host OS: DOS\n", 0));
}

// One command line and what the run must make of it. The name also becomes part of the test's
// name, so it must be unique and free of blanks and punctuation.
struct ArgsCase {
    const char *name;
    std::vector<std::string> args;
    const char *request; // as the probe describes it
    // True if the console must say that setting Write-Combining is allowed.
    bool mtrr_wc;
    bool syntax;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ArgsCase.
void PrintTo(const ArgsCase &c, std::ostream *os)
{
    *os << c.name;
}

class AppArgs : public AppRun, public testing::WithParamInterface<ArgsCase> {};

TEST_P(AppArgs, RequestHandedToTheProbe)
{
    const ArgsCase &c = GetParam();
    run(c.args);
    // Comparing with the flag checks both directions: the help must appear when expected and be
    // absent otherwise. The Write-Combining line below is checked the same way.
    EXPECT_EQ(c.syntax, out_.find(kSyntax) != std::string::npos) << out_;
    EXPECT_NE(std::string::npos, out_.find(std::string("\nProbing SDL videomode ") + c.request + "\n")) << out_;
    EXPECT_EQ(c.mtrr_wc, out_.find("\nMTRR Write-Combining set allowed\n") != std::string::npos) << out_;
}

// Numbers keep their low 16 bits: 70000 - 65536 = 4464, and -1 becomes 65535. Text without digits
// gives 0, and 800x stops at 800. The words match in either case but only as a whole, so "lfb "
// with a blank means windowed. With three or six arguments all of them are dropped for the
// defaults, MTRRWC included.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, AppArgs,
    testing::Values(ArgsCase{"LfB", {"800", "600", "16", "LfB"}, "800x600/16, FullScreen", false, false},
                    ArgsCase{"BsMtrrWc", {"800", "600", "16", "bs", "MtrrWc"}, "800x600/16, Windowed", true, false},
                    ArgsCase{"OtherFifth", {"1024", "768", "32", "LFB", "mtrrwcx"}, "1024x768/32, FullScreen",
                             false, false},
                    ArgsCase{"LfbWithBlank", {"800", "600", "16", "lfb ", "MTRRWC"}, "800x600/16, Windowed", true,
                             false},
                    ArgsCase{"Low16BitsNonNumericTrailing", {"70000", "abc", "800x", "BS"}, "4464x0/800, Windowed",
                             false, false},
                    ArgsCase{"SignAndBlanks", {" -1", "+32", "\t8", "BS"}, "65535x32/8, Windowed", false, false},
                    ArgsCase{"ThreeArgs", {"800", "600", "32"}, "640x480/16, Windowed", false, true},
                    ArgsCase{"SixArgs", {"800", "600", "32", "LFB", "MTRRWC", "x"}, "640x480/16, Windowed", false,
                             true}),
    [](const testing::TestParamInfo<ArgsCase> &i) { return std::string(i.param.name); });

TEST_F(AppRun, NoDisplayAdapterEndsBeforeTheLog)
{
    // Start-up fails at the first SDL_Init, so the run must stop after one attempt, before any
    // mode is set or log created.
    fake_sdl.init_result = -1;
    run({});
    EXPECT_EQ(-1, result_);
    EXPECT_EQ(banner("GenuineIntel 906EAh, host OS: DOS\n") + kSyntax +
                  "ERROR: cannot initialize SDL: fake error\n"
                  "VESA compatible display adapter not found!\n",
              console());
    struct stat st;
    EXPECT_NE(0, stat(TALVORIN_LOG_NAME, &st)) << "log file created";
    EXPECT_EQ(1, fake_sdl.init_calls);
    EXPECT_EQ(0, fake_sdl.set_mode_calls);
}

// Debian's SDL falls back to a text-console driver whose start-up may exit(1) from inside SDL_Init.
TEST_F(AppRun, LibraryEndingTheRunEarlyIsNoSuccess)
{
    fake_sdl.init_exits_with = 1;
    // The run takes place in a child process, since it ends by exit. A status of 1 would look like
    // the result of a good run without crtc.cfg, so the library's exit(1) must come out as 255,
    // the low eight bits of -1.
    EXPECT_EXIT(run({}), testing::ExitedWithCode(255), "");
}

TEST_F(AppRun, LogThatCannotBeCreatedRunGoesOn)
{
    // A directory of that name makes opening the log for writing fail whatever the user's rights
    // are.
    ASSERT_EQ(0, mkdir(TALVORIN_LOG_NAME, 0755));
    run({"800", "600", "16", "LFB"});
    // The result is still the probe's; the missing log shows only in the two console messages.
    EXPECT_EQ(1, result_);
    EXPECT_EQ(banner("GenuineIntel 906EAh, host OS: DOS\n") + "ERROR: cannot create log file TALVORIN.LOG\n" +
                  probe_intro("800x600/16, FullScreen", 0, "fake") +
                  "VESA videomode 800x600/16 (0h) test: OK.\n"
                  "File TALVORIN.LOG write error!\n",
              console());
    EXPECT_EQ(1, fake_sdl.set_mode_calls);
}

// Nothing but a regular file of this directory with no other name is the log; the run goes on with
// the log on the null device and ends with the write error, and whatever stood there is left alone.
TEST_F(AppRun, LogNameThatIsNoPlainFileIsLeftAlone)
{
    // The link targets lie outside the run's directory, so damage there would go unnoticed by
    // TearDown and is checked in the loop.
    const std::string elsewhere = test_make_dir(testing::TempDir(), "talvorin_elsewhere_");
    ASSERT_NE("", elsewhere);
    const std::string target = elsewhere + "/file";
    // Lambdas without captures convert to plain function pointers, which lets each row bring its
    // own way of creating the entry. No reader is attached to the FIFO, so an ordinary blocking
    // open for writing only would hang the test.
    const struct {
        const char *name;
        int (*make)(const char *target);
    } cases[] = {
        {"symlink to a file elsewhere", [](const char *t) { return symlink(t, TALVORIN_LOG_NAME); }},
        {"hard link to a file elsewhere", [](const char *t) { return link(t, TALVORIN_LOG_NAME); }},
        {"symlink to a device", [](const char *) { return symlink("/dev/full", TALVORIN_LOG_NAME); }},
        {"FIFO", [](const char *) { return mkfifo(TALVORIN_LOG_NAME, 0600); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        unlink(TALVORIN_LOG_NAME);
        // Written anew for each row, so that a row that spoils the target does not affect the next
        // one.
        ASSERT_TRUE(test_write_file(target, "not the tool's\n"));
        ASSERT_EQ(0, c.make(target.c_str()));
        run({});
        EXPECT_EQ(1, result_);
        // The pattern runs from the error straight into the probe's first line, so no further
        // explanation may stand between them here.
        EXPECT_NE(std::string::npos, out_.find("\nERROR: cannot create log file TALVORIN.LOG\nProbing")) << out_;
        const std::string last = "VESA videomode 640x480/16 (0h) test: OK.\nFile TALVORIN.LOG write error!\n";
        ASSERT_GE(out_.size(), last.size());
        EXPECT_EQ(last, out_.substr(out_.size() - last.size()));
        // The target is read by its own path, not through the log name, which in the last two rows
        // does not lead to it.
        std::ifstream f(target, std::ios::binary);
        std::stringstream kept;
        kept << f.rdbuf();
        EXPECT_EQ("not the tool's\n", kept.str());
    }
    unlink(TALVORIN_LOG_NAME);
    test_remove_dir(elsewhere, {"file"});
}

// A log another run holds is neither truncated nor written; this run says why it has none.
TEST_F(AppRun, LogHeldByAnotherRun)
{
    // The content is there to be lost: truncating the file before the lock is obtained would show
    // in the last check.
    ASSERT_TRUE(test_write_file(TALVORIN_LOG_NAME, "the other run's line\n"));
    const int other = open(TALVORIN_LOG_NAME, O_RDWR);
    ASSERT_GE(other, 0);
    // flock locks belong to the open file, so this one stands for another process.
    ASSERT_EQ(0, flock(other, LOCK_EX | LOCK_NB));
    run({});
    // Closing the only descriptor of this open file gives up the lock, and not before the run is
    // over.
    close(other);
    EXPECT_EQ(1, result_);
    // Unlike other failures to create the log, this one is followed by a line naming the reason.
    EXPECT_NE(std::string::npos, out_.find("\nERROR: cannot create log file TALVORIN.LOG\n"
                                           "TALVORIN.LOG is being written by another run in this directory\n"
                                           "Probing"))
        << out_;
    const std::string last = "File TALVORIN.LOG write error!\n";
    EXPECT_EQ(last, out_.substr(out_.size() - last.size()));
    EXPECT_EQ("the other run's line\n", log());
}

// A log that is no longer the file of that name at the end is no log written.
TEST_F(AppRun, LogRemovedDuringTheRunIsAWriteError)
{
    // The hook removes the name at a key wait, while the log is open. Writes to an unlinked file
    // still succeed, so only a look at the name at the end can reveal the loss.
    fake_platform.on_getch = [] { unlink(TALVORIN_LOG_NAME); };
    run({});
    // Losing the log does not change the result, which stays that of the probe.
    EXPECT_EQ(1, result_);
    const std::string last = "VESA videomode 640x480/16 (0h) test: OK.\nFile TALVORIN.LOG write error!\n";
    ASSERT_GE(out_.size(), last.size());
    EXPECT_EQ(last, out_.substr(out_.size() - last.size()));
}

} // namespace

namespace {

// With no mode set, the verdict names the mode as the probe asked for it: the command line's, with
// crtc.cfg's overrides where the file was read before the failure.
TEST_F(AppRun, VerdictNamesTheRequestWhenNoModeWasSet)
{
    // Four filler lines keep bpp on the sixth line, where the complete crtc.cfg used above has it
    // too.
    static const char *const cfg = "[800 600]\nx\nx\nx\nx\nbpp = 32\n";
    static const struct {
        const char *name;
        // init_fail_from counts SDL_Init calls from 1. Call 1 is the adapter check, so 2 fails in
        // the probe, 3 at the mode set and 4 after crtc.cfg has been read. The verdict shows how
        // far the run got: 1024x768/8 from the command line, or 800x600/32 once the file has
        // replaced it.
        int refuse, init_fail_from, was_init_off;
        int result;
        const char *verdict;
    } cases[] = {
        {"mode refused after the file's overrides", 1, 0, 0, 4, "VESA videomode 800x600/32 (0h) test: failed.\n"},
        {"the probe's driver start fails", 0, 2, 0, 5, "VESA videomode 1024x768/8 (0h) test: failed.\n"},
        {"the mode set's driver start fails, file unread", 0, 3, 0, 6,
         "VESA videomode 1024x768/8 (0h) test: failed.\n"},
        {"SDL cannot be started again after the file", 0, 4, 1, 5, "VESA videomode 800x600/32 (0h) test: failed.\n"},
    };
    for (const auto &c : cases) {
        fresh();
        ASSERT_TRUE(test_write_file(TALVORIN_CFG_NAME, cfg)) << c.name;
        fake_sdl.refuse_mode = c.refuse;
        fake_sdl.init_fail_from = c.init_fail_from;
        fake_sdl.was_init_off = c.was_init_off;
        // The request differs from the file in width, height and depth, so the verdict tells
        // plainly which of the two it took.
        run({"1024", "768", "8", "BS"});
        EXPECT_EQ(c.result, result_) << c.name;
        const std::string tail = std::string(c.verdict) + "File TALVORIN.LOG was written to current directory.\n";
        ASSERT_GE(out_.size(), tail.size()) << c.name;
        EXPECT_EQ(tail, out_.substr(out_.size() - tail.size())) << c.name << "\n" << out_;
    }
}

TEST_F(AppRun, HelpPointsToTheVersionAndTheManual)
{
    run({"--help"});
    EXPECT_EQ(0, result_);
    // The whole output is compared, so neither the banner nor a probe may appear with --help.
    EXPECT_EQ(std::string(kSyntax) + "See also: talvorin --version, man talvorin\n", out_);
    fresh();
    // Two arguments also print the syntax, but as part of an ordinary run and without the
    // reference to the manual.
    run({"800", "600"});
    EXPECT_EQ(std::string::npos, out_.find("See also")) << "the syntax help of a wrong argument count gained it";
}

// Without SDL_VIDEODRIVER the classic library falls back on a text-mode driver where no display driver
// is available; the run names its display drivers to it instead, and with none there is no adapter.
TEST_F(AppRun, VideoDriverChoice)
{
    // Expected end of the console text when SDL finds no driver it can start by name.
    static const char *const no_adapter = "ERROR: cannot initialize SDL: No available video device\n"
                                          "VESA compatible display adapter not found!\n";
    // The rows with patch 15 play the classic library, those with 68 the compatibility library. A
    // text-mode or offscreen driver is accepted only if the user named it: caca runs with
    // SDL_VIDEODRIVER=caca but ends in no adapter as a mere fallback. The hint on stderr appears
    // only where there is no adapter and the user named no driver, so the row with x11 named
    // expects none.
    static const struct {
        const char *name;
        const char *named;    // SDL_VIDEODRIVER, null: not set
        const char *display;  // DISPLAY, null: not set
        int linked_patch;
        const char *drivers;  // those that start when named; null: the double starts whatever it is asked
        const char *fallback; // what the library starts when no driver is named
        int init_result;
        const char *runs_on;  // null: no adapter
        const char *stdout_tail;
        const char *stderr_text;
    } cases[] = {
        {"no DISPLAY: the text-mode fallback is never started", nullptr, nullptr, 15, "caca dummy", "caca", 0,
         nullptr, no_adapter,
         "talvorin: no X display could be opened: DISPLAY is not set; SDL_VIDEODRIVER chooses another video "
         "driver (SDL_VIDEODRIVER=dummy tests without a screen)\n"},
        {"a DISPLAY whose server is gone", nullptr, ":91", 15, "caca dummy", "caca", 0, nullptr, no_adapter,
         "talvorin: no X display could be opened at DISPLAY=:91; SDL_VIDEODRIVER chooses another video driver "
         "(SDL_VIDEODRIVER=dummy tests without a screen)\n"},
        {"caca named by the user", "caca", nullptr, 15, "caca dummy", "caca", 0, "caca", nullptr, ""},
        {"dummy named by the user", "dummy", nullptr, 15, "caca dummy", "caca", 0, "dummy", nullptr, ""},
        {"a named driver that cannot start: no reason added", "x11", nullptr, 15, "caca dummy", "caca", 0, nullptr,
         no_adapter, ""},
        {"an X display", nullptr, ":0", 15, "x11 fbcon caca dummy", "caca", 0, "x11", nullptr, ""},
        {"a frame-buffer console", nullptr, nullptr, 15, "fbcon caca dummy", "caca", 0, "fbcon", nullptr, ""},
        {"the compatibility library chooses for itself", nullptr, ":0", 68, nullptr, "x11", 0, "x11", nullptr, ""},
        {"the compatibility library falls back on offscreen", nullptr, nullptr, 68, "caca dummy", "offscreen", 0,
         nullptr, no_adapter,
         "talvorin: no X display could be opened: DISPLAY is not set; SDL_VIDEODRIVER chooses another video "
         "driver (SDL_VIDEODRIVER=dummy tests without a screen)\n"},
        {"offscreen named by the user", "offscreen", nullptr, 68, "offscreen", "x11", 0, "offscreen", nullptr, ""},
        {"the compatibility library without a display", nullptr, nullptr, 68, nullptr, "x11", -1, nullptr,
         "ERROR: cannot initialize SDL: x11 not available\nVESA compatible display adapter not found!\n",
         "talvorin: no X display could be opened: DISPLAY is not set; SDL_VIDEODRIVER chooses another video "
         "driver (SDL_VIDEODRIVER=dummy tests without a screen)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // Both variables are set for each row, null meaning not set, so nothing carries over from
        // the row before.
        fake_platform_setenv("SDL_VIDEODRIVER", c.named);
        fake_platform_setenv("DISPLAY", c.display);
        fake_sdl.linked_patch = c.linked_patch;
        fake_sdl.drivers = c.drivers;
        fake_sdl.driver_name = c.fallback;
        fake_sdl.init_result = c.init_result;
        fake_sdl.error = c.init_result < 0 ? "x11 not available" : "fake error";
        // run() captures stdout only, so stderr is caught separately around it.
        testing::internal::CaptureStderr();
        run({});
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.stderr_text, err);
        struct stat st;
        if (c.runs_on) {
            EXPECT_EQ(1, result_);
            // The driver name is looked for on the line after the product name, which shows the
            // driver that really started.
            const std::string names = std::string("\n") + vesa_adapter_info.product_name + "\n" + c.runs_on + "\n";
            EXPECT_NE(std::string::npos, out_.find(names)) << out_;
            EXPECT_EQ(0, stat(TALVORIN_LOG_NAME, &st));
        } else {
            EXPECT_EQ(-1, result_);
            ASSERT_GE(out_.size(), strlen(c.stdout_tail));
            EXPECT_EQ(c.stdout_tail, out_.substr(out_.size() - strlen(c.stdout_tail))) << out_;
            // Without an adapter the run has to end before the log is opened, as in the plain
            // failure of SDL_Init.
            EXPECT_NE(0, stat(TALVORIN_LOG_NAME, &st)) << "log file created";
        }
        // The classic library may be started only with a driver name, for left to itself it could
        // start the text-mode one. The compatibility library is exempt, as its rows let it choose.
        if (c.linked_patch < 50 && !c.named) {
            EXPECT_EQ(0, fake_sdl.unnamed_init_calls) << "the library was left to choose its own driver";
        }
    }
}

} // namespace
