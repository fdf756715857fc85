#include "wine/fake_lightburn.h"

#include "lightburn/scripts.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

std::string utf8(const std::wstring& w)
{
    if (w.empty()) return {};
    // The first call only measures. With an explicit length no closing null is counted, so n is
    // exactly the size of the text; a length of 0 would make the call fail, hence the early
    // return.
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring program_dir()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    // The + 1 keeps the backslash, so a file name can be appended directly.
    return p.substr(0, p.find_last_of(L"\\/") + 1);
}

std::wstring fresh_dir()
{
    // Wine hands out process ids again from run to run: a name taken by an
    // earlier run is skipped, never reused.
    static int count = 0;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    for (;;) {
        // The counter grows on each try, so a taken name isn't tried twice.
        const std::wstring dir = std::wstring(temp) + L"lbwin-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++count) + L"\\";
        if (CreateDirectoryW(dir.c_str(), nullptr)) return dir;
    }
}

namespace {

std::wstring quote(const std::wstring& arg)
{
    std::string line = windows_quote_arg(utf8(arg));
    const int n = MultiByteToWideChar(CP_UTF8, 0, line.data(), int(line.size()), nullptr, 0);
    std::wstring out(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, line.data(), int(line.size()), out.data(), n);
    return out;
}

std::string window_title(HWND h)
{
    wchar_t buf[1024];
    const int n = GetWindowTextW(h, buf, 1024);
    return utf8(std::wstring(buf, std::size_t(n > 0 ? n : 0)));
}

} // namespace

FakeLightBurn::FakeLightBurn(const std::vector<std::wstring>& options, const std::wstring& exe)
{
    events_path_ = fresh_dir() + L"events.txt";
    std::wstring command = quote(program_dir() + exe) + L" --events " + quote(events_path_);
    for (const auto& o : options) command += L" " + quote(o);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer. With no
    // program name given, the first word of that line names the program.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("can't start " + utf8(exe) + ": error " + std::to_string(GetLastError()));
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    // Starting a Wine process can take long on a busy machine.
    if (!wait_until([&] { return saw("ready"); }, 90.0)) {
        TerminateProcess(process_, 0);   // no destructor runs for a failed constructor
        WaitForSingleObject(process_, 10000);
        CloseHandle(process_);
        throw std::runtime_error(utf8(exe) + " never got ready");
    }
}

FakeLightBurn::~FakeLightBurn()
{
    if (!process_) return;
    // TerminateProcess returns before the process is gone, so the wait must follow.
    TerminateProcess(process_, 0);
    WaitForSingleObject(process_, 30000);
    CloseHandle(process_);
    // The next test must not meet this one's windows.
    wait_until([&] { return !window(MAIN_TITLE) && !window(SMALL_TITLE) && !window("LightBurn"); });
}

HWND FakeLightBurn::window(const std::string& title) const
{
    struct Search {
        DWORD pid;
        std::string title;
        HWND found = nullptr;
    } search{pid_, title};
    // A lambda that captures nothing can serve as the callback, so the search data travels through
    // the LPARAM.
    EnumWindows([](HWND h, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        if (pid == s->pid && window_title(h) == s->title) {
            s->found = h;
            return FALSE;
        }
        return TRUE;
    }, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<std::string> FakeLightBurn::events() const
{
    // A file that isn't there yet gives no lines, so polling may begin before the program writes.
    std::ifstream in(utf8(events_path_), std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> FakeLightBurn::keys_since(std::size_t from) const
{
    const auto all = events();
    std::vector<std::string> keys;
    for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].rfind("key ", 0) == 0) keys.push_back(all[i]);
    return keys;
}

bool FakeLightBurn::saw(const std::string& line) const
{
    for (const auto& e : events())
        if (e == line) return true;
    return false;
}

bool FakeLightBurn::wait_for(const std::string& line) const
{
    return wait_until([&] { return saw(line); }, 30.0);
}

LogSink LogLines::sink()
{
    // The function keeps a pointer to this object, so the LogLines must outlive whatever holds the
    // sink; the tests declare it before the desktop.
    return [this](LogLevel level, const std::string& line) {
        std::lock_guard g(lock_);
        lines_.push_back((level == LogLevel::Warning ? "WARNING " : "INFO ") + line);
    };
}

std::vector<std::string> LogLines::lines() const
{
    std::lock_guard g(lock_);
    return lines_;
}

bool LogLines::has(const std::string& text) const
{
    for (const auto& l : lines())
        if (l.find(text) != std::string::npos) return true;
    return false;
}
