#include "lib/qvo_mgmt/exception_handler/mini_dumper.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/win32/dbghelp.h"
#include "platform/win32/fixed_text.h"
#include "platform/win32/modules.h"
#include "platform/places/places.h"

namespace qvo {

namespace {

const char* program = "";
char dump_folder[PATH_MAX];
char journal_file[PATH_MAX];
char log_file[PATH_MAX];
std::atomic<unsigned> dump_sequence{0};

struct code_name {
    DWORD code;
    const char* name;
};

constexpr code_name code_names[] = {
    {0x80000001, "Guard page fault"},
    {0x80000002, "Data type misalignment"},
    {0x80000003, "Breakpoint"},
    {0x80000004, "Single step"},
    {0xC0000005, "Access violation"},
    {0xC0000006, "In-page error"},
    {0xC0000008, "Invalid handle"},
    {0xC000001D, "Illegal instruction"},
    {0xC0000025, "Non-continuable exception"},
    {0xC0000026, "Invalid disposition"},
    {0xC000008C, "Array bounds exceeded"},
    {0xC000008D, "Denormal operand"},
    {0xC000008E, "Divide by zero"},
    {0xC0000094, "Divide by zero"},
    {0xC000008F, "Inexact result"},
    {0xC0000090, "Invalid operation"},
    {0xC0000091, "Overflow fault"},
    {0xC0000095, "Overflow fault"},
    {0xC0000092, "Stack check fault"},
    {0xC0000093, "Underflow fault"},
    {0xC0000096, "Privileged instruction encountered"},
    {0xC00000FD, "Stack overflow"},
    {0xC000013A, "Control-c break"},
};

// Message and line buffers; JSON text content escaped on the way in.
struct text : win32::fixed_text<2048> {
    using fixed_text::operator<<;
    text& json(const char* s) {
        for (; s && *s; ++s) {
            const unsigned char c = static_cast<unsigned char>(*s);
            if (c == '"' || c == '\\') {
                const char escaped[3] = {'\\', static_cast<char>(c), '\0'};
                *this << escaped;
            } else if (c < 0x20) {
                *this << "\\u00";
                number(c, 16, 2);
            } else {
                const char plain[2] = {static_cast<char>(c), '\0'};
                *this << plain;
            }
        }
        return *this;
    }
};

void copy_path(char* out, const std::filesystem::path& path) {
    const std::string s = path.string();
    if (s.size() >= PATH_MAX) {
        out[0] = '\0';
        return;
    }
    std::memcpy(out, s.c_str(), s.size() + 1);
}

// "2026-12-17T18:00:00.123Z" from the real-time clock, without the C library's
// time conversion (not async-signal-safe).
void add_timestamp(text& out) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::int64_t days = now.tv_sec / 86400;
    const std::int64_t seconds = now.tv_sec % 86400;
    days += 719468;
    const std::int64_t era = days / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2);
    out.number(static_cast<std::uint64_t>(year), 10, 4) << "-";
    out.number(static_cast<std::uint64_t>(month), 10, 2) << "-";
    out.number(static_cast<std::uint64_t>(day), 10, 2) << "T";
    out.number(static_cast<std::uint64_t>(seconds / 3600), 10, 2) << ":";
    out.number(static_cast<std::uint64_t>(seconds / 60 % 60), 10, 2) << ":";
    out.number(static_cast<std::uint64_t>(seconds % 60), 10, 2) << ".";
    out.number(static_cast<std::uint64_t>(now.tv_nsec / 1000000), 10, 3) << "Z";
}

void write_all(int fd, const text& t) {
    std::size_t done = 0;
    while (done < t.size) {
        const ssize_t n = ::write(fd, t.data + done, t.size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void append_to(const char* path, const text& line, bool lock) {
    if (!path[0]) return;
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    if (lock) ::flock(fd, LOCK_EX);
    write_all(fd, line);
    ::close(fd);
}

void log_fatal(const text& message) {
    text line;
    add_timestamp(line);
    line << " FATAL exception_handler - " << message.data << "\n";
    if (log_file[0])
        append_to(log_file, line, false);
    else
        write_all(STDERR_FILENO, line);
}

void report_event(const text& message) {
    text line;
    line << "{\"time\":\"";
    add_timestamp(line);
    line << "\",\"source\":\"";
    line.json(program) << "\",\"type\":\"error\",\"type_code\":1,\"category\":0,\"id\":";
    line.number(0xC0000001u, 10, 1) << ",\"strings\":[\"exception_handler\",\"";
    line.json(message.data) << "\"],\"data\":\"\"}\n";
    append_to(journal_file, line, true);
}

LONG write_dump(EXCEPTION_POINTERS* pointers, text& message) {
    HMODULE library = LoadLibraryA("DBGHELP.DLL");
    if (!library) {
        message << "Can't create mini-dump file: Unable to locate "
                << "DBGHELP.DLL"
                << ".";
        return 0;
    }
    using write_dump_fn = BOOL (*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                   MINIDUMP_EXCEPTION_INFORMATION*, void*, void*);
    auto write = reinterpret_cast<write_dump_fn>(GetProcAddress(library, "MiniDumpWriteDump"));
    if (!write) {
        message << "Can't create mini-dump file: The "
                << "DBGHELP.DLL"
                << " located is too old.";
        return 0;
    }
    text path;
    path << dump_folder << "/" << program << "-";
    path.number(GetCurrentProcessId(), 10, 1) << "-";
    path.number(dump_sequence.fetch_add(1), 10, 1) << ".dmp";
    const int fd =
        dump_folder[0]
            ? ::open(path.data, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
            : -1;
    if (fd < 0) {
        const int error = dump_folder[0] ? errno : ENOENT;
        message << "Failed to create mini-dump file '" << path.data << "' (error ";
        message.hex(static_cast<unsigned>(error)) << ").";
        return 0;
    }
    MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), pointers, FALSE};
    LONG result = 0;
    if (write(GetCurrentProcess(), GetCurrentProcessId(),
              reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)), MiniDumpWithDataSegs, &info,
              nullptr, nullptr) == 1) {
        message << "Saved mini-dump file to '" << path.data << "'. ";
        result = 1;
    } else {
        message << "Unable to write mini-dump file to '" << path.data << "' (error ";
        message.hex(static_cast<unsigned>(errno)) << ").";
    }
    ::close(fd);
    return result;
}

}  // namespace

mini_dumper::mini_dumper(const char* program_name) {
    program = ::strdup(program_name ? program_name : "");
    try {
        const std::filesystem::path state = platform::state_dir();
        const std::filesystem::path folder = state / "crash-dumps";
        if (!platform::ensure_private_dir(folder)) copy_path(dump_folder, folder);
        copy_path(journal_file, state / "eventlog.jsonl");
    } catch (const std::exception&) {
        dump_folder[0] = journal_file[0] = '\0';
    }
    win32::prepare_crash_report();
    SetUnhandledExceptionFilter(&mini_dumper::top_level_exception_filter);
}

LONG mini_dumper::top_level_exception_filter(EXCEPTION_POINTERS* pointers) {
    const DWORD code =
        pointers && pointers->ExceptionRecord ? pointers->ExceptionRecord->ExceptionCode : 0;
    text message;
    message << exception_name(code) << " (0x";
    message.hex(code) << ") in " << program << ". ";
    const LONG result = write_dump(pointers, message);
    log_fatal(message);
    report_event(message);
    return result;
}

void mini_dumper::set_log_file(const std::filesystem::path& file) {
    copy_path(log_file, file);
}

const char* mini_dumper::exception_name(DWORD code) {
    for (const auto& entry : code_names)
        if (entry.code == code) return entry.name;
    return "Unknown exception";
}

std::filesystem::path mini_dumper::dump_dir() {
    return dump_folder;
}

}  // namespace qvo
