// A Win32 program that shows windows the way LightBurn does, for the tests
// that run the station's Windows code under Wine. It writes what happens to
// it (keys each window receives, windows closing, the framing mode) to an
// events file, one line each, for the tests to read.
//
// Windows: a large main window titled like LightBurn's, a smaller unowned
// LightBurn window, and on request an owned Live Framing window (Alt+R in the
// main window opens it too; F1 steps its mode; Esc closes it unless told to
// ignore Esc) and an owned message box. With --only-window it shows one
// window of another program instead (a folder window named LightBurn), with
// --framing an owned window of that program too. The tests run it as
// LightBurn.exe, and under other file names as other programs.
//
// Options: --events PATH  --main-title T  --no-small  --framing
//   --framing-title T  --stubborn  --message-box  --reshow N  --minimized
//   --only-window T  --size W H
#ifndef NOMINMAX
#  define NOMINMAX
#endif
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Options {
    std::wstring events;
    std::wstring main_title = L"LightBurn 2.0.03 - JCZFiber (USB-Lite)";
    bool small = true;
    bool framing = false;
    std::wstring framing_title = L"Live Framing";
    bool stubborn = false;
    bool message_box = false;
    int reshow = 0;
    bool minimized = false;
    std::wstring only_window;
    int width = 1100, height = 760;
};

Options opt;
FILE* events = nullptr;
HWND main_window = nullptr;
HWND framing_window = nullptr;
const wchar_t* const MODES[] = {L"bounds", L"hull", L"contour"};
int mode = 0;
int hidden_ticks = 0;

constexpr UINT_PTR OPEN_FRAMING_TIMER = 1;
constexpr UINT_PTR RESHOW_TIMER = 2;
constexpr UINT SHOW_MESSAGE_BOX = WM_APP + 1;

void record(const wchar_t* format, ...)
{
    if (!events) return;
    wchar_t line[512];
    va_list args;
    va_start(args, format);
    const int n = _vsnwprintf(line, 511, format, args);
    va_end(args);
    line[n >= 0 && n < 511 ? n : 511] = L'\0';
    char utf8[2048];
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof utf8, nullptr, nullptr);
    if (bytes > 1) fwrite(utf8, 1, std::size_t(bytes - 1), events);
    fputc('\n', events);
    fflush(events);
}

const wchar_t* tag_of(HWND h)
{
    auto* tag = reinterpret_cast<const wchar_t*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    return tag ? tag : L"?";
}

HWND make_window(const wchar_t* tag, const std::wstring& title, int x, int y, int w, int h, HWND owner)
{
    HWND win = CreateWindowExW(0, L"FakeLightBurn", title.c_str(), WS_OVERLAPPEDWINDOW, x, y, w, h, owner,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(win, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tag));
    return win;
}

void open_framing()
{
    if (framing_window) return;
    framing_window = make_window(L"framing", opt.framing_title, 200, 200, 360, 220, main_window);
    ShowWindow(framing_window, SW_SHOW);
    SetForegroundWindow(framing_window);
    record(L"opened framing");
}

LRESULT CALLBACK window_proc(HWND h, UINT msg, WPARAM w, LPARAM l)
{
    switch (msg) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP: {
        const bool down = msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN;
        record(L"key %ls %ls %d %d", tag_of(h), down ? L"down" : L"up", int(w), int((l >> 24) & 1));
        if (down && h == main_window && w == 'R' && (GetKeyState(VK_MENU) & 0x8000))
            SetTimer(main_window, OPEN_FRAMING_TIMER, 100, nullptr);   // LightBurn takes a moment
        if (down && h == framing_window && w == VK_F1) {
            mode = (mode + 1) % 3;
            record(L"mode %ls", MODES[mode]);
        }
        if (down && h == framing_window && w == VK_ESCAPE && !opt.stubborn) {
            record(L"closed framing esc");
            DestroyWindow(h);
        }
        return 0;   // no menu mnemonics, no Alt menu
    }
    case WM_SYSCHAR:
        return 0;
    case WM_TIMER:
        if (w == OPEN_FRAMING_TIMER) {
            KillTimer(h, w);
            open_framing();
        } else if (w == RESHOW_TIMER && opt.reshow > 0) {
            // LightBurn shows its window again a moment after it was hidden.
            if (IsWindowVisible(main_window)) {
                hidden_ticks = 0;
            } else if (++hidden_ticks >= 3) {
                ShowWindow(main_window, SW_SHOWNOACTIVATE);
                --opt.reshow;
                hidden_ticks = 0;
                record(L"reshown main");
            }
        }
        return 0;
    case SHOW_MESSAGE_BOX: {
        const int answer = MessageBoxW(main_window, L"The laser is not connected.", L"LightBurn", MB_OKCANCEL);
        record(L"closed messagebox %d", answer);
        return 0;
    }
    case WM_CLOSE:
        record(L"closed %ls close", tag_of(h));
        DestroyWindow(h);
        return 0;
    case WM_DESTROY:
        if (h == framing_window) framing_window = nullptr;
        if (h == main_window) PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(h, msg, w, l);
}

bool parse_options()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        auto next = [&]() -> std::wstring { return i + 1 < argc ? argv[++i] : L""; };
        if (a == L"--events") opt.events = next();
        else if (a == L"--main-title") opt.main_title = next();
        else if (a == L"--no-small") opt.small = false;
        else if (a == L"--framing") opt.framing = true;
        else if (a == L"--framing-title") opt.framing_title = next();
        else if (a == L"--stubborn") opt.stubborn = true;
        else if (a == L"--message-box") opt.message_box = true;
        else if (a == L"--reshow") opt.reshow = _wtoi(next().c_str());
        else if (a == L"--minimized") opt.minimized = true;
        else if (a == L"--only-window") opt.only_window = next();
        else if (a == L"--size") {
            opt.width = _wtoi(next().c_str());
            opt.height = _wtoi(next().c_str());
        } else return false;
    }
    LocalFree(argv);
    return true;
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    if (!parse_options()) return 2;
    if (!opt.events.empty()) events = _wfopen(opt.events.c_str(), L"ab");

    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"FakeLightBurn";
    RegisterClassW(&wc);

    if (!opt.only_window.empty()) {
        main_window = make_window(L"folder", opt.only_window, 40, 40, opt.width, opt.height, nullptr);
        ShowWindow(main_window, SW_SHOWNOACTIVATE);
        if (opt.framing) open_framing();
    } else {
        main_window = make_window(L"main", opt.main_title, 0, 0, 1000, 700, nullptr);
        ShowWindow(main_window, opt.minimized ? SW_SHOWMINNOACTIVE : SW_SHOW);
        if (opt.small) ShowWindow(make_window(L"small", L"Camera Control - LightBurn", 60, 60, 320, 240, nullptr), SW_SHOWNOACTIVATE);
        if (opt.framing) open_framing();
        if (opt.message_box) PostMessageW(main_window, SHOW_MESSAGE_BOX, 0, 0);
        SetTimer(main_window, RESHOW_TIMER, 100, nullptr);
    }
    record(L"ready");

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
