#pragma once

#include "app/platform/HttpClient.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ovrin::s3 {

// The coarse kinds callers branch on.
enum S3ErrorKind : uint32_t {
    None = 0,
    AccessDenied = 1,
    NoSuchBucket = 2,
    NoSuchKey = 3,  // the object or the object version
    NoSuchUpload = 4,
    BadCredentials = 5,
    ClockSkew = 6,
    WrongRegion = 7,
    Throttled = 8,
    NotImplemented = 9,
    Network = 10,
    Cancelled = 11,
    Other = 12,
};

struct S3Error {
    uint32_t kind = None;
    std::string code;       // the store's error code; empty when it sent none
    std::string message;    // one sentence for the user; never empty for a real error
    int32_t httpStatus = 0;  // 0 when no response arrived or the failure was local
    std::string requestId;
    std::string region;
};

// Exactly one side is meaningful: with a value the error's kind is None.
template <class T>
struct S3Result {
    std::optional<T> value;
    S3Error error;

    S3Result() = default;
    S3Result(T v) : value(std::move(v)) {}
    S3Result(S3Error e) : error(std::move(e)) {}

    bool ok() const { return value.has_value(); }
};

uint32_t classifyS3Error(const std::string& code, int32_t httpStatus);
// notFoundKind: what a 404 without an error code stands for in the operation at hand.
S3Error errorFromHttpResult(const http::HttpResult& result, uint32_t notFoundKind);
// A 2xx reply that lacks the document the operation expects (an error document may arrive with 200).
S3Error errorFromOkReply(const std::string& operation, const http::HttpResult& result);
S3Error replyNotUnderstood(const std::string& operation, const http::HttpResult& result);
S3Error invalidEndpointError();
// An error the program makes itself: kind Other with this sentence, every other field empty.
S3Error localError(std::string message);
S3Error cancelledError();

} // namespace ovrin::s3
