// The real program started as a user starts it, with the library missing,
// incomplete, or present. A test-only variable makes it report and dismiss
// each modal window, so the real message box comes up and is answered OK.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "subprocess.h"

namespace fs = std::filesystem;

namespace {

using ulx::testing::Subprocess;

constexpr auto kLimit = std::chrono::seconds(60);  // generous: a loaded machine, a sanitizer build

struct RunResult {
    bool timedOut = false;
    bool exited = false;
    int exitStatus = -1;  // as the shell sees it, when exited
    std::string output;   // stdout and stderr together
};

// Runs the program with exactly env, in workingFolder; past the limit it is
// killed (by the Subprocess destructor) and reported as timed out.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& env,
                     const std::string& workingFolder, std::chrono::milliseconds limit) {
    Subprocess child({program}, Subprocess::Options{{}, env, workingFolder, true});
    RunResult result;
    const std::optional<int> status = child.Finish(static_cast<int>(limit.count()));
    result.output = child.Stdout();
    if (!status) {
        result.timedOut = true;
        return result;
    }
    result.exited = child.ExitedNormally();
    if (result.exited) result.exitStatus = *status;
    return result;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class StartupBindingTest : public ::testing::Test {
protected:
    fs::path root;

    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "ulxapp-start-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        fs::create_directories(root / "runtime");
        fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // A copy of the program in a folder of its own, with the given library
    // file (or none) beside it.
    fs::path InstallCopy(const std::string& folder, const char* library) {
        const fs::path dir = root / folder;
        fs::create_directories(dir);
        fs::copy_file(ULXREADERAPP_PATH, dir / "ULXReaderAPP");
        if (library != nullptr) fs::copy_file(library, dir / "libULXReader.so");
        return dir / "ULXReaderAPP";
    }

    // No loader search path of any kind: only the program's folder and the
    // system's own library folders can supply the library.
    std::vector<std::string> Environment() const {
        std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen", "ULXREADERAPP_AUTO_DISMISS=1",
                                     "XDG_RUNTIME_DIR=" + (root / "runtime").string(), "HOME=" + root.string(),
                                     "PATH=/usr/bin:/bin"};
        for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* v = std::getenv(pass)) env.push_back(std::string(pass) + "=" + v);
        }
        return env;
    }

    static void ExpectOneFailureBox(const RunResult& r, const std::string& missing) {
        ASSERT_FALSE(r.timedOut) << r.output;
        ASSERT_TRUE(r.exited) << r.output;
        EXPECT_EQ(r.exitStatus, 255) << r.output;  // exit code -1
        EXPECT_EQ(Count(r.output, "ULXReaderAPP message box: "), 1) << r.output;
        EXPECT_NE(r.output.find("ULXReaderAPP message box: Load ULXReader.DLL failed! func<" + missing +
                                "> cann't be load!\n"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(Count(r.output, "ULXReaderAPP window: "), 0) << r.output;
    }
};

TEST_F(StartupBindingTest, WithoutTheLibraryOneBoxNamesTheFirstFunction) {
    const fs::path program = InstallCopy("app", nullptr);
    // The working folder holds a library; it must not be picked up from there.
    const fs::path planted = root / "cwd";
    fs::create_directories(planted);
    fs::copy_file(ULXREADER_LIBRARY_PATH, planted / "libULXReader.so");

    ExpectOneFailureBox(RunProgram(program.string(), Environment(), planted.string(), kLimit), "ULX_GetVersion");
}

TEST_F(StartupBindingTest, WithALibraryLackingTwoFunctionsTheBoxNamesExecuteCmd) {
    const fs::path program = InstallCopy("app", PARTIAL_LIBRARY_PATH);
    ExpectOneFailureBox(RunProgram(program.string(), Environment(), root.string(), kLimit), "ULX_ExecuteCmd");
}

TEST_F(StartupBindingTest, WithTheRealLibraryTheWindowOpens) {
    const RunResult r = RunProgram(ULXREADERAPP_PATH, Environment(), root.string(), kLimit);
    ASSERT_FALSE(r.timedOut) << r.output;
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(Count(r.output, "ULXReaderAPP message box: "), 0) << r.output;
    EXPECT_EQ(Count(r.output, "ULXReaderAPP window: ULXReaderAPP | UlxReaderDLL(01.40)\n"), 1) << r.output;
}

}  // namespace
