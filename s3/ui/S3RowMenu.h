#pragma once

#include "sftp/remotefs/RemoteFs.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Which actions the object browser's row menu offers, and the lines of the properties overlay: rules only, so they
// can be checked without a window.
namespace ovrin {

enum class RowAction { Open, Preview, Download, CopyUrl, CopyKey, Properties, Rename, Delete, EmptyBucket };

struct RowMenuItem {
    RowAction action;
    std::string label;
};

// What the menu depends on for one clicked row.
struct RowMenuFacts {
    bool isDirectory = false;   // a bucket or a folder
    bool inBucket = false;      // false at the bucket list
    bool hasQueue = false;      // a transfer queue: downloads and changes are possible
    bool bulkRunning = false;   // a change job runs; no second one may start
    bool hasUrl = false;        // the endpoint has a host
    size_t actionCount = 1;     // entries the download, rename and delete act on
};

// The items in menu order; N-item labels when the action set holds two or more entries.
std::vector<RowMenuItem> rowMenuItems(const RowMenuFacts& facts);

// The properties overlay's rows (label, value) in order, the empty ones left out; user metadata in ascending key
// order as "Metadata: " + key.
std::vector<std::pair<std::string, std::string>> propertyLines(const std::string& bucket, const std::string& key,
                                                               const remotefs::RemoteEntry& details);

// "1.50 KB (1536 bytes)".
std::string sizeWithBytes(uint64_t size);

} // namespace ovrin
