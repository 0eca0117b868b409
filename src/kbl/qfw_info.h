// The INFO member of a firmware archive: INI text parsed from memory.
//
// Syntax: one entry per line; blank lines and lines starting with "#" or ";"
// are skipped; "[name]" opens a section; "key = value" sets a key of the
// current section, the value optionally in double or single quotes, an
// unquoted value ending at ";" or "#". Section and key names keep their
// letter case and are looked up exactly ("section:key"); only the choice of
// a section by part number or name ignores case (qfw_archive.h).
//
// Thread safety: none; the archive serialises every use under "qfw_sem".
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kbl {

class qfw_info {
public:
    // Parses `text`; false (and nothing kept) on a line that is neither a
    // comment, a section nor a key.
    bool parse(std::string_view text);

    // The value of "section:key", or null. A joined name of 256 characters
    // or more is never found.
    const std::string* find(const std::string& section, const std::string& key) const;

    // Section names in file order.
    const std::vector<std::string>& sections() const { return sections_; }

private:
    std::vector<std::string> sections_;
    std::map<std::string, std::string> entries_;
};

}  // namespace kbl
