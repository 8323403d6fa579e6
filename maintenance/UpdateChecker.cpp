/*
 * Runs the program's update cycle: fetch a signed manifest over https, compare versions, download
 * and hash the archive, then hand it to SelfUpdate to swap in. The public methods check state_ and
 * start one background worker; workers get copies of what they need and answer through the
 * results_ mailbox. tick() drains that mailbox and is where a worker's answer changes state_, the
 * offer's fields and the settings, so it has to be called regularly. The usual path is Checking,
 * UpdateAvailable, Downloading, ReadyToApply, Applying, with Error reachable from each busy state.
 * Closing the mailbox before abandoning a worker is what makes late results harmless.
 */
#include "maintenance/UpdateChecker.h"

#include "app/platform/HttpClient.h"
#include "app/platform/Paths.h"
#include "app/platform/SigV4Signer.h"
#include "app/platform/TextUtil.h"
#include "app/settings/SettingsManager.h"
#include "maintenance/DiagnosticsBundle.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <spdlog/spdlog.h>
#include <sys/utsname.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace ovrin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnsigned = "The update manifest is not signed by the Ovrin release key.";
constexpr const char* kNotConfigured = "Updates are not configured for this build.";

// The serial guards against replay: a feed with a lower serial than the accepted one is refused
// although its signature is valid. An equal serial passes, since the same feed is read again at
// each check.
std::string olderFeedText(int64_t serial, int64_t accepted) {
    return "The update feed is older than one already accepted (serial " + std::to_string(serial) + ", accepted " +
           std::to_string(accepted) + "), so it was refused.";
}

std::string badSerialText(const std::string& problem) {
    return "The update feed's serial " + problem + ", so it was refused.";
}

// Once a numbered feed has been accepted, leaving the serial out must not be a way round the
// comparison, so this case has its own sentence.
std::string noSerialText(int64_t accepted) {
    return "The update feed has no serial, though one with serial " + std::to_string(accepted) +
           " was accepted before, so it was refused.";
}

// What is wrong with a manifest's "serial", in words that follow "The update feed's serial ": empty when it is a
// whole number from 0 to the largest signed 64-bit one.
std::string serialProblem(const nlohmann::json& serial) {
    // The value as the feed wrote it, cut: a text may be of any length.
    std::string shown = serial.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The cut counts bytes: a 60-byte value is shown as its first 40 and an ellipsis.
    if (shown.size() > 40) shown = shown.substr(0, 40) + "…";
    // Unsigned has to be tested first, because the library's is_number_integer() is also true for
    // unsigned values, and reading a huge one as int64_t would wrap. 9223372036854775807 passes
    // here; 9223372036854775808 is one too large.
    if (serial.is_number_unsigned()) {
        if (serial.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) return {};
        return shown + " is too large (at most " + std::to_string(INT64_MAX) + ")";
    }
    // Non-negative whole numbers were dealt with above, so what arrives here is a number written
    // with a minus sign: -5 gives "-5 is negative".
    if (serial.is_number_integer()) return serial.get<int64_t>() < 0 ? shown + " is negative" : std::string();
    // Both kinds of fraction are refused, with different words: 3.0 equals its floor and "is not
    // written as a whole number", while 3.5 "is not a whole number".
    if (serial.is_number_float())
        return shown + (std::floor(serial.get<double>()) == serial.get<double>() ? " is not written as a whole number"
                                                                                 : " is not a whole number");
    if (serial.is_string()) return shown + " is text, not a number";
    // What is left is true, false, null, an array or an object.
    return shown + " is not a number";
}
// The time limits are set on each request, so a check may spend up to 10 seconds on the manifest
// and another 10 on its signature.
constexpr int32_t kCheckTotalMs = 10000;
constexpr int32_t kCheckConnectMs = 5000;
constexpr int32_t kDownloadTotalMs = 300000;
constexpr int32_t kDownloadConnectMs = 10000;
constexpr int32_t kMaxRedirects = 5;
constexpr uint64_t kMaxManifestBytes = 64 * 1024;
// A 64-byte signature takes 88 Base64 characters, so this leaves ample room for line breaks and
// white space.
constexpr uint64_t kMaxSignatureBytes = 4096;
// 1 GiB, the ceiling used when the manifest gives no positive "size_bytes".
constexpr uint64_t kMaxArchiveBytes = uint64_t{1} << 30;
// Error pages of a failed archive request are read only to be dropped.
constexpr uint64_t kMaxErrorPageBytes = 64 * 1024;

// Whole seconds since the epoch, the unit in which "updates.last_check_time" is stored.
int64_t systemNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool startsWithNoCase(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// Standard Base64: padding optional, white space anywhere ignored (the usual tools wrap their output at 64 or 76
// characters, and a signature is 88), any other character outside the alphabet refused; nullopt when malformed.
std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text) {
    std::vector<unsigned char> out;
    out.reserve(text.size() * 3 / 4);
    // `acc` collects six bits per character and `bits` counts those not yet written out. For
    // "TWE=" the values are 19, 22 and 4: after the second, 12 bits are held and 77 ('M') goes
    // out, leaving 4; after the third, 10 are held and 97 ('a') goes out. Older bits shifted off
    // the top of `acc` have already been written, so the overflow does no harm.
    uint32_t acc = 0;
    int bits = 0;
    size_t digits = 0;
    bool padding = false;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        // After the first "=" only white space and further "=" may follow; a digit there means two
        // texts were joined or the text is damaged.
        if (padding) return std::nullopt;
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else return std::nullopt;
        ++digits;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>((acc >> bits) & 0xff));
        }
    }
    // One digit left over carries 6 bits, too few for a byte, so no input encodes to it. Two or
    // three left over give one or two bytes, which is how unpadded text is accepted.
    if (digits % 4 == 1) return std::nullopt;
    return out;
}

// Leading decimal digits with an optional sign; anything else, or an overflow, is 0.
int64_t parseStoredTime(const std::string& text) {
    // strtoll reports overflow only through errno and leaves it alone on success, so an old ERANGE
    // must be cleared first.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The 0 for unusable text suits both callers: as a check time it lies far in the past, so a
    // check is due, and as a feed serial it means none was accepted yet. Text after the digits is
    // ignored: "123abc" gives 123.
    if (end == text.c_str() || errno == ERANGE) return 0;
    return value;
}

std::string errnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

// An empty path means there is no download, so callers need not test for one. A failed removal is
// only logged, since it must not hide the result being reported.
void removeTree(const std::string& dir) {
    if (dir.empty()) return;
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) spdlog::warn("Could not remove the update download {}: {}", dir, ec.message());
}

// A request of the checker: https only (redirects too), the given CA, cancelled through `cancel`.
http::HttpRequest baseRequest(const std::string& url, const std::string& caFile, const std::atomic<bool>* cancel,
                              int32_t totalMs, int32_t connectMs) {
    http::HttpRequest request;
    request.url = url;
    request.caFile = caFile;
    request.cancel = cancel;
    request.totalTimeoutMs = totalMs;
    request.connectTimeoutMs = connectMs;
    request.maxRedirects = kMaxRedirects;
    request.allowPlainHttp = false;
    return request;
}

// A small body collected in memory up to `limit` bytes; `tooLarge` tells a refused body from a cancel.
struct SmallBody {
    std::string text;
    bool tooLarge = false;
};

void collectInto(http::HttpRequest& request, SmallBody& body, uint64_t limit) {
    request.maxResponseBytes = limit;
    request.onBody = [&body, limit](std::string_view chunk) {
        // The test comes before the append, so the text never grows past `limit`; a body of
        // exactly `limit` bytes is accepted.
        if (body.text.size() + chunk.size() > limit) {
            body.tooLarge = true;
            return false;
        }
        body.text.append(chunk);
        return true;
    };
}

// A transfer curl ended because a redirect pointed at plain http: a sentence saying so; empty otherwise.
std::string plainRedirect(const http::HttpResult& answer) {
    // Only a failed transfer that still shows a 3xx status can be a redirect that was not
    // followed; a finished answer is left to the caller's status check.
    if (answer.ok || answer.status / 100 != 3) return {};
    const auto location = answer.headers.find("location");
    if (location == answer.headers.end() || !startsWithNoCase(location->second, "http://")) return {};
    return "Refusing a redirect to an unencrypted http:// address";
}

// Prefers the sentence about the plain redirect, because the client's own error text need not say
// that the address was the trouble.
std::string transferFailure(const http::HttpResult& answer) {
    const std::string redirect = plainRedirect(answer);
    return redirect.empty() ? answer.error : redirect;
}

} // namespace

// Turns the manifest into either an offer or an error sentence. Missing required keys and wrong
// types throw inside the library and meet in the one catch below. The serial is read first and
// kept even when a later part fails, so the caller can judge the age of a feed that has nothing
// for this platform. The signature must be verified before this is called.
ManifestParse parseUpdateManifest(std::string_view body, const std::string& platformKey) {
    ManifestParse out;
    try {
        const nlohmann::json root = nlohmann::json::parse(body);
        // Thrown rather than returned, so that it gets the same "Failed to parse update manifest"
        // opening as the library's own errors.
        if (!root.is_object()) throw std::runtime_error("the manifest is not a JSON object");
        if (root.contains("serial")) {
            const nlohmann::json& serial = root.at("serial");
            out.hasSerial = true;
            out.serialProblem = serialProblem(serial);
            if (!out.serialProblem.empty()) {
                out.error = badSerialText(out.serialProblem);
                return out;
            }
            // serialProblem() has already ruled out negative, fractional and too large values, so
            // this conversion keeps the number as it was written.
            out.serial = serial.get<int64_t>();
        }
        UpdateOffer offer;
        offer.version = root.at("version").get<std::string>();
        if (root.contains("release_notes")) offer.releaseNotes = root.at("release_notes").get<std::string>();
        if (root.contains("min_version")) offer.minVersion = root.at("min_version").get<std::string>();
        const nlohmann::json& downloads = root.at("downloads");
        // This is a well-formed feed without a build for this machine, so it gets its own sentence
        // instead of the parse error.
        if (!downloads.is_object() || !downloads.contains(platformKey)) {
            out.error = "No download available for this platform (" + platformKey + ")";
            return out;
        }
        const nlohmann::json& entry = downloads.at(platformKey);
        if (!entry.is_object()) throw std::runtime_error("\"downloads\".\"" + platformKey + "\" is not an object");
        offer.url = entry.at("url").get<std::string>();
        offer.sha256 = entry.at("sha256").get<std::string>();
        if (entry.contains("size_bytes")) offer.sizeBytes = entry.at("size_bytes").get<int64_t>();
        if (offer.sizeBytes < 0) throw std::runtime_error("\"size_bytes\" is negative");
        if (entry.contains("page")) {
            std::string page = entry.at("page").get<std::string>();
            // The page is optional, so one that is not https or names no host is dropped and the
            // offer stands. The archive's address below is required, and the same defect there
            // refuses the manifest.
            if (startsWithNoCase(page, "https://") && !http::urlHost(page).empty()) offer.page = std::move(page);
        }
        if (!startsWithNoCase(offer.url, "https://")) {
            out.error = "The update manifest names an archive that is not served over https: " +
                        http::urlForLog(offer.url);
            return out;
        }
        // Set last, once every field has passed, so a half-filled offer is not handed out.
        out.offer = std::move(offer);
    } catch (const std::exception& e) {
        out.offer.reset();
        out.error = std::string("Failed to parse update manifest: ") + e.what();
    }
    return out;
}

// Checks an Ed25519 signature over the exact bytes of `message`, so even a changed line break in
// the manifest makes it fail. Malformed Base64, a wrong length and an OpenSSL failure all come
// back as false, which the caller treats like a bad signature.
bool verifyManifestSignature(std::string_view message, std::string_view signatureBase64,
                             std::string_view publicKeyBase64) {
    const auto key = decodeBase64(publicKeyBase64);
    const auto signature = decodeBase64(signatureBase64);
    // Ed25519 has fixed sizes: 32 bytes for the raw public key and 64 for the signature.
    if (!key || key->size() != 32 || !signature || signature->size() != 64) return false;
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size());
    if (!pkey) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool valid = false;
    // Ed25519 does its own hashing, so OpenSSL requires the digest argument to be null and the
    // message to be passed in one call. Success is exactly 1; other values, negative ones
    // included, count as invalid.
    if (ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1)
        valid = EVP_DigestVerify(ctx, signature->data(), signature->size(),
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    // Both calls accept null, so this also covers a context that could not be created.
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return valid;
}

// The result must equal a key under "downloads" in the manifest, such as "linux_x86_64" on a
// machine whose architecture reads "x86_64". uname() is asked only when the system information has
// no architecture.
std::string updatePlatformKey() {
    std::string arch = collectSystemInfo().architecture;
    if (arch.empty()) {
        struct utsname names {};
        if (uname(&names) == 0) arch = names.machine;
    }
    return "linux_" + arch;
}

// One message from a worker to tick(). CheckTime and Progress are sent along the way; Final ends
// the busy state. The default state is Error, so failure() needs to add only the sentence. A
// ReadyToApply result hands over `downloadDir`, and whoever receives it must remove it.
struct UpdateChecker::WorkerResult {
    enum class Kind { CheckTime, Progress, Final };
    Kind kind = Kind::Final;
    int64_t checkTime = 0;
    int32_t percent = 0;
    UpdateState state = UpdateState::Error;
    std::optional<UpdateOffer> offer;
    std::string downloadDir;
    std::string downloadPath;
    std::string error;
    std::string restartExecutable;
    int64_t feedSerial = 0;  // of a feed that was accepted

    static WorkerResult failure(std::string sentence) {
        WorkerResult r;
        r.error = std::move(sentence);
        return r;
    }
};

UpdateChecker::UpdateChecker(SettingsManager& settings, ClientFactory makeClient)
    : settings_(settings), makeClient_(std::move(makeClient)), platformKey_(updatePlatformKey()),
      results_(std::make_shared<Mailbox<WorkerResult>>()) {}

UpdateChecker::~UpdateChecker() {
    // Quitting does not wait for the server: the cancel ends a transfer within a few dozen milliseconds, and the
    // worker removes what it had downloaded.
    results_->close();
    // The order matters: with the mailbox closed first, a download that finishes now fails to post
    // and removes its own folder. The joins come before removeDownload(), so no worker is running
    // when the last folder goes.
    worker_.abandon();
    worker_.join();
    retired_.joinAll();
    removeDownload();
}

void UpdateChecker::cancelDownload() {
    if (state_ != UpdateState::Downloading) return;
    spdlog::info("Update download cancelled");
    // The worker removes its partial file as it ends; a result it still posts (even a finished download) finds its
    // mailbox closed and is dropped there, with its file.
    results_->close();
    // The cancelled worker is set aside instead of joined, so the caller does not wait for its
    // transfer to end; tick() reaps it later and the destructor joins what remains. The fresh
    // mailbox keeps its late messages apart from those of the next download.
    worker_.abandon();
    retired_.retire(std::move(worker_));
    worker_ = WorkerThread();
    results_ = std::make_shared<Mailbox<WorkerResult>>();
    progress_ = 0;
    // The offer's fields are untouched, so startDownload() can be called again without a new
    // check.
    state_ = UpdateState::UpdateAvailable;
}

// An override wins even when it is empty. An empty result means that no bundle of our own was
// found.
std::string UpdateChecker::caFile() const {
    if (caFileOverride_) return *caFileOverride_;
    // Only the install's own assets; without one, the system's bundle is used.
    return findInstalledAssetPath("cacert.pem").value_or(std::string());
}

SelfUpdate::InstallInfo UpdateChecker::install() const {
    return installOverride_ ? *installOverride_ : SelfUpdate::detectInstall();
}

// Clears both paths along with the folder, so calling it again does nothing.
void UpdateChecker::removeDownload() {
    removeTree(downloadDir_);
    downloadDir_.clear();
    downloadPath_.clear();
}

// Writes state_ and error_ directly, so it belongs to the methods that start work. Code inside a
// worker posts WorkerResult::failure() instead and leaves these members to tick().
void UpdateChecker::fail(std::string sentence) {
    spdlog::warn("Update check failed: {}", sentence);
    error_ = std::move(sentence);
    state_ = UpdateState::Error;
}

void UpdateChecker::startWorker(UpdateState busyState,
                                std::function<void(const std::shared_ptr<CancelToken>&)> body) {
    // Set before the thread starts, because tick() drops a Final result that arrives while no busy
    // state is set. If no thread can be created, fail() replaces it with Error.
    state_ = busyState;
    try {
        // Assigning joins the previous worker, which has already handed in its result.
        worker_ = WorkerThread(std::move(body));
    } catch (const std::system_error& e) {
        fail(std::string("Could not start the update worker: ") + e.what());
    }
}

// The automatic check gives up quietly: each reason is logged and state_ stays as it is, whereas
// checkNow() would show a missing key to the user as an error.
void UpdateChecker::autoCheckIfDue() {
    if (!settings_.getBool("updates.check_enabled")) {
        spdlog::info("Update check disabled by settings");
        return;
    }
    if (settings_.getString("updates.signing_public_key").empty()) {
        spdlog::info("Update check skipped: updates are not configured for this build");
        return;
    }
    // Under the UI tests nothing leaves the machine.
    if (std::getenv("OVRIN_UITEST") && !http::isLoopbackUrl(settings_.getString("updates.manifest_url"))) {
        spdlog::info("Update check skipped: the manifest is not on this machine during UI tests");
        return;
    }
    const int64_t stored = parseStoredTime(settings_.getString("updates.last_check_time"));
    // clock_ replaces the system clock when it is set; the worker stamps the check time from the
    // same source, so the two stay comparable.
    const int64_t now = clock_ ? clock_() : systemNow();
    const int64_t elapsed = now - stored;
    // A full day has to pass: 86,400 seconds since the last check starts a new one, 86,399 does
    // not.
    if (elapsed > 86399) {
        checkNow();
    } else {
        spdlog::info("Update check skipped: last check was {} seconds ago", elapsed);
    }
}

// Starts a check whatever the time of the last one. While a worker is busy the call is ignored, so
// that its state and files are not pulled from under it.
void UpdateChecker::checkNow() {
    if (state_ == UpdateState::Checking || state_ == UpdateState::Downloading || state_ == UpdateState::Applying)
        return;
    // A new check forgets the archive of the last one.
    removeDownload();
    error_.clear();
    const std::string publicKey = settings_.getString("updates.signing_public_key");
    if (publicKey.empty()) {
        fail(kNotConfigured);
        return;
    }
    manifestUrl_ = settings_.getString("updates.manifest_url");
    // Damaged or negative stored text counts as 0, meaning no numbered feed has been accepted.
    const int64_t acceptedSerial = std::max<int64_t>(0, parseStoredTime(settings_.getString("updates.feed_serial")));
    // Everything is captured by value and `this` is not captured, so the worker neither reads
    // members that tick() may be changing nor depends on the checker itself.
    startWorker(UpdateState::Checking, [results = results_, manifestUrl = manifestUrl_, publicKey, acceptedSerial,
                                        ca = caFile(), platformKey = platformKey_, makeClient = makeClient_,
                                        clock = clock_](const std::shared_ptr<CancelToken>& cancel) {
        spdlog::info("Checking for updates...");
        std::unique_ptr<http::IHttpClient> client = makeClient ? makeClient() : http::makeCurlHttpClient();
        if (!client) {
            results->post(WorkerResult::failure("Failed to initialize HTTP client"));
            return;
        }
        // The HTTP client polls a plain atomic flag, while the worker is stopped through a
        // CancelToken; the registration connects the two. It is declared after the flag and so is
        // released before the worker's own hold on it.
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        const CancelToken::Registration registration =
            CancelToken::add(cancel, [cancelled] { cancelled->store(true); });

        http::HttpRequest request = baseRequest(manifestUrl, ca, cancelled.get(), kCheckTotalMs, kCheckConnectMs);
        SmallBody manifest;
        collectInto(request, manifest, kMaxManifestBytes);
        const http::HttpResult answer = client->perform(request);
        // The stamp is posted before the answer is judged, so a check that ends in a network or
        // server error also counts as today's. A request marked as refused leaves the stored time
        // alone.
        if (!answer.refused) {
            WorkerResult stamp;
            stamp.kind = WorkerResult::Kind::CheckTime;
            stamp.checkTime = clock ? clock() : systemNow();
            results->post(std::move(stamp));
        }
        // Tested before the cancel below, which returns without a word: a body stopped for its
        // size must still reach the user as an error.
        if (manifest.tooLarge) {
            results->post(WorkerResult::failure("The update manifest is larger than 64 KiB"));
            return;
        }
        if (answer.cancelled) return;
        if (!answer.ok) {
            results->post(WorkerResult::failure("Network error: " + transferFailure(answer)));
            return;
        }
        if (answer.status != 200) {
            results->post(WorkerResult::failure("Update server returned HTTP " + std::to_string(answer.status)));
            return;
        }

        // The signature is checked before a byte of the manifest is interpreted.
        http::HttpRequest sigRequest =
            baseRequest(manifestUrl + ".sig", ca, cancelled.get(), kCheckTotalMs, kCheckConnectMs);
        SmallBody signature;
        collectInto(sigRequest, signature, kMaxSignatureBytes);
        const http::HttpResult sigAnswer = client->perform(sigRequest);
        // A real cancel ends silently because nobody is waiting for the result. An oversized
        // signature goes on to the rejection below instead.
        if (sigAnswer.cancelled && !signature.tooLarge) return;
        if (!sigAnswer.ok && !signature.tooLarge) {
            results->post(WorkerResult::failure("Network error: " + transferFailure(sigAnswer)));
            return;
        }
        // A missing signature file, an oversized one and one that does not match all get the same
        // sentence: in each case the manifest is not shown to come from the key's holder.
        if (signature.tooLarge || sigAnswer.status != 200 ||
            !verifyManifestSignature(manifest.text, signature.text, publicKey)) {
            spdlog::warn("Update manifest signature rejected (signature answer HTTP {})", sigAnswer.status);
            results->post(WorkerResult::failure(kUnsigned));
            return;
        }

        ManifestParse parsed = parseUpdateManifest(manifest.text, platformKey);
        // A serial that is none says so, before it could pass for an old one.
        if (!parsed.serialProblem.empty()) {
            spdlog::warn("Update feed refused: its serial {}", parsed.serialProblem);
            results->post(WorkerResult::failure(std::move(parsed.error)));
            return;
        }
        if (!parsed.hasSerial && acceptedSerial > 0) {
            spdlog::warn("Update feed refused: it has no serial, and serial {} was accepted", acceptedSerial);
            results->post(WorkerResult::failure(noSerialText(acceptedSerial)));
            return;
        }
        // The serial is judged before the offer is looked at, so an old feed is reported as old
        // even when it also lacks this platform. With 7 accepted, 6 is refused while 7 and 8 go
        // on.
        if (parsed.serial < acceptedSerial) {
            spdlog::warn("Update feed refused: serial {} is older than the accepted {}", parsed.serial,
                         acceptedSerial);
            results->post(WorkerResult::failure(olderFeedText(parsed.serial, acceptedSerial)));
            return;
        }
        if (!parsed.offer) {
            results->post(WorkerResult::failure(std::move(parsed.error)));
            return;
        }
        WorkerResult done;
        // The worker only reports the serial; tick() stores it. It is sent for UpToDate as well,
        // so a feed without a newer version still raises the lowest serial accepted later.
        done.feedSerial = parsed.serial;
        if (versionLess(UpdateChecker::kRunningVersion, parsed.offer->version)) {
            spdlog::info("Update available: {} -> {}", UpdateChecker::kRunningVersion, parsed.offer->version);
            done.state = UpdateState::UpdateAvailable;
            done.offer = std::move(parsed.offer);
        } else {
            spdlog::info("Running latest version: {}", UpdateChecker::kRunningVersion);
            done.state = UpdateState::UpToDate;
        }
        results->post(std::move(done));
    });
}

// Downloads the offer found by the last check. The kind of install is tested first, so no archive
// is fetched that could not be put in place.
void UpdateChecker::startDownload() {
    if (state_ != UpdateState::UpdateAvailable) return;
    const SelfUpdate::InstallInfo target = install();
    if (target.kind == SelfUpdate::InstallKind::Packaged) {
        fail("Ovrin is installed in " + target.installDir +
             ", which this account cannot change. Update it with your package manager or from the download page.");
        return;
    }
    if (target.kind != SelfUpdate::InstallKind::Portable) {
        fail("Ovrin cannot tell where it is installed, so it cannot update itself. Get the new version from the "
             "download page.");
        return;
    }
    removeDownload();
    progress_ = 0;
    // The size the signed manifest states becomes the upper bound: with "size_bytes" of 5,000,000,
    // the chunk that would pass that count ends the transfer.
    const uint64_t limit = sizeBytes_ > 0 ? static_cast<uint64_t>(sizeBytes_) : kMaxArchiveBytes;
    startWorker(UpdateState::Downloading, [results = results_, url = url_, expected = sha256_, limit,
                                           ca = caFile(), makeClient = makeClient_](
                                              const std::shared_ptr<CancelToken>& cancel) {
        spdlog::info("Downloading update from: {}", http::urlForLog(url));
        std::error_code ec;
        fs::path tmp = fs::temp_directory_path(ec);
        if (ec) tmp = "/tmp";
        std::string dirTemplate = (tmp / "ovrin-update-XXXXXX").string();
        // mkdtemp() creates a folder with a new name that only this account can enter, and writes
        // that name over the X's in `dirTemplate`.
        if (!mkdtemp(dirTemplate.data())) {
            results->post(
                WorkerResult::failure("Failed to create temp file: " + dirTemplate + ": " + errnoText(errno)));
            return;
        }
        const std::string dir = dirTemplate;
        const std::string path = dir + "/ovrin-update.zip";
        // O_EXCL refuses a file that already exists, and O_CLOEXEC keeps the descriptor out of
        // programs started meanwhile.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Saved at once, because removing the folder makes system calls that can overwrite
            // errno.
            const int error = errno;
            removeTree(dir);
            results->post(WorkerResult::failure("Failed to create temp file: " + path + ": " + errnoText(error)));
            return;
        }
        // From here on each failure must remove the folder and post one result. A cancel removes
        // the folder too but posts nothing.
        auto failAndClean = [&](std::string sentence) {
            removeTree(dir);
            results->post(WorkerResult::failure(std::move(sentence)));
        };

        std::unique_ptr<http::IHttpClient> client = makeClient ? makeClient() : http::makeCurlHttpClient();
        if (!client) {
            ::close(fd);
            failAndClean("Failed to initialize HTTP client");
            return;
        }
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        const CancelToken::Registration registration =
            CancelToken::add(cancel, [cancelled] { cancelled->store(true); });

        uint64_t written = 0;
        int writeError = 0;
        bool tooLarge = false;
        int32_t lastPercent = -1;
        http::HttpRequest request =
            baseRequest(url, ca, cancelled.get(), kDownloadTotalMs, kDownloadConnectMs);
        request.maxResponseBytes = kMaxErrorPageBytes;
        request.onBody = [&](std::string_view chunk) {
            // The whole chunk is refused before any of it is written, so the file does not grow
            // beyond `limit`.
            if (written + chunk.size() > limit) {
                tooLarge = true;
                return false;
            }
            while (!chunk.empty()) {
                // write() may take only part of a chunk, so the loop goes on with the rest. An
                // interrupted call is repeated; other errors are kept for the report after the
                // transfer.
                const ssize_t n = ::write(fd, chunk.data(), chunk.size());
                if (n < 0) {
                    if (errno == EINTR) continue;
                    writeError = errno;
                    return false;
                }
                chunk.remove_prefix(static_cast<size_t>(n));
                written += static_cast<uint64_t>(n);
            }
            return true;
        };
        request.onDownload = [&](uint64_t downloaded, uint64_t total) {
            // Without a known total there is no percentage, and the division below would be by
            // zero.
            if (total == 0) return;
            const int32_t percent = static_cast<int32_t>(std::min<uint64_t>(downloaded * 100 / total, 100));
            // The callback can run far more often than the number changes: 3,500,000 and 3,509,999
            // of 10,000,000 bytes are both 35, and only the first is posted.
            if (percent == lastPercent) return;
            lastPercent = percent;
            WorkerResult step;
            step.kind = WorkerResult::Kind::Progress;
            step.percent = percent;
            results->post(std::move(step));
        };
        const http::HttpResult answer = client->perform(request);
        // close() can be the first to report that data did not reach the disk, so its error counts
        // as a write error unless an earlier one is already known.
        if (::close(fd) != 0 && writeError == 0 && errno != EINTR) writeError = errno;

        // Our own reasons for stopping come first, since the transfer's result after a stopped
        // body does not tell them apart. The plain redirect comes before the status test, which
        // would otherwise report it as a bare HTTP 3xx.
        if (writeError != 0) {
            failAndClean("Download failed: " + errnoText(writeError));
            return;
        }
        if (tooLarge) {
            failAndClean("Download failed: the archive is larger than " + std::to_string(limit) + " bytes");
            return;
        }
        if (answer.cancelled) {
            removeTree(dir);
            return;
        }
        if (!plainRedirect(answer).empty()) {
            failAndClean("Download failed: " + plainRedirect(answer));
            return;
        }
        // Status 0 means no HTTP answer arrived, so that case is left to the transfer error below.
        if (answer.status != 0 && (answer.status < 200 || answer.status > 299)) {
            failAndClean("Download failed: HTTP " + std::to_string(answer.status));
            return;
        }
        if (!answer.ok) {
            failAndClean("Download failed: " + answer.error);
            return;
        }

        spdlog::info("Verifying download integrity...");
        // The file is read back from disk, so the digest covers what was really stored. The
        // expected value comes from the signed manifest, which is how the signature extends to the
        // archive.
        const std::string digest = http::sha256FileHex(path);
        if (digest.empty()) {
            removeTree(dir);
            results->post(WorkerResult::failure("Failed to compute SHA-256 of downloaded file"));
            return;
        }
        if (digest != expected) {
            spdlog::error("SHA-256 mismatch: expected={}, got={}", expected, digest);
            removeTree(dir);
            results->post(WorkerResult::failure("SHA-256 mismatch — download may be corrupted"));
            return;
        }
        spdlog::info("Download verified, ready to apply");
        WorkerResult done;
        done.state = UpdateState::ReadyToApply;
        done.downloadDir = dir;
        done.downloadPath = path;
        // post() fails once the mailbox is closed by a cancel or at quit. The folder then has no
        // new owner, so the worker removes it.
        if (!results->post(std::move(done))) removeTree(dir);
    });
}

// Unpacks and swaps in the downloaded release on a worker. The install is looked up again here,
// and the manifest's digest goes along so that the archive is hashed once more as it is unpacked.
void UpdateChecker::applyUpdate() {
    if (state_ != UpdateState::ReadyToApply) return;
    SelfUpdate::InstallInfo target = install();
    target.archivePath = downloadPath_;
    startWorker(UpdateState::Applying, [results = results_, target, digest = sha256_](
                                           const std::shared_ptr<CancelToken>& cancel) {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        const CancelToken::Registration registration =
            CancelToken::add(cancel, [cancelled] { cancelled->store(true); });
        const SelfUpdate::StageResult staged = SelfUpdate::stageUpdate(target, cancelled.get(), digest);
        if (!staged.error.empty()) {
            results->post(WorkerResult::failure(staged.error));
            return;
        }
        // The last point at which a cancel is honoured. Once applyPortableUpdate() begins, it
        // either finishes or puts the files back itself.
        if (cancelled->load()) {
            SelfUpdate::discardStaging(staged.stagingDir);
            return;
        }
        const std::string error = SelfUpdate::applyPortableUpdate(target, staged.stagingDir);
        if (!error.empty()) {
            // The staging folder holds the release that was not installed.
            SelfUpdate::discardStaging(staged.stagingDir);
            results->post(WorkerResult::failure(error));
            return;
        }
        // The staging folder now holds the previous release: it stays until the new one has started well.
        spdlog::info("Update applied; restarting {}", target.exePath);
        WorkerResult done;
        // Applying is also the state after success: it keeps a new check or download from starting
        // while the program waits to restart.
        done.state = UpdateState::Applying;
        done.restartExecutable = target.exePath;
        results->post(std::move(done));
    });
}

// Remembers the version rather than a plain yes or no, so the banner stays away for this release
// and returns when a later one is offered.
void UpdateChecker::dismiss() {
    if (state_ != UpdateState::UpdateAvailable) return;
    settings_.set("updates.dismissed_version", version_);
    state_ = UpdateState::Idle;
}

// tick() only keeps the check time in memory; this call writes it to the settings. Resetting it
// afterwards means each stamp is written once.
void UpdateChecker::persistLastCheckTime() {
    if (!checkTime_) return;
    settings_.set("updates.last_check_time", std::to_string(*checkTime_));
    checkTime_.reset();
}

// Takes in what the workers have posted, in order, and returns true when something visible
// changed. A check time alone does not count as a change.
bool UpdateChecker::tick() {
    retired_.reap();
    bool changed = false;
    for (WorkerResult& result : results_->drain()) {
        switch (result.kind) {
        case WorkerResult::Kind::CheckTime:
            checkTime_ = result.checkTime;
            break;
        case WorkerResult::Kind::Progress:
            if (state_ == UpdateState::Downloading && result.percent != progress_) {
                progress_ = result.percent;
                changed = true;
            }
            break;
        case WorkerResult::Kind::Final: {
            const UpdateState busy = state_;
            // A Final result is only meaningful while work is under way; outside a busy state it
            // is ignored.
            if (busy != UpdateState::Checking && busy != UpdateState::Downloading && busy != UpdateState::Applying)
                break;
            changed = true;
            if (result.state == UpdateState::Error) {
                // Nothing in Error uses a downloaded archive (Retry checks again): a release that could not be
                // applied does not stay in the temporary folder until quit.
                removeDownload();
                error_ = std::move(result.error);
                state_ = UpdateState::Error;
                if (busy != UpdateState::Applying) spdlog::warn("Update check failed: {}", error_);
                break;
            }
            // A newer feed was accepted: no older one is from now on, so an old signed feed cannot be replayed.
            if (result.feedSerial > parseStoredTime(settings_.getString("updates.feed_serial")))
                settings_.set("updates.feed_serial", std::to_string(result.feedSerial));
            // Each accepted outcome fills only its own fields. UpToDate fills none, and in every
            // case state_ takes the worker's state at the end.
            if (result.state == UpdateState::UpdateAvailable && result.offer) {
                UpdateOffer& offer = *result.offer;
                version_ = std::move(offer.version);
                url_ = std::move(offer.url);
                sha256_ = std::move(offer.sha256);
                releaseNotes_ = std::move(offer.releaseNotes);
                minVersion_ = std::move(offer.minVersion);
                sizeBytes_ = offer.sizeBytes;
                downloadPage_ = std::move(offer.page);
            } else if (result.state == UpdateState::ReadyToApply) {
                downloadDir_ = std::move(result.downloadDir);
                downloadPath_ = std::move(result.downloadPath);
                progress_ = 100;
            } else if (busy == UpdateState::Applying) {
                // Swapped in: the archive is no longer needed; the program closes and starts the new release.
                removeDownload();
                restartRequested_ = true;
                restartExecutable_ = std::move(result.restartExecutable);
            }
            state_ = result.state;
            break;
        }
        }
    }
    return changed;
}

// The note about a returned release is shown whatever the state or the dismissed version; an offer
// is shown only while its version is not the dismissed one.
bool UpdateChecker::shouldShowBanner() const {
    if (!returnedNote_.empty()) return true;
    return state_ == UpdateState::UpdateAvailable && settings_.getString("updates.dismissed_version") != version_;
}

// True when the running version is older than the "min_version" of the current offer. After
// dismiss() the state is Idle, so it is false until a check finds an update again.
bool UpdateChecker::isCritical() const {
    return state_ == UpdateState::UpdateAvailable && versionLess(kRunningVersion, minVersion_);
}

} // namespace ovrin
