// Stands in for powershell.exe in the Wine tests of the UI Automation click:
// writes its process id and the arguments it received (as the C runtime
// splits its command line) to FAKE_POWERSHELL_ARGS, NUL-separated, then
// answers as FAKE_POWERSHELL says: ok, notfound, fail (error text, exit 1) or
// sleep (never answers).
#ifndef NOMINMAX
#  define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <string>

static std::string utf8(const wchar_t* w)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
    return out;
}

int wmain(int argc, wchar_t** argv)
{
    wchar_t path[1024];
    if (GetEnvironmentVariableW(L"FAKE_POWERSHELL_ARGS", path, 1024)) {
        if (FILE* f = _wfopen(path, L"wb")) {
            const std::string pid = std::to_string(GetCurrentProcessId());
            fwrite(pid.c_str(), 1, pid.size() + 1, f);
            for (int i = 1; i < argc; ++i) {
                const std::string a = utf8(argv[i]);
                fwrite(a.c_str(), 1, a.size() + 1, f);
            }
            fclose(f);
        }
    }
    wchar_t mode[64] = L"";
    GetEnvironmentVariableW(L"FAKE_POWERSHELL", mode, 64);
    const std::wstring m = mode;
    if (m == L"ok") std::printf("OK invoke Button\r\n");
    else if (m == L"notfound") std::printf("NOTFOUND Button:Bounds | Button:Hull | Window:Live Framing\r\n");
    else if (m == L"fail") {
        std::fprintf(stderr, "FindAll : Exception calling \"FromHandle\" with \"1\" argument(s): \"Element not available\"\r\n");
        return 1;
    } else if (m == L"sleep") Sleep(120000);
    return 0;
}
