// SPDX-License-Identifier: MIT
// glibc's own iconv program through the bridge: its output must be the
// module's (as icvconv writes it), and its messages and exit statuses
// those that glibc's own converters give for the same kind of input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bridge_support.h"
#include "icv_test_emulator.h"

extern char** environ;

namespace icv::gconv_test {
namespace {

struct Outcome {
  int status;  // exit status, or -1 when the program did not exit normally
  Bytes out;
  std::string err;
};

Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()),
          static_cast<std::streamsize>(data.size()));
}

class IconvProgram : public testing::Test {
 protected:
  void SetUp() override {
    if (SANITIZED) {
      GTEST_SKIP() << "a sanitized bridge does not load into glibc's "
                      "uninstrumented iconv program";
    }
    char pattern[] = "/tmp/icv-gconv-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    use_build_tree_gconv();  // inherited by the programs we start
  }
  void TearDown() override {
    if (dir_.empty()) return;
    for (const std::string& f : files_) std::remove(f.c_str());
    for (const char* f : {"/stdout", "/stderr"}) std::remove((dir_ + f).c_str());
    rmdir(dir_.c_str());
  }

  std::string file(const std::string& name, const Bytes& data) {
    const std::string path = dir_ + "/" + name;
    write_file(path, data);
    files_.push_back(path);
    return path;
  }

  // Runs argv (argv[0] a path) with standard input from `stdin_path` (or /dev/null) and
  // collects its output, error output and exit status.
  Outcome run(const std::vector<std::string>& argv, const std::string& stdin_path = "/dev/null") {
    const std::string out_path = dir_ + "/stdout";
    const std::string err_path = dir_ + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The program is started by path but sees its plain name, as from a
    // shell, so that its messages begin "iconv: ". On a cross build both
    // are the target's programs and run under the emulator, which is told
    // that name (qemu's -0).
    const std::string name = argv[0].substr(argv[0].rfind('/') + 1);
    std::vector<std::string> command = {name};
    if (icv::test::emulated()) {
      command = icv::test::emulator();
      command.insert(command.end(), {"-0", name, argv[0]});
    }
    const std::string path = icv::test::emulated() ? command[0] : argv[0];
    std::vector<char*> args;
    for (const std::string& word : command) args.push_back(const_cast<char*>(word.c_str()));
    for (std::size_t i = 1; i < argv.size(); ++i) {
      args.push_back(const_cast<char*>(argv[i].c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    Outcome r{-1, {}, {}};
    const int spawned =
        posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      r.err = "cannot start " + argv[0];
      return r;
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = read_file(out_path);
    const Bytes err = read_file(err_path);
    r.err.assign(err.begin(), err.end());
    return r;
  }

  Outcome bridge(const std::vector<std::string>& options, const std::string& to_suffix = "") {
    std::vector<std::string> argv = {ICV_GLIBC_ICONV, "-f", FROM, "-t", TO + to_suffix};
    argv.insert(argv.end(), options.begin(), options.end());
    return run(argv);
  }

  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(IconvProgram, OutputIsTheModulesByteForByte) {
  struct Fixture {
    const char* name;
    Bytes input;
  };
  const Fixture fixtures[] = {
      {"ascii", ucs4({0x48, 0x69, 0x0A})},
      {"pairs", ucs4({0x1F600, 0x10000, 0x10FFFF})},
      {"big-mark", ucs4({0xFEFF, 0x41, 0xFEFF})},
      {"little-mark", Bytes{0xFF, 0xFE, 0, 0, 0x41, 0, 0, 0, 0, 0xF6, 1, 0}},
      {"out-of-range", ucs4({0x41, 0x110000, 0x7FFFFFFF})},
      {"empty", Bytes{}},
      // Far beyond the program's 32 KiB output buffer.
      {"large", mixed_text(1'500'000)},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    const std::string path = file(f.name, f.input);
    const Outcome reference = run({ICV_ICVCONV, "-f", FROM, "-t", TO, path});
    ASSERT_EQ(reference.status, 0) << reference.err;
    ASSERT_EQ(reference.out, module_reference(f.input).output);

    const Outcome by_file = bridge({path});
    EXPECT_EQ(by_file.status, 0);
    EXPECT_EQ(by_file.err, "");
    EXPECT_EQ(by_file.out, reference.out);

    const Outcome by_pipe = run({ICV_GLIBC_ICONV, "-f", FROM, "-t", TO}, path);
    EXPECT_EQ(by_pipe.status, 0);
    EXPECT_EQ(by_pipe.out, reference.out);
  }
}

TEST_F(IconvProgram, SampleTextsConvertAsWithIcvconv) {
  int samples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ICV_SAMPLES_DIR)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".ucs4") continue;
    ++samples;
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    const Outcome reference = run({ICV_ICVCONV, path});
    ASSERT_EQ(reference.status, 0) << reference.err;
    const Outcome got = bridge({path});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.out, reference.out);
  }
  EXPECT_GT(samples, 0) << "no *.ucs4 sample in " << ICV_SAMPLES_DIR;
}

TEST_F(IconvProgram, EachFileIsItsOwnStream) {
  const std::string a = file("a", ucs4({0x41}));
  const std::string b = file("b", Bytes{0xFF, 0xFE, 0, 0, 0x42, 0, 0, 0});
  const Outcome got = bridge({a, b, a});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, (Bytes{0xFE, 0xFF, 0, 0x41, 0xFE, 0xFF, 0, 0x42, 0xFE, 0xFF, 0, 0x41}));
  EXPECT_EQ(run({ICV_ICVCONV, a, b, a}).out, got.out);
}

// For illegal and cut-off input the program must behave as it does with
// glibc's own UCS-4 to UTF-16 converter, which rejects the same surrogate
// values and writes the same characters, only without the leading mark.
TEST_F(IconvProgram, ErrorsMatchGlibcsOwnConverter) {
  struct Case {
    const char* name;
    Bytes input;
  };
  const Case cases[] = {
      {"surrogate", ucs4({0x41, 0xD800, 0x42})},
      {"surrogate first", ucs4({0xDC00, 0x41})},
      {"two surrogates", ucs4({0x41, 0xD800, 0x42, 0xDFFF, 0x43})},
      {"cut off", concat({ucs4({0x41, 0x42}), Bytes{0, 0}})},
      {"cut off alone", Bytes{0, 0, 0}},
  };
  struct Mode {
    const char* name;
    std::vector<std::string> options;
    std::string suffix;
  };
  const Mode modes[] = {{"plain", {}, ""}, {"-c", {"-c"}, ""}, {"//IGNORE", {}, "//IGNORE"}};
  for (const Case& c : cases) {
    const std::string path = file("input", c.input);
    for (const Mode& m : modes) {
      SCOPED_TRACE(std::string(c.name) + ", " + m.name);
      std::vector<std::string> options = m.options;
      options.push_back(path);
      const Outcome ours = bridge(options, m.suffix);
      std::vector<std::string> argv = {ICV_GLIBC_ICONV, "-f", "UCS-4BE", "-t", "UTF-16BE" + m.suffix};
      argv.insert(argv.end(), options.begin(), options.end());
      const Outcome glibc = run(argv);
      EXPECT_NE(ours.status, -1);
      EXPECT_EQ(ours.status, glibc.status);
      EXPECT_EQ(ours.err, glibc.err);
      const Bytes expected =
          glibc.out.empty() ? Bytes{} : concat({Bytes{0xFE, 0xFF}, glibc.out});
      EXPECT_EQ(ours.out, expected);
    }
  }
}

TEST_F(IconvProgram, IllegalInputNamesItsPositionAndFails) {
  // An illegal character deep in a large file: everything before it is
  // written, the message gives its byte offset, and the status is 1.
  const Bytes head = mixed_text(100'000);
  const std::string path = file("late", concat({head, ucs4({0xDABC}), ucs4({0x41})}));
  const Outcome got = bridge({path});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "iconv: illegal input sequence at position " +
                         std::to_string(head.size()) + "\n");
  EXPECT_EQ(got.out, module_reference(head).output);

  // With -c it is dropped and the conversion goes on to the end, as with
  // icvconv -c (which drops the text's few values above U+10FFFF too).
  const Outcome skipped = bridge({"-c", path});
  EXPECT_EQ(skipped.status, 0);
  const Outcome reference = run({ICV_ICVCONV, "-c", path});
  ASSERT_EQ(reference.status, 0) << reference.err;
  EXPECT_EQ(skipped.out, reference.out);
}

// Skipping means one thing everywhere: what UTF-16 cannot carry, illegal
// characters and values above U+10FFFF alike, is dropped by icvconv -c,
// by iconv -c and by //IGNORE, which give the same bytes; iconv's statuses
// and messages are those of glibc's own converter, which drops both kinds
// too.
TEST_F(IconvProgram, SkippingDropsBothKindsAsIcvconvDoes) {
  const Bytes input = concat({ucs4({0x41, 0xD800, 0x110000, 0x42, 0x7FFFFFFF}),
                              ucs4({0xDFFF, 0x10FFFF, 0x43, 0x80000000})});
  const std::string path = file("both", input);
  const Bytes expected = {0xFE, 0xFF, 0, 0x41, 0, 0x42, 0xDB, 0xFF, 0xDF, 0xFF, 0, 0x43};
  const Outcome icvconv = run({ICV_ICVCONV, "-c", path});
  EXPECT_EQ(icvconv.status, 0) << icvconv.err;
  EXPECT_EQ(icvconv.out, expected);
  struct Mode {
    const char* name;
    std::vector<std::string> options;
    std::string suffix;
  };
  const Mode modes[] = {{"-c", {"-c", path}, ""}, {"//IGNORE", {path}, "//IGNORE"}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    const Outcome ours = bridge(m.options, m.suffix);
    EXPECT_EQ(ours.out, expected);
    std::vector<std::string> argv = {ICV_GLIBC_ICONV, "-f", "UCS-4BE", "-t", "UTF-16BE" + m.suffix};
    argv.insert(argv.end(), m.options.begin(), m.options.end());
    const Outcome glibc = run(argv);
    EXPECT_EQ(concat({Bytes{0xFE, 0xFF}, glibc.out}), expected);
    EXPECT_EQ(ours.status, glibc.status);
    EXPECT_EQ(ours.err, glibc.err);
  }
}

TEST_F(IconvProgram, CutOffInputIsReported) {
  const std::string path = file("cut", concat({ucs4({0x41}), Bytes{0, 1, 0xF6}}));
  const Outcome got = bridge({path});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "iconv: incomplete character or shift sequence at end of buffer\n");
  EXPECT_EQ(got.out, (Bytes{0xFE, 0xFF, 0, 0x41}));

  // A dropped character before the cut: the cut is what is reported, as
  // glibc's one-step converters do (its two-step UCS-4 to UTF-16 chain
  // reports the drop from its second step instead).
  const std::string both =
      file("both", concat({ucs4({0x41, 0xD800, 0x42}), Bytes{0}}));
  const Outcome ignored = bridge({both}, "//IGNORE");
  EXPECT_EQ(ignored.status, 1);
  EXPECT_EQ(ignored.err, "iconv: incomplete character or shift sequence at end of buffer\n");
  EXPECT_EQ(ignored.out, (Bytes{0xFE, 0xFF, 0, 0x41, 0, 0x42}));
}

}  // namespace
}  // namespace icv::gconv_test
