#include "protoc_decode.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.h"

namespace qvo::test {

std::string protoc_decode(const std::string& schema_file, const std::string& message,
                          const std::string& bytes) {
    temp_dir dir("qvo-protoc");
    const auto input = dir / "in.bin";
    const auto output = dir / "out.txt";
    write_file(input, bytes);
    const std::string command = std::string("'") + QVO_PROTOC + "' --proto_path='" +
                                QVO_SCHEMA_ROOT + "' --decode=" + message + " " + schema_file +
                                " < '" + input.string() + "' > '" + output.string() +
                                "' 2>&1";
    const int status = std::system(command.c_str());
    if (status != 0) return "protoc failed: " + read_file(output);
    return read_file(output);
}

std::string from_hex(const std::string& hex) {
    std::string out;
    std::string digits;
    for (char c : hex)
        if (c != ' ') digits += c;
    if (digits.size() % 2) throw std::invalid_argument("odd hex length");
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

std::string to_hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace qvo::test
