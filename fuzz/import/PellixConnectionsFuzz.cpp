// pellix's connection file: any bytes give usable connections or sentences, never a crash; every connection kept
// has a name, an endpoint without a user name or password and a region, and no name is kept twice.
// run-all: -max_len=16384 -timeout=10
#include "fuzz/FuzzSupport.h"
#include "import/PellixImport.h"

#include <set>

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PellixReadResult result;
    parsePellixConnections(std::string(fuzz::asText(data, size)), result);
    std::set<std::string> names;
    for (const PellixConnection& c : result.connections) {
        if (c.name.empty() || c.endpointUrl.empty() || c.region.empty()) fuzz::fail("an empty value was kept");
        if (!names.insert(c.name).second) fuzz::fail("a name was kept twice: " + c.name);
        // Whatever stands before the first "/", "?" or "#" after a leading scheme is the host part: no "@" there.
        const std::string& url = c.endpointUrl;
        std::size_t start = url.find("://");
        if (start == std::string::npos ||
            url.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") < start)
            start = 0;
        else
            start += 3;
        const std::string hostPart = url.substr(start, url.find_first_of("/?#", start) - start);
        if (hostPart.find('@') != std::string::npos) fuzz::fail("credentials stayed in the endpoint: " + url);
        const std::string host = endpointHost(c.endpointUrl);
        for (const char* suffix : {".amazonaws.com", ".linodeobjects.com"}) {
            regionBeforeSuffix(host, suffix);
            s3StyleRegion(host, suffix);
        }
        if (!sameEndpoint(c.endpointUrl, c.endpointUrl + "/")) fuzz::fail("a trailing slash changed the endpoint");
    }
    for (const std::string& warning : result.warnings)
        if (warning.empty()) fuzz::fail("an empty warning");
    return 0;
}
