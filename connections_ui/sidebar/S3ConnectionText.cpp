/*
 * Text helpers for S3 connections: ASCII case folding, the filter match built on it, and cutting
 * the host out of a URL.
 */
#include "connections_ui/sidebar/S3ConnectionText.h"

#include <cctype>

namespace ovrin {

std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool s3ConnectionMatches(const S3ConnectionDef& connection, const std::string& lowerNeedle) {
    if (lowerNeedle.empty()) return true;
    for (const std::string* field : {&connection.name, &connection.endpointUrl, &connection.defaultBucket}) {
        if (asciiLower(*field).find(lowerNeedle) != std::string::npos) return true;
    }
    return false;
}

std::string urlHostPart(const std::string& url) {
    std::string rest = url;
    if (auto scheme = rest.find("://"); scheme != std::string::npos) rest = rest.substr(scheme + 3);
    if (auto end = rest.find_first_of("/?#"); end != std::string::npos) rest.resize(end);
    return rest;
}

} // namespace ovrin
