#include "lib/qvo_mgmt/app/ini_parser.h"

#include <iniparser.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace qvo {

ini_parser_impl::ini_parser_impl(std::shared_ptr<const std::string> path) {
    if (path) dict_ = iniparser_load(path->c_str());
    if (!dict_) dict_ = dictionary_new(0);
    if (!dict_) throw std::bad_alloc();
}

ini_parser_impl::~ini_parser_impl() {
    iniparser_freedict(dict_);
}

int ini_parser_impl::get_nsec() const {
    return iniparser_getnsec(dict_);
}

std::optional<std::string> ini_parser_impl::get_secname(int n) const {
    const char* name = iniparser_getsecname(dict_, n);
    if (!name) return std::nullopt;
    return std::string(name);
}

void ini_parser_impl::dump_ini(std::FILE* out) const {
    iniparser_dump_ini(dict_, out);
}

void ini_parser_impl::dump(std::FILE* out) const {
    iniparser_dump(dict_, out);
}

std::string ini_parser_impl::get_string(const std::string& key, const std::string& def) const {
    const char* value = iniparser_getstring(dict_, key.c_str(), def.c_str());
    return value ? std::string(value) : def;
}

int ini_parser_impl::get_int(const std::string& key, int def) const {
    // iniparser turns a value that is not a number into 0, which for an
    // interval would silently switch the timed refresh off; such a value, like
    // one out of range, keeps the caller's default instead.
    const char* text = iniparser_getstring(dict_, key.c_str(), nullptr);
    if (!text) return def;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 0);
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) return def;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') return def;
    return static_cast<int>(value);
}

double ini_parser_impl::get_double(const std::string& key, double def) const {
    return iniparser_getdouble(dict_, key.c_str(), def);
}

int ini_parser_impl::get_boolean(const std::string& key, int def) const {
    return iniparser_getboolean(dict_, key.c_str(), def);
}

void ini_parser_impl::set_string(const std::string&, const std::string&) {
    throw std::runtime_error("setstring not implemented");
}

void ini_parser_impl::unset(const std::string& key) {
    iniparser_unset(dict_, key.c_str());
}

int ini_parser_impl::find_entry(const std::string& key) const {
    return iniparser_find_entry(dict_, key.c_str());
}

}  // namespace qvo
