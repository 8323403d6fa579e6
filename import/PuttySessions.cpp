#include "import/PuttySessions.h"

namespace ovrin {

std::string puttySessionsDirectory() { return {}; }
PuttyImportResult importPuttySessions() { return {}; }
PuttyImportResult importPuttySessionsFrom(const std::string&) { return {}; }
PuttyRawSession parsePuttySessionFile(const std::string& keyName, const std::string&) { return {keyName, {}}; }
PuttyImportResult puttyEntriesFromSessions(const std::vector<PuttyRawSession>&) { return {}; }
std::string decodePuttySessionName(const std::string& keyName) { return keyName; }
std::string encodePuttySessionName(const std::string& name) { return name; }
std::string puttyProxyMethodName(int) { return {}; }

} // namespace ovrin
