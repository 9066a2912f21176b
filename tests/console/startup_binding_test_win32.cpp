// The real Windows program started as a user starts it, with the library
// missing, incomplete, or present. Its test hook reports each dialog on the
// standard error handle and dismisses it, so the real message box comes up
// and is answered OK.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "code_page.h"
#include "library_binding.h"
#include "wide_text_win32.h"

namespace fs = std::filesystem;

namespace {

constexpr DWORD kLimitMs = 60000;  // generous: Wine on a loaded machine

struct RunResult {
    bool timedOut = false;
    DWORD exitCode = 0;
    std::string output;  // the standard output and error, together
};

// Sets a variable of the test's own environment for one scope; the children
// inherit it.
class ScopedEnv {
public:
    ScopedEnv(const wchar_t* name, const std::wstring& value) : name_(name) {
        wchar_t old[32768];
        const DWORD n = GetEnvironmentVariableW(name, old, 32768);
        had_ = n > 0 && n < 32768;
        if (had_) old_.assign(old, n);
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedEnv() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const wchar_t* name_;
    bool had_ = false;
    std::wstring old_;
};

// Output goes to a file, not a pipe: Wine's helper processes inherit the
// handles and would hold a pipe open long after the program has ended.
RunResult RunProgram(const fs::path& program, const fs::path& workingFolder, const fs::path& outputFile) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    RunResult result;
    if (out == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot create " << outputFile;
        return result;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION process{};
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";
    const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        workingFolder.c_str(), &startup, &process);
    CloseHandle(out);
    if (!started) {
        ADD_FAILURE() << "cannot start " << program << ": error " << GetLastError();
        return result;
    }
    if (WaitForSingleObject(process.hProcess, kLimitMs) != WAIT_OBJECT_0) {
        result.timedOut = true;
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, kLimitMs);
    }
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::ifstream in(outputFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    result.output = text.str();
    return result;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The port list items the console should show: what the library answers,
// asked directly.
std::vector<std::string> LibraryPortItems(const fs::path& library) {
    ulxapp::LibraryApi api;
    const ulxapp::BindOutcome bound = ulxapp::LoadAndBindFrom(ulxapp::Utf8FromWide(library.wstring()), api);
    EXPECT_TRUE(bound.ok) << bound.missing;
    std::vector<std::string> items;
    if (!bound.ok) return items;
    int serial = 0, hid = 0;
    api.GetPortList(&serial, &hid);
    for (int i = 0; i < serial + hid; ++i) {
        const int entry = i < serial ? i : 100 + (i - serial);
        int port = -1;
        char text[1024] = {};
        api.GetPortAttributes(entry, &port, text);
        items.push_back(std::to_string(port) + " " + ulxapp::Cp936ToUtf8(text));
    }
    return items;
}

// COM port numbers that the prefix maps to a device of this machine.
std::vector<int> MappedComPorts() {
    std::vector<int> ports;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Wine\\Ports", 0, KEY_READ, &key) != ERROR_SUCCESS) return ports;
    for (DWORD i = 0;; ++i) {
        wchar_t name[64];
        DWORD nameLength = 64;
        DWORD type = 0;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (type == REG_SZ && _wcsnicmp(name, L"COM", 3) == 0 && name[3] >= L'1' && name[3] <= L'9') {
            ports.push_back(_wtoi(name + 3));
        }
    }
    RegCloseKey(key);
    return ports;
}

class StartupBindingTest : public ::testing::Test {
protected:
    fs::path root;

    void SetUp() override {
        wchar_t temp[MAX_PATH + 1];
        ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
        root = fs::path(temp) / ("ulxapp-start-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // A copy of the program in a folder of its own, with the given library
    // file (or none) beside it under the library's name.
    fs::path InstallCopy(const std::string& folder, const char* library) {
        const fs::path dir = root / folder;
        fs::create_directories(dir);
        fs::copy_file(ULXREADERAPP_PATH, dir / "ULXReaderAPP.exe");
        if (library != nullptr) fs::copy_file(library, dir / "ULXReader.dll");
        return dir / "ULXReaderAPP.exe";
    }

    // The windows need the tests' virtual display, which the runner of this
    // program puts in its environment; the program inherits it.
    RunResult Start(const fs::path& program, const fs::path& workingFolder) {
        wchar_t display[64] = {};
        if (GetEnvironmentVariableW(L"DISPLAY", display, 64) == 0) {
            ADD_FAILURE() << "no DISPLAY: run through tests/console/wine_run_on_display.sh";
            return {};
        }
        ScopedEnv dismiss(L"ULXREADERAPP_AUTO_DISMISS", L"1");
        return RunProgram(program, workingFolder, root / "output.txt");
    }

    static void ExpectOneFailureBox(const RunResult& r, const std::string& missing) {
        ASSERT_FALSE(r.timedOut) << r.output;
        EXPECT_EQ(static_cast<int>(r.exitCode), -1) << r.output;
        EXPECT_EQ(Count(r.output, "ULXReaderAPP message box: "), 1) << r.output;
        EXPECT_NE(r.output.find("ULXReaderAPP message box: Load ULXReader.DLL failed! func<" + missing +
                                "> cann't be load!\n"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(Count(r.output, "ULXReaderAPP window: "), 0) << r.output;
    }
};

TEST_F(StartupBindingTest, NeitherTheCurrentFolderNorPathSuppliesTheLibrary) {
    const fs::path program = InstallCopy("app", nullptr);
    // A plain-name load would take either of these copies.
    const fs::path planted = root / "cwd";
    const fs::path onPath = root / "path";
    fs::create_directories(planted);
    fs::create_directories(onPath);
    fs::copy_file(ULXREADER_LIBRARY_PATH, planted / "ULXReader.dll");
    fs::copy_file(ULXREADER_LIBRARY_PATH, onPath / "ULXReader.dll");
    wchar_t path[32768] = {};
    GetEnvironmentVariableW(L"PATH", path, 32768);
    ScopedEnv searchPath(L"PATH", onPath.wstring() + L";" + path);

    ExpectOneFailureBox(Start(program, planted), "ULX_GetVersion");
}

TEST_F(StartupBindingTest, WithALibraryLackingTwoFunctionsTheBoxNamesExecuteCmd) {
    const fs::path program = InstallCopy("app", PARTIAL_LIBRARY_PATH);
    ExpectOneFailureBox(Start(program, root), "ULX_ExecuteCmd");
}

TEST_F(StartupBindingTest, WithTheRealLibraryTheWindowListsThePortsAndOffersAbout) {
    const fs::path program = InstallCopy("app", ULXREADER_LIBRARY_PATH);
    const RunResult r = Start(program, root);
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_EQ(Count(r.output, "ULXReaderAPP message box: "), 0) << r.output;
    EXPECT_EQ(Count(r.output, "ULXReaderAPP window: ULXReaderAPP | UlxReaderDLL(01.40)\n"), 1) << r.output;

    std::string expected, shown;
    for (const std::string& item : LibraryPortItems(program.parent_path() / "ULXReader.dll")) {
        expected += "ULXReaderAPP port: " + item + "\n";
    }
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ULXReaderAPP port: ", 0) == 0) shown += line + "\n";
    }
    EXPECT_EQ(shown, expected) << r.output;
    // The system menu ends with the About entry, which opens the About box.
    EXPECT_NE(r.output.find("ULXReaderAPP system menu: separator, &About ULXReaderAPP... (16)\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("ULXReaderAPP dialog: About ULXReaderAPP | ULXReaderAPP, Version 1.0 | "
                            "Test console for the ULXReader library | OK\n"),
              std::string::npos)
        << r.output;
    // A port the prefix maps to a pseudo-terminal is listed under its number.
    std::vector<int> mapped = MappedComPorts();
    wchar_t required[16] = {};
    if (GetEnvironmentVariableW(L"ULX_TEST_MAPPED_COM", required, 16) > 0) {
        const int com = _wtoi(required);
        EXPECT_NE(std::find(mapped.begin(), mapped.end(), com), mapped.end()) << "COM" << com << " is not mapped";
    }
    for (int com : mapped) {
        EXPECT_NE(r.output.find("ULXReaderAPP port: " + std::to_string(com) + " "), std::string::npos)
            << "COM" << com << "\n" << r.output;
    }
}

}  // namespace
