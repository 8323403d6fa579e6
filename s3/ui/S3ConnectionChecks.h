#pragma once

#include <string>
#include <vector>

#include "connections/S3ConnectionDef.h"

namespace ovrin {

// One finding of a form check: the field it concerns, a sentence for the user, and whether it stops Save and Test
// (false: a warning shown under the field).
struct FormIssue {
    std::string field;
    std::string message;
    bool blocking = false;
};

// The findings for an object-storage connection form, in a fixed order; the secret key is not part of them.
std::vector<FormIssue> validateS3Connection(const S3ConnectionDef& connection);
// No blocking finding.
bool s3ConnectionIsValid(const S3ConnectionDef& connection);
// The endpoint is plain HTTP ("http://", letters in any case).
bool startsWithHttpScheme(const S3ConnectionDef& connection);

} // namespace ovrin
