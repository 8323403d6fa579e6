#include "s3/core/S3Client.h"

namespace ovrin::s3 {

S3AddressingStyle addressingStyleFromText(const std::string& text) {
    if (text == "path") return Path;
    if (text == "virtual") return VirtualHosted;
    return Auto;
}

} // namespace ovrin::s3
