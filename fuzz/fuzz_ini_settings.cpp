// INI settings files as the management programs read them: every section,
// and typed reads of the keys a program asks for.
#include <cstdio>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "lib/qvo_mgmt/app/ini_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto path =
        std::make_shared<const std::string>((qvo::fuzz::scratch_dir() / "settings.ini").string());
    qvo::fuzz::write_input(*path, data, size);
    qvo::ini_parser_impl ini(path);
    const int sections = ini.get_nsec();
    for (int n = 0; n < sections; ++n) {
        const auto name = ini.get_secname(n);
        if (!name) continue;
        const std::string key = *name + ":port";
        (void)ini.get_string(key, "");
        (void)ini.get_int(key, 0);
        (void)ini.get_double(key, 0);
        (void)ini.get_boolean(key, 0);
        (void)ini.find_entry(key);
    }
    return 0;
}
