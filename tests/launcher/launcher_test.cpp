// The launcher as a user starts it: a copy of the program in a fresh application directory, a
// stand-in runtime library that records what the launcher hands it, and the failure messages the
// launcher shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "launcher_process.h"

namespace fs = std::filesystem;
using launcher_test::Launch;
using launcher_test::LaunchResult;

namespace {

// What both platforms' boot scripts begin with; each adds the lines that show the traceback, and
// both end a failed import with status 1.
#define BOOT_SCRIPT_HEAD \
  "import sys\n" \
  "import os\n" \
  "import site\n" \
  "home = os.environ['RUNNEL_HOME']\n" \
  "for rel in ['.', './libs', './Qt', './runtime/Lib/site-packages']:\n" \
  "    test = os.path.abspath(os.path.join(home, rel))\n" \
  "    if os.path.exists(test):\n" \
  "        site.addsitedir(test)\n" \
  "try:\n" \
  "    import installer\n" \
  "except Exception:\n" \
  "    import traceback, io\n" \
  "    sio = io.StringIO()\n" \
  "    traceback.print_exc(file=sio)\n" \
  "    try:\n" \
  "        import ctypes\n"

#ifdef _WIN32
const char kProgramName[] = "runnel.exe";
const char kPrimaryLibrary[] = "python38.dll";
const char kSecondaryLibrary[] = "python3.dll";
const char kLineBreak[] = "\r\n";
const char kSeparator = '\\';
// The boot script exactly as the runtime must receive it.
const char kBootScript[] =
    BOOT_SCRIPT_HEAD
    "        ctypes.windll.user32.MessageBoxW(None, sio.getvalue(), 'Error', 0)\n"
    "    except Exception:\n"
    "        pass\n"
    "    sys.exit(1)\n";
#else
const char kProgramName[] = "runnel";
const char kPrimaryLibrary[] = STANDIN_PRIMARY_NAME;
const char kSecondaryLibrary[] = "libpython3.so";
const char kLineBreak[] = "\n";
const char kSeparator = '/';
// On Linux the traceback goes through the launcher's exported message function.
const char kBootScript[] =
    BOOT_SCRIPT_HEAD
    "        show = ctypes.CDLL(None).runnel_message_box\n"
    "        show.argtypes = [ctypes.c_wchar_p, ctypes.c_wchar_p]\n"
    "        show(sio.getvalue(), 'Error')\n"
    "    except Exception:\n"
    "        sys.stderr.write(sio.getvalue())\n"
    "    sys.exit(1)\n";
#endif

fs::path NativePath(const char* built) {
  std::string path(built);
#ifdef _WIN32
  // Build paths are Unix paths; Wine maps them under drive Z:.
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
#endif
  return fs::u8path(path);
}

std::string Text(const fs::path& path) { return path.u8string(); }

// What the stand-in runtime recorded.
struct Record {
  bool present = false;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> values;  // "env NAME" and "dlldir"
};

std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      out.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : next);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

Record ReadRecord(const fs::path& file) {
  Record record;
  std::ifstream in(file, std::ios::binary);
  if (!in) return record;
  record.present = true;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("arg ", 0) == 0) {
      record.arguments.push_back(Unescape(line.substr(4)));
    } else if (line.rfind("env ", 0) == 0) {
      const std::size_t space = line.find(' ', 4);
      record.values["env " + line.substr(4, space - 4)] = Unescape(line.substr(space + 1));
    } else if (line.rfind("dlldir ", 0) == 0) {
      record.values["dlldir"] = Unescape(line.substr(7));
    }
  }
  return record;
}

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A name of its own, so that runs in other build trees never share the directory.
    const std::string unique = std::to_string(std::random_device()());
    root_ = fs::temp_directory_path() / (std::string("runnel-test-") + info->name() + "-" + unique);
    fs::remove_all(root_);
    app_ = root_ / "app";
    work_ = root_ / "work";
    fs::create_directories(app_);
    fs::create_directories(work_);
    program_ = app_ / kProgramName;
    fs::copy_file(NativePath(RUNNEL_PROGRAM), program_);
    record_ = root_ / "record.txt";
    launcher_test::SetVariable("STANDIN_RECORD", Text(record_));
    launcher_test::SetVariable("STANDIN_EXIT", "7");
#ifndef _WIN32
    unsetenv("DISPLAY");  // failures must not wait for someone to close a dialog
#endif
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A runtime directory holding `library` (a built stand-in) under the file name `name`.
  fs::path MakeRuntime(const fs::path& dir, const char* library, const char* name) {
    fs::create_directories(dir);
    fs::copy_file(NativePath(library), dir / name, fs::copy_options::overwrite_existing);
    return dir;
  }

  fs::path MakeRuntime(const fs::path& dir) { return MakeRuntime(dir, STANDIN_RUNTIME, kPrimaryLibrary); }

  LaunchResult Run(const std::vector<std::string>& arguments) {
    return Launch(program_, arguments, work_);
  }

  // The full runtime argument list expected for the given surviving arguments.
  std::vector<std::string> Expected(const std::vector<std::string>& surviving) const {
    std::vector<std::string> out{Text(program_), "-I", "-s", "-S", "-c", kBootScript};
    out.insert(out.end(), surviving.begin(), surviving.end());
    return out;
  }

  fs::path root_, app_, work_, program_, record_;
};

TEST_F(LauncherTest, PlainStartHandsTheRuntimeTheBootScriptAndSetsTheEnvironment) {
  const fs::path runtime = MakeRuntime(app_ / "runtime");
  const LaunchResult result = Run({});
  EXPECT_FALSE(result.messageShown) << result.text;
  EXPECT_EQ(7, result.exitCode);  // the runtime's result is the exit code
  const Record record = ReadRecord(record_);
  ASSERT_TRUE(record.present);
  EXPECT_EQ(Expected({}), record.arguments);
  EXPECT_EQ(Text(program_), record.values.at("env RUNNEL"));
  EXPECT_EQ(Text(app_), record.values.at("env RUNNEL_HOME"));
  EXPECT_EQ(Text(runtime), record.values.at("env RUNNEL_RUNTIME"));
#ifdef _WIN32
  EXPECT_EQ(Text(runtime), record.values.at("dlldir"));
#endif
}

// The launcher's own options: which runtime directory they select and what reaches the runtime.
struct OptionCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* runtime;  // directory under the application directory
  std::vector<std::string> surviving;
};

TEST_F(LauncherTest, OptionTable) {
  const std::vector<OptionCase> cases = {
      {"only the program name", {}, "runtime", {}},
      {"other arguments pass in order", {"--localworker", "two words", "--debug"}, "runtime",
       {"--localworker", "two words", "--debug"}},
      {"mixed case", {"--RUNNEL-Console", "--Runnel-Runtime=other", "x"}, "other", {"x"}},
      {"separate value", {"--runnel-runtime", "other", "--localworker"}, "other", {"--localworker"}},
      {"value is not read as an option", {"--runnel-runtime", "--runnel-console", "y"},
       "--runnel-console", {"y"}},
      {"runtime option as the last argument", {"a", "--runnel-runtime"}, "runtime",
       {"a", "--runnel-runtime"}},
      {"empty value", {"--runnel-runtime=", "z"}, "runtime", {"z"}},
      {"later option wins", {"--runnel-runtime=missing", "--RUNNEL-RUNTIME", "other"}, "other", {}},
      {"console removed", {"--runnel-console", "--debug"}, "runtime", {"--debug"}},
  };
  for (const char* dir : {"runtime", "other", "--runnel-console"}) MakeRuntime(app_ / dir);
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record_);
    const LaunchResult result = Run(c.arguments);
    EXPECT_FALSE(result.messageShown) << result.text;
    EXPECT_EQ(7, result.exitCode);
    const Record record = ReadRecord(record_);
    ASSERT_TRUE(record.present);
    EXPECT_EQ(Expected(c.surviving), record.arguments);
    EXPECT_EQ(Text(app_ / c.runtime), record.values.at("env RUNNEL_RUNTIME"));
  }
}

TEST_F(LauncherTest, AbsoluteRuntimeIsNormalisedAndNeverTakenFromTheCurrentDirectory) {
  const fs::path elsewhere = MakeRuntime(root_ / "elsewhere");
  MakeRuntime(work_ / "elsewhere");  // a decoy under the current directory
  const fs::path spelled = root_ / "app" / ".." / "elsewhere";
  const LaunchResult result = Run({"--runnel-runtime=" + Text(spelled)});
  EXPECT_EQ(7, result.exitCode) << result.text;
  EXPECT_EQ(Text(elsewhere), ReadRecord(record_).values.at("env RUNNEL_RUNTIME"));
}

TEST_F(LauncherTest, RelativeRuntimeFallsBackToTheCurrentDirectory) {
  const fs::path local = MakeRuntime(work_ / "localrt");
  const LaunchResult result = Run({"--runnel-runtime", "localrt"});
  EXPECT_EQ(7, result.exitCode) << result.text;
  EXPECT_EQ(Text(local), ReadRecord(record_).values.at("env RUNNEL_RUNTIME"));

  // Beside the program wins when both exist.
  const fs::path beside = MakeRuntime(app_ / "localrt");
  EXPECT_EQ(7, Run({"--runnel-runtime", "localrt"}).exitCode);
  EXPECT_EQ(Text(beside), ReadRecord(record_).values.at("env RUNNEL_RUNTIME"));
}

TEST_F(LauncherTest, SecondLibraryNameIsUsedWhenTheFirstIsAbsent) {
  MakeRuntime(app_ / "runtime", STANDIN_RUNTIME, kSecondaryLibrary);
  const LaunchResult result = Run({"--debug"});
  EXPECT_FALSE(result.messageShown) << result.text;
  EXPECT_EQ(7, result.exitCode);
  EXPECT_EQ(Expected({"--debug"}), ReadRecord(record_).arguments);
}

// Every start-up failure: its message in a box captioned "Sluicegate" and exit code 1.
TEST_F(LauncherTest, FailureMessages) {
  const std::string sep(1, kSeparator);
  const std::string defaultRuntime = Text(app_) + sep + "runtime";
  struct FailureCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;
  };
  const fs::path empty = root_ / "empty";
  fs::create_directories(empty);
  MakeRuntime(root_ / "nomain", STANDIN_NO_MAIN, kPrimaryLibrary);
  MakeRuntime(root_ / "brokendep", STANDIN_NEEDS_DEP, kPrimaryLibrary);
  const std::string tooLong(5000, 'r');

  const std::vector<FailureCase> cases = {
      {"missing runtime directory", {}, "Missing runtime directory:" + std::string(kLineBreak) + defaultRuntime},
      {"missing runtime directory named", {"--runnel-runtime=nowhere"},
       "Missing runtime directory:" + std::string(kLineBreak) + Text(app_) + sep + "nowhere"},
      {"no library", {"--runnel-runtime", Text(empty)},
       std::string("Missing ") + kPrimaryLibrary + " in runtime:" + kLineBreak + Text(empty)},
      {"no Py_Main", {"--runnel-runtime", Text(root_ / "nomain")},
       std::string("Py_Main is missing in ") + kPrimaryLibrary},
      {"runtime path does not resolve", {"--runnel-runtime=" + tooLong},
       "Cannot resolve runtime directory"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record_);
    const LaunchResult result = Run(c.arguments);
    EXPECT_EQ(1, result.exitCode);
    EXPECT_TRUE(result.messageShown);
    EXPECT_EQ("Sluicegate", result.caption);
    EXPECT_EQ(c.message, result.text);
    EXPECT_FALSE(fs::exists(record_)) << "the runtime must not have run";
  }

  // A library whose own dependency is missing: the system's reason follows the directory.
  SCOPED_TRACE("library does not load");
  const LaunchResult result = Run({"--runnel-runtime", Text(root_ / "brokendep")});
  EXPECT_EQ(1, result.exitCode);
  EXPECT_EQ("Sluicegate", result.caption);
  const std::string head = std::string("Cannot load ") + kPrimaryLibrary + " from:" + kLineBreak +
                           Text(root_ / "brokendep");
  EXPECT_EQ(head, result.text.substr(0, head.size()));
#ifdef _WIN32
  EXPECT_EQ(" (error 0x0000007E)", result.text.substr(head.size()));  // module not found
#else
  EXPECT_NE(std::string::npos, result.text.find("standin_dep", head.size())) << result.text;
#endif
}

#ifndef _WIN32
// With a display and a dialog tool on the path, the failure also appears in a dialog.
TEST_F(LauncherTest, FailureOpensADialogWhereADisplayExists) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  const fs::path seen = root_ / "dialog.txt";
  {
    std::ofstream tool(bin / "zenity");
    tool << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << Text(seen) << "'\n";
  }
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  const char* oldPath = std::getenv("PATH");
  const std::string savedPath = oldPath != nullptr ? oldPath : "";
  launcher_test::SetVariable("PATH", Text(bin) + ":" + savedPath);
  launcher_test::SetVariable("DISPLAY", ":71");
  const LaunchResult result = Run({});
  launcher_test::SetVariable("PATH", savedPath);
  unsetenv("DISPLAY");

  EXPECT_EQ(1, result.exitCode);
  EXPECT_EQ("Sluicegate", result.caption);  // standard error as always
  std::ifstream in(seen);
  const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("--error\n--no-markup\n--title=Sluicegate\n--text=Missing runtime directory:\n" +
                Text(app_ / "runtime") + "\n",
            args);
}
#endif

}  // namespace
