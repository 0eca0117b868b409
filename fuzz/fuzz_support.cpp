#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qvo::fuzz {
namespace {

void remove_scratch() {
    std::error_code ec;
    std::filesystem::remove_all(scratch_dir(), ec);
}

}  // namespace

const std::filesystem::path& scratch_dir() {
    static const std::filesystem::path dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qvo-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        const std::filesystem::path made(pattern);
        setenv("QVO_STATE_DIR", (made / "state").c_str(), 1);
        setenv("QVO_DEV_DIR", (made / "dev").c_str(), 1);
        std::atexit(remove_scratch);
        return made;
    }();
    return dir;
}

void write_input(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || (size && write(fd, data, size) != static_cast<ssize_t>(size))) {
        std::perror(file.c_str());
        std::abort();
    }
    close(fd);
}

}  // namespace qvo::fuzz
