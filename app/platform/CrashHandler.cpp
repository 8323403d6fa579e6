#include "app/platform/CrashHandler.h"

#include "app/platform/CrashSymbols.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OVRIN_CRASH_HANDLER_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define OVRIN_CRASH_HANDLER_OFF 1
#endif
#endif

#ifndef OVRIN_CRASH_HANDLER_OFF
#define UNW_LOCAL_ONLY
#include <libunwind.h>
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ovrin {

namespace {

// Everything the handler reads is built here at install, before any other thread exists; the handler itself only
// reads it. It may run on a thread whose heap, locks and stack are in any state, so it allocates nothing, takes no
// lock and calls only async-signal-safe functions (plus libunwind's local walk without its cache, which libunwind
// documents as signal-safe: it reads memory and the loaded objects' unwind tables, and names nothing).
constexpr size_t kPathMax = 1024;
constexpr size_t kAltStackSize = 128 * 1024;
[[maybe_unused]] constexpr int kMaxFrames = 128;
[[maybe_unused]] constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
[[maybe_unused]] constexpr char kModulesLine[] = "--- modules\n";
[[maybe_unused]] constexpr char kNotKeptTemp[] = "not-kept.tmp";
[[maybe_unused]] constexpr const char* kNotKeptFile = kCrashFilesNotKeptName;

[[maybe_unused]] char g_configDir[kPathMax];     // at most 1023 bytes of the configuration folder, then a NUL
[[maybe_unused]] char g_crashDir[kPathMax + 8];  // g_configDir + "/crash"
std::atomic<bool> g_installed{false};
[[maybe_unused]] std::atomic<int> g_entered{0};  // the thread id of the first entrant, 0 until the handler first runs

[[maybe_unused]] size_t copyCString(char* dst, size_t cap, const char* src) {
    size_t n = 0;
    while (src[n] != '\0' && n + 1 < cap) {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = '\0';
    return n;
}

[[maybe_unused]] void* mapAltStack() {
    // One guard page below the stack, so a handler that overruns it faults instead of writing over other memory.
    const long page = sysconf(_SC_PAGESIZE);
    void* p = mmap(nullptr, kAltStackSize + static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    mprotect(p, static_cast<size_t>(page), PROT_NONE);
    return p;
}

[[maybe_unused]] void unmapAltStack(void* p) { munmap(p, kAltStackSize + static_cast<size_t>(sysconf(_SC_PAGESIZE))); }

[[maybe_unused]] bool useAltStack(void* p) {
    stack_t ss{};
    ss.ss_sp = static_cast<char*>(p) + sysconf(_SC_PAGESIZE);
    ss.ss_size = kAltStackSize;
    ss.ss_flags = 0;
    return sigaltstack(&ss, nullptr) == 0;
}

#ifndef OVRIN_CRASH_HANDLER_OFF

// A small append-only text buffer on the handler's stack; what does not fit is dropped, and len then equals the size.
template <size_t Size>
struct TextBuf {
    char data[Size];
    size_t len = 0;
    void put(char c) {
        if (len < sizeof(data)) data[len++] = c;
    }
    void put(const char* s) {
        while (*s != '\0') put(*s++);
    }
    void putUnsigned(unsigned long long v, unsigned base = 10, int minDigits = 1) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v % base];
            v /= base;
        } while (v != 0);
        while (n < minDigits) digits[n++] = '0';
        while (n > 0) put(digits[--n]);
    }
    void putSigned(long long v) {
        if (v < 0) {
            put('-');
            putUnsigned(0ULL - static_cast<unsigned long long>(v));
        } else {
            putUnsigned(static_cast<unsigned long long>(v));
        }
    }
};

void writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

template <size_t Size>
void writeLine(int fd, const TextBuf<Size>& b) { writeAll(fd, b.data, b.len); }

// UTC calendar date of a count of days since 1970-01-01 (proleptic Gregorian), without gmtime, which is not
// async-signal-safe.
void civilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<long long>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

// The handler only records raw instruction addresses and the executable mappings of the process; naming the frames
// reads symbol tables, which allocates and takes locks, so it is left to the next start (see CrashSymbols.h). A
// heap-corruption abort holds the allocator's lock on the crashing thread: one allocation here would hang forever.
void writeFrames(int fd, void* ucontextPtr) {
    unw_cursor_t cursor;
    auto* context = static_cast<unw_context_t*>(ucontextPtr);
    // The signal frame flag makes frame 0 the faulting instruction itself, not the instruction after a call.
    if (unw_init_local2(&cursor, context, UNW_INIT_SIGNAL_FRAME) != 0) return;
    for (int frame = 0; frame < kMaxFrames; ++frame) {
        unw_word_t ip = 0;
        if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0) break;
        TextBuf<64> line;
        line.putSigned(frame);
        line.put("  0x");
        line.putUnsigned(static_cast<unsigned long long>(ip), 16);
        line.put('\n');
        writeLine(fd, line);
        if (unw_step(&cursor) <= 0) break;
    }
}

// The executable mappings of /proc/self/maps, copied line by line with read and write: read now, not at install,
// so that libraries loaded later are there too. A line longer than the buffer (a path near PATH_MAX) is dropped.
char g_mapsChunk[4096];
char g_mapsLine[4352];
constexpr size_t kMaxMapsBytes = 256 * 1024;

void writeExecutableMappings(int out) {
    writeAll(out, kModulesLine, sizeof(kModulesLine) - 1);
    const int in = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    size_t lineLen = 0;
    bool overlong = false;
    size_t written = 0;
    for (;;) {
        const ssize_t n = read(in, g_mapsChunk, sizeof(g_mapsChunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = g_mapsChunk[i];
            if (c != '\n') {
                if (lineLen < sizeof(g_mapsLine)) g_mapsLine[lineLen++] = c;
                else overlong = true;
                continue;
            }
            // "start-end perms offset dev inode path": the third letter of the permissions is 'x'.
            size_t space = 0;
            while (space < lineLen && g_mapsLine[space] != ' ') ++space;
            const bool executable = space + 3 < lineLen && g_mapsLine[space + 3] == 'x';
            if (executable && !overlong && written + lineLen + 1 <= kMaxMapsBytes) {
                g_mapsLine[lineLen] = '\n';
                writeAll(out, g_mapsLine, lineLen + 1);
                written += lineLen + 1;
            }
            lineLen = 0;
            overlong = false;
        }
    }
    close(in);
}

bool isCrashFileName(const char* name) {
    size_t n = 0;
    while (name[n] != '\0') ++n;
    return n > 11 && name[0] == 'c' && name[1] == 'r' && name[2] == 'a' && name[3] == 's' && name[4] == 'h' &&
           name[5] == '-' && name[n - 5] == '.' && name[n - 4] == 'j' && name[n - 3] == 's' && name[n - 2] == 'o' &&
           name[n - 1] == 'n';
}

bool nameLess(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
}

struct OldestCrash {
    int count = 0;
    char name[256] = {};
    long long seconds = 0;
    long nanos = 0;
};

// Counts the crash files of the folder and finds the oldest (modification time, then name) with getdents64.
OldestCrash scanCrashFolder(int dirFd) {
    OldestCrash found;
    alignas(8) char buffer[4096];
    lseek(dirFd, 0, SEEK_SET);
    for (;;) {
        const long n = syscall(SYS_getdents64, dirFd, buffer, sizeof(buffer));
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            struct Dirent64 {
                unsigned long long ino;
                long long off;
                unsigned short reclen;
                unsigned char type;
                char name[1];
            };
            const auto* entry = reinterpret_cast<const Dirent64*>(buffer + at);
            at += entry->reclen;
            if (!isCrashFileName(entry->name)) continue;
            struct stat st {};
            if (fstatat(dirFd, entry->name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
            ++found.count;
            const long long s = st.st_mtim.tv_sec;
            const long ns = st.st_mtim.tv_nsec;
            const bool older = found.count == 1 || s < found.seconds || (s == found.seconds && ns < found.nanos) ||
                               (s == found.seconds && ns == found.nanos && nameLess(entry->name, found.name));
            if (older) {
                copyCString(found.name, sizeof(found.name), entry->name);
                found.seconds = s;
                found.nanos = ns;
            }
        }
    }
    return found;
}

// The number in the folder's count of crash files that were not kept, or 0.
unsigned long long readNotKept(int dirFd) {
    const int fd = openat(dirFd, kNotKeptFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[32];
    const ssize_t n = read(fd, text, sizeof(text));
    close(fd);
    unsigned long long value = 0;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9' && value < (1ULL << 60); ++i)
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    return value;
}

void writeNotKept(int dirFd, unsigned long long value) {
    const int fd = openat(dirFd, kNotKeptTemp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    TextBuf<32> text;
    text.putUnsigned(value);
    text.put('\n');
    writeLine(fd, text);
    close(fd);
    renameat(dirFd, kNotKeptTemp, dirFd, kNotKeptFile);
}

// Keeps the newest crash files, so a program that crashes at every start fills no disk; the ones removed are
// counted, and the next report says how many there were.
void capCrashFolder() {
    const int dirFd = open(g_crashDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    unsigned long long removed = 0;
    for (int round = 0; round < 64; ++round) {
        const OldestCrash oldest = scanCrashFolder(dirFd);
        if (oldest.count <= kCrashFilesKept) break;
        if (unlinkat(dirFd, oldest.name, 0) != 0) break;
        ++removed;
    }
    if (removed > 0) writeNotKept(dirFd, readNotKept(dirFd) + removed);
    close(dirFd);
}

// Creates the crash file under a name of its own: two crashes in one second each keep theirs.
int createCrashFile(TextBuf<kPathMax + 64>& path) {
    const size_t stem = path.len;
    for (unsigned attempt = 1; attempt < 100; ++attempt) {
        path.len = stem;
        if (attempt > 1) {
            path.put('-');
            path.putUnsigned(attempt);
        }
        path.put(".json");
        if (path.len >= sizeof(path.data)) return -1;  // cut: never write under a wrong name
        path.data[path.len] = '\0';
        const int fd = open(path.data, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

void writeCrashFile(int signo, void* ucontextPtr) {
    const time_t now = time(nullptr);
    const long long secs = static_cast<long long>(now);
    long long days = secs / 86400;
    long long rem = secs % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    long long year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, year, month, day);

    mkdir(g_crashDir, 0700);  // usually exists already; a real failure shows at open

    TextBuf<kPathMax + 64> path;
    path.put(g_crashDir);
    path.put("/crash-");
    path.putUnsigned(static_cast<unsigned long long>(year), 10, 4);
    path.putUnsigned(month, 10, 2);
    path.putUnsigned(day, 10, 2);
    path.putUnsigned(static_cast<unsigned long long>(rem / 3600), 10, 2);
    path.putUnsigned(static_cast<unsigned long long>(rem % 3600 / 60), 10, 2);
    path.putUnsigned(static_cast<unsigned long long>(rem % 60), 10, 2);
    const int fd = createCrashFile(path);
    if (fd < 0) return;
    TextBuf<128> header;
    header.put("{\"signal\": ");
    header.putUnsigned(static_cast<unsigned>(signo));
    header.put(", \"timestamp\": ");
    header.putSigned(secs);
    header.put("}\n---\n");
    writeLine(fd, header);
    writeFrames(fd, ucontextPtr);
    writeExecutableMappings(fd);
    close(fd);
    capCrashFolder();
}

void endWithSignal(int signo, const siginfo_t* info) {
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signo, &dfl, nullptr);
    // A fault the kernel raised (si_code > 0) recurs when the handler returns and now meets the default action; a
    // signal sent by a call (abort's tgkill, kill, raise) is sent again, and stays blocked until the handler returns.
    if (info == nullptr || info->si_code <= 0) raise(signo);
}

void crashSignalHandler(int signo, siginfo_t* info, void* ucontextPtr) {
    const int saved = errno;
    const int self = static_cast<int>(syscall(SYS_gettid));
    int expected = 0;
    if (!g_entered.compare_exchange_strong(expected, self)) {
        if (expected == self) {
            // The handler itself faulted: end at once under the default action.
            endWithSignal(signo, info);
            return;
        }
        // Another thread is writing the file; it ends the process when it is done.
        for (;;) pause();
    }
    writeCrashFile(signo, ucontextPtr);
    errno = saved;
    endWithSignal(signo, info);
}

#endif  // OVRIN_CRASH_HANDLER_OFF

} // namespace

bool crashHandlerSupported() {
#ifdef OVRIN_CRASH_HANDLER_OFF
    return false;
#else
    return true;
#endif
}

void installCrashHandler(const std::string& configDir) {
#ifdef OVRIN_CRASH_HANDLER_OFF
    (void)configDir;
#else
    if (g_installed.load(std::memory_order_acquire)) return;  // once: the handler may be reading the path
    const size_t n = copyCString(g_configDir, sizeof(g_configDir), configDir.c_str());
    copyCString(g_crashDir, sizeof(g_crashDir), g_configDir);
    copyCString(g_crashDir + n, sizeof(g_crashDir) - n, "/crash");

    // The main thread's alternate stack lives as long as the process.
    if (void* stack = mapAltStack()) {
        if (!useAltStack(stack)) unmapAltStack(stack);
    }
    // No step cache: the cache is guarded by a lock, and a walk must never wait. One walk now, so that the
    // handler's first call into libunwind finds it loaded and its symbols bound.
    unw_set_caching_policy(unw_local_addr_space, UNW_CACHE_NONE);
    unw_context_t context;
    unw_cursor_t cursor;
    if (unw_getcontext(&context) == 0 && unw_init_local(&cursor, &context) == 0) {
        unw_word_t ip = 0;
        unw_get_reg(&cursor, UNW_REG_IP, &ip);
        while (unw_step(&cursor) > 0) {
        }
    }

    struct sigaction sa{};
    sa.sa_sigaction = crashSignalHandler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;  // no SA_RESETHAND: a second thread's fault must wait, not end us
    sigemptyset(&sa.sa_mask);
    for (const int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
    g_installed.store(true, std::memory_order_release);
#endif
}

ThreadSignalStack::ThreadSignalStack() {
    if (!g_installed.load(std::memory_order_acquire)) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0) return;
    if ((current.ss_flags & SS_DISABLE) == 0) return;  // the thread has one already (the main thread's)
    void* stack = mapAltStack();
    if (stack == nullptr) return;
    if (!useAltStack(stack)) {
        unmapAltStack(stack);
        return;
    }
    stack_ = stack;
}

ThreadSignalStack::~ThreadSignalStack() {
    if (stack_ == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    unmapAltStack(stack_);
}

} // namespace ovrin
