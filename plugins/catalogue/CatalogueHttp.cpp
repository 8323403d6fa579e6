/*
 * Picks the CA bundle for the catalogue's transfers and tests whether an address starts with the
 * https scheme; neither function keeps state.
 */
#include "plugins/catalogue/CatalogueHttp.h"

#include "app/platform/Paths.h"

#include <cstdlib>

namespace ovrin {

std::string catalogueCaBundle() {
    if (std::getenv("OVRIN_UITEST") != nullptr) {
        const char* bundle = std::getenv("OVRIN_UITEST_CA_BUNDLE");
        if (bundle != nullptr && bundle[0] != '\0') return bundle;
    }
    return findInstalledAssetPath("cacert.pem").value_or(std::string());
}

bool startsWithHttpsNoCase(const std::string& url) {
    static const std::string prefix = "https://";
    // Without this test the loop would read past the end of a short text such as "http:".
    if (url.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

} // namespace ovrin
