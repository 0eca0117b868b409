#include "lib/qvo_mgmt/utility/software_version.h"

#include <log4cxx/logger.h>

#include <optional>
#include <vector>

#include "lib/qvo_logger/event_log_report.h"
#include "lib/qvo_mgmt/utility/text_utils.h"

namespace qvo {

namespace {

std::optional<std::int32_t> to_int32(const std::string& piece) {
    std::size_t i = 0;
    bool negative = false;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
    if (i == piece.size()) return std::nullopt;
    long long value = 0;
    for (; i < piece.size(); ++i) {
        const char c = piece[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 2147483648LL) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > 2147483647LL || value < -2147483648LL) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

}  // namespace

software_version::software_version(std::string text) : text_(std::move(text)) {
    parse_vstr();
}

software_version::software_version(std::uint32_t first, std::uint32_t second, std::uint32_t third,
                                   std::uint32_t fourth)
    : text_(std::to_string(first) + "." + std::to_string(second) + "." + std::to_string(third) +
            "." + std::to_string(fourth)) {
    parse_vstr();
}

void software_version::parse_vstr() const {
    std::vector<std::string> pieces;
    tokenize(text_, pieces, ".");
    for (std::size_t i = 0; i < pieces.size() && i < numbers_.size(); ++i) {
        const auto value = to_int32(pieces[i]);
        if (!value) {
            static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("software_version");
            const std::string message =
                "Lexical cast failed trying to parse software id version string (" + text_ +
                "): bad lexical cast: source type value could not be interpreted as target";
            LOG4CXX_ERROR(logger, message);
            report_to_event_log(logger, message, event_level_error, event_id_error);
            return;
        }
        numbers_[i] = *value;
    }
}

}  // namespace qvo
