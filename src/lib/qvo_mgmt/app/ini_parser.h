// Reading INI-style files ("[section]" headers, then "key = value" lines).
// A key is addressed as "section:key". The programs read the update-interval
// file through this interface and always supply a default, so a missing file
// or key changes nothing but that one value.
//
// Thread safety: an ini_parser_impl is filled at construction and only read
// afterwards (set_string is refused, unset is for tests), so concurrent reads
// are safe.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

struct _dictionary_;

namespace qvo {

class ini_parser {
public:
    virtual ~ini_parser() = default;
    virtual int get_nsec() const = 0;
    // The name of the n-th section, or none.
    virtual std::optional<std::string> get_secname(int n) const = 0;
    virtual void dump_ini(std::FILE* out) const = 0;
    virtual void dump(std::FILE* out) const = 0;
    virtual std::string get_string(const std::string& key, const std::string& def) const = 0;
    virtual int get_int(const std::string& key, int def) const = 0;
    virtual double get_double(const std::string& key, double def) const = 0;
    virtual int get_boolean(const std::string& key, int def) const = 0;
    // Not supported: throws std::runtime_error("setstring not implemented").
    virtual void set_string(const std::string& key, const std::string& value) = 0;
    virtual void unset(const std::string& key) = 0;
    // Nonzero when the key or section exists.
    virtual int find_entry(const std::string& key) const = 0;
};

// The reader over the iniparser library. A missing or unreadable file (or no
// path at all) reads as an empty file; construction never fails.
class ini_parser_impl : public ini_parser {
public:
    explicit ini_parser_impl(std::shared_ptr<const std::string> path);
    ~ini_parser_impl() override;
    ini_parser_impl(const ini_parser_impl&) = delete;
    ini_parser_impl& operator=(const ini_parser_impl&) = delete;

    int get_nsec() const override;
    std::optional<std::string> get_secname(int n) const override;
    void dump_ini(std::FILE* out) const override;
    void dump(std::FILE* out) const override;
    std::string get_string(const std::string& key, const std::string& def) const override;
    int get_int(const std::string& key, int def) const override;
    double get_double(const std::string& key, double def) const override;
    int get_boolean(const std::string& key, int def) const override;
    void set_string(const std::string& key, const std::string& value) override;
    void unset(const std::string& key) override;
    int find_entry(const std::string& key) const override;

private:
    _dictionary_* dict_ = nullptr;
};

}  // namespace qvo
