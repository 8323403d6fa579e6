#include "app/platform/CrashHandler.h"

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
// lock and calls only async-signal-safe functions (plus libunwind's local walk, documented as signal-safe).
constexpr size_t kPathMax = 1024;
constexpr size_t kAltStackSize = 128 * 1024;
[[maybe_unused]] constexpr int kMaxFrames = 128;
[[maybe_unused]] constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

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

// Looking a name up reads the object's symbol table again each time (about 0.4 ms a frame), so the names of the
// last few procedures are kept by their start address: a deep recursion, the usual stack overflow, costs one look-up.
struct NameCache {
    static constexpr int kSlots = 16;
    unw_word_t start[kSlots] = {};
    char name[kSlots][256] = {};
    int next = 0;

    const char* find(unw_word_t procStart) const {
        for (int i = 0; i < kSlots; ++i) {
            if (start[i] == procStart && procStart != 0) return name[i];
        }
        return nullptr;
    }
    void keep(unw_word_t procStart, const char* procName) {
        start[next] = procStart;
        copyCString(name[next], sizeof(name[next]), procName);
        next = (next + 1) % kSlots;
    }
};

void writeFrames(int fd, void* ucontextPtr) {
    unw_cursor_t cursor;
    auto* context = static_cast<unw_context_t*>(ucontextPtr);
    // The signal frame flag makes frame 0 the faulting instruction itself, not the instruction after a call.
    if (unw_init_local2(&cursor, context, UNW_INIT_SIGNAL_FRAME) != 0) return;
    NameCache cache;
    for (int frame = 0; frame < kMaxFrames; ++frame) {
        unw_word_t ip = 0;
        if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0) break;
        unw_proc_info_t proc{};
        const unw_word_t procStart = unw_get_proc_info(&cursor, &proc) == 0 ? proc.start_ip : 0;
        char name[256];
        if (const char* known = cache.find(procStart)) {
            copyCString(name, sizeof(name), known);
        } else {
            unw_word_t offset = 0;
            const int found = unw_get_proc_name(&cursor, name, sizeof(name), &offset);
            name[sizeof(name) - 1] = '\0';
            // A name longer than the buffer comes back cut, with UNW_ENOMEM: still worth writing.
            const bool named = (found == 0 || found == -UNW_ENOMEM) && name[0] != '\0';
            if (!named) copyCString(name, sizeof(name), "<unknown>");
            if (procStart != 0) cache.keep(procStart, name);
        }
        TextBuf<512> line;
        line.putSigned(frame);
        line.put("  0x");
        line.putUnsigned(static_cast<unsigned long long>(ip), 16);
        line.put("  ");
        line.put(name);
        line.put('\n');
        writeLine(fd, line);
        if (unw_step(&cursor) <= 0) break;
    }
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
    path.put(".json");
    if (path.len >= sizeof(path.data)) return;  // cut: never write under a wrong name
    path.data[path.len] = '\0';

    const int fd = open(path.data, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    TextBuf<128> header;
    header.put("{\"signal\": ");
    header.putUnsigned(static_cast<unsigned>(signo));
    header.put(", \"timestamp\": ");
    header.putSigned(secs);
    header.put("}\n---\n");
    writeLine(fd, header);
    writeFrames(fd, ucontextPtr);
    close(fd);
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
    // Before the first fault, so the handler's first call to libunwind finds it loaded and bound.
    unw_context_t context;
    unw_cursor_t cursor;
    if (unw_getcontext(&context) == 0 && unw_init_local(&cursor, &context) == 0) {
        char name[64];
        unw_word_t offset = 0;
        unw_get_proc_name(&cursor, name, sizeof(name), &offset);
        unw_step(&cursor);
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
