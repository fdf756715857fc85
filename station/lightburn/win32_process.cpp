/*
 * Runs a child process to its end or its time-out and hands back what it wrote. run_hidden makes
 * two pipes, starts the child with their write ends, lets one PipeReader thread per pipe collect
 * the bytes, waits for the process and then for the readers. OwnedHandle closes the handles on
 * every return path, and failures come back as text in ProcessRun::error rather than as
 * exceptions. The order matters: the parent's write ends must be closed before the readers can see
 * an end, and the readers must be done before their data is moved out.
 */
#include "lightburn/win32_process.h"

#include "lightburn/keys.h"
#include "lightburn/scripts.h"

#ifndef NOMINMAX
#  define NOMINMAX
#endif
#include <windows.h>

#include <charconv>
#include <cmath>

std::wstring wide_of(const std::string& utf8)
{
    // A length of 0 is an error to the conversion call, so empty text returns early.
    if (utf8.empty()) return {};
    // This first call only measures. With an explicit length no terminator is counted, so n fits
    // exactly: "é", two bytes in UTF-8, gives 1.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string utf8_of(const std::wstring& wide)
{
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

namespace {

std::string system_error(DWORD code)
{
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own buffer through this argument,
    // hence the cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone,
    // as no arguments are passed.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = text ? trim_blanks(utf8_of(text)) : std::string();
    if (text) LocalFree(text);
    return "[WinError " + std::to_string(code) + "] " + message;
}

// Closes a handle however the run ends.
struct OwnedHandle {
    HANDLE h = nullptr;
    OwnedHandle() = default;
    // CreateFileW fails with INVALID_HANDLE_VALUE, CreateThread with null; both become null here,
    // so one test covers them.
    explicit OwnedHandle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { reset(); }
    void reset()
    {
        if (h) CloseHandle(h);
        h = nullptr;
    }
};

// Drains one pipe on its own thread, so a child that fills one pipe while
// the other is not read can't stall.
struct PipeReader {
    HANDLE pipe = nullptr;
    std::string data;

    // Ends when ReadFile fails, which happens once every write end of the pipe is closed or the
    // read is cancelled.
    static DWORD WINAPI run(void* self)
    {
        auto* r = static_cast<PipeReader*>(self);
        char buf[4096];
        DWORD got = 0;
        while (ReadFile(r->pipe, buf, sizeof buf, &got, nullptr) && got > 0) r->data.append(buf, got);
        return 0;
    }
};

bool make_pipe(OwnedHandle& read_end, OwnedHandle& write_end)
{
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0)) return false;
    read_end.h = r;
    write_end.h = w;
    // Both ends were created inheritable; the read end stays with the parent.
    return SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0) != FALSE;
}

} // namespace

ProcessRun run_hidden(const std::vector<std::string>& args, double timeout)
{
    ProcessRun run;
    OwnedHandle out_read, out_write, err_read, err_write;
    if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) {
        run.error = system_error(GetLastError());
        return run;
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    OwnedHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));

    // Only these three handles go to the child.
    HANDLE inherit[3] = {nul.h, out_write.h, err_write.h};
    // Without NUL the list starts at its second entry and holds two handles, so no null handle is
    // in it.
    const DWORD inherit_count = nul.h ? 3 : 2;
    SIZE_T attr_size = 0;
    // Expected to fail: it only reports the size the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<char> attr_buf(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) {
        run.error = system_error(GetLastError());
        return run;
    }
    UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, nul.h ? inherit : inherit + 1,
                              inherit_count * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul.h;
    si.StartupInfo.hStdOutput = out_write.h;
    si.StartupInfo.hStdError = err_write.h;
    si.lpAttributeList = attrs;

    // CreateProcessW may write into the command line, so it gets a modifiable buffer.
    std::wstring command = wide_of(windows_command_line(args));
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                        &si.StartupInfo, &pi);
    // Saved at once, since the cleanup calls below may overwrite it.
    const DWORD start_error = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    // The child holds its own copies; ours would keep the pipes from ending.
    out_write.reset();
    err_write.reset();
    nul.reset();
    if (!started) {
        run.error = system_error(start_error);
        return run;
    }
    OwnedHandle process(pi.hProcess), main_thread(pi.hThread);

    PipeReader out{out_read.h, {}}, err{err_read.h, {}};
    OwnedHandle out_thread(CreateThread(nullptr, 0, &PipeReader::run, &out, 0, nullptr));
    OwnedHandle err_thread(CreateThread(nullptr, 0, &PipeReader::run, &err, 0, nullptr));

    // Rounded up, so 0.0004 s still waits 1 ms; a negative time-out becomes 0.
    const double ms = std::ceil(timeout * 1000.0);
    if (WaitForSingleObject(process.h, DWORD(ms > 0 ? ms : 0)) == WAIT_TIMEOUT) {
        TerminateProcess(process.h, 1);
        // TerminateProcess returns before the process is gone. exit_code stays -1 on this path.
        WaitForSingleObject(process.h, 5000);
        char secs[32];
        // Shortest form: 20.0 is written as "20".
        const auto end = std::to_chars(secs, secs + sizeof secs, timeout).ptr;
        run.error = "timed out after " + std::string(secs, end) + " seconds";
    } else {
        DWORD code = 0;
        GetExitCodeProcess(process.h, &code);
        run.exit_code = int(code);
    }
    // A grandchild could still hold the pipes open: don't wait on it forever.
    for (HANDLE t : {out_thread.h, err_thread.h}) {
        if (t && WaitForSingleObject(t, 2000) == WAIT_TIMEOUT) {
            CancelSynchronousIo(t);
            // The thread writes into a PipeReader on this stack frame, so the function can't
            // return before it ends.
            WaitForSingleObject(t, INFINITE);
        }
    }
    // Output collected before a time-out is returned too.
    run.out = std::move(out.data);
    run.err = std::move(err.data);
    return run;
}
