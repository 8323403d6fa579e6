#pragma once

#include "connections/S3ConnectionDef.h"

#include <string>

namespace ovrin {

// True when the name, endpoint URL or default bucket, folded to ASCII lower case, contains the needle (which the
// caller has already lower-cased); an empty needle matches.
bool s3ConnectionMatches(const S3ConnectionDef& connection, const std::string& lowerNeedle);

// The host of a URL with its port: the text after "://" (when present) up to the first "/", "?" or "#".
std::string urlHostPart(const std::string& url);

// Byte-wise ASCII lower case; other bytes stay as they are.
std::string asciiLower(std::string text);

} // namespace ovrin
