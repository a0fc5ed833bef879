// SPDX-License-Identifier: MIT
// Parsing icvconv's command line with CLI11 and turning the named options
// into the behaviour word.
#include "cli_options.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "escape_name.h"
#include "exit_status.h"
#include "icv_module.h"

namespace icvconv {
namespace {

// Each word's bits are OR-ed into the behaviour word, and the same table feeds the CLI11 check, so
// a new entry is accepted at once; the text in kHelp has to be edited by hand. "stop" carries no
// bit: asking for it gives the same word as leaving the option out.
const std::map<std::string, std::int32_t> kIllegalActions = {
    {"stop", 0},
    {"skip", icv::DROP_ILLEGAL},
    {"hex", icv::HEX_ILLEGAL},
    {"replace", icv::SUBSTITUTE_BAD_INPUT},
};

// Here "replace" is the choice without a bit, whereas for illegal characters the same word sets
// one, so the two tables cannot be merged.
const std::map<std::string, std::int32_t> kOutOfRangeActions = {
    {"replace", 0},
    {"skip", icv::DROP_NONIDENTICAL},
    {"hex", icv::HEX_NONIDENTICAL},
};

// Neither tag maps to 0, because leaving --restore out is what means no restoring; both bits may
// be set together.
const std::map<std::string, std::int32_t> kRestoreTags = {
    {"IL", icv::UNHEX_ILLEGAL},
    {"NI", icv::UNHEX_NONIDENTICAL},
};

// A raw word in decimal, octal or 0x-hex; anything that fits 32 bits,
// signed or unsigned, is taken as its 32-bit pattern.
// The bits of a value that CLI11 has already checked against `table`,
// ignoring case.
std::int32_t bits_of(const std::map<std::string, std::int32_t>& table,
                     const std::string& value) {
  // A scan rather than find(), since the map's own ordering is case-sensitive: "il" has to match
  // the key "IL".
  for (const auto& [name, bits] : table) {
    if (CLI::detail::to_lower(name) == CLI::detail::to_lower(value)) return bits;
  }
  // Reached with the empty string of an option that was not given, which therefore adds no bit.
  return 0;
}

// Gives nullopt for text that is not wholly a number or lies outside -2147483648 to 4294967295.
std::optional<std::int32_t> parse_word(const std::string& text) {
  // strtoll would return 0 for an empty string with `end` already at the terminator, so it would
  // pass the test below as a valid 0.
  if (text.empty()) return std::nullopt;
  // strtoll sets errno on overflow but does not clear it on success, so a stale value would reject
  // a good number.
  errno = 0;
  char* end = nullptr;
  // Base 0 lets the prefix choose the radix: 0x0300 is 768, 0300 is 192 and 300 is 300.
  const long long value = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value < INT32_MIN || value > UINT32_MAX) {
    return std::nullopt;
  }
  // Going through uint32_t wraps modulo 2^32, so 4294967295 and -1 both end as the word with all
  // bits set.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// The same line also opens kHelp; change both together.
constexpr char kUsage[] =
    "Usage: icvconv [-f FROM] [-t TO] [OPTION...] [FILE...] [-o OUT]\n";

// One screen: at most 24 lines of at most 80 columns.
constexpr char kHelp[] =
    "Usage: icvconv [-f FROM] [-t TO] [OPTION...] [FILE...] [-o OUT]\n"
    "Converts UCS-4 (big-endian unless it starts with FF FE 00 00) to UTF-16\n"
    "big-endian with a leading FE FF. Each FILE is its own stream; none or -\n"
    "reads standard input.\n"
    "  -f, --from-code NAME  source encoding (default UCS-4-BIG-ENDIAN)\n"
    "  -t, --to-code NAME    target encoding (default UTF-16-BIG-ENDIAN)\n"
    "  -o, --output FILE     write FILE, replaced only once all input converted\n"
    "  --illegal ACTION      illegal characters: stop, skip, hex, or replace\n"
    "                        (which also makes a cut-off last one U+FFFD)\n"
    "  --out-of-range ACTION above U+10FFFF: replace (U+FFFD), skip or hex\n"
    "  --restore TAG         IL or NI: TAG--hh escapes back into bytes (repeatable)\n"
    "  -c                    skip whatever cannot be converted\n"
    "  --behaviour WORD      raw behaviour word, for experts (e.g. 0x0300)\n"
    "  --check               convert without writing any output\n"
    "  --stats               counts of each file on standard error\n"
    "  --progress            progress on standard error when it is a terminal\n"
    "  -s, --silent          no warnings; errors are still reported\n"
    "  -l, --list            list the modules on the search path\n"
    "  -h, -?, --help        this help    --usage  the usage line\n"
    "  -V, --version         the version\n"
    "Names match in any case, with or without '-', '_', '.' and spaces.\n"
    "Modules are found in ICV_MODULE_PATH (absolute directories, ':' between),\n"
    "then in the installed module directory. Exit status: 0 converted, 1 input\n"
    "not convertible, 2 usage or module error, 3 read or write error.\n";

}  // namespace

// Works in a fixed order: bind variables to options, parse, reject an empty output name, answer
// the help, usage and version flags, and only then build the behaviour word. Returned options mean
// run; without them the message or text has already been printed and the caller has only to exit.
ParseOutcome parse_command_line(int argc, char** argv) {
  Options o;
  // Set before parsing, which overwrites them only when -f or -t is given.
  o.from = icv::SOURCE_ENCODING;
  o.to = icv::TARGET_ENCODING;
  std::string illegal;
  std::string out_of_range;
  std::vector<std::string> restore;
  std::string raw_word;
  bool skip_unconvertible = false;

  bool help = false;
  bool usage = false;
  bool version = false;
  CLI::App app{"", "icvconv"};
  // The help is written by hand (kHelp) to fit one screen; CLI11 parses.
  app.set_help_flag();
  // An ordinary flag, looked at only after parsing has succeeded, so a usage error elsewhere on
  // the line wins over --help.
  app.add_flag("-h,--help,-?", help);
  app.add_flag("--usage", usage);
  app.add_flag("-V,--version", version);
  app.add_option("-f,--from-code", o.from, "source encoding")
      ->capture_default_str()
      ->type_name("NAME");
  app.add_option("-t,--to-code", o.to, "target encoding")
      ->capture_default_str()
      ->type_name("NAME");
  auto* output = app.add_option(
      "-o,--output", o.output,
      "write FILE, replaced only once all input has converted")
      ->type_name("FILE");
  auto* ill = app.add_option("--illegal", illegal,
                             "what illegal characters get; replace also "
                             "turns a cut-off character at the end into U+FFFD")
                  ->check(CLI::IsMember(kIllegalActions, CLI::ignore_case))
                  ->type_name("ACTION");
  auto* oor = app.add_option("--out-of-range", out_of_range,
                             "what characters above U+10FFFF get")
                  ->check(CLI::IsMember(kOutOfRangeActions, CLI::ignore_case))
                  ->type_name("ACTION");
  // A vector option would otherwise go on taking words: in `--restore IL a.ucs4` the file name
  // would be checked as a second tag and refused.
  auto* res = app.add_option("--restore", restore,
                             "turn hex escapes with this tag (IL-- or NI--) "
                             "back into bytes; may be repeated")
                  ->check(CLI::IsMember(kRestoreTags, CLI::ignore_case))
                  ->type_name("TAG")
                  ->allow_extra_args(false);
  auto* skip = app.add_flag("-c", skip_unconvertible,
                            "skip characters that cannot be converted");
  auto* raw = app.add_option("--behaviour", raw_word,
                             "raw behaviour word for experts (e.g. 0x0300)")
                  ->type_name("WORD");
  app.add_flag("--check", o.check, "convert without writing any output")
      ->excludes(output);
  app.add_flag("--progress", o.progress,
               "show progress on standard error when it is a terminal");
  app.add_flag("--stats", o.stats,
               "print characters and bytes in and out at the end");
  app.add_flag("-l,--list", o.list, "list the modules on the search path");
  app.add_flag("-s,--silent", o.silent, "no warnings; errors are still reported");
  app.add_option("FILE", o.inputs, "input files")->type_name("");
  // -c sets both skip bits itself, so beside --illegal hex the word would ask for skipping and
  // escaping at once.
  skip->excludes(ill)->excludes(oor);
  // The raw word replaces whatever the named options built, so a combination is refused rather
  // than silently losing them.
  raw->excludes(ill)->excludes(oor)->excludes(res)->excludes(skip);

  // CLI11 reads `--output=` as `--output` and takes the next word for its
  // value, so `--output= FILE` would write to FILE, which was an input.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    // Only the bare form matches; `--output=x` passes. The scan ends at "--", after which the
    // words are file names.
    if (std::strcmp(argv[i], "--output=") == 0) {
      std::fputs("icvconv: -o: the file name is empty (try --help)\n", stderr);
      return {std::nullopt, EXIT_USAGE};
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 repeats the offending word, which is the user's bytes.
    std::fprintf(stderr, "icvconv: %s (try --help)\n",
                 icv::host::escaped_name(e.what()).c_str());
    return {std::nullopt, EXIT_USAGE};
  }

  // An empty name would otherwise mean standard output, however it was
  // given (-o "", --output=).
  if (output->count() != 0 && o.output.empty()) {
    std::fputs("icvconv: -o: the file name is empty (try --help)\n", stderr);
    return {std::nullopt, EXIT_USAGE};
  }

  if (help || usage || version) {
    // With several of these flags, help comes before usage and usage before version.
    std::fputs(help ? kHelp : usage ? kUsage : "icvconv " ICVCONV_VERSION "\n",
               stdout);
    return {std::nullopt, EXIT_CONVERTED};
  }

  o.behaviour |= bits_of(kIllegalActions, illegal);
  o.behaviour |= bits_of(kOutOfRangeActions, out_of_range);
  // OR-ing makes a repeated tag harmless, and IL with NI sets both bits.
  for (const std::string& tag : restore) o.behaviour |= bits_of(kRestoreTags, tag);
  if (skip_unconvertible) {
    // The same word as --illegal skip with --out-of-range skip.
    o.behaviour |= icv::DROP_ILLEGAL | icv::DROP_NONIDENTICAL;
  }
  if (!raw_word.empty()) {
    const auto word = parse_word(raw_word);
    if (!word) {
      std::fprintf(stderr, "icvconv: --behaviour: not a 32-bit number: %s\n",
                   icv::host::escaped_name(raw_word).c_str());
      return {std::nullopt, EXIT_USAGE};
    }
    // Assigned, not OR-ed: the user's number is the whole word.
    o.behaviour = *word;
  }
  // The returned list thus has at least one entry, and reading standard input needs no separate
  // case.
  if (o.inputs.empty()) o.inputs.emplace_back("-");
  return {std::move(o), EXIT_CONVERTED};
}

}  // namespace icvconv
