#include "archive_fixture.h"

#include <cstdlib>
#include <stdexcept>

namespace kbl::test {

archive_fixture::archive_fixture() : dir_("qfw") {}

std::filesystem::path archive_fixture::build(const std::string& corruption) {
    const auto out = dir_.path() / ((corruption.empty() ? std::string("fw") : corruption) + ".qfw");
    std::string command = std::string(QVO_PYTHON) + " " + QVO_QFW_BUILD + " " +
                          QVO_QFW_DESCRIPTION + " " + out.string() + " --images " +
                          images().string();
    if (!corruption.empty()) command += " --corrupt " + corruption;
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("qfw_build.py failed: " + command);
    return out;
}

}  // namespace kbl::test
