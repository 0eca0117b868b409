#include "platform/win32/event_log.h"

#include <fcntl.h>
#include <json/json.h>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

#include "platform/win32/file_store.h"
#include "platform/win32/last_error.h"
#include "platform/places/places.h"
#include "platform/win32/utc_time.h"
#include "platform/win32/wide_text.h"

namespace {

struct event_source {
    std::string name;
};

std::filesystem::path journal_path() { return qvo::platform::state_dir() / "eventlog.jsonl"; }

const char* type_text(WORD type) {
    switch (type) {
        case EVENTLOG_ERROR_TYPE: return "error";
        case EVENTLOG_WARNING_TYPE: return "warning";
        case EVENTLOG_INFORMATION_TYPE: return "information";
        case EVENTLOG_AUDIT_SUCCESS: return "audit_success";
        case EVENTLOG_AUDIT_FAILURE: return "audit_failure";
        default: return "success";
    }
}

int syslog_priority(WORD type) {
    switch (type) {
        case EVENTLOG_ERROR_TYPE:
        case EVENTLOG_AUDIT_FAILURE: return LOG_ERR;
        case EVENTLOG_WARNING_TYPE: return LOG_WARNING;
        default: return LOG_INFO;
    }
}

std::string to_hex(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}

std::vector<std::uint8_t> from_hex(const std::string& text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

bool append_line(const std::filesystem::path& file, const std::string& line) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::flock(fd, LOCK_EX) == 0;
    std::size_t done = 0;
    while (ok && done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok;
}

}  // namespace

HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR source) {
    if (server != nullptr || source == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return new event_source{qvo::win32::to_narrow(source)};
}

BOOL ReportEventW(HANDLE event_source_handle, WORD type, WORD category, DWORD event_id,
                  PSID /*user_sid*/, WORD string_count, DWORD data_size, LPCWSTR* strings,
                  LPVOID raw_data) {
    auto* source = static_cast<event_source*>(event_source_handle);
    if (!source || (string_count > 0 && !strings) || (data_size > 0 && !raw_data)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Json::Value event;
    event["time"] = qvo::platform::utc_timestamp_now();
    event["source"] = source->name;
    event["type"] = type_text(type);
    event["type_code"] = type;
    event["category"] = category;
    event["id"] = event_id;
    event["strings"] = Json::Value(Json::arrayValue);
    std::string joined;
    for (WORD i = 0; i < string_count; ++i) {
        const std::string text = strings[i] ? qvo::win32::to_narrow(strings[i]) : std::string();
        event["strings"].append(text);
        joined += (i ? " | " : "") + text;
    }
    event["data"] = to_hex(static_cast<const std::uint8_t*>(raw_data), data_size);

    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    bool written = false;
    try {
        written = append_line(journal_path(), Json::writeString(builder, event) + "\n");
    } catch (const std::exception&) {
        written = false;
    }
    syslog(LOG_USER | syslog_priority(type), "%s[%u]: %s", source->name.c_str(),
           static_cast<unsigned>(event_id), joined.c_str());
    if (!written) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    return TRUE;
}

BOOL DeregisterEventSource(HANDLE event_source_handle) {
    if (!event_source_handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete static_cast<event_source*>(event_source_handle);
    return TRUE;
}

namespace qvo::win32 {

std::vector<event_record> read_event_journal() {
    std::vector<event_record> events;
    const auto text = qvo::platform::read_whole_file(journal_path());
    if (!text) return events;
    std::istringstream lines(*text);
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(lines, line)) {
        Json::Value json;
        std::string errors;
        std::istringstream in(line);
        if (line.empty() || !Json::parseFromStream(builder, in, &json, &errors)) continue;
        event_record record;
        record.time = json["time"].asString();
        record.source = json["source"].asString();
        record.type = static_cast<WORD>(json["type_code"].asUInt());
        record.category = static_cast<WORD>(json["category"].asUInt());
        record.id = json["id"].asUInt();
        for (const auto& s : json["strings"]) record.strings.push_back(s.asString());
        record.data = from_hex(json["data"].asString());
        events.push_back(std::move(record));
    }
    return events;
}

}  // namespace qvo::win32
