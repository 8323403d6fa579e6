/*
 * Decides which entries a row's menu shows and which lines its properties list, from plain values
 * alone. The order of the push_back calls is the order on screen.
 */
#include "s3/ui/S3RowMenu.h"

#include "s3/browser/S3BrowserModel.h"

namespace ovrin {

namespace {

std::string countedLabel(const char* verb, size_t count) {
    // 3 gives "Delete 3 Items…", while 0 and 1 both give the plain "Delete…".
    if (count >= 2) return std::string(verb) + " " + std::to_string(count) + " Items\u2026";
    return std::string(verb) + "\u2026";
}

} // namespace

std::vector<RowMenuItem> rowMenuItems(const RowMenuFacts& f) {
    std::vector<RowMenuItem> items;
    if (f.isDirectory)
        items.push_back({RowAction::Open, "Open"});
    else
        items.push_back({RowAction::Preview, "Preview"});
    if (f.hasQueue) items.push_back({RowAction::Download, countedLabel("Download", f.actionCount)});
    if (f.hasUrl) items.push_back({RowAction::CopyUrl, "Copy URL"});
    items.push_back({RowAction::CopyKey, f.inBucket ? "Copy Key" : "Copy Bucket Name"});
    if (!f.isDirectory) items.push_back({RowAction::Properties, "Properties\u2026"});
    // Changing the store needs a queue and no running change job; Download above depends on the
    // queue alone.
    const bool canChange = f.hasQueue && !f.bulkRunning;
    // Rename is limited to one object, so folders, buckets and larger selections do not get it.
    if (canChange && f.inBucket && !f.isDirectory && f.actionCount == 1)
        items.push_back({RowAction::Rename, "Rename\u2026"});
    if (canChange && f.inBucket) items.push_back({RowAction::Delete, countedLabel("Delete", f.actionCount)});
    // At the bucket list this takes the place of Delete, so the two never appear together.
    if (canChange && !f.inBucket) items.push_back({RowAction::EmptyBucket, "Empty Bucket\u2026"});
    return items;
}

std::string sizeWithBytes(uint64_t size) {
    return S3BrowserModel::formatSize(size) + " (" + std::to_string(size) + " bytes)";
}

std::vector<std::pair<std::string, std::string>> propertyLines(const std::string& bucket, const std::string& key,
                                                               const remotefs::RemoteEntry& d) {
    std::vector<std::pair<std::string, std::string>> lines = {
        {"Bucket", bucket},
        {"Key", key},
        {"Size", sizeWithBytes(d.size)},
        {"Modified", S3BrowserModel::formatTime(d.modified)},
        {"Content type", d.contentType},
        {"Storage class", d.storageClass},
        {"ETag", d.etag},
    };
    for (const auto& [name, value] : d.metadata) lines.emplace_back("Metadata: " + name, value);
    // Runs last so that metadata with an empty value goes too. Size always stays, since even 0
    // bytes produces text.
    std::erase_if(lines, [](const auto& line) { return line.second.empty(); });
    return lines;
}

} // namespace ovrin
