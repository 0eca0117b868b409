// The media-event-log object's reads and writes.
#include "kbl/nmx_mel_handle.h"

#include <cerrno>
#include <cstdlib>
#include <new>
#include <vector>

#include "kbl/error_table.h"
#include "kbl/mel_xml.h"
#include "kbl/nmx_handle.h"
#include "kbl/requests.h"

namespace kbl {
namespace {

constexpr std::uint32_t a_ignore = 176, a_persist = 177, a_pretty = 178;
const std::uint16_t group_1[] = {1, a_ignore, a_persist, a_pretty, 0};
const std::uint16_t* const mel_rows[] = {group_1};

void mel_tables_free() {
    release_kind_tables(nmx_mel_tables());
}

constexpr std::uint64_t err_incompatible = 63, err_transfer = 64;

// The device's ioctl lock for the length of a write.
class lock_hold {
public:
    explicit lock_hold(nmx_handle& d) : d_(d) {}
    std::uint64_t take(qvo_error* error) {
        const std::uint64_t code = d_.acquire_ioctl_lock(error);
        held_ = code == 0;
        return code;
    }
    ~lock_hold() {
        if (held_) d_.release_ioctl_lock(nullptr);
    }

private:
    nmx_handle& d_;
    bool held_ = false;
};

}  // namespace

kind_tables& nmx_mel_tables() {
    static kind_tables tables;
    return tables;
}

bool nmx_mel_tables_init() {
    return init_kind_tables(nmx_mel_tables(), mel_rows, std::size(mel_rows), mel_tables_free);
}

nmx_mel_handle* as_nmx_mel_handle(handle_base* h) {
    return handle_base::is_live(h) ? dynamic_cast<nmx_mel_handle*>(h) : nullptr;
}

std::uint64_t nmx_mel_handle::create(nmx_mel_handle** out, qvo_error* error) {
    *out = new (std::nothrow) nmx_mel_handle();
    return *out ? 0 : set_error(err_no_memory, error);
}

std::uint64_t nmx_mel_handle::open(qvo_error* error) {
    return set_error(err_no_interface, error);
}
std::uint64_t nmx_mel_handle::close(qvo_error* error) {
    return set_error(err_no_interface, error);
}
bool nmx_mel_handle::is_open(qvo_error* error) {
    set_error(err_no_interface, error);
    return false;
}

std::uint64_t nmx_mel_handle::attribute_group(std::uint32_t attribute, std::uint16_t* group,
                                              qvo_error* error) {
    return kind_attribute_group(nmx_mel_tables(), attribute, group, error);
}

std::uint64_t nmx_mel_handle::set_u8(std::uint32_t attribute, std::uint8_t value,
                                     qvo_error* error) {
    clear_error(error);
    switch (attribute) {
        case a_ignore: ignore_incompatibility_ = value != 0; return 0;
        case a_persist: persist_to_device_ = value != 0; return 0;
        case a_pretty: pretty_print_ = value != 0; return 0;
        default: return handle_base::set_u8(attribute, value, error);
    }
}

void nmx_mel_handle::drop() {
    xml_.reset();
    xml_is_null_ = false;
    raw_.reset();
    raw_length_ = 0;
}

std::uint64_t nmx_mel_handle::read_from_nmx(handle_base* device, qvo_error* error) {
    drop();
    clear_error(error);
    nmx_handle* d = as_nmx_handle(device);
    if (!d) return set_error(err_invalid_handle, error);
    if (std::uint64_t code = d->open(error)) return code;
    std::uint32_t length = 0;
    raw_.reset(mel_get_log(d->device_handle(), &length));
    const int err = errno;
    d->close(nullptr);
    if (!raw_) return error_from_errno(err ? err : EIO, error);
    raw_length_ = length;
    return 0;
}

std::uint64_t nmx_mel_handle::read_from_xml(const char* text) {
    drop();
    xml_.emplace(text ? text : "");
    xml_is_null_ = text == nullptr;
    return 0;
}

std::uint64_t nmx_mel_handle::write_to_nmx(handle_base* device, qvo_error* error) {
    if (!xml_) return err_invalid_input;
    nmx_handle* d = as_nmx_handle(device);
    if (!d) return set_error(err_invalid_handle, error);
    lock_hold lock(*d);
    if (std::uint64_t code = lock.take(error)) return code;
    std::vector<mel_injection> plan;
    if (!xml_is_null_) {
        TiXmlDocument doc;
        doc.Parse(xml_->c_str());
        if (doc.Error()) return set_error(err_invalid_input, error);
        const TiXmlElement* log = uzdv_mel_find_log_element(doc);
        if (!log && ignore_incompatibility_) return set_error(err_invalid_input, error);
        if (!ignore_incompatibility_ && uzdv_mel_compatability_check(d->device_handle(), log) != 0)
            return set_error(err_incompatible, error);
        if (uzdv_mel_plan_playback(log, &plan) != 0) return set_error(err_transfer, error);
    }
    ioctl_nr7(d->device_handle());
    if (uzdv_mel_inject_plan(d->device_handle(), plan) != 0) return set_error(err_transfer, error);
    if (persist_to_device_ && ioctl_nr6(d->device_handle(), 0) != 0)
        return set_error(err_transfer, error);
    return 0;
}

std::uint64_t nmx_mel_handle::write_to_xml(const char** text, qvo_error* error) {
    if (xml_) {
        *text = xml_is_null_ ? nullptr : xml_->c_str();
        return 0;
    }
    if (!raw_) return err_invalid_input;
    TiXmlDocument doc;
    errno = 0;
    if (uzdv_mel_parse_log(doc, raw_.get(), raw_length_) != 0)
        return error_from_errno(errno ? errno : EINVAL, error);
    TiXmlPrinter printer;
    if (!pretty_print_) {
        printer.SetIndent("");
        printer.SetLineBreak("");
    }
    doc.Accept(&printer);
    try {
        xml_.emplace(printer.CStr());
    } catch (const std::bad_alloc&) {
        *text = nullptr;
        return set_error(err_no_memory, error);
    }
    *text = xml_->c_str();
    return 0;
}

}  // namespace kbl
