// The Windows event log, kept here as a journal file: each reported event is
// one JSON line in "eventlog.jsonl" of the state folder
//   {"time":"2026-12-17T18:00:00.123Z","source":"...","type":"error","type_code":1,
//    "category":0,"id":1000,"strings":["..."],"data":"00ff"}
// and is also sent to syslog. Appends hold an exclusive flock on the journal,
// so lines from several processes never interleave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/win32_types.h"

inline constexpr WORD EVENTLOG_SUCCESS = 0x0000;
inline constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
inline constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
inline constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

// Registers an event source on the local machine (`server` must be null);
// returns null with ERROR_INVALID_PARAMETER for a remote server or no source.
HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR source);
// Writes one event. FALSE with GetLastError() set when the journal cannot be written.
BOOL ReportEventW(HANDLE event_source, WORD type, WORD category, DWORD event_id, PSID user_sid,
                  WORD string_count, DWORD data_size, LPCWSTR* strings, LPVOID raw_data);
BOOL DeregisterEventSource(HANDLE event_source);

namespace qvo::win32 {

struct event_record {
    std::string time;
    std::string source;
    WORD type = 0;
    WORD category = 0;
    DWORD id = 0;
    std::vector<std::string> strings;
    std::vector<std::uint8_t> data;
};

// Every event in the journal, oldest first. A torn last line (a writer that
// died mid-append) is skipped.
std::vector<event_record> read_event_journal();

}  // namespace qvo::win32
