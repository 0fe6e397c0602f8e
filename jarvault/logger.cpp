#include "jarvault/logger.h"

#include <string>

namespace jarvault {

void logger::write(std::string_view label, std::string_view format, std::initializer_list<LogValue> data) {
    // The label and the format make one effective format, expanded as a whole.
    std::string effective = "[" + std::string(label) + "] " + std::string(format);
    out_.Print(ExpandFormat(effective, data));
}

}  // namespace jarvault
