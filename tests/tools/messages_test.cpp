// SPDX-License-Identifier: MIT
// What icvconv says and returns: one-line messages with file, byte offset
// and value, exit statuses 0 to 3, the informational options.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "run_icvconv.h"

namespace icv::test {
namespace {

// Runs the converter as a child process and compares its exit status, standard output and standard
// error with expected text. Table rows such as this one hold the arguments, the input and the
// wanted result, and a loop passes each row to run_icvconv, which captures both streams through
// files. Tests that need another copy of the program, a FIFO or a terminal call spawn_icvconv
// themselves. They close their own copies of the descriptors after the start and collect the child
// with wait_for. Modules are found through a search path that ICV_MODULE_PATH extends, so some
// tests set that variable for the child.
struct Case {
  std::vector<std::string> args;
  std::string input;
  int status;
  std::string message;  // the whole of standard error
};

TEST(Messages, ConversionFailuresSayWhereAndWhat) {
  // The length is given because the bytes contain zeros: built from the bare literal, the string
  // would end after FF FE.
  const std::string le_mark("\xFF\xFE\0\0", 4);
  // An empty message does not mean silence. It marks a row whose exact wording is left open, and
  // the loop below then checks only the form of the error.
  const Case cases[] = {
      {{}, be({0x41, 0xD800}), 1,
       "icvconv: standard input: illegal character 0x0000D800 at byte 4\n"},
      // The input mark counts in the offset; the value is read in the
      // input's own byte order.
      {{}, le_mark + std::string("A\0\0\0\xFF\xFF\0\0", 8), 1,
       "icvconv: standard input: illegal character 0x0000FFFF at byte 8\n"},
      {{}, be({0x41}) + std::string("\0\0", 2), 1,
       "icvconv: standard input: incomplete character at the end: 2 trailing "
       "bytes at byte 4\n"},
      {{}, std::string("\0", 1), 1,
       "icvconv: standard input: incomplete character at the end: 1 trailing "
       "byte at byte 0\n"},
      {{"--illegal", "skip"}, be({0x41}) + "xyz", 1,
       "icvconv: standard input: incomplete character at the end: 3 trailing "
       "bytes at byte 4\n"},
      {{"-f", "UCS-4", "-t", "UTF-8"}, "", 2, ""},
      {{"--illegal", "maybe"}, "", 2, ""},
      {{"-c", "--illegal", "stop"}, "", 2, ""},
      {{"--behaviour", "0x100", "-c"}, "", 2, ""},
      {{"--behaviour", "lots"}, "", 2,
       "icvconv: --behaviour: not a 32-bit number: lots\n"},
      {{"--behaviour", "0x100000000"}, "", 2,
       "icvconv: --behaviour: not a 32-bit number: 0x100000000\n"},
      {{"--check", "-o", "x"}, "", 2, ""},
      {{"-o", ""}, "", 2, "icvconv: -o: the file name is empty (try --help)\n"},
      {{"--output="}, "", 2, ""},
      {{"--output=", "in.ucs4"}, "", 2, "icvconv: -o: the file name is empty (try --help)\n"},
      {{"--output", ""}, "", 2, "icvconv: -o: the file name is empty (try --help)\n"},
      {{"--no-such-option"}, "", 2, ""},
      {{"/nonexistent/file.ucs4"}, "", 3,
       "icvconv: /nonexistent/file.ucs4: No such file or directory\n"},
      {{"/"}, "", 3, "icvconv: /: read error: Is a directory\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_icvconv(c.args, c.input);
    // The captured error text is attached so that a wrong status shows what the program complained
    // about.
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.message.empty()) {
      EXPECT_EQ(r.err, c.message);
    } else {
      // Usage and module errors: one line, starting with the program name.
      EXPECT_EQ(r.err.rfind("icvconv: ", 0), 0u) << r.err;
      // The first newline must be the last byte, so there is exactly one line. Empty text would
      // pass this comparison, since npos equals size() - 1 for size 0; the prefix check before it
      // is what rejects silence.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
  }
}

TEST(Messages, ReplaceTurnsACutOffCharacterIntoReplacement) {
  // Six bytes of input: one whole character and two left over. Under stop or skip a cut-off end
  // gives status 1, as the table above shows; under replace the run succeeds.
  const RunResult r = run_icvconv({"--illegal", "replace"}, be({0x41}) + "xy");
  EXPECT_EQ(r.status, 0) << r.err;
  // Mark, U+0041, then U+FFFD for the two leftover bytes together: three units, six bytes. The
  // escape \0 ends before A because A is no octal digit.
  EXPECT_EQ(r.out, std::string("\xFE\xFF\0A\xFF\xFD", 6));
}

TEST(Messages, MissingModuleNamesTheFile) {
  // Only the target is named, so the source in the expected module name is the default,
  // UCS-4-BIG-ENDIAN.
  const RunResult r = run_icvconv({"-t", "UTF-8"}, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("no module UCS-4-BIG-ENDIAN+UTF-8.so"), std::string::npos)
      << r.err;
}

TEST(Messages, EncodingNamesMatchWithoutCaseOrPunctuation) {
  const std::string a = be({0x41});
  // The first two spellings differ from the full name in case, underscore, space and dot; the last
  // two are short names, which the message checked below lists as "also UCS-4, UTF-32".
  for (const char* from : {"UCS4-BIG-ENDIAN", "ucs_4 big.endian", "ucs4", "Utf32"}) {
    const RunResult r = run_icvconv({"-f", from, "-t", "utf16-big_endian"}, a);
    EXPECT_EQ(r.status, 0) << from << ": " << r.err;
    EXPECT_EQ(r.out, std::string("\xFE\xFF\0A", 4)) << from;
  }
  // A mark-less name is a different encoding; the message says what is taken.
  const RunResult r = run_icvconv({"-t", "UTF-16BE"}, a);
  // Status 2, as for usage errors: the request is refused before the input matters.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("convert UCS-4-BIG-ENDIAN (also UCS-4, UTF-32) to "
                       "UTF-16-BIG-ENDIAN (also UTF-16)"),
            std::string::npos)
      << r.err;
}

TEST(Messages, FirstFailingFileStopsTheRun) {
  // The third file is valid and the same as the first, so its text would show up a second time if
  // the run went on.
  const RunResult r =
      run_icvconv({kFixtures + "/mixed_be.ucs4", kFixtures + "/illegal.ucs4",
                   kFixtures + "/mixed_be.ucs4"});
  EXPECT_EQ(r.status, 1);
  // Everything before the failure is written; nothing after it.
  EXPECT_EQ(r.out, fixture("mixed.utf16") + std::string("\xFE\xFF\0A\0B", 6));
  // The offset is counted within the failing file, not over the run: two characters of four bytes
  // precede the bad one, hence 8. The output above likewise starts with a new mark for this file.
  EXPECT_EQ(r.err, "icvconv: " + kFixtures +
                       "/illegal.ucs4: illegal character 0x0000D800 at byte 8\n");
}

TEST(Messages, CheckValidatesWithoutOutput) {
  RunResult r = run_icvconv({"--check", kFixtures + "/mixed_le_mark.ucs4"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // Checking reports the same failure and status as converting does, still with nothing on
  // standard output.
  r = run_icvconv({"--check", kFixtures + "/illegal.ucs4"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("illegal character 0x0000D800 at byte 8"),
            std::string::npos);
}

TEST(Messages, StatsCountCharactersAndBytes) {
  // 25 characters after the mark, two of them above U+FFFF; the out-of-range
  // file has one non-identical character.
  RunResult r = run_icvconv({"--stats", kFixtures + "/mixed_le_mark.ucs4"});
  EXPECT_EQ(r.status, 0);
  // In: 4 bytes of mark + 25 * 4 = 104. Out: 2 bytes of mark + 23 * 2 + 2 * 4 = 56, the two
  // characters above U+FFFF taking a surrogate pair each. The marks count as bytes but not as
  // characters.
  EXPECT_EQ(r.err, "icvconv: " + kFixtures +
                       "/mixed_le_mark.ucs4: in 25 characters (104 bytes), out "
                       "25 characters (56 bytes), 0 non-identical\n");
  // With --check the output figures are still those of a conversion: 2 bytes of mark + 3 * 2 = 8.
  // The replaced character counts as non-identical and also brings a warning after the statistics.
  r = run_icvconv({"--stats", "--check"}, fixture("beyond.ucs4"));
  EXPECT_EQ(r.err,
            "icvconv: standard input: in 3 characters (12 bytes), out 3 "
            "characters (8 bytes), 1 non-identical\n"
            "icvconv: warning: standard input: 1 character above U+10FFFF "
            "replaced by U+FFFD\n");
}

TEST(Messages, ProgressStaysOffWhenStandardErrorIsNoTerminal) {
  // run_icvconv connects standard error to a file, so the option is accepted but draws nothing.
  const RunResult r =
      run_icvconv({"--progress", kFixtures + "/mixed_be.ucs4"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST(Messages, HelpVersionAndList) {
  RunResult r = run_icvconv({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"--illegal", "--out-of-range", "--restore", "-c",
                           "--behaviour", "--check", "--progress", "--stats",
                           "-l", "Exit status"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
  r = run_icvconv({"--version"});
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 can match only at the start, which makes this a prefix test; the same
  // form is used throughout.
  EXPECT_EQ(r.out.rfind("icvconv ", 0), 0u);

  TempDir extra;
  // The added directory is empty. It must come first in the search path, and the colon after it
  // shows that other directories follow; the module of the build tree must still be listed.
  r = run_icvconv({"-l"}, "", {"ICV_MODULE_PATH=" + extra.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("search path: " + extra.path() + ":", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(std::string(ICV_TEST_MODULE_DIR) +
                       "/UCS-4-BIG-ENDIAN+UTF-16-BIG-ENDIAN.so: version 1\n"),
            std::string::npos)
      << r.out;
}

TEST(Messages, OptionsPeopleType) {
  const RunResult help = run_icvconv({"--help"});
  ASSERT_EQ(help.status, 0);
  // One screen: at most 24 lines of at most 80 columns, naming every option.
  std::size_t lines = 0;
  // Goes from newline to newline: `end - at` is the width of a line without its newline, in bytes,
  // and `lines` counts the newlines.
  for (std::size_t at = 0, end; (end = help.out.find('\n', at)) != std::string::npos;
       at = end + 1, ++lines) {
    EXPECT_LE(end - at, 80u) << help.out.substr(at, end - at);
  }
  EXPECT_LE(lines, 24u) << help.out;
  for (const char* option :
       {"-f, --from-code", "-t, --to-code", "-o, --output", "-s, --silent", "-l, --list",
        "-h, -?, --help", "--usage", "-V, --version"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  // Two command lines that must behave alike: both are run, and status, output and errors are
  // compared.
  struct Same {
    std::vector<std::string> args;
    std::vector<std::string> as;
  };
  TempDir dir;
  const Same same[] = {
      {{"-?"}, {"--help"}},
      {{"-h"}, {"--help"}},
      {{"-V"}, {"--version"}},
      {{"--list"}, {"-l"}},
      {{"--silent", kFixtures + "/mixed_be.ucs4"}, {kFixtures + "/mixed_be.ucs4"}},
      {{"-s", "--stats", kFixtures + "/mixed_be.ucs4"}, {"--stats", kFixtures + "/mixed_be.ucs4"}},
      // Errors are still reported under -s.
      {{"-s", kFixtures + "/illegal.ucs4"}, {kFixtures + "/illegal.ucs4"}},
      {{"-s", "-t", "UTF-8"}, {"-t", "UTF-8"}},
      {{"--silent", "/nonexistent"}, {"/nonexistent"}},
  };
  for (const Same& c : same) {
    const RunResult a = run_icvconv(c.args);
    const RunResult b = run_icvconv(c.as);
    EXPECT_EQ(a.status, b.status) << c.args[0];
    EXPECT_EQ(a.out, b.out) << c.args[0];
    EXPECT_EQ(a.err, b.err) << c.args[0];
  }
  // The comparison above would also hold if both runs were silent, so this makes sure that an
  // error text is really there.
  EXPECT_NE(run_icvconv({"-s", kFixtures + "/illegal.ucs4"}).err, "");
  const RunResult usage = run_icvconv({"--usage"});
  EXPECT_EQ(usage.status, 0);
  // The usage text is the first line of the help, its newline included, which is why one is added
  // to the position.
  EXPECT_EQ(usage.out, help.out.substr(0, help.out.find('\n') + 1));
  EXPECT_EQ(usage.out.rfind("Usage: icvconv ", 0), 0u) << usage.out;
  const RunResult out = run_icvconv({"--output", dir / "out", kFixtures + "/mixed_be.ucs4"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(read_file(dir / "out"), fixture("mixed.utf16"));
}

TEST(Messages, BuildTreeIsSearchedOnlyFromInsideIt) {
  // A copy of the program outside the build tree does not look there.
  TempDir outside;
  // The copy is started through spawn_icvconv, whose last parameter names the program; run_icvconv
  // has no such parameter.
  const std::string copy = outside / "icvconv";
  std::filesystem::copy_file(kIcvconv, copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  TempDir io;
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open((io / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  // The variable is set to nothing so that a value inherited from the test's environment cannot
  // bring the build directory into the listing. Both output streams share one descriptor, and so
  // one file offset, and do not overwrite each other.
  const pid_t pid = spawn_icvconv({"-l"}, in, out, out, {"ICV_MODULE_PATH="}, copy);
  close(in);
  close(out);
  // The child must have ended before the file is read, or the listing could be incomplete.
  EXPECT_EQ(wait_for(pid).status, 0);
  const std::string listing = read_file(io / "out");
  EXPECT_EQ(listing.find(ICV_TEST_MODULE_DIR), std::string::npos) << listing;
}

}  // namespace
}  // namespace icv::test

namespace icv::test {
namespace {

TEST(Messages, PrivilegedRunIgnoresModulePath) {
  // A set-user-ID copy owned by another user runs with AT_SECURE set.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a set-user-ID copy";
  // The kernel starts the emulator, not the copy, so the copy's bit never
  // takes effect.
  if (emulated()) GTEST_SKIP() << "a set-user-ID target program runs unprivileged under qemu-user";
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  // The leak checker cannot inspect a set-user-ID process and fails it.
  GTEST_SKIP() << "an AddressSanitizer build cannot run set-user-ID";
#endif
#endif
  TempDir outside;
  // mkdtemp creates the directory for its owner alone, while the copy runs with the effective user
  // 65534 and must be able to enter it.
  chmod(outside.path().c_str(), 0755);
  const std::string copy = outside / "icvconv";
  std::filesystem::copy_file(kIcvconv, copy);
  // The owner is changed before the mode: on Linux chown clears the set-user-ID bit of an
  // executable, so the other order would leave an ordinary program.
  ASSERT_EQ(chown(copy.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(copy.c_str(), 04755), 0);
  TempDir io;
  // Opened to all users, so that file permissions do not keep user 65534 out of the directory
  // named in the variable.
  chmod(io.path().c_str(), 0777);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open((io / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  const pid_t pid = spawn_icvconv({"-l"}, in, out, out,
                                  {"ICV_MODULE_PATH=" + io.path()}, copy);
  close(in);
  close(out);
  EXPECT_EQ(wait_for(pid).status, 0);
  const std::string listing = read_file(io / "out");
  // Shows that a listing was produced; without it, empty output would satisfy the absence check
  // that follows.
  EXPECT_EQ(listing.rfind("search path: ", 0), 0u) << listing;
  EXPECT_EQ(listing.find(io.path()), std::string::npos) << listing;

  // The same copy without the set-user-ID bit does search the variable.
  ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
  const RunResult plain = [&] {
    const int in2 = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // A second file, because the open does not truncate: writing over the first listing could
    // leave its tail behind.
    const int out2 = open((io / "out2").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    const pid_t p = spawn_icvconv({"-l"}, in2, out2, out2,
                                  {"ICV_MODULE_PATH=" + io.path()}, copy);
    close(in2);
    close(out2);
    // The members of a braced list are evaluated from left to right, so the child has been waited
    // for before its output is read. The error member stays empty since both streams go to out2.
    return RunResult{wait_for(p).status, read_file(io / "out2"), ""};
  }();
  // The counterpart of the check above: the same program and variable do list the directory, so
  // its absence there came from the set-user-ID bit.
  EXPECT_NE(plain.out.find(io.path()), std::string::npos) << plain.out;
}

}  // namespace
}  // namespace icv::test

namespace icv::test {
namespace {

// A file name that would recolour the terminal and forge a second line.
const std::string kEvilName = "e\x1b[31m\nicvconv: forged\xff";
// The bytes 0x1b, 0x0a and 0xff each become a backslash, x and two hex digits; printable
// characters, such as the rest of the colour sequence, stay as they are.
const std::string kEvilShown = "e\\x1b[31m\\x0aicvconv: forged\\xff";

TEST(Messages, FileNamesAreShownEscaped) {
  TempDir dir;
  const std::string evil = dir / kEvilName;
  const std::string shown = dir.path() + "/" + kEvilShown;
  write_file(evil, be({0x41, 0xDFFF}));
  // ESC ] 0 ; up to BEL is the sequence that sets a terminal's title. BEL, written \a here, is
  // expected as \x07.
  const std::string module_dir = dir / ("m\x1b]0;t\a");
  std::filesystem::create_directory(module_dir);
  // Not a loadable module, but its name ends in .so, and the listing must give it a line with the
  // name escaped.
  write_file(module_dir + "/E\x1b[2J+X.so", "damaged");
  struct Line {
    std::vector<std::string> args;
    std::string expected;  // the whole of standard error or output
  };
  // In the --stats row the skipped 0xDFFF leaves one character: 2 bytes of mark + 2 = 4 bytes out
  // of 8 read.
  const Line lines[] = {
      {{evil}, "icvconv: " + shown + ": illegal character 0x0000DFFF at byte 4\n"},
      {{"--stats", "--illegal", "skip", evil},
       "icvconv: " + shown + ": in 2 characters (8 bytes), out 1 characters "
       "(4 bytes), 0 non-identical\nicvconv: warning: " + shown +
       ": 1 illegal character skipped\n"},
      {{evil + "-missing"}, "icvconv: " + shown + "-missing: No such file or directory\n"},
      {{"--behaviour", "\x1b[5m"}, "icvconv: --behaviour: not a 32-bit number: \\x1b[5m\n"},
  };
  for (const Line& l : lines) {
    const RunResult r = run_icvconv(l.args);
    EXPECT_EQ(r.err, l.expected);
  }
  // Only the escaping is checked here: no raw ESC, and the option readable in its escaped form.
  const RunResult unknown = run_icvconv({"--\x1b[5m"});
  EXPECT_EQ(unknown.err.find('\x1b'), std::string::npos) << unknown.err;
  EXPECT_NE(unknown.err.find("--\\x1b[5m"), std::string::npos) << unknown.err;

  const RunResult list = run_icvconv({"-l"}, "", {"ICV_MODULE_PATH=" + module_dir});
  EXPECT_EQ(list.out.rfind("search path: " + dir.path() + "/m\\x1b]0;t\\x07:", 0), 0u)
      << list.out;
  EXPECT_NE(list.out.find("\n" + dir.path() + "/m\\x1b]0;t\\x07/E\\x1b[2J+X.so: "),
            std::string::npos)
      << list.out;
  EXPECT_EQ(list.out.find('\x1b'), std::string::npos) << list.out;
}

TEST(Messages, ProgressLineShowsTheNameEscaped) {
  TempDir dir;
  // A FIFO lets the test decide when data arrives and still gives the input a name to show, which
  // standard input would not.
  const std::string fifo = dir / kEvilName;
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = spawn_icvconv({"--progress", fifo}, null, null, slave);
  close(null);
  // With the test's copy closed, the child holds the terminal side alone, so reading the master
  // fails once the child has ended and the loop below can stop without waiting for the timeout.
  close(slave);
  // Retries until the child has opened the FIFO for reading, and gives -1 if it ends first. The
  // child is not reaped by that check, so wait_for in the failure message can still collect it.
  const int writer = open_fifo_for_child(fifo, pid);
  ASSERT_GE(writer, 0) << "icvconv ended before it opened the FIFO: " << wait_for(pid).status;
  const std::string chunk(1 << 16, '\0');
  // Two pieces with a pause longer than the redraw interval between them.
  ASSERT_EQ(write(writer, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_EQ(write(writer, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
  // Closing the only writer gives the child its end of input; without this it would go on waiting
  // for data.
  close(writer);
  std::string seen;
  char buf[512];
  pollfd p{master, POLLIN, 0};
  // Drains the terminal before the child is waited for, so that a full terminal buffer cannot
  // block it. The 2000 ms limit applies to each wait, not to the whole loop.
  while (poll(&p, 1, 2000) > 0) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(wait_for(pid).status, 0);
  close(master);
  // Carriage return and ESC [K redraw the line in place. One piece is 65536 / 1048576 = 0.0625 MiB
  // and both are 0.125, so either amount rounds to 0.1.
  EXPECT_NE(seen.find("\r\033[K" + dir.path() + "/" + kEvilShown + ": 0.1 MiB"),
            std::string::npos)
      << seen;
  // Looks for the colour sequence of the name rather than for ESC alone, since the progress line
  // itself uses ESC [K.
  EXPECT_EQ(seen.find("\x1b[31m"), std::string::npos) << seen;
}

}  // namespace
}  // namespace icv::test
