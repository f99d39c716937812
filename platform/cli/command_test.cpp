#include "platform/cli/command.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

namespace zeb::platform::cli {
namespace {

// A small tree: `app` (with a version) above `run` (flags of every kind, an action) and `need`
// (two required flags), with a global int flag -v and a global boolean.
struct Tree {
  Tree() {
    root.GlobalFlags().Int("v", 'v', 0, "log level");
    root.GlobalFlags().Bool("logtostderr", true, "log to standard error");

    root.use = "app";
    root.short_desc = "An app for tests";
    root.version = "\nVersion: 1";

    run.use = "run [words]";
    run.short_desc = "Run it";
    run.long_desc = "Runs it.\nTwice.\n";
    run.Flags().String("name", "", "a name");
    run.Flags().Bool("cache", true, "cache it");
    run.Flags().String("mode", "fast", "the mode");
    run.Flags().Int("count", 0, 3, "how many");
    // Records the command and its words and writes nothing, so tests can expect both outputs to
    // stay empty after a successful run.
    run.run = [this](Command& cmd, const std::vector<std::string>& args, Output&) {
      ran = &cmd;
      positional = args;
      return platform::base::OkStatus();
    };

    need.use = "need";
    need.short_desc = "Needs flags";
    // Defined and marked in the order b, a, so the expected message `"a", "b"` proves that missing
    // flags are listed by name.
    need.Flags().String("b", "", "b");
    need.Flags().String("a", "", "a");
    need.run = [this](Command& cmd, const std::vector<std::string>&, Output&) {
      ran = &cmd;
      return platform::base::OkStatus();
    };
    // Marking comes after the definitions because an undefined name is refused. EXPECT is used
    // since the fatal ASSERT macros contain a return and do not compile in a constructor.
    EXPECT_TRUE(need.MarkFlagRequired("b").ok());
    EXPECT_TRUE(need.MarkFlagRequired("a").ok());

    root.AddCommand(&run);
    root.AddCommand(&need);
  }
  // The actions capture `this` and the root was handed the addresses of `run` and `need`, so a
  // copied tree would still record into the first one.
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  platform::base::Status Execute(const std::vector<std::string>& args) {
    return root.Execute(args, out, err);
  }
  // The lookup result is not checked, so the name must be visible from the command. `v` is visible
  // from `run` although it is defined among the root's global flags.
  std::string Value(Command& cmd, const char* flag) { return cmd.LookupFlag(flag)->ValueString(); }

  Command root, run, need;
  std::ostringstream out, err;
  // Stays null until an action runs; the error tests rely on this to show that none did.
  Command* ran = nullptr;
  std::vector<std::string> positional;
};

TEST(CommandTest, ParsesRunCommandLines) {
  struct Case {
    std::vector<std::string> args;
    // The defaults repeat those set in Tree, so a row spells out values only up to the last one
    // that differs. `{{"run", "--count", "7"}, "", "true", "7"}` sets name, cache and count, and
    // leaves v at "0" with no words.
    std::string name = "", cache = "true", count = "3", v = "0";
    std::vector<std::string> positional = {};
  } cases[] = {
      {{"run"}},
      {{"run", "--name=x"}, "x"},
      {{"run", "--name", "x"}, "x"},
      {{"run", "--name", "--cache"}, "--cache"},
      {{"run", "--cache=false"}, "", "false"},
      {{"run", "--cache=0", "--cache"}, "", "true"},
      // A boolean takes a value only with "="; the next word is positional.
      {{"run", "--cache", "false"}, "", "true", "3", "0", {"false"}},
      {{"run", "--count", "7"}, "", "true", "7"},
      {{"run", "-v", "4"}, "", "true", "3", "4"},
      {{"run", "-v=4"}, "", "true", "3", "4"},
      {{"run", "-v4"}, "", "true", "3", "4"},
      {{"run", "--v=4"}, "", "true", "3", "4"},
      // Flags before the command word, and words between flags.
      {{"-v", "4", "run"}, "", "true", "3", "4"},
      {{"--name=x", "run", "b"}, "x", "true", "3", "0", {"b"}},
      {{"run", "a", "--name", "x", "b", "-", ""}, "x", "true", "3", "0", {"a", "b", "-", ""}},
      {{"run", "--", "--name", "x", "run"}, "", "true", "3", "0", {"--name", "x", "run"}},
  };
  for (const Case& c : cases) {
    Tree fresh;
    std::string label = ::testing::PrintToString(c.args);
    // Stops at the first command line that fails to parse, since the values compared below would
    // mean nothing for it.
    ASSERT_TRUE(fresh.Execute(c.args).ok()) << label << ": " << fresh.err.str();
    EXPECT_EQ(fresh.ran, &fresh.run) << label;
    EXPECT_EQ(fresh.Value(fresh.run, "name"), c.name) << label;
    EXPECT_EQ(fresh.Value(fresh.run, "cache"), c.cache) << label;
    EXPECT_EQ(fresh.Value(fresh.run, "count"), c.count) << label;
    EXPECT_EQ(fresh.Value(fresh.run, "v"), c.v) << label;
    EXPECT_EQ(fresh.positional, c.positional) << label;
    EXPECT_EQ(fresh.out.str(), "") << label;
    EXPECT_EQ(fresh.err.str(), "") << label;
  }
}

// A flag counts as changed because it was given, not because its value differs: `--name=` and `-v
// 0` both repeat the default and are still marked.
TEST(CommandTest, ChangedOnlyWhenGiven) {
  Tree t;
  ASSERT_TRUE(t.Execute({"run", "--name=", "-v", "0"}).ok());
  EXPECT_TRUE(t.run.LookupFlag("name")->changed);
  EXPECT_TRUE(t.run.LookupFlag("v")->changed);
  EXPECT_FALSE(t.run.LookupFlag("mode")->changed);
  EXPECT_FALSE(t.run.LookupFlag("logtostderr")->changed);
}

// A flag error returns the bare message, prints it with the usage of the command that was reached,
// and runs no action. Letters in a group are taken one at a time: in `-hx` the h is accepted and
// the rest is reported as `-x`. They are also taken byte by byte: for `-\xc3\xa9` the first byte,
// 0xC3, is quoted as the character U+00C3, which is `\xc3\x83` in UTF-8, while the word itself is
// printed unaltered.
TEST(CommandTest, FlagErrorsPrintMessageAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    // A pointer to member, because the tree of a row exists only inside the loop;
    // `fresh.*c.usage_of` picks the command from that tree.
    Command Tree::*usage_of;
  } cases[] = {
      {{"run", "--nope"}, "unknown flag: --nope", &Tree::run},
      {{"run", "--nope=1"}, "unknown flag: --nope", &Tree::run},
      {{"run", "-x"}, "unknown shorthand flag: 'x' in -x", &Tree::run},
      {{"run", "-p=hunter2"}, "unknown shorthand flag: 'p' in -p", &Tree::run},
      {{"run", "-hx"}, "unknown shorthand flag: 'x' in -x", &Tree::run},
      {{"run", "-\xc3\xa9"}, "unknown shorthand flag: '\xc3\x83' in -\xc3\xa9", &Tree::run},
      {{"run", "-'"}, "unknown shorthand flag: '\\'' in -'", &Tree::run},
      {{"run", "--name"}, "flag needs an argument: --name", &Tree::run},
      {{"run", "-v"}, "flag needs an argument: 'v' in -v", &Tree::run},
      {{"run", "---x"}, "bad flag syntax: ---x", &Tree::run},
      {{"run", "--cache=maybe"},
       "invalid argument \"maybe\" for \"--cache\" flag: strconv.ParseBool: parsing \"maybe\": "
       "invalid syntax",
       &Tree::run},
      {{"run", "--cache="},
       "invalid argument \"\" for \"--cache\" flag: strconv.ParseBool: parsing \"\": invalid "
       "syntax",
       &Tree::run},
      {{"run", "-v", "x"},
       "invalid argument \"x\" for \"-v, --v\" flag: strconv.ParseInt: parsing \"x\": invalid "
       "syntax",
       &Tree::run},
      // The version flag belongs to the root alone.
      {{"run", "--version"}, "unknown flag: --version", &Tree::run},
      {{"--nope"}, "unknown flag: --nope", &Tree::root},
      {{"need"}, "required flag(s) \"a\", \"b\" not set", &Tree::need},
      {{"need", "--b=1"}, "required flag(s) \"a\" not set", &Tree::need},
  };
  for (const Case& c : cases) {
    Tree fresh;
    std::string label = ::testing::PrintToString(c.args);
    platform::base::Status s = fresh.Execute(c.args);
    ASSERT_FALSE(s.ok()) << label;
    EXPECT_EQ(s.error().message(), c.message) << label;
    EXPECT_EQ(fresh.err.str(),
              "Error: " + c.message + "\n" + (fresh.*c.usage_of).UsageString() + "\n")
        << label;
    EXPECT_EQ(fresh.out.str(), "") << label;
    EXPECT_EQ(fresh.ran, nullptr) << label;
  }
}

// Required means given, not filled in: `--a=` and an empty word after `--b` both satisfy the
// check.
TEST(CommandTest, RequiredFlagsGivenEmptyAreSet) {
  Tree t;
  ASSERT_TRUE(t.Execute({"need", "--a=", "--b", ""}).ok()) << t.err.str();
  EXPECT_EQ(t.ran, &t.need);
}

TEST(CommandTest, MarkingAnUnknownFlagRequiredFails) {
  Tree t;
  platform::base::Status s = t.need.MarkFlagRequired("c");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "no such flag -c");
}

// The word is looked up before the flags after it are judged: `--name` is not defined on the root,
// yet the error is about the command. Suggestions come in name order, not in the order added;
// "rued" is two edits away from both `need` and `run`, and `need` is listed first.
TEST(CommandTest, UnknownCommands) {
  const std::string hint = "Run 'app --help' for usage.\n";
  struct Case {
    std::string word;
    std::string message;
  } cases[] = {
      {"rn", "unknown command \"rn\" for \"app\"\n\nDid you mean this?\n\trun\n"},
      {"RUNS", "unknown command \"RUNS\" for \"app\"\n\nDid you mean this?\n\trun\n"},
      // A prefix of a name, letter case ignored, is suggested whatever the distance.
      {"NE", "unknown command \"NE\" for \"app\"\n\nDid you mean this?\n\tneed\n"},
      {"rued", "unknown command \"rued\" for \"app\"\n\nDid you mean this?\n\tneed\n\trun\n"},
      {"zzzz", "unknown command \"zzzz\" for \"app\""},
      // The help command is never suggested.
      {"hepl", "unknown command \"hepl\" for \"app\""},
  };
  for (const Case& c : cases) {
    Tree fresh;
    // The "1" belongs to `-v`, so the word under test is still the first one that could name a
    // command.
    platform::base::Status s = fresh.Execute({"-v", "1", c.word, "--name=x"});
    ASSERT_FALSE(s.ok()) << c.word;
    EXPECT_EQ(s.error().message(), c.message);
    // An unknown command gets a one-line hint where a flag error gets the usage. A message with
    // suggestions ends in its own newline, which leaves a blank line before the hint.
    EXPECT_EQ(fresh.err.str(), "Error: " + c.message + "\n" + hint);
    EXPECT_EQ(fresh.out.str(), "");
  }
}

// The root has no long description, so the short one opens the text. Commands and flags are sorted
// by name: `need` precedes `run` although it was added later. The help command and the help and
// version flags are not defined by Tree. The zero default of `v` is left out.
const char kRootHelp[] = R"(An app for tests

Usage:
  app [command]

Available Commands:
  help        Help about any command
  need        Needs flags
  run         Run it

Flags:
  -h, --help      help for app
      --version   version for app

Global Flags:
      --logtostderr   log to standard error (default true)
  -v, --v int         log level

Use "app [command] --help" for more information about a command.
)";

// The long description replaces the short one, and its own final newline adds no second blank
// line. Text defaults are quoted, as with "fast", and the empty default of `name` is not shown.
const char kRunHelp[] = R"(Runs it.
Twice.

Usage:
  app run [words] [flags]

Flags:
      --cache         cache it (default true)
      --count int     how many (default 3)
  -h, --help          help for run
      --mode string   the mode (default "fast")
      --name string   a name

Global Flags:
      --logtostderr   log to standard error (default true)
  -v, --v int         log level
)";

// Help wins over version when both are given, and over extra words. A flag set to false counts as
// not asked for: `--help=false` runs the action, which prints nothing, and `--version=false` falls
// back to the help of a root without an action. The version text begins with a newline, hence the
// line break after "app version ".
TEST(CommandTest, HelpAndVersionGoToStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    bool ok = true;
  } cases[] = {
      // A command without an action shows its help.
      {{}, kRootHelp},
      {{"-h"}, kRootHelp},
      {{"help"}, kRootHelp},
      {{"--version", "--help"}, kRootHelp},
      {{"run", "--help"}, kRunHelp},
      {{"--help", "run"}, kRunHelp},
      {{"help", "run"}, kRunHelp},
      {{"run", "-h", "extra"}, kRunHelp},
      {{"run", "-h", "--nope=x"}, "", false},  // parsing fails before help is looked at
      {{"run", "--help=false"}, ""},
      {{"--version"}, "app version \nVersion: 1\n"},
      {{"--version=false"}, kRootHelp},
  };
  for (const Case& c : cases) {
    Tree fresh;
    std::string label = ::testing::PrintToString(c.args);
    platform::base::Status s = fresh.Execute(c.args);
    EXPECT_EQ(s.ok(), c.ok) << label;
    EXPECT_EQ(fresh.out.str(), c.out) << label;
    // The failing row prints its error here; the exact text of such errors is checked in
    // FlagErrorsPrintMessageAndUsage.
    if (s.ok()) {
      EXPECT_EQ(fresh.err.str(), "") << label;
    }
  }
}

TEST(CommandTest, HelpOfTheHelpCommandAndUnknownTopics) {
  {
    Tree t;
    ASSERT_TRUE(t.Execute({"help", "help"}).ok());
    EXPECT_EQ(t.out.str(), R"(Help provides help for any command in the application.
Simply type app help [path to command] for full details.

Usage:
  app help [command] [flags]

Flags:
  -h, --help   help for help

Global Flags:
      --logtostderr   log to standard error (default true)
  -v, --v int         log level
)");
  }
  // An unknown topic is not a failure: the status is ok, but the notice and the root's usage go to
  // the error output, without the "Error: " prefix.
  Tree t;
  ASSERT_TRUE(t.Execute({"help", "nope"}).ok());
  EXPECT_EQ(t.out.str(), "");
  EXPECT_EQ(t.err.str(), "Unknown help topic [`nope`]\n" + t.root.UsageString());
}

// With no descriptions, subcommands or global flags the text starts straight at "Usage:", with no
// blank line left over from a missing section.
TEST(CommandTest, HelpLeavesOutEmptySections) {
  Command solo;
  solo.use = "solo";
  solo.run = [](Command&, const std::vector<std::string>&, Output&) {
    return platform::base::OkStatus();
  };
  std::ostringstream out, err;
  ASSERT_TRUE(solo.Execute({"--help"}, out, err).ok());
  EXPECT_EQ(out.str(), "Usage:\n  solo [flags]\n\nFlags:\n  -h, --help   help for solo\n");
}

TEST(CommandTest, InitializersRunAfterParsingAndBeforeRequiredFlags) {
  {
    Tree t;
    std::vector<std::string> events;
    // Reading `v` inside the initializer shows that parsing is over by then: it sees 3, not the
    // default 0.
    t.run.OnInitialize(
        [&] { events.push_back("init1 v=" + t.run.LookupFlag("v")->ValueString()); });
    t.root.OnInitialize([&] { events.push_back("init2"); });
    // Replaces the action set by Tree so that its place among the initializers shows up in
    // `events`.
    t.run.run = [&](Command&, const std::vector<std::string>&, Output&) {
      events.push_back("run");
      return platform::base::OkStatus();
    };

    ASSERT_TRUE(t.Execute({"run", "-v", "3"}).ok());
    EXPECT_EQ(events, (std::vector<std::string>{"init1 v=3", "init2", "run"}));
  }
  {
    Tree t;
    bool initialized = false;
    t.root.OnInitialize([&] { initialized = true; });
    ASSERT_FALSE(t.Execute({"need"}).ok());
    EXPECT_TRUE(initialized) << "initializers run before the required flags are checked";
  }

  // These lines end before an action is due: help, version, a root without an action, a bad flag
  // and an unknown command. Some succeed and some fail, so the status is ignored and only the
  // skipped initializers matter.
  for (std::vector<std::string> args : {std::vector<std::string>{"run", "--help"},
                                        {"--version"},
                                        {},
                                        {"run", "--nope"},
                                        {"nope"}}) {
    Tree fresh;
    bool initialized = false;
    fresh.root.OnInitialize([&] { initialized = true; });
    (void)fresh.Execute(args);
    EXPECT_FALSE(initialized) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace zeb::platform::cli

namespace zeb::platform::cli {
namespace {

// Flags defined later are defined once, when the command line reaches the command or its help is
// shown, and behave as if they had been defined at once; global flags defined later, when a word
// is not one of the command's own flags or help lists them.
TEST(CommandTest, FlagsDefinedLaterAppearWhenTheCommandIsReached) {
  struct Case {
    std::vector<std::string> args;
    bool defined;
    std::string out;
    bool globals = false;
    std::string level = "0";
  };
  const Case cases[] = {
      {{"other"}, false, ""},
      {{"lazy", "--name=x"}, true, ""},
      {{"lazy", "--name=x", "--level=2"}, true, "", true, "2"},
      {{"lazy", "-l", "3", "--name", "x"}, true, "", true, "3"},
      {{"help", "lazy"},
       true,
       "Usage:\n  app lazy [flags]\n\nFlags:\n  -h, --help          help for lazy\n      --name "
       "string   a name\n\nGlobal Flags:\n  -l, --level int   a level\n",
       true},
  };
  for (const Case& c : cases) {
    Command root, lazy, other;
    root.use = "app";
    lazy.use = "lazy";
    other.use = "other";
    std::string seen;
    lazy.run = [&](Command& cmd, const std::vector<std::string>&, Output&) {
      seen = cmd.Flags().Lookup("name")->ValueString();
      return platform::base::OkStatus();
    };
    other.run = [](Command&, const std::vector<std::string>&, Output&) {
      return platform::base::OkStatus();
    };
    int definitions = 0;
    lazy.DefineFlagsLater([&] {
      ++definitions;
      lazy.Flags().String("name", "", "a name");
    });
    int global_definitions = 0;
    root.DefineGlobalFlagsLater([&] {
      ++global_definitions;
      root.GlobalFlags().Int("level", 'l', 0, "a level");
    });
    root.AddCommand(&lazy);
    root.AddCommand(&other);
    StringOutput out, err;
    const std::string what = ::testing::PrintToString(c.args);
    ASSERT_TRUE(root.Execute(c.args, out, err).ok()) << err.Text();
    EXPECT_EQ(definitions, c.defined ? 1 : 0) << what;
    EXPECT_EQ(out.Text(), c.out) << what;
    EXPECT_EQ(root.GlobalFlagsDefined(), c.globals) << what;
    EXPECT_EQ(global_definitions, c.globals ? 1 : 0) << what;
    if (c.args[0] == "lazy") {
      EXPECT_EQ(seen, "x");
      EXPECT_EQ(root.GlobalFlags().Lookup("level")->ValueString(), c.level) << what;
    }
  }
}

TEST(OutputTest, FdOutputWritesWhatItBuffersOnFlush) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FdOutput out(fds[1], "the pipe");
  // Both flushes together send 14 bytes, which fit in the pipe, so writing does not wait for a
  // reader. The second flush must send only "rest\n"; text kept from the first would appear twice.
  out << "Error: " << std::string("x") << "\n";
  EXPECT_TRUE(out.Flush().ok());
  out << "rest\n";
  EXPECT_TRUE(out.Flush().ok());
  ::close(fds[1]);
  // The write end is already closed, so a read from an empty pipe returns 0 instead of waiting.
  char buf[64];
  ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  // A failed read gives -1, which must not become a huge length when converted to size_t.
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "Error: x\nrest\n");
}

// A result that cannot be delivered is a failure of the whole command line, not a success.
TEST(OutputTest, UndeliveredOutputFailsTheCommand) {
  // On Linux this device opens normally and fails writes with "no space left on device".
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  struct Case {
    int fd;
    const char* message;
  } cases[] = {
      {full, "write standard output: no space left on device"},
      {-1, "write standard output: bad file descriptor"},  // closed when the program started
  };
  for (const Case& c : cases) {
    Tree t;
    FdOutput out(c.fd, "standard output");
    StringOutput err;
    // Writing only fills the buffer, so the action reports success; the failure appears at the
    // flush, and Execute has to return it.
    t.run.run = [](Command&, const std::vector<std::string>&, Output& out) {
      out << "the result\n";
      return platform::base::OkStatus();
    };
    platform::base::Status s = t.root.Execute({"run"}, out, err);
    ASSERT_FALSE(s.ok()) << c.message;
    EXPECT_EQ(s.error().message(), c.message);
    EXPECT_EQ(err.Text(), "");
  }
  ::close(full);
}

// The action's error comes back unchanged, for the program's exit path to print.
TEST(CommandTest, ActionErrorsAreReturnedNotPrinted) {
  Tree t;
  t.run.run = [](Command&, const std::vector<std::string>&, Output&) {
    return platform::base::Status(platform::base::Error("it failed"));
  };
  platform::base::Status s = t.Execute({"run"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "it failed");
  // Joined so that one comparison covers both outputs.
  EXPECT_EQ(t.out.str() + t.err.str(), "");
}

}  // namespace
}  // namespace zeb::platform::cli
