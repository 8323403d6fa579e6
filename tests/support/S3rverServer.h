#pragma once

#include "tests/support/Subprocess.h"

#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ovrin::test {

// The local object store s3rver (installed under tests/support/s3rver by scripts/install-deps.sh) on a free loopback
// port, with a data folder of its own on tmpfs when there is one. It takes only the access key id "S3RVER" (with any
// secret) and does not check SigV4 signatures; it lacks object versions (405), listing unfinished uploads (501),
// aborting them (405) and part copies (501), and it folds "." and ".." segments out of object keys. Stopped by pid,
// with its data folder removed, on destruction; it also ends by itself when the test process dies.
class S3rverServer final {
public:
    static constexpr const char* kAccessKeyId = "S3RVER";
    static constexpr const char* kSecretKey = "S3RVER";

    static std::unique_ptr<S3rverServer> start(const std::vector<std::string>& buckets, std::string& error);
    ~S3rverServer();
    S3rverServer(const S3rverServer&) = delete;
    S3rverServer& operator=(const S3rverServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string endpointUrl() const;
    // For measuring the store's own CPU time (/proc/<pid>/stat).
    pid_t pid() const { return process_ ? process_->pid() : -1; }
    const std::filesystem::path& dataDir() const { return dataDir_; }
    bool createBucket(const std::string& name, std::string& error);

private:
    S3rverServer() = default;
    std::filesystem::path dataDir_;
    int port_ = 0;
    std::unique_ptr<Subprocess> process_;
};

} // namespace ovrin::test
