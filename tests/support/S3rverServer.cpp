#include "tests/support/S3rverServer.h"

#include "tests/support/LoopbackHttp.h"

#include <cstdlib>
#include <unistd.h>

namespace ovrin::test {

namespace {

// tmpfs keeps a store that writes every object to disk from measuring the disk.
std::filesystem::path makeDataDir() {
    std::filesystem::path base = "/dev/shm";
    std::error_code ec;
    if (!std::filesystem::is_directory(base, ec) || access(base.c_str(), W_OK) != 0)
        base = std::filesystem::temp_directory_path();
    std::string pattern = (base / "ovrin-s3rver-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

} // namespace

std::unique_ptr<S3rverServer> S3rverServer::start(const std::vector<std::string>& buckets, std::string& error) {
    const std::filesystem::path home = std::filesystem::path(OVRIN_TEST_SUPPORT_DIR) / "s3rver";
    std::error_code ec;
    if (!std::filesystem::exists(home / "node_modules" / "s3rver" / "package.json", ec)) {
        error = "s3rver is not installed in " + home.string() + ": run scripts/install-deps.sh --with-tests";
        return nullptr;
    }
    std::unique_ptr<S3rverServer> s(new S3rverServer());
    s->dataDir_ = makeDataDir();
    if (s->dataDir_.empty()) {
        error = "no data folder could be made for s3rver";
        return nullptr;
    }
    // s3rver seals its listing continuation tokens with DES, which OpenSSL 3 keeps in its legacy provider: without
    // it every truncated ListObjectsV2 page is an internal error.
    std::vector<std::string> argv{"node", "--openssl-legacy-provider", (home / "run.js").string(), "--directory",
                                  s->dataDir_.string()};
    for (const auto& b : buckets) argv.insert(argv.end(), {"--bucket", b});
    // Node takes a few hundred milliseconds to load the store; a loaded machine may take many times that.
    s->process_ = startPortAnnouncingPeer(argv, "s3rver", 60000, s->port_, error);
    if (!s->process_) return nullptr;
    return s;
}

S3rverServer::~S3rverServer() {
    if (process_) process_->stop();
    if (!dataDir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dataDir_, ec);
    }
}

std::string S3rverServer::endpointUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool S3rverServer::createBucket(const std::string& name, std::string& error) {
    // An unsigned request: the store checks credentials only when a request carries them.
    auto reply = loopbackRequest(port_, "PUT", "/" + name);
    if (reply.status == 200) return true;
    error = reply.status ? "s3rver refused the bucket " + name + " with HTTP " + std::to_string(reply.status) + ": " +
                               reply.body
                         : reply.error;
    return false;
}

} // namespace ovrin::test
