#include "platform/win32/dbghelp.h"

#include <execinfo.h>
#include <unistd.h>

#include <cstdint>

#include "platform/win32/fixed_text.h"

namespace {

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

BOOL MiniDumpWriteDump(HANDLE, DWORD process_id, HANDLE file, MINIDUMP_TYPE,
                       MINIDUMP_EXCEPTION_INFORMATION* exception, void*, void*) {
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(file));
    if (fd < 0) return FALSE;
    qvo::win32::fixed_text<512> text;
    text << "crash report\nprocess: ";
    text.number(process_id, 10);
    if (exception) {
        text << "\nthread: ";
        text.number(exception->ThreadId, 10);
        if (exception->ExceptionPointers && exception->ExceptionPointers->ExceptionRecord) {
            const EXCEPTION_RECORD* record = exception->ExceptionPointers->ExceptionRecord;
            text << "\nexception code: 0x";
            text.hex(record->ExceptionCode);
            text << "\nexception address: 0x";
            text.hex(reinterpret_cast<std::uintptr_t>(record->ExceptionAddress));
        }
    }
    text << "\nstack:\n";
    if (!write_all(fd, text.data, text.size)) return FALSE;
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, fd);
    return TRUE;
}

namespace qvo::win32 {

void prepare_crash_report() {
    void* frame[1];
    backtrace(frame, 1);
}

}  // namespace qvo::win32
